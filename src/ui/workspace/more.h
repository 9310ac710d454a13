#pragma once
// Moving and deleting conversations, taking the last move or a held send back, and the rules
// behind them: which folder a target names, where Archive and Delete act, the toast of a move.
// The `Workspace` members that act on these are declared in workspace.h.
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n.h"
#include "model.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

// How long the last move can be taken back.
inline constexpr std::chrono::seconds undo_window{8};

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

}  // namespace velmor::ui::workspace
