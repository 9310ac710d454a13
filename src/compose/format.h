#pragma once
// The body formatting commands of the formatted mode: edits of the Markdown source that add or
// remove punctuation around the selection or at the start of its lines. Offsets are bytes of
// the UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::compose {

enum class FormatKind : std::uint8_t { Bold = 0, Italic = 1, Link = 2, BulletedList = 3, NumberedList = 4, Quote = 5 };

// Replace [replace_start, replace_end) of the old text by `replacement`, then select
// [select_start, select_end) of the new text (equal offsets place the cursor).
struct FormatEdit {
    std::string replacement;
    std::size_t replace_start = 0;
    std::size_t replace_end = 0;
    std::size_t select_start = 0;
    std::size_t select_end = 0;

    bool operator==(const FormatEdit&) const = default;
};

// The edit of one command on the selection between `anchor` and `head` (either order; out of
// range or mid-character offsets move back to a character boundary).
FormatEdit apply_format(std::string_view text, std::size_t anchor, std::size_t head, FormatKind kind);

}  // namespace velmor::compose
