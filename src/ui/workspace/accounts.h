#pragma once
// Folders and mailboxes in the workspace: how a folder is named and where it sits in the tree,
// the rules a new folder name must meet, the texts of folder changes, the mailbox menu and the
// undo strip's countdown. The sidebar, the folder menu and the root view that use them are
// members of `Workspace` (src/ui/workspace.h), defined in accounts.cpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n.h"
#include "jmap/error.h"
#include "model.h"
#include "ui/kit/entity.h"
#include "ui/kit/menu.h"

namespace velmor::ui {
class Workspace;
struct AccountRow;
}  // namespace velmor::ui

namespace velmor::ui::workspace {

// A folder name has at most this many characters (Unicode scalar values).
inline constexpr std::size_t max_folder_name_chars = 255;
// The top-level custom folder that keeps snoozed mail; never renamed or deleted from here.
inline constexpr std::string_view snoozed_folder_name = "Snoozed";

// The interface's name of a role folder; the server's name of a custom one.
std::string folder_display_name(const i18n::Texts& texts, const model::Folder& folder);
// The display names from the top folder down to `folder`, joined with " / ". A parent that is
// not listed ends the path; a cycle of parents ends after as many steps as there are folders.
std::string folder_path_label(const std::vector<model::Folder>& folders, const i18n::Texts& texts,
                              const model::Folder& folder);

// Why a folder name is refused, in the order the rules are checked.
enum class FolderNameError : std::uint8_t { Empty, Invalid, Taken };

// The name trimmed of white space, or why it cannot name a folder under `parent` (none: the
// top level). `edited` is the folder being renamed, which may keep its own name in any case.
std::expected<std::string, FolderNameError> validate_folder_name(std::string_view name,
                                                                 const std::vector<model::Folder>& folders,
                                                                 const std::optional<std::string>& parent,
                                                                 const std::optional<std::string>& edited);
// Whether a sibling under `parent`, other than `edited`, has the name `lowered` once its own
// name is lower-cased.
bool folder_name_taken(const std::vector<model::Folder>& folders, const std::optional<std::string>& parent,
                       const std::optional<std::string>& edited, std::string_view lowered);

std::string_view folder_name_error_text(const i18n::PaneTexts& panes, FolderNameError error);
// The editor's text for a create, rename or delete the server refused or could not take.
std::string folder_error_text(const i18n::Texts& texts, const jmap::JmapError& error);
// The toasts of folder changes, in the language of the table given.
std::string folder_deleted_text(const i18n::PaneTexts& panes, std::uint64_t moved_out);
std::string folder_marked_read_text(const i18n::Texts& texts, std::uint64_t marked);
std::string folder_emptied_text(const i18n::Texts& texts, std::uint64_t destroyed);

// One entry of the mailbox menu: the mailbox's user name, its position and its unread count.
struct IndexedAccountRow {
    std::string user;
    std::size_t position = 0;
    std::uint64_t unread = 0;
    bool operator==(const IndexedAccountRow&) const = default;
};
std::vector<IndexedAccountRow> indexed_account_rows(const std::vector<AccountRow>& rows);

struct AccountMenuData {
    std::vector<IndexedAccountRow> rows;
    kit::WeakEntity<Workspace> workspace;
    std::string key_prefix;  // "Ctrl+"
    std::size_t current = 0;
    std::string add_mailbox;
};
// The mailbox entries (label, count, key hint, check mark on the current one), a separator and
// "Add a mailbox". Choosing another mailbox or adding one emits the workspace's event.
kit::Menu account_menu_items(kit::Menu menu, const AccountMenuData& data);

// The right-click menu of a sidebar folder row: New subfolder; Rename and Delete folder for
// custom folders other than the top-level "Snoozed"; Mark all as read when mail in it is
// unread. Empty once the workspace or the folder is gone.
kit::Menu folder_context_menu(kit::Menu menu, const kit::WeakEntity<Workspace>& workspace, const std::string& folder_id,
                              kit::Window& window, kit::Context<Workspace>& cx);

// Whole seconds left until `deadline`, rounded up, and at least 1 (the strip stays until the
// record goes, even past its deadline).
std::uint64_t undo_send_seconds(std::chrono::steady_clock::time_point deadline,
                                std::chrono::steady_clock::time_point now);
std::string undo_send_countdown(const i18n::Texts& texts, std::uint64_t seconds);

}  // namespace velmor::ui::workspace
