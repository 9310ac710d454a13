/*
 * Writes mail bodies as Markdown for display. HTML is rendered to annotated lines, whose pieces
 * are merged into segments and written with emphasis and link marks; plain text is escaped line by
 * line and its web addresses become autolinks. HTML the renderer refuses takes the plain route.
 * Both routes escape ASCII punctuation from the mail, so that it shows as typed and only marks
 * written here act as Markdown, and both join lines with br tags and end with one line feed.
 */
#include "text/display_markup.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/unicode.h"
#include "text.h"
#include "text/html_render.h"

namespace velmor::text {

namespace {

// Markdown drops ordinary spaces at a line start or reads four of them as code; this one is kept
// and shown.
constexpr std::string_view no_break_space = "\u00A0";

using unicode::decode_at;
using unicode::is_alphanumeric;
using unicode::is_white_space;

// The four ranges are the whole of ASCII punctuation, the set that Markdown allows a backslash to
// escape.
bool is_ascii_punct(char c) {
    return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Removes the white space at the start of `text`; gives the number of characters removed.
std::size_t remove_leading_space(std::string& text) {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < text.size()) {
        std::size_t length;
        if (!is_white_space(decode_at(text, pos, length))) break;
        pos += length;
        ++count;
    }
    text.erase(0, pos);
    return count;
}

void append_indent(std::string& out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out += no_break_space;
}

// A run of text under one annotation list, the unit that gets a marker and a link.
struct Segment {
    std::string text;
    std::vector<Annotation> annotations;
};

bool has_kind(const Segment& segment, Annotation::Kind kind) {
    return std::ranges::any_of(segment.annotations, [kind](const Annotation& a) { return a.kind == kind; });
}

// Neighbouring pieces with equal annotation lists become one segment; empty pieces that
// cannot join one are dropped; white space at the end of the line goes.
std::vector<Segment> line_segments(const AnnotatedLine& line) {
    std::vector<Segment> segments;
    for (const TextPiece& piece : line) {
        std::string text = strip_invisible_chars(piece.text);
        // Merging keeps one bold phrase from being written as several marked pieces side by side.
        // An empty piece between two equal ones is dropped, so those two still meet and join.
        if (!segments.empty() && segments.back().annotations == piece.annotations) segments.back().text += text;
        else if (!text.empty()) segments.push_back({std::move(text), piece.annotations});
    }
    // Trimming may empty the last segment, and then the one before it ends the line and is trimmed
    // too. A line of white space alone ends with no segments, which the caller takes as blank.
    while (!segments.empty()) {
        std::string& last = segments.back().text;
        last.resize(unicode::trim_end(last).size());
        if (!last.empty()) break;
        segments.pop_back();
    }
    return segments;
}

// The link destination when `target` is a usable http, https or mailto address.
std::optional<std::string> link_destination(std::string_view target) {
    target = unicode::trim(target);
    std::size_t colon = target.find(':');
    if (colon == std::string_view::npos || colon + 1 >= target.size()) return std::nullopt;
    std::string scheme = unicode::ascii_lower(target.substr(0, colon));
    // Only these three schemes become links; a relative address has none of them and stays plain
    // text, as does a script address.
    if (scheme != "http" && scheme != "https" && scheme != "mailto") return std::nullopt;
    std::string destination;
    destination.reserve(target.size());
    for (std::size_t pos = 0; pos < target.size();) {
        std::size_t length;
        char32_t c = decode_at(target, pos, length);
        if (c == ' ') destination += "%20";
        else if (c == '<') destination += "%3C";
        else if (c == '>') destination += "%3E";
        else if (c == '\\') destination += "%5C";
        else if (!is_control(c)) destination.append(target.substr(pos, length));
        pos += length;
    }
    return destination;
}

// The last link annotation whose target is usable, as a destination.
std::optional<std::string> segment_link(const Segment& segment) {
    // A link with no visible text would leave nothing to click, so none is written.
    if (unicode::trim(segment.text).empty()) return std::nullopt;
    for (auto it = segment.annotations.rbegin(); it != segment.annotations.rend(); ++it)
        if (it->kind == Annotation::Kind::link)
            if (auto destination = link_destination(it->target)) return destination;
    return std::nullopt;
}

// One marker is chosen for each segment: emphasis and strong combine, while strikeout shows only
// when neither applies and the line is no heading.
std::string_view segment_marker(const Segment& segment, bool heading) {
    bool strong = heading || has_kind(segment, Annotation::Kind::strong);
    if (has_kind(segment, Annotation::Kind::emphasis)) return strong ? "***" : "*";
    if (strong) return "**";
    if (has_kind(segment, Annotation::Kind::strikeout)) return "~~";
    return {};
}

// Byte offsets of the first alphanumeric character and of the end of the last one; both
// equal to the text's size when there is none.
std::pair<std::size_t, std::size_t> alphanumeric_core(std::string_view text) {
    // The text's size stands for "none found yet", which a real offset cannot equal.
    std::size_t first = text.size();
    std::size_t end = text.size();
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length;
        if (is_alphanumeric(decode_at(text, pos, length))) {
            if (first == text.size()) first = pos;
            end = pos + length;
        }
        pos += length;
    }
    return {first, end};
}

void write_segment(std::string& out, const Segment& segment, bool heading) {
    std::optional<std::string> link = segment_link(segment);
    std::string_view marker = segment_marker(segment, heading);
    std::string_view text = segment.text;
    std::string_view trimmed = unicode::trim(text);
    std::string_view leading = text.substr(0, text.size() - unicode::trim_start(text).size());
    // For white space alone, leading already takes the whole text and both other parts are empty,
    // so nothing is written twice.
    std::string_view trailing = text.substr(leading.size() + trimmed.size());
    auto [core_start, core_end] = alphanumeric_core(trimmed);

    out += leading;
    if (link) out += '[';
    // The markers go tight around the letters and digits, because Markdown may not read them as
    // emphasis beside white space or punctuation: a strong "(Hi)" becomes \(**Hi**\). Without any
    // letter or digit, both offsets are the size and this call writes the whole text unmarked.
    escape_markdown_punct(out, trimmed.substr(0, core_start));
    if (core_start < core_end) {
        out += marker;
        escape_markdown_punct(out, trimmed.substr(core_start, core_end - core_start));
        out += marker;
    }
    escape_markdown_punct(out, trimmed.substr(core_end));
    if (link) {
        out += "](<";
        out += *link;
        out += ">)";
    }
    out += trailing;
}

// Takes a heading's "#" marks or turns a list item's "*" into a bullet; true for a heading.
bool mark_line_start(std::string& out, Segment& first) {
    // Marks are looked for only in text without annotations, so a "#" inside a link or bold text
    // stays text.
    if (!first.annotations.empty()) return false;
    std::string& text = first.text;
    // Counting goes up to seven so that a seventh "#" rules a heading out: "## Plan" becomes
    // "Plan" and a heading, while seven marks stay as text.
    std::size_t hashes = 0;
    while (hashes < text.size() && hashes < 7 && text[hashes] == '#') ++hashes;
    if (hashes >= 1 && hashes <= 6 && hashes < text.size() && text[hashes] == ' ') {
        text.erase(0, hashes + 1);
        return true;
    }
    if (text.starts_with("* ")) {
        out += "\u2022";
        // Only the star goes; the space after it stays between the bullet and the item.
        text.erase(0, 1);
    }
    return false;
}

std::string line_markup(std::vector<Segment>& segments) {
    std::string markup;
    // The indentation must go first, since mark_line_start looks at the very first byte. The line
    // needs at least one segment, which the caller checks.
    append_indent(markup, remove_leading_space(segments.front().text));
    bool heading = mark_line_start(markup, segments.front());
    for (const Segment& segment : segments) write_segment(markup, segment, heading);
    return markup;
}

std::string annotated_lines_markup(const std::vector<AnnotatedLine>& lines) {
    std::string out;
    bool pending_paragraph = false;
    for (const AnnotatedLine& line : lines) {
        std::vector<Segment> segments = line_segments(line);
        if (segments.empty()) {
            // Blank lines are only remembered here and written before the next line with text, so
            // those at the start and end vanish and a run between two lines becomes one gap.
            if (!out.empty()) pending_paragraph = true;
            continue;
        }
        std::string markup = line_markup(segments);
        if (!out.empty()) out += pending_paragraph ? "<br><br>" : "<br>";
        out += markup;
        pending_paragraph = false;
    }
    out += '\n';
    return out;
}

bool ends_address(char c) {
    auto byte = static_cast<unsigned char>(c);
    // A byte outside ASCII ends the address, so Chinese text written directly after it is not
    // taken in. Angle brackets must end it because the autolink is closed by one.
    return byte >= 0x80 || c == ' ' || (c >= '\t' && c <= '\r') || c == '<' || c == '>' || c == '"' || c == '`';
}

bool is_address_tail(char c) { return std::string_view(".,!'):;?]").find(c) != std::string_view::npos; }

// One line's text after its indentation, with "http://" and "https://" addresses written as
// autolinks.
void append_linked_text(std::string& out, std::string_view rest) {
    std::size_t search_from = 0;
    while (true) {
        std::size_t found = rest.find("http", search_from);
        if (found == std::string_view::npos) break;
        std::string_view from_found = rest.substr(found);
        if (!from_found.starts_with("http://") && !from_found.starts_with("https://")) {
            // Steps over a "http" that starts no address; rest is not cut, so the skipped text is
            // escaped later with what follows it.
            search_from = found + 4;
            continue;
        }
        escape_markdown_punct(out, rest.substr(0, found));
        std::size_t length = 0;
        while (length < from_found.size() && !ends_address(from_found[length])) ++length;
        while (length > 0 && is_address_tail(from_found[length - 1])) --length;
        std::string_view address = from_found.substr(0, length);
        if (address.size() >= 9) {
            out += '<';
            out += address;
            out += '>';
        } else {
            escape_markdown_punct(out, address);
        }
        // At least the scheme has been consumed, so each round moves on, and the search restarts
        // at the beginning of the shortened text.
        rest = from_found.substr(length);
        search_from = 0;
    }
    escape_markdown_punct(out, rest);
}

}  // namespace

void escape_markdown_punct(std::string& out, std::string_view text) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_ascii_punct(text[i])) continue;
        out.append(text.substr(from, i - from));
        out += '\\';
        // The mark itself is left to start the next run, so each one is copied once, after its
        // backslash: "a.b" becomes "a\.b".
        from = i;
    }
    out.append(text.substr(from));
}

std::string html_to_display_markdown(std::string_view html) {
    // Footnotes are off because links are written in place from their annotations.
    RenderOptions options{.width = 1000, .document_css = true, .link_footnotes = false, .strikeout_overlay = true};
    auto lines = render_annotated(html, options);
    if (!lines) return plain_text_to_markdown(html_to_plain_text(html));
    return annotated_lines_markup(*lines);
}

std::string plain_text_to_markdown(std::string_view text) {
    // Only line feeds are cut, so the first line keeps its indentation; a text of nothing else
    // gives a single line feed.
    std::size_t first = text.find_first_not_of('\n');
    text = first == std::string_view::npos ? std::string_view()
                                           : text.substr(first, text.find_last_not_of('\n') - first + 1);
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 1);
    bool first_line = true;
    for_each_line(text, [&](std::string_view line) {
        // Each line after the first gets one break, so blank lines inside the text are kept in
        // full, unlike on the HTML route.
        if (!first_line) out += "<br>";
        first_line = false;
        line = unicode::trim_end(line);
        std::string_view rest = unicode::trim_start(line);
        std::size_t indent = 0;
        // Counts characters, not bytes, so a three-byte wide space gives one column of
        // indentation.
        for (std::size_t pos = 0, length; pos < line.size() - rest.size(); pos += length, ++indent)
            decode_at(line, pos, length);
        append_indent(out, indent);
        append_linked_text(out, rest);
    });
    out += '\n';
    return out;
}

}  // namespace velmor::text
