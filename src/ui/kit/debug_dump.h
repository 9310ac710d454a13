#pragma once
// A text dump of what a window shows, for tests that drive the real program from outside:
// only when VELMOR_KIT_DUMP names a folder, each window writes "window-ID.txt" there a few
// times a second (when it changed): one line per shown widget with its kind, name, text,
// focus and place ("cut" when a label's text is ellipsized), popovers included.
#include <gtk/gtk.h>

#include <cstdint>
#include <string>

namespace velmor::ui::kit {

// The dump of a widget and what it holds.
std::string describe_widgets(GtkWidget* widget);
// Starts the window's dump when the variable is set; returns the timer's source (0 when off).
unsigned start_debug_dump(GtkWindow* window, std::uint64_t window_id);

}  // namespace velmor::ui::kit
