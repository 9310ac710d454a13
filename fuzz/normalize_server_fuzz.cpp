/*
 * Feeds arbitrary bytes to the server address normaliser and traps when an accepted address
 * changes on a second pass or does not end in a slash.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jmap.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto server = velmor::jmap::normalize_server(text)) {
        // A normalised address is a fixed point of the rule.
        auto again = velmor::jmap::normalize_server(server->href());
        if (!again || again->href() != server->href()) __builtin_trap();
        if (server->href().back() != '/') __builtin_trap();
    }
    return 0;
}
