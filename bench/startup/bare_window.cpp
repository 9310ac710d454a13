// The references of the start-up benchmark: a bare GTK 4 window of the main window's size that
// says when it drew its first frame, in the words scripts/bench-startup waits for. Built with
// VELMOR_BARE_ADWAITA it is a libadwaita application window instead, which pays libadwaita's
// start (its style sheets, the style manager) as the program does.
#ifdef VELMOR_BARE_ADWAITA
#include <adwaita.h>
#else
#include <gtk/gtk.h>
#endif

#include <cstdio>

namespace {

void say_first_frame(GdkFrameClock* clock, gpointer handler) {
    std::fputs("main window drew its first frame\n", stderr);
    g_signal_handler_disconnect(clock, *static_cast<gulong*>(handler));
}

void open_window(GtkApplication* app, gpointer) {
#ifdef VELMOR_BARE_ADWAITA
    GtkWidget* window = adw_application_window_new(app);
#else
    GtkWidget* window = gtk_application_window_new(app);
#endif
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    gtk_window_present(GTK_WINDOW(window));
    static gulong handler = 0;
    handler =
        g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(say_first_frame), &handler);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VELMOR_BARE_ADWAITA
    GtkApplication* app = GTK_APPLICATION(adw_application_new(nullptr, G_APPLICATION_NON_UNIQUE));
#else
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
#endif
    g_signal_connect(app, "activate", G_CALLBACK(open_window), nullptr);
    const int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
