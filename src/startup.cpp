/*
 * Process-level steps for the start and the end of the program: logging, the mailto argument,
 * allocator and drawing settings, the settings backend and the exit. The environment and the
 * settings backend are prepared before threads start, because what reads them later relies on
 * finding them ready.
 */
#include "startup.h"

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gsettingsbackend.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/log.h"
#include "platform/unicode.h"

namespace velmor::startup {

void configure_logging() {
    const char* filter = std::getenv(log_filter_variable);
    const char* style = std::getenv(log_style_variable);
    log::configure(filter ? filter : "warn", style ? style : "");
}

bool is_mailto_argument(std::string_view argument) {
    static constexpr std::string_view scheme = "mailto:";
    return argument.size() >= scheme.size() && unicode::ascii_lower(argument.substr(0, scheme.size())) == scheme;
}

std::optional<std::string> mailto_argument(std::span<const char* const> arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // A null entry is skipped before it can become a string_view, which needs a real string.
        if (arguments[i] && is_mailto_argument(arguments[i])) return std::string(arguments[i]);
    }
    return std::nullopt;
}

void return_large_blocks_to_system() { mallopt(M_MMAP_THRESHOLD, 64 * 1024); }

bool has_render_node(const std::filesystem::path& dri) {
    std::error_code error;
    // The error_code forms do not throw: a missing or unreadable directory ends the loop and
    // counts as no GPU.
    for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

void choose_rendering_path(const std::filesystem::path& dri) {
    if (has_render_node(dri)) return;
    ::setenv("GSK_RENDERER", "cairo", 0);
    // A GL renderer the user chose still gets its GL.
    if (std::string_view(std::getenv("GSK_RENDERER")) == "cairo") ::setenv("GDK_DEBUG", "gl-disable", 0);
    ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

// The call returns a reference of its own, dropped here; GIO keeps the default backend alive.
void make_settings_backend() { g_object_unref(g_settings_backend_get_default()); }

void end_process(int status) {
    // _Exit does not flush stdio, so buffered output would be lost without this.
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace velmor::startup
