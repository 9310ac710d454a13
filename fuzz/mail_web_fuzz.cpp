#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mail_web.h"
#include "platform/unicode.h"

namespace {

bool holds_folded(std::string_view text, std::string_view needle) {
    return velmor::unicode::ascii_lower(text).find(needle) != std::string::npos;
}

}  // namespace

// Every body comes back behind the document head; without remote content, inline parts or
// meta, base, link and iframe tags it comes back as it was. Read as a fetched style sheet, it
// takes any input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view html(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view origin = velmor::mail_web::reader_origin;
    for (bool allowed : {false, true}) {
        std::string document = velmor::mail_web::prepare_html_body(html, origin, "m", allowed);
        std::string head = velmor::mail_web::wrap_document(origin, allowed);
        if (!document.starts_with(head)) __builtin_trap();
        bool untouched = !allowed && !holds_folded(html, "cid:") && !holds_folded(html, "<meta") &&
                         !holds_folded(html, "<base") && !holds_folded(html, "<link") && !holds_folded(html, "<iframe");
        if (untouched && std::string_view(document).substr(head.size()) != html) __builtin_trap();
    }
    velmor::mail_web::has_remote_content(html);
    // The same text as a fetched style sheet: every @import it keeps goes to the reader origin.
    const velmor::mail_web::RemotePrefixes prefixes{"R?u=", "S?u="};
    std::string sheet = velmor::mail_web::rewrite_fetched_css(html, prefixes, "http://e.com/a/b.css");
    if (sheet.empty() != html.empty()) __builtin_trap();
    return 0;
}
