// Folder labels, the folder name rules, the texts of folder changes, the mailbox menu and the
// undo countdown, without a workspace.
#include "ui/workspace/accounts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/ui/kit_testing.h"
#include "ui/workspace.h"
#include "ui/workspace/folder_management.h"
#include "ui/workspace/folder_name_checks.h"
#include "ui/workspace/folder_names.h"
#include "ui/workspace/undo_send.h"

namespace velmor::ui::workspace {
namespace {

using namespace std::chrono_literals;
using model::Folder;
using model::FolderRole;

// Without a parent the folder stands at the top level, and without a role it is Custom, so its own
// name is what a label shows. Only these four fields are set; the rest of Folder keeps its
// defaults.
Folder folder(std::string id, std::string name, std::optional<std::string> parent = {},
              FolderRole role = FolderRole::Custom) {
    Folder f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.parent_id = std::move(parent);
    f.role = role;
    return f;
}

// The count is of pieces, not bytes: 255 times "字" is 255 characters but 765 bytes in UTF-8, which
// the length cases below depend on.
std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += piece;
    return out;
}

// The tests pick folders by position, so a new one belongs at the end. The Inbox and Archive carry
// server names that differ from their labels, "tax" lies two levels below "ar", and "orphan" names
// a parent that is not in the list.
const std::vector<Folder> tree = {
    folder("in", "INBOX", {}, FolderRole::Inbox),
    folder("ar", "Old stuff", {}, FolderRole::Archive),
    folder("y24", "2024", "ar"),
    folder("tax", "Taxes", "y24"),
    folder("fin", "Finance"),
    folder("rec", "Receipts", "fin"),
    folder("orphan", "Lost", "gone"),
};

TEST(FolderLabels, RoleFoldersAreNamedInTheInterfaceLanguageAndPathsWalkUpTheParents) {
    const auto& en = i18n::english_texts;
    // The role decides here: the server's "INBOX" gives way to the interface text, while a Custom
    // folder such as "Finance" keeps its own name.
    EXPECT_EQ(folder_display_name(en, tree[0]), "Inbox");
    EXPECT_EQ(folder_display_name(i18n::chinese_texts, tree[0]), i18n::chinese_texts.inbox);
    EXPECT_EQ(folder_display_name(en, tree[4]), "Finance");
    // This asks only that the server's name is replaced; the wording for these four roles is not
    // pinned.
    for (auto role : {FolderRole::Drafts, FolderRole::Sent, FolderRole::Junk, FolderRole::Trash})
        EXPECT_NE(folder_display_name(en, folder("x", "server name", {}, role)), "server name");

    // From "tax" the walk goes to "y24" and then "ar", and the names are joined from the outermost
    // inwards. Each part is a display name, so the archive appears by its role and "Old stuff" is
    // nowhere in the path.
    EXPECT_EQ(folder_path_label(tree, en, tree[3]), "Archive / 2024 / Taxes");
    EXPECT_EQ(folder_path_label(tree, en, tree[5]), "Finance / Receipts");
    EXPECT_EQ(folder_path_label(tree, en, tree[4]), "Finance");
    // The parent id "gone" matches no folder, so the walk stops there and the label is the
    // folder's own name.
    EXPECT_EQ(folder_path_label(tree, en, tree[6]), "Lost");
}

TEST(FolderLabels, ACycleOfParentsEndsAfterAsManyStepsAsThereAreFolders) {
    // Two folders allow two steps up: from A to B, then from B to A again, which gives three
    // names. Without that bound the walk would never end.
    const std::vector<Folder> cycle = {folder("a", "A", "b"), folder("b", "B", "a")};
    EXPECT_EQ(folder_path_label(cycle, i18n::english_texts, cycle[0]), "A / B / A");
    const std::vector<Folder> own = {folder("s", "Self", "s")};
    EXPECT_EQ(folder_path_label(own, i18n::english_texts, own[0]), "Self / Self");
}

TEST(FolderNames, TheRulesTrimRefuseAndCompareSiblingsWithoutCase) {
    const std::vector<Folder> folders = {folder("w", "Work"), folder("p", "Projects", "w"), folder("x", "Ärger")};
    // An empty optional stands for the top level, so "Work" and "Ärger" are the siblings there,
    // and "Projects" is the one under "w".
    const std::optional<std::string> top, under_work = "w";
    // The edited id is that of the folder being renamed, which is left out of the comparison: "w"
    // may become "WORK", but may not take the name of its sibling "Ärger".
    struct Case {
        std::string name;
        std::optional<std::string> parent, edited;
        std::expected<std::string, FolderNameError> want;
    };
    // Unicode spaces and U+0085 are trimmed at the ends, but inside a name a control character is
    // refused while U+00A0 stays. The limit is 255 characters, not bytes: 255 times "字" passes and
    // 256 times "x" fails. The lone byte 0xff is not valid UTF-8. "work" is free under "w" because
    // the clash is only with siblings, and case is ignored beyond ASCII, as "ärger" shows.
    const std::vector<Case> cases = {
        {"  Plans \t", top, {}, "Plans"},
        {"\u0085Plans\u3000", top, {}, "Plans"},
        {"\u00a0", top, {}, std::unexpected(FolderNameError::Empty)},
        {" \u3000 \u0085", top, {}, std::unexpected(FolderNameError::Empty)},
        {"", top, {}, std::unexpected(FolderNameError::Empty)},
        {"Pl\tans", top, {}, std::unexpected(FolderNameError::Invalid)},
        {"Pl\nans", top, {}, std::unexpected(FolderNameError::Invalid)},
        {"Pl\u0085ans", top, {}, std::unexpected(FolderNameError::Invalid)},
        {"Pl\u007fans", top, {}, std::unexpected(FolderNameError::Invalid)},
        {"Pl\u00a0ans", top, {}, "Pl\u00a0ans"},
        {"a/b", top, {}, "a/b"},
        {std::string("Pl\xff", 3), top, {}, std::unexpected(FolderNameError::Invalid)},
        {repeat("字", 255), top, {}, repeat("字", 255)},
        {repeat("x", 256), top, {}, std::unexpected(FolderNameError::Invalid)},
        {repeat("字", 200), top, {}, repeat("字", 200)},
        {"WORK", top, {}, std::unexpected(FolderNameError::Taken)},
        {"ärger", top, {}, std::unexpected(FolderNameError::Taken)},
        {"work", under_work, {}, "work"},
        {"projects", under_work, {}, std::unexpected(FolderNameError::Taken)},
        {"WORK", top, "w", "WORK"},
        {"Ärger", top, "w", std::unexpected(FolderNameError::Taken)},
    };
    // One comparison covers both outcomes, the trimmed name or the error; the name is printed to
    // tell which case failed.
    for (const auto& c : cases) EXPECT_EQ(validate_folder_name(c.name, folders, c.parent, c.edited), c.want) << c.name;
}

TEST(FolderTexts, RefusalsAndTheDeletedMarkedAndEmptiedToasts) {
    const auto& en = i18n::english_texts;
    const auto& panes = i18n::english_pane_texts;
    // For a refusal the server's error type picks the text.
    EXPECT_EQ(folder_error_text(en, jmap::JmapError::refused("mailboxHasChild")), panes.folder_has_subfolders);
    EXPECT_EQ(folder_error_text(en, jmap::JmapError::refused("mailboxHasEmail")), panes.folder_needs_trash);
    EXPECT_EQ(folder_error_text(en, jmap::JmapError::refused("invalidProperties")), panes.folder_name_invalid);
    EXPECT_EQ(folder_error_text(en, jmap::JmapError::unavailable("down")), en.error_unavailable);
    // The kind of error counts before its type: "mailboxHasChild" in a missing error gives the
    // general refusal, not the text about subfolders.
    EXPECT_EQ(folder_error_text(en, jmap::JmapError::missing("mailboxHasChild")), en.error_refused);
    EXPECT_EQ(folder_name_error_text(panes, FolderNameError::Taken), "There is already a folder with this name here.");

    // With nothing moved the clause about messages is dropped, whereas the toasts for marking read
    // below do print a zero, with the English plural.
    EXPECT_EQ(folder_deleted_text(panes, 0), "Folder deleted");
    EXPECT_EQ(folder_deleted_text(panes, 1), "Folder deleted; 1 message moved out");
    EXPECT_EQ(folder_deleted_text(panes, 7), "Folder deleted; 7 messages moved out");
    EXPECT_EQ(folder_deleted_text(i18n::chinese_pane_texts, 0), "已删除文件夹");
    EXPECT_EQ(folder_deleted_text(i18n::chinese_pane_texts, 1), "已删除文件夹，1 封邮件已移出");
    EXPECT_EQ(folder_marked_read_text(en, 1), "Marked 1 message read");
    EXPECT_EQ(folder_marked_read_text(en, 0), "Marked 0 messages read");
    EXPECT_EQ(folder_marked_read_text(i18n::chinese_texts, 1), "已将 1 封邮件标为已读");
    EXPECT_EQ(folder_emptied_text(en, 1), "Deleted 1 message forever");
    EXPECT_EQ(folder_emptied_text(en, 3), "Deleted 3 messages forever");
    EXPECT_EQ(folder_emptied_text(i18n::chinese_texts, 1), "已彻底删除 1 封邮件");
}

TEST(UndoCountdown, RoundsUpAndNeverShowsZero) {
    // A fixed instant instead of the clock keeps the results exact, and its offset leaves room to
    // step back before it.
    const auto now = std::chrono::steady_clock::time_point{} + 1000s;
    // A part of a second counts as a whole one, so 4.2 s gives 5, yet an exact 3 s stays 3. A
    // deadline reached or passed still gives 1.
    EXPECT_EQ(undo_send_seconds(now + 4200ms, now), 5u);
    EXPECT_EQ(undo_send_seconds(now + 3s, now), 3u);
    EXPECT_EQ(undo_send_seconds(now + 1ns, now), 1u);
    EXPECT_EQ(undo_send_seconds(now - 1ms, now), 1u);
    EXPECT_EQ(undo_send_seconds(now, now), 1u);
    EXPECT_EQ(undo_send_countdown(i18n::english_texts, 5), "Sending in 5 s");
    EXPECT_EQ(undo_send_countdown(i18n::chinese_texts, 5), "5 秒后发出");
}

// Records the events of a workspace, to see what a menu entry emits.
struct EventLog {
    std::vector<WorkspaceEvent> events;
    // Kept beside the events so that it lives as long as the log does.
    kit::Subscription subscription;
};

TEST(MailboxMenu, LabelsKeyHintsCheckMarkAndWhatEachEntryEmits) {
    kit::test::TestApp app;
    auto ws =
        app.make<Workspace>([](kit::Context<Workspace>& cx) { return Workspace(nullptr, i18n::english_texts, cx); });
    // The log subscribes before any entry is selected, so no event is missed.
    auto log = app.make<EventLog>([&](kit::Context<EventLog>& cx) {
        EventLog l;
        l.subscription = cx.subscribe<WorkspaceEvent>(
            ws, [](EventLog& l, const WorkspaceEvent& e, auto&) { l.events.push_back(e); });
        return l;
    });
    auto window = app.open(ws);

    // Twelve rows go past the nine digit keys, and only the second has a count other than zero.
    std::vector<AccountRow> rows;
    for (int i = 0; i < 12; ++i) rows.push_back({fmt::format("u{}@example.test", i + 1), i == 1 ? 3u : 0u});
    // The 0 is the position of the current mailbox, which gets the check mark.
    AccountMenuData data{indexed_account_rows(rows), ws.downgrade(), "Ctrl+", 0, "Add a mailbox"};
    const auto menu = account_menu_items({}, data);

    // Twelve mailboxes, a separator and the entry that adds one.
    ASSERT_EQ(menu.items.size(), 14u);
    // Key hints count from one, so position 0 has Ctrl+1; a count of zero is left out of the
    // label.
    EXPECT_EQ(menu.items[0].label, "u1@example.test    Ctrl+1");
    EXPECT_TRUE(menu.items[0].checked);
    EXPECT_EQ(menu.items[1].label, "u2@example.test  (3)    Ctrl+2");
    EXPECT_FALSE(menu.items[1].checked);
    EXPECT_EQ(menu.items[8].label, "u9@example.test    Ctrl+9");
    // From the tenth mailbox on there is no single digit left, so the label ends with the address.
    EXPECT_EQ(menu.items[9].label, "u10@example.test");
    EXPECT_EQ(menu.items[11].label, "u12@example.test");
    EXPECT_EQ(menu.items[12].kind, kit::MenuItem::Kind::separator);
    EXPECT_EQ(menu.items[13].label, "Add a mailbox");

    // Selecting the mailbox already shown emits nothing.
    window->select_menu_item(menu.items[0]);
    EXPECT_TRUE(log.read().events.empty());
    window->select_menu_item(menu.items[11]);
    window->select_menu_item(menu.items[13]);
    // The event carries the position from zero, so u12 is 11. Comparing the whole list also checks
    // the order and that nothing else was emitted.
    EXPECT_EQ(log.read().events,
              (std::vector<WorkspaceEvent>{{WorkspaceEvent::SelectAccount{11}}, {WorkspaceEvent::AddAccount{}}}));

    // With no mailboxes the separator and the adding entry remain.
    const auto lone = account_menu_items({}, AccountMenuData{{}, ws.downgrade(), "Ctrl+", 0, "Add a mailbox"});
    ASSERT_EQ(lone.items.size(), 2u);
    EXPECT_EQ(lone.items[0].kind, kit::MenuItem::Kind::separator);
}

}  // namespace
}  // namespace velmor::ui::workspace
