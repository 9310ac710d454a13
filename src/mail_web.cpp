/*
 * Turns mail bodies into documents for the reader and answers questions about their markup. An
 * HTML body passes through prepare_html_body: attributes that load or redirect are disarmed first,
 * then, if remote content is allowed, MarkupRewriter moves web addresses behind the reader's
 * origin, and at last "cid:" references become addresses of inline parts. Plain text is escaped
 * and its links are made clickable instead. Both kinds begin with the head from wrap_document,
 * whose content policy limits what may load. The questions about colours, remote content and
 * listed attachments are answered by scanning the text, not by parsing it.
 */
#include "mail_web.h"

#include <fmt/format.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <functional>

#include "compose/markdown.h"
#include "mail_web/page.h"
#include "mail_web/reading.h"
#include "platform/unicode.h"
#include "platform/url.h"

namespace velmor::mail_web {

namespace {

// The colours of a body of our own; an empty scheme or link colour leaves the engine's.
struct BodyColors {
    // Views only: the strings behind them must live until body_style_sheet has copied them into
    // its result.
    std::string_view scheme, text, card, quote_bar, quote_text, link;
};

// Doubled braces are fmt's way to write single ones. The colours go into the sheet as given, so
// they must be valid CSS values.
std::string body_style_sheet(const BodyColors& c) {
    std::string sheet;
    if (!c.scheme.empty()) sheet += fmt::format(":root{{color-scheme:{}}}", c.scheme);
    sheet += fmt::format(
        "body{{margin:16px;font:14px/1.6 system-ui,-apple-system,'Segoe UI',Roboto,'PingFang SC','Microsoft YaHei',"
        "sans-serif;color:{};background:{};word-break:break-word}}img{{max-width:100%;height:auto}}"
        "pre{{white-space:pre-wrap}}blockquote{{margin:0 0 0 .5em;padding-left:.75em;border-left:2px solid {};"
        "color:{}}}",
        c.text, c.card, c.quote_bar, c.quote_text);
    if (!c.link.empty()) sheet += fmt::format("a{{color:{}}}", c.link);
    return sheet;
}

// Built on the first call and kept for the rest of the program, so the returned reference stays
// valid and later mails cost no formatting.
const std::string& light_body_style_sheet() {
    static const std::string sheet = body_style_sheet(
        {.scheme = {}, .text = "#111", .card = "#fff", .quote_bar = "#ccc", .quote_text = "#555", .link = {}});
    return sheet;
}

// A body of our own in the dark theme: the reader's colours on a card a step above the page.
const std::string& dark_body_style_sheet() {
    static const std::string sheet = [] {
        // Colours are picked by position: 1 for text, 2 for quotations, 4 for links, 5 for the
        // card. A new order in theme_css would change the look here without any error. The theme
        // stays a local of the lambda because the views passed on point into it.
        const PageTheme theme = theme_css(reader_palette(true), true);
        const std::string& secondary = theme.colors[2];
        return body_style_sheet({.scheme = "dark",
                                 .text = theme.colors[1],
                                 .card = theme.colors[5],
                                 .quote_bar = secondary,
                                 .quote_text = secondary,
                                 .link = theme.colors[4]});
    }();
    return sheet;
}

// The five characters HTML itself treats as space. A vertical tab or a no-break space is not among
// them and so stays part of a tag name, an attribute name or an unquoted value.
bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Folds ASCII only, so the bytes of a multibyte character stay as they are and no length changes.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// `needle` is lower case.
bool starts_with_folded(std::string_view text, std::size_t at, std::string_view needle) {
    // Clamping the position to the size keeps the unsigned subtraction from wrapping when it lies
    // past the end.
    if (text.size() - std::min(at, text.size()) < needle.size()) return false;
    for (std::size_t i = 0; i < needle.size(); ++i)
        if (fold(text[at + i]) != needle[i]) return false;
    return true;
}

// The first ASCII-case-insensitive `needle` (lower case, not empty) at or after `from`.
std::size_t find_folded(std::string_view text, std::string_view needle, std::size_t from) {
    // The first character is compared in both cases before the full comparison is tried. If it is
    // no letter, the computed upper case is meaningless, and the letter flag keeps it out of the
    // test.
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
    // The length is in bytes so that a caller can step over the whole character: the ideographic
    // space U+3000 gives 3.
    std::size_t length = 0;
    char32_t c = unicode::decode_at(text, at, length);
    return unicode::is_white_space(c) ? length : 0;
}

// Keeps letters, digits and "-._~" and encodes every other byte, so a "/", "?" or "&" inside a
// value cannot be read as part of the surrounding address: "a/b" gives "a%2Fb". The cast to
// unsigned char matters, since shifting a negative char would index outside the digits.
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

// Only the message id is encoded; origin, route and tail must already be valid address text.
std::string message_path(std::string_view origin, std::string_view route, std::string_view message_id,
                         std::string_view tail) {
    std::string path(origin);
    path += route;
    push_percent_encoded(path, message_id);
    path += tail;
    return path;
}

// Whether the URL parser takes `cleaned` (beginning "http:" or "https:") as a web address. Only
// its scheme and authority can fail, so only they are parsed; and since the hosts of a mail
// repeat, each thread keeps the verdict on the last one.
bool parses_as_web_url(std::string_view cleaned) {
    // After the colon any number of slashes or backslashes is skipped, and the head ends at the
    // next slash, "?" or "#": "http:host/x" gives "http:host". If nothing follows the slashes,
    // both searches give npos and the head is the whole text.
    std::size_t authority = cleaned.find_first_not_of("/\\", cleaned.find(':') + 1);
    std::string_view head = cleaned.substr(0, cleaned.find_first_of("/\\?#", authority));
    thread_local std::string last_head;
    thread_local bool last_verdict = false;
    // A head begins with a scheme and so differs from the empty initial value; the initial verdict
    // is therefore never returned. The head is copied because the caller's string does not outlive
    // the call.
    if (head != last_head) {
        auto parsed = url::parse(head);
        last_verdict = parsed && (parsed->scheme == "http" || parsed->scheme == "https");
        last_head = head;
    }
    return last_verdict;
}

bool is_web_url(std::string_view text) {
    return starts_with_folded(text, 0, "http://") || starts_with_folded(text, 0, "https://");
}

// ---- remote references ----

bool is_quote(char c) { return c == '"' || c == '\''; }

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements whose content the tokenizer does not read as markup, in HTML.
bool is_raw_text_element(std::string_view name) {
    return is_one_of(name,
                     {"style", "script", "xmp", "iframe", "noembed", "noframes", "textarea", "title", "plaintext"});
}

// What the tree builder makes of the tags read so far, as far as it decides how the next
// text is read: the open SVG and MathML elements and the HTML elements inside their
// integration points. Elements outside SVG and MathML are not followed.
class ForeignContent {
public:
    struct Facts {
        // Matters for svg, math and the elements inside them, which then have no content. HTML
        // elements ignore it.
        bool self_closing = false;
        bool font_with_style = false;  // a font tag with color, face or size
        bool html_annotation = false;  // an annotation-xml whose encoding is HTML
    };

    // Reads a start tag (name in lower case); true when the HTML rules took it.
    bool start(const std::string& name, const Facts& facts) {
        // A tag that breaks out pops SVG and MathML elements down to the nearest HTML element or
        // integration point, and the question is asked again. The loop ends because the HTML rules
        // take such a tag once one of those is on top or nothing is left open.
        while (!reads_as_html(name)) {
            if (!breaks_out(name, facts)) {
                push_foreign(name, facts);
                return false;
            }
            while (!open_.empty() && open_.back().kind != Kind::html && open_.back().integration == Point::none)
                open_.pop_back();
        }
        // HTML elements are recorded only while an SVG or MathML element is open beneath them, so
        // that their end tags can be matched. Void elements have no end tag and would stay on the
        // stack.
        if (name == "svg" || name == "math") {
            if (!facts.self_closing) push({name, name == "svg" ? Kind::svg : Kind::math, Point::none});
        } else if (!open_.empty() && !is_void(name) && !is_raw_text_element(name)) {
            push({name, Kind::html, Point::none});
        }
        return true;
    }

    void end(const std::string& name) {
        if (open_.empty()) return;
        // In SVG and MathML these two end tags break out just as the start tags in breaks_out do.
        if ((name == "br" || name == "p") && !reads_as_html(name)) {
            while (!open_.empty() && open_.back().kind != Kind::html && open_.back().integration == Point::none)
                open_.pop_back();
            return;
        }
        // An end tag of no element followed here closes one outside SVG or MathML, and so
        // everything inside it.
        auto match = std::find_if(open_.rbegin(), open_.rend(), [&](const Open& open) { return open.name == name; });
        // The distance from rend() is the match's position counted from the bottom, starting at 1.
        // Taking one off drops the match together with everything above it: with svg, g and a
        // open, ending g gives 2 - 1 = 1 and leaves svg. No match empties the stack.
        open_.resize(match == open_.rend() ? 0 : static_cast<std::size_t>(open_.rend() - match) - 1);
    }

    // Goes by the kind of the innermost element, so it also holds directly inside a foreignobject,
    // although the next start tag there is read by the HTML rules. Whether a CDATA section is
    // recognised depends on this.
    bool in_foreign() const { return !open_.empty() && open_.back().kind != Kind::html; }
    // A style element of SVG or MathML: its text is a style sheet, read as markup.
    bool in_foreign_style() const { return in_foreign() && open_.back().name == "style"; }

private:
    enum class Kind : std::uint8_t { html, svg, math };
    // What an element lets in: html takes any HTML tag, mathml_text takes all but mglyph and
    // malignmark, which stay MathML.
    enum class Point : std::uint8_t { none, html, mathml_text };
    struct Open {
        std::string name;
        Kind kind;
        Point integration;
    };
    // Limits the stack and with it the search every end tag makes; elements nested deeper are not
    // recorded.
    static constexpr std::size_t most_open = 512;

    // Decides whose rules read the next start tag. With nothing open, below an HTML element or at
    // an integration point it is HTML; the last line covers svg directly inside annotation-xml,
    // which starts a new SVG tree and not a MathML child.
    bool reads_as_html(std::string_view name) const {
        if (open_.empty()) return true;
        const Open& top = open_.back();
        if (top.kind == Kind::html || top.integration == Point::html) return true;
        if (top.integration == Point::mathml_text) return name != "mglyph" && name != "malignmark";
        return top.kind == Kind::math && top.name == "annotation-xml" && name == "svg";
    }

    // HTML tags that close the surrounding SVG or MathML instead of nesting in it. A bare font tag
    // does not, one with color, face or size does; h1 to h6 are recognised by their shape.
    static bool breaks_out(std::string_view name, const Facts& facts) {
        if (name == "font") return facts.font_with_style;
        if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return true;
        return is_one_of(
            name, {"b",      "big",  "blockquote", "body",  "br",  "center", "code", "dd",    "div",     "dl",
                   "dt",     "em",   "embed",      "head",  "hr",  "i",      "img",  "li",    "listing", "menu",
                   "meta",   "nobr", "ol",         "p",     "pre", "ruby",   "s",    "small", "span",    "strong",
                   "strike", "sub",  "sup",        "table", "tt",  "u",      "ul",   "var"});
    }

    static bool is_void(std::string_view name) {
        return is_one_of(name, {"area", "base", "br", "col", "embed", "hr", "img", "image", "input", "keygen", "link",
                                "meta", "param", "source", "track", "wbr"});
    }

    // An element is open whenever this runs, since an empty stack reads as HTML, so back() is
    // valid. The new element takes the kind of its parent. Names arrive in lower case, hence
    // "foreignobject".
    void push_foreign(const std::string& name, const Facts& facts) {
        if (facts.self_closing) return;
        Kind kind = open_.back().kind;
        Point point = Point::none;
        if (kind == Kind::svg && is_one_of(name, {"foreignobject", "desc", "title"})) point = Point::html;
        if (kind == Kind::math && is_one_of(name, {"mi", "mo", "mn", "ms", "mtext"})) point = Point::mathml_text;
        if (kind == Kind::math && name == "annotation-xml" && facts.html_annotation) point = Point::html;
        push({name, kind, point});
    }

    void push(Open open) {
        if (open_.size() < most_open) open_.push_back(std::move(open));
    }

    std::vector<Open> open_;
};

// The value of a URL-bearing attribute, rewritten; nothing when it stays as written.
std::optional<std::string> rewritten_attribute(std::string_view tag, std::string_view name, std::string_view value,
                                               const RemotePrefixes& prefixes) {
    auto is = [&](std::string_view n) { return unicode::equal_ignoring_ascii_case(name, n); };
    // An href counts only on tags that draw what it names. The href of an ordinary link is left
    // alone, as nothing loads until the user follows it.
    bool url_attribute = is("src") || is("poster") || is("background") ||
                         ((is("href") || is("xlink:href")) && is_one_of(tag, {"image", "feimage", "use"}));
    bool srcset = is("srcset");
    if (!url_attribute && !srcset && !is("style")) return std::nullopt;
    // The parser decodes character references before it uses a value, so an address written with
    // them must be recognised too. The result is escaped again by the caller.
    std::string decoded = decode_html_references(value, true);
    if (url_attribute) return rewrite_remote_url(prefixes.resource, decoded);
    if (srcset) {
        std::vector<std::string> candidates = collect_srcset_candidates(decoded, prefixes.resource);
        std::string joined;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (i > 0) joined += ", ";
            joined += candidates[i];
        }
        // An unchanged list keeps its original spelling in the mail, including its quotes and
        // references.
        if (joined == decoded) return std::nullopt;
        return joined;
    }
    std::string css = rewrite_css_urls(decoded, prefixes);
    if (css == decoded) return std::nullopt;
    return css;
}

// Copies markup to `out` as the HTML tokenizer reads it (tags, their attributes, comments,
// raw text), with the URLs of images and styles behind the prefix.
class MarkupRewriter {
public:
    MarkupRewriter(std::string_view html, const RemotePrefixes& prefixes) : html_(html), prefixes_(prefixes) {}

    // For one use: the result is moved out and the stack of open elements is not reset.
    std::string run() {
        out_.reserve(html_.size() + html_.size() / 8);
        std::size_t i = 0;
        // Each round copies the text before the next "<" and hands that position to markup(),
        // which returns an index beyond it, so the loop moves on even when the "<" begins no tag.
        while (i < html_.size()) {
            std::size_t lt = html_.find('<', i);
            text(i, lt == std::string_view::npos ? html_.size() : lt);
            if (lt == std::string_view::npos) break;
            i = markup(lt);
        }
        return std::move(out_);
    }

private:
    void text(std::size_t from, std::size_t to) {
        std::string_view run = html_.substr(from, to - from);
        if (run.empty()) return;
        // A style sheet inside SVG or MathML is read as markup, so its references are decoded
        // before the CSS is read and the result is escaped again. In an HTML style element neither
        // happens.
        if (foreign_.in_foreign_style()) {
            std::string css = decode_html_references(run, false);
            std::string rewritten = rewrite_css_urls(css, prefixes_);
            if (rewritten != css) return compose::push_escaped_html(out_, rewritten);
        }
        out_.append(run);
    }

    // Copies through `to` (or the end) and gives the index after it.
    std::size_t copy_through(std::size_t from, std::size_t to, std::size_t length) {
        // The length is that of the closing token and counts only if the token was found. With
        // npos the rest of the text is copied, which is how an unclosed comment or declaration
        // ends.
        std::size_t end = to == std::string_view::npos ? html_.size() : to + length;
        out_.append(html_.substr(from, end - from));
        return end;
    }

    std::size_t markup(std::size_t lt) {
        std::string_view rest = html_.substr(lt);
        if (rest.size() < 2) return copy_through(lt, lt, 1);
        char next = rest[1];
        if (rest.starts_with("<!--")) {
            // Closed by "-->", also right after the opening ("<!-->"), or by "--!>".
            std::size_t close = html_.find("-->", lt + 2);
            // The search is confined to the text before the other ending, so it does not run
            // through the whole mail for every comment. As npos is the largest value, the
            // comparison also holds when "--!>" is the only ending.
            std::size_t bang = html_.substr(0, close).find("--!>", lt + 4);
            if (bang < close) return copy_through(lt, bang, 4);
            return copy_through(lt, close, 3);
        }
        // CDATA sections exist only inside SVG and MathML; in HTML the same characters fall
        // through to the next test and end at the first ">". Their text holds no character
        // references, so a style sheet in one is rewritten without decoding or escaping.
        if (rest.starts_with("<![CDATA[") && foreign_.in_foreign()) {
            std::size_t close = html_.find("]]>", lt + 9);
            std::size_t end = close == std::string_view::npos ? html_.size() : close;
            std::string_view data = html_.substr(lt + 9, end - lt - 9);
            out_.append(html_.substr(lt, 9));
            if (foreign_.in_foreign_style()) out_ += rewrite_css_urls(data, prefixes_);
            else out_.append(data);
            return copy_through(end, close, 3);
        }
        if (next == '!' || next == '?') return copy_through(lt, html_.find('>', lt + 2), 1);
        if (next == '/') {
            // Three odd endings are copied as they stand: "</" at the end of the text, "</" with
            // ">" right after it, and "</" before a non-letter, which the parser reads as a
            // comment up to the next ">".
            if (rest.size() < 3) return copy_through(lt, lt + 1, 1);
            if (rest[2] == '>') return copy_through(lt, lt + 2, 1);
            if (!is_ascii_letter(rest[2])) return copy_through(lt, html_.find('>', lt + 2), 1);
            std::string name;
            // An end tag may carry attributes too; they are copied and not rewritten, since the
            // parser ignores them.
            std::size_t end = tag(lt + 2, false, name).first;
            foreign_.end(name);
            return end;
        }
        if (!is_ascii_letter(next)) return copy_through(lt, lt, 1);
        std::string name;
        auto [end, facts] = tag(lt + 1, true, name);
        // start() stands first because it must see every start tag to keep its stack right; the
        // short circuit would skip it otherwise. Raw text applies only if the HTML rules took the
        // tag, as a style or title inside SVG holds markup.
        if (!foreign_.start(name, facts) || !is_raw_text_element(name)) return end;
        // No end tag closes plaintext, so the rest of the mail is its content.
        if (name == "plaintext") return copy_through(end, std::string_view::npos, 0);
        std::size_t close = raw_text_end(name, end);
        std::string_view content = html_.substr(end, close - end);
        if (name == "style") out_ += rewrite_css_urls(content, prefixes_);
        else out_.append(content);
        // The end tag itself is left for the next round of run(), which reads it like any other.
        return close;
    }

    // Where the raw text of `name` from `from` ends: at its end tag, or the end of the text.
    std::size_t raw_text_end(std::string_view name, std::size_t from) const {
        // The name must be followed by a space, "/" or ">", so "</styles" does not end a style
        // element.
        for (std::size_t at = html_.find("</", from); at != std::string_view::npos; at = html_.find("</", at + 2)) {
            std::size_t after = at + 2 + name.size();
            if (starts_with_folded(html_, at + 2, name) && after < html_.size() &&
                (is_html_space(html_[after]) || html_[after] == '/' || html_[after] == '>'))
                return at;
        }
        return html_.size();
    }

    // A tag from its name on, copied with its URL-bearing attributes rewritten when `start`;
    // the index after it, and what the tree builder needs of it.
    std::pair<std::size_t, ForeignContent::Facts> tag(std::size_t at, bool start, std::string& name) {
        std::size_t i = at;
        while (i < html_.size() && !is_html_space(html_[i]) && html_[i] != '/' && html_[i] != '>') ++i;
        name = unicode::ascii_lower(html_.substr(at, i - at));
        // Reaches back over "<" or "</" so that the opening is copied along with the name.
        out_.append(html_.substr(at - (start ? 1 : 2), i - at + (start ? 1 : 2)));
        link_ = Link::none;
        if (start && name == "link") {
            // Its rel decides its target, which may come first: a reading without output finds it.
            std::size_t written = out_.size();
            link_ = Link::reading;
            rel_.reset();
            // The trial reading fills rel_ and its output is cut off again. Its facts are dropped
            // as well, because each reading starts with fresh ones.
            attributes(i, start, name);
            out_.resize(written);
            // The rel must be exactly "stylesheet", case aside: with "alternate stylesheet" the
            // link stays without a target.
            link_ = rel_ && unicode::equal_ignoring_ascii_case(*rel_, "stylesheet") ? Link::stylesheet : Link::none;
        }
        auto result = attributes(i, start, name);
        link_ = Link::none;
        return result;
    }

    // The attributes of a tag from `i`, copied or rewritten; the index after the tag.
    std::pair<std::size_t, ForeignContent::Facts> attributes(std::size_t i, bool start, const std::string& name) {
        ForeignContent::Facts facts;
        while (true) {
            std::size_t spaces = i;
            // The flag is set anew for each character passed, so only a "/" directly before ">"
            // leaves it true; "/ >" does not. A slash at the end of an unquoted value belongs to
            // the value and does not get here.
            for (; i < html_.size() && (is_html_space(html_[i]) || html_[i] == '/'); ++i)
                facts.self_closing = html_[i] == '/' && i + 1 < html_.size() && html_[i + 1] == '>';
            out_.append(html_.substr(spaces, i - spaces));
            if (i >= html_.size()) return {i, facts};
            if (html_[i] == '>') {
                out_ += '>';
                return {i + 1, facts};
            }
            i = attribute(i, start, name, facts);
        }
    }

    // One attribute from its name (whose first character may be "="); the index after it.
    std::size_t attribute(std::size_t at, bool start, std::string_view tag, ForeignContent::Facts& facts) {
        // Taking the first character unseen also guarantees that every call moves forward.
        std::size_t i = at + 1;
        while (i < html_.size() && !is_html_space(html_[i]) && html_[i] != '/' && html_[i] != '>' && html_[i] != '=')
            ++i;
        std::string_view name = html_.substr(at, i - at);
        out_.append(name);
        std::size_t k = i;
        while (k < html_.size() && is_html_space(html_[k])) ++k;
        // Without "=" the attribute ends at its name. The spaces after it are not skipped here, so
        // that attributes() copies them.
        if (k >= html_.size() || html_[k] != '=') return i;
        ++k;
        while (k < html_.size() && is_html_space(html_[k])) ++k;
        std::string_view value;
        std::size_t end = k;
        // The value leaves out the quotes while the end lies past the closing one. An unclosed
        // quote takes the rest of the mail as its value.
        if (k < html_.size() && is_quote(html_[k])) {
            std::size_t close = html_.find(html_[k], k + 1);
            end = close == std::string_view::npos ? html_.size() : close + 1;
            value = html_.substr(k + 1, (close == std::string_view::npos ? html_.size() : close) - k - 1);
        } else {
            while (end < html_.size() && !is_html_space(html_[end]) && html_[end] != '>') ++end;
            value = html_.substr(k, end - k);
        }
        if (start) note(tag, name, value, facts);
        // Only the first rel counts, as the parser drops a repeated attribute.
        if (link_ == Link::reading && !rel_ && unicode::equal_ignoring_ascii_case(name, "rel"))
            rel_ = decode_html_references(value, true);
        // neutralise_tags has turned the link's href into data-href. For a style sheet with a web
        // address the name just written is cut off and a working href takes its place; with any
        // other target the attribute falls through and stays data-href.
        if (link_ == Link::stylesheet && unicode::equal_ignoring_ascii_case(name, "data-href")) {
            if (auto target = rewrite_remote_url(prefixes_.sheet, decode_html_references(value, true))) {
                out_.resize(out_.size() - name.size());
                out_ += "href=\"";
                compose::push_escaped_html(out_, *target);
                out_ += '"';
                return end;
            }
        }
        std::optional<std::string> rewritten;
        if (start) rewritten = rewritten_attribute(tag, name, value, prefixes_);
        // Copies from the end of the name, which is already written, so spacing and quotes stay as
        // they were.
        if (!rewritten) return copy_through(i, end, 0);
        out_ += "=\"";
        compose::push_escaped_html(out_, *rewritten);
        out_ += '"';
        return end;
    }

    // Gathers what ForeignContent needs to place the element: whether a font tag breaks out, and
    // whether an annotation-xml takes HTML content.
    static void note(std::string_view tag, std::string_view name, std::string_view value,
                     ForeignContent::Facts& facts) {
        auto is = [&](std::string_view n) { return unicode::equal_ignoring_ascii_case(name, n); };
        if (tag == "font" && (is("color") || is("face") || is("size"))) facts.font_with_style = true;
        if (tag == "annotation-xml" && is("encoding")) {
            std::string encoding = unicode::ascii_lower(decode_html_references(value, true));
            facts.html_annotation = encoding == "text/html" || encoding == "application/xhtml+xml";
        }
    }

    // Where the reading of a link tag stands: its rel being looked for, or found "stylesheet".
    enum class Link : std::uint8_t { none, reading, stylesheet };

    // Borrowed, as is prefixes_: both must outlive the rewriter.
    std::string_view html_;
    const RemotePrefixes& prefixes_;
    std::string out_;
    ForeignContent foreign_;
    Link link_ = Link::none;
    std::optional<std::string> rel_;
};

// ---- inline parts ----

bool ends_content_id(std::string_view text, std::size_t at, std::size_t& length) {
    // A quote, a closing parenthesis or white space ends the id. On false the length is 1, so the
    // caller goes on byte by byte.
    char c = text[at];
    length = 1;
    if (c == ' ' || c == '"' || c == '\'' || c == ')') return true;
    length = white_space_length(text, at);
    if (length > 0) return true;
    length = 1;
    return false;
}

// Replaces "cid:" by the prefix and encodes the id after it, so "cid:a@b" becomes the prefix and
// "a%40b". It works on plain text without parsing: a reference is recognised by a quote or "("
// before it, with at most blanks or tabs between, and "cid:" elsewhere in a sentence stays.
std::string rewrite_inline_parts(std::string_view body, std::string_view prefix) {
    std::string out;
    out.reserve(body.size() + body.size() / 8);
    std::size_t emitted = 0;
    for (std::size_t match = find_folded(body, "cid:", 0); match != std::string_view::npos;
         match = find_folded(body, "cid:", emitted)) {
        std::size_t back = match;
        while (back > emitted && (body[back - 1] == ' ' || body[back - 1] == '\t')) --back;
        // The look back does not pass the text already written, so each stretch between two
        // matches is walked at most once.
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
    // The values serve as bit positions in a one-byte mark, so no more than these eight states
    // fit.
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
// The length of "imagesrcset". It must grow with a longer name in the list above, since
// finish_name_elsewhere gives up beyond it.
constexpr std::size_t longest_neutralised_name = 11;

// Where a tag of one of `names` (lower case) starts at `lt`, the index after its name.
std::optional<std::size_t> tag_named(std::string_view body, std::size_t lt, std::span<const std::string_view> names) {
    if (lt + 1 >= body.size()) return std::nullopt;
    char first = fold(body[lt + 1]);
    for (std::string_view name : names) {
        if (name.front() != first) continue;
        if (!starts_with_folded(body, lt + 1, name)) continue;
        std::size_t after = lt + 1 + name.size();
        // The name has to end here, so "metadata" is not taken for "meta". Markup that stops right
        // after the name still counts.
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
        // Tries every "<", also those inside comments, quoted values or other tags, so a tag is
        // found whichever way the text around it is read.
        for (std::size_t lt = body_.find('<'); lt != std::string_view::npos; lt = body_.find('<', lt + 1)) {
            auto after = tag_named(body_, lt, tags_);
            if (!after) continue;
            // The marks are allocated at the first matching tag, so a body without one does not
            // pay for them.
            if (visited_.empty()) visited_.assign(body_.size() + 1, 0);
            read_tag(*after);
        }
        // Overlapping readings can record a name twice and out of order. neutralise_tags copies
        // from one position to the next, so it needs them ascending, and a repeat would insert
        // "data-" twice.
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
            // In every state but one, the rest of a reading depends on position and state alone
            // and was recorded by the earlier one. A name also depends on where it began, so it is
            // finished separately.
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
                // Any other character begins a name, even "=" or a quote. After a closing quote
                // the next name needs no space before it.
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
                // A ">" straight after "=" ends the tag with an empty value.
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
                // A slash does not end an unquoted value; only white space leads back to the
                // names.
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
        // The character that ends a name of 11 letters lies at start + 11, hence "<=". A longer
        // name cannot be in the list, so giving up there loses nothing.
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

// Links lose their targets too: no content rule stops a preconnect or a DNS look-up. A style
// sheet's target comes back, pointed at the reader origin, when remote content is allowed.
std::string neutralise_tags(std::string_view body) {
    static constexpr std::array<std::string_view, 4> blocked_tags = {"meta", "base", "iframe", "link"};
    std::vector<std::size_t> names = TagReader(body, blocked_tags).read_all();
    std::string out;
    // Five bytes for each name are what "data-" adds.
    out.reserve(body.size() + names.size() * 5);
    std::size_t from = 0;
    for (std::size_t at : names) {
        out.append(body.substr(from, at - from));
        // A data- attribute has no effect of its own, so the value stays in place without being
        // used. MarkupRewriter later looks for exactly this spelling on links.
        out += "data-";
        from = at;
    }
    out.append(body.substr(from));
    return out;
}

// ---- colours ----

// Elements that bring colours, pictures or style sheets of their own.
constexpr std::array<std::string_view, 17> coloured_tags = {
    "style",  "link",  "svg",    "math",  "img",      "image", "picture", "video",  "canvas",
    "object", "embed", "iframe", "frame", "frameset", "font",  "input",   "marquee"};

// Declarations whose values cannot carry a colour.
bool is_colourless_property(std::string_view name) {
    // A list of what is known to be harmless for the dark card: a property missing here counts as
    // coloured and keeps the light one. Names must come in lower case.
    return is_one_of(
        name, {"margin",      "margin-top",     "margin-right",    "margin-bottom",  "margin-left",     "padding",
               "padding-top", "padding-right",  "padding-bottom",  "padding-left",   "text-align",      "text-indent",
               "font",        "font-family",    "font-size",       "font-style",     "font-weight",     "line-height",
               "white-space", "vertical-align", "border-collapse", "border-spacing", "list-style-type", "opacity",
               "display",     "width",          "min-width",       "max-width",      "height",          "max-height"});
}

// Borders whose value names no colour: widths and line styles only.
bool is_colourless_border(std::string_view name, std::string_view value) {
    if (!is_one_of(name, {"border", "border-top", "border-right", "border-bottom", "border-left", "border-width",
                          "border-style"}))
        return false;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && is_html_space(value[i])) ++i;
        std::size_t end = i;
        while (end < value.size() && !is_html_space(value[end])) ++end;
        std::string_view token = value.substr(i, end - i);
        i = end;
        if (token.empty()) continue;
        // A token that begins with a digit or a point and holds nothing but digits, points,
        // letters and "%" is a width. So "1px solid" passes, while "1px solid #ccc" fails at its
        // third token.
        const bool length = (token[0] >= '0' && token[0] <= '9') || token[0] == '.';
        if (length && token.find_first_not_of("0123456789.abcdefghijklmnopqrstuvwxyz%") == std::string_view::npos)
            continue;
        if (!is_one_of(token, {"none", "hidden", "solid", "dashed", "dotted", "double", "groove", "ridge", "inset",
                               "outset", "thin", "medium", "thick"}))
            return false;
    }
    return true;
}

// A style attribute's value, as the parser gives it, that sets no colour.
bool is_colourless_style(std::string_view value) {
    std::string css = unicode::ascii_lower(decode_html_references(value, true));
    // A backslash escape or a comment could split a property name or a colour so that the
    // comparisons below miss it; a value with either is not judged any further.
    if (css.find('\\') != std::string::npos || css.find("/*") != std::string::npos) return false;
    std::string_view rest = css;
    while (!rest.empty()) {
        std::size_t semicolon = rest.find(';');
        std::string_view declaration = unicode::trim(rest.substr(0, semicolon));
        rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        if (declaration.empty()) continue;
        std::size_t colon = declaration.find(':');
        // A declaration without a colon cannot be judged and counts as coloured.
        if (colon == std::string_view::npos) return false;
        std::string_view name = unicode::trim(declaration.substr(0, colon));
        std::string_view value_text = unicode::trim(declaration.substr(colon + 1));
        // The suffix has 10 characters. With a space after the "!" it is not removed, and a border
        // value then fails on the unknown token.
        if (value_text.ends_with("!important"))
            value_text = unicode::trim(value_text.substr(0, value_text.size() - 10));
        if (!is_colourless_property(name) && !is_colourless_border(name, value_text)) return false;
    }
    return true;
}

// An attribute `name` (lower case) written with "=" after it, anywhere in the markup.
bool has_assignment(std::string_view html, std::string_view name) {
    // The end of a longer name matches as well, so "data-text=" counts as "text". For
    // leaves_colors_to_reader this can only tip the answer towards the light card.
    for (std::size_t at = find_folded(html, name, 0); at != std::string_view::npos;
         at = find_folded(html, name, at + 1)) {
        std::size_t i = at + name.size();
        while (i < html.size() && is_html_space(html[i])) ++i;
        if (i < html.size() && html[i] == '=') return true;
    }
    return false;
}

// ---- plain text ----

bool ends_link(std::string_view text, std::size_t at, std::size_t& length) {
    // A single quote does not end a link, since addresses may contain one; at the very end it is
    // trimmed as punctuation.
    char c = text[at];
    length = 1;
    if (c == '<' || c == '>' || c == '"' || c == '`') return true;
    length = white_space_length(text, at);
    if (length > 0) return true;
    length = 1;
    return false;
}

// Punctuation that a sentence puts after a link. Inside the link the same characters stay, because
// only its end is trimmed.
bool is_trailing_link_punctuation(char c) { return std::string_view(",.!')':;?]").find(c) != std::string_view::npos; }

}  // namespace

// Returns the head alone, with no closing tag for the document; the caller appends the body
// straight after it. The policy stands before all markup of the mail and so applies to it from the
// first element on.
std::string wrap_document(std::string_view origin, bool remote_allowed, bool dark) {
    std::string out;
    out.reserve(700);
    out += "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" content=\"";
    // Everything is forbidden first and then opened by kind. The origin is allowed for images in
    // both cases because inline parts are served from there.
    out += "default-src 'none'; script-src 'none'; img-src data: ";
    out += origin;
    // Remote content opens images to any web address, but style sheets and fonts only to the
    // origin; that is why sheet addresses are rewritten to go through it.
    if (remote_allowed) {
        out += " https: http:; style-src 'unsafe-inline' ";
        out += origin;
        out += "; font-src data: ";
        out += origin;
    } else {
        out += "; style-src 'unsafe-inline'; font-src data:";
    }
    // default-src does not cover base-uri and form-action, so they have to be closed by name.
    out += "; base-uri 'none'; form-action 'none'\"><meta name=\"referrer\" content=\"no-referrer\"><style>";
    if (dark) out += dark_body_style_sheet();
    else out += light_body_style_sheet();
    out += "</style>";
    return out;
}

std::string plain_text_to_html(std::string_view text, std::string_view origin, bool dark) {
    // Remote content is off because plain text has nothing to load; its links are only followed.
    std::string out = wrap_document(origin, false, dark);
    out.reserve(out.size() + text.size() + text.size() / 8 + 40);
    out += "<pre style=\"font:inherit\">";
    // plain_from marks the first character not yet written, search the place to look on from. A
    // rejected hit moves only search, so its text goes out with the next plain stretch.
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

// Tells whether the mail sets no colours, so that the dark card may stand behind it. True needs
// every test to pass: no coloured element, no mention of "color" or "background", no text or link
// attribute, and only colourless style attributes. Any doubt gives false.
bool leaves_colors_to_reader(std::string_view html) {
    // Read as text, not as the parser reads it: a word in the mail's text or a comment counts
    // too, which only keeps the light card.
    for (std::size_t lt = html.find('<'); lt != std::string_view::npos; lt = html.find('<', lt + 1))
        if (tag_named(html, lt, coloured_tags)) return false;
    // "color" also finds bgcolor and the CSS properties that end in it. The names text and link
    // are everyday words, so they count only with "=" after them.
    if (find_folded(html, "color", 0) != std::string_view::npos ||
        find_folded(html, "background", 0) != std::string_view::npos || has_assignment(html, "text") ||
        has_assignment(html, "link"))
        return false;
    for (std::size_t at = find_folded(html, "style", 0); at != std::string_view::npos;
         at = find_folded(html, "style", at + 1)) {
        std::size_t i = at + 5;
        while (i < html.size() && is_html_space(html[i])) ++i;
        // The word without "=", or a value not in double quotes, is not examined and gives false.
        if (i >= html.size() || html[i] != '=') return false;
        ++i;
        while (i < html.size() && is_html_space(html[i])) ++i;
        if (i >= html.size() || html[i] != '"') return false;
        std::size_t close = html.find('"', i + 1);
        if (close == std::string_view::npos || !is_colourless_style(html.substr(i + 1, close - i - 1))) return false;
        // Goes on after the closing quote, so a "font-style" within the value is not taken for
        // another attribute.
        at = close;
    }
    return true;
}

// Ends in "?u=", so the encoded target can be appended directly.
std::string remote_path_prefix(std::string_view origin, std::string_view message_id) {
    return message_path(origin, "/remote/", message_id, "?u=");
}

// The target comes last here too, after the depth. A sheet named by the mail body itself has depth
// 1, as body_prefixes sets it.
std::string sheet_path_prefix(std::string_view origin, std::string_view message_id, int depth) {
    return message_path(origin, "/remote/", message_id, "?d=" + std::to_string(depth) + "&u=");
}

RemotePrefixes body_prefixes(std::string_view origin, std::string_view message_id) {
    return {remote_path_prefix(origin, message_id), sheet_path_prefix(origin, message_id, 1)};
}

std::string inline_part_prefix(std::string_view origin, std::string_view message_id) {
    return message_path(origin, "/cid/", message_id, "/");
}

// The order of the passes matters. MarkupRewriter finds a link's target under the data-href that
// neutralise_tags leaves, and it ignores "cid:" values because they are no web addresses. A
// rewritten address carries its target's colon as "%3A", so the last pass does not find "cid:" in
// it.
std::string prepare_html_body(std::string_view html, std::string_view origin, std::string_view message_id,
                              bool remote_allowed, bool dark) {
    std::string body = neutralise_tags(html);
    if (remote_allowed) body = rewrite_remote_refs(body, body_prefixes(origin, message_id));
    return wrap_document(origin, remote_allowed, dark) +
           rewrite_inline_parts(body, inline_part_prefix(origin, message_id));
}

std::string rewrite_remote_refs(std::string_view html, const RemotePrefixes& prefixes) {
    return MarkupRewriter(html, prefixes).run();
}

std::optional<std::string> rewrite_remote_url(std::string_view prefix, std::string_view value) {
    // Read as the URL parser reads it: surrounding controls and spaces gone, tabs and newlines
    // dropped, a backslash a slash and "http:host" a host, since http is a special scheme.
    std::size_t first = 0;
    while (first < value.size() && static_cast<unsigned char>(value[first]) <= 0x20) ++first;
    // Rejects most values before the string is copied: after leading controls and spaces, a web
    // address must begin with an "h". Relative, "data:" and "cid:" values all give nothing.
    if (first == value.size() || fold(value[first]) != 'h') return std::nullopt;
    std::string cleaned = url::clean_input(value);
    if (!starts_with_folded(cleaned, 0, "http:") && !starts_with_folded(cleaned, 0, "https:")) return std::nullopt;
    if (!parses_as_web_url(cleaned)) return std::nullopt;
    std::string out(prefix);
    // The whole address is encoded, so its own "?" and "&" stay inside the one parameter.
    push_percent_encoded(out, cleaned);
    return out;
}

std::vector<std::string> collect_srcset_candidates(std::string_view value, std::string_view prefix) {
    // As the HTML parser splits a srcset: a URL runs to white space (so a data: URL keeps its
    // commas) and its descriptors to the next comma outside parentheses.
    std::vector<std::string> candidates;
    std::size_t i = 0;
    while (true) {
        while (i < value.size() && (is_html_space(value[i]) || value[i] == ',')) ++i;
        if (i >= value.size()) return candidates;
        std::size_t url_start = i;
        while (i < value.size() && !is_html_space(value[i])) ++i;
        std::string_view url = value.substr(url_start, i - url_start);
        std::string_view descriptors;
        // A comma at the end of the URL ends the candidate, which then has no descriptors: "a.png,
        // b.png 2x" gives "a.png" and "b.png 2x".
        if (url.ends_with(',')) {
            while (url.ends_with(',')) url.remove_suffix(1);
        } else {
            std::size_t from = i;
            // Commas inside parentheses do not end the descriptors. Nesting is not counted, so the
            // first ")" closes.
            for (bool parenthesis = false; i < value.size() && (parenthesis || value[i] != ','); ++i)
                parenthesis = value[i] == '(' || (parenthesis && value[i] != ')');
            descriptors = value.substr(from, i - from);
            while (!descriptors.empty() && is_html_space(descriptors.front())) descriptors.remove_prefix(1);
            while (!descriptors.empty() && is_html_space(descriptors.back())) descriptors.remove_suffix(1);
        }
        // A URL that is not a web address is kept as it was, so the list loses no candidate.
        std::string candidate = rewrite_remote_url(prefix, url).value_or(std::string(url));
        if (!descriptors.empty()) {
            candidate += ' ';
            candidate += descriptors;
        }
        candidates.push_back(std::move(candidate));
    }
}

// Looks at what stands before each web address rather than parsing tags. Addresses after "url",
// "@import" or a loading attribute count as remote content; one in running text or in an ordinary
// link does not.
bool has_remote_content(std::string_view html) {
    std::string lower = unicode::ascii_lower(html);
    std::string_view text = lower;
    std::size_t last_lt = std::string_view::npos;
    std::size_t lt_scanned = 0;
    for (std::size_t hit = text.find("http"); hit != std::string_view::npos; hit = text.find("http", hit + 4)) {
        if (hit == 0 || !is_web_url(text.substr(hit))) continue;
        // Steps back over blanks and quotes, so that the text before them ends in the attribute's
        // "=", in "(" or in "@import".
        std::size_t back = hit;
        while (back > 0 && std::string_view(" \t\n\r\"'").find(text[back - 1]) != std::string_view::npos) --back;
        if (back == 0) continue;
        std::string_view prefix = text.substr(0, back);
        // Drops the parenthesis and any space before it, so that "url(" is seen as "url".
        if (prefix.back() == '(') prefix = unicode::trim_end(prefix.substr(0, prefix.size() - 1));
        if (prefix.ends_with("url") || prefix.ends_with("@import") || prefix.ends_with("src=") ||
            prefix.ends_with("background=") || prefix.ends_with("srcset=") || prefix.ends_with("poster="))
            return true;
        if (prefix.ends_with("href=")) {
            // The last "<" before the hit, found over the new stretch of text only.
            std::size_t found = text.substr(lt_scanned, hit - lt_scanned).rfind('<');
            if (found != std::string_view::npos) last_lt = lt_scanned + found;
            lt_scanned = hit;
            // The href of a link element loads something, that of an ordinary link does not; only
            // the tag's name tells them apart.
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

// Gives valid UTF-8 whatever the escapes contain: "%FF" becomes the replacement character.
std::string percent_decode(std::string_view text) {
    std::string bytes = url::percent_decode(text);
    if (unicode::is_valid_utf8(bytes)) return bytes;
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = 0;
        char32_t c = unicode::decode_at(bytes, at, length);
        // A failed decode shows as U+FFFD with a length of one byte. A real U+FFFD in the text
        // takes three bytes and is copied like any other character.
        if (c == 0xFFFD && length == 1) out += "\xEF\xBF\xBD";
        else out.append(bytes, at, length);
        at += length;
    }
    return out;
}

// An attachment is left out of the list when the HTML body mentions its content id after "cid:",
// since it then appears in the text. Without an id or an HTML body it is listed.
bool is_listed_attachment(const model::MailMessage& message, const model::Attachment& attachment) {
    if (!attachment.cid || !message.html) return true;
    std::string needle = "cid:" + *attachment.cid;
    const std::string& html = *message.html;
    auto same = [](char a, char b) { return fold(a) == fold(b); };
    // The hash has to fold like the comparison: characters that count as equal need equal hashes,
    // or the searcher would skip over matches.
    auto hash = [](char c) { return std::hash<char>()(fold(c)); };
    std::boyer_moore_searcher searcher(needle.begin(), needle.end(), hash, same);
    return std::search(html.begin(), html.end(), searcher) == html.end();
}

}  // namespace velmor::mail_web
