// The web reader over the kit's fake web view: page numbers and the ready handshake that
// decides when body scripts run, the navigation and new-window decisions, the content filter
// that follows remote content, the page state it shares with the reader origin, and the
// events it hands on in order.
#include "ui/workspace/web_reader.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mail_web.h"
#include "support/ui/kit_testing.h"
#include "support/ui/pump.h"

namespace velmor::ui::workspace {
namespace {

namespace kt = kit::test;
using web_reader::ReaderEvent;

struct Host {
    explicit Host(kit::Context<Host>&) {}
    kit::Element render(kit::Window&, kit::Context<Host>&) { return kit::div(); }
};

const std::string origin(mail_web::reader_origin);

class WebReaderFake : public ::testing::Test {
protected:
    WebReaderFake() {
        window = t.open(t.make<Host>([](kit::Context<Host>& cx) { return Host(cx); }));
        auto client = std::make_shared<jmap::JmapClient>();
        client->server_url = *url::parse("https://mail.example.com/");
        auto made = WebReader::create(*window, client, {0, 0, 1, 1}, [this](ReaderEvent e) {
            events.push_back(std::move(e));
            return true;
        });
        EXPECT_TRUE(made);
        reader.emplace(std::move(*made));
        fake = dynamic_cast<kt::FakeWebView*>(&reader->view()->port());
    }
    // The scripts run since the last look.
    std::vector<std::string> new_scripts() {
        auto all = fake->scripts();
        std::vector<std::string> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return fresh;
    }
    std::set<std::string> served() {
        std::lock_guard lock(reader->shared()->mutex);
        return reader->shared()->remote_served;
    }

    kt::TestApp t;
    std::shared_ptr<kit::Window> window;
    std::optional<WebReader> reader;
    kt::FakeWebView* fake = nullptr;
    std::vector<ReaderEvent> events;
    std::size_t seen = 0;
};

using Scripts = std::vector<std::string>;

TEST_F(WebReaderFake, StartsHiddenOnTheStartPageWithTheNetworkShutOut) {
    ASSERT_NE(fake, nullptr);
    ASSERT_GE(fake->calls().size(), 2u);
    EXPECT_EQ(fake->calls()[0], "navigate " + origin + "/page/0");
    EXPECT_EQ(fake->calls()[1], "visible false");
    EXPECT_EQ(reader->page(), 0u);
    // Before any page is loaded, every page address is answered with an empty page.
    auto answer = fake->request(origin + "/page/9").answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "");
    // Only the reader origin, data: and about: may load, whatever a message may show.
    const auto rules = kit::content_filter_rules(reader_content_filter());
    EXPECT_EQ(rules.find("http"), std::string::npos);
    EXPECT_NE(rules.find("\"^velmor-reader:\""), std::string::npos);
    EXPECT_NE(rules.find("\"^about:\""), std::string::npos);
}

TEST_F(WebReaderFake, BodyScriptsWaitForTheReadyOfTheirOwnPage) {
    reader->load_page("<p>one</p>", {}, {});
    EXPECT_EQ(fake->navigations().back(), origin + "/page/1");
    new_scripts();
    // Before ready only the latest body of each message is kept, in the place first recorded.
    reader->run_script("a", false, "A1");
    reader->run_script("b", false, "B1");
    reader->run_script("a", false, "A2");
    EXPECT_EQ(new_scripts(), Scripts{});
    reader->page_ready(0);
    reader->page_ready(2);
    EXPECT_EQ(new_scripts(), Scripts{});
    EXPECT_EQ(reader->ready_page(), 0u);
    reader->page_ready(1);
    EXPECT_EQ(new_scripts(), (Scripts{"A2", "B1"}));
    // Once ready a body runs as it arrives; a second ready runs them all again.
    reader->run_script("c", false, "C1");
    EXPECT_EQ(new_scripts(), Scripts{"C1"});
    reader->page_ready(1);
    EXPECT_EQ(new_scripts(), (Scripts{"A2", "B1", "C1"}));
    // A new page forgets the old bodies and waits again, though the old page was ready.
    reader->load_page("<p>two</p>", {}, {});
    reader->run_script("d", false, "D1");
    EXPECT_EQ(new_scripts(), Scripts{});
    reader->page_ready(2);
    EXPECT_EQ(new_scripts(), Scripts{"D1"});
    EXPECT_EQ(fake->request(origin + "/page/anything").answer()->body, "<p>two</p>");
}

TEST_F(WebReaderFake, RemoteServedFollowsThePageAndEachBodyAndTheFilterStays) {
    reader->load_page("p", {}, {"a", "b"});
    EXPECT_EQ(served(), (std::set<std::string>{"a", "b"}));
    // A body without remote content takes its id out at once, even while it only waits.
    reader->run_script("a", false, "A");
    reader->run_script("b", false, "B");
    EXPECT_EQ(served(), std::set<std::string>{});
    reader->run_script("c", true, "C");
    EXPECT_EQ(served(), std::set<std::string>{"c"});
    EXPECT_TRUE(
        std::ranges::none_of(fake->calls(), [](const std::string& call) { return call.starts_with("filter "); }));
    // The origin answers remote images only for served ids.
    EXPECT_EQ(fake->request(origin + "/remote/a?u=https%3A%2F%2Fx.example%2Fi.png").answer()->status, 403);
}

TEST_F(WebReaderFake, InlinePartsAreServedFromThePageTablesAndClearForgetsOnlyTheCache) {
    model::Attachment logo{"B1", "logo.png", "image/png", 3, "Logo@X"};
    model::Attachment twin{"B2", "other.png", "image/png", 3, "logo@x"};
    model::Attachment vector{"B3", "v.svg", "image/svg+xml", 3, "v@x"};
    reader->load_page("page", {{"m1", logo}, {"m2", twin}, {"m2", vector}}, {});
    {
        std::lock_guard lock(reader->shared()->mutex);
        auto& shared = *reader->shared();
        EXPECT_EQ(shared.parts_by_cid.at("logo@x").blob_id, "B1");
        EXPECT_EQ(shared.parts_by_message.at("m2").at("logo@x").blob_id, "B2");
        EXPECT_EQ(shared.generation, 1u);
        shared.part_cache["B1"] = std::make_shared<const std::string>("png");
        shared.part_cache["B3"] = std::make_shared<const std::string>("svg");
        shared.part_cache_order = {"B1", "B3"};
        shared.part_cache_bytes = 6;
    }
    auto cached = fake->request(origin + "/cid/m1/LOGO%40X").answer();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->status, 200);
    EXPECT_EQ(cached->body, "png");
    EXPECT_EQ(fake->request(origin + "/cid/m2/v%40x").answer()->status, 404);
    EXPECT_EQ(fake->request(origin + "/cid/m1").answer()->status, 404);
    // A foreign host of the scheme is never the reader origin.
    EXPECT_EQ(fake->request("velmor-reader://elsewhere.localhost/page/1").answer()->status, 404);
    reader->clear();
    std::lock_guard lock(reader->shared()->mutex);
    EXPECT_TRUE(reader->shared()->part_cache.empty());
    EXPECT_TRUE(reader->shared()->part_cache_order.empty());
    EXPECT_EQ(reader->shared()->part_cache_bytes, 0u);
    EXPECT_EQ(reader->shared()->part_cache_epoch, 1u);
    EXPECT_EQ(*reader->shared()->page_html, "page");
}

TEST_F(WebReaderFake, SetVisibleCallsTheViewOnlyOnAChange) {
    const auto before = fake->calls().size();
    reader->set_visible(false);
    reader->set_visible(true);
    reader->set_visible(true);
    reader->set_visible(false);
    EXPECT_EQ(
        std::vector<std::string>(fake->calls().begin() + static_cast<std::ptrdiff_t>(before), fake->calls().end()),
        (std::vector<std::string>{"visible true", "visible false"}));
}

TEST_F(WebReaderFake, NavigationsStayOnTheReaderPagesAndOpenableLinksGoToTheSystem) {
    struct Case {
        std::string url;
        bool allowed;
        bool opened;
        kit::NavigationKind kind = kit::NavigationKind::other;
    };
    const std::vector<Case> cases = {
        {"about:blank", true, false},
        {"about:srcdoc", true, false},
        {origin + "/page/7", true, false},
        {origin + "/page/1", false, false, kit::NavigationKind::back_forward},
        {origin + "/page/1", false, false, kit::NavigationKind::reload},
        {origin + "/cid/m/x", false, false},
        {origin + "/remote/m?u=x", false, false},
        {"velmor-reader://user@reader.localhost/page/1", false, false},
        {"velmor-reader://reader.localhost:8080/page/1", false, false},
        {"velmor-reader://other.localhost/page/1", false, false},
        {"https://example.com/page/1", false, true},
        {"HTTP://Example.com/", false, true},
        {"mailto:ann@example.com", false, true},
        {"javascript:alert(1)", false, false},
        {"file:///etc/passwd", false, false},
        {"https://", false, false},
    };
    std::vector<std::string> expected_opens;
    for (const auto& c : cases) {
        EXPECT_EQ(fake->try_navigation(c.url, c.kind), c.allowed) << c.url;
        if (c.opened) expected_opens.push_back(c.url);
    }
    fake->open_window("https://example.com/new");
    fake->open_window("javascript:void(0)");
    expected_opens.push_back("https://example.com/new");
    EXPECT_EQ(fake->download(origin + "/cid/m/x", "x.png"), std::nullopt);
    test::pump_until([&] { return events.size() >= expected_opens.size(); }, std::chrono::seconds(2));
    std::vector<std::string> opened;
    for (const auto& e : events)
        if (auto* open = std::get_if<ReaderEvent::Open>(&e.kind)) opened.push_back(open->url);
    EXPECT_EQ(opened, expected_opens);
}

TEST_F(WebReaderFake, PageMessagesArriveAsEventsInOrder) {
    fake->post_message(R"({"t":"ready","page":1})");
    fake->post_message("not json");
    fake->post_message(R"({"t":"images","id":"m1"})");
    test::pump_until([&] { return events.size() >= 2; }, std::chrono::seconds(2));
    EXPECT_EQ(events, (std::vector<ReaderEvent>{{ReaderEvent::Ready{1}}, {ReaderEvent::Images{"m1"}}}));
}

TEST(OpaqueBackground, ConvertsHueSaturationAndLightnessDroppingAlpha) {
    struct Case {
        mail_web::HslColor hsl;
        kit::Color rgb;
    };
    for (const auto& c : std::vector<Case>{{{0, 0, 1, 0.2f}, kit::Color::rgb(255, 255, 255)},
                                           {{0, 1, 0.5f, 1}, kit::Color::rgb(255, 0, 0)},
                                           {{1, 1, 0.5f, 1}, kit::Color::rgb(255, 0, 0)},
                                           {{1.0f / 3, 1, 0.25f, 1}, kit::Color::rgb(0, 128, 0)},
                                           {{0.5f, 0.5f, 0.1f, 1}, kit::Color::rgb(13, 38, 38)}})
        EXPECT_EQ(opaque_background(c.hsl), c.rgb) << c.hsl.h << " " << c.hsl.s << " " << c.hsl.l;
}

// The view shows its own background until the page draws over it: one unit off (a channel cut
// where the page's is rounded) and every pixel of the reader would change with the page.
TEST(OpaqueBackground, IsTheColourThePageWritesForItsBackground) {
    for (const bool dark : {false, true}) {
        const auto& palette = mail_web::reader_palette(dark);
        const mail_web::Rgb rgb = mail_web::rgb_of(palette[0]);
        EXPECT_EQ(mail_web::theme_css(palette, dark).colors[0],
                  fmt::format("rgba({},{},{},1.000)", rgb.r, rgb.g, rgb.b));
        EXPECT_EQ(opaque_background(palette[0]), kit::Color::rgb(rgb.r, rgb.g, rgb.b)) << dark;
    }
}

}  // namespace
}  // namespace velmor::ui::workspace
