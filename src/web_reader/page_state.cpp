#include "web_reader/page_state.h"

#include <algorithm>

#include "platform/unicode.h"

namespace velmor::web_reader {
namespace {

bool is_header_value(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

}  // namespace

void reader_response(Responder responder, std::uint16_t status, std::string_view content_type, bool csp,
                     std::string body) {
    ReaderAnswer answer;
    if (status < 100 || status > 999 || !is_header_value(content_type)) {
        // An answer that cannot be sent as asked fails like a fetch, so the page's rule for
        // images that did not load applies, rather than passing for an empty success.
        status = 502;
        content_type = "text/plain";
        csp = false;
        body.clear();
    }
    answer.status = status;
    answer.headers = {{"Content-Type", std::string(content_type)},
                      {"Cache-Control", "no-store"},
                      {"X-Content-Type-Options", "nosniff"}};
    if (csp) answer.headers.emplace_back("Content-Security-Policy", sandbox_csp);
    answer.body = std::move(body);
    responder(std::move(answer));
}

bool is_allowed_image_type(std::string_view media_type) {
    std::string type = unicode::ascii_lower(unicode::trim(media_type.substr(0, media_type.find(';'))));
    return type.starts_with("image/") && !type.starts_with("image/svg");
}

}  // namespace velmor::web_reader
