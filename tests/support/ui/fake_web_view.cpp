/*
 * Stands in for a web view without loading anything. Calls made by the interface are written to
 * `calls_` as text, a verb and its argument, for a test to read back; in the other direction,
 * methods such as `post_message` and `request` play the page by invoking the callbacks in the
 * settings. `install_fake_web_views` has to run before the views are created, and `fake_web_view`
 * then finds one in a window by its element id.
 */
#include "support/ui/fake_web_view.h"

#include <mutex>
#include <sstream>

#include "ui/kit/window.h"

namespace velmor::ui::kit::test {

// Shared between the test's handle and the responder, so an answer may arrive after `request` has
// returned, or from another thread, which is what the mutex is for.
struct PendingAnswer::State {
    mutable std::mutex mutex;
    std::optional<WebAnswer> answer;
};

bool PendingAnswer::answered() const { return answer().has_value(); }

std::optional<WebAnswer> PendingAnswer::answer() const {
    std::lock_guard lock(state->mutex);
    return state->answer;
}

// Returns the matching calls in order with the prefix cut off: "navigate " turns "navigate
// about:blank" into "about:blank".
std::vector<std::string> FakeWebView::with_prefix(std::string_view prefix) const {
    std::vector<std::string> out;
    for (const auto& call : calls_)
        if (call.starts_with(prefix)) out.push_back(call.substr(prefix.size()));
    return out;
}

std::vector<std::string> FakeWebView::navigations() const { return with_prefix("navigate "); }
std::vector<std::string> FakeWebView::scripts() const { return with_prefix("script "); }

void FakeWebView::post_message(std::string_view message) {
    if (settings_->on_message) settings_->on_message(message);
}

PendingAnswer FakeWebView::request(std::string_view uri, std::string_view method) {
    PendingAnswer pending{std::make_shared<PendingAnswer::State>()};
    // Without a request callback the result simply stays unanswered.
    if (!settings_->on_request) return pending;
    WebResponder responder([state = pending.state](WebAnswer answer) {
        std::lock_guard lock(state->mutex);
        state->answer = std::move(answer);
    });
    settings_->on_request(WebRequest{std::string(uri), std::string(method)}, std::move(responder));
    return pending;
}

bool FakeWebView::try_navigation(std::string_view url, NavigationKind kind) {
    return allows_navigation(*settings_, url, kind);
}

void FakeWebView::open_window(std::string_view url) {
    if (settings_->on_new_window) settings_->on_new_window(url);
}

std::optional<std::filesystem::path> FakeWebView::download(std::string_view url, std::string_view suggested_name) {
    if (!settings_->on_download) return std::nullopt;
    return settings_->on_download(DownloadOffer{std::string(url), std::string(suggested_name)});
}

void FakeWebView::set_visible(bool visible) { calls_.push_back(visible ? "visible true" : "visible false"); }
void FakeWebView::navigate(const std::string& url) { calls_.push_back("navigate " + url); }
void FakeWebView::run_script(const std::string& script) { calls_.push_back("script " + script); }

void FakeWebView::set_zoom(double level) {
    // A stream prints 1.5 as "zoom 1.5", where std::to_string would give "1.500000".
    std::ostringstream out;
    out << "zoom " << level;
    calls_.push_back(out.str());
}

void FakeWebView::set_content_filter(const ContentFilter& filter) {
    calls_.push_back("filter " + content_filter_rules(filter));
}

void FakeWebView::print(PrintDone done) {
    calls_.push_back("print");
    // Kept until `finish_print`, so a test can look at the state while printing is under way.
    print_done_ = std::move(done);
}

void FakeWebView::finish_print(std::expected<void, std::string> result) {
    // The exchange empties the member before the call, so a second finish does nothing and the
    // callback may start a new print.
    if (auto done = std::exchange(print_done_, nullptr)) done(std::move(result));
}

void FakeWebView::print_to_pdf(const std::filesystem::path& file, PrintDone done) {
    calls_.push_back("print-to-pdf " + file.string());
    // Reports success at once; no file is written.
    if (done) done({});
}

void install_fake_web_views() {
    set_headless_web_ports([](Window&, std::shared_ptr<const WebViewSettings> settings)
                               -> std::expected<std::unique_ptr<WebViewPort>, std::string> {
        return std::make_unique<FakeWebView>(std::move(settings));
    });
}

FakeWebView* fake_web_view(const Window& window, std::string_view id) {
    const Element* el = find_element(window.tree(), id);
    const auto* ex = el ? el->extras() : nullptr;
    // Null also when the element is absent or holds no web view.
    if (!ex || !ex->web) return nullptr;
    return dynamic_cast<FakeWebView*>(&ex->web->port());
}

}  // namespace velmor::ui::kit::test
