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

// Archive acts in the Inbox, Sent and custom folders and where no folder is shown (none: a
// search, the Starred view); in Drafts, Archive, Junk and Trash it does nothing.
bool archive_allowed(std::optional<model::FolderRole> shown);
// Delete destroys for ever inside the Junk or Trash folder shown without a search (its role
// given here; none otherwise), and moves to the Trash everywhere else.
model::MoveTarget delete_target(std::optional<model::FolderRole> shown_without_search);

// The toast of a move; `folder_name` is the display name of the folder it resolved to.
std::string move_toast_text(const i18n::Texts& texts, const model::MoveTarget& target, std::string_view folder_name);

}  // namespace velmor::ui::workspace
