// The Inbox's split tabs mounted in a real window under Xvfb, in a column too narrow for all of
// them: the cue over the edge where tabs lie hidden, the wheel, and the current tab kept in view.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "config.h"
#include "support/fake_jmap.h"
#include "support/ui/display.h"
#include "support/ui/list_host.h"
#include "support/ui/native_workspace.h"
#include "support/ui/pump.h"
#include "support/ui/window_shapes.h"
#include "support/ui/x_events.h"
#include "ui/kit/native.h"

namespace velmor::ui {
namespace {

using ::velmor::test::pump_until;

class SplitTabs : public ::testing::Test {
protected:
    void SetUp() override {
        VELMOR_REQUIRE_DISPLAY();
        if (!test::x::available()) GTEST_SKIP() << "xdotool is missing";
        server.add_mailbox({.id = "inbox", .name = "Inbox", .role = "inbox", .parent_id = ""});
        server.add_daily_emails("inbox", 3, "Note");
    }
    void TearDown() override {
        host = {};
        shown.reset();
    }
    // The column alone, at the list's own width, in the Inbox through the saved split.
    void open(const std::string& split) {
        config::Settings::update([&](config::Settings& s) { s.split = split; });
        shown.emplace(
            test::client_for(server), "Split tabs", 400, 500, i18n::english_texts, [&](test::NativeWorkspace& s) {
                host = s.app->make<test::ListHost>([&](kit::Context<test::ListHost>&) { return test::ListHost{s.ws}; });
                s.window->set_root(host);
            });
        ASSERT_TRUE(pump_until([&] { return !w().folders.list.empty(); }, std::chrono::seconds(20)));
        shown->ws.update_in(shown->window.get(), [](Workspace& v, kit::Context<Workspace>& cx) {
            if (!v.list.current_folder) v.open_inbox(cx);
        });
        ASSERT_TRUE(pump_until([&] { return tabs() != nullptr; }, std::chrono::seconds(20)));
        settle();
    }
    const Workspace& w() const { return shown->ws.read(); }
    GtkWidget* widget(const std::string& id) const { return kit::mounted_widget(*shown->window, id); }
    GtkWidget* tabs() const { return widget("split-tabs"); }
    GtkWidget* tab(int ix) const { return widget(fmt::format("split-{}", ix)); }
    double offset() const {
        return gtk_adjustment_get_value(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(tabs())));
    }
    // Until what a gesture started has been rendered and drawn.
    void settle() const { ASSERT_TRUE(test::pump_render_and_frames(*shown->window, 4)); }
    bool shown_whole(int ix) const { return test::lies_within(tab(ix), tabs()); }

    test::FakeJmapServer server;
    std::optional<test::NativeWorkspace> shown;
    kit::Entity<test::ListHost> host;
};

TEST_F(SplitTabs, TheCueAtAnEdgeBringsInTheHiddenTabsAndGoesAtTheEnd) {
    open("all");
    ASSERT_TRUE(shown_whole(0));
    ASSERT_FALSE(shown_whole(3)) << "the column fits every tab: the test needs one hidden";
    EXPECT_TRUE(widget("split-more-end"));
    EXPECT_FALSE(widget("split-more-start"));

    // Each click brings in the next hidden tab, clear of the cue, until the last is in.
    int clicks = 0;
    while (widget("split-more-end") && clicks < 4) {
        ASSERT_TRUE(test::x::click(widget("split-more-end")));
        ++clicks;
        ASSERT_TRUE(pump_until([&] { return offset() > 0 && !w().list.split_scroll().pending_child(); }));
        settle();
    }
    EXPECT_FALSE(widget("split-more-end"));
    EXPECT_TRUE(shown_whole(3));
    EXPECT_FALSE(shown_whole(0));
    EXPECT_TRUE(widget("split-more-start"));
    // No tab moved under the pointer: the list and the current split stay as they were.
    EXPECT_EQ(w().list.current_split().key(), "all");

    ASSERT_TRUE(test::x::click(widget("split-more-start")));
    ASSERT_TRUE(pump_until([&] { return offset() == 0; }));
    settle();
    EXPECT_TRUE(shown_whole(0));
    EXPECT_FALSE(widget("split-more-start"));
    EXPECT_TRUE(widget("split-more-end"));
}

TEST_F(SplitTabs, TheWheelScrollsTheTabsSideways) {
    open("all");
    // Button 5 is the wheel turned down, 4 up, as X sends them.
    // The cue follows the scroll's report of the offset, which a loaded machine can draw later
    // than the frames after the scroll's first step.
    ASSERT_TRUE(test::x::click(tab(0), 5));
    EXPECT_TRUE(pump_until([&] { return offset() > 0 && widget("split-more-start"); }));
    settle();
    ASSERT_TRUE(test::x::click(tab(1), 4));
    EXPECT_TRUE(pump_until([&] { return offset() == 0 && !widget("split-more-start"); }));
}

TEST_F(SplitTabs, TheCurrentTabIsInView) {
    // A saved split far along the row is in view from the start.
    open("notifications");
    // The tab is brought in once the row has its width, and the cue follows the scroll's
    // report of it: a loaded machine draws those later than the frames open() waits for.
    EXPECT_TRUE(pump_until([&] { return shown_whole(3) && widget("split-more-start"); }));

    // A tab cut at the edge comes into view when clicked, on the part that shows (the current
    // one too, which the click leaves current).
    gtk_adjustment_set_value(gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(tabs())), 0);
    settle();
    ASSERT_TRUE(widget("split-more-end"));
    const float cue_starts =
        static_cast<float>(gtk_widget_get_width(tabs()) - gtk_widget_get_width(widget("split-more-end")));
    int cut = -1;
    graphene_rect_t box;
    for (int ix = 0; ix < 4 && cut < 0; ++ix)
        if (gtk_widget_compute_bounds(tab(ix), tabs(), &box) && !shown_whole(ix) && box.origin.x < cue_starts - 8)
            cut = ix;
    ASSERT_GE(cut, 0) << "no tab shows in part";
    ASSERT_TRUE(test::x::click(tab(cut), 1, static_cast<int>((cue_starts - box.origin.x) / 2), -1));
    ASSERT_TRUE(pump_until([&] { return shown_whole(cut); }))
        << "cut at " << box.origin.x << ", the cue from " << cue_starts << "; scrolled " << offset();
    constexpr const char* keys[] = {"all", "primary", "newsletters", "notifications"};
    EXPECT_EQ(w().list.current_split().key(), keys[cut]);
    settle();

    // A narrower column keeps the current tab in view.
    ASSERT_TRUE(test::x::resize_window(tabs(), 300, 500));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_width(tabs()) < 300; }));
    settle();
    EXPECT_TRUE(shown_whole(cut));
}

}  // namespace
}  // namespace velmor::ui
