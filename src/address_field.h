#pragma once
// Address fields as people type and read them: a field's text read into addresses, and
// addresses written back into one.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"

namespace velmor::address_field {

// The first piece of an address field whose address is not plausible, trimmed.
struct AddressError {
    std::string piece;
    bool operator==(const AddressError&) const = default;
};

// The pieces of an address field, untrimmed: cut at ",", ";", their full-width forms and, when
// `line_feeds_separate`, LF, wherever they stand outside quotes and angle brackets.
std::vector<std::string_view> split_address_pieces(std::string_view field, bool line_feeds_separate);

// One trimmed piece: "Name <address>" or a bare address.
std::expected<model::EmailAddress, AddressError> parse_address(std::string_view piece);

// An address field: pieces split at LF, ",", ";" and their full-width forms outside quotes and
// angle brackets, each "Name <address>" or a bare address.
std::expected<std::vector<model::EmailAddress>, AddressError> parse_address_list(std::string_view field);

// The addresses of the field cut at every one of `separators`, each piece read with
// `parse_address_list`; a piece that does not read is left out and the others kept.
std::vector<model::EmailAddress> collect_separated_addresses(std::string_view field, std::string_view separators);

// What the user typed into an address input: pieces cut at ",", ";" and line feeds.
std::vector<model::EmailAddress> collect_typed_addresses(std::string_view field);

// An address field read leniently: the whole list when it reads, else the pieces between
// commas and semicolons that read as addresses.
std::vector<model::EmailAddress> read_address_field(std::string_view field);

// "address", or the quoted display name, " <", the address and ">".
std::string format_address(const model::EmailAddress& address);
// The addresses joined with ", ".
std::string format_address_list(const std::vector<model::EmailAddress>& addresses);

}  // namespace velmor::address_field
