// The undo strip: the floating strip of the held send or the last move, while one can be undone.
#include <fmt/format.h>

#include "ui/workspace.h"
#include "ui/workspace/undo_send.h"

namespace velmor::ui {

using kit::Context;
using kit::Element;

std::optional<Element> Workspace::render_undo_strip(const kit::Theme& theme, Context<Workspace>& cx) {
    const auto now = cx.executor().now();
    std::string label;
    if (undos.send.held())
        label = workspace::undo_send_countdown(*texts, workspace::undo_send_seconds(undos.send.deadline(), now));
    else if (undos.move.valid(now)) label = std::string(undos.move->text.view());
    else return std::nullopt;
    // It stands above the sidebar's footer, taking room of its own, so that it covers none of
    // the footer's buttons.
    return kit::div()
        .id("undo-strip")
        .flex_none()
        .mx_px(12)
        .mb_px(8)
        .flex_row()
        .items_center()
        .gap_px(10)
        .px_px(12)
        .py_px(6)
        .rounded_px(8)
        .shadow()
        .bg(theme.background)
        .border_px(1)
        .border_color(theme.border)
        .text_sm()
        .child(kit::text(label).id("undo-text"))
        .child(kit::button("undo", fmt::format("{} (Z)", texts->undo_button))
                   .variant(kit::ButtonVariant::flat)
                   .on_click(cx.listener([](Workspace& w, const kit::Click&, Context<Workspace>& wcx) {
                       workspace::undo(w, wcx);
                       // The strip goes with its button: the list keys apply again at once.
                       wcx.focus(w.focus_handle);
                   })));
}

}  // namespace velmor::ui
