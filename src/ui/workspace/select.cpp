/*
 * Runs the conversation column: its selection state, its rows as a virtual list, the batch bar
 * over ticked rows, the row menu and the drop of dragged conversations on a folder. Rendering
 * reads the workspace and attaches listeners; a click changes the ticks, the anchor or the open
 * conversation, and the column is then drawn again. Ticks and the open conversation are kept by
 * thread id, while the anchor and the list items hold row indexes, which go stale when rows change
 * and are therefore checked against the rows before use.
 */
#include "ui/workspace/select.h"

#include <fmt/format.h>

#include <algorithm>

#include "config.h"
#include "platform/unicode.h"
#include "splits.h"
#include "ui/actions.h"
#include "ui/kit/input.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"
#include "ui/workspace/folder_names.h"
#include "ui/workspace/inbox_splits.h"
#include "ui/workspace/list_loading.h"
#include "ui/workspace/menus.h"
#include "ui/workspace/more.h"

namespace velmor::ui::workspace {

namespace {

using kit::Element;
using model::MessageSummary;

// Floors the wall-clock form of the received time to a day, so 00:10 and 23:50 of one date compare
// equal and list_rows can tell where a new day starts.
date::local_days stored_day(const MessageSummary& row) { return date::floor<date::days>(row.received_at.wall()); }

}  // namespace

// Opens a change to the list: advances the generation and takes a hold on the in-flight count. The
// hold is shared so that the callbacks of one change can carry it until one of them passes it to
// finish_list_change.
std::shared_ptr<ChangesInFlight::Hold> ConversationList::begin_list_change() {
    ++list_generation_;
    return std::make_shared<ChangesInFlight::Hold>(changes_in_flight.hold());
}

// The hold is released before the count is read, or this change would still count itself. With two
// changes in flight, the first finish gives false and leaves the pending flag alone, because &&
// stops early; the second gives true if a reload was waiting, and the exchange clears the flag so
// that the reload is reported once.
bool ConversationList::finish_list_change(ChangesInFlight::Hold& hold) {
    hold.release();
    ++list_generation_;
    return changes_in_flight.count() == 0 && std::exchange(reload_pending_, false);
}

// Subtracts no more than the total itself: the number is unsigned, so a total of 2 with 3 rows
// removed becomes 0 instead of wrapping round to a huge count. An unknown total stays unknown.
void ConversationList::count_removed_rows(std::size_t removed) {
    if (total) *total -= std::min<std::uint64_t>(*total, removed);
}

// The active split is held as a key and looked up among the custom splits at each call, so there
// is no second copy to keep in step when the splits are edited.
splits::Split ConversationList::current_split() const { return splits::split_of_key(custom_splits, active_split); }

// Drops what belongs to the loaded rows but leaves the chosen folder, search or Starred view as
// they are, so that a new load can fill the emptied list. With more_task gone, the load-more item
// no longer counts as busy.
void ConversationList::clear() {
    rows.clear();
    ticked.clear();
    anchor_.reset();
    total.reset();
    list_error.reset();
    more = false;
    more_task.reset();
}

// Keeps the rows, their total and `more`. The anchor has to go along with the ticks because it is
// a bare index and would point at some other conversation once the rows are replaced.
void ConversationList::forget_ticks_and_paging() {
    ticked.clear();
    anchor_.reset();
    more_task.reset();
}

// Searches from the top, in time linear in the loaded rows. The index is good until the rows next
// change, so callers that wait for something keep the thread id and look it up again.
std::optional<std::size_t> ConversationList::row_of(std::string_view thread_id) const {
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].thread_id == thread_id) return i;
    return std::nullopt;
}

// Gives back the index the row had, which now belongs to the row that followed it, or is one past
// the end if it was the last; remove_row uses this to choose what to open next. The total drops by
// one with the row. A thread without a loaded row changes nothing, not even the total.
std::optional<std::size_t> ConversationList::erase_row(std::string_view thread_id) {
    const auto index = row_of(thread_id);
    if (!index) return std::nullopt;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(*index));
    count_removed_rows(1);
    note_list_change();
    return index;
}

// The selection side of a plain click: the ticks go, and the row becomes the start of a later
// Shift range.
void ConversationList::select_only(std::size_t ix) {
    ticked.clear();
    anchor_ = ix;
}

// The anchor moves with a Ctrl click but stays put on Shift, so that successive ranges start from
// the same row: with the anchor at 2, Shift on 5 ticks 2 to 5, and Shift on 7 then ticks 2 to 7.
// Ranges add ticks and never take them away, so a following Shift on 3 leaves all of these ticked.
void ConversationList::tick(std::size_t ix, kit::Modifiers modifiers, std::optional<std::size_t> open_row) {
    update_selection(rows, ticked, anchor_, open_row, ix, modifiers.ctrl, modifiers.shift);
    if (!modifiers.shift) anchor_ = ix;
}

// A thread without a loaded row gets no tick, since the batch commands collect their ids from the
// rows; false tells the caller that nothing changed and no redraw is needed.
bool ConversationList::toggle_tick(const std::string& thread_id) {
    const auto row = row_of(thread_id);
    if (!row) return false;
    if (!ticked.erase(thread_id)) ticked.insert(thread_id);
    anchor_ = *row;
    return true;
}

// Replaces the set with the loaded rows. Conversations on pages not fetched yet are left out, even
// though the total counts them.
void ConversationList::tick_all() { ticked = thread_ids_of(rows); }

// Decides what a right press acts on. With rows 1 and 4 ticked, a press on 4 returns true and
// keeps both, so the menu covers the group; a press on 3 drops both ticks, makes 3 the anchor and
// returns false, which tells the caller to open that row. The caller must check `ix` first,
// because the row is read here without a bounds check.
bool ConversationList::press_keeps_ticks(std::size_t ix) {
    if (!ticked.empty()) {
        if (ticked.contains(rows[ix].thread_id)) return true;
        ticked.clear();
    }
    anchor_ = ix;
    return false;
}

// Day headers take up places in the virtual list, so a row index is not a scroll position. The
// items are laid out again here to translate one into the other.
void ConversationList::scroll_to_row(std::size_t ix) const {
    list_scroll_.scroll_to_item(list_position_of_row(list_rows(rows, more), ix));
}

// Lays the rows out as one flat item list. Two rows of one day and one of the day before, with
// `more` set, give header 0, row 0, row 1, header 2, row 2, load-more. A header carries the index
// of the row below it. Each day is compared with that of the previous row alone, so one header per
// day depends on the rows coming in date order.
std::vector<ListRow> list_rows(std::span<const MessageSummary> rows, bool more) {
    std::vector<ListRow> items;
    // An estimate of one header per eight rows, with two places to spare for the load-more item
    // and rounding: 40 rows reserve 47 places. A list with more days than that merely costs
    // another allocation.
    items.reserve(rows.size() + rows.size() / 8 + 2);
    std::optional<date::local_days> day;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto this_day = stored_day(rows[i]);
        // An empty optional compares unequal to any day, which gives the first row its header
        // without a special case.
        if (day != this_day) {
            items.push_back(ListRow::day_header(i));
            day = this_day;
        }
        items.push_back(ListRow::conversation(i));
    }
    if (more) items.push_back(ListRow::load_more());
    return items;
}

// Finds where a row stands among the items, headers included. The test below tells which items
// sort before the wanted one: those with a smaller index, and the header with the same index,
// since it stands right above its row. In header 0, row 0, row 1, header 2, row 2, the search for
// row 2 ends at position 4.
std::size_t list_position_of_row(std::span<const ListRow> items, std::size_t ix) {
    // Items are in row order, so the conversation item is found by bisection.
    const auto it = std::lower_bound(items.begin(), items.end(), ix, [](const ListRow& item, std::size_t row) {
        // The load-more item stands for no row and comes last, so it must sort after any row asked
        // for; its index takes no part, or the order that the bisection relies on could break.
        if (item.kind == ListRow::Kind::LoadMore) return false;
        return item.index < row || (item.index == row && item.kind == ListRow::Kind::DayHeader);
    });
    if (it != items.end() && it->kind == ListRow::Kind::Conversation && it->index == ix)
        return static_cast<std::size_t>(it - items.begin());
    // Reached when `ix` has no item, as for an index past the rows: the search then stops at the
    // load-more item or at the end, and the bare index goes back.
    return ix;
}

// The view may point into `row`, so it has to be used or copied before that row changes or goes
// away.
std::string_view subject_text(const MessageSummary& row, const i18n::Texts& texts) {
    return row.subject.empty() ? texts.no_subject : std::string_view(row.subject);
}

// Joins subject and preview into one text so that they are cut off together at the edge of the
// column. muted_from is the byte offset where the subject ends: for the subject "Hi" it is 2, and
// the dash and preview after it are drawn muted. Without a preview it equals the length, and the
// muted span is empty.
SubjectLine subject_line(const MessageSummary& row, const i18n::Texts& texts) {
    SubjectLine line{std::string(subject_text(row, texts)), 0};
    line.muted_from = line.text.size();
    if (!row.preview.empty()) {
        line.text += " \u2014 ";
        line.text += row.preview;
    }
    return line;
}

// Names the first person of the list alone, by name or else by address. The user's own address
// turns into the word for "me", whatever its ASCII case. An empty own address means it is not
// known, and the comparison is skipped, or an entry with an empty address would pass for the user.
std::string row_display_name(const MessageSummary& row, bool recipients, std::string_view own_address,
                             const i18n::Texts& texts) {
    const auto& list = recipients ? row.to : row.from;
    if (list.empty()) return std::string(texts.unknown_sender);
    const auto& first = list.front();
    if (!own_address.empty() && unicode::equal_ignoring_ascii_case(first.email, own_address))
        return std::string(texts.me);
    return first.name ? *first.name : first.email;
}

// English needs a singular for exactly 1, while 0 and 2 take the plural; the Chinese text has one
// form for all numbers.
std::string conversation_count_text(std::uint64_t count, const i18n::Texts& texts) {
    if (!i18n::english(texts)) return fmt::format("共 {} 个会话", count);
    return count == 1 ? std::string("1 conversation") : fmt::format("{} conversations", count);
}

std::string selected_count_text(std::size_t count, const i18n::Texts& texts) {
    if (!i18n::english(texts)) return fmt::format("已选 {} 个会话", count);
    return count == 1 ? std::string("1 conversation selected") : fmt::format("{} conversations selected", count);
}

// The count is read and the label built before the ids are moved into the payload. Label and ids
// sit behind shared pointers, so handing the group to each ticked row copies two pointers and not
// the whole id list.
DraggedThreads DraggedThreads::group(std::vector<std::string> thread_ids, const i18n::Texts& texts) {
    const auto n = thread_ids.size();
    std::string label = !i18n::english(texts) ? fmt::format("{} 个会话", n)
                        : n == 1              ? std::string("1 conversation")
                                              : fmt::format("{} conversations", n);
    return {std::make_shared<const std::string>(std::move(label)),
            std::make_shared<const std::vector<std::string>>(std::move(thread_ids))};
}

// A ticked row drags the whole group, and an unticked row drags itself even while others are
// ticked. `group` is null below two ticks, so a lone ticked row also goes by itself, under its own
// subject.
DraggedThreads DraggedThreads::for_row(std::string_view thread_id, std::string_view subject, bool ticked,
                                       const DraggedThreads* group) {
    if (ticked && group) return *group;
    return {std::make_shared<const std::string>(subject),
            std::make_shared<const std::vector<std::string>>(std::vector<std::string>{std::string(thread_id)})};
}

// The preview is drawn from the payload and the window alone, so the theme comes from the window's
// app. A payload without a label gives an empty preview.
Element DraggedThreads::render(const DraggedThreads& payload, kit::Window& window) {
    const kit::Theme& theme = window.app().theme();
    return kit::div()
        .id("drag-preview")
        .py_rem(0.375f)
        .px_rem(0.75f)
        .rounded_px(6)
        .bg(theme.accent)
        .text_color(theme.accent_text)
        .text_sm()
        .max_w_px(280)
        .truncate()
        .child(payload.label ? std::string_view(*payload.label) : std::string_view());
}

// Applies one click to the tick set. Shift wins over Ctrl, a click with neither changes nothing,
// and an index past the rows is ignored. The anchor is taken by value and stays as it is;
// ConversationList::tick moves it afterwards.
void update_selection(std::span<const MessageSummary> rows, TickedSet& ticked, std::optional<std::size_t> anchor,
                      std::optional<std::size_t> open_row, std::size_t clicked, bool toggle, bool shift) {
    const std::size_t n = rows.size();
    if (clicked >= n) return;
    if (shift) {
        // The range starts at the anchor, else at the open row, else at the clicked row, which
        // then is ticked alone. The clamp covers an anchor left from a longer list: anchor 9 with
        // 5 rows starts at 4. The subtraction can't wrap, since `clicked < n` means there is at
        // least one row. The loop bounds let the range run upwards as well as down.
        const std::size_t start = std::min(anchor.value_or(open_row.value_or(clicked)), n - 1);
        for (std::size_t i = std::min(start, clicked); i <= std::max(start, clicked); ++i)
            ticked.insert(rows[i].thread_id);
        return;
    }
    if (!toggle) return;
    const std::string& id = rows[clicked].thread_id;
    // The first Ctrl click takes the open conversation along, as it already looks selected: with
    // row 2 open and nothing ticked, Ctrl on 5 ticks both. The open row itself is excluded,
    // because the toggle below would take its new tick straight off again.
    if (ticked.empty() && open_row && *open_row < n && rows[*open_row].thread_id != id)
        ticked.insert(rows[*open_row].thread_id);
    // erase returns how many ids it removed, so 0 means that the row was not ticked and gets its
    // tick now.
    if (!ticked.erase(id)) ticked.insert(id);
}

// Walks the rows rather than the set, so the ids come out in list order, and a tick whose row is
// no longer loaded is left out.
std::vector<std::string> collect_checked_thread_ids(std::span<const MessageSummary> rows, const TickedSet& ticked) {
    std::vector<std::string> ids;
    if (ticked.empty()) return ids;
    for (const auto& row : rows)
        if (ticked.contains(row.thread_id)) ids.push_back(row.thread_id);
    return ids;
}

// The same walk as for thread ids, but it takes the id of the message that the row summarises: one
// id per ticked row, not one for each message in the conversation.
std::vector<std::string> collect_checked_message_ids(std::span<const MessageSummary> rows, const TickedSet& ticked) {
    std::vector<std::string> ids;
    if (ticked.empty()) return ids;
    for (const auto& row : rows)
        if (ticked.contains(row.thread_id)) ids.push_back(row.id);
    return ids;
}

// `keep_all` overrides `leave_out`, and a null `leave_out` leaves nothing out. Folders are
// compared by id, so the pointer need not point into `folders`.
std::vector<std::string> collect_folder_ids_except(std::span<const model::Folder> folders,
                                                   const model::Folder* leave_out, bool keep_all) {
    std::vector<std::string> ids;
    ids.reserve(folders.size());
    for (const auto& folder : folders)
        if (keep_all || !leave_out || folder.id != leave_out->id) ids.push_back(folder.id);
    return ids;
}

// Empty when no conversation is open and also when the open one has no loaded row, as after a
// change of list; callers treat the two alike. The search runs over the current rows, so a
// returned index is in range at that moment.
std::optional<std::size_t> open_row(const Workspace& ws) {
    return ws.reading.open_thread ? ws.list.row_of(*ws.reading.open_thread) : std::nullopt;
}

// Names the row whose menu the menu key opens. The open row comes first, then the anchor, which is
// checked against the size because it can outlast a longer list. With neither, the name is empty.
std::string row_menu_key_target(const Workspace& ws) {
    auto row = open_row(ws);
    if (!row && ws.list.anchor() && *ws.list.anchor() < ws.list.rows.size()) row = ws.list.anchor();
    return row ? "row-" + std::to_string(*row) : std::string();
}

// The name uses the folder's position in the folder list, not its id. The test for a current
// folder sits in the loop condition, so without one the loop never starts and the name is empty.
std::string folder_menu_key_target(const Workspace& ws) {
    for (std::size_t i = 0; ws.list.current_folder && i < ws.folders.list.size(); ++i)
        if (ws.folders.list[i].id == *ws.list.current_folder) return "folder-" + std::to_string(i);
    return {};
}

// Draws a row from the values it is given and never touches the workspace, so all state has to
// come through `look` and `handlers`. The height is the fixed list_item_height, which the uniform
// list is built with; day_header and load_more_item keep to the same height, or items would no
// longer line up with their scroll positions.
Element conversation_row(std::size_t ix, const MessageSummary& row, const RowLook& look, const DraggedThreads* group,
                         RowHandlers handlers, const i18n::Texts& texts, const kit::Theme& theme) {
    const auto weight = row.unread ? kit::Weight::semibold : kit::Weight::normal;
    auto el = kit::div()
                  .id("row", ix)
                  .flex_row()
                  .h_px(list_item_height)
                  .w_full()
                  .text_sm()
                  .px_rem(1)
                  .gap_rem(0.625f)
                  .items_center()
                  .cursor_pointer();
    // An open or ticked row keeps its selection colour under the pointer.
    look.open || look.ticked ? el.bg(theme.selection) : el.hover_bg(theme.hover);
    // The drag payload is made anew at each render and so follows the current ticks. The handlers
    // are moved out one by one, each used once.
    el.on_click(std::move(handlers.click))
        .on_mouse_down(kit::MouseButton::right, std::move(handlers.right_press))
        .on_drag(DraggedThreads::for_row(row.thread_id, subject_text(row, texts), look.ticked, group),
                 DraggedThreads::render);

    // Placed absolutely at the left edge, so the mark takes no room in the flex row and the text
    // doesn't shift when a conversation is read.
    if (row.unread)
        el.child(kit::div()
                     .id("unread", ix)
                     .absolute()
                     .left_px(0)
                     .top_px(9)
                     .w_px(6)
                     .h_px(16)
                     .rounded_right_px(3)
                     .bg(theme.accent));
    // The boxes show on all rows as soon as one row is ticked, so that the others can be added
    // without holding a key.
    if (look.any_ticked) {
        auto check = kit::div()
                         .id("check", ix)
                         .size_px(16)
                         .flex_none()
                         .border_px(1)
                         .rounded_px(4)
                         .cursor_pointer()
                         .items_center()
                         .justify_center()
                         .border_color(look.ticked ? theme.accent : theme.border)
                         .bg(look.ticked ? theme.accent : theme.background)
                         .on_click(std::move(handlers.check));
        if (look.ticked) check.child(kit::icon("check").size_px(12).text_color(theme.accent_text));
        el.child(std::move(check));
    }
    // The fixed width lets the names of all rows start at the same place, whatever the length of
    // the time.
    el.child(kit::div()
                 .id("time", ix)
                 .w_px(40)
                 .flex_none()
                 .items_end()
                 .text_xs()
                 .text_color(theme.muted_text)
                 .child(row.time_text.view()));
    el.child(kit::div()
                 .id("name", ix)
                 .max_w_px(row_name_width)
                 .flex_none()
                 .truncate()
                 .font_weight(weight)
                 .child(row_display_name(row, look.recipients, look.own_address, texts)));
    // A conversation of a single message shows no number.
    if (row.thread_size >= 2)
        el.child(kit::div()
                     .id("count", ix)
                     .flex_none()
                     .text_xs()
                     .text_color(theme.muted_text)
                     .child(std::to_string(row.thread_size)));
    auto line = subject_line(row, texts);
    const std::size_t end = line.text.size();
    // The span runs to the end of the text and sets normal weight along with the muted colour, so
    // the semibold of an unread row covers the subject and not the preview. Without min_w_0 the
    // cell could refuse to get narrower than its text, and there would be nothing to truncate.
    el.child(kit::div()
                 .id("subject", ix)
                 .grow()
                 .shrink()
                 .min_w_0()
                 .truncate()
                 .font_weight(weight)
                 .child(kit::styled_text(line.text, {{line.muted_from, end, theme.muted_text, kit::Weight::normal}})));
    if (row.has_attachment)
        el.child(kit::icon("paperclip").id("attachment", ix).flex_none().text_color(theme.muted_text));
    if (row.flagged) el.child(kit::icon("star").id("star", ix).flex_none().text_color(theme.star));
    return kit::context_menu(std::move(el), std::move(handlers.menu));
}

// Label and busy state follow the same flag, so the button reads as loading for as long as a page
// is on its way.
Element load_more_item(bool loading, kit::Handler<kit::Click> click, const i18n::Texts& texts) {
    return kit::div()
        .w_full()
        .h_px(list_item_height)
        .flex_row()
        .items_center()
        .justify_center()
        .child(kit::button("load-more", loading ? texts.loading : texts.load_more)
                   .busy(loading)
                   .on_click(std::move(click)));
}

// `now` is passed in as the day against which the label is worded. The text sits at the bottom of
// its fixed-height box, closer to the rows it heads than to those of the day above.
Element day_header(const MessageSummary& first, const when::LocalDateTime& now, const i18n::Texts& texts,
                   const kit::Theme& theme) {
    const auto label =
        when::day_label(when::LocalDateTime::local(first.received_at.instant), now, i18n::english(texts));
    return kit::div()
        .flex_row()
        .w_full()
        .h_px(list_item_height)
        .items_end()
        .px_rem(1)
        .pb_rem(0.25f)
        .child(kit::text(label).text_xs().font_medium().text_color(theme.muted_text));
}

}  // namespace velmor::ui::workspace

namespace velmor::ui {

namespace {

using kit::Context;
using kit::Element;
using model::FolderRole;
using workspace::DraggedThreads;
using workspace::ListRow;

bool lists_role(const Workspace& ws, FolderRole role) { return workspace::shown_role(ws) == role; }

// Sent and Drafts name who the mail went to.
bool names_recipients(const Workspace& ws) {
    return lists_role(ws, FolderRole::Sent) || lists_role(ws, FolderRole::Drafts);
}

// A menu entry that runs `f(workspace, cx)` on the workspace as it is when chosen.
template <class F>
std::function<void(kit::Window&)> on_workspace(const kit::WeakEntity<Workspace>& weak, F f) {
    // The callback holds a weak handle, so an open menu doesn't keep the workspace alive, and no
    // reference from the time of the render is carried along.
    return [weak, f = std::move(f)](kit::Window& window) {
        weak.update_in(&window, [&](Workspace& ws, Context<Workspace>& cx) { f(ws, cx); });
    };
}

// Adds a line only after an item, so a group that turned out empty leaves neither a line at the
// top nor two in a row.
void separate(kit::Menu& menu) {
    if (!menu.items.empty() && menu.items.back().kind != kit::MenuItem::Kind::separator) menu.separator();
}

// The rows the menu acts on: the ticked ones, else the open conversation's.
std::vector<model::MessageSummary> menu_selection(const Workspace& ws) {
    if (!ws.list.ticked.empty()) return workspace::collect_checked_rows(ws.list.rows, ws.list.ticked);
    const auto row = workspace::open_row(ws);
    if (!row) return {};
    // open_row has just found this index in the same rows, so it needs no further check.
    return {ws.list.rows[*row]};
}

// None of these callbacks looks at the ticks, which is why render_row_menu adds them only while
// fewer than two rows are ticked. Drafts get no new-window entry, in line with the double click in
// click_row.
void add_answer_items(kit::Menu& menu, const Workspace& ws, const kit::WeakEntity<Workspace>& weak) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    if (!lists_role(ws, FolderRole::Drafts))
        menu.item("menu-open-window", std::string(panes.open_in_new_window),
                  on_workspace(weak,
                               [](Workspace& w, auto& cx) {
                                   // Read again at the moment of choosing, because the
                                   // conversation may have been closed while the menu was open.
                                   if (w.reading.open_thread) w.open_in_new_window(*w.reading.open_thread, cx);
                               }),
                  "icons/external-link.svg");
    const auto answer = [&](const char* id, std::string_view label, AnswerKind kind, const char* icon) {
        menu.item(id, std::string(label),
                  on_workspace(weak, [kind](Workspace& w, auto& cx) { w.answer_newest(kind, cx); }), icon);
    };
    answer("menu-reply", ws.texts->reply_button, AnswerKind::Reply, "icons/reply.svg");
    answer("menu-reply-all", ws.texts->reply_all_button, AnswerKind::ReplyAll, "icons/reply-all.svg");
    answer("menu-forward", ws.texts->forward_button, AnswerKind::Forward, "icons/forward.svg");
}

// What is offered is settled when the menu is built, but a callback carries just the kind of its
// target; the conversations to move are worked out when the entry is chosen.
void add_move_items(kit::Menu& menu, const Workspace& ws, const kit::WeakEntity<Workspace>& weak) {
    using Kind = model::MoveTarget::Kind;
    using Inbox = workspace::MoveChoices::InboxItem;
    const auto choices = workspace::move_choices(ws);
    const auto move = [&](const char* id, std::string_view label, Kind kind, const char* icon) {
        menu.item(id, std::string(label),
                  on_workspace(weak,
                               [kind](Workspace& w, auto& cx) {
                                   workspace::move_selection_in(w, {kind, {}}, cx);
                               }),
                  icon);
    };
    if (choices.can_archive)
        menu.item("menu-archive", std::string(ws.texts->archive_action),
                  on_workspace(weak,
                               [](Workspace& w, auto& cx) {
                                   if (kit::Window* window = cx.window()) workspace::archive(w, *window, cx);
                               }),
                  "icons/archive.svg");
    // One test settles both the label and the target, so an entry that says it deletes for good
    // can't turn into a move to Trash, nor the other way round.
    const bool forever = workspace::delete_target(ws).kind == Kind::DeleteForever;
    move("menu-delete", forever ? ws.texts->delete_forever : ws.texts->delete_,
         forever ? Kind::DeleteForever : Kind::Trash, "icons/trash.svg");
    // Both wordings lead to the same move to the Inbox; whether the entry reads as "not spam"
    // changes the label alone.
    if (choices.inbox_item != Inbox::None)
        move("menu-to-inbox", choices.inbox_item == Inbox::NotSpam ? ws.texts->not_spam : ws.texts->move_to_inbox,
             Kind::Inbox, "icons/inbox.svg");
    if (choices.can_junk) move("menu-junk", ws.texts->mark_as_spam, Kind::Junk, "icons/octagon-alert.svg");
    // build_move_submenu takes the menu by value, so the menu is moved in and assigned back. An
    // empty list of entries is caught first, so no empty submenu appears.
    const auto entries = workspace::collect_move_menu_entries(ws.folders.list, *ws.texts, choices.candidates);
    if (!entries.empty())
        menu =
            workspace::build_move_submenu(std::move(menu), "icons/folder-input.svg", ws.texts->move_to, entries, weak);
}

// Each entry goes one way for the whole selection: star unless all rows have a star, mark read as
// soon as one is unread. With one starred and one plain row, the entry stars both. An empty
// selection counts as all starred and none unread, so it shows the unstar and mark-unread wording.
void add_flag_items(kit::Menu& menu, const Workspace& ws, const kit::WeakEntity<Workspace>& weak) {
    const auto selection = menu_selection(ws);
    const bool all_flagged = std::ranges::all_of(selection, &model::MessageSummary::flagged);
    const bool none_unread = std::ranges::none_of(selection, &model::MessageSummary::unread);
    const bool star = !all_flagged;
    menu.item("menu-star", std::string(star ? ws.texts->star : ws.texts->unstar),
              on_workspace(weak,
                           [star](Workspace& w, auto& cx) {
                               if (!w.list.ticked.empty()) return workspace::toggle_star_ticked(w, star, cx);
                               const auto row = workspace::open_row(w);
                               // toggle_star flips whatever state it finds, so the row is compared
                               // with the wanted state first. Had the star changed while the menu
                               // was open, an unchecked flip would do the opposite of what the
                               // entry says.
                               if (row && w.list.rows[*row].flagged != star) workspace::toggle_star(w, cx);
                           }),
              star ? "icons/star.svg" : "icons/star-off.svg");
    const bool read = !none_unread;
    menu.item("menu-read", std::string(read ? i18n::pane_texts(*ws.texts).mark_read : ws.texts->mark_unread),
              on_workspace(weak, [read](Workspace& w, auto& cx) { workspace::set_read(w, read, cx); }),
              read ? "icons/mail-open.svg" : "icons/mail.svg");
}

// Ctrl or Shift changes the ticks and opens nothing; the open row is passed along as a possible
// start of the range and as the row that a first Ctrl click takes in. A plain click drops the
// ticks and opens the conversation.
void select_row(Workspace& ws, std::size_t ix, kit::Modifiers modifiers, Context<Workspace>& cx) {
    if (modifiers.ctrl || modifiers.shift) {
        ws.list.tick(ix, modifiers, workspace::open_row(ws));
    } else {
        ws.list.select_only(ix);
        // The index comes from the render that made the listener, and the list may have become
        // shorter since.
        if (ix < ws.list.rows.size()) ws.open_conversation(ws.list.rows[ix].thread_id, cx);
    }
    cx.notify();
}

// A right press: the row menu acts on the ticked rows, or on the row it opens.
void select_for_menu(Workspace& ws, std::size_t ix, Context<Workspace>& cx) {
    // Has to come before press_keeps_ticks, which reads the row without a check of its own.
    if (ix >= ws.list.rows.size()) return;
    if (ws.list.press_keeps_ticks(ix)) return;
    // With no ticks left, menu_selection falls back to the open conversation, so the pressed row
    // has to be opened for the menu to act on it.
    cx.focus(ws.focus_handle);
    ws.open_conversation(ws.list.rows[ix].thread_id, cx);
    cx.notify();
}

// The row of `rows[ix]`, or the load-more item for an index past the rows.
Element render_conversation_row(Workspace& ws, std::size_t ix, const DraggedThreads* group, const kit::Theme& theme,
                                Context<Workspace>& cx) {
    if (ix >= ws.list.rows.size())
        return workspace::load_more_item(
            ws.list.more_task.has_value(),
            cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) { workspace::load_more(w, wcx); }),
            *ws.texts);
    const auto& row = ws.list.rows[ix];
    // `own_address` is a view into the client's session name and is used within this call. Without
    // a client it is empty, and row_display_name then shows nobody as the user.
    const workspace::RowLook look{
        .open = ws.reading.open_thread == row.thread_id,
        .ticked = ws.list.ticked.contains(row.thread_id),
        .any_ticked = !ws.list.ticked.empty(),
        .recipients = names_recipients(ws),
        .own_address = ws.client ? std::string_view(ws.client->session_username) : std::string_view(),
    };
    // Given by position: click on the row, right press, click on the check box, menu. The
    // listeners keep the index, not a reference to the row, which a later change of the list would
    // leave dangling.
    workspace::RowHandlers handlers{
        cx.listener([ix](Workspace& w, const kit::Click& click, Context<Workspace>& wcx) {
            workspace::click_row(w, ix, click, wcx);
        }),
        cx.listener(
            [ix](Workspace& w, const kit::MouseDown&, Context<Workspace>& wcx) { select_for_menu(w, ix, wcx); }),
        cx.listener(
            [ix](Workspace& w, const kit::Click&, Context<Workspace>& wcx) { workspace::click_check(w, ix, wcx); }),
        cx.menu_builder([](Workspace&, kit::Window& window, Context<Workspace>& wcx) {
            return workspace::render_row_menu({}, wcx.weak_entity(), window, wcx);
        }),
    };
    return workspace::conversation_row(ix, row, look, group, std::move(handlers), *ws.texts, theme);
}

// One item of the virtual list.
Element build_list_row(Workspace& ws, ListRow item, const DraggedThreads* group, const kit::Theme& theme,
                       Context<Workspace>& cx) {
    switch (item.kind) {
    case ListRow::Kind::Conversation: return render_conversation_row(ws, item.index, group, theme, cx);
    // An index equal to the number of rows is how render_conversation_row recognises the load-more
    // item. It can't be dragged, so no group is passed.
    case ListRow::Kind::LoadMore: return render_conversation_row(ws, ws.list.rows.size(), nullptr, theme, cx);
    case ListRow::Kind::DayHeader: break;
    }
    // The items are a snapshot from the last render, so a header may name a row that has gone
    // since. An empty block of the usual height keeps the items after it in place.
    if (item.index >= ws.list.rows.size()) return kit::div().w_full().h_px(workspace::list_item_height);
    // The cast gives the time in nanoseconds whatever tick the platform's system_clock uses.
    const auto now = when::LocalDateTime::local(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
    return workspace::day_header(ws.list.rows[item.index], now, *ws.texts, theme);
}

// The elements of the items in `range` that lie inside `items`, in order.
std::vector<Element> render_list_rows(kit::ItemRange range, std::span<const ListRow> items, Workspace& ws,
                                      const DraggedThreads* group, const kit::Theme& theme, Context<Workspace>& cx) {
    std::vector<Element> out;
    // The range asked for may reach past the snapshot: 8 to 12 over 10 items yields items 8 and 9,
    // and a range that starts at 10 yields nothing.
    const std::size_t end = std::min(range.end, items.size());
    if (range.begin >= end) return out;
    out.reserve(end - range.begin);
    for (std::size_t i = range.begin; i < end; ++i) out.push_back(build_list_row(ws, items[i], group, theme, cx));
    return out;
}

}  // namespace

// Adds the groups in order, answers, moves, flags and the tick entry, with a line between them. If
// the workspace is gone, the menu comes back as it was passed in.
kit::Menu workspace::render_row_menu(kit::Menu menu, const kit::WeakEntity<Workspace>& weak, kit::Window&,
                                     Context<Workspace>&) {
    // `live` keeps the workspace alive until the function returns, so the reference taken from it
    // below stays valid.
    const auto live = weak.upgrade();
    if (!live) return menu;
    const Workspace& ws = live.read();
    const auto& panes = i18n::pane_texts(*ws.texts);
    // One ticked row still counts as a single conversation: the answer entries stay, and the last
    // entry toggles a tick. From two ticks on, that entry clears them all.
    const bool several = ws.list.ticked.size() >= 2;
    if (!several) add_answer_items(menu, ws, weak);
    separate(menu);
    add_move_items(menu, ws, weak);
    separate(menu);
    add_flag_items(menu, ws, weak);
    separate(menu);
    if (several)
        // Not the batch bar's shorter Chinese word.
        menu.item("menu-tick", i18n::english(*ws.texts) ? "Clear" : "取消选择",
                  on_workspace(weak, [](Workspace& w, auto& cx) { workspace::clear_ticks(w, cx); }), "icons/x.svg");
    else
        menu.item("menu-tick", std::string(panes.tick),
                  on_workspace(weak, [](Workspace& w, auto& cx) { workspace::toggle_check(w, cx); }),
                  "icons/check.svg");
    return menu;
}

// Brings a row into view, opens it and fetches ahead. With 50 rows loaded, opening index 47 or
// later asks for the next page, unless one is already on its way or there is none. The test adds 3
// to the index because taking 3 from the size would wrap in a list of fewer than three rows.
void workspace::open_list_item(Workspace& ws, std::size_t ix, Context<Workspace>& cx) {
    if (ix >= ws.list.rows.size()) return;
    // A copy, so that the id doesn't depend on the row staying in place while the workspace
    // changes.
    const std::string thread = ws.list.rows[ix].thread_id;
    ws.list.scroll_to_row(ix);
    ws.open_conversation(thread, cx);
    // One of the last three loaded rows: fetch the next page before the user reaches the end.
    if (ix + 3 >= ws.list.rows.size() && !ws.list.more_task.has_value() && ws.list.more) {
        workspace::load_more(ws, cx);
        cx.notify();
    }
}

void workspace::click_row(Workspace& ws, std::size_t ix, const kit::Click& click, Context<Workspace>& cx) {
    // The mail keys are bound to the list area, which tracks this handle, so a click gives the
    // list its keys back after the user was in the search box.
    if (!cx.is_focused(ws.focus_handle)) cx.focus(ws.focus_handle);
    // A double click opens a window, except in Drafts, where it opens the draft again.
    if (click.count == 2 && !lists_role(ws, FolderRole::Drafts) && ix < ws.list.rows.size()) {
        ws.open_in_new_window(ws.list.rows[ix].thread_id, cx);
        // Leaves before select_row, so this click neither changes the ticks nor opens the
        // conversation in the reader as well.
        return;
    }
    select_row(ws, ix, click.modifiers, cx);
}

// A click on the box counts as a Ctrl click on its row, so both go through the same code for the
// tick and the anchor.
void workspace::click_check(Workspace& ws, std::size_t ix, Context<Workspace>& cx) {
    select_row(ws, ix, kit::Modifiers{.ctrl = true}, cx);
}

// Works on the open conversation, not on the anchor. If that conversation has no loaded row,
// nothing was ticked and no redraw is asked for.
void workspace::toggle_check(Workspace& ws, Context<Workspace>& cx) {
    if (!ws.reading.open_thread) return;
    if (ws.list.toggle_tick(*ws.reading.open_thread)) cx.notify();
}

namespace {

// The batch bar's buttons by the role of the listed folder (none for a search, the Starred view
// or a folder that is not found).
Element small_button(std::string id, std::string_view label) {
    return kit::button(std::move(id), label).variant(kit::ButtonVariant::flat).text_xs();
}

// Drawn while at least one row is ticked. The loop finds out whether any ticked row is unread or
// without a star, and this sets both the wording and the direction of the last two buttons: one
// unread row among five makes the button mark all five as read.
Element batch_bar(Workspace& ws, const workspace::FolderCommands& commands, Context<Workspace>& cx) {
    const auto& panes = i18n::pane_texts(*ws.texts);
    bool some_unread = false;
    bool some_unflagged = false;
    for (const auto& row : ws.list.rows) {
        if (!ws.list.ticked.contains(row.thread_id)) continue;
        some_unread = some_unread || row.unread;
        some_unflagged = some_unflagged || !row.flagged;
    }
    const bool move_open = ws.popups.open == ReaderPopup::MoveTo;

    // In a narrow column the two buttons go below the count rather than over it.
    auto first = kit::div()
                     .flex_row()
                     .flex_wrap()
                     .items_center()
                     .gap_px(6)
                     .child(kit::div()
                                .id("batch-label")
                                .grow()
                                .min_w_0()
                                .font_semibold()
                                .text_sm()
                                .child(workspace::selected_count_text(ws.list.ticked.size(), *ws.texts)))
                     .child(small_button("batch-all", panes.select_all)
                                .on_click(cx.listener([](Workspace& ws, const kit::Click&, Context<Workspace>& wcx) {
                                    ws.list.tick_all();
                                    wcx.notify();
                                })))
                     .child(small_button("batch-clear", panes.clear_selection)
                                .on_click(cx.listener([](Workspace& ws, const kit::Click&, Context<Workspace>& wcx) {
                                    workspace::clear_ticks(ws, wcx);
                                })));

    std::vector<Element> actions;
    if (commands.archive)
        actions.push_back(small_button("batch-archive", ws.texts->archive_action)
                              .on_click(cx.listener([](Workspace& ws, const kit::Click&, Context<Workspace>& wcx) {
                                  workspace::move_selection_in(ws, {model::MoveTarget::Kind::Archive, {}}, wcx);
                              })));
    actions.push_back(
        small_button("batch-delete", commands.delete_forever ? ws.texts->delete_forever : ws.texts->delete_)
            .on_click(cx.listener([](Workspace& ws, const kit::Click&, Context<Workspace>& wcx) {
                workspace::move_selection_in(ws, workspace::delete_target(ws), wcx);
            })));
    if (commands.junk)
        actions.push_back(small_button("batch-junk", ws.texts->mark_as_spam)
                              .on_click(cx.listener([](Workspace& ws, const kit::Click&, Context<Workspace>& wcx) {
                                  workspace::move_selection_in(ws, {model::MoveTarget::Kind::Junk, {}}, wcx);
                              })));
    actions.push_back(small_button("batch-move", ws.texts->move_to)
                          .selected(move_open)
                          .on_click(cx.listener([](Workspace& ws, const kit::Click&, Context<Workspace>& wcx) {
                              // A second click closes the picker. The state holds one popup at a
                              // time, so opening this one replaces whichever was open.
                              ws.popups.open =
                                  ws.popups.open == ReaderPopup::MoveTo ? ReaderPopup::None : ReaderPopup::MoveTo;
                              wcx.notify();
                          })));
    // The direction is captured with the label, so the click does what the button said, even if a
    // row was read in the meantime. The star button below works the same way.
    actions.push_back(
        small_button("batch-read", some_unread ? panes.mark_read : ws.texts->mark_unread)
            .on_click(cx.listener([some_unread](Workspace& ws, const kit::Click&, Context<Workspace>& wcx) {
                workspace::toggle_read_ticked(ws, some_unread, wcx);
            })));
    actions.push_back(
        small_button("batch-star", some_unflagged ? ws.texts->star : ws.texts->unstar)
            .on_click(cx.listener([some_unflagged](Workspace& ws, const kit::Click&, Context<Workspace>& wcx) {
                workspace::toggle_star_ticked(ws, some_unflagged, wcx);
            })));

    // The actions wrap onto further lines as the column narrows, each label whole.
    auto line = kit::div().flex_row().flex_wrap().items_center().gap_px(4);
    for (auto& action : actions) line.child(std::move(action));
    auto bar = kit::div().id("batch-bar").flex_col().gap_rem(0.25f).child(std::move(first)).child(std::move(line));
    // The picker belongs to this bar only while the reader holds no conversation; clear_ticks
    // applies the same test before it closes the popup.
    if (move_open && !ws.reading.conversation)
        bar.child(workspace::bounded_popup("batch-move-menu", workspace::render_move_picker(ws, cx)));
    return bar;
}

}  // namespace

// Builds the column from the current workspace: a header whose parts come and go with the state,
// and the list area below. The area is there even without rows, because it carries the focus
// handle and the mail keys.
Element workspace::render_conversation_list(Workspace& ws, Context<Workspace>& cx) {
    const kit::Theme& theme = cx.theme();
    const auto& panes = i18n::pane_texts(*ws.texts);
    // May be null. The title takes a search first, then the Starred view, then this folder, and
    // falls back to the name of the program.
    const model::Folder* view_folder = workspace::shown_folder(ws);
    const workspace::FolderCommands commands = workspace::folder_commands(ws);
    // Emptying is offered where deletion is permanent and there is something to delete. The
    // confirmation below tests this again, so it vanishes once the rows are gone. It also
    // dereferences view_folder, and so relies on folder_commands setting delete_forever only when
    // a folder is shown.
    const bool can_empty = commands.delete_forever && !ws.list.rows.empty();

    std::shared_ptr<const DraggedThreads> group;
    // Built once per render and shared by the rows, so that a large selection isn't collected
    // again for each of them. Below two ticks it stays null, and a row drags itself.
    if (ws.list.ticked.size() >= 2)
        group = std::make_shared<const DraggedThreads>(
            DraggedThreads::group(workspace::collect_checked_thread_ids(ws.list.rows, ws.list.ticked), *ws.texts));

    // Header: title row.
    std::string title = ws.list.search         ? std::string(ws.texts->search_results)
                        : ws.list.starred_view ? std::string(ws.texts->starred)
                        : view_folder          ? workspace::folder_display_name(*ws.texts, *view_folder)
                                               : std::string(ws.texts->app_name);
    auto title_row = kit::div().flex_row().items_center().gap_px(8).child(
        kit::div().id("list-title").grow().min_w_0().truncate().text_lg().font_semibold().child(title));
    // The total is empty after clear() until it is known again; the count is then left out rather
    // than shown as 0.
    if (ws.list.total)
        title_row.child(kit::div()
                            .id("list-count")
                            .flex_none()
                            .text_xs()
                            .text_color(theme.muted_text)
                            .child(workspace::conversation_count_text(*ws.list.total, *ws.texts)));
    if (can_empty) {
        title_row.child(kit::button("empty-folder", ws.texts->empty_folder_button)
                            .icon("icons/brush-cleaning.svg")
                            .variant(kit::ButtonVariant::flat)
                            .busy(ws.list.empty_task.has_value())
                            .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                                // A click can still arrive while the folder is being emptied, and
                                // the question must not open again during that time.
                                if (w.list.empty_task.has_value()) return;
                                w.popups.confirm_empty = !w.popups.confirm_empty;
                                wcx.notify();
                            })));
    }
    auto header = kit::div()
                      .id("list-header")
                      .flex_col()
                      .p_rem(0.75f)
                      .gap_rem(0.75f)
                      .border_b_px(1)
                      .border_color(theme.border)
                      .child(std::move(title_row));

    if (ws.offline)
        header.child(kit::div()
                         .id("offline-notice")
                         .px_rem(0.5f)
                         .py_rem(0.375f)
                         .rounded_px(6)
                         .bg(theme.surface)
                         .text_xs()
                         .child(panes.offline_banner));

    if (ws.popups.confirm_empty && can_empty) {
        header.child(
            kit::div()
                .id("empty-confirmation")
                .flex_col()
                .p_rem(0.75f)
                .gap_rem(0.5f)
                .border_px(1)
                .border_color(theme.border)
                .rounded_px(8)
                .child(
                    kit::text(ws.texts->empty_folder_question(workspace::folder_display_name(*ws.texts, *view_folder)))
                        .font_semibold())
                .child(kit::text(ws.texts->empty_folder_warning).text_xs().text_color(theme.muted_text))
                .child(
                    kit::div()
                        .flex_row()
                        .gap_px(8)
                        .child(kit::button("empty-confirm", ws.texts->delete_permanently)
                                   .variant(kit::ButtonVariant::destructive)
                                   .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                                       workspace::empty_folder(w, wcx);
                                   })))
                        .child(kit::button("empty-cancel", ws.texts->cancel)
                                   .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                                       w.popups.confirm_empty = false;
                                       wcx.notify();
                                   })))));
    }

    header.child(kit::div()
                     .flex_row()
                     .items_center()
                     .gap_px(6)
                     .child(kit::icon("icons/search.svg").flex_none().text_color(theme.muted_text))
                     .child(kit::text_input(ws.list.search_input)
                                .id("search")
                                .grow()
                                .min_w_0()
                                // Escape leaves the box for the list before it steps back.
                                .on_action<mail::CloseReader>(cx.handler(
                                    [](Workspace& w, Context<Workspace>& wcx) { wcx.focus(w.focus_handle); }))));

    if (!ws.list.search && view_folder && view_folder->role == FolderRole::Inbox)
        header.child(workspace::render_split_tabs(ws, cx));

    if (!ws.list.ticked.empty()) header.child(batch_bar(ws, commands, cx));

    // The list area.
    auto area = kit::div()
                    .id("conversation-list")
                    .flex_col()
                    .grow()
                    .min_h_0()
                    .key_context(mail_keys_context)
                    .track_focus(ws.focus_handle)
                    .menu_key_target(workspace::row_menu_key_target(ws));
    if (ws.list.rows.empty()) {
        // The order decides what an empty list says: loading hides an error from an earlier try,
        // an error hides the plain texts, and those appear once a load has ended without one. A
        // list that still has rows keeps showing them during a reload, since this branch is not
        // reached.
        const std::string_view note = ws.list.list_loading ? ws.texts->loading
                                      : ws.list.list_error ? std::string_view(*ws.list.list_error)
                                      : ws.list.search     ? ws.texts->no_mail_matches
                                                           : ws.texts->no_mail_here;
        area.items_center().p_rem(1.5f).child(
            kit::div().id("list-empty").text_sm().text_color(theme.muted_text).child(note));
    } else {
        // The list calls the processor later and for the visible range, so items and drag group
        // are captured as shared pointers that live as long as it needs them. The rows themselves
        // are read from the workspace at that time, which is why build_list_row checks its index
        // again.
        auto items = std::make_shared<const std::vector<ListRow>>(workspace::list_rows(ws.list.rows, ws.list.more));
        const std::size_t count = items->size();
        area.child(
            kit::uniform_list("conversations", count, workspace::list_item_height,
                              cx.processor([items, group](Workspace& w, std::size_t begin, std::size_t end,
                                                          kit::Window&, Context<Workspace>& wcx) {
                                  return render_list_rows({begin, end}, *items, w, group.get(), wcx.theme(), wcx);
                              }),
                              ws.list.list_scroll())
                .grow());
    }

    return kit::div()
        .id("list-column")
        .flex_col()
        .bg(theme.background)
        .text_color(theme.text)
        .w_px(workspace::list_column_width)
        .flex_none()
        .overflow_hidden()
        .h_full()
        .border_r_px(1)
        .border_color(theme.border)
        .child(std::move(header))
        .child(std::move(area));
}

// Moves the ids in the payload, not the current ticks, which may have changed since the drag
// began. Nothing happens for a payload without ids, for a drop on the folder already listed, or
// for a folder that no longer exists.
void workspace::drop_on_folder(Workspace& ws, const DraggedThreads& payload, const std::string& folder_id,
                               Context<Workspace>& cx) {
    if (!payload.thread_ids) return;
    const model::Folder* listed = workspace::shown_folder(ws);
    if (listed && listed->id == folder_id) return;
    const model::Folder* folder = ws.folder_by_id(folder_id);
    if (!folder) return;
    using Kind = model::MoveTarget::Kind;
    // Starts as a plain move into the folder and is replaced where the role has a target kind of
    // its own; those kinds carry no folder id.
    model::MoveTarget target{Kind::Folder, folder->id};
    switch (folder->role) {
    case FolderRole::Inbox: target = {Kind::Inbox, {}}; break;
    case FolderRole::Archive: target = {Kind::Archive, {}}; break;
    case FolderRole::Junk: target = {Kind::Junk, {}}; break;
    case FolderRole::Trash: target = {Kind::Trash, {}}; break;
    // These roles keep the plain move. Naming them instead of using a default lets the compiler
    // warn when a new role is added and not handled here.
    case FolderRole::Drafts:
    case FolderRole::Sent:
    case FolderRole::Custom: break;
    }
    if (kit::Window* window = cx.window())
        workspace::move_conversations(ws, *payload.thread_ids, std::move(target), *window, cx);
}

void workspace::clear_ticks(Workspace& ws, Context<Workspace>& cx) {
    ws.list.ticked.clear();
    // The bar goes away with the ticks, and a picker it had open would otherwise show up again,
    // already open, at the next tick. With a conversation in the reader, the popup isn't drawn by
    // the bar and is left alone.
    if (ws.popups.open == ReaderPopup::MoveTo && !ws.reading.conversation) ws.popups.open = ReaderPopup::None;
    cx.notify();
}

// Empties list and reader together, so no conversation stays open without its row. The open thread
// is forgotten before close_reader runs, the same order as in remove_row.
void workspace::clear_list(Workspace& ws, Context<Workspace>& cx) {
    ws.list.clear();
    ws.reading.open_thread.reset();
    // The conversation and its loads go with the list.
    ws.close_reader(cx);
}

// Takes out one conversation and, if it was the open one, moves on to its neighbour. Of rows 0 to
// 4, removing open row 1 opens the former row 2, now at index 1; removing open row 4 opens row 3,
// the new last one. If another conversation is open, it stays open, and an unknown thread changes
// nothing.
void workspace::remove_row(Workspace& ws, const std::string& thread_id, Context<Workspace>& cx) {
    const auto index = ws.list.erase_row(thread_id);
    if (!index) return;
    if (ws.reading.open_thread == thread_id) {
        ws.reading.open_thread.reset();
        ws.close_reader(cx);
        // The row that took its place opens, so that the user reads on.
        if (!ws.list.rows.empty()) open_list_item(ws, std::min(*index, ws.list.rows.size() - 1), cx);
        // The reader that was closed may have held the focus, so the list takes it and the mail
        // keys go on working, even when no row is left to open.
        cx.focus(ws.focus_handle);
    }
    cx.notify();
}

}  // namespace velmor::ui
