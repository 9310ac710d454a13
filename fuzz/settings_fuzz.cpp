#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto settings = velmor::config::Settings::parse(bytes)) {
        // What was read must write back to a file that reads as the same record.
        auto again = velmor::config::Settings::parse(velmor::config::Settings::to_file_text(*settings));
        if (!again || !(*again == *settings)) __builtin_trap();
    }
    return 0;
}
