#include "mailto.h"

#include <algorithm>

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

// RFC 5322 atext, dots and the UTF-8 of RFC 6532: what an unquoted local part may hold. A
// colon or a bracket there makes the piece no recipient, so "Bcc:x@y" cannot pass for one.
bool plain_local_part(std::string_view email) {
    return std::ranges::all_of(email.substr(0, email.rfind('@')), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u >= 0x80 ||
               std::string_view("!#$%&'*+-/=?^_`{|}~.").find(c) != std::string_view::npos;
    });
}

bool holds_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Every piece of `text` as a recipient, or nothing when one is none. A piece holding a line
// break is none, wherever the break stands: inside quotes it would reach a name and from
// there a header line.
std::optional<std::vector<model::EmailAddress>> link_recipients(std::string_view text) {
    std::vector<model::EmailAddress> out;
    for (std::string_view piece : address_field::split_address_pieces(text, false)) {
        if (holds_line_break(piece)) return std::nullopt;
        piece = unicode::trim(piece);
        if (piece.empty()) continue;
        auto address = address_field::parse_address(piece);
        if (!address || !plain_local_part(address->email)) return std::nullopt;
        out.push_back(std::move(*address));
    }
    return out;
}

std::string one_line_subject(std::string subject) {
    for (char& c : subject)
        if (c == '\r' || c == '\n') c = ' ';
    return std::string(text::truncate_at_char_boundary(subject, max_subject_bytes));
}

}  // namespace

std::vector<model::EmailAddress> mailto_addresses(std::string_view field) {
    if (auto all = link_recipients(field)) return std::move(*all);
    std::vector<model::EmailAddress> addresses;
    for (std::string_view rest = field;;) {
        std::size_t comma = rest.find(',');
        if (auto some = link_recipients(rest.substr(0, comma)))
            addresses.insert(addresses.end(), some->begin(), some->end());
        if (comma == std::string_view::npos) return addresses;
        rest.remove_prefix(comma + 1);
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
