#pragma once
// Formatted text the kit draws itself: runs of plain text with emphasis, strong, strikeout,
// underline, monospace, quote depth and links. Every run is text, never markup; a link's
// address goes to the element's link handler and nothing opens it on its own.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/element.h"

namespace velmor::ui::kit {

struct SpanStyle {
    bool strong = false;
    bool emphasis = false;
    bool strike = false;
    bool underline = false;
    bool mono = false;
    std::uint8_t quote = 0;  // blockquote depth
    bool operator==(const SpanStyle&) const = default;
};

struct TextSpan {
    std::string text;
    SpanStyle style;
    std::optional<std::size_t> link;  // index into RichText::links
    bool operator==(const TextSpan&) const = default;
};

struct RichText {
    std::vector<TextSpan> spans;
    std::vector<std::string> links;  // addresses, as written

    // Appends text; it joins the last span when that has the same style and link.
    void append(std::string_view text, SpanStyle style = {}, std::optional<std::size_t> link = std::nullopt);
    // Appends a link's text and address.
    void append_link(std::string_view text, std::string_view address, SpanStyle style = {});
    std::string plain_text() const;
    bool operator==(const RichText&) const = default;
};

// The same text to draw (a view that renders its text anew each time redraws nothing).
inline bool same_rich_text(const std::shared_ptr<const RichText>& a, const std::shared_ptr<const RichText>& b) {
    return a == b || (a && b && *a == *b);
}

// What a click on a link reports.
struct LinkClick {
    std::string address;
};

// Formatted text the user can select and copy; the element's `on_link` handler receives the
// address of a clicked link. It is as tall as its text, or with `overflow_y_scroll` as tall as
// its place, scrolling its text: a long text is then laid out and drawn only where it is seen.
Element rich_text(std::shared_ptr<const RichText> text);
// Display markup (a small Markdown: emphasis, strong, strikeout, links, bullets, quotes, "<br>"
// line breaks) shown formatted. Other HTML shows as the text it is; images show their
// alternative text and nothing is loaded.
Element markdown_view(std::string_view markup);
RichText parse_display_markup(std::string_view markup);

}  // namespace velmor::ui::kit
