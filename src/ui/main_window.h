#pragma once
// The interface side of start-up: the framework with the program's icons, and the main window
// with its theme, key bindings, Quit action, application menu and quit hook.
#include <gtk/gtk.h>

#include <memory>
#include <string_view>

#include "i18n.h"
#include "instance.h"
#include "ui/app.h"
#include "ui/kit/window.h"

namespace velmor::ui {

inline constexpr const char* application_id = "com.tamsel.mail";
inline constexpr std::string_view window_refused_line = "velmor-mail: could not open a window\n";

kit::WindowOptions main_window_options(const i18n::Texts& texts);
// One menu titled with the display name, holding "Quit" bound to mail::Quit (a new reference).
GMenuModel* application_menu(const i18n::Texts& texts);

// Runs when the application quits: the instance file goes first, so that a new start during
// the wait becomes the owner, then the running draft saves get their time to finish.
void quit_hook();

// Sends each URL the system hands over into the request channel, in order; a URL the channel
// no longer takes is dropped.
void forward_open_urls(const instance::RequestSender& sender, GFile** files, int count);

// The start step: sets the kit up, installs the bindings and hooks, and opens the main window
// (a GTK window of `application` when given). Null when no window could open; the line
// `window_refused_line` went to standard error and the application is quitting then.
std::shared_ptr<kit::Window> open_main_window(kit::App& app, GtkApplication* application, const i18n::Texts& texts,
                                              RequestReceiver requests);

// Opens the display, starts the framework with the icons and runs its loop until the
// application quits. Without a display it prints `window_refused_line` and returns.
void run_interface(const i18n::Texts& texts, RequestReceiver requests, const instance::RequestSender& sender);

}  // namespace velmor::ui
