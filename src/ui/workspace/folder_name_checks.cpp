/*
 * Decides whether a typed folder name can be used. validate_folder_name trims the name, then
 * rejects it if it is empty, unusable or already taken by a sibling, in that order, and returns
 * the trimmed text or the first error found. folder_name_error_text turns that error into the
 * editor's message.
 */
#include "ui/workspace/folder_name_checks.h"

#include <algorithm>

#include "platform/unicode.h"

namespace velmor::ui::workspace {

using model::Folder;

namespace {

// Covers 0x00 to 0x1f, and 0x7f to 0x9f; the no-break space at 0xa0 is already allowed.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Too long, a control character, or bytes that are not UTF-8 (which no JSON request can carry).
bool unusable_name(std::string_view name) {
    // Comes first because the loop below decodes the bytes as UTF-8.
    if (!unicode::is_valid_utf8(name)) return true;
    std::size_t chars = 0;
    // The limit counts code points, not bytes: "é" encoded in two bytes moves pos by 2 but chars
    // by 1.
    for (std::size_t pos = 0; pos < name.size(); ++chars) {
        std::size_t length = 1;
        const char32_t c = unicode::decode_at(name, pos, length);
        // At this point chars is the number of characters before this one, so a name of exactly
        // the maximum length passes.
        if (chars >= max_folder_name_chars || is_control(c)) return true;
        pos += length;
    }
    return false;
}

}  // namespace

bool folder_name_taken(const std::vector<Folder>& folders, const std::optional<std::string>& parent,
                       const std::optional<std::string>& edited, std::string_view lowered) {
    return std::ranges::any_of(folders, [&](const Folder& f) {
        // Only folders under the same parent clash. The edited folder is skipped, so "Work" can be
        // renamed to "work". The caller must pass the name already in lower case, as only the
        // folder's side is lowered here.
        return f.parent_id == parent && (!edited || f.id != *edited) && unicode::lower(f.name) == lowered;
    });
}

std::expected<std::string, FolderNameError> validate_folder_name(std::string_view name,
                                                                 const std::vector<Folder>& folders,
                                                                 const std::optional<std::string>& parent,
                                                                 const std::optional<std::string>& edited) {
    const std::string_view trimmed = unicode::trim(name);
    if (trimmed.empty()) return std::unexpected(FolderNameError::Empty);
    if (unusable_name(trimmed)) return std::unexpected(FolderNameError::Invalid);
    if (folder_name_taken(folders, parent, edited, unicode::lower(trimmed)))
        return std::unexpected(FolderNameError::Taken);
    return std::string(trimmed);
}

std::string_view folder_name_error_text(const i18n::PaneTexts& panes, FolderNameError error) {
    switch (error) {
    case FolderNameError::Empty: return panes.folder_name_needed;
    case FolderNameError::Invalid: return panes.folder_name_invalid;
    case FolderNameError::Taken: break;
    }
    return panes.folder_name_in_use;
}

}  // namespace velmor::ui::workspace
