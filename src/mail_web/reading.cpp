#include "mail_web/reading.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "compose/html_entities.h"
#include "mail_web.h"
#include "platform/unicode.h"
#include "platform/url.h"

namespace velmor::mail_web {
namespace {

bool is_ascii_alphanumeric(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

void push_code_point(std::string& out, char32_t c) {
    char buffer[8];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), buffer)));
}

// What a numeric reference stands for: the parser's replacement of NUL, surrogates and values
// past Unicode, and of the C1 controls that windows-1252 gives a character.
char32_t numeric_reference_value(std::uint32_t code) {
    static constexpr std::array<char32_t, 32> windows_1252 = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0xFFFD;
    if (code >= 0x80 && code <= 0x9F) return windows_1252[code - 0x80];
    return code;
}

// A numeric reference after its "&#": the index after it, or nothing without digits.
std::optional<std::size_t> decode_numeric(std::string_view text, std::size_t at, std::string& out) {
    bool hex = at < text.size() && (text[at] == 'x' || text[at] == 'X');
    std::size_t i = hex ? at + 1 : at;
    std::size_t digits = i;
    std::uint32_t code = 0;
    for (; i < text.size(); ++i) {
        int digit = hex ? g_ascii_xdigit_value(text[i]) : g_ascii_digit_value(text[i]);
        if (digit < 0) break;
        code = std::min<std::uint32_t>(code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit), 0x110000);
    }
    if (i == digits) return std::nullopt;
    if (i < text.size() && text[i] == ';') ++i;
    push_code_point(out, numeric_reference_value(code));
    return i;
}

constexpr std::size_t longest_reference_name = 32;

// A named reference after its "&": the index after it, or nothing when the parser keeps the
// "&" as written.
std::optional<std::size_t> decode_named(std::string_view text, std::size_t at, bool attribute, std::string& out) {
    std::size_t end = at;
    while (end < text.size() && end - at <= longest_reference_name && is_ascii_alphanumeric(text[end])) ++end;
    std::string_view name = text.substr(at, end - at);
    if (end < text.size() && text[end] == ';') {
        if (auto value = compose::named_character_reference(name)) {
            out += *value;
            return end + 1;
        }
    }
    // Without ';' only a legacy name is read, the longest that begins the run; in an attribute
    // value the parser keeps it as written when a letter, digit or "=" follows.
    for (std::size_t length = std::min<std::size_t>(name.size(), 6); length >= 2; --length) {
        std::string_view legacy = name.substr(0, length);
        if (!compose::is_legacy_character_reference(legacy)) continue;
        std::size_t after = at + length;
        if (attribute && (length < name.size() || (after < text.size() && text[after] == '='))) return std::nullopt;
        out += *compose::named_character_reference(legacy);
        return after;
    }
    return std::nullopt;
}

// ---- CSS ----

bool is_css_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }
bool is_css_space(char c) { return c == ' ' || c == '\t' || is_css_newline(c); }
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || static_cast<unsigned char>(c) >= 0x80 ||
           c == '\0';
}
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '-'; }

// Reads CSS token by token as far as its URLs need: comments, strings, escapes in names,
// url() in either form, the functions around strings and the prelude of @import. A sheet with
// a base is one fetched from there: its references are resolved against it.
class CssReader {
public:
    CssReader(std::string_view css, const RemotePrefixes& prefixes, std::optional<url::Url> base = std::nullopt)
        : css_(css), prefixes_(prefixes), base_(std::move(base)) {}

    std::string run() {
        std::size_t i = 0;
        while (i < css_.size()) i = step(i);
        if (out_.empty()) return std::string(css_);
        out_.append(css_.substr(copied_));
        return std::move(out_);
    }

private:
    std::size_t step(std::size_t i) {
        char c = css_[i];
        if (c == '/' && i + 1 < css_.size() && css_[i + 1] == '*') {
            std::size_t close = css_.find("*/", i + 2);
            return close == std::string_view::npos ? css_.size() : close + 2;
        }
        if (c == '"' || c == '\'') {
            std::string value;
            std::size_t end = 0;
            bool good = read_string(i, value, end);
            bool sheet = in_import_prelude();
            if (good && (sheet || (!functions_.empty() && functions_.back()))) replace(i, end, value, sheet);
            import_ = false;
            return end;
        }
        if (c == '(') {
            functions_.push_back(false);
            return i + 1;
        }
        if (c == ')') {
            if (!functions_.empty()) functions_.pop_back();
            return i + 1;
        }
        if (c == ';' || c == '{' || c == '}') import_ = false;
        if (c == '@' && i + 1 < css_.size() && starts_name(i + 1)) {
            std::string name;
            std::size_t end = read_name(i + 1, name);
            import_ = unicode::ascii_lower(name) == "import";
            return end;
        }
        if (c == '#' && i + 1 < css_.size() && (is_name_char(css_[i + 1]) || valid_escape(i + 1)))
            return name_end(i + 1);
        if ((c >= '0' && c <= '9') || (c == '-' && i + 1 < css_.size() && css_[i + 1] >= '0' && css_[i + 1] <= '9')) {
            // A number and its unit, never a function.
            std::size_t end = i + 1;
            while (end < css_.size() && (is_name_char(css_[end]) || css_[end] == '.' || valid_escape(end)))
                end = name_end(end + (css_[end] == '.' ? 1 : 0));
            return end;
        }
        if (starts_name(i)) {
            std::size_t end = name_end(i);
            if (end >= css_.size() || css_[end] != '(') return end;
            std::string name;
            read_name(i, name);
            std::string lowered = unicode::ascii_lower(name);
            if (lowered == "url") return read_url(end + 1);
            functions_.push_back(lowered == "image-set" || lowered == "-webkit-image-set");
            return end + 1;
        }
        return i + 1;
    }

    bool valid_escape(std::size_t i) const {
        return css_[i] == '\\' && (i + 1 >= css_.size() || !is_css_newline(css_[i + 1]));
    }

    bool starts_name(std::size_t i) const {
        char c = css_[i];
        if (is_name_start(c)) return true;
        if (c == '\\') return valid_escape(i);
        if (c != '-' || i + 1 >= css_.size()) return false;
        return is_name_start(css_[i + 1]) || css_[i + 1] == '-' || valid_escape(i + 1);
    }

    // The escape whose "\" is at `i`; the index after it.
    std::size_t read_escape(std::size_t i, std::string& out) const {
        std::size_t at = i + 1;
        if (at >= css_.size()) {
            push_code_point(out, 0xFFFD);
            return at;
        }
        if (g_ascii_isxdigit(css_[at])) {
            std::uint32_t code = 0;
            std::size_t end = at;
            while (end < css_.size() && end - at < 6 && g_ascii_isxdigit(css_[end]))
                code = code * 16 + static_cast<std::uint32_t>(g_ascii_xdigit_value(css_[end++]));
            if (end < css_.size() && css_[end] == '\r' && end + 1 < css_.size() && css_[end + 1] == '\n') end += 2;
            else if (end < css_.size() && is_css_space(css_[end])) ++end;
            bool invalid = code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF);
            push_code_point(out, invalid ? 0xFFFD : code);
            return end;
        }
        std::size_t length = 1;
        unicode::decode_at(css_, at, length);
        if (css_[at] == '\0') push_code_point(out, 0xFFFD);
        else out.append(css_.substr(at, length));
        return at + length;
    }

    // The end of the name at `i`, without decoding it.
    std::size_t name_end(std::size_t i) const {
        while (i < css_.size()) {
            if (is_name_char(css_[i])) {
                ++i;
            } else if (valid_escape(i)) {
                std::string ignored;
                i = read_escape(i, ignored);
            } else {
                break;
            }
        }
        return i;
    }

    std::size_t read_name(std::size_t i, std::string& name) const {
        while (i < css_.size()) {
            if (valid_escape(i)) {
                i = read_escape(i, name);
            } else if (is_name_char(css_[i])) {
                name += css_[i++];
            } else {
                break;
            }
        }
        return i;
    }

    // A string whose quote is at `i`: false for a string that a line break cuts.
    bool read_string(std::size_t i, std::string& value, std::size_t& end) const {
        char quote = css_[i];
        for (end = i + 1; end < css_.size();) {
            char c = css_[end];
            if (c == quote) {
                ++end;
                return true;
            }
            if (is_css_newline(c)) return false;
            if (c != '\\') {
                value += c;
                ++end;
            } else if (end + 1 >= css_.size()) {
                ++end;
            } else if (is_css_newline(css_[end + 1])) {
                end += css_[end + 1] == '\r' && end + 2 < css_.size() && css_[end + 2] == '\n' ? 3 : 2;
            } else {
                end = read_escape(end, value);
            }
        }
        return true;
    }

    // The URL of @import is the first string or url() after its name, outside any function.
    bool in_import_prelude() const { return import_ && functions_.empty(); }

    // After "url(": a string argument, or an unquoted URL up to ")".
    std::size_t read_url(std::size_t after) {
        bool sheet = in_import_prelude();
        import_ = false;
        std::size_t i = after;
        while (i < css_.size() && is_css_space(css_[i])) ++i;
        if (i < css_.size() && (css_[i] == '"' || css_[i] == '\'')) {
            functions_.push_back(false);
            std::string value;
            std::size_t end = 0;
            if (read_string(i, value, end)) replace(after, end, value, sheet);
            return end;
        }
        std::string value;
        while (i < css_.size()) {
            char c = css_[i];
            if (c == ')') break;
            if (is_css_space(c)) {
                while (i < css_.size() && is_css_space(css_[i])) ++i;
                if (i < css_.size() && css_[i] != ')') return skip_bad_url(i);
                break;
            }
            auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\'' || c == '(' || u == 0x7F || (u < 0x20 && u != '\t')) return skip_bad_url(i);
            if (c == '\\') {
                if (!valid_escape(i)) return skip_bad_url(i);
                i = read_escape(i, value);
            } else {
                value += c;
                ++i;
            }
        }
        replace(after, i, value, sheet);
        return i < css_.size() ? i + 1 : i;
    }

    // The rest of a URL the tokenizer gives up on, through its ")".
    std::size_t skip_bad_url(std::size_t i) const {
        while (i < css_.size() && css_[i] != ')') i += valid_escape(i) ? 2 : 1;
        return std::min(i + 1, css_.size());
    }

    // Writes the remote `url` (of a style sheet when `sheet`) as a string in place of [from, to).
    void replace(std::size_t from, std::size_t to, std::string_view url, bool sheet) {
        const std::string& prefix = sheet ? prefixes_.sheet : prefixes_.resource;
        std::optional<std::string> rewritten;
        if (!base_) {
            rewritten = rewrite_remote_url(prefix, url);
        } else if (auto resolved = url::parse(url, &*base_)) {
            rewritten = rewrite_remote_url(prefix, resolved->href());
        }
        if (!rewritten && sheet && base_) rewritten = "about:invalid";
        if (!rewritten) return;
        if (out_.empty()) out_.reserve(css_.size() + css_.size() / 8);
        out_.append(css_.substr(copied_, from - copied_));
        out_ += '"';
        out_ += *rewritten;
        out_ += '"';
        copied_ = to;
    }

    std::string_view css_;
    const RemotePrefixes& prefixes_;
    std::optional<url::Url> base_;
    bool import_ = false;  // after an @import name, before its URL
    std::string out_;
    std::size_t copied_ = 0;
    std::vector<bool> functions_;  // per open parenthesis: whether it is an image-set
};

}  // namespace

std::string decode_html_references(std::string_view text, bool attribute) {
    std::size_t amp = text.find('&');
    if (amp == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (; amp != std::string_view::npos; amp = text.find('&', from)) {
        out.append(text.substr(from, amp - from));
        std::optional<std::size_t> end;
        if (amp + 1 < text.size() && text[amp + 1] == '#') end = decode_numeric(text, amp + 2, out);
        else if (amp + 1 < text.size() && is_ascii_alphanumeric(text[amp + 1]))
            end = decode_named(text, amp + 1, attribute, out);
        if (!end) out += '&';
        from = end.value_or(amp + 1);
    }
    out.append(text.substr(from));
    return out;
}

std::string rewrite_css_urls(std::string_view css, const RemotePrefixes& prefixes) {
    return CssReader(css, prefixes).run();
}

std::string rewrite_fetched_css(std::string_view css, const RemotePrefixes& prefixes, std::string_view base_url) {
    auto base = url::parse(base_url);
    if (!base) return {};
    return CssReader(css, prefixes, std::move(base)).run();
}

}  // namespace velmor::mail_web
