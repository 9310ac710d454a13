#include "mailto.h"

#include <algorithm>

#include "platform/unicode.h"
#include "platform/url.h"
#include "text.h"

namespace velmor::mailto {

namespace {

// Decoded bytes that are not UTF-8 become U+FFFD, so the draft always holds valid text.
std::string decode(std::string_view text) { return unicode::valid_utf8(url::percent_decode(text)); }

// RFC 5322 atext, with the UTF-8 of RFC 6532.
bool is_atext(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(char(c)) != std::string_view::npos;
}

bool is_dot_atom(std::string_view text) {
    if (text.empty() || text.front() == '.' || text.back() == '.' || text.find("..") != std::string_view::npos)
        return false;
    return std::ranges::all_of(text, [](char c) { return c == '.' || is_atext(static_cast<unsigned char>(c)); });
}

// The length of the quoted string that `text` starts with (quotes included), or 0 when it does
// not start with one: qtext, spaces and quoted pairs, never a line break or other control.
std::size_t quoted_string_length(std::string_view text) {
    if (!text.starts_with('"')) return 0;
    for (std::size_t i = 1; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') return i + 1;
        if (c == '\\') {
            if (++i == text.size()) return 0;
            c = static_cast<unsigned char>(text[i]);
        }
        if ((c < 0x20 && c != '\t') || c == 0x7F) return 0;
    }
    return 0;
}

std::string unquoted(std::string_view quoted) {
    std::string out;
    for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
        if (quoted[i] == '\\') ++i;
        out += quoted[i];
    }
    return out;
}

bool is_domain_literal(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
    return std::ranges::all_of(text.substr(1, text.size() - 2), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7F && c != '[' && c != ']' && c != '\\';
    });
}

// local-part "@" domain, the local part a dot-atom or a quoted string; the domain a dot-atom
// with at least one dot, or a literal.
bool is_addr_spec(std::string_view text) {
    std::size_t local = text.starts_with('"') ? quoted_string_length(text) : text.find('@');
    if (local == 0 || local >= text.size() || text[local] != '@') return false;
    if (!text.starts_with('"') && !is_dot_atom(text.substr(0, local))) return false;
    std::string_view domain = text.substr(local + 1);
    return (is_dot_atom(domain) && domain.find('.') != std::string_view::npos) || is_domain_literal(domain);
}

// The pieces of an address field cut at commas outside quoted strings and angle brackets.
std::vector<std::string_view> split_at_commas(std::string_view field) {
    std::vector<std::string_view> pieces;
    bool in_brackets = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '"') {
            std::size_t length = quoted_string_length(field.substr(i));
            if (length > 0) i += length - 1;
        } else if (field[i] == '<' || field[i] == '>') {
            in_brackets = field[i] == '<';
        } else if (field[i] == ',' && !in_brackets) {
            pieces.push_back(field.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(field.substr(start));
    return pieces;
}

// "Name <addr-spec>" or a bare addr-spec; nothing for anything else. A line break anywhere
// refuses the piece, so a link cannot smuggle a header line in as a recipient.
std::optional<model::EmailAddress> read_address(std::string_view piece) {
    if (piece.empty() || piece.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    if (!piece.ends_with('>')) {
        if (!is_addr_spec(piece)) return std::nullopt;
        return model::EmailAddress{std::string(piece), std::nullopt};
    }
    std::size_t open = piece.rfind('<');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view spec = unicode::trim(piece.substr(open + 1, piece.size() - open - 2));
    if (!is_addr_spec(spec)) return std::nullopt;
    std::string_view phrase = unicode::trim(piece.substr(0, open));
    std::string name =
        quoted_string_length(phrase) == phrase.size() && !phrase.empty() ? unquoted(phrase) : std::string(phrase);
    model::EmailAddress address{std::string(spec), std::nullopt};
    if (!unicode::trim(name).empty()) address.name = std::string(unicode::trim(name));
    return address;
}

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
    std::vector<model::EmailAddress> addresses;
    for (std::string_view piece : split_at_commas(field))
        if (auto address = read_address(unicode::trim(piece))) addresses.push_back(std::move(*address));
    return addresses;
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
