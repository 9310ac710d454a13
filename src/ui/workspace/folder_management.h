#pragma once
// The mailbox's folders and the sidebar's folder editor; creating, renaming, deleting, marking
// read and emptying folders: the folder menu and the texts of these changes. The editor's
// handlers are members of `Workspace` (src/ui/workspace.h), defined in folder_management.cpp;
// the sidebar draws the editor.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "i18n.h"
#include "jmap/error.h"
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
kit::Menu folder_context_menu(kit::Menu menu, const kit::WeakEntity<Workspace>& workspace, const std::string& folder_id,
                              kit::Window& window, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
