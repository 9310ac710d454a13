/*
 * Turns untrusted mail text into forms the program can show, save or send. Body text goes through
 * newline normalising, removal of invisible characters and line tidying, in that order; HTML is
 * rendered first and then takes the same path. File names are mapped, trimmed and cut to length in
 * separate steps. The functions share no state, and those that count or cut characters work on
 * UTF-8 boundaries, not on single bytes.
 */
#include "text.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <optional>
#include <utility>

#include "platform/unicode.h"
#include "text/html_render.h"

namespace velmor::text {

namespace {

using unicode::decode_at;
using unicode::is_white_space;

// The joiners below belong to this set too, so strip_invisible_chars drops them unless its check
// of the neighbours keeps them.
bool is_invisible(char32_t c) {
    return c == 0xAD || c == 0x34F || c == 0x180E || (c >= 0x200B && c <= 0x200D) || c == 0x2060 || c == 0xFEFF;
}

bool is_joiner(char32_t c) { return c == 0x34F || c == 0x200C || c == 0x200D; }

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::string digits_only(std::string_view text, std::size_t count) {
    std::string digits;
    for (char c : text) {
        // Tested before a digit is added, so a count of 0 gives an empty string; "a1b2c3" with a
        // count of 2 gives "12".
        if (digits.size() == count) break;
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    return digits;
}

std::string normalize_newlines(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Copied a line at a time: a conversation's bodies pass here whole at every open.
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t cr = text.find('\r', from);
        if (cr == std::string_view::npos) {
            out.append(text.substr(from));
            break;
        }
        out.append(text.substr(from, cr - from));
        out += '\n';
        // A CR LF pair is skipped as one, so "a\r\nb\rc" becomes "a\nb\nc". The bound check covers
        // a CR that is the last byte.
        from = cr + 1 < text.size() && text[cr + 1] == '\n' ? cr + 2 : cr + 1;
    }
    return out;
}

std::string strip_invisible_chars(std::string_view text) {
    // Every invisible character is encoded with one of these lead bytes. (A byte loop: the
    // library's find_first_of searches the set once per character.)
    auto lead = [](char c) {
        // These bytes begin U+00AD, U+034F, U+180E, the U+200B to U+2060 group and U+FEFF. A
        // character added to is_invisible needs its lead byte here as well, or a text holding no
        // other lead byte from this list would return early with it still inside.
        switch (static_cast<unsigned char>(c)) {
        case 0xC2:
        case 0xCD:
        case 0xE1:
        case 0xE2:
        case 0xEF: return true;
        default: return false;
        }
    };
    if (std::ranges::none_of(text, lead)) return std::string(text);
    auto visible = [](char32_t c) { return !is_white_space(c) && !is_invisible(c); };
    // Characters are copied as their own bytes, so a text with nothing to drop comes back as it was.
    std::string out;
    out.reserve(text.size());
    std::optional<char32_t> previous;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len;
        char32_t c = decode_at(text, pos, len);
        bool keep = !is_invisible(c);
        // A joiner at the very start or end fails this test and keeps the false from is_invisible,
        // so it is dropped.
        if (is_joiner(c) && previous && pos + len < text.size()) {
            std::size_t next_len;
            keep = visible(*previous) && visible(decode_at(text, pos + len, next_len));
        }
        if (keep) out.append(text.substr(pos, len));
        // Dropped characters count as the previous one too, so of two joiners in a row neither has
        // a visible character on both sides, and both go.
        previous = c;
        pos += len;
    }
    return out;
}

std::string tidy_plain_text(std::string_view text) {
    // Newlines come first so that a lone CR also ends a line below. Invisible characters go before
    // the lines are trimmed, so a line holding nothing else counts as blank.
    std::string cleaned = strip_invisible_chars(normalize_newlines(text));
    std::string out;
    out.reserve(cleaned.size());
    bool in_blank_run = false;
    for_each_line(cleaned, [&](std::string_view line) {
        line = unicode::trim_end(line);
        if (line.empty()) {
            // The first blank line of a run is written and the rest are skipped: "a\n\n\nb"
            // becomes "a\n\nb\n" before the ends are cut.
            if (in_blank_run) return;
            in_blank_run = true;
        } else {
            in_blank_run = false;
        }
        out.append(line);
        out += '\n';
    });
    // Only line feeds are cut at the ends, so the indentation of the first line survives.
    std::size_t first = out.find_first_not_of('\n');
    if (first == std::string::npos) return {};
    std::size_t last = out.find_last_not_of('\n');
    return out.substr(first, last - first + 1);
}

std::string html_to_plain_text(std::string_view html) {
    RenderOptions options{.width = 1000, .document_css = true, .link_footnotes = true, .strikeout_overlay = true};
    auto rendered = render_plain(html, options);
    // The view points into rendered, which lives until the return value has been made.
    return tidy_plain_text(rendered ? std::string_view(*rendered) : html);
}

// The unit is chosen before rounding: 1536 bytes give "2 KB", and 1048575 bytes, one below a MiB,
// give "1024 KB".
std::string format_size(std::uint64_t bytes) {
    constexpr std::uint64_t kib = 1024, mib = kib * 1024, gib = mib * 1024;
    if (bytes < kib) return fmt::format("{} B", bytes);
    if (bytes < mib) return fmt::format("{:.0f} KB", double(bytes) / double(kib));
    if (bytes < gib) return fmt::format("{:.1f} MB", double(bytes) / double(mib));
    return fmt::format("{:.1f} GB", double(bytes) / double(gib));
}

std::string_view truncate_at_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // The text is longer than max_bytes, so the byte at end exists. While it is a continuation
    // byte the cut would split a character, so end moves back: a two-byte character with a limit
    // of 1 leaves an empty view.
    std::size_t end = max_bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string take_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        std::size_t len;
        decode_at(text, pos, len);
        pos += len;
    }
    return std::string(text.substr(0, pos));
}

namespace {

// Linux file names hold 255 bytes; keep room for a " (9999)" that a caller adds to avoid a clash.
constexpr std::size_t max_file_name_bytes = 255 - 7;

// Cuts the name to the byte limit, keeping a short extension.
std::string fit_file_name(std::string_view name) {
    if (name.size() <= max_file_name_bytes) return std::string(name);
    std::size_t dot = name.rfind('.');
    std::string_view extension;
    // An extension counts only when it is at most 16 bytes with its full stop and something stands
    // before it; otherwise the name is cut as a whole.
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= 16) extension = name.substr(dot);
    // The stem gets what the extension leaves. For 100 three-byte characters and ".pdf", 304
    // bytes, the stem may hold 244 and ends at 243, a character boundary, which makes 247 in all.
    std::string out(truncate_at_char_boundary(name.substr(0, name.size() - extension.size()),
                                              max_file_name_bytes - extension.size()));
    out.append(extension);
    return out;
}

}  // namespace

std::string safe_file_name(std::string_view proposed) {
    std::string mapped;
    mapped.reserve(proposed.size());
    for (std::size_t pos = 0; pos < proposed.size();) {
        std::size_t len;
        char32_t c = decode_at(proposed, pos, len);
        // Separators are replaced before the full stops are removed, so "../x" becomes ".._x" and
        // then "_x", with no path left in it.
        if (is_control(c) || std::u32string_view(U"/\\:*?\"<>|").find(c) != std::u32string_view::npos) mapped += '_';
        else mapped.append(proposed.substr(pos, len));
        pos += len;
    }
    // Until neither is left at the start, so that no name begins with a full stop (a hidden
    // file, or ".." itself).
    std::string_view name = unicode::trim(mapped);
    // Trimming can uncover another full stop, hence the loop: ". .a" becomes ".a" and then "a".
    // For a name of full stops alone the search gives npos, which min turns into the whole length.
    while (name.starts_with('.')) {
        name.remove_prefix(std::min(name.find_first_not_of('.'), name.size()));
        name = unicode::trim(name);
    }
    if (name.empty()) return "attachment";
    // Both limits are needed: 180 characters of three bytes each are 540 bytes, well over what a
    // file name can hold.
    return fit_file_name(take_chars(name, 180));
}

std::string_view mime_type_for_name(std::string_view file_name) {
    // The array size must equal the number of rows. A larger one would leave empty pairs at the
    // end, and a name ending in a full stop, whose extension is empty, would match them.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 36> types{{
        {"txt", "text/plain"},
        {"log", "text/plain"},
        {"md", "text/markdown"},
        {"csv", "text/csv"},
        {"htm", "text/html"},
        {"html", "text/html"},
        {"json", "application/json"},
        {"xml", "application/xml"},
        {"pdf", "application/pdf"},
        {"zip", "application/zip"},
        {"gz", "application/gzip"},
        {"7z", "application/x-7z-compressed"},
        {"rar", "application/vnd.rar"},
        {"tar", "application/x-tar"},
        {"doc", "application/msword"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"xls", "application/vnd.ms-excel"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"ppt", "application/vnd.ms-powerpoint"},
        {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"odt", "application/vnd.oasis.opendocument.text"},
        {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
        {"odp", "application/vnd.oasis.opendocument.presentation"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"svg", "image/svg+xml"},
        {"heic", "image/heic"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"mp4", "video/mp4"},
        {"mov", "video/quicktime"},
        {"ics", "text/calendar"},
        {"eml", "message/rfc822"},
    }};
    constexpr std::string_view unknown = "application/octet-stream";
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return unknown;
    // Only the last extension counts, in any letter case: "a.tar.GZ" gives "application/gzip".
    std::string extension = unicode::ascii_lower(file_name.substr(dot + 1));
    for (const auto& [known, type] : types)
        if (known == extension) return type;
    return unknown;
}

std::string quote_display_name(std::string_view name) {
    if (name.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos) return std::string(name);
    std::string out = "\"";
    for (char c : name) {
        // Inside the quotes only the backslash and the quote itself need escaping, so Doe, "J"
        // becomes "Doe, \"J\"".
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

bool is_valid_address(std::string_view text) {
    // The domain is what follows the last "@", so at least one character must come before that.
    std::size_t at = text.rfind('@');
    if (at == std::string_view::npos || at == 0) return false;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len;
        char32_t c = decode_at(text, pos, len);
        if (is_white_space(c) || std::u32string_view(U"<>,;\"").find(c) != std::u32string_view::npos) return false;
        pos += len;
    }
    std::string_view domain = text.substr(at + 1);
    // With a domain that is not empty, text.back() is the domain's last character. "a@b" fails for
    // want of a full stop, and "a@.b" and "a@b." fail for one at the edge.
    return !domain.empty() && domain.find('.') != std::string_view::npos && domain.front() != '.' && text.back() != '.';
}

std::string prefix_subject(std::string_view prefix, std::string_view subject) {
    std::string_view trimmed = unicode::trim(subject);
    std::string lower_subject = unicode::lower(trimmed);
    std::string lower_prefix = unicode::lower(prefix);
    // Case is ignored, and "Fw:" counts as "Fwd:", so an existing prefix is neither doubled nor
    // rewritten: "RE: plan" stays as it is. The Chinese forms have no case and are compared with
    // the trimmed subject directly.
    bool carries = lower_subject.starts_with(lower_prefix) ||
                   (lower_prefix == "fwd:" && (lower_subject.starts_with("fw:") || trimmed.starts_with("转发："))) ||
                   (lower_prefix == "re:" && (trimmed.starts_with("回复：") || trimmed.starts_with("回复:")));
    if (carries) return std::string(trimmed);
    // A blank subject gives the bare prefix, without a space after it.
    if (trimmed.empty()) return std::string(prefix);
    return fmt::format("{} {}", prefix, trimmed);
}

std::string quote_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for_each_line(text, [&](std::string_view line) {
        // A line already quoted gets no space, so the marks stay together: "> a" becomes ">> a". A
        // blank line becomes "> ", and an empty text gives no line at all.
        out += line.starts_with('>') ? ">" : "> ";
        out.append(line);
        out += '\n';
    });
    return out;
}

}  // namespace velmor::text
