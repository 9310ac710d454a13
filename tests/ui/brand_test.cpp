/*
 * Checks the look of the two brand marks by building their elements and reading styles and text
 * back, with no window involved. The logo's measures all follow from the size passed in, and its
 * colours are fixed. The wordmark is a row of two texts, of which only the first takes its colour
 * from the theme.
 */
#include "ui/brand.h"

#include <gtest/gtest.h>

#include "support/ui/kit_testing.h"

namespace velmor::ui {
namespace {

TEST(BrandMarks, TheLogoScalesWithoutRounding) {
    for (float size : {28.0f, 36.0f}) {
        const kit::Element logo = logo_mark(kit::Theme::light(), size);
        const kit::Style& s = logo.style();
        EXPECT_EQ(s.width, kit::Length::px(size));
        EXPECT_EQ(s.height, kit::Length::px(size));
        EXPECT_EQ(s.grow, 0);
        EXPECT_EQ(s.shrink, 0);
        // The radius stays a fraction: 28 / 4.5 is about 6.22, while 36 gives exactly 8. Size 28
        // is the one that would expose rounding.
        EXPECT_FLOAT_EQ(s.radius.top_left, size / 4.5f);
        EXPECT_FLOAT_EQ(s.radius.bottom_right, size / 4.5f);
        EXPECT_EQ(s.background, brand_accent);
        EXPECT_EQ(s.align_items, kit::Align::center);
        EXPECT_EQ(s.justify, kit::Justify::center);
        EXPECT_FLOAT_EQ(*s.text.size, 0.6f * size);
        EXPECT_FLOAT_EQ(*s.text.line_height, size);
        EXPECT_EQ(s.text.weight, kit::Weight::bold);
        EXPECT_EQ(s.text.color, brand_ink);
        EXPECT_EQ(kit::test::text(logo), "v");
    }
    EXPECT_FLOAT_EQ(logo_mark(kit::Theme::dark(), 28).style().radius.top_left, 28 / 4.5f);
    // 0.6 × 28 = 16.8, so a font size rounded to 17 would fail.
    EXPECT_FLOAT_EQ(*logo_mark(kit::Theme::dark(), 28).style().text.size, 16.8f);
}

TEST(BrandMarks, OnlyTheWordFollowsTheTheme) {
    for (const kit::Theme* theme : {&kit::Theme::light(), &kit::Theme::dark()}) {
        const kit::Element mark = wordmark(*theme);
        EXPECT_EQ(mark.style().direction, kit::Direction::row);
        EXPECT_EQ(mark.style().align_items, kit::Align::center);
        EXPECT_EQ(mark.style().text.size, 17.0f);
        EXPECT_EQ(mark.style().text.line_height, 20.0f);
        EXPECT_EQ(mark.style().text.weight, kit::Weight::semibold);
        ASSERT_EQ(mark.children().size(), 2u);
        EXPECT_EQ(kit::test::text(mark.children()[0]), "velmor");
        EXPECT_EQ(mark.children()[0].style().text.color, theme->text);
        EXPECT_EQ(kit::test::text(mark.children()[1]), ".");
        EXPECT_EQ(mark.children()[1].style().text.color, brand_accent);
    }
    // Compares the whole style, so a theme colour slipping into any of the logo's properties is
    // caught.
    EXPECT_EQ(logo_mark(kit::Theme::light(), 36).style(), logo_mark(kit::Theme::dark(), 36).style());
}

}  // namespace
}  // namespace velmor::ui
