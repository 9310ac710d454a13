/*
 * Turns the workspace's accounts into a menu and shows it. open_account_menu copies the accounts
 * into indexed rows, adds a weak handle to the workspace and the texts, and passes the filled menu
 * to the window. The entries change no account themselves: choosing one emits a WorkspaceEvent
 * through the weak handle.
 */
#include "ui/workspace/accounts.h"

#include <fmt/format.h>

#include "ui/kit/window.h"
#include "ui/workspace.h"

namespace velmor::ui::workspace {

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
        // Positions count from 0 but the keys from 1: with the prefix "Ctrl+", position 0 shows
        // "Ctrl+1" and position 8 shows "Ctrl+9". From position 9 on there is no single digit
        // left, so the hint is omitted.
        if (row.position < 9) label += fmt::format("    {}{}", data.key_prefix, row.position + 1);
        const std::size_t count = data.rows.size(), current = data.current, position = row.position;
        menu.check_item(fmt::format("account-{}", position), std::move(label), position == current,
                        [ws = data.workspace, position, current, count](kit::Window& window) {
                            // These values were captured when the menu was built, so choosing the
                            // account that was current then does nothing.
                            if (position == current || position >= count) return;
                            ws.update_in(&window, [&](Workspace&, kit::Context<Workspace>& cx) {
                                cx.emit(WorkspaceEvent{WorkspaceEvent::SelectAccount{position}});
                            });
                        });
    }
    // The emptiness test also guards back(), which is undefined on an empty vector.
    if (menu.items.empty() || menu.items.back().kind != kit::MenuItem::Kind::separator) menu.separator();
    menu.item("add-mailbox", data.add_mailbox, [ws = data.workspace](kit::Window& window) {
        ws.update_in(&window, [](Workspace&, kit::Context<Workspace>& cx) {
            cx.emit(WorkspaceEvent{WorkspaceEvent::AddAccount{}});
        });
    });
    return menu;
}

}  // namespace velmor::ui::workspace

namespace velmor::ui {

void Workspace::open_account_menu(kit::Window& shown_in, kit::Context<Workspace>& cx) {
    workspace::AccountMenuData data{workspace::indexed_account_rows(accounts), cx.weak_entity(), "Ctrl+", own_index,
                                    std::string(i18n::pane_texts(*texts).add_mailbox)};
    shown_in.open_menu(workspace::account_menu_items({}, data), kit::MenuAnchor{"accounts", {}});
}

}  // namespace velmor::ui
