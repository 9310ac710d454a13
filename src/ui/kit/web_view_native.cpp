// The WebKitGTK port of the web-view element, built as a module that the program loads with
// its first web view or when it starts the engine ahead (see web_engine.h).
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "ui/kit/web_engine.h"

namespace velmor::ui::kit {
namespace {

constexpr const char* log_target = "velmor_mail::ui::web_view";
constexpr const char* port_key = "velmor-kit-web-port";
constexpr const char* message_handler = "ipc";

// Logging, guarded callbacks and the proxy choice all go through this pointer, so the module's
// entry function has to run before anything else here.
const WebEngineHost* host = nullptr;  // set when the module is opened

void run_guarded(const std::function<void()>& fn) { host->run_guarded(fn); }

// Pages post with `window.ipc.postMessage`; the script defines it on the message handler.
constexpr const char* ipc_script =
    "Object.defineProperty(window,'ipc',{value:Object.freeze({postMessage:function(m){"
    "window.webkit.messageHandlers.ipc.postMessage(String(m));}})});";

// Runs `fn` on the interface thread: now when called there, else on its loop's next turn.
void on_interface_thread(std::function<void()> fn) {
    if (g_main_context_is_owner(g_main_context_default())) {
        fn();
        return;
    }
    // The function is moved to the heap to outlive this call; the destroy notify frees it when the
    // source goes, after the callback has run.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            run_guarded(*static_cast<std::function<void()>*>(p));
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Loads wait until the view's proxy is set and its content filter is in place; a filter that
// cannot be made keeps the view from loading anything.
struct LoadGate {
    WebKitWebView* view = nullptr;  // cleared when the port goes
    // Counts what is still awaited: one for the proxy when it is not set yet, and one for each
    // filter being compiled. The first view with a filter therefore usually starts at 2, and each
    // open_one takes one off.
    int pending = 0;
    bool failed = false;
    std::uint64_t filter_serial = 0;  // of the filter asked for last
    // The one address waiting to load. A second navigate before the gate opens replaces the first,
    // so just the latest is loaded.
    std::optional<std::string> address;

    void navigate(std::string url) {
        address = std::move(url);
        flush();
    }
    void open_one() {
        --pending;
        flush();
    }
    void flush() {
        // With the gate shut the address stays stored, and the open_one that brings the count to 0
        // sends it.
        if (!view || failed || pending > 0 || !address) return;
        webkit_web_view_load_uri(view, address->c_str());
        // Forgotten once sent: a filter replaced later ends in open_one too, and would otherwise
        // load the same page again.
        address.reset();
    }
};

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer);

// The process's one web context and ephemeral network session, made with the first view or
// when the engine is started ahead.
struct Engine {
    WebKitWebContext* context = nullptr;
    WebKitNetworkSession* session = nullptr;
    // Schemes already registered with the context, which all ports share.
    std::set<std::string> schemes;
    bool proxy_set = false;
    std::vector<std::weak_ptr<LoadGate>> waiting_for_proxy;
    // Made ahead on a blank page, so that its web process runs before the first port takes it.
    WebKitWebView* spare = nullptr;
    bool view_taken = false;

    static Engine& get() {
        // Made on the first call and kept for the rest of the process. Each port and start_ahead
        // reach the same context and session through here.
        static Engine engine = make();
        return engine;
    }

    static Engine make() {
        Engine e;
        e.context = webkit_web_context_new();
        // Every document is made by the program and served uncached: no memory cache is kept.
        webkit_web_context_set_cache_model(e.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        e.session = webkit_network_session_new_ephemeral();
        // The signal belongs to the session and not to a view, so one handler serves all ports and
        // finds the right one through the download's view.
        g_signal_connect(e.session, "download-started", G_CALLBACK(on_download_started), nullptr);
        choose_proxy_in_background();
        return e;
    }

    // The proxy choice may read the settings, the desktop and the credential store.
    static void choose_proxy_in_background() {
        // The work runs on a worker thread, but this callback comes back through the main context
        // on a later loop turn. By then make() has returned, so Engine::get() finds the finished
        // engine and does not enter its own initialisation again.
        GTask* task = g_task_new(
            nullptr, nullptr,
            [](GObject*, GAsyncResult* result, gpointer) {
                // Propagating hands over ownership of the value, hence the delete below. A null
                // result is treated like an empty choice: no proxy.
                auto* chosen =
                    static_cast<std::optional<std::string>*>(g_task_propagate_pointer(G_TASK(result), nullptr));
                Engine::get().apply_proxy(chosen ? *chosen : std::nullopt);
                delete chosen;
            },
            nullptr);
        g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer, GCancellable*) {
            auto* chosen = new std::optional<std::string>();
            // The exception is caught on the worker, since it must not pass through GLib's thread
            // code. The optional then stays empty, which apply_proxy takes as a direct connection.
            try {
                *chosen = host->choose_proxy();
            } catch (const std::exception& e) {
                host->log(log::Level::warn, log_target, std::string("web views connect directly: ") + e.what());
            }
            // The deleter is for a result that nobody collects; the callback above normally takes
            // the value and frees it itself.
            g_task_return_pointer(t, chosen, [](gpointer p) { delete static_cast<std::optional<std::string>*>(p); });
        });
        // The running task holds a reference of its own, so this one can go at once.
        g_object_unref(task);
    }

    void apply_proxy(const std::optional<std::string>& chosen) {
        if (chosen) {
            // Loopback hosts are reached without the proxy. The list has to end in a null pointer.
            const char* ignore[] = {"localhost", "127.0.0.1", "::1", "[::1]", nullptr};
            WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(chosen->c_str(), ignore);
            webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
            webkit_network_proxy_settings_free(settings);
        } else {
            webkit_network_session_set_proxy_settings(session, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
        }
        // The session has its proxy settings by now, so ports made from here on skip the waiting
        // list, and the gates opened below load through the right connection.
        proxy_set = true;
        // The list is emptied before the first gate opens. It holds weak pointers, so a port
        // destroyed while the proxy was being chosen is skipped.
        for (auto& weak : std::exchange(waiting_for_proxy, {}))
            if (auto gate = weak.lock()) gate->open_one();
    }

    void serve(const std::string& scheme);

    // A view with a content manager of its own: the spare when there is one.
    WebKitWebView* take_view() {
        // Set for a fresh view as well as for the spare: from now on start_ahead does nothing, as
        // a view already exists or existed.
        view_taken = true;
        // The spare's reference passes to the caller, and the empty slot keeps a second port from
        // getting the same view.
        if (spare) return std::exchange(spare, nullptr);
        return new_view();
    }

    void start_ahead() {
        if (spare || view_taken) return;
        spare = new_view();
        // Loaded directly and not through a LoadGate: a blank page needs neither the proxy nor a
        // filter, and the spare has no port yet whose handlers could be asked.
        webkit_web_view_load_uri(spare, "about:blank");
        host->log(log::Level::debug, log_target, "the web engine started ahead");
    }

private:
    // Returns a view with one owned reference. Sinking the floating reference keeps the view alive
    // when no container holds it; the port that takes it drops that reference in its destructor.
    WebKitWebView* new_view() {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        auto* view = WEBKIT_WEB_VIEW(
            g_object_ref_sink(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session", session,
                                           "user-content-manager", content, nullptr)));
        // The view keeps its own reference to the content manager.
        g_object_unref(content);
        return view;
    }
};

class WebKitPort;

// Gives null for a null view, for the spare that no port has taken, and for a view whose port is
// gone, because the port's destructor clears the key. Callers have to handle all three.
WebKitPort* port_of(WebKitWebView* view) {
    return view ? static_cast<WebKitPort*>(g_object_get_data(G_OBJECT(view), port_key)) : nullptr;
}

// The response of a WebAnswer; header lines that are not valid lines are left out.
WebKitURISchemeResponse* response_of(WebAnswer answer) {
    // Read before the body is moved away on the next line.
    const auto length = static_cast<gint64>(answer.body.size());
    // The body moves into a heap string that the bytes object wraps without copying; it is freed
    // when the stream and its bytes are let go.
    auto* body = new std::string(std::move(answer.body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, answer.status, soup_status_get_phrase(answer.status));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    auto is_line = [](const std::string& s) {
        // A line break inside a name or value would begin a new header line, and a NUL would cut
        // it short in the C calls below. The explicit length 3 is what puts the NUL in the
        // searched set.
        return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
    };
    for (const auto& [name, value] : answer.headers) {
        if (name.empty() || !is_line(name) || !is_line(value)) continue;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        // The response keeps its type apart from its headers, so it is set here too. The name is
        // compared without regard to case; with several such headers the last one gives the type.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    // The response takes ownership of the headers, so they are not freed here.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    return response;
}

// The responder of one request: the request is finished, and let go, on the interface thread.
WebResponder responder_for(WebKitURISchemeRequest* request) {
    // This reference lets the answer come long after the scheme callback has returned. It is
    // dropped once, since the responder calls its finish function a single time, with a 503 if it
    // is destroyed unanswered.
    g_object_ref(request);
    return WebResponder([request](WebAnswer answer) {
        on_interface_thread([request, answer = std::move(answer)]() mutable {
            WebKitURISchemeResponse* response = response_of(std::move(answer));
            webkit_uri_scheme_request_finish_with_response(request, response);
            g_object_unref(response);
            g_object_unref(request);
        });
    });
}

void refuse_request(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not served");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// One view with its settings, gate and signal handlers. Most handlers get the port as their user
// data, so it must not move, and its destructor has to disconnect them. Scheme requests and
// downloads, which come through the shared engine, find the port by the key stored on the view.
class WebKitPort final : public WebViewPort {
public:
    explicit WebKitPort(std::shared_ptr<const WebViewSettings> settings) : settings_(std::move(settings)) {
        Engine& engine = Engine::get();
        // The scheme has to be known to the context before a page of it can load.
        if (!settings_->scheme.empty()) engine.serve(settings_->scheme);
        view_ = engine.take_view();
        // A reference of the port's own, so the manager is still there for the destructor and for
        // filters that finish compiling late.
        content_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view_)));
        webkit_user_content_manager_register_script_message_handler(content_, message_handler, nullptr);
        // The part after "::" has to equal message_handler, or no posted message arrives.
        g_signal_connect(content_, "script-message-received::ipc", G_CALLBACK(on_message), this);
        // The wrapper goes into the top document and not into its frames, at document start, so
        // that window.ipc exists before the page's own scripts run.
        WebKitUserScript* script =
            webkit_user_script_new(ipc_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content_, script);
        webkit_user_script_unref(script);

        WebKitSettings* web_settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(web_settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(web_settings, FALSE);
        webkit_settings_set_media_playback_requires_user_gesture(web_settings, TRUE);
        webkit_settings_set_javascript_can_open_windows_automatically(web_settings, FALSE);
        webkit_settings_set_enable_javascript(web_settings, settings_->javascript);
        // Every page is the program's own and made anew: a page left behind is never shown again.
        webkit_settings_set_enable_page_cache(web_settings, FALSE);

        webkit_web_view_set_settings(view_, web_settings);
        g_object_unref(web_settings);
        // From here on port_of finds this port, which requests and downloads of the view depend
        // on.
        g_object_set_data(G_OBJECT(view_), port_key, this);
        const Color& color = settings_->background;
        const GdkRGBA background{color.r, color.g, color.b, 1};
        webkit_web_view_set_background_color(view_, &background);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
        // Connected without the port as data, since the handler reads just the view; the
        // destructor's disconnect by data therefore leaves it in place.
        g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), nullptr);
        host->log(log::Level::debug, log_target, "a web view was made");

        gate_ = std::make_shared<LoadGate>();
        gate_->view = view_;
        // A gate joins the list just while the proxy is unknown. Counting it after apply_proxy has
        // run would leave it shut, with nobody to open it.
        if (!engine.proxy_set) {
            ++gate_->pending;
            engine.waiting_for_proxy.push_back(gate_);
        }
        // Started inside the constructor, so the count is already raised when the owner's first
        // navigate comes.
        if (settings_->content_filter) install_filter(*settings_->content_filter);
    }

    ~WebKitPort() override {
        gate_->view = nullptr;
        // The view can outlive the port while a container still holds it. Disconnecting, and
        // clearing the key below, come before the references are dropped, so no signal or request
        // reaches a destroyed port.
        g_signal_handlers_disconnect_by_data(content_, this);
        g_signal_handlers_disconnect_by_data(view_, this);
        g_object_set_data(G_OBJECT(view_), port_key, nullptr);
        g_object_unref(view_);
        g_object_unref(content_);
    }

    void set_visible(bool visible) override {
        GtkWidget* w = GTK_WIDGET(view_);
        if (!visible && gtk_widget_get_visible(w)) {
            // The keyboard focus goes back to the window.
            if (GtkRoot* root = gtk_widget_get_root(w)) {
                GtkWidget* focus = gtk_root_get_focus(root);
                // The focus may sit on the view or on a widget inside it. It is cleared while the
                // view is still shown, and a focus elsewhere in the window is left alone.
                if (focus && (focus == w || gtk_widget_is_ancestor(focus, w))) gtk_root_set_focus(root, nullptr);
            }
        }
        gtk_widget_set_visible(w, visible);
    }

    void navigate(const std::string& url) override { gate_->navigate(url); }

    void run_script(const std::string& script) override {
        // This does not wait for the gate: the script runs in whatever page the view holds now.
        // With no callback given, its result and its errors are dropped.
        webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }

    void set_zoom(double level) override { webkit_web_view_set_zoom_level(view_, level); }

    void set_content_filter(const ContentFilter& filter) override { install_filter(filter); }

    void print(PrintDone done) override;

    void print_to_pdf(const std::filesystem::path& file, PrintDone done) override;

    GtkWidget* widget() const { return GTK_WIDGET(view_); }
    const WebViewSettings& settings() const { return *settings_; }

private:
    void install_filter(const ContentFilter& filter);

    // For scripts/bench-startup --open, which times a page's frames from here; the blank page
    // a spare view starts on is not a page of the port's.
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
        const char* uri = webkit_web_view_get_uri(view);
        if (event == WEBKIT_LOAD_FINISHED && !(uri && g_str_has_prefix(uri, "about:")))
            host->log(log::Level::debug, log_target, "a web view loaded its page");
    }

    static void on_message(WebKitUserContentManager*, JSCValue* value, gpointer self) {
        auto* port = static_cast<WebKitPort*>(self);
        // The wrapper script turns each message into a string, so another type comes from a page
        // that posts to the message handler directly. It is dropped.
        if (!port->settings_->on_message || !jsc_value_is_string(value)) return;
        char* text = jsc_value_to_string(value);
        std::string message = text ? text : "";
        // The text has been copied, so it can be freed before the owner's handler runs and
        // whatever that does.
        g_free(text);
        run_guarded([&] { port->settings_->on_message(message); });
    }

    // TRUE tells WebKit that the decision has been made here; FALSE leaves it to WebKit's default.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
        auto* port = static_cast<WebKitPort*>(self);
        const WebViewSettings& settings = *port->settings_;
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            const std::string url = url_of(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const NavigationKind kind = kind_of(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            // Starts as a refusal, so a handler that fails before it answers does not let the
            // navigation through.
            bool allow = false;
            run_guarded([&] { allow = host->allows_navigation(settings, url, kind); });
            allow ? webkit_policy_decision_use(decision) : webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            const std::string url = url_of(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            // The owner learns of the address here, and the request is ignored whatever the
            // handler does.
            if (settings.on_new_window) run_guarded([&] { settings.on_new_window(url); });
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            // What the view cannot show is a download, which only the view's handler may take.
            if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
                return FALSE;
            // Choosing the download makes the session emit "download-started". Here it just
            // matters that a handler exists; it is asked for a path later, in
            // "decide-destination".
            settings.on_download ? webkit_policy_decision_download(decision) : webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        }
        return FALSE;
    }

    static std::string url_of(WebKitNavigationPolicyDecision* decision) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
        WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
        const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
        // A missing address becomes an empty one. allows_navigation refuses that by its own rule,
        // though an on_navigation handler is asked about it first.
        return uri ? uri : "";
    }

    static NavigationKind kind_of(WebKitNavigationPolicyDecision* decision) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
        if (!action) return NavigationKind::other;
        // Back-forward and reload have to keep their own kinds, as refuse_history tests for
        // exactly these two. What WebKit does not tell apart comes out as other; load is not
        // produced here.
        switch (webkit_navigation_action_get_navigation_type(action)) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationKind::link;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationKind::form;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationKind::back_forward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationKind::reload;
        case WEBKIT_NAVIGATION_TYPE_OTHER: return NavigationKind::other;
        }
        return NavigationKind::other;
    }

    // A null answer means that no new view is made for the page.
    static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

    std::shared_ptr<const WebViewSettings> settings_;
    WebKitUserContentManager* content_ = nullptr;
    WebKitWebView* view_ = nullptr;
    // Shared so that the engine's waiting list and the running filter compiles can hold it weakly
    // and notice when the port is gone.
    std::shared_ptr<LoadGate> gate_;
};

void Engine::serve(const std::string& scheme) {
    // A scheme is registered once per context. One registration is enough for several ports,
    // because the callback finds the port from the request's view.
    if (!schemes.insert(scheme).second) return;
    webkit_web_context_register_uri_scheme(
        context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer) {
            WebKitPort* port = port_of(webkit_uri_scheme_request_get_web_view(request));
            const char* scheme = webkit_uri_scheme_request_get_scheme(request);
            // The context is shared, so a page in one view can ask for a scheme registered for
            // another. The request is served just when the scheme is that of the view's own port.
            if (!port || !port->settings().on_request || !scheme || port->settings().scheme != scheme) {
                refuse_request(request);
                return;
            }
            const char* uri = webkit_uri_scheme_request_get_uri(request);
            const char* method = webkit_uri_scheme_request_get_http_method(request);
            WebRequest r{uri ? uri : "", method ? method : "GET"};
            WebResponder responder = responder_for(request);
            // The responder moves into the handler. If the handler throws or drops it, its
            // destructor answers 503, so the request still ends.
            run_guarded([&] { port->settings().on_request(r, std::move(responder)); });
        },
        nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Marked as secure, the scheme's pages do not count as insecure content; marked as
    // CORS-enabled, the scheme can take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void on_download_started(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
    WebKitPort* port = port_of(webkit_download_get_web_view(download));
    // A download without a port or a handler ends here, before a destination is chosen.
    if (!port || !port->settings().on_download) {
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(
        download, "decide-destination", G_CALLBACK(+[](WebKitDownload* d, gchar* suggested, gpointer) -> gboolean {
            // The port is looked up again and not captured, since it may have gone between the
            // start of the download and this signal.
            WebKitPort* p = port_of(webkit_download_get_web_view(d));
            WebKitURIRequest* request = webkit_download_get_request(d);
            const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
            std::optional<std::filesystem::path> to;
            if (p && p->settings().on_download)
                run_guarded([&] {
                    to = p->settings().on_download(DownloadOffer{uri ? uri : "", suggested ? suggested : ""});
                });
            // Nothing was chosen when the port is gone, the handler declined or it failed; each of
            // these cancels the download.
            if (to) webkit_download_set_destination(d, to->c_str());
            else webkit_download_cancel(d);
            return TRUE;
        }),
        nullptr);
}

// The compiled filters live in the program's local folder (else the temporary folder).
std::filesystem::path filter_store_path() {
    if (auto local = host->local_folder()) return *local / "web-filters";
    return std::filesystem::temp_directory_path() / "velmor-mail-web-filters";
}

// Compiles the filter in the background and keeps the gate shut meanwhile. Say filter A gets
// serial 1 and B serial 2, so two are pending. If B finishes first it is put in place; A then
// finds serial 2 on the gate, is dropped, and its open_one brings the count to 0, so the waiting
// page loads under B.
void WebKitPort::install_filter(const ContentFilter& filter) {
    // One store serves the whole process; its path is worked out with the first filter and kept.
    static WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(filter_store_path().c_str());
    const std::string rules = host->content_filter_rules(filter);
    // Named after a hash of the rules, so the same rules are saved under the same name again and
    // do not pile up.
    const std::string identifier = "filter-" + std::to_string(std::hash<std::string>{}(rules));
    ++gate_->pending;
    // Copies the rules, as the local string is gone before the compile ends.
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    struct Pending {
        std::weak_ptr<LoadGate> gate;
        WebKitUserContentManager* content;
        std::uint64_t serial;
    };
    // The content manager is referenced for the callback, which may run after the port is
    // destroyed; the gate is held weakly for the same reason.
    auto* pending = new Pending{gate_, WEBKIT_USER_CONTENT_MANAGER(g_object_ref(content_)), ++gate_->filter_serial};
    webkit_user_content_filter_store_save(
        store, identifier.c_str(), source, nullptr,
        [](GObject* object, GAsyncResult* result, gpointer data) {
            // Takes over the record, so it is freed on success and on failure alike.
            std::unique_ptr<Pending> p(static_cast<Pending*>(data));
            GError* error = nullptr;
            WebKitUserContentFilter* made =
                webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(object), result, &error);
            auto gate = p->gate.lock();
            if (made) {
                // Filters compile in any order: only the one asked for last is put in place.
                if (gate && gate->filter_serial == p->serial) {
                    // The old filter stays in force until its successor is ready, and the two are
                    // exchanged within one callback.
                    webkit_user_content_manager_remove_all_filters(p->content);
                    webkit_user_content_manager_add_filter(p->content, made);
                }
                webkit_user_content_filter_unref(made);
            } else {
                host->log(log::Level::error, log_target,
                          std::string("a web view loads nothing: its content filter was refused (") +
                              (error ? error->message : "?") + ")");
                g_clear_error(&error);
                // Nothing clears this flag, so the view stays shut even if a later filter
                // compiles.
                if (gate) gate->failed = true;
            }
            g_object_unref(p->content);
            // Comes last: opening may start the waiting load at once, and the filter has to be in
            // place by then.
            if (gate) gate->open_one();
        },
        pending);
    g_bytes_unref(source);
}

constexpr const char* print_job_key = "velmor-kit-print";

// Travels with the print operation as object data and is freed with it, so the port may go while a
// print is still running.
struct PrintJob {
    PrintDone done;
    std::optional<std::string> error;
};

void print_failed(WebKitPrintOperation* op, GError* error, gpointer) {
    // Just notes the reason. print_finished reports it, so `done` is called once and not twice for
    // a failed print.
    static_cast<PrintJob*>(g_object_get_data(G_OBJECT(op), print_job_key))->error =
        error ? error->message : "printing failed";
}

// "finished" comes after "failed" too; the operation's last reference goes after it.
void print_finished(WebKitPrintOperation* op, gpointer) {
    auto* job = static_cast<PrintJob*>(g_object_get_data(G_OBJECT(op), print_job_key));
    // Starts as success; a noted error replaces it.
    std::expected<void, std::string> result;
    if (job->error) result = std::unexpected(*job->error);
    if (job->done) run_guarded([&] { job->done(result); });
    // The operation is still emitting this signal, and the job belongs to it, so the reference is
    // dropped on a later loop turn and not here.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            g_object_unref(p);
            return G_SOURCE_REMOVE;
        },
        op, nullptr);
}

// Hands how the operation ends to `done`; the operation's last reference goes after it.
void watch_print(WebKitPrintOperation* op, PrintDone done) {
    auto* job = new PrintJob{std::move(done), std::nullopt};
    // Attached before the signals are connected, because both handlers read the job without
    // checking for null. Callers in turn call this before they start the print.
    g_object_set_data_full(G_OBJECT(op), print_job_key, job, [](gpointer p) { delete static_cast<PrintJob*>(p); });
    g_signal_connect(op, "failed", G_CALLBACK(print_failed), nullptr);
    g_signal_connect(op, "finished", G_CALLBACK(print_finished), nullptr);
}

void WebKitPort::print(PrintDone done) {
    WebKitPrintOperation* op = webkit_print_operation_new(view_);
    watch_print(op, std::move(done));
    // A view that is in no window has no root; the dialogue then opens without a parent.
    GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(view_));
    const auto response =
        webkit_print_operation_run_dialog(op, root && GTK_IS_WINDOW(root) ? GTK_WINDOW(root) : nullptr);
    // The print goes on after this return, and print_finished drops the operation's reference.
    if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) return;
    // A cancelled dialogue prints nothing and says nothing.
    g_signal_handlers_disconnect_by_func(op, reinterpret_cast<gpointer>(print_failed), nullptr);
    g_signal_handlers_disconnect_by_func(op, reinterpret_cast<gpointer>(print_finished), nullptr);
    g_object_unref(op);
}

void WebKitPort::print_to_pdf(const std::filesystem::path& file, PrintDone done) {
    WebKitPrintOperation* op = webkit_print_operation_new(view_);
    GtkPrintSettings* print = gtk_print_settings_new();
    // GTK's file printer, which writes to the output address set below in the given format and
    // needs no dialogue.
    gtk_print_settings_set_printer(print, "Print to File");
    gtk_print_settings_set(print, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    // The conversion to a URI needs an absolute path, so a relative one is resolved against the
    // current folder.
    gchar* uri = g_filename_to_uri(std::filesystem::absolute(file).c_str(), nullptr, nullptr);
    gtk_print_settings_set(print, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri : "");
    g_free(uri);
    webkit_print_operation_set_print_settings(op, print);
    g_object_unref(print);
    // Has to come before the print starts, so that neither signal is missed. print_finished also
    // drops the operation, which is why it is not released here.
    watch_print(op, std::move(done));
    webkit_print_operation_print(op);
}

std::expected<std::unique_ptr<WebViewPort>, std::string> make_port(std::shared_ptr<const WebViewSettings> settings) {
    return std::make_unique<WebKitPort>(std::move(settings));
}

GtkWidget* widget_of(const WebViewPort& port) {
    // The pointer form of the cast gives null for a port of another class, such as a test's fake.
    auto* webkit = dynamic_cast<const WebKitPort*>(&port);
    return webkit ? webkit->widget() : nullptr;
}

}  // namespace
}  // namespace velmor::ui::kit

// The program looks this function up by its plain name: C linkage keeps the name unmangled, and
// the visibility attribute exports it.
extern "C" __attribute__((visibility("default"))) const velmor::ui::kit::WebEngine* velmor_web_engine_open(
    const velmor::ui::kit::WebEngineHost* program) {
    using namespace velmor::ui::kit;
    // The table is static because the program keeps the pointer for good. The engine itself is not
    // made here but on the first call that needs it.
    static const WebEngine engine{&make_port, &widget_of, [] { Engine::get().start_ahead(); }};
    host = program;
    return &engine;
}
