#include <cstddef>
#include <cstdint>
#include <string_view>

#include "compose/markdown.h"
#include "platform/unicode.h"

namespace {

// Every element the HTML form can hold comes from the writer, never from the body: anchors
// lead to web or mail addresses only, and pictures only to parts of the message.
bool markup_is_safe(std::string_view html) {
    for (std::size_t at = html.find("<a "); at != std::string_view::npos; at = html.find("<a ", at + 1)) {
        std::string_view rest = html.substr(at);
        if (!rest.starts_with("<a href=\"")) return false;
        std::string_view scheme = rest.substr(9, 8);
        bool web = velmor::unicode::ascii_lower(scheme).starts_with("http://") ||
                   velmor::unicode::ascii_lower(scheme).starts_with("https://") ||
                   velmor::unicode::ascii_lower(scheme).starts_with("mailto:");
        if (!web) return false;
    }
    for (std::size_t at = html.find("<img"); at != std::string_view::npos; at = html.find("<img", at + 1))
        if (!html.substr(at).starts_with("<img src=\"cid:")) return false;
    return html.find("<script") == std::string_view::npos && html.find("<iframe") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto rendered = velmor::compose::render_markdown(body);
    if (!markup_is_safe(rendered.html)) __builtin_trap();
    return 0;
}
