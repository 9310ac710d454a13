#pragma once
// The web-view element: one embedded web view that the reconciler keeps across renders. Its
// owner makes it with the settings and callbacks below and renders it with `web_view`. Every
// document comes from the owner's custom scheme; a content filter lets the view refuse, by
// itself, every load the owner forbids. The platform side is a port: WebKitGTK in a shown
// window, a fake that the headless test API installs in tests.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/kit/element.h"
#include "ui/kit/theme.h"

namespace velmor::ui::kit {

// A request to the view's custom scheme.
struct WebRequest {
    std::string uri;
    std::string method;
};

// The answer to one request; a "Content-Type" header gives the body's type.
struct WebAnswer {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// Answers one request once, now or later, from any thread. Dropped unanswered, it answers 503
// so that the page never waits for ever.
class WebResponder {
public:
    using Finish = std::move_only_function<void(WebAnswer)>;
    explicit WebResponder(Finish finish) : finish_(std::move(finish)) {}
    WebResponder(WebResponder&&) noexcept = default;
    WebResponder& operator=(WebResponder&& other) noexcept {
        if (this != &other) {
            if (finish_) (*this)(WebAnswer{503, {}, {}});
            finish_ = std::move(other.finish_);
        }
        return *this;
    }
    WebResponder(const WebResponder&) = delete;
    WebResponder& operator=(const WebResponder&) = delete;
    // Defined here: the web engine's module makes and drops responders without the kit's code.
    ~WebResponder() {
        if (finish_) (*this)(WebAnswer{503, {}, {}});
    }

    void operator()(WebAnswer answer) {
        if (!finish_) return;
        auto finish = std::exchange(finish_, nullptr);
        finish(std::move(answer));
    }

private:
    Finish finish_;
};

// The kinds of load a content filter tells apart.
enum class WebResource : std::uint8_t { document, image, style_sheet, script, font, raw, svg_document, media, popup };

// Loads of one scheme that the filter lets through: of the given kinds, or of every kind.
struct ContentAllowance {
    std::string scheme;
    std::vector<WebResource> types;
};

// Every load is blocked but the allowed ones.
struct ContentFilter {
    std::vector<ContentAllowance> allowed;
};

// The filter in the content-blocker JSON rule format.
std::string content_filter_rules(const ContentFilter& filter);

// How a navigation came about.
enum class NavigationKind : std::uint8_t { load, link, form, back_forward, reload, other };

// A download the page started.
struct DownloadOffer {
    std::string url;
    std::string suggested_name;
};

struct WebViewSettings {
    Color background = Color::hex(0xffffff);  // drawn opaque
    bool javascript = true;  // what runs is the pages' own policy
    std::string scheme;  // served by `on_request`, lower case
    std::function<void(const WebRequest&, WebResponder)> on_request;
    // What a page posts with `window.ipc.postMessage`.
    std::function<void(std::string_view message)> on_message;
    // Whether the top document or a frame may go to the address; without a handler only the
    // view's own scheme and "about:" addresses are allowed.
    std::function<bool(std::string_view url)> on_navigation;
    // Back and forward through the history and reloads are refused before `on_navigation`
    // is asked: the program's own loads are always new navigations.
    bool refuse_history = false;
    // A page asked for a new window; none is ever made.
    std::function<void(std::string_view url)> on_new_window;
    // Where a download goes; without a handler, or with nothing, it is refused.
    std::function<std::optional<std::filesystem::path>(const DownloadOffer&)> on_download;
    std::optional<ContentFilter> content_filter;
    std::string start_address;
};

// Whether the settings let the view go to `url`.
bool allows_navigation(const WebViewSettings& settings, std::string_view url,
                       NavigationKind kind = NavigationKind::other);

using PrintDone = std::function<void(std::expected<void, std::string>)>;

// The platform side of a web view.
class WebViewPort {
public:
    virtual ~WebViewPort() = default;
    virtual void set_visible(bool visible) = 0;
    virtual void navigate(const std::string& url) = 0;
    virtual void run_script(const std::string& script) = 0;
    virtual void set_zoom(double level) = 0;
    // Replaces the content filter; loads started after it is in place follow it.
    virtual void set_content_filter(const ContentFilter& filter) = 0;
    // The system print dialogue for the current page; `done` hears how a print the user started
    // ended (nothing when the dialogue is cancelled).
    virtual void print(PrintDone done) = 0;
    // The current page printed into a PDF file.
    virtual void print_to_pdf(const std::filesystem::path& file, PrintDone done) = 0;
};

using WebPortFactory = std::function<std::expected<std::unique_ptr<WebViewPort>, std::string>(
    Window&, std::shared_ptr<const WebViewSettings>)>;

// The ports of web views made in windows that are not shown (the headless test API sets a
// fake; without one such views cannot be made).
void set_headless_web_ports(WebPortFactory factory);

// Starts the web engine once the loop is idle, for the first web view of shown windows to find
// it running; nothing for a window that is not shown.
void start_web_engine_when_idle(Window& window);

class WebView {
public:
    // A view for `window`, or the reason there is none (no web engine, for one).
    static std::expected<std::shared_ptr<WebView>, std::string> create(Window& window, WebViewSettings settings);
    // Whether `create` can try at all: a shown window, or a headless one with ports set.
    static bool can_create(const Window& window);

    WebView(std::shared_ptr<const WebViewSettings> settings, std::unique_ptr<WebViewPort> port)
        : settings_(std::move(settings)), port_(std::move(port)) {}

    void set_visible(bool visible);
    bool visible() const { return visible_; }
    // Failures of these are the page's own and are not reported.
    void navigate(const std::string& url) { port_->navigate(url); }
    void run_script(const std::string& script) { port_->run_script(script); }
    void set_zoom(double level) { port_->set_zoom(level); }
    void set_content_filter(const ContentFilter& filter) { port_->set_content_filter(filter); }
    void print(PrintDone done) { port_->print(std::move(done)); }
    void print_to_pdf(const std::filesystem::path& file, PrintDone done) { port_->print_to_pdf(file, std::move(done)); }

    const WebViewSettings& settings() const { return *settings_; }
    WebViewPort& port() const { return *port_; }

private:
    std::shared_ptr<const WebViewSettings> settings_;
    std::unique_ptr<WebViewPort> port_;
    bool visible_ = true;
};

Element web_view(std::shared_ptr<WebView> view);

}  // namespace velmor::ui::kit
