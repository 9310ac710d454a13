#include "mail_web.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <functional>

#include "compose/markdown.h"
#include "platform/unicode.h"
#include "platform/url.h"

namespace velmor::mail_web {

namespace {

constexpr std::string_view body_style_sheet =
    "body{margin:16px;font:14px/1.6 system-ui,-apple-system,'Segoe UI',Roboto,'PingFang SC','Microsoft YaHei',"
    "sans-serif;color:#111;background:#fff;word-break:break-word}img{max-width:100%;height:auto}"
    "pre{white-space:pre-wrap}blockquote{margin:0 0 0 .5em;padding-left:.75em;border-left:2px solid #ccc;"
    "color:#555}";

bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `needle` is lower case.
bool starts_with_folded(std::string_view text, std::size_t at, std::string_view needle) {
    if (text.size() - std::min(at, text.size()) < needle.size()) return false;
    for (std::size_t i = 0; i < needle.size(); ++i)
        if (fold(text[at + i]) != needle[i]) return false;
    return true;
}

// The first ASCII-case-insensitive `needle` (lower case, not empty) at or after `from`.
std::size_t find_folded(std::string_view text, std::string_view needle, std::size_t from) {
    char first = needle.front();
    char upper = static_cast<char>(first - 'a' + 'A');
    bool letter = first >= 'a' && first <= 'z';
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        char c = text[i];
        if ((c == first || (letter && c == upper)) && starts_with_folded(text, i, needle)) return i;
    }
    return std::string_view::npos;
}

// The Unicode white space at `at`, in bytes (0 when there is none).
std::size_t white_space_length(std::string_view text, std::size_t at) {
    std::size_t length = 0;
    char32_t c = unicode::decode_at(text, at, length);
    return unicode::is_white_space(c) ? length : 0;
}

void push_percent_encoded(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool keep = is_ascii_letter(ch) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
}

std::string message_path(std::string_view origin, std::string_view route, std::string_view message_id,
                         std::string_view tail) {
    std::string path(origin);
    path += route;
    push_percent_encoded(path, message_id);
    path += tail;
    return path;
}

bool is_web_url(std::string_view text) {
    return starts_with_folded(text, 0, "http://") || starts_with_folded(text, 0, "https://");
}

// ---- remote references ----

bool is_quote(char c) { return c == '"' || c == '\''; }

// A quoted value, in a tag or in CSS, whose opening quote is at `at`: the text up to the
// matching quote and the index after that quote. An unclosed quote runs to the end of the text.
struct QuotedValue {
    std::string_view text;
    std::size_t end;
};

QuotedValue scan_quoted(std::string_view text, std::size_t at) {
    std::size_t close = text.find(text[at], at + 1);
    if (close == std::string_view::npos) return {text.substr(at + 1), text.size()};
    return {text.substr(at + 1, close - at - 1), close + 1};
}

// Measures a tag from the character after its "<": the index after its first ">" outside a
// quoted run, or the end of the text.
std::size_t tag_end(std::string_view html, std::size_t from) {
    for (std::size_t i = from; i < html.size(); ++i) {
        char c = html[i];
        if (c == '>') return i + 1;
        if (is_quote(c)) i = scan_quoted(html, i).end - 1;
    }
    return html.size();
}

std::optional<std::string> rewritten_attribute(std::string_view name, std::string_view value, std::string_view prefix) {
    bool url_attribute = unicode::equal_ignoring_ascii_case(name, "src") ||
                         unicode::equal_ignoring_ascii_case(name, "poster") ||
                         unicode::equal_ignoring_ascii_case(name, "background");
    bool srcset = unicode::equal_ignoring_ascii_case(name, "srcset");
    bool style = unicode::equal_ignoring_ascii_case(name, "style");
    if (!url_attribute && !srcset && !style) return std::nullopt;
    std::string decoded = decode_entities(value);
    if (url_attribute) return rewrite_remote_url(prefix, decoded);
    if (srcset) {
        std::vector<std::string> candidates = collect_srcset_candidates(decoded, prefix);
        std::string joined;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (i > 0) joined += ", ";
            joined += candidates[i];
        }
        if (joined == decoded) return std::nullopt;
        return joined;
    }
    std::string css = rewrite_css_urls(decoded, prefix);
    if (css == decoded) return std::nullopt;
    return css;
}

// The attributes of a start tag after its name, through the end of the tag.
void rewrite_attributes(std::string_view tag, std::string_view prefix, std::string& out) {
    std::size_t i = 0;
    while (true) {
        while (i < tag.size() && (is_html_space(tag[i]) || tag[i] == '/')) out += tag[i++];
        if (i >= tag.size() || tag[i] == '>') {
            out.append(tag.substr(i));
            return;
        }
        std::size_t name_start = i;
        while (i < tag.size() && !is_html_space(tag[i]) && tag[i] != '/' && tag[i] != '=' && tag[i] != '>') ++i;
        std::string_view name = tag.substr(name_start, i - name_start);
        out.append(name);
        std::size_t k = i;
        while (k < tag.size() && is_html_space(tag[k])) ++k;
        if (k >= tag.size() || tag[k] != '=') continue;
        ++k;
        while (k < tag.size() && is_html_space(tag[k])) ++k;
        std::string_view value;
        std::size_t attribute_end;
        if (k < tag.size() && is_quote(tag[k])) {
            auto quoted = scan_quoted(tag, k);
            value = quoted.text;
            attribute_end = quoted.end;
        } else {
            std::size_t value_end = k;
            while (value_end < tag.size() && !is_html_space(tag[value_end]) && tag[value_end] != '>') ++value_end;
            value = tag.substr(k, value_end - k);
            attribute_end = value_end;
        }
        if (auto rewritten = rewritten_attribute(name, value, prefix)) {
            out += "=\"";
            compose::push_escaped_html(out, *rewritten);
            out += '"';
        } else {
            out.append(tag.substr(i, attribute_end - i));
        }
        i = attribute_end;
    }
}

// ---- inline parts ----

bool ends_content_id(std::string_view text, std::size_t at, std::size_t& length) {
    char c = text[at];
    length = 1;
    if (c == ' ' || c == '"' || c == '\'' || c == ')') return true;
    length = white_space_length(text, at);
    if (length > 0) return true;
    length = 1;
    return false;
}

std::string rewrite_inline_parts(std::string_view body, std::string_view prefix) {
    std::string out;
    out.reserve(body.size() + body.size() / 8);
    std::size_t emitted = 0;
    for (std::size_t match = find_folded(body, "cid:", 0); match != std::string_view::npos;
         match = find_folded(body, "cid:", emitted)) {
        std::size_t back = match;
        while (back > emitted && (body[back - 1] == ' ' || body[back - 1] == '\t')) --back;
        bool reference = back > emitted && (is_quote(body[back - 1]) || body[back - 1] == '(');
        out.append(body.substr(emitted, match - emitted));
        std::size_t id_start = match + 4;
        if (!reference) {
            out.append(body.substr(match, 4));
            emitted = id_start;
            continue;
        }
        std::size_t id_end = id_start;
        std::size_t length = 1;
        while (id_end < body.size() && !ends_content_id(body, id_end, length)) id_end += length;
        out += prefix;
        push_percent_encoded(out, body.substr(id_start, id_end - id_start));
        emitted = id_end;
    }
    out.append(body.substr(emitted));
    return out;
}

// ---- meta, base, link and iframe ----

// The states of reading a meta or base tag, one bit each in the visited marks.
enum class TagState : std::uint8_t {
    before_name,
    name,
    after_name,
    before_value,
    double_quoted,
    single_quoted,
    unquoted,
    after_quoted,
};

// The attributes that refresh, set a policy or a base, or load: a link's targets and an
// iframe's inline document, which no textual pass over the body could prepare. Every tag read
// loses all of them, so that readings of different tags can share their visited marks.
bool is_neutralised_name(std::string_view name) {
    for (std::string_view neutralised : {"href", "target", "http-equiv", "imagesrcset", "srcdoc"})
        if (unicode::equal_ignoring_ascii_case(name, neutralised)) return true;
    return false;
}
constexpr std::size_t longest_neutralised_name = 11;

// Where a tag of one of `names` (lower case) starts at `lt`, the index after its name.
std::optional<std::size_t> tag_named(std::string_view body, std::size_t lt, std::span<const std::string_view> names) {
    for (std::string_view name : names) {
        if (!starts_with_folded(body, lt + 1, name)) continue;
        std::size_t after = lt + 1 + name.size();
        if (after >= body.size() || is_html_space(body[after]) || body[after] == '/' || body[after] == '>')
            return after;
    }
    return std::nullopt;
}

// Reads every tag of the given names and records where the names to neutralise start. A
// reading that reaches a position in a state another reading had there stops, since the rest
// was read before; only a name that started elsewhere still needs its own ending, found within
// the longest name's length. So the pass stays linear even for markup full of unclosed quotes.
class TagReader {
public:
    TagReader(std::string_view body, std::span<const std::string_view> tags) : body_(body), tags_(tags) {}

    std::vector<std::size_t> read_all() {
        for (std::size_t lt = body_.find('<'); lt != std::string_view::npos; lt = body_.find('<', lt + 1)) {
            auto after = tag_named(body_, lt, tags_);
            if (!after) continue;
            if (visited_.empty()) visited_.assign(body_.size() + 1, 0);
            read_tag(*after);
        }
        std::sort(names_.begin(), names_.end());
        names_.erase(std::unique(names_.begin(), names_.end()), names_.end());
        return std::move(names_);
    }

private:
    void read_tag(std::size_t at) {
        TagState state = TagState::before_name;
        std::size_t name_start = 0;
        for (std::size_t i = at; i < body_.size(); ++i) {
            auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(state));
            if (visited_[i] & bit) {
                if (state == TagState::name) finish_name_elsewhere(name_start, i);
                return;
            }
            visited_[i] |= bit;
            char c = body_[i];
            switch (state) {
            case TagState::before_name:
            case TagState::after_quoted:
                if (c == '>') return;
                if (!is_html_space(c) && c != '/') {
                    state = TagState::name;
                    name_start = i;
                } else if (state == TagState::after_quoted) {
                    state = TagState::before_name;
                }
                break;
            case TagState::name:
                if (is_html_space(c) || c == '/' || c == '=' || c == '>') {
                    record(name_start, i);
                    if (c == '>') return;
                    state = is_html_space(c) ? TagState::after_name
                            : c == '/'       ? TagState::before_name
                                             : TagState::before_value;
                }
                break;
            case TagState::after_name:
                if (c == '>') return;
                if (c == '/') state = TagState::before_name;
                else if (c == '=') state = TagState::before_value;
                else if (!is_html_space(c)) {
                    state = TagState::name;
                    name_start = i;
                }
                break;
            case TagState::before_value:
                if (c == '>') return;
                if (c == '"') state = TagState::double_quoted;
                else if (c == '\'') state = TagState::single_quoted;
                else if (!is_html_space(c)) state = TagState::unquoted;
                break;
            case TagState::double_quoted:
                if (c == '"') state = TagState::after_quoted;
                break;
            case TagState::single_quoted:
                if (c == '\'') state = TagState::after_quoted;
                break;
            case TagState::unquoted:
                if (c == '>') return;
                if (is_html_space(c)) state = TagState::before_name;
                break;
            }
        }
    }

    void record(std::size_t start, std::size_t end) {
        if (is_neutralised_name(body_.substr(start, end - start))) names_.push_back(start);
    }

    // A name read up to `at` by this reading, whose continuation another reading has read.
    void finish_name_elsewhere(std::size_t start, std::size_t at) {
        for (std::size_t i = at; i < body_.size() && i - start <= longest_neutralised_name; ++i) {
            char c = body_[i];
            if (is_html_space(c) || c == '/' || c == '=' || c == '>') return record(start, i);
        }
    }

    std::string_view body_;
    std::span<const std::string_view> tags_;
    std::vector<std::uint8_t> visited_;
    std::vector<std::size_t> names_;
};

// With remote content blocked, links lose their targets too: no content rule stops a
// preconnect or a DNS look-up.
std::string neutralise_tags(std::string_view body, bool remote_allowed) {
    static constexpr std::array<std::string_view, 4> blocked_tags = {"meta", "base", "iframe", "link"};
    std::span<const std::string_view> tags(blocked_tags);
    std::vector<std::size_t> names = TagReader(body, remote_allowed ? tags.first(3) : tags).read_all();
    std::string out;
    out.reserve(body.size() + names.size() * 5);
    std::size_t from = 0;
    for (std::size_t at : names) {
        out.append(body.substr(from, at - from));
        out += "data-";
        from = at;
    }
    out.append(body.substr(from));
    return out;
}

// ---- plain text ----

bool ends_link(std::string_view text, std::size_t at, std::size_t& length) {
    char c = text[at];
    length = 1;
    if (c == '<' || c == '>' || c == '"' || c == '`') return true;
    length = white_space_length(text, at);
    if (length > 0) return true;
    length = 1;
    return false;
}

bool is_trailing_link_punctuation(char c) { return std::string_view(",.!')':;?]").find(c) != std::string_view::npos; }

}  // namespace

std::string wrap_document(std::string_view origin, bool remote_allowed) {
    std::string out;
    out.reserve(700);
    out += "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" content=\"";
    out += "default-src 'none'; script-src 'none'; img-src data: ";
    out += origin;
    if (remote_allowed) out += " https: http:";
    out += remote_allowed ? "; style-src 'unsafe-inline' https: http:; font-src data: https: http:"
                          : "; style-src 'unsafe-inline'; font-src data:";
    out += "; base-uri 'none'; form-action 'none'\"><meta name=\"referrer\" content=\"no-referrer\"><style>";
    out += body_style_sheet;
    out += "</style>";
    return out;
}

std::string plain_text_to_html(std::string_view text, std::string_view origin) {
    std::string out = wrap_document(origin, false);
    out.reserve(out.size() + text.size() + text.size() / 8 + 40);
    out += "<pre style=\"font:inherit\">";
    std::size_t plain_from = 0;
    std::size_t search = 0;
    while (true) {
        std::size_t hit = text.find("http", search);
        if (hit == std::string_view::npos) break;
        if (!text.substr(hit).starts_with("http://") && !text.substr(hit).starts_with("https://")) {
            search = hit + 4;
            continue;
        }
        std::size_t end = hit;
        std::size_t length = 1;
        while (end < text.size() && !ends_link(text, end, length)) end += length;
        while (end > hit && is_trailing_link_punctuation(text[end - 1])) --end;
        std::string_view link = text.substr(hit, end - hit);
        search = end;
        if (link.size() <= 8) continue;
        compose::push_escaped_html(out, text.substr(plain_from, hit - plain_from));
        out += "<a href=\"";
        compose::push_escaped_html(out, link);
        out += "\">";
        compose::push_escaped_html(out, link);
        out += "</a>";
        plain_from = end;
    }
    compose::push_escaped_html(out, text.substr(plain_from));
    out += "</pre>";
    return out;
}

std::string remote_path_prefix(std::string_view origin, std::string_view message_id) {
    return message_path(origin, "/remote/", message_id, "?u=");
}

std::string inline_part_prefix(std::string_view origin, std::string_view message_id) {
    return message_path(origin, "/cid/", message_id, "/");
}

std::string prepare_html_body(std::string_view html, std::string_view origin, std::string_view message_id,
                              bool remote_allowed) {
    std::string rewritten;
    if (remote_allowed) {
        rewritten = rewrite_remote_refs(html, remote_path_prefix(origin, message_id));
        html = rewritten;
    }
    std::string body =
        neutralise_tags(rewrite_inline_parts(html, inline_part_prefix(origin, message_id)), remote_allowed);
    return wrap_document(origin, remote_allowed) + body;
}

std::string rewrite_remote_refs(std::string_view html, std::string_view prefix) {
    std::string out;
    out.reserve(html.size() + html.size() / 8);
    std::size_t i = 0;
    while (i < html.size()) {
        std::size_t lt = html.find('<', i);
        if (lt == std::string_view::npos) break;
        out.append(html.substr(i, lt - i));
        if (html.substr(lt).starts_with("<!--")) {
            std::size_t close = html.find("-->", lt);
            i = close == std::string_view::npos ? html.size() : close + 3;
            out.append(html.substr(lt, i - lt));
            continue;
        }
        if (lt + 1 >= html.size() || (html[lt + 1] != '/' && !is_ascii_letter(html[lt + 1]))) {
            out += '<';
            i = lt + 1;
            continue;
        }
        std::size_t end = tag_end(html, lt + 1);
        if (html[lt + 1] == '/') {
            out.append(html.substr(lt, end - lt));
            i = end;
            continue;
        }
        std::size_t name_end = lt + 1;
        while (name_end < end && !is_html_space(html[name_end]) && html[name_end] != '/' && html[name_end] != '>')
            ++name_end;
        std::string_view name = html.substr(lt + 1, name_end - lt - 1);
        out.append(html.substr(lt, name_end - lt));
        rewrite_attributes(html.substr(name_end, end - name_end), prefix, out);
        i = end;
        if (unicode::equal_ignoring_ascii_case(name, "style")) {
            std::size_t close = find_folded(html, "</style", i);
            std::size_t stop = close == std::string_view::npos ? html.size() : close;
            out += rewrite_css_urls(html.substr(i, stop - i), prefix);
            i = stop;
        }
    }
    out.append(html.substr(std::min(i, html.size())));
    return out;
}

std::string rewrite_css_urls(std::string_view css, std::string_view prefix) {
    std::string out;
    std::size_t i = 0;
    while (css.size() - i >= 4) {
        std::size_t at = find_folded(css, "url(", i);
        if (at == std::string_view::npos) break;
        out.append(css.substr(i, at + 4 - i));
        i = at + 4;
        std::size_t held = i;
        for (std::size_t length; i < css.size() && (length = white_space_length(css, i)) > 0;) i += length;
        std::string_view url;
        std::size_t token_end;
        if (i < css.size() && is_quote(css[i])) {
            auto quoted = scan_quoted(css, i);
            url = quoted.text;
            token_end = quoted.end;
        } else {
            std::size_t close = css.find(')', i);
            token_end = close == std::string_view::npos ? css.size() : close;
            url = unicode::trim_end(css.substr(i, token_end - i));
        }
        if (auto rewritten = rewrite_remote_url(prefix, url)) {
            out += '"';
            out += *rewritten;
            out += '"';
        } else {
            out.append(css.substr(held, token_end - held));
        }
        i = token_end;
    }
    out.append(css.substr(i));
    return out;
}

std::optional<std::string> rewrite_remote_url(std::string_view prefix, std::string_view value) {
    std::string_view trimmed = unicode::trim(value);
    if (!is_web_url(trimmed)) return std::nullopt;
    std::string out(prefix);
    push_percent_encoded(out, trimmed);
    return out;
}

std::vector<std::string> collect_srcset_candidates(std::string_view value, std::string_view prefix) {
    std::vector<std::string> candidates;
    std::size_t from = 0;
    while (true) {
        std::size_t comma = value.find(',', from);
        std::string_view piece =
            unicode::trim(value.substr(from, comma == std::string_view::npos ? comma : comma - from));
        std::size_t url_end = 0;
        std::size_t length = 0;
        while (url_end < piece.size() && (length = white_space_length(piece, url_end)) == 0) {
            unicode::decode_at(piece, url_end, length);
            url_end += length;
        }
        std::string_view url = piece.substr(0, url_end);
        std::string_view descriptor =
            url_end < piece.size() ? unicode::trim(piece.substr(url_end + length)) : std::string_view();
        if (is_web_url(unicode::trim(url))) {
            std::string candidate(prefix);
            push_percent_encoded(candidate, unicode::trim(url));
            if (!descriptor.empty()) {
                candidate += ' ';
                candidate += descriptor;
            }
            candidates.push_back(std::move(candidate));
        } else {
            candidates.emplace_back(piece);
        }
        if (comma == std::string_view::npos) break;
        from = comma + 1;
    }
    return candidates;
}

std::string decode_entities(std::string_view text) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', from)) {
        out.append(text.substr(from, amp - from));
        from = amp + 1;
        std::size_t semicolon = text.substr(amp + 1, 10).find(';');
        if (semicolon == std::string_view::npos) {
            out += '&';
            continue;
        }
        std::string_view name = text.substr(amp + 1, semicolon);
        std::optional<char32_t> value;
        if (name == "lt") value = U'<';
        else if (name == "gt") value = U'>';
        else if (name == "amp") value = U'&';
        else if (name == "quot") value = U'"';
        else if (name == "apos") value = U'\'';
        else if (name.size() > 1 && name.front() == '#') {
            bool hex = name[1] == 'x' || name[1] == 'X';
            std::string_view digits = name.substr(hex ? 2 : 1);
            std::uint64_t code = 0;
            bool valid = !digits.empty();
            for (char c : digits) {
                int digit = hex ? g_ascii_xdigit_value(c) : g_ascii_digit_value(c);
                if (digit < 0) {
                    valid = false;
                    break;
                }
                code = code * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
            }
            if (valid && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF)) value = static_cast<char32_t>(code);
        }
        if (!value) {
            out += '&';
            continue;
        }
        char buffer[8];
        out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(*value), buffer)));
        from = amp + 1 + semicolon + 1;
    }
    if (from == 0) return std::string(text);
    out.append(text.substr(from));
    return out;
}

bool has_remote_content(std::string_view html) {
    std::string lower = unicode::ascii_lower(html);
    std::string_view text = lower;
    std::size_t last_lt = std::string_view::npos;
    std::size_t lt_scanned = 0;
    for (std::size_t hit = text.find("http"); hit != std::string_view::npos; hit = text.find("http", hit + 4)) {
        if (hit == 0 || !is_web_url(text.substr(hit))) continue;
        std::size_t back = hit;
        while (back > 0 && std::string_view(" \t\n\r\"'").find(text[back - 1]) != std::string_view::npos) --back;
        if (back == 0) continue;
        std::string_view prefix = text.substr(0, back);
        if (prefix.back() == '(') prefix = unicode::trim_end(prefix.substr(0, prefix.size() - 1));
        if (prefix.ends_with("url") || prefix.ends_with("@import") || prefix.ends_with("src=") ||
            prefix.ends_with("background=") || prefix.ends_with("srcset=") || prefix.ends_with("poster="))
            return true;
        if (prefix.ends_with("href=")) {
            // The last "<" before the hit, found over the new stretch of text only.
            std::size_t found = text.substr(lt_scanned, hit - lt_scanned).rfind('<');
            if (found != std::string_view::npos) last_lt = lt_scanned + found;
            lt_scanned = hit;
            if (last_lt != std::string_view::npos && text.substr(last_lt).starts_with("<link")) return true;
        }
    }
    return false;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    push_percent_encoded(out, text);
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string bytes = url::percent_decode(text);
    if (unicode::is_valid_utf8(bytes)) return bytes;
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = 0;
        char32_t c = unicode::decode_at(bytes, at, length);
        if (c == 0xFFFD && length == 1) out += "\xEF\xBF\xBD";
        else out.append(bytes, at, length);
        at += length;
    }
    return out;
}

bool is_listed_attachment(const model::MailMessage& message, const model::Attachment& attachment) {
    if (!attachment.cid || !message.html) return true;
    std::string needle = "cid:" + *attachment.cid;
    const std::string& html = *message.html;
    auto same = [](char a, char b) { return fold(a) == fold(b); };
    auto hash = [](char c) { return std::hash<char>()(fold(c)); };
    std::boyer_moore_searcher searcher(needle.begin(), needle.end(), hash, same);
    return std::search(html.begin(), html.end(), searcher) == html.end();
}

}  // namespace velmor::mail_web
