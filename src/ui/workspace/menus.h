#pragma once
// The menus of the conversation list: the row context menu with everything that can be done to
// the selection, its "Move to…" submenu, and the Move-to picker of the batch bar and the reader.
// Which moves are offered depends on the folder shown, decided afresh each time one opens.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n.h"
#include "model.h"
#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/menu.h"
#include "ui/workspace/select.h"

namespace velmor::ui::workspace {

// What moves make sense in the view shown now.
struct MoveChoices {
    enum class InboxItem : std::uint8_t { MoveToInbox, NotSpam, None };
    // Every folder in list order but the one shown; all of them in a search or the Starred view.
    std::vector<std::string> candidates;
    bool can_archive = false;
    bool can_junk = false;
    InboxItem inbox_item = InboxItem::None;

    bool operator==(const MoveChoices&) const = default;
};

// One folder of a Move-to menu.
struct MoveMenuEntry {
    std::string id;
    std::string label;  // the folder's path from the top
    std::string_view icon;

    bool operator==(const MoveMenuEntry&) const = default;
};

// The icon of a folder's role, as the sidebar draws it.
std::string_view folder_role_icon(model::FolderRole role);

MoveChoices move_choices(const Workspace& ws);
// Moves the selection in the window of the handler's context; a click or key always comes with one.
void move_selection_in(Workspace& ws, model::MoveTarget target, kit::Context<Workspace>& cx);
// The rows of the ticked conversations, in list order.
std::vector<model::MessageSummary> collect_checked_rows(std::span<const model::MessageSummary> rows,
                                                        const TickedSet& ticked);
// None when no folder has the id.
std::optional<MoveMenuEntry> folder_menu_entry(const std::vector<model::Folder>& folders, const i18n::Texts& texts,
                                               std::string_view folder_id);
std::vector<MoveMenuEntry> collect_move_menu_entries(const std::vector<model::Folder>& folders,
                                                     const i18n::Texts& texts, std::span<const std::string> candidates);

// The row context menu for the selection of the moment; each item reads the workspace again
// when chosen. An ended workspace gives the menu unchanged.
kit::Menu render_row_menu(kit::Menu menu, const kit::WeakEntity<Workspace>& weak, kit::Window& window,
                          kit::Context<Workspace>& cx);
// Adds the "Move to…" submenu of the entries.
kit::Menu build_move_submenu(kit::Menu menu, std::string_view icon, std::string_view label,
                             const std::vector<MoveMenuEntry>& entries, const kit::WeakEntity<Workspace>& weak);
// The Move-to picker: a "move-to" button per candidate folder, or the note that there is none.
kit::Element render_move_picker(Workspace& ws, kit::Context<Workspace>& cx);
// A popup's content as tall as it is up to a bound, scrolling past it, so that the controls
// around it stay in the smallest window whatever the popup lists.
kit::Element bounded_popup(std::string id, kit::Element content);

}  // namespace velmor::ui::workspace
