// The web-view element without WebKit: its content filter rules, its default navigation
// policy, its one-shot responder, and the fake port that headless tests drive it through.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "support/ui/kit_testing.h"
#include "ui/kit/web_view.h"

namespace velmor::ui::kit {
namespace {

// Checks the view's rules as plain functions first, then the whole view through a fake port inside
// a test application. The filter test parses the JSON that the filter is turned into, and the
// policy test asks for a verdict on single addresses. The responder test counts how often a
// callback hears an answer. The last test mounts a page, issues calls on the real view object and
// reads them back from the fake, then lets the fake act as the page so that the settings'
// callbacks run.
TEST(WebViewContentFilter, BlocksEverythingThenLetsTheAllowedSchemesThrough) {
    const auto rules =
        boost::json::parse(
            content_filter_rules(ContentFilter{
                {{"velmor-reader", {}}, {"data", {WebResource::image, WebResource::style_sheet}}, {"a.b+c", {}}}}))
            .as_array();
    // One blocking rule plus one for each of the three schemes. It is an assertion because the
    // lines below index up to rules[3].
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].at("trigger").at("url-filter"), ".*");
    EXPECT_EQ(rules[0].at("action").at("type"), "block");
    EXPECT_EQ(rules[1].at("trigger").at("url-filter"), "^velmor-reader:");
    // An empty resource list leaves the key out, so the scheme is let through for whatever kind of
    // load asks for it.
    EXPECT_FALSE(rules[1].at("trigger").as_object().contains("resource-type"));
    EXPECT_EQ(rules[2].at("trigger").at("url-filter"), "^data:");
    EXPECT_EQ(rules[2].at("trigger").at("resource-type"), (boost::json::array{"image", "style-sheet"}));
    // Characters a pattern would read as operators match only themselves.
    EXPECT_EQ(rules[3].at("trigger").at("url-filter"), "^a\\.b\\+c:");
    // Order carries the meaning: WebKit applies the rules from first to last, and
    // ignore-previous-rules cancels the block before it. With the block placed last, the allowed
    // schemes would be blocked too.
    for (std::size_t i = 1; i < rules.size(); ++i) EXPECT_EQ(rules[i].at("action").at("type"), "ignore-previous-rules");
}

TEST(WebViewPolicy, WithoutAHandlerOnlyTheOwnSchemeAndAboutAddressesAreAllowed) {
    WebViewSettings s;
    s.scheme = "velmor-reader";
    struct Case {
        const char* url;
        bool allowed;
    };
    // The scheme is compared without regard to case and has to end at the colon: velmor-readerx
    // shares the prefix but is refused, and so is the bare name without a colon.
    for (const auto& c : std::vector<Case>{{"velmor-reader://reader.localhost/page/1", true},
                                           {"VELMOR-READER://reader.localhost/page/1", true},
                                           {"about:blank", true},
                                           {"velmor-readerx://reader.localhost/", false},
                                           {"velmor-reader", false},
                                           {"http://reader.localhost/page/1", false},
                                           {"javascript:alert(1)", false},
                                           {"", false}})
        EXPECT_EQ(allows_navigation(s, c.url), c.allowed) << c.url;
    // A handler replaces the default policy instead of adding to it, so the view's own scheme is
    // refused here once the handler says no.
    s.on_navigation = [](std::string_view url) { return url == "https://example.test/"; };
    EXPECT_TRUE(allows_navigation(s, "https://example.test/"));
    EXPECT_FALSE(allows_navigation(s, "velmor-reader://reader.localhost/page/1"));
}

// The first block yields 200, since the second call on the same responder is ignored. The dropped
// one yields 503. Replacing the third yields its 503 at the moment of assignment, and its
// successor then yields 200 + 1 = 201.
TEST(WebViewResponder, AnswersOnceAndADroppedOneAnswersUnavailable) {
    std::vector<std::uint16_t> answers;
    {
        WebResponder r([&](WebAnswer a) { answers.push_back(a.status); });
        r(WebAnswer{200, {}, "first"});
        r(WebAnswer{404, {}, {}});
    }
    {
        WebResponder dropped([&](WebAnswer a) { answers.push_back(a.status); });
    }
    {
        WebResponder replaced([&](WebAnswer a) { answers.push_back(a.status); });
        replaced = WebResponder([&](WebAnswer a) { answers.push_back(a.status + 1); });
        replaced(WebAnswer{200, {}, {}});
    }
    EXPECT_EQ(answers, (std::vector<std::uint16_t>{200, 503, 503, 201}));
}

// Renders an empty box until the test stores a view, because the view can be created only after
// the window exists.
struct Page {
    explicit Page(Context<Page>&) {}
    Element render(Window&, Context<Page>&) { return div().child(web ? web_view(web).id("page") : div()); }
    std::shared_ptr<WebView> web;
};

TEST(WebViewFake, TheTestApiSeesTheCallsAndPlaysThePage) {
    test::TestApp t;
    auto page = t.make<Page>([](Context<Page>& cx) { return Page(cx); });
    auto window = t.open(page);
    std::vector<std::string> messages, windows;
    WebViewSettings s;
    s.scheme = "velmor-test";
    s.start_address = "velmor-test://host/page/0";
    s.on_message = [&](std::string_view m) { messages.emplace_back(m); };
    s.on_new_window = [&](std::string_view url) { windows.emplace_back(url); };
    // For an address that does not end in /now the responder is destroyed on return, which is what
    // produces the 503 checked at the end.
    s.on_request = [](const WebRequest& r, WebResponder responder) {
        if (r.uri.ends_with("/now")) responder(WebAnswer{200, {{"Content-Type", "text/plain"}}, "now"});
    };
    auto made = WebView::create(*window, std::move(s));
    ASSERT_TRUE(made) << made.error();
    page.update([&](Page& p, Context<Page>& cx) {
        p.web = *made;
        cx.notify();
    });
    // The page has to be rendered with its view before the fake can be looked up by the element's
    // id.
    t.run_until_idle();

    test::FakeWebView* fake = test::fake_web_view(*window, "page");
    ASSERT_NE(fake, nullptr);
    (*made)->set_visible(false);
    (*made)->run_script("window.__setBody('1')");
    (*made)->set_zoom(1.5);
    // The first entry comes from the start address; the other three follow in the order of the
    // calls above.
    EXPECT_EQ(fake->calls(), (std::vector<std::string>{"navigate velmor-test://host/page/0", "visible false",
                                                       "script window.__setBody('1')", "zoom 1.5"}));
    EXPECT_FALSE((*made)->visible());

    fake->post_message("{\"type\":\"ready\"}");
    fake->open_window("https://example.test/");
    EXPECT_EQ(messages, std::vector<std::string>{"{\"type\":\"ready\"}"});
    EXPECT_EQ(windows, std::vector<std::string>{"https://example.test/"});
    EXPECT_TRUE(fake->try_navigation("velmor-test://host/page/1"));
    // No on_navigation was set, so the default policy decides and an https address is refused.
    EXPECT_FALSE(fake->try_navigation("https://example.test/"));
    // Downloads are refused without a handler; a request nobody answers gets 503.
    EXPECT_EQ(fake->download("velmor-test://host/file", "file.bin"), std::nullopt);
    EXPECT_EQ(fake->request("velmor-test://host/now").answer()->body, "now");
    EXPECT_EQ(fake->request("velmor-test://host/never").answer()->status, 503);
}

}  // namespace
}  // namespace velmor::ui::kit
