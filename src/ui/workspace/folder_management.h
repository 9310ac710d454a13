#pragma once
// Creating, renaming, deleting, marking read and emptying folders from the sidebar: the folder
// menu and the texts of these changes. The editor's handlers are members of `Workspace`
// (src/ui/workspace.h), defined in folder_management.cpp; the sidebar draws the editor.
#include <cstdint>
#include <string>

#include "i18n.h"
#include "jmap/error.h"
#include "ui/kit/entity.h"
#include "ui/kit/menu.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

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
