#pragma once
// The window sizes every view must fit: the smallest the main window takes and its default,
// each in both languages, and what tells on the real widgets that a view does not fit.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "i18n.h"

namespace velmor::test {

struct WindowShape {
    int width;
    int height;
    bool chinese;

    const i18n::Texts& texts() const { return chinese ? i18n::chinese_texts : i18n::english_texts; }
    // "900-en": the part of a screenshot's name that tells the shape.
    std::string stem() const { return std::to_string(width) + (chinese ? "-zh" : "-en"); }
};

inline void PrintTo(const WindowShape& shape, std::ostream* out) {
    *out << shape.width << "x" << shape.height << (shape.chinese ? " Chinese" : " English");
}

inline constexpr WindowShape window_shapes[] = {
    {900, 560, false}, {900, 560, true}, {1280, 820, false}, {1280, 820, true}};

// The test name of a shape, "Width900English".
std::string shape_name(const ::testing::TestParamInfo<WindowShape>& info);

// The first label inside the widget (itself included) that reads `text`; nullptr when none does.
GtkWidget* label_reading(GtkWidget* widget, std::string_view text);

// The first widget inside `widget` (itself included) of that CSS name ("toast", say).
GtkWidget* descendant_named(GtkWidget* widget, const char* css_name);

// Failures when the label does not show its whole text on one line: cut short with an
// ellipsis, broken onto more lines, or given less room than the text takes.
::testing::AssertionResult shows_whole_line(GtkWidget* label);

// A failure when a rich text is not as tall as its text at the width it has: shorter, its end
// can only be scrolled to inside it; a line or more taller, it leaves a gap below.
::testing::AssertionResult fits_its_text(GtkWidget* rich_text);

// A failure when any part of `inner` lies outside `outer`; across only, for a part of a
// scrolled area that may lie above or below its view.
::testing::AssertionResult lies_within(GtkWidget* inner, GtkWidget* outer);
::testing::AssertionResult lies_across(GtkWidget* inner, GtkWidget* outer);
// A failure when the left edge of `inner` (its right one with `end`) lies outside `outer`
// across, or when `inner` runs out of it down.
::testing::AssertionResult shows_edge(GtkWidget* inner, GtkWidget* outer, bool end);

}  // namespace velmor::test
