#pragma once
// How a folder is named and where it sits in the tree: the interface's names of role folders
// and the path of a folder from the top down.
#include <string>
#include <string_view>
#include <vector>

#include "i18n.h"
#include "model.h"

namespace velmor::ui::workspace {

// The top-level custom folder that keeps snoozed mail; never renamed or deleted from here.
inline constexpr std::string_view snoozed_folder_name = "Snoozed";

// The interface's name of a role folder; the server's name of a custom one.
std::string folder_display_name(const i18n::Texts& texts, const model::Folder& folder);
// The display names from the top folder down to `folder`, joined with " / ". A parent that is
// not listed ends the path; a cycle of parents ends after as many steps as there are folders.
std::string folder_path_label(const std::vector<model::Folder>& folders, const i18n::Texts& texts,
                              const model::Folder& folder);

}  // namespace velmor::ui::workspace
