#include "ui/workspace/more.h"

#include <fmt/format.h>

#include <algorithm>

namespace velmor::ui::workspace {
namespace {

using Kind = model::MoveTarget::Kind;

std::optional<model::FolderRole> role_of(Kind kind) {
    switch (kind) {
        case Kind::Archive: return model::FolderRole::Archive;
        case Kind::Trash: return model::FolderRole::Trash;
        case Kind::Junk: return model::FolderRole::Junk;
        case Kind::Inbox: return model::FolderRole::Inbox;
        case Kind::DeleteForever:
        case Kind::Folder: break;
    }
    return std::nullopt;
}

bool english(const i18n::Texts& texts) { return texts.language == 1; }

}  // namespace

void remove_rows_of_threads(std::vector<model::MessageSummary>& rows, std::span<const std::string> thread_ids) {
    std::erase_if(rows, [&](const model::MessageSummary& row) {
        return std::ranges::find(thread_ids, row.thread_id) != thread_ids.end();
    });
}

std::optional<std::string> resolve_move_target(std::span<const model::Folder> folders, const model::MoveTarget& target) {
    if (target.kind == Kind::DeleteForever) return std::nullopt;
    const auto role = role_of(target.kind);
    const auto found = std::ranges::find_if(folders, [&](const model::Folder& folder) {
        return role ? folder.role == *role : folder.id == target.folder_id;
    });
    if (found == folders.end()) return std::nullopt;
    return found->id;
}

std::string_view missing_target_word(const model::MoveTarget& target) {
    switch (target.kind) {
        case Kind::Archive: return "archive";
        case Kind::Trash: return "trash";
        default: return "folder";
    }
}

bool archive_allowed(std::optional<model::FolderRole> shown) {
    if (!shown) return true;
    return *shown == model::FolderRole::Inbox || *shown == model::FolderRole::Sent ||
           *shown == model::FolderRole::Custom;
}

model::MoveTarget delete_target(std::optional<model::FolderRole> shown_without_search) {
    const bool forever =
        shown_without_search &&
        (*shown_without_search == model::FolderRole::Junk || *shown_without_search == model::FolderRole::Trash);
    return {forever ? Kind::DeleteForever : Kind::Trash, {}};
}

std::string move_toast_text(const i18n::Texts& texts, const model::MoveTarget& target, std::string_view folder_name) {
    switch (target.kind) {
        case Kind::Archive: return std::string(texts.archived);
        case Kind::Trash: return std::string(texts.moved_to_trash);
        case Kind::DeleteForever: return std::string(texts.deleted_forever);
        default:
            return english(texts) ? fmt::format("Moved to “{}”", folder_name)
                                  : fmt::format("已移到「{}」", folder_name);
    }
}

}  // namespace velmor::ui::workspace
