/*
 * Starts GTK, opens the main window and runs the application loop, then takes everything down in
 * order. run_interface connects the application's signals; the first activation calls
 * open_main_window, which shows the native window before it makes the MailApp root. The request
 * receiver moves along that path into the root. The Quit action, termination signals and the
 * closing of the main window all end in App::quit, for which quit_hook is registered.
 */
#include "ui/main_window.h"

#include <adwaita.h>
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "platform/log.h"
#include "ui/actions.h"
#include "ui/icons.h"
#include "ui/jobs/drafts.h"
#include "ui/kit/native.h"

namespace velmor::ui {

kit::WindowOptions main_window_options(const i18n::Texts& texts) {
    kit::WindowOptions options;
    options.title = std::string(texts.app_name);
    options.width = 1280;
    options.height = 820;
    options.min_width = 900;
    options.min_height = 560;
    options.app_id = application_id;
    options.resizable = true;
    return options;
}

namespace {

// Each frame's end on the monotonic clock, for scripts/bench-startup --open, only when
// VELMOR_MAIL_LOG_FRAMES asks for it.
void log_frames_if_asked(GtkWindow* window) {
    // A widget has a frame clock only once it is realized, so this is called after the window is
    // presented.
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
    if (!clock || !g_getenv("VELMOR_MAIL_LOG_FRAMES")) return;
    g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer) {
                         log::debug(app_log_target, "frame painted at " + std::to_string(g_get_monotonic_time()));
                     }),
                     nullptr);
}

}  // namespace

// The caller owns the returned reference and must release it.
GMenuModel* application_menu(const i18n::Texts& texts) {
    GMenu* items = g_menu_new();
    const std::string quit = "mail." + std::string(kit::action_of<mail::Quit>().gio_name());
    g_menu_append(items, "Quit", quit.c_str());
    GMenu* bar = g_menu_new();
    g_menu_append_submenu(bar, std::string(texts.app_name).c_str(), G_MENU_MODEL(items));
    // The bar holds its own reference to the submenu, so this one can go.
    g_object_unref(items);
    return G_MENU_MODEL(bar);
}

void quit_hook() {
    // Comes before the waits, so the file is already gone while sends and saves finish.
    instance::remove_instance_file();
    // A send under way may still fail: the saves queued behind it then keep its message.
    jobs::wait_for_sends();
    jobs::wait_for_draft_saves();
}

void forward_open_urls(const instance::RequestSender& sender, GFile** files, int count) {
    for (int i = 0; i < count; ++i) {
        char* uri = g_file_get_uri(files[i]);
        if (!uri) continue;
        sender.send(uri);
        // The URI is a new string owned here, freed only once send has returned.
        g_free(uri);
    }
}

std::shared_ptr<kit::Window> open_main_window(kit::App& app, GtkApplication* application, const i18n::Texts& texts,
                                              RequestReceiver requests) {
    kit::init_native(app);
    bind_default_keys(app);
    app.on_action<mail::Quit>([&app](kit::Window*) { app.quit(); });
    app.on_quit(quit_hook);
    if (application) {
        GMenuModel* menu = application_menu(texts);
        gtk_application_set_menubar(application, menu);
        g_object_unref(menu);
    }
    // Shared and empty at first, because the hook is registered before the window has an id. Until
    // it is set, no closed id equals it and only the test for no windows left can quit.
    auto main_window_id = std::make_shared<std::optional<std::uint64_t>>();
    app.on_window_closed([&app, main_window_id](std::uint64_t closed) {
        // With the main window 1 and another window 2, closing 2 goes on running, while closing 1
        // quits even though 2 is open.
        if (*main_window_id == closed || app.windows().empty()) app.quit();
    });

    auto window = app.open_window(main_window_options(texts));
    // The surface comes first: a mailbox signed in while the root is made (the start's sign-in,
    // ended before the window opened) is on screen from the first frame.
    kit::show_native(*window, application);
    GtkWindow* native = kit::native_window(*window);
    if (!native) {
        std::fputs(std::string(window_refused_line).c_str(), stderr);
        window->close();
        app.quit();
        return nullptr;
    }
    kit::Entity<MailApp> root;
    {
        // Makes the new window the current one while the root is made, before set_root renders it.
        kit::App::WindowScope scope(app, window.get());
        root = app.make<MailApp>([&](kit::Context<MailApp>& cx) { return MailApp(texts, std::move(requests), cx); });
    }
    window->set_root(root);
    *main_window_id = window->id();
    // Registered before the window is presented, so its first frame is not missed.
    window->surface()->after_next_paint([] { log::debug(app_log_target, "main window drew its first frame"); });
    gtk_window_present(native);
    log_frames_if_asked(native);
    return window;
}

void run_interface(const i18n::Texts& texts, RequestReceiver requests, const instance::RequestSender& sender) {
    // Unlike gtk_init, this reports a display that cannot be opened instead of ending the program.
    if (!gtk_init_check()) {
        std::fputs(std::string(window_refused_line).c_str(), stderr);
        // No App exists yet to run the hook, so it is called directly.
        quit_hook();
        return;
    }
    adw_init();
    kit::set_asset_source(std::make_shared<IconAssets>());
    if (!i18n::english(texts)) kit::set_text_language("zh-cn");

    // Non-unique and without the user's arguments: the program keeps one instance itself,
    // and GTK's own uniqueness and argument parsing would refuse the mailto argument.
    GtkApplication* application =
        gtk_application_new(application_id, GApplicationFlags(G_APPLICATION_NON_UNIQUE | G_APPLICATION_HANDLES_OPEN));
    // Declared before the app that uses it, and so destroyed after it.
    kit::GlibExecutor executor;
    auto app = std::make_unique<kit::App>(executor);
    app->set_quit_loop([application] { g_application_quit(G_APPLICATION(application)); });

    // A copy of its own at a fixed address, which the signal handler gets as its data; it must
    // live until that handler is disconnected.
    auto open_sender = std::make_unique<instance::RequestSender>(sender);
    g_signal_connect(application, "open",
                     G_CALLBACK(+[](GApplication*, GFile** files, int count, const char*, gpointer data) {
                         forward_open_urls(*static_cast<instance::RequestSender*>(data), files, count);
                     }),
                     open_sender.get());

    struct Start {
        kit::App* app;
        const i18n::Texts* texts;
        std::optional<RequestReceiver> requests;
        std::shared_ptr<kit::Window> window;
    } start{app.get(), &texts, std::move(requests), nullptr};
    g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication* a, gpointer data) {
                         auto* s = static_cast<Start*>(data);
                         // Activation can come more than once; only the first finds a receiver and
                         // opens the window.
                         if (!s->requests) return;
                         s->window = open_main_window(*s->app, GTK_APPLICATION(a), *s->texts, std::move(*s->requests));
                         // Moving out of the optional leaves it holding a value, so this reset is
                         // what makes later activations return early.
                         s->requests.reset();
                     }),
                     &start);

    // A termination signal quits as the Quit action does, so the quit hook still runs.
    const auto quit_on_signal = +[](gpointer data) -> gboolean {
        static_cast<kit::App*>(data)->quit();
        // Keeps the source in place, so a repeated signal is still handled and the ids removed
        // after the loop are still valid.
        return G_SOURCE_CONTINUE;
    };
    // These callbacks run from the main loop, not inside the signal handler itself, so they may do
    // ordinary work.
    const guint signal_sources[] = {g_unix_signal_add(SIGTERM, quit_on_signal, app.get()),
                                    g_unix_signal_add(SIGINT, quit_on_signal, app.get()),
                                    g_unix_signal_add(SIGHUP, quit_on_signal, app.get())};

    // Without arguments there are no files to open, so the start arrives as "activate".
    g_application_run(G_APPLICATION(application), 0, nullptr);
    // Covers a loop that ended without App::quit. After an ordinary quit it is a second call, so
    // quit has to bear being repeated.
    app->quit();

    // The sources and handlers hold plain pointers to the app, start and open_sender, so they go
    // before those do.
    for (guint source : signal_sources) g_source_remove(source);
    g_signal_handlers_disconnect_by_data(application, &start);
    g_signal_handlers_disconnect_by_data(application, open_sender.get());
    for (auto& window : app->windows()) window->close();
    // A window refers to its App, so this reference is dropped before the app is destroyed.
    start.window.reset();
    // Runs what is still queued without waiting for more, such as the release of surfaces that
    // surface_closed posts for a later turn. This has to happen while the app and the application
    // still exist.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    app.reset();
    g_object_unref(application);
}

}  // namespace velmor::ui
