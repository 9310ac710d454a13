#pragma once
// What every pane that takes the reader's side is built from: its root column and the headings
// of its sections. Each pane's root is built here, so every pane gets the same keys.
#include <string>
#include <string_view>

#include "ui/kit/element.h"
#include "ui/kit/theme.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

// The root column of a pane. Every pane takes the mail keys and the reader's focus, so a click on
// one of its controls leaves Escape, "?" and the other single keys working.
kit::Element pane_root(std::string id, Workspace& ws);
// What a pane shows with controls side by side keeps this width: in a narrower reading column it
// scrolls sideways, its controls all in reach, rather than being cut or squeezed. The pane's
// header, outside it, keeps to the column, its Close button in sight.
inline constexpr float narrowest_pane_width = 360;
kit::Element sideways(std::string id, kit::Element content);
// A heading inside a pane: small, semibold, in the secondary text colour. One that
// `opens_section` of a form stands apart from what is above it.
kit::Element pane_heading(std::string_view text, const kit::Theme& theme, bool opens_section = true);

}  // namespace velmor::ui::workspace
