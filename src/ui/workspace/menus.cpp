/*
 * Works out which moves the current view offers and builds the two ways to pick a target folder, a
 * submenu and a column of buttons. Both start from a list of candidate folder ids, turn each id
 * into an entry with label and icon, and end in `move_selection_in` when one is chosen. Their
 * handlers keep only the folder's id, so the move applies to the selection at the time of the
 * click and not to the one at the time of drawing.
 */
#include "ui/workspace/menus.h"

#include <algorithm>
#include <utility>

#include "ui/workspace.h"
#include "ui/workspace/folder_names.h"
#include "ui/workspace/more.h"

namespace velmor::ui::workspace {

using kit::Context;
using model::FolderRole;

// The target is dropped without effect when the context has no window.
void move_selection_in(Workspace& ws, model::MoveTarget target, Context<Workspace>& cx) {
    if (kit::Window* window = cx.window()) workspace::move_selection(ws, std::move(target), *window, cx);
}

std::string_view folder_role_icon(FolderRole role) {
    switch (role) {
    case FolderRole::Inbox: return "icons/inbox.svg";
    case FolderRole::Drafts: return "icons/file-text.svg";
    case FolderRole::Sent: return "icons/send.svg";
    case FolderRole::Archive: return "icons/archive.svg";
    case FolderRole::Junk: return "icons/octagon-alert.svg";
    case FolderRole::Trash: return "icons/trash.svg";
    // Custom leaves the switch for the plain folder icon below. With no default label, a compiler
    // that checks enum switches can point out a role added later.
    case FolderRole::Custom: break;
    }
    return "icons/folder.svg";
}

MoveChoices move_choices(const Workspace& ws) {
    // A search or the Starred view can show rows from several folders, so no single folder is left
    // out of the candidates there.
    const bool everything = ws.list.search || ws.list.starred_view;
    const FolderCommands commands = folder_commands(ws);
    using Inbox = MoveChoices::InboxItem;
    // At most one Inbox item is offered: when both commands apply, "not spam" wins over "move to
    // Inbox".
    return {
        .candidates = collect_folder_ids_except(ws.folders.list, shown_folder(ws), everything),
        .can_archive = commands.archive,
        .can_junk = commands.junk,
        .inbox_item = commands.not_spam   ? Inbox::NotSpam
                      : commands.to_inbox ? Inbox::MoveToInbox
                                          : Inbox::None,
    };
}

// Walks the rows and not the ticked set, which gives list order. A ticked conversation without a
// row here is left out.
std::vector<model::MessageSummary> collect_checked_rows(std::span<const model::MessageSummary> rows,
                                                        const TickedSet& ticked) {
    std::vector<model::MessageSummary> out;
    for (const auto& row : rows)
        if (ticked.contains(row.thread_id)) out.push_back(row);
    return out;
}

std::optional<MoveMenuEntry> folder_menu_entry(const std::vector<model::Folder>& folders, const i18n::Texts& texts,
                                               std::string_view folder_id) {
    const auto found = std::ranges::find(folders, folder_id, &model::Folder::id);
    if (found == folders.end()) return std::nullopt;
    // The label is built for this entry, while the icon is a view of a string literal and stays
    // valid for the whole run.
    return MoveMenuEntry{found->id, folder_path_label(folders, texts, *found), folder_role_icon(found->role)};
}

// Keeps the order of the candidates and skips ids that no longer match a folder, so the result can
// be shorter than the input.
std::vector<MoveMenuEntry> collect_move_menu_entries(const std::vector<model::Folder>& folders,
                                                     const i18n::Texts& texts,
                                                     std::span<const std::string> candidates) {
    std::vector<MoveMenuEntry> entries;
    for (const auto& id : candidates)
        if (auto entry = folder_menu_entry(folders, texts, id)) entries.push_back(std::move(*entry));
    return entries;
}

// Items are named by position, "move-to-0", "move-to-1" and so on, while each action holds its own
// copy of the folder id: `entries` is only borrowed and may be gone when an item is chosen. The
// weak handle keeps an open menu from holding the workspace alive.
kit::Menu build_move_submenu(kit::Menu menu, std::string_view icon, std::string_view label,
                             const std::vector<MoveMenuEntry>& entries, const kit::WeakEntity<Workspace>& weak) {
    kit::Menu submenu;
    submenu.title = std::string(label);
    for (std::size_t i = 0; i < entries.size(); ++i)
        submenu.item(
            "move-to-" + std::to_string(i), entries[i].label,
            [weak, id = entries[i].id](kit::Window& window) {
                weak.update_in(&window, [&](Workspace& ws, Context<Workspace>& cx) {
                    move_selection_in(ws, {model::MoveTarget::Kind::Folder, id}, cx);
                });
            },
            std::string(entries[i].icon));
    return std::move(menu.page("move-to-menu", std::string(label), std::move(submenu), std::string(icon)));
}

kit::Element render_move_picker(Workspace& ws, Context<Workspace>& cx) {
    const auto candidates = move_choices(ws).candidates;
    auto column = kit::div().id("move-menu").flex_col().items_start().gap_px(2).min_w_0();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto entry = folder_menu_entry(ws.folders.list, *ws.texts, candidates[i]);
        // A skipped candidate still uses up its index: if the second of three has no folder, the
        // buttons are numbered 0 and 2.
        if (!entry) continue;
        column.child(
            kit::button("move-to", entry->label)
                .id("move-to", i)
                .icon(std::string(entry->icon))
                .variant(kit::ButtonVariant::flat)
                .on_click(cx.listener([id = entry->id](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                    move_selection_in(w, {model::MoveTarget::Kind::Folder, id}, wcx);
                })));
    }
    // Tests the candidates, not the buttons drawn, so the note stands for a view that has no other
    // folder to offer.
    if (candidates.empty()) column.child(kit::text(ws.texts->no_other_folder).text_sm());
    return column;
}

// About six rows of a menu: in the 560 px window the reader's header, its two toolbar lines and
// some of the message stay beside it.
constexpr float popup_max_height_px = 200;

kit::Element bounded_popup(std::string id, kit::Element content) {
    return kit::div()
        .id(std::move(id))
        .flex_col()
        .max_h_px(popup_max_height_px)
        .overflow_y_scroll()
        .child(std::move(content));
}

}  // namespace velmor::ui::workspace
