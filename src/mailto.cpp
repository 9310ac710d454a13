#include "mailto.h"

#include "address_field.h"
#include "platform/unicode.h"
#include "platform/url.h"
#include "text.h"

namespace velmor::mailto {

namespace {

// Decoded bytes that are not UTF-8 become U+FFFD, so the draft always holds valid text.
std::string decode(std::string_view text) { return unicode::valid_utf8(url::percent_decode(text)); }

void append_addresses(std::vector<model::EmailAddress>& list, std::string_view field) {
    for (model::EmailAddress& address : mailto_addresses(decode(field))) list.push_back(std::move(address));
}

std::string one_line_subject(std::string subject) {
    for (char& c : subject)
        if (c == '\r' || c == '\n') c = ' ';
    return std::string(text::truncate_at_char_boundary(subject, max_subject_bytes));
}

}  // namespace

std::vector<model::EmailAddress> mailto_addresses(std::string_view field) {
    // A decoded field may hold CR and LF; they separate addresses even inside quotes and angle
    // brackets, so no line break can reach a recipient's name and from there a header line.
    constexpr std::string_view line_breaks = "\r\n", separators = ",\r\n";
    std::vector<model::EmailAddress> addresses;
    for (std::string_view rest = field;;) {
        std::size_t cut = rest.find_first_of(line_breaks);
        auto line = address_field::parse_address_list(rest.substr(0, cut));
        if (!line) return address_field::collect_separated_addresses(field, separators);
        addresses.insert(addresses.end(), line->begin(), line->end());
        if (cut == std::string_view::npos) return addresses;
        rest.remove_prefix(cut + 1);
    }
}

std::optional<compose::ComposeDraft> parse_mailto(std::string_view link) {
    link = unicode::trim(link);
    constexpr std::string_view scheme = "mailto:";
    if (link.size() < scheme.size() || !unicode::equal_ignoring_ascii_case(link.substr(0, scheme.size()), scheme))
        return std::nullopt;
    link.remove_prefix(scheme.size());
    std::size_t question = link.find('?');
    std::string_view query = question == std::string_view::npos ? std::string_view() : link.substr(question + 1);

    compose::ComposeDraft draft;
    append_addresses(draft.to, link.substr(0, question));
    std::string body;
    bool has_body = false;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) continue;
        std::string key = unicode::ascii_lower(decode(piece.substr(0, equals)));
        std::string_view value = piece.substr(equals + 1);
        if (key == "to") append_addresses(draft.to, value);
        else if (key == "cc") append_addresses(draft.cc, value);
        else if (key == "bcc") append_addresses(draft.bcc, value);
        else if (key == "subject" && draft.subject.empty()) draft.subject = one_line_subject(decode(value));
        else if (key == "body") {
            if (has_body) body += '\n';
            body += decode(value);
            has_body = true;
        }
    }
    draft.body = std::string(text::truncate_at_char_boundary(text::normalize_newlines(body), max_body_bytes));
    return draft;
}

}  // namespace velmor::mailto
