// A box that scrolls sideways, in a real window: a row of its own turns the vertical wheel
// sideways, while one around a pane that scrolls down leaves the wheel to the pane and shows its
// bar beneath it, in room of its own, while the pane runs past its side.
#include <gtest/gtest.h>

#include "support/ui/mounted_view.h"
#include "support/ui/x_events.h"
#include "ui/kit/native.h"

namespace velmor::ui::kit {
namespace {

using ::velmor::test::pump_until;

struct SidewaysPane {
    bool pane = false;

    Element render(Window&, Context<SidewaysPane>&) {
        auto lines = div().id("down").flex_col().flex_1().min_h_0().overflow_y_scroll();
        for (int i = 0; i < 40; ++i) lines.child(text("A line of the column"));
        auto across = div().id("across").flex_row().size_full();
        if (pane) across.overflow_x_pane();
        else across.overflow_x_scroll();
        return div().size_full().child(
            std::move(across).child(div().flex_col().min_w_px(500).h_full().child(std::move(lines))));
    }
};

double offset(GtkWidget* scroller, bool across) {
    GtkScrolledWindow* area = GTK_SCROLLED_WINDOW(scroller);
    return gtk_adjustment_get_value(across ? gtk_scrolled_window_get_hadjustment(area)
                                           : gtk_scrolled_window_get_vadjustment(area));
}

class KitSidewaysScroll : public ::velmor::test::MountedView<SidewaysPane>, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (!test::x::available()) GTEST_SKIP() << "no xdotool";
        WindowOptions options;
        options.width = 300;
        options.height = 200;
        if (!mount([](Context<SidewaysPane>&) { return SidewaysPane{GetParam()}; }, options))
            GTEST_SKIP() << "no display (DISPLAY unset)";
        ASSERT_TRUE(pump_until([&] { return widget("down") && gtk_widget_get_height(widget("down")) > 0; }));
        ASSERT_TRUE(frames());
    }
};

TEST_P(KitSidewaysScroll, TheWheelAndTheBarGoTheWayTheBoxSays) {
    const bool pane = GetParam();
    GtkWidget* down = widget("down");
    GtkWidget* across = widget("across");
    EXPECT_EQ(gtk_widget_get_height(down) < gtk_widget_get_height(across), pane) << "the bar takes room";
    // Button 5 is the wheel turned down, as X sends it.
    ASSERT_TRUE(test::x::click(down, 5, 50, 50));
    if (pane) {
        ASSERT_TRUE(pump_until([&] { return offset(down, false) > 0; }));
        EXPECT_EQ(offset(across, true), 0);
    } else {
        ASSERT_TRUE(pump_until([&] { return offset(across, true) > 0; }));
        EXPECT_EQ(offset(down, false), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Wheel, KitSidewaysScroll, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "AroundAPane" : "ARowOfItsOwn";
});

}  // namespace
}  // namespace velmor::ui::kit
