// The readers of WebMail answers and the text helpers of sign-in, over any bytes: none may
// crash, and what they keep must hold their promises.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dovrel.h"
#include "dovrel/extra.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace {

void check_directory(const boost::json::value& value) {
    for (const auto& entry : velmor::dovrel::collect_directory_entries(velmor::json::array_member(value, "items"))) {
        if (entry.email.find('@') == std::string::npos || velmor::unicode::trim(entry.email) != entry.email)
            __builtin_trap();
        if (entry.name && (entry.name->empty() || *entry.name == entry.email)) __builtin_trap();
    }
    (void)velmor::dovrel::collect_splits(velmor::json::array_member(value, "splits"));
}

void check_texts(std::string_view text) {
    std::string kept = velmor::dovrel::strip_control_chars(text, 64);
    if (kept.size() > text.size()) __builtin_trap();
    for (unsigned char c : kept)
        if (c < 0x20 || c == 0x7F) __builtin_trap();
    std::string name = velmor::dovrel::device_name_of(text);
    if (name.empty() || !velmor::unicode::is_valid_utf8(name)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    check_texts(text);
    if (auto value = velmor::json::parse(text)) check_directory(*value);
    return 0;
}
