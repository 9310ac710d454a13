#pragma once
// The mailboxes of the main window as the mailbox menu offers them: one entry per open
// mailbox with its unread count and key, and "Add a mailbox".
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/kit/entity.h"
#include "ui/kit/menu.h"

namespace velmor::ui {
class Workspace;
struct AccountRow;
}  // namespace velmor::ui

namespace velmor::ui::workspace {

// One entry of the mailbox menu: the mailbox's user name, its position and its unread count.
struct IndexedAccountRow {
    std::string user;
    std::size_t position = 0;
    std::uint64_t unread = 0;
    bool operator==(const IndexedAccountRow&) const = default;
};
std::vector<IndexedAccountRow> indexed_account_rows(const std::vector<AccountRow>& rows);

struct AccountMenuData {
    std::vector<IndexedAccountRow> rows;
    kit::WeakEntity<Workspace> workspace;
    std::string key_prefix;  // "Ctrl+"
    std::size_t current = 0;
    std::string add_mailbox;
};
// The mailbox entries (label, count, key hint, check mark on the current one), a separator and
// "Add a mailbox". Choosing another mailbox or adding one emits the workspace's event.
kit::Menu account_menu_items(kit::Menu menu, const AccountMenuData& data);

}  // namespace velmor::ui::workspace
