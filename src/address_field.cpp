/*
 * Turns the text of an address field into addresses and back. The strict path cuts the field with
 * split_address_pieces, trims the pieces and fails on the first one that parse_address refuses.
 * The lenient path cuts at plain separators first and runs the strict path on each part, so a bad
 * part costs only itself. Formatting joins addresses with the comma that the splitter cuts at.
 */
#include "address_field.h"

#include <algorithm>
#include <fmt/format.h>

#include "platform/unicode.h"
#include "text.h"

namespace velmor::address_field {

using unicode::decode_at;

std::vector<std::string_view> split_address_pieces(std::string_view field, bool line_feeds_separate) {
    std::vector<std::string_view> pieces;
    bool in_quotes = false, in_brackets = false;
    std::size_t start = 0;
    for (std::size_t pos = 0; pos < field.size();) {
        std::size_t len;
        char32_t c = decode_at(field, pos, len);
        if (c == '"') {
            in_quotes = !in_quotes;
        } else if (!in_quotes && (c == '<' || c == '>')) {
            // Brackets have no depth: the next ">" closes them, however many "<" came before, and
            // a stray ">" changes nothing.
            in_brackets = c == '<';
        } else if (!in_quotes && !in_brackets &&
                   ((c == '\n' && line_feeds_separate) || c == ',' || c == ';' || c == U'\uFF0C' || c == U'\uFF1B')) {
            pieces.push_back(field.substr(start, pos - start));
            // The separator may be longer than a byte: a full-width comma takes three in UTF-8.
            start = pos + len;
        }
        pos += len;
    }
    // The rest is a piece even when empty, so an empty field gives one empty piece;
    // parse_address_list skips those.
    pieces.push_back(field.substr(start));
    return pieces;
}

std::expected<model::EmailAddress, AddressError> parse_address(std::string_view piece) {
    model::EmailAddress address;
    // The last "<" opens the address, so a display name may hold one itself.
    std::size_t open = piece.rfind('<');
    if (open != std::string_view::npos && piece.ends_with('>')) {
        std::string_view name = unicode::trim(piece.substr(0, open));
        // A name of nothing but quotes finds no other character; the min turns that npos into the
        // size, and the name becomes empty and is left unset.
        name = name.substr(std::min(name.find_first_not_of('"'), name.size()));
        name = name.substr(0, name.find_last_not_of('"') + 1);
        name = unicode::trim(name);
        if (!name.empty()) address.name = std::string(name);
        address.email = unicode::trim(piece.substr(open + 1, piece.size() - open - 2));
    } else {
        address.email = piece;
    }
    if (!text::is_valid_address(address.email)) return std::unexpected(AddressError{std::string(piece)});
    return address;
}

std::expected<std::vector<model::EmailAddress>, AddressError> parse_address_list(std::string_view field) {
    std::vector<model::EmailAddress> addresses;
    for (std::string_view raw : split_address_pieces(field, true)) {
        std::string_view piece = unicode::trim(raw);
        if (piece.empty()) continue;
        auto address = parse_address(piece);
        if (!address) return std::unexpected(std::move(address.error()));
        addresses.push_back(std::move(*address));
    }
    return addresses;
}

std::vector<model::EmailAddress> collect_separated_addresses(std::string_view field, std::string_view separators) {
    std::vector<model::EmailAddress> out;
    while (true) {
        // This cut ignores quotes and brackets, so an unclosed quote cannot swallow the addresses
        // after the next separator. It compares bytes, so separators must be ASCII.
        std::size_t cut = field.find_first_of(separators);
        if (auto piece = parse_address_list(field.substr(0, cut)))
            for (model::EmailAddress& address : *piece) out.push_back(std::move(address));
        if (cut == std::string_view::npos) return out;
        field.remove_prefix(cut + 1);
    }
}

std::vector<model::EmailAddress> collect_typed_addresses(std::string_view field) {
    return collect_separated_addresses(field, ",;\n");
}

std::vector<model::EmailAddress> read_address_field(std::string_view field) {
    if (auto all = parse_address_list(field)) return std::move(*all);
    return collect_separated_addresses(field, ",;");
}

std::string format_address(const model::EmailAddress& address) {
    if (!address.name) return address.email;
    return fmt::format("{} <{}>", text::quote_display_name(*address.name), address.email);
}

std::string format_address_list(const std::vector<model::EmailAddress>& addresses) {
    std::string out;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) out += ", ";
        out += format_address(addresses[i]);
    }
    return out;
}

}  // namespace velmor::address_field
