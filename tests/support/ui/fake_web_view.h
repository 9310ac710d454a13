#pragma once
// The web-view port of headless windows: it records what the view was asked to do, and lets a
// test play the page's side (messages, requests to the view's scheme, navigations, new
// windows, downloads) through the view's own callbacks and policy.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/web_view.h"

namespace velmor::ui::kit::test {

// An answer that may come later, from any thread.
struct PendingAnswer {
    bool answered() const;
    std::optional<WebAnswer> answer() const;

    struct State;
    std::shared_ptr<State> state;
};

class FakeWebView final : public WebViewPort {
public:
    explicit FakeWebView(std::shared_ptr<const WebViewSettings> settings) : settings_(std::move(settings)) {}

    // What the view was asked, in order: "visible true", "navigate URL", "script TEXT",
    // "zoom 1.5", "filter RULES", "print", "print-to-pdf PATH".
    const std::vector<std::string>& calls() const { return calls_; }
    std::vector<std::string> navigations() const;
    std::vector<std::string> scripts() const;

    // The page's side.
    void post_message(std::string_view message);
    PendingAnswer request(std::string_view uri, std::string_view method = "GET");
    bool try_navigation(std::string_view url, NavigationKind kind = NavigationKind::other);
    void open_window(std::string_view url);
    std::optional<std::filesystem::path> download(std::string_view url, std::string_view suggested_name);

    void set_visible(bool visible) override;
    void navigate(const std::string& url) override;
    void run_script(const std::string& script) override;
    void set_zoom(double level) override;
    void set_content_filter(const ContentFilter& filter) override;
    void print(PrintDone done) override;
    // Ends the print the view was last asked for, as the engine would.
    void finish_print(std::expected<void, std::string> result);
    void print_to_pdf(const std::filesystem::path& file, PrintDone done) override;

private:
    std::vector<std::string> with_prefix(std::string_view prefix) const;

    std::shared_ptr<const WebViewSettings> settings_;
    std::vector<std::string> calls_;
    PrintDone print_done_;
};

// Web views made in headless windows get a FakeWebView (TestApp does this).
void install_fake_web_views();

// The fake of the web view that the element with this id shows; nullptr when none.
FakeWebView* fake_web_view(const Window& window, std::string_view id);

}  // namespace velmor::ui::kit::test
