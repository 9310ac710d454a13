// The conversation list column of a workspace, headless: what rows show in each view, the
// header and batch bar, the load-more item, opening rows near the end, and selection by
// clicks, right presses and the tick action.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/fake_jmap.h"
#include "support/ui/kit_testing.h"
#include "support/ui/list_window.h"
#include "support/ui/main_loop.h"
#include "ui/actions.h"
#include "ui/workspace.h"
#include "ui/workspace/inbox_splits.h"

namespace velmor::ui {
namespace {

namespace kt = kit::test;
using model::FolderRole;
using model::MessageSummary;
using workspace::DraggedThreads;
using namespace std::chrono_literals;

// The tests write the state they need straight into the workspace through change(), which renders
// at once, and then read the result from the element tree. Fixed parts such as the title and batch
// bar come from tree(), while rows have to be built on request through items() or item(). Input
// goes through the kit's click helpers, whose state changes can be read immediately through w()
// but reach the tree only after another render. Times hang on this fixed noon, so rows a few
// minutes apart stay within one day and share one header.
const when::Instant noon = when::Instant{date::sys_days{date::year{2026} / 3 / 9}} + 12h;

// The sender and recipient differ so that a test can tell which of them a row names. The id is
// built before thread is moved from, and later lines read r.thread_id instead.
MessageSummary summary(std::string thread, when::Instant at = noon) {
    MessageSummary r;
    r.id = "m-" + thread;
    r.thread_id = std::move(thread);
    r.received_at = when::LocalDateTime::in_zone(at, when::Zone::utc());
    r.time_text = when::hour_minute_text(r.received_at);
    r.from = {{"ann@example.test", "Ann Lee"}};
    r.to = {{"bob@example.test", "Bob Stone"}};
    r.subject = "Subject " + r.thread_id;
    return r;
}

// Newest first and one minute apart: 50 rows run from 12:00 back to 11:11. They stay on one day,
// so the list has exactly one header above them.
std::vector<MessageSummary> summaries(std::size_t n) {
    std::vector<MessageSummary> rows;
    for (std::size_t i = 0; i < n; ++i)
        rows.push_back(summary("t" + std::to_string(i), noon - std::chrono::minutes(i)));
    return rows;
}

model::Folder role_folder(std::string id, std::string name, FolderRole role) {
    model::Folder f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.role = role;
    return f;
}

// The count is the click's place in a series, so with({}, 2) is the second press of a double click
// without modifiers.
kit::Click with(kit::Modifiers modifiers, int count = 1) {
    kit::Click click;
    click.modifiers = modifiers;
    click.count = count;
    return click;
}

// Starts from an Inbox with five loaded rows, t0 to t4, and nothing ticked or open. The helpers
// that take a row number assume a single day header, so tests with several days have to work with
// items() directly.
class ListView : public test::ListWindow {
protected:
    void SetUp() override {
        // The list as a loaded folder shows it; the workspace's own loads are never applied.
        change([](Workspace& w, auto&) {
            // One folder for each role the views treat differently, plus Work as an ordinary
            // folder, so a test can switch view by changing current_folder alone.
            w.folders.list = {role_folder("inbox", "Inbox", FolderRole::Inbox),
                              role_folder("drafts", "Drafts", FolderRole::Drafts),
                              role_folder("sent", "Sent", FolderRole::Sent),
                              role_folder("archive", "Archive", FolderRole::Archive),
                              role_folder("junk", "Junk", FolderRole::Junk),
                              role_folder("trash", "Trash", FolderRole::Trash),
                              role_folder("work", "Work", FolderRole::Custom)};
            w.list.current_folder = "inbox";
            w.list.list_loading = false;
            w.list.rows = summaries(5);
        });
    }

    // Runs f on the workspace inside a window update and then renders, so a tree read straight
    // afterwards shows the change and f need not call notify.
    template <class F>
    void change(F f) {
        ws.update_in(window.get(), [&](Workspace& w, kit::Context<Workspace>& cx) { f(w, cx); });
        window->render();
    }
    const kit::Element& tree() const { return window->tree(); }
    // The range is half open and may run past the end: the default of 64 returns just the items
    // there are. Indexes count headers and the load-more item.
    std::vector<kit::Element> items(std::size_t begin = 0, std::size_t end = 64) {
        return kt::list_items(*window, "conversations", begin, end);
    }
    // The element of row `ix` (the first item is the day header).
    kit::Element item(std::size_t ix) {
        // Row 2 is item 3, because the day header is item 0. The range asks for that one item
        // only.
        auto built = items(ix + 1, ix + 2);
        EXPECT_EQ(built.size(), 1u);
        // A missing item fails the expectation above, and the empty div lets the test go on to
        // report its own lookups instead of reading from an empty vector.
        return built.empty() ? kit::div() : std::move(built.front());
    }
    // The row is built anew for each click, so its handlers match the latest render. The render
    // afterwards prepares the tree for the next step.
    void click_row(std::size_t ix, kit::Click click = {}) {
        auto el = item(ix);
        EXPECT_TRUE(kt::click(*window, el, "row-" + std::to_string(ix), click));
        window->render();
    }
    // Gives a set to compare with ticked, so expectations do not depend on the order of ticking.
    std::unordered_set<std::string> ticks(std::initializer_list<const char*> ids) { return {ids.begin(), ids.end()}; }
};

TEST_F(ListView, RowsNameRecipientsOnlyInSentAndDrafts) {
    struct Case {
        std::optional<std::string> folder;
        std::optional<std::string> search;
        bool starred;
        const char* name;
    } cases[] = {
        {"sent", std::nullopt, false, "Bob Stone"},    {"drafts", std::nullopt, false, "Bob Stone"},
        {"sent", "lunch", false, "Ann Lee"},           {"inbox", std::nullopt, false, "Ann Lee"},
        {std::nullopt, std::nullopt, true, "Ann Lee"},
    };
    // A search counts as a view of its own: with Sent still the current folder, a row found by
    // searching names its sender again.
    for (const auto& c : cases) {
        change([&](Workspace& w, auto&) {
            w.list.current_folder = c.folder;
            w.list.search = c.search;
            w.list.starred_view = c.starred;
        });
        EXPECT_EQ(kt::text(item(0), "name-0"), c.name) << c.folder.value_or("starred") << " " << c.search.value_or("");
    }
    // The account's own address is recognised whatever its letter case, and "me" then wins over
    // the display name in the message.
    change([](Workspace& w, auto&) { w.list.rows[0].from = {{"Me@EXAMPLE.test", "Myself"}}; });
    EXPECT_EQ(kt::text(item(0), "name-0"), "me");
}

TEST_F(ListView, CheckBoxesShowOnEveryRowWhileAnythingIsTicked) {
    EXPECT_FALSE(kt::find(item(0), "check-0"));
    change([](Workspace& w, auto& cx) { workspace::click_check(w, 2, cx); });
    // One tick turns the boxes on for all five rows, not just the ticked one.
    for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(kt::find(item(i), "check-" + std::to_string(i))) << i;
    EXPECT_EQ(kt::get(item(2), "check-2").children().size(), 1u);
    // The built row is kept in a variable because the click looks up its target inside this
    // element, which is not part of the window's tree.
    auto row = item(2);
    EXPECT_TRUE(kt::click(*window, row, "check-2"));
    window->render();
    EXPECT_TRUE(w().list.ticked.empty());
    EXPECT_FALSE(kt::find(item(0), "check-0"));
    EXPECT_EQ(w().reading.open_thread, std::nullopt);  // ticking never opens
}

TEST_F(ListView, LoadMoreSwitchesToLoadingAndIgnoresClicksMeanwhile) {
    change([](Workspace& w, auto&) { w.list.more = true; });
    auto built = items();
    ASSERT_EQ(built.size(), 7u);  // header, five rows, load more
    EXPECT_EQ(kt::text(built.back(), "load-more"), "Load more");
    // The click starts the task right away, but the item still reads "Load more" until the next
    // render.
    EXPECT_TRUE(kt::click(*window, built.back(), "load-more"));
    EXPECT_TRUE(w().list.more_task.has_value());
    window->render();
    built = items();
    EXPECT_EQ(kt::text(built.back(), "load-more"), "Loading…");
    // The helper reports false here because the loading item no longer takes the click, so a
    // second request cannot start from it.
    EXPECT_FALSE(kt::click(*window, built.back(), "load-more"));
    change([](Workspace& w, auto&) { w.list.more = false; });
    EXPECT_FALSE(kt::find(items().back(), "load-more"));
}

TEST_F(ListView, OpeningOneOfTheLastThreeRowsFetchesTheNextPage) {
    change([](Workspace& w, auto&) {
        w.list.rows = summaries(50);
        w.list.more = true;
    });
    // With 50 rows the last three are 47, 48 and 49, so 46 is the last index that must not fetch.
    change([](Workspace& w, auto& cx) { workspace::open_list_item(w, 46, cx); });
    EXPECT_EQ(w().reading.open_thread, "t46");
    EXPECT_EQ(w().list.list_scroll().pending_item(), 47u);  // after the day header
    EXPECT_FALSE(w().list.more_task.has_value());
    change([](Workspace& w, auto& cx) { workspace::open_list_item(w, 47, cx); });
    EXPECT_TRUE(w().list.more_task.has_value());

    // The earlier task is cleared first; otherwise the check below could not tell an old request
    // from a new one.
    change([](Workspace& w, auto& cx) {
        w.list.more_task.reset();
        w.list.more = false;
        workspace::open_list_item(w, 49, cx);
    });
    EXPECT_FALSE(w().list.more_task.has_value());  // nothing more to fetch

    // Index 50 is one past the end and is held to the last row, 49, which is item 50 after the
    // header.
    change([](Workspace& w, auto& cx) { workspace::open_list_item(w, 50, cx); });
    EXPECT_EQ(w().reading.open_thread, "t49");
    EXPECT_EQ(w().list.list_scroll().pending_item(), 50u);
}

TEST_F(ListView, ScrollTargetsCountTheDayHeaders) {
    change([](Workspace& w, auto&) {
        w.list.rows.clear();
        // Three days of four rows each, newest first: t0 to t3 on March 9, t4 to t7 on March 8 and
        // t8 to t11 on March 7.
        for (int day = 0; day < 3; ++day)
            for (int i = 0; i < 4; ++i)
                w.list.rows.push_back(summary(fmt::format("t{}", day * 4 + i), noon - day * 24h - i * 1min));
    });
    change([](Workspace& w, auto& cx) { workspace::open_list_item(w, 9, cx); });
    // Row 9 lies on the third day, so three headers come before it: 9 + 3 = 12.
    EXPECT_EQ(w().list.list_scroll().pending_item(), 12u);
    auto built = items();
    EXPECT_EQ(built.size(), 15u);
    // Items 0 to 4 are the first header and its four rows, which makes item 5 the second header.
    // In all there are 12 rows and 3 headers.
    EXPECT_EQ(kt::text(built[5]), "March 8");
}

TEST_F(ListView, PlainControlAndShiftClicks) {
    // A plain click opens the row and hands focus to the workspace, so keys go on working from the
    // list.
    click_row(2);
    EXPECT_EQ(w().reading.open_thread, "t2");
    EXPECT_TRUE(window->is_focused(w().focus_handle));
    click_row(4, with({.ctrl = true}));
    EXPECT_EQ(w().list.ticked, ticks({"t2", "t4"}));  // the open conversation joins
    // A shift click ticks everything between the anchor and the clicked row but leaves the anchor
    // at 4, so another shift click would measure from the same place.
    click_row(1, with({.shift = true}));
    EXPECT_EQ(w().list.ticked, ticks({"t1", "t2", "t3", "t4"}));  // from the anchor at 4
    EXPECT_EQ(w().list.anchor(), 4u);
    click_row(4, with({.ctrl = true, .shift = true}));
    EXPECT_EQ(w().list.anchor(), 4u);
    // A plain click starts over: it drops the ticks, opens the row and moves the anchor there.
    click_row(0);
    EXPECT_TRUE(w().list.ticked.empty());
    EXPECT_EQ(w().reading.open_thread, "t0");
    EXPECT_EQ(w().list.anchor(), 0u);
}

TEST_F(ListView, DoubleClicksOutsideDraftsLeaveTheSelection) {
    for (const char* view : {"inbox", "drafts"}) {
        // Both passes begin with t3 ticked and open, so any effect of the click on row 1 is
        // visible in either field.
        change([&](Workspace& w, auto&) {
            w.list.current_folder = view;
            w.list.ticked = {"t3"};
            w.reading.open_thread = "t3";
        });
        // Only the press with count 2 is sent, without the first click that comes before it in
        // real use, so the test sees what the second press does alone.
        click_row(1, with({}, 2));
        if (std::string(view) == "drafts") {
            EXPECT_TRUE(w().list.ticked.empty());  // one more plain click
            EXPECT_EQ(w().reading.open_thread, "t1");
        } else {
            EXPECT_EQ(w().list.ticked, ticks({"t3"}));
            EXPECT_EQ(w().reading.open_thread, "t3");
        }
    }
}

TEST_F(ListView, RightPressKeepsTicksOnATickedRowAndOpensAnUntickedOne) {
    change([](Workspace& w, auto&) {
        w.list.ticked = {"t1", "t2"};
        w.reading.open_thread = "t0";
    });
    auto row = item(1);
    // The press alone has to do the work, without a release, so that the selection is settled by
    // the time a menu could open.
    EXPECT_TRUE(kt::mouse_down(*window, row, "row-1", kit::MouseButton::right));
    EXPECT_EQ(w().list.ticked, ticks({"t1", "t2"}));
    EXPECT_EQ(w().reading.open_thread, "t0");
    row = item(3);
    // Row 3 is outside the ticks, so the press acts like a plain click: it clears them, opens the
    // row and moves the anchor.
    EXPECT_TRUE(kt::mouse_down(*window, row, "row-3", kit::MouseButton::right));
    EXPECT_TRUE(w().list.ticked.empty());
    EXPECT_EQ(w().reading.open_thread, "t3");
    EXPECT_EQ(w().list.anchor(), 3u);
}

TEST_F(ListView, TitleCountAndEmptyTexts) {
    struct View {
        std::optional<std::string> folder, search;
        bool starred;
        const char* title;
    } views[] = {
        {"inbox", "from:ann", false, "Search results"},
        {std::nullopt, std::nullopt, true, "Starred"},
        {"work", std::nullopt, false, "Work"},
        {std::nullopt, std::nullopt, false, "Velmor Mail"},
    };
    // The cases fix the precedence of titles: a search wins over the folder it was started in, and
    // with no search, starred view or folder the application's name is left.
    for (const auto& v : views) {
        change([&](Workspace& w, auto&) {
            w.list.current_folder = v.folder;
            w.list.search = v.search;
            w.list.starred_view = v.starred;
        });
        EXPECT_EQ(kt::text(tree(), "list-title"), v.title);
    }
    // The total is still unset here, which is different from zero: an unknown total shows no
    // count, while 0 is written out.
    EXPECT_FALSE(kt::find(tree(), "list-count"));
    change([](Workspace& w, auto&) { w.list.total = 1; });
    EXPECT_EQ(kt::text(tree(), "list-count"), "1 conversation");
    change([](Workspace& w, auto&) { w.list.total = 0; });
    EXPECT_EQ(kt::text(tree(), "list-count"), "0 conversations");

    struct Empty {
        bool loading;
        std::optional<std::string> error, search;
        const char* text;
    } empties[] = {
        {true, "Server unavailable", std::nullopt, "Loading…"},
        {false, "Server unavailable", std::nullopt, "Server unavailable"},
        {false, std::nullopt, "nothing", "No mail matches"},
        {false, std::nullopt, std::nullopt, "No mail here"},
    };
    // The first match wins in the order loading, error, search, plain. In the first case an error
    // is set as well, and the loading text hides it.
    for (const auto& e : empties) {
        change([&](Workspace& w, auto&) {
            w.list.rows.clear();
            w.list.more = true;  // no load-more item without rows
            w.list.list_loading = e.loading;
            w.list.list_error = e.error;
            w.list.search = e.search;
        });
        EXPECT_EQ(kt::text(tree(), "list-empty"), e.text);
        EXPECT_FALSE(kt::find(tree(), "conversations"));
    }
    const auto path = kt::path_to(tree(), "list-empty");
    // Guards the subtraction below: the size is unsigned, so a shorter path would wrap round to a
    // huge index.
    ASSERT_GE(path.size(), 2u);
    EXPECT_EQ(path[path.size() - 2]->element_id().text(), "conversation-list");
    // The element around the empty text carries the mail key context, so the mail shortcuts still
    // have a place to apply when there are no rows.
    EXPECT_EQ(path[path.size() - 2]->extras()->key_context, mail_keys_context);
}

TEST_F(ListView, EmptyingTrashAsksFirst) {
    change([](Workspace& w, auto&) { w.list.current_folder = "trash"; });
    ASSERT_TRUE(kt::find(tree(), "empty-folder"));
    EXPECT_FALSE(kt::find(tree(), "empty-confirmation"));
    // The first click only raises the question; the rows stay until the separate confirm button is
    // used.
    EXPECT_TRUE(kt::click(*window, "empty-folder"));
    window->render();
    EXPECT_EQ(kt::text(tree(), "empty-confirmation", 0), "Empty “Trash”?");
    EXPECT_TRUE(kt::find(tree(), "empty-confirm"));
    EXPECT_TRUE(kt::click(*window, "empty-cancel"));
    window->render();
    EXPECT_FALSE(kt::find(tree(), "empty-confirmation"));

    // Busy while emptying; no button for an empty folder or a search, whatever confirm_empty says.
    change([](Workspace& w, auto&) { w.list.empty_task.emplace(); });
    // While the task exists the button does not take clicks, so a second emptying cannot be
    // started from it.
    EXPECT_FALSE(kt::click(*window, "empty-folder"));
    // The task is cleared so that being busy cannot explain the result. The pending confirmation
    // stays set on purpose: the view has to hide it under a search.
    change([](Workspace& w, auto&) {
        w.list.empty_task.reset();
        w.popups.confirm_empty = true;
        w.list.search = "x";
    });
    EXPECT_FALSE(kt::find(tree(), "empty-folder"));
    EXPECT_FALSE(kt::find(tree(), "empty-confirmation"));
    // Now the search is gone as well, which leaves the lack of rows as the only reason for hiding
    // the button.
    change([](Workspace& w, auto&) {
        w.list.search.reset();
        w.list.rows.clear();
    });
    EXPECT_FALSE(kt::find(tree(), "empty-folder"));
    EXPECT_FALSE(kt::find(tree(), "empty-confirmation"));
}

TEST_F(ListView, BatchButtonsFollowTheView) {
    struct Case {
        std::optional<std::string> folder;
        bool starred;
        bool archive, junk;
        const char* remove;
    } cases[] = {
        {"inbox", false, true, true, "Delete"},          {"sent", false, true, false, "Delete"},
        {"drafts", false, false, false, "Delete"},       {"archive", false, false, true, "Delete"},
        {"junk", false, false, false, "Delete forever"}, {"trash", false, false, false, "Delete forever"},
        {"work", false, true, true, "Delete"},           {std::nullopt, true, true, true, "Delete"},
    };
    // The batch bar appears only while something is ticked, so the one tick has to last through
    // all the cases.
    change([](Workspace& w, auto&) { w.list.ticked = {"t0"}; });
    for (const auto& c : cases) {
        change([&](Workspace& w, auto&) {
            w.list.current_folder = c.folder;
            w.list.starred_view = c.starred;
        });
        const std::string view = c.folder.value_or("starred");
        // The button is hidden where archiving has no place: in Archive itself, Drafts, Junk and
        // Trash. The junk button is also missing in Sent but stays in Archive.
        EXPECT_EQ(kt::find(tree(), "batch-archive") != nullptr, c.archive) << view;
        EXPECT_EQ(kt::find(tree(), "batch-junk") != nullptr, c.junk) << view;
        EXPECT_EQ(kt::text(tree(), "batch-delete"), c.remove) << view;
        for (const char* id : {"batch-all", "batch-clear", "batch-move", "batch-read", "batch-star"})
            EXPECT_TRUE(kt::find(tree(), id)) << view << " " << id;
    }
    change([](Workspace& w, auto&) {
        w.list.current_folder = "inbox";
        // The Inbox showed the junk button above, so its absence now comes from there being no
        // Junk folder to move to.
        std::erase_if(w.folders.list, [](const model::Folder& f) { return f.role == FolderRole::Junk; });
    });
    EXPECT_FALSE(kt::find(tree(), "batch-junk"));
}

TEST_F(ListView, BatchBarLabelsAndClear) {
    change([](Workspace& w, auto&) {
        // The id "gone" matches no loaded row, yet the label counts it: it goes by the number of
        // ticks, not by the rows found.
        w.list.ticked = {"t0", "t1", "gone"};
        for (auto& r : w.list.rows) r.unread = false, r.flagged = true;
    });
    EXPECT_EQ(kt::text(tree(), "batch-label"), "3 conversations selected");
    EXPECT_EQ(kt::text(tree(), "batch-read"), "Mark unread");
    EXPECT_EQ(kt::text(tree(), "batch-star"), "Unstar");
    // One ticked row that is unread and unstarred is enough to turn both labels round: they offer
    // the undoing action only when all the ticked rows that are loaded have the state.
    change([](Workspace& w, auto&) {
        w.list.rows[1].unread = true;
        w.list.rows[1].flagged = false;
    });
    EXPECT_EQ(kt::text(tree(), "batch-read"), "Mark read");
    EXPECT_EQ(kt::text(tree(), "batch-star"), "Star");

    EXPECT_TRUE(kt::click(*window, "batch-move"));
    window->render();
    EXPECT_EQ(w().popups.open, ReaderPopup::MoveTo);
    EXPECT_TRUE(kt::get(tree(), "batch-move").extras()->selected);
    EXPECT_TRUE(kt::find(tree(), "move-menu"));
    // The Move popup is shared state. Once a conversation is loaded, the same open value no longer
    // draws the menu in the batch bar.
    change([](Workspace& w, auto&) { w.reading.conversation.emplace(); });
    EXPECT_FALSE(kt::find(tree(), "move-menu"));  // the reader shows it
    change([](Workspace& w, auto&) { w.reading.conversation.reset(); });

    // Clearing also closes the Move popup left open above, so it cannot reappear with the next
    // selection.
    EXPECT_TRUE(kt::click(*window, "batch-clear"));
    window->render();
    EXPECT_TRUE(w().list.ticked.empty());
    EXPECT_EQ(w().popups.open, ReaderPopup::None);
    EXPECT_FALSE(kt::find(tree(), "batch-bar"));
    EXPECT_FALSE(kt::find(tree(), "batch-label"));
}

TEST_F(ListView, TickedRowsDragTogetherFromTheSecondTick) {
    // Returns a copy of the payload, because the element pointer reaches into row, which is gone
    // when the lambda ends.
    auto payload = [&](std::size_t ix) {
        auto row = item(ix);
        const auto* el = kt::find(row, "row-" + std::to_string(ix));
        EXPECT_TRUE(el && el->extras() && el->extras()->drag);
        return *el->extras()->drag->payload.get<DraggedThreads>();
    };
    change([](Workspace& w, auto&) { w.list.ticked = {"t1"}; });
    EXPECT_EQ(*payload(1).thread_ids, std::vector<std::string>{"t1"});
    EXPECT_EQ(*payload(1).label, "Subject t1");
    change([](Workspace& w, auto&) { w.list.ticked = {"t3", "t1", "gone"}; });
    // The threads come in list order, not in the order of ticking, and ids without a loaded row
    // are dropped. The label therefore says 2 although three ids are ticked.
    EXPECT_EQ(*payload(3).thread_ids, (std::vector<std::string>{"t1", "t3"}));
    EXPECT_EQ(*payload(3).label, "2 conversations");
    // An unticked row carries only itself, whatever is ticked elsewhere.
    EXPECT_EQ(*payload(2).thread_ids, std::vector<std::string>{"t2"});
}

TEST_F(ListView, SplitTabsOnlyInTheInboxWithoutASearch) {
    change([](Workspace& w, auto&) {
        w.list.split_counts = {{"primary", 3}, {"newsletters", 0}};
        w.list.active_split = "all";
    });
    EXPECT_EQ(kt::text(tree(), "split-0"), "Everything");
    // A tab shows its number only when it is above zero: Primary has 3, while Newsletters with 0
    // keeps its bare name.
    EXPECT_EQ(kt::text(tree(), "split-1"), "Primary 3");
    EXPECT_EQ(kt::text(tree(), "split-2"), "Newsletters");
    EXPECT_TRUE(kt::get(tree(), "split-0").extras()->selected);
    EXPECT_TRUE(kt::click(*window, "split-1"));
    // No render is needed here, since these checks read state and settings. The click switches the
    // split, saves the choice and starts the reload in one go.
    EXPECT_EQ(w().list.active_split, "primary");
    EXPECT_EQ(config::Settings::load().split, "primary");
    EXPECT_TRUE(w().list.list_loading);
    // Each pair breaks one condition: the Inbox with a search, then another folder without one.
    for (auto view : {std::pair<const char*, const char*>{"inbox", "x"}, {"work", nullptr}}) {
        change([&](Workspace& w, auto&) {
            w.list.current_folder = view.first;
            w.list.search = view.second ? std::optional<std::string>(view.second) : std::nullopt;
        });
        EXPECT_FALSE(kt::find(tree(), "split-0")) << view.first;
    }
}

// Tabs past the column's edge scroll sideways: whichever tab becomes current is asked into view,
// by a click, a step, or the custom splits arriving and moving it along the row.
TEST_F(ListView, TheCurrentSplitTabIsBroughtIntoView) {
    const auto wanted = [&]() -> std::optional<std::string> {
        const auto* state = kt::scroll_state(*window, "split-tabs");
        // The "untracked" value keeps two failures apart: no scroll state for the tab row at all,
        // or a tracked row with no tab waiting to be shown.
        return state ? state->pending_child : std::optional<std::string>("untracked");
    };
    change([](Workspace& w, auto&) { w.list.active_split = "all"; });
    EXPECT_TRUE(kt::click(*window, "split-3"));
    window->render();
    EXPECT_EQ(wanted(), "split-3");
    // Stepping by -1 moves from split-3 to split-2, and the new tab is asked for although nothing
    // was clicked.
    change([](Workspace& w, auto& cx) { workspace::step_split(w, -1, cx); });
    EXPECT_EQ(wanted(), "split-2");
    change([](Workspace& w, auto& cx) {
        // The custom split is made current before the list holding it arrives, both in the
        // settings and in the view. When the two splits come in, the second of them is found as
        // split-5.
        w.settings.split = w.list.active_split = "c_x";
        w.set_custom_splits({splits::Split::custom("x0", "Team", {}), splits::Split::custom("x", "Boss", {})}, cx);
    });
    EXPECT_EQ(wanted(), "split-5");
}

}  // namespace
}  // namespace velmor::ui
