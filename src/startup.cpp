#include "startup.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>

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
        if (arguments[i] && is_mailto_argument(arguments[i])) return std::string(arguments[i]);
    }
    return std::nullopt;
}

void return_large_blocks_to_system() { mallopt(M_MMAP_THRESHOLD, 64 * 1024); }

void end_process(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace velmor::startup
