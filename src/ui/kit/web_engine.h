#pragma once
// What the program and the web-engine module hand each other when the module loads. The module
// links WebKitGTK and none of the program's libraries: the program's process-wide state (the
// log, the proxy settings, the settings folders, the guard around callbacks) stays in the
// program, and the module reaches it through the host's functions.
#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log.h"
#include "ui/kit/web_view.h"

namespace velmor::ui::kit {

struct WebEngineHost {
    void (*log)(log::Level level, std::string_view target, std::string_view message);
    void (*run_guarded)(const std::function<void()>& fn);
    std::optional<std::string> (*choose_proxy)();
    std::optional<std::filesystem::path> (*local_folder)();
    std::string (*content_filter_rules)(const ContentFilter& filter);
    bool (*allows_navigation)(const WebViewSettings& settings, std::string_view url, NavigationKind kind);
};

struct WebEngine {
    std::expected<std::unique_ptr<WebViewPort>, std::string> (*make_port)(
        std::shared_ptr<const WebViewSettings> settings);
    // The widget of one of the module's ports; nullptr for another port.
    GtkWidget* (*widget_of)(const WebViewPort& port);
    // Starts a web process on a view that the first port then takes; nothing once a port was made.
    void (*start_ahead)();
};

// The module's one exported function; `host` lives as long as the process.
using WebEngineOpen = const WebEngine* (*)(const WebEngineHost* host);
inline constexpr const char* web_engine_open_symbol = "velmor_web_engine_open";
// The module's file, beside the executable.
inline constexpr const char* web_engine_file = "libvelmor_web_engine.so";

}  // namespace velmor::ui::kit
