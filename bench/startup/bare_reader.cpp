// The floor of the open benchmark: a bare GTK 4 window of the main window's size holding one
// WebKitGTK view, which loads a local page of MESSAGES plain bodies of BODY_KIB KiB each when
// the window is first clicked. It says, in the words scripts/bench-startup --open reads, when
// it drew its first frame and the end of every frame on the monotonic clock.
//
//     velmor_bare_reader MESSAGES BODY_KIB
#include <glib-unix.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>

#include "startup/bench_body.h"

namespace {

struct Floor {
    std::string page_uri;
    WebKitWebView* view = nullptr;
    bool loaded = false;
};

std::string page_of(long messages, long body_kib) {
    const std::string body = velmor::bench::bench_body(static_cast<std::size_t>(body_kib) * 1024);
    std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>";
    for (long i = 0; i < messages; ++i)
        page += "<article><header><b>Planner " + std::to_string(i % 7) + "</b> planner" + std::to_string(i % 7) +
                "@example.test</header><div style=\"white-space: pre-wrap\">" + body + "</div></article>";
    return page + "</body></html>";
}

// The page in a file of its own, as a local page is; its address, or "" when it cannot be written.
std::string write_page(const std::string& page) {
    gchar* path = nullptr;
    const int fd = g_file_open_tmp("velmor-bare-reader-XXXXXX.html", &path, nullptr);
    if (fd < 0) return "";
    close(fd);
    const bool written = g_file_set_contents(path, page.data(), static_cast<gssize>(page.size()), nullptr);
    gchar* uri = written ? g_filename_to_uri(path, nullptr, nullptr) : nullptr;
    std::string address = uri ? uri : "";
    g_free(uri);
    g_free(path);
    return address;
}

void say_frame(GdkFrameClock*, gpointer) {
    static bool first = true;
    if (first) std::fputs("main window drew its first frame\n", stderr);
    first = false;
    std::fprintf(stderr, "frame painted at %lld\n", static_cast<long long>(g_get_monotonic_time()));
}

void on_click(GtkGestureClick*, int, double, double, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    if (floor->loaded) return;
    floor->loaded = true;
    webkit_web_view_load_uri(floor->view, floor->page_uri.c_str());
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED)
        std::fprintf(stderr, "page loaded at %lld\n", static_cast<long long>(g_get_monotonic_time()));
}

void open_window(GtkApplication* app, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    GtkWidget* window = gtk_application_window_new(app);
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
    floor->view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_signal_connect(floor->view, "load-changed", G_CALLBACK(on_load), nullptr);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(floor->view));
    GtkGesture* click = gtk_gesture_click_new();
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    g_signal_connect(click, "pressed", G_CALLBACK(on_click), floor);
    gtk_widget_add_controller(window, GTK_EVENT_CONTROLLER(click));
    gtk_window_present(GTK_WINDOW(window));
    g_signal_connect(gtk_widget_get_frame_clock(window), "after-paint", G_CALLBACK(say_frame), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const long messages = argc == 3 ? std::atol(argv[1]) : 0;
    const long body_kib = argc == 3 ? std::atol(argv[2]) : 0;
    if (messages <= 0 || body_kib <= 0) {
        std::fputs("usage: velmor_bare_reader MESSAGES BODY_KIB\n", stderr);
        return 2;
    }
    Floor floor;
    floor.page_uri = write_page(page_of(messages, body_kib));
    if (floor.page_uri.empty()) {
        std::fputs("could not write the page\n", stderr);
        return 1;
    }
    GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(open_window), &floor);
    // The benchmark ends the floor with SIGTERM: quitting removes the page below.
    g_unix_signal_add(SIGTERM, G_SOURCE_FUNC(+[](gpointer application) {
                          g_application_quit(G_APPLICATION(application));
                          return G_SOURCE_REMOVE;
                      }),
                      app);
    const int status = g_application_run(G_APPLICATION(app), 1, argv);
    g_object_unref(app);
    gchar* path = g_filename_from_uri(floor.page_uri.c_str(), nullptr, nullptr);
    if (path) g_remove(path);
    g_free(path);
    return status;
}
