/*
 * Turns folders into the text shown for them: a single name, or a path found by following parent
 * ids through the flat folder list. The path takes each part from the single-name function, so a
 * role folder reads in the interface language at any depth. The Workspace members at the end only
 * forward, the path one supplying the workspace's own folders and texts.
 */
#include "ui/workspace/folder_names.h"

#include "ui/workspace.h"

namespace velmor::ui::workspace {

using model::Folder;
using model::FolderRole;

std::string folder_display_name(const i18n::Texts& texts, const Folder& folder) {
    switch (folder.role) {
    case FolderRole::Inbox: return std::string(texts.inbox);
    case FolderRole::Drafts: return std::string(texts.drafts);
    case FolderRole::Sent: return std::string(texts.sent);
    case FolderRole::Archive: return std::string(texts.archive);
    case FolderRole::Junk: return std::string(texts.junk);
    case FolderRole::Trash: return std::string(texts.trash);
    case FolderRole::Custom: break;
    }
    return folder.name;
}

std::string folder_path_label(const std::vector<Folder>& folders, const i18n::Texts& texts, const Folder& folder) {
    std::vector<std::string> names{folder_display_name(texts, folder)};
    // Points at a parent_id inside `folders`, so a step up copies no string.
    const std::optional<std::string>* parent = &folder.parent_id;
    for (std::size_t steps = 0; parent->has_value() && steps < folders.size(); ++steps) {
        auto found = std::ranges::find(folders, **parent, &Folder::id);
        if (found == folders.end()) break;
        names.push_back(folder_display_name(texts, *found));
        parent = &found->parent_id;
    }
    std::string label;
    // The names were gathered from the folder upwards, so they are joined backwards: {"Bills",
    // "Home"} gives "Home / Bills".
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!label.empty()) label += " / ";
        label += *it;
    }
    return label;
}

}  // namespace velmor::ui::workspace

namespace velmor::ui {

using model::Folder;

std::string Workspace::folder_display_name(const i18n::Texts& table, const Folder& folder) {
    return workspace::folder_display_name(table, folder);
}

std::string Workspace::folder_path_label(const Folder& folder) const {
    return workspace::folder_path_label(folders.list, *texts, folder);
}

}  // namespace velmor::ui
