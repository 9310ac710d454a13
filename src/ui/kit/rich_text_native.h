#pragma once
// The native side of rich text: a read-only GtkTextView in a vertical scroller, its runs drawn
// with text tags (never markup), its links handed to the element's link handler. The scroller
// is as tall as the text unless the element scrolls (`overflow_y_scroll`).
#include "ui/kit/mount.h"

namespace velmor::ui::kit {

// Makes the widgets of a rich text node; the caller attaches `node.widget`.
void create_rich_text_widgets(Node& node);
// Shows the node's text; `rebuild` when the text or the text style in force changed.
void update_rich_text(Node& node, bool rebuild);

}  // namespace velmor::ui::kit
