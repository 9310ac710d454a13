#pragma once
// The kit on GTK: its set-up, native windows for kit windows, the widgets that show an
// element, and screenshots of a window.
#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "ui/kit/files.h"
#include "ui/kit/window.h"

namespace velmor::ui::kit {

// Sets up the kit on the default display (GTK and libadwaita must be initialised): its one
// style sheet, the theme after the system's light or dark appearance, followed from then on,
// the system file picker, and GTK windows for the windows that views open.
void init_native(App& app);
// The system file picker (GtkFileChooserNative).
std::shared_ptr<FilePicker> native_file_picker();
// Forces the light or dark appearance (tests; the program follows the system).
void force_appearance(App& app, Appearance appearance);
// The language of the interface's texts ("zh-cn"), which picks the glyph forms that a font
// shared by several languages draws: Chinese texts shown with the Japanese forms lose strokes.
void set_text_language(std::string_view tag);  // empty: the system's

// Shows `window` as a GTK window (of `application` when given, else of the window it is
// transient for) and mounts its tree; its size shrinks to the display's where larger.
void show_native(Window& window, GtkApplication* application = nullptr);
GtkWindow* native_window(const Window& window);
// The mounted widget of an element id ("row-3"), also inside the items of uniform lists.
GtkWidget* mounted_widget(const Window& window, std::string_view id);
// How many list items a mounted uniform list has built so far, and holds now.
std::size_t list_items_bound(const Window& window, std::string_view list_id);
std::size_t list_items_live(const Window& window, std::string_view list_id);

// The keystroke of a key press, as the key map writes it.
Keystroke keystroke_from(guint keyval, GdkModifierType state);

// Writes what the window's content shows now to a PNG file.
std::expected<void, std::string> save_png(const Window& window, const std::filesystem::path& path);
// The same for one widget (the open menu's popover, for one).
std::expected<void, std::string> save_widget_png(GtkWidget* widget, const std::filesystem::path& path);
// The popover of the window's open menu, if one is shown.
GtkWidget* open_menu_widget(const Window& window);

}  // namespace velmor::ui::kit
