// Texts in real GTK labels fit the width their column gives: they wrap, their height follows,
// and only a text asked for on one line ends in an ellipsis.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ui/mounted_view.h"
#include "ui/kit/native.h"

namespace velmor::ui::kit {
namespace {

using ::velmor::test::pump_until;

constexpr float column_width = 360;
const std::string long_text =
    "Every message in this folder will be permanently deleted from the mail server. This can't be undone.";

struct Column {
    Element render(Window&, Context<Column>&) {
        auto item = [](const char* id) { return text(long_text).id(id).text_sm(); };
        return div().flex_row().child(
            div()
                .id("column")
                .flex_col()
                .w_px(column_width)
                .flex_none()
                .gap_px(8)
                .p_px(8)
                // A centred note, as the list's empty and error texts are.
                .child(div().flex_col().items_center().child(item("centred")))
                // A bordered box whose children sit at the start.
                .child(div().flex_col().items_start().p_px(10).border_px(1).child(item("boxed")))
                // A label beside buttons in a row, as the batch bar's is.
                .child(div()
                           .flex_row()
                           .items_center()
                           .gap_px(6)
                           .child(div().id("beside").grow().min_w_0().child(long_text))
                           .child(button("after", "Select all")))
                .child(div().id("one-line").truncate().child(long_text)));
    }
};

class TextFit : public ::velmor::test::MountedView<Column> {
protected:
    void SetUp() override {
        WindowOptions options;
        options.width = 1000;
        options.height = 700;
        if (!mount([](Context<Column>&) { return Column{}; }, options)) GTEST_SKIP() << "no display (DISPLAY unset)";
        ASSERT_TRUE(pump_until([&] { return box("column") && gtk_widget_get_width(box("column")) > 0; }));
        ASSERT_TRUE(frames());
    }
    GtkWidget* box(const char* id) { return widget(id); }
    // The label of an element: the widget itself, or the first label inside it.
    GtkLabel* label(const char* id) {
        GtkWidget* w = box(id);
        while (w && !GTK_IS_LABEL(w)) w = gtk_widget_get_first_child(w);
        return w ? GTK_LABEL(w) : nullptr;
    }
    graphene_rect_t bounds(GtkWidget* w) {
        graphene_rect_t b{};
        EXPECT_TRUE(gtk_widget_compute_bounds(w, box("column"), &b));
        return b;
    }
};

TEST_F(TextFit, WrappingTextsStayInsideTheirColumnAndGrowDown) {
    for (const char* id : {"centred", "boxed", "beside"}) {
        GtkLabel* l = label(id);
        ASSERT_TRUE(l) << id;
        const auto b = bounds(GTK_WIDGET(l));
        EXPECT_LE(b.origin.x + b.size.width, column_width) << id << " runs past the column";
        EXPECT_FALSE(pango_layout_is_ellipsized(gtk_label_get_layout(l))) << id;
        EXPECT_GT(pango_layout_get_line_count(gtk_label_get_layout(l)), 1) << id << " should wrap";
        int min = 0, nat = 0;
        gtk_widget_measure(GTK_WIDGET(l), GTK_ORIENTATION_VERTICAL, static_cast<int>(b.size.width), &min, &nat, nullptr,
                           nullptr);
        EXPECT_GE(b.size.height + 0.5f, static_cast<float>(min)) << id << " is shorter than its lines";
    }
    const auto button_bounds = bounds(box("after"));
    EXPECT_LE(button_bounds.origin.x + button_bounds.size.width, column_width);
}

TEST_F(TextFit, OnlyATextAskedForOnOneLineEndsInAnEllipsis) {
    GtkLabel* l = label("one-line");
    ASSERT_TRUE(l);
    EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(l)));
    EXPECT_EQ(pango_layout_get_line_count(gtk_label_get_layout(l)), 1);
    const auto b = bounds(GTK_WIDGET(l));
    EXPECT_LE(b.origin.x + b.size.width, column_width);
}

struct ToolbarLabels {
    Element render(Window&, Context<ToolbarLabels>&) {
        return div()
            .flex_row()
            .gap_px(4)
            .child(button("reply", "回复").small().light())
            .child(text("全部回复").id("all"));
    }
};

// The font of each run of a label's text.
std::vector<std::string> run_fonts(PangoLayout* layout) {
    std::vector<std::string> fonts;
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    do {
        if (PangoLayoutRun* run = pango_layout_iter_get_run_readonly(it)) {
            PangoFontDescription* d = pango_font_describe(run->item->analysis.font);
            fonts.push_back(pango_font_description_get_family(d));
            pango_font_description_free(d);
        }
    } while (pango_layout_iter_next_run(it));
    pango_layout_iter_free(it);
    return fonts;
}

// A Chinese interface draws its labels with the Chinese forms of a font that several
// languages share, as the same text set in Chinese draws: with the Japanese forms "回复"
// loses strokes of its last character.
class ChineseLabels : public ::velmor::test::MountedView<ToolbarLabels> {
protected:
    void SetUp() override {
        set_text_language("zh-cn");
        WindowOptions options;
        options.width = 400;
        options.height = 100;
        if (!mount([](Context<ToolbarLabels>&) { return ToolbarLabels{}; }, options))
            GTEST_SKIP() << "no display (DISPLAY unset)";
        ASSERT_TRUE(pump_until([&] { return widget("all") && gtk_widget_get_width(widget("all")) > 0; }));
    }
    void TearDown() override {
        MountedView::TearDown();
        set_text_language("");
    }
};

TEST_F(ChineseLabels, TakeTheChineseGlyphFormsOfASharedFont) {
    for (const char* id : {"reply", "all"}) {
        GtkWidget* w = widget(id);
        while (w && !GTK_IS_LABEL(w)) w = gtk_widget_get_last_child(w);
        ASSERT_TRUE(w) << id;
        PangoLayout* drawn = gtk_label_get_layout(GTK_LABEL(w));
        // The same text, in the same context, set in Chinese.
        PangoLayout* chinese = pango_layout_copy(drawn);
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_language_new(pango_language_from_string("zh-cn")));
        pango_layout_set_attributes(chinese, attrs);
        pango_attr_list_unref(attrs);
        EXPECT_EQ(run_fonts(drawn), run_fonts(chinese)) << id;
        g_object_unref(chinese);
    }
}

}  // namespace
}  // namespace velmor::ui::kit
