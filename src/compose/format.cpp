/*
 * Turns a formatting command and a selection into one replacement and the selection to show after
 * it; the text itself is left alone here. apply_format orders the two offsets, moves them onto
 * character boundaries and passes them to the helper for markers, links or line prefixes. The
 * marker and line helpers first look for formatting that is already there and take it off. The
 * replaced range counts bytes of the old text, the selected range bytes of the new one.
 */
#include "compose/format.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "compose/markdown.h"
#include "platform/unicode.h"

namespace velmor::compose {

namespace {

// Never forward, so a selection never grows into a character the user did not touch.
std::size_t char_boundary_at_or_before(std::string_view text, std::size_t offset) {
    // Bytes of the form 10xxxxxx continue a character, so the loop steps back over them: offset 1
    // inside a two-byte character becomes 0. An offset equal to the size is a boundary already and
    // must not be read.
    offset = std::min(offset, text.size());
    while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
    return offset;
}

bool has_white_space(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length;
        if (unicode::is_white_space(unicode::decode_at(text, pos, length))) return true;
        pos += length;
    }
    return false;
}

// Tries markers just outside the selection, then markers at its own edges, then adds new ones. In
// "**ab**" with 2 to 4 selected, bytes 0 to 6 are replaced by "ab" and 0 to 2 is selected
// afterwards.
FormatEdit toggle_wrap(std::string_view text, std::size_t start, std::size_t end, std::string_view marker) {
    std::size_t m = marker.size();
    std::string_view selected = text.substr(start, end - start);
    bool wrapped_outside = start >= m && text.substr(start - m, m) == marker && text.substr(end).starts_with(marker);
    if (wrapped_outside) return {std::string(selected), start - m, end + m, start - m, end - m};
    // Two full markers must fit: a lone "_" both starts and ends with "_", and the inner length
    // would wrap below zero.
    if (selected.size() >= 2 * m && selected.starts_with(marker) && selected.ends_with(marker)) {
        std::string_view inner = selected.substr(m, selected.size() - 2 * m);
        return {std::string(inner), start, end, start, start + inner.size()};
    }
    // White space at the edges stays outside the markers, where Markdown would not read them.
    std::string_view core = unicode::trim_end(unicode::trim_start(selected));
    // White space alone trims to nothing, so the core starts at the selection's end and an empty
    // pair of markers goes there. For " ab " in bold from 0, the core is bytes 1 to 3 and the new
    // selection is 3 to 5.
    std::size_t core_start = start + (selected.size() - unicode::trim_start(selected).size());
    std::string replacement;
    replacement.reserve(core.size() + 2 * m);
    replacement.append(marker).append(core).append(marker);
    std::size_t select_start = core_start + m;
    return {std::move(replacement), core_start, core_start + core.size(), select_start, select_start + core.size()};
}

FormatEdit insert_link(std::string_view text, std::size_t start, std::size_t end) {
    std::string_view selected = unicode::trim(text.substr(start, end - start));
    // safe_link_url lets white space inside an address pass, but a link target without angle
    // brackets ends at it, so such a selection becomes the label instead.
    if (safe_link_url(selected) && !has_white_space(selected)) {
        std::string replacement = "[](";
        replacement.append(selected).append(")");
        return {std::move(replacement), start, end, start + 1, start + 1};
    }
    constexpr std::string_view stub = "https://";
    std::string replacement = "[";
    replacement.append(selected).append("](").append(stub).append(")");
    // The 3 covers "[" and "](": a 4-byte label at 0 puts the stub at 7 to 15, selected so that
    // typing replaces it.
    std::size_t stub_start = start + selected.size() + 3;
    return {std::move(replacement), start, end, stub_start, stub_start + stub.size()};
}

// The length of a "12. " marker: 1 to 9 digits, a full stop and a space.
std::optional<std::size_t> numbered_prefix_length(std::string_view line) {
    std::size_t digits = 0;
    while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
    if (digits == 0 || digits > 9 || !line.substr(digits).starts_with(". ")) return std::nullopt;
    return digits + 2;
}

// The length of the kind's prefix at the start of the line; 0 for none.
std::size_t line_prefix_length(std::string_view line, FormatKind kind) {
    switch (kind) {
    case FormatKind::BulletedList:
        return line.starts_with("- ") || line.starts_with("* ") || line.starts_with("+ ") ? 2 : 0;
    case FormatKind::NumberedList: return numbered_prefix_length(line).value_or(0);
    // A bare ">" counts because toggle_line_prefixes writes it for empty lines; otherwise a quote
    // holding one could not be taken off again.
    case FormatKind::Quote: return line.starts_with("> ") ? 2 : line.starts_with('>') ? 1 : 0;
    default: return 0;
    }
}

bool is_blank(std::string_view line) { return unicode::trim(line).empty(); }

// Lists skip blank lines; a quote takes every line.
bool line_counts(std::string_view line, FormatKind kind) { return kind == FormatKind::Quote || !is_blank(line); }

bool block_is_formatted(const std::vector<std::string_view>& lines, FormatKind kind) {
    bool any = false;
    for (std::string_view line : lines) {
        if (!line_counts(line, kind)) continue;
        if (line_prefix_length(line, kind) == 0) return false;
        any = true;
    }
    return any;
}

std::string toggle_line_prefixes(const std::vector<std::string_view>& lines, bool formatted, FormatKind kind) {
    std::string out;
    std::size_t number = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (i > 0) out += '\n';
        if (formatted) {
            out.append(line.substr(line_prefix_length(line, kind)));
            continue;
        }
        if (kind == FormatKind::Quote) {
            out += line.empty() ? ">" : "> ";
        } else if (!is_blank(line)) {
            // The number moves on only for lines that get a marker: "a", "", "b" become "1. a",
            // "", "2. b".
            out += kind == FormatKind::BulletedList ? "- " : std::to_string(++number) + ". ";
        }
        out.append(line);
    }
    return out;
}

FormatEdit toggle_lines(std::string_view text, std::size_t start, std::size_t end, FormatKind kind) {
    // A selection that ends at the start of a line leaves that line alone.
    if (end > start && text[end - 1] == '\n') --end;
    // Searching from start - 1 also works when the selection begins right after a line feed; at 0
    // that index would wrap, hence the separate case.
    std::size_t last_lf = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
    std::size_t block_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
    std::size_t block_end = std::min(text.find('\n', end), text.size());
    std::string_view block = text.substr(block_start, block_end - block_start);

    std::vector<std::string_view> lines;
    for (std::size_t from = 0;;) {
        std::size_t lf = block.find('\n', from);
        lines.push_back(block.substr(from, lf == std::string_view::npos ? lf : lf - from));
        if (lf == std::string_view::npos) break;
        from = lf + 1;
    }
    // An empty line starts a list item there, ready to type into.
    if (kind != FormatKind::Quote && lines.size() == 1 && is_blank(lines[0])) {
        std::string marker = kind == FormatKind::BulletedList ? "- " : "1. ";
        // Computed before the marker is moved into the result, after which its size no longer
        // counts.
        const std::size_t caret = block_start + marker.size();
        return {std::move(marker), block_start, block_end, caret, caret};
    }
    std::string replacement = toggle_line_prefixes(lines, block_is_formatted(lines, kind), kind);
    std::size_t length = replacement.size();
    // The whole new block is selected, so the same command applied again meets the same lines.
    return {std::move(replacement), block_start, block_end, block_start, block_start + length};
}

}  // namespace

FormatEdit apply_format(std::string_view text, std::size_t anchor, std::size_t head, FormatKind kind) {
    std::size_t start = char_boundary_at_or_before(text, std::min(anchor, head));
    std::size_t end = char_boundary_at_or_before(text, std::max(anchor, head));
    switch (kind) {
    case FormatKind::Bold: return toggle_wrap(text, start, end, "**");
    case FormatKind::Italic: return toggle_wrap(text, start, end, "_");
    case FormatKind::Link: return insert_link(text, start, end);
    case FormatKind::BulletedList:
    case FormatKind::NumberedList:
    case FormatKind::Quote: return toggle_lines(text, start, end, kind);
    }
    // For a value outside the enumeration: nothing is replaced and the cursor goes to the
    // selection's start.
    return {std::string(), start, start, start, start};
}

}  // namespace velmor::compose
