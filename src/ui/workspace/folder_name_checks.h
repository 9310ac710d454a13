#pragma once
// The rules a new folder name must meet, and the texts of their refusals.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n.h"
#include "model.h"

namespace velmor::ui::workspace {

// A folder name has at most this many characters (Unicode scalar values).
inline constexpr std::size_t max_folder_name_chars = 255;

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

}  // namespace velmor::ui::workspace
