#include "mail_web/reader_body.h"

#include "mail_web.h"
#include "mail_web/page.h"

namespace velmor::mail_web {
namespace {

PreparedBody prepared(const BodyRequest& request, std::string_view html) {
    const bool remote = !request.blocked;
    std::string body = prepare_html_body(html, reader_origin, request.id, remote);
    const bool blocked = request.blocked && has_remote_content(request.html);
    return {request.id, set_body_script(request.id, body, blocked, remote, false), request.images, remote};
}

}  // namespace

PreparedBody prepare_reader_body(const BodyRequest& request, const dovrel::MessageDocument& document) {
    // Prepared as a body of our own, whatever WebMail's sanitiser let through: its head loses
    // its policy with every other http-equiv, and ours goes in front.
    return prepared(request, document.document);
}

PreparedBody prepare_local_reader_body(const BodyRequest& request) { return prepared(request, request.html); }

}  // namespace velmor::mail_web
