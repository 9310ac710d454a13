#pragma once
// Runs the GLib main loop of an interface test until a condition holds, for at most a bounded
// time (no sleeping: each turn waits only for the loop's next event).
#include <gtk/gtk.h>

#include <chrono>
#include <functional>

#include "support/wait.h"
#include "ui/kit/native.h"
#include "ui/kit/window.h"

namespace velmor::test {

inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // A timeout source bounds each wait, so a quiet loop still returns to check the deadline.
        guint tick = g_timeout_add(
            20, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        if (GSource* s = g_main_context_find_source_by_id(nullptr, tick)) g_source_destroy(s);
    }
    return true;
}

// Runs the loop until `widget` has drawn `frames` more frames (bounded like pump_until).
inline bool pump_frames(GtkWidget* widget, int frames = 3) {
    int seen = 0;
    guint id = gtk_widget_add_tick_callback(
        widget,
        [](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
            ++*static_cast<int*>(data);
            return G_SOURCE_CONTINUE;
        },
        &seen, nullptr);
    bool done = pump_until([&] { return seen >= frames; });
    gtk_widget_remove_tick_callback(widget, id);
    return done;
}

// Runs the loop until the window's pending render has run, then until it has drawn `frames`
// more frames. The render waits in an idle below the frame clock's priority, so on a loaded
// machine frames alone can pass before a click's effect has been drawn.
inline bool pump_render_and_frames(const ui::kit::Window& window, int frames = 3) {
    return pump_until([&] { return !window.render_scheduled(); }) &&
           pump_frames(GTK_WIDGET(ui::kit::native_window(window)), frames);
}

// Runs whatever is ready now.
inline void pump_ready() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace velmor::test
