#pragma once
// The mailbox's folders and the sidebar's folder editor; creating, renaming, deleting, marking
// read and emptying folders: the folder menu, the editor's handlers and the texts of these
// changes; the sidebar draws the editor.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "i18n.h"
#include "jmap/error.h"
#include "ui/jobs/folders.h"
#include "model.h"
#include "ui/kit/entity.h"
#include "ui/kit/input.h"
#include "ui/kit/menu.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

// The mode of the sidebar's folder editor.
struct FolderEdit {
    // Create a folder at the top level, or under the parent.
    struct New {
        std::optional<std::string> parent_id;
        bool operator==(const New&) const = default;
    };
    struct Rename {
        std::string folder_id;
        bool operator==(const Rename&) const = default;
    };
    // Confirm the deletion of the folder.
    struct Delete {
        std::string folder_id;
        bool operator==(const Delete&) const = default;
    };

    std::variant<New, Rename, Delete> mode;

    bool operator==(const FolderEdit&) const = default;
};

// The mailbox's folders and the sidebar's folder editor.
struct Folders {
    std::vector<model::Folder> list;  // in tree order, parents before their children
    std::optional<FolderEdit> edit;  // absent while the editor is closed
    std::optional<std::string> error;  // shown in the editor
    kit::Entity<kit::TextInput> name_input;
    kit::Subscription name_subscription;  // Enter in the name input saves
    bool busy = false;  // a create, rename or delete runs
};

// The editor's text for a create, rename or delete the server refused or could not take.
std::string folder_error_text(const i18n::Texts& texts, const jmap::JmapError& error);
// The toasts of folder changes, in the language of the table given.
std::string folder_deleted_text(const i18n::PaneTexts& panes, std::uint64_t moved_out);
std::string folder_marked_read_text(const i18n::Texts& texts, std::uint64_t marked);
std::string folder_emptied_text(const i18n::Texts& texts, std::uint64_t destroyed);

// The right-click menu of a sidebar folder row: New subfolder; Rename and Delete folder for
// custom folders other than the top-level "Snoozed"; Mark all as read when mail in it is
// unread. Empty once the workspace or the folder is gone.
// Makes the folder editor answer Enter in its name input (from the constructor).
void subscribe_folder_name_input(Workspace& ws, kit::Context<Workspace>& cx);
void start_folder_edit(Workspace& ws, FolderEdit mode, kit::Context<Workspace>& cx);
void cancel_folder_edit(Workspace& ws, kit::Context<Workspace>& cx);
// Performs the open editor's mode: checks the name or the subfolders, then starts the job.
void manage_folder(Workspace& ws, kit::Context<Workspace>& cx);
// Marks the folder's mail read at once in the rows listed, then on the server.
void mark_folder_read(Workspace& ws, const std::string& folder_id, kit::Context<Workspace>& cx);
// The answer to emptying the folder: its toast, and the list loaded again when it is listed.
void apply_folder_emptied(Workspace& ws, jobs::CountResult outcome, const std::string& folder_id, kit::Window& window,
                          kit::Context<Workspace>& cx);

kit::Menu folder_context_menu(kit::Menu menu, const kit::WeakEntity<Workspace>& workspace, const std::string& folder_id,
                              kit::Window& window, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
