#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mailto.h"
#include "platform/unicode.h"

namespace {

bool one_line_text(std::string_view text) {
    return velmor::unicode::is_valid_utf8(text) && text.find_first_of("\r\n") == std::string_view::npos;
}

// Every recipient's address and name are valid text on one line, its local part holds no
// special a header reader would act on, and the address reads back as itself.
bool addresses_valid(const std::vector<velmor::model::EmailAddress>& addresses) {
    for (const auto& address : addresses) {
        if (!one_line_text(address.email) || (address.name && !one_line_text(*address.name))) return false;
        std::string_view local = std::string_view(address.email).substr(0, address.email.rfind('@'));
        if (local.find_first_of(":()<>[]\\,;@\" ") != std::string_view::npos) return false;
        auto again = velmor::mailto::mailto_addresses(address.email);
        if (again.size() != 1 || again.front().email != address.email) return false;
    }
    return true;
}

// A link gives recipients, a subject and a body, all valid text within their caps, and
// nothing else.
bool draft_sound(const velmor::compose::ComposeDraft& draft) {
    using namespace velmor;
    if (draft.subject.size() > mailto::max_subject_bytes || !unicode::is_valid_utf8(draft.subject) ||
        draft.subject.find_first_of("\r\n") != std::string::npos)
        return false;
    if (draft.body.size() > mailto::max_body_bytes || !unicode::is_valid_utf8(draft.body) ||
        draft.body.find('\r') != std::string::npos)
        return false;
    velmor::compose::ComposeDraft rest = draft;
    rest.to.clear();
    rest.cc.clear();
    rest.bcc.clear();
    rest.subject.clear();
    rest.body.clear();
    return rest == velmor::compose::ComposeDraft{} && addresses_valid(draft.to) && addresses_valid(draft.cc) &&
           addresses_valid(draft.bcc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view link(reinterpret_cast<const char*>(data), size);
    if (auto draft = velmor::mailto::parse_mailto(link); draft && !draft_sound(*draft)) __builtin_trap();
    return 0;
}
