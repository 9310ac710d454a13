// The conversation list's pieces without a workspace: the item sequence with its day headers,
// what a row shows, drag payloads, and ticking with Ctrl- and Shift-clicks.
#include "ui/workspace/select.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/ui/kit_testing.h"
#include "ui/kit/window.h"

namespace velmor::ui::workspace {
namespace {

namespace kt = kit::test;
using model::EmailAddress;
using model::MessageSummary;
using namespace std::chrono_literals;

const i18n::Texts& en = i18n::english_texts;
const i18n::Texts& zh = i18n::chinese_texts;

// 2026-03-09 00:00 UTC.
const when::Instant march_9 = when::Instant{date::sys_days{date::year{2026} / 3 / 9}};
// A fixed offset keeps the tests free of the machine's zone and of daylight saving. Local midnight
// is always at 23:00 UTC, so an instant late in the UTC day already belongs to the next local day.
const when::Zone plus_one = when::Zone::fixed(1h);

// A plain one-message conversation from Ann to Bob; tests change only the fields they are about.
// The default time, 12:00 UTC, is stored as 13:00 local, which is the time text the row tests
// expect.
MessageSummary row(std::string thread, when::Instant at = march_9 + 12h) {
    MessageSummary r;
    // Has to come before the next line, which moves the thread id away. The "m-" prefix keeps
    // message ids and thread ids apart, so a mix-up of the two shows in the results.
    r.id = "m-" + thread;
    r.thread_id = std::move(thread);
    r.received_at = when::LocalDateTime::in_zone(at, plus_one);
    r.time_text = when::hour_minute_text(r.received_at);
    r.from = {{"ann@example.test", "Ann Lee"}};
    r.to = {{"bob@example.test", "Bob Stone"}};
    r.subject = "Lunch";
    r.preview = "Are we still on?";
    return r;
}

// Rows t0, t1 and so on, all at the same instant. The number in an id equals the row's index,
// which makes the selection cases below easy to read.
std::vector<MessageSummary> rows_of(std::size_t n) {
    std::vector<MessageSummary> rows;
    for (std::size_t i = 0; i < n; ++i) rows.push_back(row("t" + std::to_string(i)));
    return rows;
}

using R = ListRow;

TEST(ListRows, OneHeaderBeforeTheFirstRowOfEveryLocalDay) {
    // Local midnight (UTC+1) falls between 22:50 and 23:10 UTC; the rows are minutes apart.
    std::vector<MessageSummary> rows = {row("a", march_9 + 23h + 10min), row("b", march_9 + 22h + 50min),
                                        row("c", march_9 + 12h), row("d", march_9 + 1h), row("e", march_9 - 30h)};
    // In local time the rows are 00:10 on the 10th, then 23:50, 13:00 and 02:00 on the 9th, then
    // 19:00 on the 7th. That gives three headers, each holding the index of the first row of its
    // day: 0, 1 and 4. The 8th has no rows and so gets no header.
    EXPECT_EQ(list_rows(rows, false),
              (std::vector<R>{R::day_header(0), R::conversation(0), R::day_header(1), R::conversation(1),
                              R::conversation(2), R::conversation(3), R::day_header(4), R::conversation(4)}));
    // The flag appends the load-more item after the last row. An empty list gets no header, but it
    // still gets that item when the flag is set.
    EXPECT_EQ(list_rows(std::span(rows).first(1), true),
              (std::vector<R>{R::day_header(0), R::conversation(0), R::load_more()}));
    EXPECT_EQ(list_rows({}, false), std::vector<R>{});
    EXPECT_EQ(list_rows({}, true), std::vector<R>{R::load_more()});
}

TEST(ListRows, TheDayIsTheOneStoredWithTheRow) {
    // The same instants read in another zone fall on one day; the rows' own offsets decide.
    when::ZoneOverride utc(when::Zone::utc());
    std::vector<MessageSummary> rows = {row("a", march_9 + 23h + 10min), row("b", march_9 + 22h + 50min)};
    // Two headers and two rows make four items. Read in the overriding UTC zone, both rows would
    // fall on the 9th and share a header, which would make three.
    EXPECT_EQ(list_rows(rows, false).size(), 4u);
}

TEST(ListRows, ScrollTargetsCountTheHeaders) {
    // Three days of rows: 0-3, 4-7, 8-11; the 10th conversation (row 9) is item 12.
    std::vector<MessageSummary> rows;
    // Within a day the rows go back from 13:00 to 10:00 local time, so none slips over midnight
    // and each group of four stays one day.
    for (int day = 0; day < 3; ++day)
        for (int i = 0; i < 4; ++i)
            rows.push_back(row(fmt::format("t{}-{}", day, i), march_9 + 12h - day * 24h - i * 1h));
    auto items = list_rows(rows, true);
    // A row's position is its index plus the headers up to and including its own day's. Row 9 is
    // on the third day, so 9 + 3 = 12; row 0 gives 0 + 1 = 1, and row 11 gives 11 + 3 = 14.
    EXPECT_EQ(list_position_of_row(items, 9), 12u);
    EXPECT_EQ(list_position_of_row(items, 0), 1u);
    EXPECT_EQ(list_position_of_row(items, 11), 14u);
    EXPECT_EQ(list_position_of_row(items, 40), 40u);  // not in the list: the index itself
}

TEST(RowText, DisplayNameRules) {
    auto own = row("own");
    // The capitals differ from the account address passed below, so the match that yields "me" has
    // to ignore case.
    own.from = {{"ME@Example.Test", "My Name"}};
    auto bare = row("bare");
    bare.from = {{"plain@example.test", std::nullopt}};
    auto nobody = row("nobody");
    // Both lists are emptied, because the last two cases ask for the sender and for the recipients
    // and expect the same fallback text.
    nobody.from.clear();
    nobody.to.clear();
    struct Case {
        // Some cases bind this reference to a temporary row. Initialising the aggregate with
        // braces extends the temporary's life to that of the array; with a constructor in Case the
        // reference would dangle before the loop runs.
        const MessageSummary& r;
        bool recipients;
        std::string expected;
    } cases[] = {
        {row("x"), false, "Ann Lee"},        {row("x"), true, "Bob Stone"},       {own, false, "me"},
        {bare, false, "plain@example.test"}, {nobody, false, "(unknown sender)"}, {nobody, true, "(unknown sender)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(row_display_name(c.r, c.recipients, "me@example.test", en), c.expected) << c.r.thread_id;
    EXPECT_EQ(row_display_name(own, false, "me@example.test", zh), "我");
    // With no account address known nothing counts as one's own, so the sender's name is shown
    // instead of "me".
    EXPECT_EQ(row_display_name(own, false, "", en), "My Name");
}

// muted_from is an offset into the text: what stands before it is the subject, and the rest is
// drawn muted. An empty subject is replaced by a placeholder, which counts as subject and is not
// muted.
TEST(RowText, SubjectLineMutesTheDashAndPreview) {
    auto r = row("a");
    r.subject.clear();
    auto line = subject_line(r, en);
    EXPECT_EQ(line.text, "(no subject) \u2014 Are we still on?");
    EXPECT_EQ(line.text.substr(line.muted_from), " \u2014 Are we still on?");
    r.subject = "Lunch";
    r.preview.clear();
    line = subject_line(r, en);
    EXPECT_EQ(line.text, "Lunch");
    // Without a preview the dash goes too. The offset then equals the text's length, 5 for
    // "Lunch", so the muted part is empty.
    EXPECT_EQ(line.muted_from, line.text.size());
}

// English uses the singular for exactly 1 and the plural for 0 as well, while the Chinese texts
// have one form for every number.
TEST(RowText, CountTexts) {
    EXPECT_EQ(conversation_count_text(1, en), "1 conversation");
    EXPECT_EQ(conversation_count_text(0, en), "0 conversations");
    EXPECT_EQ(conversation_count_text(1, zh), "共 1 个会话");
    EXPECT_EQ(selected_count_text(1, en), "1 conversation selected");
    EXPECT_EQ(selected_count_text(3, en), "3 conversations selected");
    EXPECT_EQ(selected_count_text(3, zh), "已选 3 个会话");
}

// Builds single rows as element trees, without opening a window. Clicks go through the tree's
// handlers, which write a word each to the log, so a test can check both which handlers ran and in
// what order.
class RowElement : public ::testing::Test {
protected:
    kt::TestApp kit;
    const kit::Theme& theme = kit::Theme::light();
    std::vector<std::string> log;

    // The handlers are given by position: row click, right press, check box click, and the maker
    // of the context menu. The first three capture the fixture for its log, so a drawn tree must
    // not be clicked after the fixture is gone.
    RowHandlers handlers() {
        return {[this](const kit::Click&, kit::Window&) { log.push_back("row"); },
                [this](const kit::MouseDown&, kit::Window&) { log.push_back("right"); },
                [this](const kit::Click&, kit::Window&) { log.push_back("check"); },
                [](kit::Window&) { return kit::Menu{}; }};
    }
    // Every row is drawn as number 3, which is where the "-3" at the end of the element ids comes
    // from.
    kit::Element draw(const MessageSummary& r, RowLook look = {}, const DraggedThreads* group = nullptr) {
        return conversation_row(3, r, look, group, handlers(), en, theme);
    }
};

TEST_F(RowElement, DrawsThePartsInOrder) {
    auto r = row("a");
    // A count appears only for a conversation of more than one message, so the size is raised to 2
    // here. Rows are unread unless told otherwise, which accounts for the unread mark and the
    // semibold name.
    r.thread_size = 2;
    r.has_attachment = true;
    r.flagged = true;
    auto tree = draw(r);
    const auto& el = kt::get(tree, "row-3");
    EXPECT_EQ(el.style().height, kit::Length::px(34));
    EXPECT_EQ(el.style().text.size, 14.0f);
    std::vector<std::string> ids;
    for (const auto& c : el.children()) ids.push_back(c.element_id().text());
    // The list is compared whole, so it also shows that a row has no check box while nothing is
    // ticked.
    EXPECT_EQ(ids, (std::vector<std::string>{"unread-3", "time-3", "name-3", "count-3", "subject-3", "attachment-3",
                                             "star-3"}));
    EXPECT_EQ(kt::text(tree, "time-3"), "13:00");
    EXPECT_EQ(kt::text(tree, "count-3"), "2");
    EXPECT_EQ(kt::get(tree, "star-3").style().text.color, theme.star);
    EXPECT_EQ(kt::text_style(tree, "name-3").weight, kit::Weight::semibold);
    const auto& name = kt::get(tree, "name-3").style();
    EXPECT_EQ(name.max_width, kit::Length::px(150));
    // The name keeps its width, up to 150 pixels, and the subject takes what is left. The
    // subject's minimum width of 0 lets it become narrower than its text; without that, a long
    // subject would push the icons out instead of being truncated.
    EXPECT_EQ(name.grow, 0);
    EXPECT_EQ(name.shrink, 0);
    EXPECT_TRUE(name.text.truncate);
    const auto& subject = kt::get(tree, "subject-3").style();
    EXPECT_TRUE(subject.text.truncate);
    EXPECT_EQ(subject.min_width, kit::Length::px(0));
    EXPECT_GT(subject.grow, 0);
    const auto& line = kt::get(tree, "subject-3").children().front();
    ASSERT_EQ(line.extras()->highlights.size(), 1u);
    // The highlight starts at 5, the length of "Lunch", and runs to the end of the text. It sets
    // the weight back to normal as well as the colour, so the preview is not semibold in an unread
    // row.
    EXPECT_EQ(line.extras()->highlights[0],
              (kit::Highlight{5, line.text().size(), theme.muted_text, kit::Weight::normal}));
}

// The opposite of the full row: marks that do not apply are left out of the tree rather than drawn
// empty. A row neither open nor ticked has no background, only a hover colour.
TEST_F(RowElement, ReadSingleRowsShowNoCountMarksOrIcons) {
    auto r = row("a");
    r.unread = false;
    auto tree = draw(r);
    EXPECT_FALSE(kt::find(tree, "unread-3"));
    EXPECT_FALSE(kt::find(tree, "count-3"));
    EXPECT_FALSE(kt::find(tree, "attachment-3"));
    EXPECT_FALSE(kt::find(tree, "star-3"));
    EXPECT_FALSE(kt::find(tree, "check-3"));
    EXPECT_EQ(kt::text_style(tree, "subject-3").weight, kit::Weight::normal);
    EXPECT_FALSE(kt::get(tree, "row-3").style().background);
    EXPECT_EQ(kt::get(tree, "row-3").style().hover_background, theme.hover);
}

// Open and ticked rows share the selected background and lose their hover colour. The check box
// depends on something else: it appears as soon as any row is ticked, and it is filled and holds
// an icon only when this row is.
TEST_F(RowElement, SelectionColourAndCheckBoxes) {
    struct Case {
        RowLook look;
        bool selected;
        bool check;
        bool tick_icon;
    } cases[] = {
        {{.open = true}, true, false, false},
        {{.ticked = true, .any_ticked = true}, true, true, true},
        {{.any_ticked = true}, false, true, false},
    };
    for (const auto& c : cases) {
        auto tree = draw(row("a"), c.look);
        const auto& style = kt::get(tree, "row-3").style();
        EXPECT_EQ(style.background.has_value(), c.selected);
        EXPECT_EQ(style.hover_background.has_value(), !c.selected);
        const auto* check = kt::find(tree, "check-3");
        // Stops the test on a mismatch, since the lines below read through the pointer. The open
        // row has no check box and leaves the loop at the next line.
        ASSERT_EQ(check != nullptr, c.check);
        if (!check) continue;
        EXPECT_EQ(check->style().width, kit::Length::px(16));
        EXPECT_EQ(check->style().background, c.tick_icon ? theme.accent : theme.background);
        EXPECT_EQ(check->children().size(), c.tick_icon ? 1u : 0u);
    }
}

TEST_F(RowElement, ACheckClickDoesNotReachTheRow) {
    auto tree = draw(row("a"), {.any_ticked = true});
    EXPECT_TRUE(kt::click(tree, "check-3"));
    EXPECT_TRUE(kt::click(tree, "name-3"));
    // Exactly two entries: had the check box click bubbled up, a second "row" would stand between
    // them. The click on the name has no handler of its own in the log and does reach the row.
    EXPECT_EQ(log, (std::vector<std::string>{"check", "row"}));
}

TEST_F(RowElement, LoadMoreFollowsThePageLoad) {
    int clicks = 0;
    auto idle = load_more_item(
        false, [&](const kit::Click&, kit::Window&) { ++clicks; }, en);
    EXPECT_EQ(kt::text(idle, "load-more"), "Load more");
    EXPECT_TRUE(kt::click(idle, "load-more"));
    auto loading = load_more_item(
        true, [&](const kit::Click&, kit::Window&) { ++clicks; }, en);
    EXPECT_EQ(kt::text(loading, "load-more"), "Loading…");
    // While a page is loading the item takes no clicks, so a second request cannot start from it.
    // The counter is shared by both items and stays at 1.
    EXPECT_FALSE(kt::click(loading, "load-more"));
    EXPECT_EQ(clicks, 1);
}

TEST_F(RowElement, DayHeaderLabel) {
    when::ZoneOverride zone(plus_one);
    // The row is from 13:00 on the 9th. The second argument is the present: March 9 plus 36 hours
    // is 13:00 on the 10th local time, hence "Yesterday". Plus 13 hours is 14:00 on the 9th, the
    // same day.
    auto tree = day_header(row("a"), when::LocalDateTime::in_zone(march_9 + 36h, plus_one), en, theme);
    EXPECT_EQ(kt::text(tree), "Yesterday");
    EXPECT_EQ(kt::text(day_header(row("a"), when::LocalDateTime::in_zone(march_9 + 13h, plus_one), zh, theme)), "今天");
    // The same height as a conversation row, with the label at the lower edge, next to the rows it
    // heads.
    EXPECT_EQ(tree.style().height, kit::Length::px(34));
    EXPECT_EQ(tree.style().align_items, kit::Align::end);
}

// Dragging a ticked row takes the whole ticked group along, with a count as its label. An unticked
// row drags only itself even while a group exists, and so does a ticked row when no group is
// passed.
TEST(DraggedThreads, RowsDragThemselvesUnlessTickedInAGroup) {
    auto group = DraggedThreads::group({"t1", "t2", "t3", "t4", "t5"}, en);
    EXPECT_EQ(*group.label, "5 conversations");
    EXPECT_EQ(*DraggedThreads::group({"t1"}, en).label, "1 conversation");
    EXPECT_EQ(*DraggedThreads::group({"t1", "t2"}, zh).label, "2 个会话");

    auto ticked = DraggedThreads::for_row("t2", "Lunch", true, &group);
    EXPECT_EQ(*ticked.thread_ids, *group.thread_ids);
    EXPECT_EQ(*ticked.label, "5 conversations");
    auto unticked = DraggedThreads::for_row("t9", "Lunch", false, &group);
    EXPECT_EQ(*unticked.thread_ids, std::vector<std::string>{"t9"});
    EXPECT_EQ(*unticked.label, "Lunch");
    auto alone = DraggedThreads::for_row("t2", "(no subject)", true, nullptr);
    EXPECT_EQ(*alone.thread_ids, std::vector<std::string>{"t2"});
    EXPECT_EQ(*alone.label, "(no subject)");
}

TEST(DraggedThreads, PreviewIsCutAt280Pixels) {
    kt::TestApp kit;
    auto window = kit.app.open_window({});
    // The label has 400 characters and no space, so only a width limit together with truncation
    // can keep the preview small.
    auto preview = DraggedThreads::render(DraggedThreads::for_row("t", std::string(400, 'x'), false, nullptr), *window);
    EXPECT_EQ(preview.style().max_width, kit::Length::px(280));
    EXPECT_TRUE(preview.style().text.truncate);
    EXPECT_EQ(preview.style().background, kit::Theme::light().accent);
}

TEST(Selection, ModifiedClicks) {
    const auto rows = rows_of(8);
    struct Case {
        const char* what;
        TickedSet before;
        // The anchor is where a shift range starts; the open row is the fallback when there is no
        // anchor. Both are indexes into the rows, and either may be absent.
        std::optional<std::size_t> anchor, open;
        std::size_t clicked;
        bool toggle, shift;
        TickedSet after;
    } cases[] = {
        {"ctrl with another row open ticks both", {}, 0, 0, 3, true, false, {"t0", "t3"}},
        {"ctrl on the open row ticks it alone", {}, 3, 3, 3, true, false, {"t3"}},
        {"ctrl on a ticked row unticks it", {"t3"}, 3, 0, 3, true, false, {}},
        {"ctrl adds to ticks without the open row", {"t5"}, 5, 0, 3, true, false, {"t3", "t5"}},
        {"shift without anchor or open row ticks the row", {}, {}, {}, 4, false, true, {"t4"}},
        {"shift from the anchor", {}, 2, {}, 5, false, true, {"t2", "t3", "t4", "t5"}},
        {"shift backwards keeps other ticks",
         {"t3", "t4", "t5"},
         2,
         {},
         0,
         false,
         true,
         {"t0", "t1", "t2", "t3", "t4", "t5"}},
        {"shift from the open row", {}, {}, 6, 4, false, true, {"t4", "t5", "t6"}},
        {"an anchor past the end is clamped", {}, 30, {}, 5, false, true, {"t5", "t6", "t7"}},
        {"ctrl-shift is shift", {}, 1, {}, 2, true, true, {"t1", "t2"}},
        {"a click past the rows changes nothing", {"t1"}, 1, 1, 8, true, true, {"t1"}},
    };
    for (const auto& c : cases) {
        // update_selection changes the set in place, so each case works on its own copy.
        TickedSet ticked = c.before;
        update_selection(rows, ticked, c.anchor, c.open, c.clicked, c.toggle, c.shift);
        EXPECT_EQ(ticked, c.after) << c.what;
    }
}

TEST(Selection, CollectsLoadedTickedRowsInListOrder) {
    const auto rows = rows_of(5);
    // The ids are given out of order and include one that is not loaded. The results follow the
    // rows, t1 before t3, and leave "gone" out.
    const TickedSet ticked = {"t3", "gone", "t1"};
    EXPECT_EQ(collect_checked_thread_ids(rows, ticked), (std::vector<std::string>{"t1", "t3"}));
    EXPECT_EQ(collect_checked_message_ids(rows, ticked), (std::vector<std::string>{"m-t1", "m-t3"}));
    ConversationList list;
    list.rows = rows;
    EXPECT_EQ(list.row_of("t4"), 4u);
    EXPECT_EQ(list.row_of("gone"), std::nullopt);

    std::vector<model::Folder> folders(3);
    folders[0].id = "inbox";
    folders[1].id = "archive";
    folders[2].id = "work";
    // With false the given folder is left out, with true it stays in. A null folder excludes
    // nothing, whatever the flag would say.
    EXPECT_EQ(collect_folder_ids_except(folders, &folders[1], false), (std::vector<std::string>{"inbox", "work"}));
    EXPECT_EQ(collect_folder_ids_except(folders, &folders[1], true),
              (std::vector<std::string>{"inbox", "archive", "work"}));
    EXPECT_EQ(collect_folder_ids_except(folders, nullptr, false),
              (std::vector<std::string>{"inbox", "archive", "work"}));
}

}  // namespace
}  // namespace velmor::ui::workspace
