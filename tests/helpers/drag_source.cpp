// A file manager stand-in for interface tests: a program of its own, so its drags reach the
// program under test through the X server's drag protocol (XDND) as a real file manager's do.
// It shows one window whose label drags the files named on its command line, prints the
// window's X id once the window is mapped, and runs until it is killed.
#include <gdk/x11/gdkx.h>
#include <gtk/gtk.h>

#include <cstdio>

namespace {

void announce(GtkWidget* window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!surface || !GDK_IS_X11_SURFACE(surface)) return;
    std::printf("%lu\n", static_cast<unsigned long>(gdk_x11_surface_get_xid(surface)));
    std::fflush(stdout);
}

GdkContentProvider* file_list(int count, char** paths) {
    GSList* files = nullptr;
    for (int i = count - 1; i >= 0; --i) files = g_slist_prepend(files, g_file_new_for_path(paths[i]));
    GdkFileList* list = gdk_file_list_new_from_list(files);
    g_slist_free_full(files, g_object_unref);
    GdkContentProvider* content = gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, list);
    g_boxed_free(GDK_TYPE_FILE_LIST, list);
    return content;
}

}  // namespace

int main(int argc, char** argv) {
    gdk_set_allowed_backends("x11");
    gtk_init();
    GtkWidget* window = gtk_window_new();
    gtk_window_set_title(GTK_WINDOW(window), "Files");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
    GtkWidget* label = gtk_label_new("files");
    gtk_widget_set_size_request(label, 200, 120);
    gtk_window_set_child(GTK_WINDOW(window), label);
    GtkDragSource* source = gtk_drag_source_new();
    GdkContentProvider* content = file_list(argc - 1, argv + 1);
    gtk_drag_source_set_content(source, content);
    g_object_unref(content);
    gtk_drag_source_set_actions(source, GDK_ACTION_COPY);
    gtk_widget_add_controller(label, GTK_EVENT_CONTROLLER(source));
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) { announce(w); }), nullptr);
    gtk_window_present(GTK_WINDOW(window));
    for (;;) g_main_context_iteration(nullptr, TRUE);
}
