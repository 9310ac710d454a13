#pragma once
// A mounted scrolling container and its scroll handle: the handle follows the user's scrolling,
// and the view's requests move the area at its next layout.
#include "ui/kit/mount.h"

namespace velmor::ui::kit {

// Follows the handle the node's element tracks (or lets go of one it no longer tracks); a
// handle taken on puts the area at its offset.
void track_scroll(Node& node);
// A row that scrolls only sideways scrolls with the vertical wheel too, as GTK does only with
// Shift held.
void scroll_sideways_with_wheel(GtkWidget* scroller);
// Finds the offset that shows a requested child once the content is laid out (from the
// content box's allocation); the area moves there before the next frame.
void apply_scroll_requests(Node& node);

}  // namespace velmor::ui::kit
