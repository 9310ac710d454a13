/*
 * Builds the frame shared by the panes that stand in the reader's place: the focusable root
 * column, a wrapper that scrolls sideways, section headings, and a header whose Close button
 * returns to the reader. The root tracks the reader's focus handle, while Close hands focus to the
 * workspace's own handle.
 */
#include "ui/workspace/panes.h"

#include <utility>

#include "ui/actions.h"
#include "ui/workspace.h"

namespace velmor::ui::workspace {

kit::Element pane_root(std::string id, Workspace& ws) {
    return kit::div()
        .id(std::move(id))
        .flex_col()
        .flex_1()
        .min_h_0()
        .min_w_0()
        .size_full()
        .key_context(mail_keys_context)
        .track_focus(ws.reading.focus);
}

// The outer row may shrink to nothing (`min_w_0`) while the inner column may not go below 360 px.
// In a 300 px column the content therefore stays 360 wide and 60 px of it is reached by scrolling.
kit::Element sideways(std::string id, kit::Element content) {
    return kit::div()
        .id(std::move(id))
        .flex_row()
        .flex_1()
        .min_w_0()
        .min_h_0()
        .w_full()
        .overflow_x_pane()
        .child(kit::div().flex_col().flex_1().min_w_px(narrowest_pane_width).h_full().child(std::move(content)));
}

kit::Element pane_heading(std::string_view text, const kit::Theme& theme, bool opens_section) {
    auto heading = kit::text(text).text_xs().font_semibold().text_color(theme.muted_text);
    if (opens_section) heading.pt_rem(1).pb_rem(0.25);
    return heading;
}

}  // namespace velmor::ui::workspace

namespace velmor::ui {

kit::Element Workspace::render_pane_header(std::string_view title, const kit::Theme& theme,
                                           kit::Context<Workspace>& cx) {
    return kit::div()
        .flex_row()
        .flex_none()
        .items_center()
        .gap_px(8)
        .px_px(16)
        .py_px(10)
        .border_b_px(1)
        .border_color(theme.border)
        .child(kit::div().flex_1().min_w_0().text_lg().font_semibold().child(kit::text(title).truncate()))
        .child(kit::button("close-pane", texts->close)
                   .variant(kit::ButtonVariant::flat)
                   .on_click(cx.listener([](Workspace& w, const kit::Click&, kit::Context<Workspace>& wcx) {
                       // Only the pane changes here; the open conversation is left alone and shows
                       // again at once.
                       w.reading.pane = ReaderPane::Reader;
                       wcx.focus(w.focus_handle);
                       wcx.notify();
                   })));
}

}  // namespace velmor::ui
