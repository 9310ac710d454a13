#pragma once
// A test over a workspace in a real window on the fake server, driven with X events: skipped
// without a display or xdotool, its controls looked up by id, and ended once its jobs are done.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_jmap.h"
#include "support/ui/display.h"
#include "support/ui/native_workspace.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "support/ui/window_shapes.h"
#include "support/ui/x_events.h"
#include "ui/jobs.h"

namespace velmor::test {

class NativeWorkspaceTest : public ::testing::Test {
protected:
    // A fixture that adds its own set-up calls this first and returns when `IsSkipped()`.
    void SetUp() override {
        VELMOR_REQUIRE_DISPLAY();
        if (!x::available()) GTEST_SKIP() << "no xdotool";
    }
    void TearDown() override {
        if (!shown) return;
        EXPECT_TRUE(pump_until([] { return ui::jobs_in_flight() == 0; }));
        shown.reset();
    }

    const ui::kit::Entity<ui::Workspace>& ws() const { return shown->ws; }
    GtkWidget* widget(std::string_view id) const { return shown->widget(id); }
    bool mounted(std::string_view id) const { return shown->mounted(id); }
    bool screenshots(std::string_view stem) { return save_themed_screenshots(*shown->app, *shown->window, stem); }
    // A pointer click on the control once it is mounted, after `reveal` brought it into view.
    template <class Reveal>
    void click_revealed(std::string_view id, Reveal reveal) {
        SCOPED_TRACE(std::string(id));
        ASSERT_TRUE(pump_until([&] { return mounted(id); })) << id;
        reveal(widget(id));
        ASSERT_FALSE(HasFatalFailure());
        // A widget mounted or moved in this update gets its place at the next layout; a click
        // sent before it lands where the widget is not yet (seen on a loaded machine).
        ASSERT_TRUE(shown->frames(1));
        ASSERT_TRUE(x::click(widget(id)));
        ASSERT_TRUE(shown->frames());
    }

    // A failure for each control that, scrolled into view, does not lie wholly inside the
    // scrolled area `scroll_id`, or whose start or end no sideways scrolling of its pane brings
    // into the reading column: one pushed past an edge that way is out of the user's reach.
    void expect_in_reach(std::string_view scroll_id, std::initializer_list<const char*> ids) {
        for (const char* id : ids) {
            EXPECT_TRUE(shown->reveal(scroll_id, widget(id))) << id;
            EXPECT_TRUE(lies_within(widget(id), widget(scroll_id))) << id;
            for (const bool end : {false, true}) {
                EXPECT_TRUE(shown->reveal_across(widget(id), end)) << id;
                EXPECT_TRUE(shows_edge(widget(id), widget("reading-column"), end)) << id;
            }
        }
    }

    FakeJmapServer server;
    std::optional<NativeWorkspace> shown;
};

}  // namespace velmor::test
