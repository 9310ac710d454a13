#pragma once
// One body of the open conversation, prepared off the interface thread to replace the body
// in the loaded page: WebMail's rendering of the message, or the message's own HTML.
#include <string>

#include "dovrel.h"

namespace velmor::mail_web {

// What the interface thread decided for one body.
struct BodyRequest {
    std::string id;
    std::string html;  // the message's own HTML body
    std::string images;  // WebMail's images parameter: "1", "0" or "auto"
    bool blocked = false;
    bool allowed = false;  // always !blocked

    bool operator==(const BodyRequest&) const = default;
};

struct PreparedBody {
    std::string id;
    std::string script;  // hands the body to the page
    std::string images;  // of the request it answers
    bool remote = false;  // prepared with remote content allowed

    bool operator==(const PreparedBody&) const = default;
};

// WebMail's document, prepared as the message's own HTML would be: behind the program's own
// head and policy, its remote references pointed at the reader origin when remote content may
// load, its meta, base, link and iframe tags neutralised either way.
PreparedBody prepare_reader_body(const BodyRequest& request, const dovrel::MessageDocument& document);
// The message's own HTML as a body document.
PreparedBody prepare_local_reader_body(const BodyRequest& request);

}  // namespace velmor::mail_web
