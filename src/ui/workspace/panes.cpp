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
        .track_focus(ws.reader_focus);
}

kit::Element pane_heading(std::string_view text, const kit::Theme& theme, bool opens_section) {
    auto heading = kit::text(text).text_xs().font_semibold().text_color(theme.muted_text);
    if (opens_section) heading.pt_rem(1).pb_rem(0.25);
    return heading;
}

}  // namespace velmor::ui::workspace
