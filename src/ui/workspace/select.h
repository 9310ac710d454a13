#pragma once
// The conversation list of the workspace: its state (`ConversationList`: the loaded rows and
// their paging, the view listed, the ticked rows, its handles and tasks), the item sequence of
// its virtual list (day headers, conversations, the load-more item), what a conversation row
// shows, the drag payload of rows, the arithmetic of ticking rows with Ctrl- and Shift-clicks,
// and the list column with its clicks, which open conversations in the workspace. Its loading
// is in list_loading.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "i18n.h"
#include "model.h"
#include "splits.h"
#include "ui/jobs.h"
#include "ui/jobs/folders.h"
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/input.h"
#include "ui/kit/scroll.h"
#include "ui/kit/theme.h"
#include "ui/kit/uniform_list.h"

namespace velmor::ui {
class Workspace;

// The interface changes (toggles, moves) sent but not answered yet. Each change holds a share
// from its start until its apply step has run or been dropped; list reloads wait while any is
// held. Interface thread only.
class ChangesInFlight {
public:
    class Hold {
    public:
        Hold() = default;
        explicit Hold(std::shared_ptr<std::uint64_t> count) : count_(std::move(count)) { ++*count_; }
        Hold(Hold&& other) noexcept = default;
        Hold& operator=(Hold&& other) noexcept {
            if (this != &other) {
                release();
                count_ = std::move(other.count_);
            }
            return *this;
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { release(); }
        // Lowers the count once (never below 0); later calls do nothing.
        void release() {
            if (auto count = std::exchange(count_, nullptr); count && *count > 0) --*count;
        }

    private:
        std::shared_ptr<std::uint64_t> count_;
    };

    Hold hold() const { return Hold(count_); }
    std::uint64_t count() const { return *count_; }

private:
    std::shared_ptr<std::uint64_t> count_ = std::make_shared<std::uint64_t>(0);
};

}  // namespace velmor::ui

namespace velmor::ui::kit {
template <class T>
class Context;
class Window;
}  // namespace velmor::ui::kit

namespace velmor::ui::workspace {

// Every item of the list has this height; the list places items by index.
inline constexpr float list_item_height = 34;
// The display name of a row stops here, cut with "…".
inline constexpr float row_name_width = 150;
// The list column's width at every window size: the reading column takes what is left.
inline constexpr float list_column_width = 360;

using TickedSet = std::unordered_set<std::string>;

// The conversation list: the loaded rows and their paging, the view it lists, the ticked rows,
// its handles and the tasks that load it. What only its loading (list_loading) writes is
// private: the first page's arrival, the generation, the split loaded, the waiting reload and
// the load's task; so are the anchor of a Shift-click and the scroll handles, which only the
// list's own clicks and tabs move.
class ConversationList {
public:
    std::vector<model::MessageSummary> rows;
    std::optional<std::uint64_t> total;  // the server's count of the view
    bool more = false;  // the server holds rows past the loaded ones
    bool list_loading = true;
    std::optional<std::string> list_error;
    ChangesInFlight changes_in_flight;

    // The view: a folder, a search or the starred mail; the Inbox's split.
    std::optional<std::string> current_folder;
    std::optional<std::string> search;
    bool starred_view = false;
    std::string active_split;
    std::vector<splits::Split> custom_splits;
    std::unordered_map<std::string, std::uint64_t> split_counts;  // unread mail by split key

    kit::ScrollExtent split_extent;  // what the split tabs' row showed at its last report
    TickedSet ticked;
    kit::Entity<kit::TextInput> search_input;
    kit::Subscription search_subscription;
    std::optional<kit::Task> more_task;
    std::optional<kit::Task> split_counts_task;
    std::optional<kit::Task> empty_task;
    // The start's other queries wait until the first page has been drawn, so that the page is
    // asked alone and its layout and drawing share the machine with nothing of theirs.
    bool start_checks_due = false;
    // The Inbox's first page read at start with the folder list (`take_start_reads`), for the
    // first page's load to take over when it asks the same.
    std::optional<JobFuture<std::optional<jobs::AskedPage>>> start_page;

    // A first page has answered since the start.
    bool list_loaded() const { return list_loaded_; }
    // Raised by every local change of the rows; a reload started before one is not applied.
    std::uint64_t list_generation() const { return list_generation_; }
    // The split of the rows loaded.
    const std::optional<std::string>& loaded_split() const { return loaded_split_; }
    // A reload was asked while it had to wait.
    bool reload_pending() const { return reload_pending_; }
    const std::optional<kit::Task>& list_task() const { return list_task_; }

    // A local change of the rows: the generation rises, and with a hold, reloads wait until its
    // answer (`finish_list_change`).
    std::shared_ptr<ChangesInFlight::Hold> begin_list_change();
    void note_list_change() { ++list_generation_; }
    // Lets the change's hold go; true when no change is left and a reload waits for it.
    bool finish_list_change(ChangesInFlight::Hold& hold);
    // The header's total follows rows taken out here, until the next load gives the server's.
    void count_removed_rows(std::size_t removed);
    // The split of the `split` setting among all splits; All when none matches.
    splits::Split current_split() const;

    // Drops the rows, their paging and error, and the ticks.
    void clear();
    // The ticks and the page being fetched go: other rows are about to be loaded.
    void forget_ticks_and_paging();
    // The index of the first row of the thread; none when it is not listed.
    std::optional<std::size_t> row_of(std::string_view thread_id) const;
    // Takes the first row of the thread out; its index, none when it is not listed.
    std::optional<std::size_t> erase_row(std::string_view thread_id);

    // Where a Shift-click's range starts.
    std::optional<std::size_t> anchor() const { return anchor_; }
    // A plain click on row `ix`: the ticks go and the row anchors the next Shift-click.
    void select_only(std::size_t ix);
    // A Ctrl- or Shift-click on row `ix` (`update_selection`); a Ctrl-click moves the anchor.
    void tick(std::size_t ix, kit::Modifiers modifiers, std::optional<std::size_t> open_row);
    // Ticks or unticks the thread's row and anchors it; false when no row shows the thread.
    bool toggle_tick(const std::string& thread_id);
    void tick_all();
    // A right press on row `ix`: true when the row is ticked, so the menu acts on every ticked
    // row; else the ticks go and the row is anchored.
    bool press_keeps_ticks(std::size_t ix);

    // The split tabs' sideways position; the current tab is brought into view when it changes.
    const kit::ScrollHandle& split_scroll() const { return split_scroll_; }
    const kit::UniformListScrollHandle& list_scroll() const { return list_scroll_; }
    // Brings the conversation item of row `ix` into view.
    void scroll_to_row(std::size_t ix) const;

private:
    friend void load_list(Workspace& ws, kit::Context<Workspace>& cx);
    friend void reload_list(Workspace& ws, kit::Context<Workspace>& cx);
    friend void apply_list_loaded(Workspace& ws, jobs::PageResult page, bool split_changed, kit::Window& window,
                                  kit::Context<Workspace>& cx);
    friend void apply_list_reloaded(Workspace& ws, jobs::PageResult page, std::uint64_t generation, kit::Window& window,
                                    kit::Context<Workspace>& cx);
    friend void apply_more_loaded(Workspace& ws, jobs::PageResult page, kit::Window& window,
                                  kit::Context<Workspace>& cx);

    bool list_loaded_ = false;
    std::uint64_t list_generation_ = 0;
    std::optional<std::string> loaded_split_;
    bool reload_pending_ = false;
    std::optional<kit::Task> list_task_;

    std::optional<std::size_t> anchor_;
    kit::ScrollHandle split_scroll_;
    kit::UniformListScrollHandle list_scroll_;
};

// One item of the virtual list; `index` is a position in the loaded rows.
struct ListRow {
    enum class Kind : std::uint8_t { DayHeader, Conversation, LoadMore };
    Kind kind = Kind::Conversation;
    std::size_t index = 0;

    static ListRow day_header(std::size_t ix) { return {Kind::DayHeader, ix}; }
    static ListRow conversation(std::size_t ix) { return {Kind::Conversation, ix}; }
    static ListRow load_more() { return {Kind::LoadMore, 0}; }
    bool operator==(const ListRow&) const = default;
};

// A header before the first row of every local day (the day stored with the row), a
// conversation item per row, and the load-more item at the end when `more` is set.
std::vector<ListRow> list_rows(std::span<const model::MessageSummary> rows, bool more);
// The item position of the conversation at row `ix`; `ix` itself when it has none.
std::size_t list_position_of_row(std::span<const ListRow> items, std::size_t ix);

// The subject shown for a row: its subject, or "(no subject)".
std::string_view subject_text(const model::MessageSummary& row, const i18n::Texts& texts);

// The subject line: the subject, then " — " and the preview when there is one. The separator
// and the preview, from `muted_from` on, are drawn muted.
struct SubjectLine {
    std::string text;
    std::size_t muted_from = 0;
};
SubjectLine subject_line(const model::MessageSummary& row, const i18n::Texts& texts);

// Who a row names: the first recipient when `recipients` is set (Sent and Drafts outside a
// search), else the first sender; "me" for the mailbox's own address in any ASCII case;
// "(unknown sender)" for an empty list.
std::string row_display_name(const model::MessageSummary& row, bool recipients, std::string_view own_address,
                             const i18n::Texts& texts);

// "1 conversation" / "{} conversations" / "共 {} 个会话": the count of a listed view.
std::string conversation_count_text(std::uint64_t count, const i18n::Texts& texts);
// "1 conversation selected" / "{} conversations selected" / "已选 {} 个会话".
std::string selected_count_text(std::size_t count, const i18n::Texts& texts);

// What a drag of conversation rows carries.
struct DraggedThreads {
    std::shared_ptr<const std::string> label;
    std::shared_ptr<const std::vector<std::string>> thread_ids;

    // The ticked rows as one payload, labelled by their count.
    static DraggedThreads group(std::vector<std::string> thread_ids, const i18n::Texts& texts);
    // The group when the row is ticked and a group exists, else the row alone under its subject.
    static DraggedThreads for_row(std::string_view thread_id, std::string_view subject, bool ticked,
                                  const DraggedThreads* group);
    // The label that follows the pointer.
    static kit::Element render(const DraggedThreads& payload, kit::Window& window);
};

// Ctrl- and Shift-clicks on row `clicked`. Shift ticks the range from the anchor (else the open
// row, else the clicked row; clamped to the last row) to the clicked row and removes nothing.
// Ctrl alone toggles the clicked row, first ticking the open row when nothing is ticked, so the
// conversation being read joins the selection. A click past the rows changes nothing.
void update_selection(std::span<const model::MessageSummary> rows, TickedSet& ticked, std::optional<std::size_t> anchor,
                      std::optional<std::size_t> open_row, std::size_t clicked, bool toggle, bool shift);

// The thread ids, and the message ids, of the loaded rows that are ticked, in list order.
std::vector<std::string> collect_checked_thread_ids(std::span<const model::MessageSummary> rows,
                                                    const TickedSet& ticked);
std::vector<std::string> collect_checked_message_ids(std::span<const model::MessageSummary> rows,
                                                     const TickedSet& ticked);
// The ids of `folders` in order, without the one whose id is `leave_out` unless `keep_all`.
std::vector<std::string> collect_folder_ids_except(std::span<const model::Folder> folders,
                                                   const model::Folder* leave_out, bool keep_all);

// The row of the open conversation; none when none is open or it is not listed.
std::optional<std::size_t> open_row(const Workspace& ws);
// The elements whose menu the Menu key opens: from the list, the open row's (else the anchored
// row's), from the sidebar the current folder's; empty when there is none.
std::string row_menu_key_target(const Workspace& ws);
std::string folder_menu_key_target(const Workspace& ws);

// What one conversation row shows besides the row itself.
struct RowLook {
    bool open = false;
    bool ticked = false;
    bool any_ticked = false;  // every row carries a check box while anything is ticked
    bool recipients = false;  // name the first recipient (Sent and Drafts outside a search)
    std::string_view own_address = {};
};

// The listeners of a row: a click on it, a right press, a click on its check box, its menu.
struct RowHandlers {
    kit::Handler<kit::Click> click;
    kit::Handler<kit::MouseDown> right_press;
    kit::Handler<kit::Click> check;
    kit::MenuBuilder menu;
};

// The row "row-IX": unread bar, check box, time, name, count, subject line, paperclip, star.
kit::Element conversation_row(std::size_t ix, const model::MessageSummary& row, const RowLook& look,
                              const DraggedThreads* group, RowHandlers handlers, const i18n::Texts& texts,
                              const kit::Theme& theme);
// The "load-more" item; busy while a page loads, so a click then does nothing.
kit::Element load_more_item(bool loading, kit::Handler<kit::Click> click, const i18n::Texts& texts);
// The header naming the day of `first` (the first row of its day), against `now`.
kit::Element day_header(const model::MessageSummary& first, const when::LocalDateTime& now, const i18n::Texts& texts,
                        const kit::Theme& theme);

// ---- The list column and its clicks ----

// The header (title, count, offline notice, empty-folder question, search, split tabs, batch
// bar) over the virtual list of the rows.
kit::Element render_conversation_list(Workspace& ws, kit::Context<Workspace>& cx);
// Opens row `ix`, scrolls it into view and asks for the next page near the end.
void open_list_item(Workspace& ws, std::size_t ix, kit::Context<Workspace>& cx);
void click_row(Workspace& ws, std::size_t ix, const kit::Click& click, kit::Context<Workspace>& cx);
void click_check(Workspace& ws, std::size_t ix, kit::Context<Workspace>& cx);
// `mail::ToggleCheck`: ticks or unticks the open conversation.
void toggle_check(Workspace& ws, kit::Context<Workspace>& cx);
// The batch bar's "Clear".
void clear_ticks(Workspace& ws, kit::Context<Workspace>& cx);
// Dragged rows dropped onto a sidebar folder move there, unless it is the folder listed.
void drop_on_folder(Workspace& ws, const DraggedThreads& payload, const std::string& folder_id,
                    kit::Context<Workspace>& cx);
// Empties the list state and closes the reader.
void clear_list(Workspace& ws, kit::Context<Workspace>& cx);
// Removes one conversation's row at once; when it was open, the row that takes its place opens.
void remove_row(Workspace& ws, const std::string& thread_id, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
