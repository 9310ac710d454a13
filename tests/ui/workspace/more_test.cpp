// The rules of moves: target folders, where Archive and Delete act, the toasts, row removal.
#include "ui/workspace/more.h"

#include <gtest/gtest.h>

namespace velmor::ui::workspace {
namespace {

using model::FolderRole;
using Kind = model::MoveTarget::Kind;

model::Folder folder(std::string id, FolderRole role, std::string name = "") {
    model::Folder f;
    f.id = std::move(id);
    f.role = role;
    f.name = std::move(name);
    return f;
}

TEST(MoveRules, TargetsResolveToTheFirstFolderOfTheirRole) {
    const std::vector<model::Folder> folders{
        folder("in", FolderRole::Inbox),    folder("arc", FolderRole::Archive), folder("arc2", FolderRole::Archive),
        folder("bin", FolderRole::Trash),   folder("work", FolderRole::Custom),
    };
    struct Case {
        model::MoveTarget target;
        std::optional<std::string> folder;
    } cases[] = {
        {{Kind::Archive, {}}, "arc"},          {{Kind::Trash, {}}, "bin"},       {{Kind::Inbox, {}}, "in"},
        {{Kind::Junk, {}}, std::nullopt},      {{Kind::DeleteForever, {}}, std::nullopt},
        {{Kind::Folder, "work"}, "work"},      {{Kind::Folder, "Work"}, std::nullopt},
        {{Kind::Folder, ""}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_move_target(folders, c.target), c.folder) << int(c.target.kind) << c.target.folder_id;
    EXPECT_EQ(resolve_move_target({}, {Kind::Archive, {}}), std::nullopt);

    EXPECT_EQ(missing_target_word({Kind::Archive, {}}), "archive");
    EXPECT_EQ(missing_target_word({Kind::Trash, {}}), "trash");
    for (Kind kind : {Kind::Junk, Kind::Inbox, Kind::Folder}) EXPECT_EQ(missing_target_word({kind, "x"}), "folder");
}

TEST(MoveRules, WhereArchiveAndDeleteAct) {
    struct Case {
        std::optional<FolderRole> shown;
        bool archives;
        Kind deletes;
    } cases[] = {
        {std::nullopt, true, Kind::Trash},          {FolderRole::Inbox, true, Kind::Trash},
        {FolderRole::Sent, true, Kind::Trash},      {FolderRole::Custom, true, Kind::Trash},
        {FolderRole::Drafts, false, Kind::Trash},   {FolderRole::Archive, false, Kind::Trash},
        {FolderRole::Junk, false, Kind::DeleteForever}, {FolderRole::Trash, false, Kind::DeleteForever},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(archive_allowed(c.shown), c.archives) << (c.shown ? int(*c.shown) : -1);
        EXPECT_EQ(delete_target(c.shown).kind, c.deletes) << (c.shown ? int(*c.shown) : -1);
    }
}

TEST(MoveRules, ToastsInBothLanguages) {
    struct Case {
        const i18n::Texts& texts;
        model::MoveTarget target;
        const char* toast;
    } cases[] = {
        {i18n::english_texts, {Kind::Archive, {}}, "Archived"},
        {i18n::english_texts, {Kind::Trash, {}}, "Moved to Trash"},
        {i18n::english_texts, {Kind::DeleteForever, {}}, "Deleted forever"},
        {i18n::english_texts, {Kind::Junk, {}}, "Moved to “Spam”"},
        {i18n::english_texts, {Kind::Folder, "f"}, "Moved to “Spam”"},
        {i18n::chinese_texts, {Kind::Inbox, {}}, "已移到「Spam」"},
        {i18n::chinese_texts, {Kind::Archive, {}}, i18n::chinese_texts.archived.data()},
    };
    for (const auto& c : cases) EXPECT_EQ(move_toast_text(c.texts, c.target, "Spam"), c.toast);
    EXPECT_EQ(move_toast_text(i18n::english_texts, {Kind::Folder, "gone"}, ""), "Moved to “”");
}

TEST(MoveRules, RemovingRowsKeepsTheOthersInOrder) {
    std::vector<model::MessageSummary> rows(5);
    const char* threads[] = {"a", "b", "a", "c", "d"};
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].id = std::to_string(i), rows[i].thread_id = threads[i];
    const std::vector<std::string> moved{"a", "d", "zz"};
    remove_rows_of_threads(rows, moved);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "1");
    EXPECT_EQ(rows[1].id, "3");
}

}  // namespace
}  // namespace velmor::ui::workspace
