#include "ui/workspace/accounts.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/unicode.h"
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
    const std::optional<std::string>* parent = &folder.parent_id;
    for (std::size_t steps = 0; parent->has_value() && steps < folders.size(); ++steps) {
        auto found = std::ranges::find(folders, **parent, &Folder::id);
        if (found == folders.end()) break;
        names.push_back(folder_display_name(texts, *found));
        parent = &found->parent_id;
    }
    std::string label;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        if (!label.empty()) label += " / ";
        label += *it;
    }
    return label;
}

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Too long, a control character, or bytes that are not UTF-8 (which no JSON request can carry).
bool unusable_name(std::string_view name) {
    if (!unicode::is_valid_utf8(name)) return true;
    std::size_t chars = 0;
    for (std::size_t pos = 0; pos < name.size(); ++chars) {
        std::size_t length = 1;
        const char32_t c = unicode::decode_at(name, pos, length);
        if (chars >= max_folder_name_chars || is_control(c)) return true;
        pos += length;
    }
    return false;
}

}  // namespace

bool folder_name_taken(const std::vector<Folder>& folders, const std::optional<std::string>& parent,
                       const std::optional<std::string>& edited, std::string_view lowered) {
    return std::ranges::any_of(folders, [&](const Folder& f) {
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

std::string folder_error_text(const i18n::Texts& texts, const jmap::JmapError& error) {
    const auto& panes = i18n::pane_texts(texts);
    if (error.kind() == jmap::JmapError::Kind::Refused) {
        if (error.text() == "mailboxHasChild") return std::string(panes.folder_has_subfolders);
        if (error.text() == "mailboxHasEmail") return std::string(panes.folder_needs_trash);
        if (error.text() == "invalidProperties") return std::string(panes.folder_name_invalid);
    }
    return std::string(texts.error_message(error));
}

std::string folder_deleted_text(const i18n::PaneTexts& panes, std::uint64_t moved_out) {
    if (panes.language != 1) return moved_out == 0 ? "已删除文件夹" : fmt::format("已删除文件夹，{} 封邮件已移出", moved_out);
    if (moved_out == 0) return "Folder deleted";
    if (moved_out == 1) return "Folder deleted; 1 message moved out";
    return fmt::format("Folder deleted; {} messages moved out", moved_out);
}

std::string folder_marked_read_text(const i18n::Texts& texts, std::uint64_t marked) {
    if (texts.language != 1) return fmt::format("已将 {} 封邮件标为已读", marked);
    return marked == 1 ? "Marked 1 message read" : fmt::format("Marked {} messages read", marked);
}

std::string folder_emptied_text(const i18n::Texts& texts, std::uint64_t destroyed) {
    if (texts.language != 1) return fmt::format("已彻底删除 {} 封邮件", destroyed);
    return destroyed == 1 ? "Deleted 1 message forever" : fmt::format("Deleted {} messages forever", destroyed);
}

std::vector<IndexedAccountRow> indexed_account_rows(const std::vector<AccountRow>& rows) {
    std::vector<IndexedAccountRow> out;
    out.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) out.push_back({rows[i].label, i, rows[i].unread});
    return out;
}

kit::Menu account_menu_items(kit::Menu menu, const AccountMenuData& data) {
    for (const auto& row : data.rows) {
        std::string label = row.user;
        if (row.unread != 0) label += fmt::format("  ({})", row.unread);
        if (row.position < 9) label += fmt::format("    {}{}", data.key_prefix, row.position + 1);
        const std::size_t count = data.rows.size(), current = data.current, position = row.position;
        menu.check_item(fmt::format("account-{}", position), std::move(label), position == current,
                        [ws = data.workspace, position, current, count](kit::Window& window) {
                            if (position == current || position >= count) return;
                            ws.update_in(&window, [&](Workspace&, kit::Context<Workspace>& cx) {
                                cx.emit(WorkspaceEvent{WorkspaceEvent::SelectAccount{position}});
                            });
                        });
    }
    if (menu.items.empty() || menu.items.back().kind != kit::MenuItem::Kind::separator) menu.separator();
    menu.item("add-mailbox", data.add_mailbox, [ws = data.workspace](kit::Window& window) {
        ws.update_in(&window, [](Workspace&, kit::Context<Workspace>& cx) {
            cx.emit(WorkspaceEvent{WorkspaceEvent::AddAccount{}});
        });
    });
    return menu;
}

std::uint64_t undo_send_seconds(std::chrono::steady_clock::time_point deadline,
                                std::chrono::steady_clock::time_point now) {
    const auto left = deadline > now ? deadline - now : std::chrono::steady_clock::duration::zero();
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole);
    const float seconds = std::ceil(static_cast<float>(whole.count()) + static_cast<float>(nanos.count()) / 1e9f);
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t count = seconds >= static_cast<float>(most) ? most : static_cast<std::uint64_t>(seconds);
    return std::max<std::uint64_t>(count, 1);
}

std::string undo_send_countdown(const i18n::Texts& texts, std::uint64_t seconds) {
    return texts.language == 1 ? fmt::format("Sending in {} s", seconds) : fmt::format("{} 秒后发出", seconds);
}

}  // namespace velmor::ui::workspace
