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
        window_ = GTK_WIDGET(g_object_ref(root));
        watch_ = GTK_EVENT_CONTROLLER(g_object_ref(gtk_event_controller_legacy_new()));
        gtk_event_controller_set_propagation_phase(watch_, GTK_PHASE_CAPTURE);
        g_signal_connect(watch_, "event", G_CALLBACK(+[](GtkEventControllerLegacy*, GdkEvent* event, gpointer self) {
                             static_cast<ClickWatch*>(self)->saw(gdk_event_get_event_type(event));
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
    void saw(GdkEventType type) {
        if (type == GDK_BUTTON_PRESS && !pressed_) pressed_ = std::chrono::steady_clock::now();
        if (type == GDK_BUTTON_RELEASE || type == GDK_SCROLL) done_ = true;
    }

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

bool key(std::string_view combo) { return run({"key", "--clearmodifiers", std::string(combo)}); }

bool type(std::string_view text) { return run({"type", "--delay", "20", std::string(text)}); }

}  // namespace velmor::test::x
