#pragma once
// Small pure text rules shared by the reader, the composer and the views: body cleaning,
// sizes, file names, addresses, MIME types, subjects and quoting.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::text {

// Calls `line(text)` for each line: what lies between LFs, without a CR just before the LF;
// a final LF starts no further line.
template <typename F>
void for_each_line(std::string_view text, F line) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view current = text.substr(0, end);
        if (end != std::string_view::npos && !current.empty() && current.back() == '\r') current.remove_suffix(1);
        line(current);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
}

// The first `count` ASCII digits of the text, in order; every other character is dropped.
std::string digits_only(std::string_view text, std::size_t count);

// CR LF and lone CR become LF.
std::string normalize_newlines(std::string_view text);

// Drops the invisible characters; joiners (U+034F, U+200C, U+200D) stay only between two
// visible characters. A text without any invisible character comes back byte for byte.
std::string strip_invisible_chars(std::string_view text);

// Newlines normalised, invisible characters dropped, line ends trimmed, runs of blank lines
// made one, no blank line and no line end at either end.
std::string tidy_plain_text(std::string_view text);

// The HTML body as tidy plain text with numbered link footnotes; HTML the renderer refuses
// is tidied as it stands.
std::string html_to_plain_text(std::string_view html);

// "512 B", "2 KB", "1.5 MB", "3.0 GB" (powers of 1024).
std::string format_size(std::uint64_t bytes);

// The longest start of the text of at most `max_bytes` bytes that ends at a character
// boundary.
std::string_view truncate_at_char_boundary(std::string_view text, std::size_t max_bytes);

// The first `count` characters (Unicode scalar values) of the text.
std::string take_chars(std::string_view text, std::size_t count);

// A name that is safe to save under: separators, wildcards and controls become "_", leading
// full stops go, at most 180 characters and a file-system-sized number of bytes;
// "attachment" when nothing is left.
std::string safe_file_name(std::string_view proposed);

// The MIME type for the file name's last extension, "application/octet-stream" when unknown.
std::string_view mime_type_for_name(std::string_view file_name);

// A display name, quoted and escaped when it holds one of the specials of RFC 5322.
std::string quote_display_name(std::string_view name);

// A plausible address: one "@" not at the start, a dotted domain, no white space or specials.
bool is_valid_address(std::string_view text);

// "Re:" or "Fwd:" before the trimmed subject unless it already carries it (English or Chinese).
std::string prefix_subject(std::string_view prefix, std::string_view subject);

// Every line quoted for a reply: "> " before it, or one more ">" before a quoted line.
std::string quote_text(std::string_view text);

}  // namespace velmor::text
