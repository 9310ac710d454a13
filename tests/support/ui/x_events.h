#pragma once
// Real X events for interface tests: xdotool sends them through the X server (XTest), so they
// reach the widgets as a user's pointer and keys would, grabs and focus included.
#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace velmor::test::x {

// False when xdotool or an X display is missing. Opens the display as `display_available` does:
// a display that is set but stays refused fails the test.
bool available();
// Moves the pointer to the centre of `widget` (or `dx`, `dy` from its top left) and clicks
// `button` (1 left, 3 right). Waits for the window to have received the release.
bool click(GtkWidget* widget, int button = 1, int dx = -1, int dy = -1);
// The pointer's parts of a drag, each sent on its own so that the test's loop runs between them
// (the drag's protocol needs it): move over `widget` (by `dx` right of its centre), press or
// release the left button.
bool move_to(GtkWidget* widget, int dx = 0);
bool press();
bool release();
// Raises another program's X window and moves the pointer to `x`, `y` inside it.
bool move_into_window(unsigned long xid, int x, int y);
// Raises the widget's window and gives it the X keyboard focus.
bool focus_window(GtkWidget* widget);
// Asks the widget's window to close as a window manager does for the user's close button (the
// WM_DELETE_WINDOW message through the X server). Waits for the X server to have sent it.
bool close_window(GtkWidget* widget);
// Resizes the widget's X window to `width` × `height`, as a user's drag of its edge would.
bool resize_window(GtkWidget* widget, int width, int height);
// Presses a key combination as xdotool names it ("ctrl+2", "shift+F10", "Menu", "e").
bool key(std::string_view combo);
// Types text as key presses.
bool type(std::string_view text);

}  // namespace velmor::test::x
