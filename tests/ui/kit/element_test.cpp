/*
 * Checks elements as plain data, the scroll arithmetic as plain functions, and then both together
 * in a test window. The first tests build an element or a small tree and read back its style,
 * extras and texts. The tables of cases feed pixel offsets and sizes to the functions that choose
 * which list items to build and where a scroll lands. The last two tests open a Host, whose list
 * builds items when they are asked for and whose input reports edits through a subscription.
 */
#include "ui/kit/element.h"

#include <gtest/gtest.h>

#include "support/ui/kit_testing.h"
#include "ui/kit/input.h"
#include "ui/kit/scroll.h"
#include "ui/kit/uniform_list.h"

namespace velmor::ui::kit {
namespace {

TEST(Element, ChainedBuildersSetTheStyleTheyName) {
    auto el = div()
                  .id("row", 3)
                  .flex_row()
                  .w_full()
                  .h_px(34)
                  .text_sm()
                  .px_rem(1)
                  .gap_rem(0.625)
                  .items_center()
                  .cursor_pointer();
    el.hover_bg(Color::hex(0x112233));
    EXPECT_EQ(el.element_id().text(), "row-3");
    const Style& s = el.style();
    EXPECT_EQ(s.direction, Direction::row);
    EXPECT_EQ(s.width, Length::fraction(1));
    EXPECT_EQ(s.height, Length::px(34));
    // A rem counts as 16 px, so px_rem(1) gives 16 on the left and right, and gap_rem(0.625) below
    // gives 10. The top padding keeps its default because px_rem is horizontal.
    EXPECT_EQ(s.padding.left, Length::px(16));
    EXPECT_EQ(s.padding.right, Length::px(16));
    EXPECT_EQ(s.padding.top, Length{});
    EXPECT_EQ(s.gap, Length::px(10));
    EXPECT_EQ(s.align_items, Align::center);
    EXPECT_EQ(s.cursor, Cursor::pointer);
    EXPECT_EQ(s.text.size, 14.0f);
    EXPECT_EQ(s.hover_background, Color::hex(0x112233));
    // The hover colour is stored apart from the normal background, which stays unset.
    EXPECT_FALSE(s.background);
}

TEST(Element, IdsWithoutIndexAreTheirName) {
    EXPECT_EQ(div().id("conversation-list").element_id().text(), "conversation-list");
    EXPECT_TRUE(div().element_id().empty());
}

TEST(Element, StyledTextKeepsHighlightsInsideTheText) {
    // The first range ends past the text and is cut to its length. The second lies wholly past it
    // and becomes empty, but its entry stays in the list, so the highlights keep their count and
    // order.
    auto el =
        styled_text("Hello — world", {{5, 100, Color::hex(0x777777), Weight::normal}, {20, 30, {}, Weight::bold}});
    ASSERT_TRUE(el.extras());
    const auto& h = el.extras()->highlights;
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].start, 5u);
    EXPECT_EQ(h[0].end, el.text().size());
    EXPECT_EQ(h[1].start, h[1].end);
}

TEST(Element, IconNamesBecomeAssetPaths) {
    EXPECT_EQ(icon("star").extras()->icon, "icons/star.svg");
    // A bare name gets the folder and the extension added; a name that is already a path passes
    // through unchanged.
    EXPECT_EQ(icon("icons/paperclip.svg").extras()->icon, "icons/paperclip.svg");
    EXPECT_EQ(icon("star").style().width, Length::px(16));
}

TEST(Element, TestApiReadsTextsAndInheritedTextStyle) {
    auto tree = div()
                    .id("root")
                    .text_xs()
                    .font_semibold()
                    .child(div().id("name").truncate().child("Ann"))
                    .child(div().id("subject").text_sm().child("Hi").child(text(" there")))
                    .child(button("load-more", "Load more"))
                    .child(checkbox("keep", true).label("Keep me"));
    // The texts under one id are joined here, while texts() below keeps "Hi" and " there" as
    // separate entries in tree order.
    EXPECT_EQ(test::text(tree, "subject"), "Hi there");
    EXPECT_EQ(test::text(tree, "root", 0), "Ann");
    EXPECT_EQ(test::texts(tree), (std::vector<std::string>{"Ann", "Hi", " there", "Load more", "Keep me"}));
    // The name sets neither size nor weight, so it takes 12 px and semibold from the root. The
    // subject sets its own size, and 14 wins over the inherited 12.
    auto name = test::text_style(tree, "name");
    EXPECT_EQ(name.size, 12.0f);
    EXPECT_EQ(name.weight, Weight::semibold);
    EXPECT_TRUE(name.truncate);
    EXPECT_EQ(test::text_style(tree, "subject").size, 14.0f);
    EXPECT_TRUE(test::contains_text(tree, "Load"));
}

TEST(UniformList, VisibleRangeCoversTheViewportAndTheOverscan) {
    struct Case {
        float offset, viewport;
        std::size_t count;
        // A half-open range: the end is one past the last item to build.
        ItemRange want;
    } cases[] = {
        {0, 340, 100000, {0, 14}},  // 10 visible + 4 below
        {3400, 340, 100000, {96, 114}},  // items 100..109 visible
        {3417, 340, 100000, {96, 115}},  // a half item at each end
        {0, 340, 3, {0, 3}},  // fewer items than fit
        {0, 0, 10, {0, 4}},  // not laid out yet
        {1e9f, 340, 100, {96, 100}},  // past the end
        {0, 340, 0, {0, 0}},
    };
    // At offset 3417 the view runs from 100.5 to 110.5 items, which touches items 100 to 110. Four
    // more on both sides give 96 to 115. The extra items are cut at the ends of the list, so an
    // offset far past the end still yields the last four, and an empty list yields nothing.
    for (const auto& c : cases) {
        EXPECT_EQ(visible_range(c.offset, c.viewport, 34, c.count), c.want) << c.offset << " " << c.viewport;
    }
}

TEST(UniformList, ScrollToItemMovesOnlyAsFarAsNeeded) {
    struct Case {
        float offset;
        std::size_t ix;
        float want;
    } cases[] = {
        {0, 5, 0},  // already visible
        {0, 9, 0},  // last whole item
        {0, 10, 34},  // just below: bottom-aligned
        {0, 50, 1394},  // far below: bottom-aligned (51*34 - 340)
        {1394, 20, 680},  // above: top-aligned
        {1394, 45, 1394},  // visible
        {1394, 40, 1360},  // partly hidden above: top-aligned
        {0, 99, 3060},  // last item: end of the content
        {100, 500, 100},  // no such item: unchanged
    };
    // The 100 items make 3400 px of content. Item 10 ends at 374, so the offset becomes 374 - 340
    // = 34, while an item above the view puts its own top at the offset, as 20 * 34 = 680. An
    // index past the end is ignored, not clamped to the last item.
    for (const auto& c : cases) EXPECT_EQ(offset_to_show(c.offset, 340, 34, 100, c.ix), c.want) << c.ix;
}

// A 340 px viewport over 34 px items; a header above grows or shrinks by `moved`.
TEST(UniformList, AnchoredScrollKeepsTheItemsWhereTheyWereOnScreen) {
    struct Case {
        const char* name;
        float offset, moved, slack, viewport;
        std::size_t count;
        // The new offset first, then the room to add after the last item so that this offset can
        // be reached.
        AnchoredScroll want;
    } cases[] = {
        {"a long list: the offset moves as far as the top", 100, 120, 0, 220, 100, {220, 0}},
        {"a long list at its top: the first items go above", 0, 120, 0, 220, 100, {120, 0}},
        {"a list shorter than its viewport: room past its end", 0, 120, 0, 220, 5, {120, 170}},
        {"the header shrinks again: back to the top, nothing hidden", 120, -120, 170, 340, 5, {0, 170}},
        {"scrolled back up: the room goes", 0, 0, 170, 220, 5, {0, 50}},
        {"no move: a long list stays", 300, 0, 0, 340, 100, {300, 0}},
        {"a shrinking header at the top: no offset below 0", 40, -120, 0, 340, 100, {0, 0}},
        {"the end of a long list: room for the move", 3060, 120, 0, 220, 100, {3180, 0}},
    };
    // The offset takes the whole move but never drops below 0. The room is whatever the content
    // lacks to fill the viewport at that offset: five items are 170 px, so at offset 120 with a
    // 220 px viewport it is 120 + 220 - 170 = 170. With no move at offset 0 it falls to 220 - 170
    // = 50, so old room does not linger.
    for (const auto& c : cases)
        EXPECT_EQ(anchor_scroll(c.offset, c.moved, c.slack, c.viewport, 34, c.count), c.want) << c.name;
}

TEST(ScrollHandle, ARevealMovesOnlyAsFarAsNeededAndStaysInTheContent) {
    // A 200 px viewport on 1,000 px of content.
    struct Case {
        const char* name;
        float offset, start, end, want;
    } cases[] = {
        {"shown whole: no move", 100, 150, 250, 100},
        {"below: its end at the bottom", 0, 300, 380, 180},
        {"above: its start at the top", 500, 100, 150, 100},
        {"partly above: its start at the top", 500, 480, 560, 480},
        {"longer than the viewport: its start at the top", 0, 300, 700, 300},
        {"at the very end: no further than the content", 0, 950, 1000, 800},
        {"past the end: the end of the content", 0, 1200, 1300, 800},
    };
    // For something below the view the offset is its end less the viewport, 380 - 200 = 180.
    // Something of 400 px cannot fit, so its start is shown. The result is held to 1000 - 200 =
    // 800, which is why an end at 1300 does not give 1100.
    for (const auto& c : cases) EXPECT_EQ(offset_to_reveal(c.offset, 200, 1000, c.start, c.end), c.want) << c.name;
    // A content shorter than its viewport never moves.
    EXPECT_EQ(offset_to_reveal(0, 200, 150, 100, 140), 0);
}

TEST(ScrollHandle, RequestsWaitForTheNextLayoutAndTellTheArea) {
    ScrollHandle handle;
    int told = 0;
    // The hook sits on the state behind the handle, where a scroll area would listen for requests.
    handle.state()->changed = [&] { ++told; };
    handle.scroll_into_view("card", 3);
    // The name and index are stored in the same form as an element id, so the request can be
    // matched with a child later.
    EXPECT_EQ(handle.pending_child(), "card-3");
    // Setting the offset replaces a request for a child, and a negative one is the top.
    handle.set_offset(-20);
    EXPECT_EQ(handle.offset(), 0);
    EXPECT_TRUE(handle.state()->offset_pending);
    EXPECT_FALSE(handle.pending_child());
    // Both calls told the hook, including the one that replaced a request still waiting.
    EXPECT_EQ(told, 2);
    // A tree copy keeps the same handle.
    auto el = div().overflow_y_scroll().track_scroll(handle);
    EXPECT_EQ(el.clone().extras()->scroll, handle.state());
}

struct Host {
    explicit Host(Entity<TextInput> input) : input(std::move(input)) {}
    Entity<TextInput> input;
    std::vector<std::string> submitted;
    std::vector<std::string> changes;
    // Holds the subscription for as long as the view lives; without it the handler would stop
    // receiving events.
    Subscription sub;
    UniformListScrollHandle scroll;
    // Counts the items built, over all calls, to show that the list does not build all 100,000.
    int built = 0;

    // Rendering hands the list a function and builds no items itself. The function is later called
    // with a half-open range and must return one element for each index in it.
    Element render(Window&, Context<Host>& cx) {
        return div()
            .id("host")
            .child(text_input(input).id("search"))
            .child(uniform_list("items", 100000, 34,
                                cx.processor([](Host& h, std::size_t begin, std::size_t end, Window&, auto&) {
                                    std::vector<Element> out;
                                    for (auto i = begin; i < end; ++i) {
                                        ++h.built;
                                        out.push_back(div().id("item", i).h_px(34).child("Item " + std::to_string(i)));
                                    }
                                    return out;
                                }),
                                scroll));
    }
};

TEST(UniformList, BuildsOnlyTheVisibleItemsOfAHugeList) {
    test::TestApp t;
    auto host = t.make<Host>(
        [&](Context<Host>& cx) { return Host(cx.make<TextInput>([](auto& cx) { return TextInput(cx); })); });
    auto window = t.open(host);
    // Opening the window has rendered the view, yet no item exists until a viewport height is
    // known.
    EXPECT_EQ(host.read().built, 0);
    auto items = test::visible_items(*window, "items", 340);
    EXPECT_EQ(items.size(), 14u);
    EXPECT_EQ(host.read().built, 14);
    host.read().scroll.scroll_to_item(50000);
    items = test::visible_items(*window, "items", 340);
    ASSERT_FALSE(items.empty());
    // Item 50000 is aligned to the bottom, so items 49991 to 50000 fill the 340 px. Four extra on
    // both sides give 49987 to 50004, which are the 18 builds added below.
    EXPECT_EQ(items.front().element_id().text(), "item-49987");
    EXPECT_EQ(test::text(items.back()), "Item 50004");
    EXPECT_EQ(host.read().built, 14 + 18);
}

TEST(TextInputs, EditsAndEnterReachSubscribers) {
    test::TestApp t;
    auto host = t.make<Host>([&](Context<Host>& cx) {
        Host h(cx.make<TextInput>([](auto& cx) { return TextInput(cx, "Search"); }));
        // The handler gets the view as an argument and captures nothing, because the local Host is
        // moved out when the outer function returns. Everything but a submit counts as a change
        // here, so a focus event would be logged as one too.
        h.sub = cx.subscribe<InputEvent>(h.input, [](Host& h, const InputEvent& e, auto&) {
            (e.kind == InputEvent::Kind::submitted ? h.submitted : h.changes).push_back(e.text);
        });
        return h;
    });
    auto window = t.open(host);
    EXPECT_TRUE(test::type(*window, "search", "from:ann"));
    EXPECT_TRUE(test::submit(*window, "search"));
    // Typing arrives as one event with the whole text, not one for each character.
    EXPECT_EQ(host.read().changes, std::vector<std::string>{"from:ann"});
    EXPECT_EQ(host.read().submitted, std::vector<std::string>{"from:ann"});
    EXPECT_EQ(host.read().input.read().text(), "from:ann");
    // Typing the same text again is no change.
    test::type(*window, "search", "from:ann");
    EXPECT_EQ(host.read().changes.size(), 1u);
}

}  // namespace
}  // namespace velmor::ui::kit
