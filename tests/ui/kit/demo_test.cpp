// The demo view read headless: ids, texts, styles and listeners.
#include <gtest/gtest.h>

#include "support/ui/demo_view.h"
#include "support/ui/kit_testing.h"

namespace velmor::ui::kit {
namespace {

using namespace std::chrono_literals;
using ::velmor::test::demo::DemoView;

// Every test gets a fresh app, view and window, so clicks and log entries do not carry over. The
// members are destroyed in reverse order: the window and the view handle go before the app that
// made them.
class Demo : public ::testing::Test {
protected:
    void SetUp() override {
        t.app.bind_keys(::velmor::test::demo::bindings());
        view = t.make<DemoView>([](Context<DemoView>& cx) { return DemoView(cx); });
        window = t.open(view);
    }
    // Casts away the const of read() so that tests can reach the view's members. A write made
    // through it is no update() and runs no cx.notify().
    DemoView& v() { return const_cast<DemoView&>(view.read()); }
    // Builds the rows from begin up to but not including end. The elements are a snapshot, so a
    // test calls this again after a state change to see the new look.
    std::vector<Element> rows(std::size_t begin, std::size_t end) {
        return test::list_items(*window, "conversations", begin, end);
    }

    test::TestApp t;
    Entity<DemoView> view;
    std::shared_ptr<Window> window;
};

TEST_F(Demo, RowsCarryTheirIdsTextsAndStyles) {
    auto items = rows(0, 6);
    ASSERT_EQ(items.size(), 6u);
    const Element& row0 = items[0];
    EXPECT_EQ(row0.element_id().text(), "row-0");
    EXPECT_EQ(row0.style().height, Length::px(34));
    EXPECT_EQ(row0.style().hover_background, t.app.theme().hover);
    EXPECT_EQ(test::text_style(row0, "row-0").size, 14.0f);
    // Row 0 is unread: the marker first, absolute at the left edge.
    const Element& marker = row0.children()[0];
    EXPECT_EQ(marker.style().position, Position::absolute);
    EXPECT_EQ(marker.style().top, Length::px(9));
    EXPECT_EQ(marker.style().background, t.app.theme().accent);
    // The marker takes slot 0 of an unread row and pushes the name to child 2; in row 1, which has
    // no marker, the name is child 1.
    EXPECT_EQ(test::text(row0.children()[2]), "Alexandra Konstantinopoulou");
    EXPECT_TRUE(row0.children()[2].style().text.truncate);
    EXPECT_EQ(row0.children()[2].style().max_width, Length::px(150));
    // Row 1 is read: no marker, normal weight.
    EXPECT_EQ(test::text(items[1].children()[1]), "Ann Lee");
    EXPECT_EQ(items[1].children()[1].style().text.weight, Weight::normal);
    const Element& subject = items[1].children()[2].children()[0];
    ASSERT_TRUE(subject.extras());
    ASSERT_EQ(subject.extras()->highlights.size(), 1u);
    // The highlight starts where the subject ends, so the muted colour begins with the text after
    // it and leaves the subject in its own colour.
    EXPECT_EQ(subject.extras()->highlights[0].start, ::velmor::test::demo::row_subject(1).size());
    EXPECT_EQ(subject.extras()->highlights[0].color, t.app.theme().muted_text);
}

TEST_F(Demo, ClicksOpenAndTickRowsAndTheCheckBoxKeepsItsClick) {
    auto items = rows(0, 10);
    // The rows come back detached from the window's tree, so they are gathered under one div in
    // which the click helpers can look up an id.
    Element list(ElementKind::div);
    for (auto& r : items) list.child(std::move(r));
    EXPECT_TRUE(test::click(list, "row-5"));
    EXPECT_EQ(v().open, 5u);
    // Opening row 5 also asks the list to bring it into view, and that request is still waiting
    // here.
    EXPECT_EQ(v().scroll.pending_item(), 5u);
    Click ctrl;
    ctrl.modifiers.ctrl = true;
    EXPECT_TRUE(test::click(*window, list, "row-3", ctrl));
    EXPECT_TRUE(v().ticked.contains(3));
    t.run_until_idle();
    // With a tick every row has a check box; its click does not reach the row.
    Element again(ElementKind::div);
    for (auto& r : rows(0, 10)) again.child(std::move(r));
    ASSERT_TRUE(test::find(again, "check-7"));
    EXPECT_TRUE(test::click(*window, again, "check-7"));
    EXPECT_EQ(v().log.back(), "check 7");
    // Had the click gone on to the row, open would now be 7.
    EXPECT_EQ(v().open, 5u);
    EXPECT_TRUE(v().ticked.contains(7));
    // Ticked and open rows have the selection background and no hover colour.
    Element third(ElementKind::div);
    for (auto& r : rows(0, 10)) third.child(std::move(r));
    EXPECT_EQ(test::get(third, "row-7").style().background, t.app.theme().selection);
    EXPECT_FALSE(test::get(third, "row-7").style().hover_background);
}

TEST_F(Demo, ContextMenuIsBuiltWhenItOpensForTheRowPressed) {
    Element list(ElementKind::div);
    // The range starts far from zero on purpose: a menu built for the place within the range (2)
    // instead of the row number (42) would star the wrong row.
    for (auto& r : rows(40, 44)) list.child(std::move(r));
    EXPECT_TRUE(test::mouse_down(*window, list, "row-42", MouseButton::right));
    auto menu = test::context_menu(*window, list, "row-42");
    ASSERT_TRUE(menu);
    ASSERT_TRUE(menu->find("menu-star"));
    EXPECT_EQ(menu->find("menu-star")->label, "Star");
    EXPECT_EQ(menu->items[2].kind, MenuItem::Kind::separator);
    ASSERT_TRUE(menu->find("move-inbox"));
    EXPECT_TRUE(menu->find("move-inbox")->checked);
    EXPECT_TRUE(menu->find("menu-delete")->destructive);
    // The menu is moved into the window here, so the item to choose is looked up in the window's
    // open menu and not in the local one.
    window->open_menu(std::move(*menu), {});
    window->select_menu_item(*window->open_menu_value()->find("menu-star"));
    // Choosing an item both runs it and closes the menu.
    EXPECT_FALSE(window->open_menu_value());
    EXPECT_TRUE(v().starred.contains(42));
}

TEST_F(Demo, RowsDragOntoFoldersWithAPreview) {
    Element list(ElementKind::div);
    for (auto& r : rows(8, 10)) list.child(std::move(r));
    auto preview = test::drag_preview(*window, list, "row-9");
    ASSERT_TRUE(preview);
    EXPECT_EQ(test::text(*preview), ::velmor::test::demo::row_subject(9));
    // The dragged row is in the detached list, while the folder is found in the window's own tree,
    // which is why the helper takes both.
    EXPECT_TRUE(test::drag_and_drop(*window, list, "row-9", "folder-1"));
    EXPECT_EQ(v().log.back(), "drop " + ::velmor::test::demo::row_subject(9) + " on Archive");
    // The search input accepts no row, so the same drag ends without a drop.
    EXPECT_FALSE(test::drag_and_drop(*window, list, "row-9", "search"));
}

TEST_F(Demo, ButtonsShowTheirStatesAndBusyOrDisabledButtonsIgnoreClicks) {
    EXPECT_TRUE(test::click(*window, "refresh"));
    t.run_until_idle();
    // The tree is fetched after the render caused by the click has run, since the busy look comes
    // from the view's new state.
    const Element& refresh = test::get(window->tree(), "refresh");
    EXPECT_TRUE(refresh.extras()->busy);
    EXPECT_EQ(refresh.text(), "Loading…");
    EXPECT_FALSE(test::click(*window, "refresh"));
    EXPECT_FALSE(test::click(*window, "disabled"));
    EXPECT_TRUE(test::get(window->tree(), "disabled").extras()->disabled);
    EXPECT_EQ(test::get(window->tree(), "more").extras()->tooltip, "More actions");
}

TEST_F(Demo, KeysMoveThroughTheListOnlyWhereItsContextIs) {
    // Nothing in the list has the focus yet, so its key context is not active and "j" finds no
    // binding.
    EXPECT_FALSE(test::keys(*window, "j"));
    window->focus(v().list_focus);
    // The first "j" opens row 0 and the second opens row 1.
    EXPECT_TRUE(test::keys(*window, "j"));
    EXPECT_TRUE(test::keys(*window, "j"));
    EXPECT_EQ(v().open, 1u);
    EXPECT_TRUE(test::keys(*window, "s"));
    EXPECT_TRUE(v().starred.contains(1));
    // A sequence of two keys: "g" waits for the next one, "t" completes it, and the open row goes
    // from 1 back to 0.
    EXPECT_TRUE(test::keys(*window, "g t"));
    EXPECT_EQ(v().open, 0u);
    EXPECT_TRUE(test::keys(*window, "ctrl-t"));
    ASSERT_EQ(window->toasts().size(), 1u);
    EXPECT_EQ(window->toasts()[0].kind, Toast::Kind::error);
    // The button runs the toast's action, seen as "undo" in the log, and takes the toast down.
    window->press_toast_button(window->toasts()[0].id);
    EXPECT_EQ(v().log.back(), "undo");
    EXPECT_TRUE(window->toasts().empty());
}

TEST_F(Demo, ToastsHideAfterTheirTimeUnlessPersistent) {
    Toast plain;
    plain.text = "Moved";
    window->push_toast(plain);
    Toast sticky;
    sticky.text = "Offline";
    sticky.persistent = true;
    window->push_toast(sticky);
    // One millisecond short of the timeout both toasts still show. The next millisecond reaches it
    // exactly, and the plain one goes while the persistent one stays.
    t.advance(toast_timeout - 1ms);
    EXPECT_EQ(window->toasts().size(), 2u);
    t.advance(1ms);
    ASSERT_EQ(window->toasts().size(), 1u);
    EXPECT_EQ(window->toasts()[0].text, "Offline");
}

TEST_F(Demo, SearchEnterReachesTheViewAndRerendersTheTitle) {
    EXPECT_EQ(test::text(window->tree(), "title"), "Inbox");
    test::type(*window, "search", "from:ann");
    test::submit(*window, "search");
    // The title is part of the render that follows the submit, so it is read after that render has
    // run.
    t.run_until_idle();
    EXPECT_EQ(v().query, "from:ann");
    EXPECT_EQ(test::text(window->tree(), "title"), "Search results");
}

TEST_F(Demo, TheNewPiecesAnswerAsTheirViewSays) {
    // The body's links go to the view, whatever the scheme; its own markup shows as text.
    EXPECT_TRUE(test::click_link(*window, "markdown", "the file"));
    EXPECT_EQ(v().log.back(), "link file:///etc/passwd");
    EXPECT_TRUE(test::contains_text(window->tree(), "<b>&amp; stays as written."));
    // The digits input keeps what its view's filter keeps.
    test::type(*window, "code", "4a2");
    // The filter answers the change with an update of its own: "4a2" goes in, the "a" is dropped,
    // and "42" is left once the app is idle.
    t.run_until_idle();
    EXPECT_EQ(v().code.read().text(), "42");
    // The greeting replaces the note's text and selection and focuses it in one update.
    test::click(*window, "insert");
    t.run_until_idle();
    EXPECT_EQ(v().notes.read().text(), "Dear Ann,\n");
    // In "Dear Ann," offset 5 is the "A" and 8 is just past the last "n", so the name is selected,
    // ready to be typed over.
    EXPECT_EQ(v().notes.read().selection(), (TextSelection{5, 8}));
    EXPECT_TRUE(window->is_focused(v().notes.read().focus_handle()));
    // The small buttons carry their size, look and text style in the tree.
    const Element& row_button = test::get(window->tree(), "small-row");
    ASSERT_TRUE(row_button.extras());
    EXPECT_TRUE(row_button.extras()->small);
    EXPECT_EQ(row_button.extras()->variant, ButtonVariant::flat);
    EXPECT_EQ(row_button.style().text.size, 12.0f);
    EXPECT_EQ(test::get(window->tree(), "warning-note").style().text.color, t.app.theme().warning);
    EXPECT_TRUE(test::text_style(window->tree(), "mono-text").mono);
}

TEST_F(Demo, TheChipsWrapAndTheScrollingColumnFollowsItsHandle) {
    const Element& chips = test::get(window->tree(), "chips");
    EXPECT_TRUE(chips.style().wrap);
    // gap parts the chips on one line and gap_y parts the lines. The rem value follows the font
    // size: 0.25 rem is 4 px where a rem is 16 px.
    EXPECT_EQ(chips.style().gap, Length::rem(0.25f));
    EXPECT_EQ(chips.style().gap_y, Length::px(6));
    EXPECT_EQ(chips.children().size(), 10u);
    // The column follows the view's handle: the user's scrolling is read there, the buttons ask.
    EXPECT_EQ(test::scroll_state(*window, "scroll-box"), v().box_scroll.state().get());
    EXPECT_FALSE(test::scroll_state(*window, "chips"));
    EXPECT_TRUE(test::scroll(*window, "scroll-box", 40));
    EXPECT_EQ(v().box_scroll.offset(), 40);
    EXPECT_TRUE(test::click(*window, "scroll-last"));
    EXPECT_EQ(v().box_scroll.pending_child(), "line-11");
    EXPECT_TRUE(test::click(*window, "scroll-top"));
    // Going to the top sets the offset and also drops the request for "line-11", which could
    // otherwise still pull the column down again.
    EXPECT_EQ(v().box_scroll.offset(), 0);
    EXPECT_FALSE(v().box_scroll.pending_child());
    EXPECT_FALSE(test::scroll(*window, "chips", 10));
}

}  // namespace
}  // namespace velmor::ui::kit
