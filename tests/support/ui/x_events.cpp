#include "support/ui/x_events.h"

// Before Xlib, whose None macro would break the test framework's headers.
#include "support/ui/display.h"
#include "support/ui/pump.h"

#include <fcntl.h>
#include <gdk/x11/gdkx.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <vector>

extern char** environ;

namespace velmor::test::x {
namespace {

bool run(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "xdotool", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The xdotool words that raise the X window and move the pointer to `x`, `y` in it. The last
// move is of one pixel: --sync waits for the pointer to leave where it was, and on the spot
// where it already is (a second click on the same widget) it would wait out its whole time.
std::vector<std::string> raise_and_move_in(const std::string& xid, int x, int y) {
    // The test's other windows (a dialog, a second window) may lie over this one.
    const std::string at_x = std::to_string(x), at_y = std::to_string(y);
    return {"windowraise", xid,        "mousemove", "--window", xid, std::to_string(x + 1), at_y, "mousemove",
            "--sync",      "--window", xid,         at_x,       at_y};
}

// The same for `dx`, `dy` in the widget (its centre for -1); empty when the widget is not on an
// X window.
std::vector<std::string> raise_and_move(GtkWidget* widget, int dx, int dy) {
    if (!widget) return {};
    GtkNative* native = gtk_widget_get_native(widget);
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return {};
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    graphene_point_t in{dx < 0 ? gtk_widget_get_width(widget) / 2.0f : static_cast<float>(dx),
                        dy < 0 ? gtk_widget_get_height(widget) / 2.0f : static_cast<float>(dy)},
        out{};
    if (!gtk_widget_compute_point(widget, GTK_WIDGET(native), &in, &out)) return {};
    return raise_and_move_in(std::to_string(gdk_x11_surface_get_xid(surface)), static_cast<int>(out.x + sx),
                             static_cast<int>(out.y + sy));
}

// Watches the events of a click reaching the widget's window while it lives.
class ClickWatch {
public:
    explicit ClickWatch(GtkWidget* widget) {
        GtkRoot* root = widget ? gtk_widget_get_root(widget) : nullptr;
        if (!root) return;
        target_ = GTK_WIDGET(g_object_ref(widget));
        window_ = GTK_WIDGET(g_object_ref(root));
        watch_ = GTK_EVENT_CONTROLLER(g_object_ref(gtk_event_controller_legacy_new()));
        gtk_event_controller_set_propagation_phase(watch_, GTK_PHASE_CAPTURE);
        g_signal_connect(watch_, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer self) {
                             static_cast<ClickWatch*>(self)->saw(event);
                             return FALSE;
                         }),
                         this);
        gtk_widget_add_controller(window_, watch_);  // takes the floating reference
    }
    ~ClickWatch() {
        if (!watch_) return;
        g_signal_handlers_disconnect_by_data(watch_, this);
        if (gtk_event_controller_get_widget(watch_) == window_) gtk_widget_remove_controller(window_, watch_);
        g_object_unref(watch_);
        g_object_unref(window_);
        g_object_unref(target_);
    }
    // Runs the loop until the click has come: xdotool returns once the X server has handled its
    // events, but a loaded server sends them on later, and a test that looked at the click's
    // effect after a fixed number of frames looked too early. The release may go to a popover
    // that the press opened, which holds the pointer: a press followed by a short quiet counts.
    bool wait() const {
        using namespace std::chrono;
        return watch_ && pump_until([this] {
                   return done_ || (pressed_ && steady_clock::now() - *pressed_ > scaled(milliseconds(300)));
               });
    }

private:
    void saw(GdkEvent* event) {
        const GdkEventType type = gdk_event_get_event_type(event);
        if (type == GDK_BUTTON_PRESS && !pressed_) {
            pressed_ = std::chrono::steady_clock::now();
            say_where_a_missed_press_landed(event);
        }
        if (type == GDK_BUTTON_RELEASE || type == GDK_SCROLL) done_ = true;
    }
    // A press that reached the window but not the widget aimed at is a test's fault to find, not
    // a lost event: it names what lay under the pointer instead.
    void say_where_a_missed_press_landed(GdkEvent* event) const {
        GtkNative* native = gtk_widget_get_native(target_);
        double x = 0, y = 0, sx = 0, sy = 0;
        if (!native || gdk_event_get_surface(event) != gtk_native_get_surface(native) ||
            !gdk_event_get_position(event, &x, &y))
            return;
        gtk_native_get_surface_transform(native, &sx, &sy);
        GtkWidget* hit = gtk_widget_pick(GTK_WIDGET(native), x - sx, y - sy, GTK_PICK_DEFAULT);
        if (!hit || hit == target_ || gtk_widget_is_ancestor(hit, target_)) return;
        g_printerr("x::click: the press at %.0f,%.0f landed on a %s (\"%s\"), not on the %s (\"%s\") aimed at\n", x, y,
                   G_OBJECT_TYPE_NAME(hit), gtk_widget_get_name(hit), G_OBJECT_TYPE_NAME(target_),
                   gtk_widget_get_name(target_));
    }

    GtkWidget* target_ = nullptr;
    GtkWidget* window_ = nullptr;
    GtkEventController* watch_ = nullptr;
    std::optional<std::chrono::steady_clock::time_point> pressed_;
    bool done_ = false;
};

}  // namespace

bool available() {
    // Looked up on the path, not run: a run opens the display, and a refusal is not a missing tool.
    static const bool found = [] {
        gchar* path = g_find_program_in_path("xdotool");
        const bool present = path != nullptr;
        g_free(path);
        return present;
    }();
    return std::getenv("DISPLAY") && display_available() && found;
}

bool click(GtkWidget* widget, int button, int dx, int dy) {
    // A widget mounted or moved by the last render gets its place at the next layout: aimed
    // before it, the click lands where the widget is not yet (seen on a loaded machine).
    GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
    if (!native || !pump_frames(GTK_WIDGET(native), 1)) return false;
    auto args = raise_and_move(widget, dx, dy);
    if (args.empty()) return false;
    args.insert(args.end(), {"click", std::to_string(button)});
    const ClickWatch watch(widget);
    return run(std::move(args)) && watch.wait();
}

bool move_to(GtkWidget* widget, int dx) {
    auto args = widget ? raise_and_move(widget, gtk_widget_get_width(widget) / 2 + dx, -1) : std::vector<std::string>{};
    return !args.empty() && run(std::move(args));
}

bool press() { return run({"mousedown", "1"}); }

bool release() { return run({"mouseup", "1"}); }

bool move_into_window(unsigned long xid, int x, int y) { return run(raise_and_move_in(std::to_string(xid), x, y)); }

bool focus_window(GtkWidget* widget) {
    GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return false;
    const auto xid = std::to_string(gdk_x11_surface_get_xid(surface));
    return run({"windowraise", xid, "windowfocus", "--sync", xid});
}

bool close_window(GtkWidget* widget) {
    GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return false;
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = gdk_x11_surface_get_xid(surface);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(display, event.xclient.window, False, NoEventMask, &event)) return false;
    XSync(display, False);
    return true;
}

bool resize_window(GtkWidget* widget, int width, int height) {
    GtkNative* native = widget ? gtk_widget_get_native(widget) : nullptr;
    GdkSurface* surface = native ? gtk_native_get_surface(native) : nullptr;
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return false;
    return run({"windowsize", std::to_string(gdk_x11_surface_get_xid(surface)), std::to_string(width),
                std::to_string(height)});
}

bool key(std::string_view combo) { return run({"key", "--clearmodifiers", std::string(combo)}); }

bool type(std::string_view text) { return run({"type", "--delay", "20", std::string(text)}); }

}  // namespace velmor::test::x
