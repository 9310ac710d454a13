#include "mail_web/reader_body.h"

#include "mail_web.h"
#include "mail_web/page.h"

namespace velmor::mail_web {

PreparedBody prepare_reader_body(const BodyRequest& request, const dovrel::MessageDocument& document) {
    // WebMail's own policy lets images come from data: only; the inline parts and the
    // rewritten remote images come from the reader origin.
    std::string text = document.document;
    constexpr std::string_view image_sources = "img-src data:";
    if (std::size_t at = text.find(image_sources); at != std::string::npos) {
        std::string addition = " ";
        addition += reader_origin;
        text.insert(at + image_sources.size(), addition);
    }
    bool blocked = false;
    bool remote = false;
    if (request.blocked) {
        blocked = has_remote_content(request.html);
    } else {
        text = rewrite_remote_refs(text, body_prefixes(reader_origin, request.id));
        remote = true;
    }
    return {request.id, set_body_script(request.id, text, blocked, remote), request.images, remote};
}

PreparedBody prepare_local_reader_body(const BodyRequest& request) {
    std::string body = prepare_html_body(request.html, reader_origin, request.id, request.allowed);
    bool blocked = !request.allowed && has_remote_content(request.html);
    return {request.id, set_body_script(request.id, body, blocked, request.allowed), request.images, request.allowed};
}

}  // namespace velmor::mail_web
