// The workspace's keyboard commands that do more than call one operation: stepping through the
// list, going to a folder by its role, stepping back with Escape, and refreshing on request.
#include "jmap/session.h"
#include "ui/workspace.h"

namespace velmor::ui {

namespace {

using kit::Context;

void focus_workspace(Workspace& ws, Context<Workspace>& cx) {
    if (!cx.is_focused(ws.focus_handle)) cx.focus(ws.focus_handle);
}

// The first level Escape takes away; false when nothing is left.
bool step_back_once(Workspace& ws, Context<Workspace>& cx) {
    // The order of these tests is the order in which Escape undoes things, one level for each
    // call. With rows ticked and a popup open, the first Escape clears the ticks and leaves the
    // popup, and the second closes the popup.
    if (!ws.list.ticked.empty()) {
        workspace::clear_ticks(ws, cx);
    } else if (ws.popups.open != ReaderPopup::None) {
        ws.popups.open = ReaderPopup::None;
    } else if (ws.reading.pane != ReaderPane::Reader) {
        ws.reading.pane = ReaderPane::Reader;
    } else if (ws.popups.confirm_empty) {
        ws.popups.confirm_empty = false;
    } else if (ws.reading.conversation) {
        ws.close_reader(cx);
    } else {
        return false;
    }
    return true;
}

}  // namespace

void Workspace::select_next(Context<Workspace>& cx) {
    const auto at = workspace::open_row(*this);
    // The sizes are unsigned, so subtracting 1 from an empty list would wrap to a huge index.
    const std::size_t last = list.rows.empty() ? 0 : list.rows.size() - 1;
    // Starts at row 0 when no listed row is open, and stays on the last row at the end: with 5
    // rows and row 4 open, 5 is cut back to 4.
    workspace::open_list_item(*this, std::min(at ? *at + 1 : 0, last), cx);
}

void Workspace::select_prev(Context<Workspace>& cx) {
    const auto at = workspace::open_row(*this);
    workspace::open_list_item(*this, at && *at > 0 ? *at - 1 : 0, cx);
}

void Workspace::open_selected(Context<Workspace>& cx) {
    workspace::open_list_item(*this, workspace::open_row(*this).value_or(0), cx);
    if (!cx.is_focused(reading.focus)) cx.focus(reading.focus);
}

void Workspace::go_to_role(model::FolderRole role, Context<Workspace>& cx) {
    const model::Folder* folder = folder_with_role(role);
    // A mailbox without a folder of this role keeps its pane, folder and focus as they are.
    if (!folder) return;
    reading.pane = ReaderPane::Reader;
    open_folder(std::string(folder->id), cx);
    focus_workspace(*this, cx);
    cx.notify();
}

void Workspace::step_back(Context<Workspace>& cx) {
    // With nothing left to undo, the focus is not moved and no redraw is asked for.
    if (!step_back_once(*this, cx)) return;
    focus_workspace(*this, cx);
    cx.notify();
}

void Workspace::refresh_from_server(Context<Workspace>& cx) {
    // The failure is forgotten before the refresh begins, so the order of these two calls matters.
    if (client) jmap::forget_failure(*client);
    refresh(cx);
}

void Workspace::toggle_shortcuts_pane(Context<Workspace>& cx) {
    // Closing leads to the reader, whichever pane was showing before the shortcuts were opened.
    reading.pane = reading.pane == ReaderPane::Shortcuts ? ReaderPane::Reader : ReaderPane::Shortcuts;
    cx.notify();
}

void Workspace::focus_search(Context<Workspace>& cx) { cx.focus(list.search_input.read().focus_handle()); }

}  // namespace velmor::ui
