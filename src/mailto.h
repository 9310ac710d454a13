#pragma once
// mailto links handed to the running application, read into a new message. A link names
// recipients, a subject and a body only: nothing else it carries reaches the draft, so a link
// can never attach a file or set a header.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose.h"
#include "model.h"

namespace velmor::mailto {

constexpr std::size_t max_subject_bytes = 1000;
constexpr std::size_t max_body_bytes = 65536;

// A new message with the link's To, Cc, Bcc, subject and body; nothing when the text is not
// a mailto link. Unknown fields, pieces without "=", bad escapes and invalid addresses are
// passed over.
std::optional<compose::ComposeDraft> parse_mailto(std::string_view link);

// The addresses of one decoded address field, read as a typed address field is: the whole
// list when every piece is an address, else the pieces between commas that are. A piece
// holding CR or LF, or an unquoted local part with a character outside atext, dots and UTF-8,
// is no recipient.
std::vector<model::EmailAddress> mailto_addresses(std::string_view field);

}  // namespace velmor::mailto
