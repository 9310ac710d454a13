// A row that keeps to two lines in a real window: it shows the buttons that fit at their natural
// widths, with its last one always after them, hides the others and tells the view how many it
// shows only when that changes, in English and in Chinese.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "i18n.h"
#include "support/ui/mounted_view.h"
#include "support/ui/window_shapes.h"
#include "ui/kit/native.h"

namespace velmor::ui::kit {
namespace {

using ::velmor::test::pump_until;

// The labels come from the i18n tables, so button widths differ by language. Their order matters:
// the last, the "more" menu, is the one the row keeps.
std::vector<std::string> toolbar_labels(bool chinese) {
    const auto& t = chinese ? i18n::chinese_texts : i18n::english_texts;
    std::vector<std::string> labels;
    for (std::string_view label :
         {t.reply_button, t.reply_all_button, t.forward_button, t.archive_action, t.delete_, t.mark_as_spam, t.move_to,
          t.star, t.mark_unread, t.snooze, i18n::pane_texts(t).more_menu})
        labels.emplace_back(label);
    return labels;
}

struct FittingBar {
    std::vector<std::string> labels;  // the last one is kept
    float width = 1200;
    // Each count the row handed to on_fit, in order; with `renders` it shows whether a report sets
    // off further reports or renders.
    std::vector<std::size_t> reports;
    int renders = 0;

    Element render(Window&, Context<FittingBar>& cx) {
        ++renders;
        // fit_lines(2, 1) allows two lines and keeps one child at the end. The explicit width with
        // flex_none makes `width`, not the 1300 px window, the limit that the buttons are fitted
        // to.
        auto row =
            div().id("bar").flex_row().items_center().gap_px(4).py_px(8).w_px(width).flex_none().fit_lines(2, 1).on_fit(
                cx.listener([](FittingBar& bar, const FitCount& fit, Context<FittingBar>& bcx) {
                    bar.reports.push_back(fit.shown);
                    // Rendering again after a report must give the same count, or the row would
                    // report and render without end.
                    bcx.notify();
                }));
        for (std::size_t i = 0; i < labels.size(); ++i)
            row.child(button("b-" + std::to_string(i), labels[i]).icon("icons/star.svg").small().light().flex_none());
        return div().flex_col().items_start().child(std::move(row));
    }
};

class FittingRow : public ::velmor::test::MountedView<FittingBar>, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        if (GetParam()) set_text_language("zh-cn");
        WindowOptions options;
        options.width = 1300;
        options.height = 300;
        if (!mount(
                [](Context<FittingBar>&) {
                    return FittingBar{.labels = toolbar_labels(GetParam()), .width = 1200, .reports = {}, .renders = 0};
                },
                options))
            GTEST_SKIP() << "no display (DISPLAY unset)";
        // The test calls reports.back(), which needs at least one entry, so setup waits for the
        // first report.
        ASSERT_TRUE(pump_until([&] { return !bar().reports.empty(); }));
        ASSERT_TRUE(frames());
    }
    void TearDown() override {
        MountedView::TearDown();
        set_text_language("");
    }
    const FittingBar& bar() { return view.read(); }
    GtkWidget* child(std::size_t i) { return widget("b-" + std::to_string(i)); }
    std::size_t count() { return bar().labels.size(); }
    void set_width(float width) {
        view.update([width](FittingBar& b, Context<FittingBar>& cx) {
            b.width = width;
            cx.notify();
        });
        // Four frames leave room for the render, the layout, a report and the render that it asks
        // for.
        ASSERT_TRUE(frames(4));
    }
    int natural_width(std::size_t i) {
        int min = 0, nat = 0;
        gtk_widget_measure(child(i), GTK_ORIENTATION_HORIZONTAL, -1, &min, &nat, nullptr, nullptr);
        return nat;
    }
    // The lines that these buttons take in a row of the bar's inner width, 4 px apart.
    int lines_of(const std::vector<std::size_t>& shown) {
        int lines = 1, used = -4;
        for (std::size_t i : shown) {
            const int w = natural_width(i);
            if (used + 4 + w > static_cast<int>(bar().width)) {
                ++lines;
                used = w;
            } else {
                used += 4 + w;
            }
        }
        return lines;
    }
};

TEST_P(FittingRow, ShowsWhatFitsOnTwoLinesAndReportsOnlyAChange) {
    std::size_t previous = bar().reports.back();
    EXPECT_EQ(previous, count() - 1) << "the whole bar fits on one line at 1200 px";
    // Narrowing and then widening shows that hidden buttons come back. The first step repeats the
    // mounted width, so it must bring no report.
    for (float width : {1200.0f, 520.0f, 360.0f, 240.0f, 360.0f, 1200.0f}) {
        SCOPED_TRACE(width);
        const std::size_t reports = bar().reports.size();
        set_width(width);
        const std::size_t shown = bar().reports.back();
        // 240 px has no room for all of them, 1200 px for every one.
        if (width < 300) {
            EXPECT_LT(shown, count() - 1);
            // Tab passes over the hidden buttons.
            GtkWidget* top = GTK_WIDGET(gtk_widget_get_root(widget("bar")));
            std::set<GtkWidget*> reached;
            // count() steps are enough to reach each visible button; the set drops repeats, and
            // steps that leave the window without a focus are passed over. The total is the
            // leading buttons plus the kept one.
            for (std::size_t step = 0; step < count(); ++step) {
                gtk_widget_child_focus(top, GTK_DIR_TAB_FORWARD);
                GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(top));
                if (!focus) continue;
                reached.insert(focus);
                EXPECT_TRUE(gtk_widget_get_mapped(focus)) << gtk_widget_get_name(focus);
            }
            EXPECT_EQ(reached.size(), shown + 1);
        }
        if (width > 1000) {
            EXPECT_EQ(shown, count() - 1);
        }
        // One report when the count changed, none when it did not; no render answers a render.
        EXPECT_EQ(bar().reports.size(), reports + (shown != previous ? 1 : 0));
        // The view has settled by now, so a further render in these idle frames would come from
        // the row answering its own output.
        const int renders = bar().renders;
        ASSERT_TRUE(frames(4));
        EXPECT_EQ(bar().renders, renders);
        previous = shown;

        std::vector<std::size_t> drawn;
        std::set<int> tops;
        for (std::size_t i = 0; i < count(); ++i) {
            // With 11 labels and `shown` at 4, buttons 0 to 3 and button 10 are mapped, 4 to 9 are
            // not.
            const bool leading_shown = i < shown || i + 1 == count();
            EXPECT_EQ(gtk_widget_get_mapped(child(i)) != 0, leading_shown) << "button " << i;
            if (!leading_shown) continue;
            drawn.push_back(i);
            EXPECT_TRUE(test::lies_within(child(i), widget("bar")));
            EXPECT_TRUE(test::shows_whole_line(test::label_reading(child(i), bar().labels[i])));
            graphene_rect_t b{};
            ASSERT_TRUE(gtk_widget_compute_bounds(child(i), widget("bar"), &b));
            EXPECT_GE(b.size.width + 0.5f, static_cast<float>(natural_width(i))) << "button " << i << " is squeezed";
            // Buttons on one line share a top edge, so the number of distinct tops is the number
            // of lines.
            tops.insert(static_cast<int>(b.origin.y));
        }
        EXPECT_LE(tops.size(), 2u);
        // One more button would have needed a third line.
        if (shown + 1 < count()) {
            // The kept button stays at the end: {0, 1, 2, 3, 10} becomes {0, 1, 2, 3, 4, 10}, the
            // row that the fit turned down.
            drawn.insert(drawn.end() - 1, shown);
            EXPECT_GT(lines_of(drawn), 2) << "button " << shown << " had room";
        }
    }
    EXPECT_EQ(bar().reports.back(), count() - 1);
}

INSTANTIATE_TEST_SUITE_P(Languages, FittingRow, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Chinese" : "English"; });

}  // namespace
}  // namespace velmor::ui::kit
