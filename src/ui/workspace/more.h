#pragma once
// Moving and deleting conversations, taking the last move or a held send back, and the rules
// behind them: which folder a target names, where Archive and Delete act, the toast of a move;
// marking read and starring.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compose.h"
#include "i18n.h"
#include "jmap/changes.h"
#include "model.h"
#include "ui/jobs/sends.h"
#include "ui/kit/entity.h"
#include "ui/kit/executor.h"

namespace velmor::ui {
class Workspace;

// The one popup of the reader or the batch bar that is open; a byte, 255 for none.
enum class ReaderPopup : std::uint8_t { Snooze = 0, Remind = 1, MoveTo = 2, Unsubscribe = 3, More = 4, None = 255 };
}  // namespace velmor::ui

namespace velmor::ui::workspace {

// How long the last move can be taken back.
inline constexpr std::chrono::seconds undo_window{8};

// An operation that can be taken back until its deadline. Taking it back (`revoke`) hands the
// operation over to be undone; letting it stand (`commit`) forgets it, as its timer does once
// the deadline has passed. Interface thread only.
template <class Operation>
class Undoable {
public:
    using Instant = kit::Executor::Clock::time_point;

    // Holds the operation until `deadline`, in place of the one held before; `expiry` is the
    // timer that commits it, cancelled with it.
    void start(Operation operation, Instant deadline, kit::Task expiry) {
        operation_.reset();
        operation_.emplace(std::move(operation));
        deadline_ = deadline;
        expiry_ = std::move(expiry);
    }
    // The next timer of the same operation.
    void rearm(kit::Task expiry) { expiry_ = std::move(expiry); }
    // The operation, once taken out; none when none is held.
    std::optional<Operation> revoke() {
        expiry_ = kit::Task();
        return std::exchange(operation_, std::nullopt);
    }
    void commit() { revoke(); }
    // Commits the operation whose deadline has passed; true when it did.
    bool commit_if_due(Instant now) {
        if (!operation_ || now < deadline_) return false;
        commit();
        return true;
    }

    // Held, whether or not its deadline has passed.
    bool held() const { return operation_.has_value(); }
    // Held, and its deadline not passed.
    bool valid(Instant now) const { return held() && now < deadline_; }
    Instant deadline() const { return deadline_; }
    const Operation* operator->() const { return &*operation_; }
    const Operation& operator*() const { return *operation_; }

private:
    std::optional<Operation> operation_;
    Instant deadline_{};
    kit::Task expiry_;
};

// One message a move changed: its Email id and the mailboxes it left (`mailbox_ids`, never
// empty). The record the move job plans and the undo restores.
using MovedMessage = jmap::MailboxChange;

// A move into a folder, undone by putting the messages back.
struct MovedMail {
    std::vector<MovedMessage> moved;
    std::string target;  // the folder the messages went to
    model::SharedText text;  // the move's toast text, shown in the undo strip
};

// A send the server holds until the deadline, undone by calling it off.
struct HeldSend {
    compose::ComposeDraft draft;  // as it was sent
    std::string submission_id;
};

// What shows over the reader or the list: the open popup, and the question before a folder is
// emptied.
struct Popups {
    ReaderPopup open = ReaderPopup::None;
    bool confirm_empty = false;
    // How many of the reader toolbar's buttons before "More…" its row has room for, the divider
    // counted; the rest are in the More menu. All of them until the row reports.
    std::optional<std::size_t> toolbar_shown;
};

// What can be undone: the held send, taken back first, and the last move, for `undo_window`
// after its answer; one of each at a time.
struct Undos {
    Undoable<HeldSend> send;
    Undoable<MovedMail> move;
};

// Removes every row of the conversations; the other rows keep their order. Gives how many went.
std::size_t remove_rows_of_threads(std::vector<model::MessageSummary>& rows, std::span<const std::string> thread_ids);

// The first folder of the role (in folder-list order) for the role targets, the folder with
// exactly the id for Folder; none for DeleteForever or when the mailbox has no such folder.
std::optional<std::string> resolve_move_target(std::span<const model::Folder> folders, const model::MoveTarget& target);
// The word of the Missing error when a target other than DeleteForever has no folder.
std::string_view missing_target_word(const model::MoveTarget& target);

// The folder the list shows: none for a search, the Starred view or an id no folder has.
const model::Folder* shown_folder(const Workspace& ws);
// The shown folder's role; none where `shown_folder` gives none.
std::optional<model::FolderRole> shown_role(const Workspace& ws);

// What the row menu, the batch bar, the reader's toolbar and the keys offer for the folder
// shown, and how "delete" and "to-inbox" read.
struct FolderCommands {
    bool archive = false;
    bool delete_forever = false;
    bool to_inbox = false;
    bool not_spam = false;  // "to-inbox" reads "Not spam"
    bool junk = false;
};
// `shown` is none where no folder is shown. Archive acts in the Inbox, Sent and custom folders
// and where no folder is shown; Delete destroys for ever in Junk and Trash and moves to the
// Trash everywhere else; Junk needs a Junk folder.
FolderCommands folder_commands(std::optional<model::FolderRole> shown, bool junk_exists);
FolderCommands folder_commands(const Workspace& ws);

// The toast of a move; `folder_name` is the display name of the folder it resolved to.
std::string move_toast_text(const i18n::Texts& texts, const model::MoveTarget& target, std::string_view folder_name);

// Takes the conversations out of the list at once and moves them on the server; a failure
// loads the list again, a move into a folder can be undone for 8 s.
void move_conversations(Workspace& ws, std::vector<std::string> thread_ids, model::MoveTarget target, kit::Window& win,
                        kit::Context<Workspace>& cx);
// The ticked conversations, else the open one.
void move_selection(Workspace& ws, model::MoveTarget target, kit::Window& win, kit::Context<Workspace>& cx);
void archive(Workspace& ws, kit::Window& win, kit::Context<Workspace>& cx);
// What Delete does here: destroy inside Junk or Trash without a search, else the Trash.
model::MoveTarget delete_target(const Workspace& ws);
// Destroys what the shown Junk or Trash folder holds.
void empty_folder(Workspace& ws, kit::Context<Workspace>& cx);
// Takes back the held send if there is one, else the last move while its 8 s last.
void undo(Workspace& ws, kit::Context<Workspace>& cx);
// `to_drafts`: a Drafts folder was known when the call-off started.
void apply_withdraw_result(Workspace& ws, jobs::CallOffResult called_off, bool to_drafts, kit::Window& win,
                           kit::Context<Workspace>& cx);
// The inline composer holds something the user wrote (it is not pristine).
bool composer_busy(const Workspace& ws);

void toggle_read(Workspace& ws, kit::Context<Workspace>& cx);
void toggle_star(Workspace& ws, kit::Context<Workspace>& cx);
void set_read(Workspace& ws, bool read, kit::Context<Workspace>& cx);
void toggle_read_ticked(Workspace& ws, bool read, kit::Context<Workspace>& cx);
void toggle_star_ticked(Workspace& ws, bool star, kit::Context<Workspace>& cx);
// The reader's mark-read of the messages it loaded unread; `counted` holds list reloads
// back until it answers (the opened conversation, not its earlier messages).
void mark_loaded_read(Workspace& ws, std::vector<std::string> message_ids, bool counted, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
