#pragma once
// The HTML named character references, for the parts of Markdown that may carry them and
// for reading attribute values as the HTML parser does.
#include <optional>
#include <string_view>

namespace velmor::compose {

// The UTF-8 text of a named reference given without '&' and ';' ("amp" -> "&"); names are
// case-sensitive, and an unknown name gives nothing.
std::optional<std::string_view> named_character_reference(std::string_view name);

// Whether the HTML parser also takes the name without its ';' ("amp", "copy"; not "hellip").
bool is_legacy_character_reference(std::string_view name);

}  // namespace velmor::compose
