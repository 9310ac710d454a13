/*
 * Checks the flex layout arithmetic without widgets: styles built with div() and children with
 * invented sizes go in, rectangles or measures come out. `run` turns a Case into a layout_flex
 * call, and the tables compare its rectangles with hand-worked ones; other tests ask measure_flex
 * for minimum and natural sizes and fitting_children for how many leading children a row can show.
 * FlexChild entries point into the Fake objects, so those have to stay in place while a call runs.
 */
#include "ui/kit/layout.h"

#include <gtest/gtest.h>

namespace velmor::ui::kit {

// GoogleTest finds this by the namespace of Rect, so it sits outside the unnamed one; failures
// then print the numbers in place of raw bytes.
void PrintTo(const Rect& r, std::ostream* os) {
    *os << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}

namespace {

// A child whose content measures the same whatever the other axis gives it.
struct Fake {
    Style style;
    // Minimum first, then natural size: {140, 150} may shrink to 140.
    Measure width;
    Measure height;
};

// Copies the style, as the element is often a temporary gone after the call.
Fake fake(const Element& el, Measure w = {}, Measure h = {}) { return {el.style(), w, h}; }

struct Case {
    const char* name;
    Style container;
    std::vector<Fake> children;
    float width, height;
    std::vector<Rect> want;
};

std::vector<Rect> run(const Case& c) {
    std::vector<FlexChild> flex;
    for (const auto& f : c.children)
        flex.push_back({&f.style, [&f](Axis a, float) { return a == Axis::horizontal ? f.width : f.height; }});
    return layout_flex(c.container, flex, c.width, c.height);
}

TEST(FlexLayout, TableOfCases) {
    std::vector<Case> cases;
    cases.push_back(Case{"grow shares the free space by factor",
                         div().flex_row().style(),
                         {fake(div().w_px(50)), fake(div().grow(1)), fake(div().grow(3))},
                         250,
                         20,
                         {{0, 0, 50, 20}, {50, 0, 50, 20}, {100, 0, 150, 20}}});
    // 300 px of content in 200: an equal cut of 50 would leave 100 each, but the first stops at
    // 120, so the second gives up the other 20 and ends at 80.
    cases.push_back(Case{"shrink stops at a minimum and the rest shrinks more",
                         div().flex_row().style(),
                         {fake(div().min_w_px(120), {0, 150}), fake(div(), {20, 150})},
                         200,
                         10,
                         {{0, 0, 120, 10}, {120, 0, 80, 10}}});
    // No minimum is set, so the content's 140 holds: the first gives up 10 of the 100 px, the
    // second 90.
    cases.push_back(Case{"automatic minimum is the content's minimum",
                         div().flex_row().style(),
                         {fake(div(), {140, 150}), fake(div(), {0, 150})},
                         200,
                         10,
                         {{0, 0, 140, 10}, {140, 0, 60, 10}}});
    // 360 px remain after the fixed 40. Equal halves would be 180; the cap holds one at 100 and
    // its 80 px go to the other, 260.
    cases.push_back(Case{"fixed widths stay, max widths cap growth",
                         div().flex_row().style(),
                         {fake(div().w_px(40).flex_none()), fake(div().grow().max_w_px(100)), fake(div().grow())},
                         400,
                         10,
                         {{0, 0, 40, 10}, {40, 0, 100, 10}, {140, 0, 260, 10}}});
    // 300 less 20 of padding and 10 of gaps leaves 270, 90 each; the starts are 95 apart: 10, 105,
    // 200.
    cases.push_back(Case{"padding and gaps come out of the space",
                         div().flex_row().p_px(10).gap_px(5).style(),
                         {fake(div().flex_1()), fake(div().flex_1()), fake(div().flex_1())},
                         300,
                         40,
                         {{10, 10, 90, 20}, {105, 10, 90, 20}, {200, 10, 90, 20}}});
    cases.push_back(Case{"borders inset the content like padding",
                         div().flex_row().border_px(1).px_px(4).style(),
                         {fake(div().grow())},
                         100,
                         12,
                         {{5, 1, 90, 10}}});
    // 1 rem counts as 16 px here. The absolute child ignores that padding and sits at x 0; the
    // other centres at (34 - 16) / 2 = 9.
    cases.push_back(
        Case{"absolute children are placed by their offsets and leave the flow alone",
             div().flex_row().h_px(34).px_rem(1).items_center().style(),
             {fake(div().absolute().left_px(0).top_px(9).w_px(6).h_px(16)), fake(div(), {40, 40}, {16, 16})},
             300,
             34,
             {{0, 9, 6, 16}, {16, 9, 40, 16}}});
    // With no size given it takes its natural 120 by 30; y is 600 - 16 - 30 = 554.
    cases.push_back(Case{"absolute child anchored bottom-left",
                         div().relative().style(),
                         {fake(div().absolute().left_px(16).bottom_px(16), {100, 120}, {30, 30})},
                         800,
                         600,
                         {{16, 554, 120, 30}}});
    // The name is cut from 300 to 150. The subject gets 200 - 150 - 10 = 40, far below its
    // content's minimum of 300, which min_w_0 switches off.
    cases.push_back(
        Case{"cut text: a capped name and a subject that shrinks to zero minimum",
             div().flex_row().gap_px(10).style(),
             {fake(div().max_w_px(150).flex_none(), {0, 300}), fake(div().grow().shrink().min_w_0(), {300, 400})},
             200,
             20,
             {{0, 0, 150, 20}, {160, 0, 40, 20}}});
    // A plain div is a column, so centring works on x: (100 - 40) / 2 = 30.
    cases.push_back(Case{"items centred across a column; stretch fills it",
                         div().items_center().style(),
                         {fake(div(), {40, 40}, {20, 20}), fake(div().self_stretch(), {40, 40}, {20, 20})},
                         100,
                         200,
                         {{30, 0, 40, 20}, {0, 20, 100, 20}}});
    cases.push_back(Case{"justify between and centre",
                         div().flex_row().justify_between().style(),
                         {fake(div().w_px(10)), fake(div().w_px(10)), fake(div().w_px(10))},
                         100,
                         10,
                         {{0, 0, 10, 10}, {45, 0, 10, 10}, {90, 0, 10, 10}}});
    cases.push_back(Case{"margins keep their space",
                         div().flex_row().style(),
                         {fake(div().w_px(10).ml_px(5).mr_px(3)), fake(div().grow())},
                         100,
                         10,
                         {{5, 0, 10, 10}, {18, 0, 82, 10}}});
    // Both widths refer to the space inside the padding: 180, and half of it, 90.
    cases.push_back(Case{"full width and a fraction of the parent",
                         div().p_px(10).style(),
                         {fake(div().w_full().h_px(34)), fake(div().w_frac(0.5f).h_px(10))},
                         200,
                         100,
                         {{10, 10, 180, 34}, {10, 44, 90, 10}}});
    cases.push_back(Case{"column grow fills the rest of the height",
                         div().h_full().style(),
                         {fake(div().h_px(60)), fake(div().grow())},
                         360,
                         820,
                         {{0, 0, 360, 60}, {0, 60, 360, 760}}});
    for (const auto& c : cases) EXPECT_EQ(run(c), c.want) << c.name;
}

// Chips of the given widths, 20 px high, in a wrapping row.
Case chips(const char* name, Element row, std::vector<float> widths, float width, float height,
           std::vector<Rect> want) {
    std::vector<Fake> children;
    // Minimum equals natural width, so a chip cannot shrink and a full line has to break.
    for (float w : widths) children.push_back(fake(div(), {w, w}, {20, 20}));
    return Case{name, row.flex_wrap().style(), std::move(children), width, height, std::move(want)};
}

TEST(FlexLayout, WrapPutsChildrenOnNewLinesByWidth) {
    std::vector<Case> cases;
    cases.push_back(chips("everything fits on one line", div().flex_row().gap_px(4), {30, 40, 50}, 200, 20,
                          {{0, 0, 30, 20}, {34, 0, 40, 20}, {78, 0, 50, 20}}));
    // Two chips end at 124; a third would end at 188, beyond 130. The new line starts at 20 + 4 =
    // 24.
    cases.push_back(chips("a chip that does not fit starts the next line, the gap between lines too",
                          div().flex_row().gap_px(4), {60, 60, 60}, 130, 44,
                          {{0, 0, 60, 20}, {64, 0, 60, 20}, {0, 24, 60, 20}}));
    // 45 + 10 + 45 is exactly 100 and still fits.
    cases.push_back(chips("exactly the width, gaps included, stays on the line", div().flex_row().gap_px(10),
                          {45, 45, 45}, 100, 50, {{0, 0, 45, 20}, {55, 0, 45, 20}, {0, 30, 45, 20}}));
    // The 150 px chip runs past the 100 px row and does not shrink; the next cannot join it and
    // goes to y 48.
    cases.push_back(chips("a chip wider than the row has a line of its own", div().flex_row().gap_px(4), {20, 150, 20},
                          100, 68, {{0, 0, 20, 20}, {0, 24, 150, 20}, {0, 48, 20, 20}}));
    // gap_x_px and gap_y_px override the gap_px set before them: 8 between chips, 6 between lines.
    cases.push_back(chips("row and column gaps apart", div().flex_row().gap_px(2).gap_x_px(8).gap_y_px(6), {40, 40, 40},
                          90, 46, {{0, 0, 40, 20}, {48, 0, 40, 20}, {0, 26, 40, 20}}));
    // Inside the padding 90 px remain. Two chips leave 10, so they start at 5 + 5; the single one
    // leaves 50 and starts at 5 + 25 = 30.
    cases.push_back(chips("padding narrows the lines; each line is justified on its own",
                          div().flex_row().p_px(5).justify_center(), {40, 40, 40}, 100, 50,
                          {{10, 5, 40, 20}, {50, 5, 40, 20}, {30, 25, 40, 20}}));
    // Two 20 px lines leave 20 of the 60; each grows to 30, so the second starts there, while
    // items_start keeps the chips 20 high.
    cases.push_back(chips("lines share the height left over", div().flex_row().items_start(), {60, 60}, 100, 60,
                          {{0, 0, 60, 20}, {0, 30, 60, 20}}));
    cases.push_back(Case{"a row that does not wrap shrinks its children instead",
                         div().flex_row().flex_wrap().flex_nowrap().style(),
                         {fake(div(), {0, 60}, {20, 20}), fake(div(), {0, 60}, {20, 20})},
                         100,
                         20,
                         {{0, 0, 50, 20}, {50, 0, 50, 20}}});
    // Grow shares each line's own free space.
    cases.push_back(Case{"growing chips fill their own line",
                         div().flex_row().flex_wrap().style(),
                         {fake(div().grow(), {40, 40}, {20, 20}), fake(div().grow(), {40, 40}, {20, 20}),
                          fake(div().grow(), {40, 40}, {20, 20})},
                         100,
                         40,
                         {{0, 0, 50, 20}, {50, 0, 50, 20}, {0, 20, 100, 20}}});
    // A taller chip sets its line's height; the others are centred in it.
    cases.push_back(
        Case{"items centred within their line",
             div().flex_row().flex_wrap().items_center().gap_px(4).style(),
             {fake(div(), {40, 40}, {20, 20}), fake(div(), {40, 40}, {30, 30}), fake(div(), {40, 40}, {20, 20})},
             90,
             54,
             {{0, 5, 40, 20}, {44, 0, 40, 30}, {0, 34, 40, 20}}});
    // An absolute child keeps its place and takes no room on a line.
    cases.push_back(Case{"absolute children stay out of the lines",
                         div().flex_row().flex_wrap().style(),
                         {fake(div(), {60, 60}, {20, 20}), fake(div().absolute().right_px(0).top_px(0).w_px(8).h_px(8)),
                          fake(div(), {60, 60}, {20, 20})},
                         100,
                         40,
                         {{0, 0, 60, 20}, {92, 0, 8, 8}, {0, 20, 60, 20}}});
    for (const auto& c : cases) EXPECT_EQ(run(c), c.want) << c.name;
}

TEST(FlexLayout, AWrappingRowMeasuresItsLinesForAWidth) {
    std::vector<Fake> fakes;
    for (float w : {60.0f, 60.0f, 60.0f, 30.0f}) fakes.push_back(fake(div(), {w, w}, {20, 20}));
    std::vector<FlexChild> flex;
    for (auto& f : fakes)
        flex.push_back({&f.style, [&f](Axis a, float) { return a == Axis::horizontal ? f.width : f.height; }});
    // The chips add up to 210 and three gaps to 12: 222 of natural width. The vertical padding
    // puts 4 px on each height below.
    auto row = div().flex_row().flex_wrap().gap_px(4).py_px(2);
    // Narrower than all of it, down to the widest chip; one line when there is no width.
    EXPECT_EQ(measure_flex(row.style(), flex, Axis::horizontal, unbounded), (Measure{60, 222}));
    EXPECT_EQ(measure_flex(row.style(), flex, Axis::vertical, unbounded), (Measure{24, 24}));
    // 130 px: two chips a line, the last two together: two lines and a gap.
    EXPECT_EQ(measure_flex(row.style(), flex, Axis::vertical, 130), (Measure{48, 48}));
    // One chip a line: four lines of 20, three gaps of 4 and 4 of padding make 96.
    EXPECT_EQ(measure_flex(row.style(), flex, Axis::vertical, 60), (Measure{96, 96}));
    EXPECT_EQ(measure_flex(row.style(), flex, Axis::vertical, 300), (Measure{24, 24}));
}

// A toolbar's chips, the last of them kept, on at most two lines: how many before it show.
TEST(FlexLayout, AFittingRowShowsTheLeadingChildrenThatFitInItsLines) {
    struct FitCase {
        const char* name;
        std::vector<float> widths;  // the last one is kept
        float width;
        std::size_t want;
    };
    // In the third case two chips fill 84 of 100 px on line one; on line two 40 + 4 + 40 + 4 + 30
    // = 118 is too much with the kept chip, so the fourth goes. In the sixth a 60 px chip exceeds
    // the whole 50 px row and does not count as fitting, so no leading chip is left.
    const std::vector<FitCase> cases = {
        {"everything fits on one line", {40, 40, 40, 30}, 200, 3},
        {"two lines hold all, the kept one on the second", {40, 40, 40, 30}, 100, 3},
        {"a third line would start: the last leading chip goes", {40, 40, 40, 40, 30}, 100, 3},
        {"the kept chip takes the room that one more would need", {40, 40, 40, 50}, 84, 2},
        {"a wide chip goes, and every one after it, though a later one would fit", {40, 90, 20, 30}, 84, 1},
        {"too narrow for one leading chip beside the kept one", {60, 60, 30}, 50, 0},
        {"padding and gaps count", {20, 20, 20, 20, 20}, 58, 3},
    };
    for (const auto& c : cases) {
        std::vector<Fake> fakes;
        for (float w : c.widths) fakes.push_back(fake(div().flex_none(), {w, w}, {20, 20}));
        std::vector<FlexChild> flex;
        for (auto& f : fakes)
            flex.push_back({&f.style, [&f](Axis a, float) { return a == Axis::horizontal ? f.width : f.height; }});
        auto row = div().flex_row().gap_px(4).fit_lines(2, 1);
        // This compares pointers, which works as `c` is itself an element of `cases`. The padding
        // goes to whichever case stands last, so new cases belong before it.
        if (c.name == cases.back().name) row.px_px(5);
        EXPECT_EQ(fitting_children(row.style(), flex, c.width), c.want) << c.name;
        EXPECT_EQ(fitting_children(row.style(), flex, unbounded), c.widths.size() - 1) << c.name;
    }
    // A row that does not fit shows all.
    Fake one = fake(div(), {500, 500}, {20, 20});
    std::vector<FlexChild> flex{{&one.style, [&one](Axis, float) { return one.width; }}};
    // No fit_lines here, so the one child counts though it is 500 px in 10.
    EXPECT_EQ(fitting_children(div().flex_row().flex_wrap().style(), flex, 10), 1u);
}

TEST(FlexLayout, MeasureSumsTheMainAxisAndTakesTheLargestAcross) {
    auto row = div().flex_row().gap_px(10).px_px(16);
    Fake a = fake(div().flex_none(), {30, 30}, {16, 16});
    Fake b = fake(div(), {0, 200}, {20, 20});
    Fake abs = fake(div().absolute(), {500, 500}, {500, 500});
    std::vector<FlexChild> flex;
    for (auto* f : {&a, &b, &abs})
        flex.push_back({&f->style, [f](Axis ax, float) { return ax == Axis::horizontal ? f->width : f->height; }});
    // Minimum 30 + 0, natural 30 + 200, each with 10 of gap and 32 of padding. The absolute child
    // adds neither its 500 px nor a gap.
    EXPECT_EQ(measure_flex(row.style(), flex, Axis::horizontal, unbounded), (Measure{72, 272}));
    EXPECT_EQ(measure_flex(row.style(), flex, Axis::vertical, 300), (Measure{20, 20}));
    auto fixed = div().flex_row().h_px(34);
    // A fixed height replaces the children's 20 for minimum and natural alike.
    EXPECT_EQ(measure_flex(fixed.style(), flex, Axis::vertical, unbounded), (Measure{34, 34}));
}

// A scrolling child with a maximum asks no more than it, however long its content's minimum.
TEST(FlexLayout, AScrollingChildIsMeasuredToItsMaximum) {
    auto column = div().pt_px(8);
    Fake menu = fake(div().max_h_px(100).overflow_y_scroll(), {50, 50}, {300, 300});
    Fake plain = fake(div().max_h_px(100), {50, 50}, {300, 300});
    const auto measured = [&](Fake& f) {
        std::vector<FlexChild> flex{
            {&f.style, [&f](Axis ax, float) { return ax == Axis::horizontal ? f.width : f.height; }}};
        return measure_flex(column.style(), flex, Axis::vertical, 200);
    };
    // Scrolling drops the content's minimum, leaving the 8 of padding, and the maximum caps the
    // natural size at 100 + 8.
    EXPECT_EQ(measured(menu), (Measure{8, 108}));
    // Without scrolling the content's minimum of 300 wins over the maximum of 100; the padding
    // adds 8.
    EXPECT_EQ(measured(plain), (Measure{308, 308})) << "a box that does not scroll keeps its content whole";
}

}  // namespace
}  // namespace velmor::ui::kit
