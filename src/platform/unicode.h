#pragma once
// Small Unicode helpers that do not depend on the process locale.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::unicode {

// The White_Space property of Unicode (includes U+0085 and U+000B, which GLib misses).
bool is_white_space(char32_t c);
// A letter or a digit of any script: the Alphabetic property or a numeric type.
bool is_alphanumeric(char32_t c);

// Decodes one UTF-8 sequence at `pos`; invalid bytes decode as U+FFFD of length one.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& length);

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view s);
// The text with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s);

// Removes White_Space characters from both ends of UTF-8 text, or from one end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Byte equality with ASCII letters folded.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);
std::string ascii_lower(std::string_view s);

// The full Unicode lower-case mapping (root locale), so "İ" and "Σ" fold as ICU folds them.
std::string lower(std::string_view s);

}  // namespace velmor::unicode
