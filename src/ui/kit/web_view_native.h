#pragma once
// The WebKitGTK side of the web-view element, in a module loaded with the first web view.
#include <gtk/gtk.h>

#include <expected>
#include <memory>
#include <string>

#include "ui/kit/web_view.h"

namespace velmor::ui::kit {

// A web view on the process's one web context and ephemeral network session, both made on
// first use; the reason there is none when the module does not load.
std::expected<std::unique_ptr<WebViewPort>, std::string> make_webkit_port(
    std::shared_ptr<const WebViewSettings> settings);

// Loads the module and starts a web process that the first port takes over; a module that does
// not load is left for the first view to report.
void start_webkit_ahead();

// The widget of a WebKitGTK port; nullptr for another port, and before the module is loaded.
GtkWidget* web_view_widget(const WebView& view);

}  // namespace velmor::ui::kit
