/*
 * Writes a window's widget tree as text whenever it has changed. A low-priority timer compares a
 * fresh description with the last one written; on a difference it asks for a redraw, and the
 * handler that follows the painted frame does the writing. The timer owns the state shared by both
 * steps and frees it when its source is removed. The window is held without a reference, so the
 * timer must be removed before the window goes away.
 */
#include "ui/kit/debug_dump.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>
#include <utility>

namespace velmor::ui::kit {
namespace {

// Gives the text for one widget by its kind; an empty string leaves the quoted part out of the
// line.
std::string widget_text(GtkWidget* w) {
    if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
    // A masked input's text is a secret: the dump says only that there is one.
    if (GTK_IS_ENTRY(w) && !gtk_entry_get_visibility(GTK_ENTRY(w)))
        return *gtk_editable_get_text(GTK_EDITABLE(w)) ? "(hidden)" : "";
    // A GtkText is the inner part of an entry, whose own line has the text already. Printing it
    // again would double the text and get past the masking above.
    if (GTK_IS_EDITABLE(w) && !GTK_IS_TEXT(w)) return gtk_editable_get_text(GTK_EDITABLE(w));
    if (GTK_IS_CHECK_BUTTON(w)) return gtk_check_button_get_active(GTK_CHECK_BUTTON(w)) ? "[x]" : "[ ]";
    return {};
}

void describe(GtkWidget* w, int depth, std::string& out) {
    // An unshown widget ends the walk for everything below it as well.
    if (!gtk_widget_get_visible(w) || !gtk_widget_get_child_visible(w)) return;
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += G_OBJECT_TYPE_NAME(w);
    const char* name = gtk_widget_get_name(w);
    // GTK answers the type's name for a widget that was given no name, so only a name that differs
    // is worth printing.
    if (name && *name && g_strcmp0(name, G_OBJECT_TYPE_NAME(w)) != 0) out += std::string(" #") + name;
    if (const std::string text = widget_text(w); !text.empty()) out += " \"" + text + "\"";
    if (GTK_IS_LABEL(w) && pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(w)))) out += " cut";
    if (gtk_widget_has_focus(w)) out += " focused";
    if (!gtk_widget_get_sensitive(w)) out += " disabled";
    if (gtk_widget_has_css_class(w, "kit-selected")) out += " selected";
    if (GtkNative* native = gtk_widget_get_native(w)) {
        // Places are in the native surface's own coordinates, as a pointer event on it has them.
        double sx = 0, sy = 0;
        // The transform is the offset of the widget tree inside its surface: a widget at 10,20
        // with an offset of 14,12 is printed as @24,32. The fraction is cut off.
        gtk_native_get_surface_transform(native, &sx, &sy);
        graphene_rect_t b;
        if (gtk_widget_compute_bounds(w, GTK_WIDGET(native), &b))
            out += " @" + std::to_string(static_cast<int>(b.origin.x + sx)) + "," +
                   std::to_string(static_cast<int>(b.origin.y + sy)) + " " +
                   std::to_string(static_cast<int>(b.size.width)) + "x" +
                   std::to_string(static_cast<int>(b.size.height));
#ifdef GDK_WINDOWING_X11
        // Only the line of the native widget itself carries the X11 window id; the widgets inside
        // share its surface.
        if (GTK_WIDGET(native) == w)
            if (GdkSurface* surface = gtk_native_get_surface(native); surface && GDK_IS_X11_SURFACE(surface))
                out += " xid=" + std::to_string(gdk_x11_surface_get_xid(surface));
#endif
    }
    out += '\n';
    // Children follow their parent, each level indented by two more spaces.
    for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c))
        describe(c, depth + 1, out);
}

// State shared by the timer and the after-paint handler. It owns a reference on the clock, not on
// the window, and last is the text of the latest successful write.
struct DumpTarget {
    GtkWindow* window;
    std::filesystem::path file;
    std::string last;
    GdkFrameClock* clock = nullptr;
    gulong after_paint = 0;
    bool wanted = false;

    ~DumpTarget() {
        if (!clock) return;
        // A clock that has been disposed with its window has let go of its handlers already.
        if (g_signal_handler_is_connected(clock, after_paint)) g_signal_handler_disconnect(clock, after_paint);
        g_object_unref(clock);
    }
};

void write_dump(DumpTarget& target, std::string text) {
    // The text goes to a side file that is renamed into place, so a reader of the real name finds
    // a whole dump. The inner block closes the stream before the rename.
    const auto partial = target.file.string() + ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return;
    }
    // It shows mail: for the user alone.
    std::error_code ignored;
    std::filesystem::permissions(partial, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 ignored);
    std::error_code ec;
    std::filesystem::rename(partial, target.file, ec);
    // Remembered only after success, so a failed write still counts as a difference and is tried
    // again at the next look.
    if (!ec) target.last = std::move(text);
}

void dump_painted_frame(GdkFrameClock*, gpointer data) {
    auto* target = static_cast<DumpTarget*>(data);
    // The handler runs after every painted frame, so the request is cleared as it is read and one
    // request leads to one description.
    if (!std::exchange(target->wanted, false)) return;
    std::string text = describe_widgets(GTK_WIDGET(target->window));
    // Compared again because the window may have returned to the written state before it was
    // painted.
    if (text != target->last) write_dump(*target, std::move(text));
}

// A change is written from the next painted frame, not at once: between a change and its
// layout, new widgets are in the tree but not yet placed, and a reader would find them unshown.
gboolean look_for_change(gpointer data) {
    auto* target = static_cast<DumpTarget*>(data);
    if (!target->clock) {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(target->window));
        // A window has no frame clock until it is realized; the timer keeps looking until there is
        // one, then connects once.
        if (!clock) return G_SOURCE_CONTINUE;
        target->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
        target->after_paint = g_signal_connect(clock, "after-paint", G_CALLBACK(dump_painted_frame), target);
    }
    if (describe_widgets(GTK_WIDGET(target->window)) == target->last) return G_SOURCE_CONTINUE;
    target->wanted = true;
    // Without a queued draw an idle window might paint no frame, and the request would stay open.
    gtk_widget_queue_draw(GTK_WIDGET(target->window));
    return G_SOURCE_CONTINUE;
}

}  // namespace

std::string describe_widgets(GtkWidget* widget) {
    std::string out;
    if (widget) describe(widget, 0, out);
    return out;
}

unsigned start_debug_dump(GtkWindow* window, std::uint64_t window_id) {
    const char* folder = std::getenv("VELMOR_KIT_DUMP");
    if (!folder || !*folder) return 0;
    auto* target =
        new DumpTarget{window, std::filesystem::path(folder) / ("window-" + std::to_string(window_id) + ".txt"), {}};
    // The destroy notification deletes the target, whose destructor disconnects the clock handler;
    // since the callback always continues, this happens when the source is removed.
    return g_timeout_add_full(G_PRIORITY_LOW, 150, look_for_change, target,
                              [](gpointer p) { delete static_cast<DumpTarget*>(p); });
}

}  // namespace velmor::ui::kit
