/*
 * Classifies, decodes, trims and lower-cases text held as UTF-8 bytes. Validation, repair and
 * trimming all walk the text with decode_at, moving on by the length it reports. An invalid byte
 * comes back as U+FFFD with length one, while a real U+FFFD has length three, and the callers tell
 * the two apart by that length.
 */
#include "platform/unicode.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace velmor::unicode {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_alphanumeric(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Needs `pos` inside the text. The length stays one until the whole sequence has passed, so after
// a failure a caller resumes at the very next byte. Bytes C3 A9 give 3, then 3 << 6 | 0x29 = 0xE9.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    length = 1;
    if (b0 < 0x80) return b0;
    int extra;
    char32_t c;
    char32_t min;
    // C0 and C1 could only begin overlong forms, and F5 and above would pass U+10FFFF, so none of
    // them is a lead byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1;
        c = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2;
        c = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3;
        c = b0 & 0x07;
        min = 0x10000;
    } else return 0xFFFD;
    if (pos + extra >= s.size()) return 0xFFFD;
    for (int i = 1; i <= extra; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (b & 0x3F);
    }
    // Rejects what the lead byte alone lets through: E0 80 80 gives 0, below 0x800, and ED A0 80
    // gives the surrogate 0xD800.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFD;
    length = extra + 1;
    return c;
}

bool is_valid_utf8(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t len;
        char32_t c = decode_at(s, pos, len);
        if (c == 0xFFFD && !(len == 3 && s.substr(pos, 3) == "\xEF\xBF\xBD")) return false;
        pos += len;
    }
    return true;
}

std::string valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t len;
        char32_t c = decode_at(s, pos, len);
        if (c == 0xFFFD && len == 1) out += "\xEF\xBF\xBD";
        else out.append(s.substr(pos, len));
        pos += len;
    }
    return out;
}

std::string_view trim_start(std::string_view s) {
    while (!s.empty()) {
        std::size_t len;
        if (!is_white_space(decode_at(s, 0, len))) break;
        s.remove_prefix(len);
    }
    return s;
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty()) {
        // Step back to the start of the last character.
        std::size_t start = s.size() - 1;
        while (start > 0 && s.size() - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t len;
        char32_t c = decode_at(s, start, len);
        // A decode that stops short of the end means the last bytes are not one whole character;
        // they are kept, and trimming ends.
        if (start + len != s.size() || !is_white_space(c)) break;
        s.remove_suffix(len);
    }
    return s;
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

std::string lower(std::string_view s) {
    // ASCII text needs no round trip through ICU, as the root mapping treats it the same way.
    if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return ascii_lower(s);
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), std::int32_t(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

}  // namespace velmor::unicode
