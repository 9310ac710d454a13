#pragma once
// The HTML-to-text renderer: an HTML5 parse (gumbo) laid out as lines of text, either plain
// or as pieces that carry what the markup said about them (links, emphasis, strikeout, …).
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::text {

struct RenderOptions {
    // Columns before a line is wrapped at a space (a longer word is cut).
    std::size_t width = 1000;
    // Hide what the document's own style sheets and style attributes mark display:none.
    bool document_css = true;
    // Write "[n]" after each link and the lines "[n]: target" after the text.
    bool link_footnotes = false;
    // Write U+0336 after every character of struck-out text that is not a control character.
    bool strikeout_overlay = false;
};

struct Annotation {
    enum class Kind { link, emphasis, strong, strikeout, code, preformatted, image };
    Kind kind;
    // The target of a link or the source of an image; empty for the other kinds.
    std::string target;
    bool operator==(const Annotation&) const = default;
};

// A run of text and the annotations of the elements around it, outermost first.
struct TextPiece {
    std::string text;
    std::vector<Annotation> annotations;
    bool operator==(const TextPiece&) const = default;
};

// One output line. Headings begin with one to six "#" and a space, unordered list items with
// "* " (after their indentation); neighbouring pieces never carry equal annotation lists.
using AnnotatedLine = std::vector<TextPiece>;

enum class RenderError {
    too_deep,  // nested deeper than the renderer follows
    too_costly,  // the style sheets would take too long to apply
};

std::expected<std::vector<AnnotatedLine>, RenderError> render_annotated(std::string_view html,
                                                                        const RenderOptions& options);

// The lines of `render_annotated` as text, each followed by a line feed.
std::expected<std::string, RenderError> render_plain(std::string_view html, const RenderOptions& options);

}  // namespace velmor::text
