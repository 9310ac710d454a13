#include "ui/workspace/inbox_splits.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "config.h"
#include "splits.h"
#include "ui/kit/scroll.h"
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

// The cue over an edge past which tabs lie hidden: the tabs fade out under it towards an arrow,
// and a click brings in the next hidden tab.
constexpr float cue_fade = 16;
constexpr float cue_arrow = 20;

// One tab "split-IX": the split's name, with its unread count except for All. A click on the
// current tab half hidden at an edge brings it into view all the same.
kit::Element render_split_tab(const splits::Split& split, std::size_t ix, const Workspace& ws, Cx& cx) {
    std::string label = ws.texts->split_name(split);
    const std::string key = split.key();
    if (split.kind() != splits::Split::Kind::All)
        if (auto count = ws.list.split_counts.find(key); count != ws.list.split_counts.end() && count->second != 0)
            label += fmt::format(" {}", count->second);
    return kit::button("split", label)
        .id("split", ix)
        .variant(kit::ButtonVariant::flat)
        .text_xs()
        .selected(key == ws.list.current_split().key())
        .on_click(cx.listener([key](Workspace& w, const kit::Click&, Cx& wcx) {
            select_split(w, key, wcx);
            reveal_split_tab(w.list);
        }));
}

kit::Element more_tabs_cue(kit::Edge edge, const kit::Theme& theme, Cx& cx) {
    const bool end = edge == kit::Edge::end;
    const kit::Color solid = theme.background, clear = theme.background.with_alpha(0);
    auto fade = kit::div().w_px(cue_fade).flex_none().bg_gradient_x(end ? clear : solid, end ? solid : clear);
    auto arrow =
        kit::div()
            .w_px(cue_arrow)
            .flex_none()
            .flex_row()
            .items_center()
            .justify_center()
            .bg(theme.background)
            .hover_bg(theme.hover)
            .child(kit::icon(end ? "icons/chevron-right.svg" : "icons/chevron-left.svg").text_color(theme.muted_text));
    auto cue = kit::div()
                   .id(end ? "split-more-end" : "split-more-start")
                   .absolute()
                   .top_px(0)
                   .bottom_px(0)
                   .flex_row()
                   .cursor_pointer()
                   .on_click(cx.listener(
                       [edge](Workspace& w, const kit::Click&, Cx&) { w.list.split_scroll().reveal_hidden(edge); }));
    if (end) cue.right_px(0).child(std::move(fade)).child(std::move(arrow));
    else cue.left_px(0).child(std::move(arrow)).child(std::move(fade));
    return cue;
}

// What the row shows changed. The cues follow its edges; a row of another width (the window
// resized, a count arrived, the row shown again) brings the current tab back into view, while
// the user's own scrolling stays where it went.
void follow_split_tabs(Workspace& ws, const kit::ScrollExtent& now, Cx& cx) {
    const kit::ScrollExtent was = std::exchange(ws.list.split_extent, now);
    if (now.viewport != was.viewport || now.content != was.content) reveal_split_tab(ws.list);
    if (now.more_before() != was.more_before() || now.more_after() != was.more_after()) cx.notify();
}

}  // namespace

kit::Element render_split_tabs(const Workspace& ws, Cx& cx) {
    const ConversationList& list = ws.list;
    const kit::Theme& theme = cx.theme();
    // Tabs that do not fit scroll sideways within the column rather than widening it.
    auto tabs = kit::div()
                    .id("split-tabs")
                    .flex_row()
                    .flex_none()
                    .gap_px(4)
                    .min_w_0()
                    .overflow_x_scroll()
                    .scroll_padding_px(cue_fade + cue_arrow)
                    .track_scroll(list.split_scroll())
                    .on_scroll_extent(cx.listener(
                        [](Workspace& w, const kit::ScrollExtent& e, Cx& wcx) { follow_split_tabs(w, e, wcx); }));
    const auto splits = splits::all_splits(list.custom_splits);
    for (std::size_t i = 0; i < splits.size(); ++i) tabs.child(render_split_tab(splits[i], i, ws, cx));
    auto row = kit::div().flex_col().flex_none().min_w_0().child(std::move(tabs));
    if (list.split_extent.more_before()) row.child(more_tabs_cue(kit::Edge::start, theme, cx));
    if (list.split_extent.more_after()) row.child(more_tabs_cue(kit::Edge::end, theme, cx));
    return row;
}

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
