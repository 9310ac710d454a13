#include "ui/workspace/inbox_splits.h"

#include <algorithm>

#include "config.h"
#include "splits.h"
#include "ui/workspace.h"
#include "ui/workspace/list_loading.h"

namespace velmor::ui::workspace {

using model::FolderRole;
using Cx = kit::Context<Workspace>;

namespace {

bool splits_apply(const Workspace& ws) {
    if (ws.list.search || !ws.list.current_folder) return false;
    const model::Folder* folder = ws.folder_by_id(*ws.list.current_folder);
    return folder && folder->role == FolderRole::Inbox;
}

// The current split's place among `all`; 0 when it is not there.
std::ptrdiff_t current_split_index(const ConversationList& list, const std::vector<splits::Split>& all) {
    const std::string current = list.current_split().key();
    const auto found = std::ranges::find_if(all, [&](const splits::Split& split) { return split.key() == current; });
    return found == all.end() ? 0 : found - all.begin();
}

}  // namespace

void step_split(Workspace& ws, int step, Cx& cx) {
    if (!splits_apply(ws)) return;
    const auto all = splits::all_splits(ws.list.custom_splits);
    const auto position = current_split_index(ws.list, all);
    const auto last = static_cast<std::ptrdiff_t>(all.size()) - 1;
    select_split(ws, all[std::clamp<std::ptrdiff_t>(position + step, 0, last)].key(), cx);
}

void select_split(Workspace& ws, std::string key, Cx& cx) {
    if (key == ws.list.current_split().key()) return;
    ws.list.active_split = key;
    ws.settings.split = key;
    config::Settings::update([&key](config::Settings& s) { s.split = key; });
    reveal_split_tab(ws.list);
    workspace::clear_list(ws, cx);
    workspace::load_list(ws, cx);
    cx.focus(ws.focus_handle);
    cx.notify();
}

void reveal_split_tab(ConversationList& list) {
    const auto all = splits::all_splits(list.custom_splits);
    list.split_scroll().scroll_into_view("split", static_cast<std::size_t>(current_split_index(list, all)));
}

}  // namespace velmor::ui::workspace
