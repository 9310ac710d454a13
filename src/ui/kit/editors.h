#pragma once
// The native side of text inputs (GtkEntry) and text areas (GtkTextView in a scroller): they
// report edits, selection moves, Enter (with or without Ctrl) and focus to the view's
// `TextInput`, and show what the view set without overwriting what the user is typing.
#include "ui/kit/mount.h"

namespace velmor::ui::kit {

// Makes the widgets of an input or text area node; the caller attaches `node.widget`.
void create_editor_widgets(Node& node);
// Shows the node's input state: text, selection, placeholder, masking and purpose.
void update_editor(Node& node);

}  // namespace velmor::ui::kit
