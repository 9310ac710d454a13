#pragma once
// Display markup: the small Markdown in which the reading pane shows a body with the kit's own
// text elements. Line breaks are "<br>", indentation is no-break spaces, bullets are "•";
// emphasis, strong, strikeout and links (http, https and mailto only) are all it keeps.
#include <string>
#include <string_view>

namespace velmor::text {

// An HTML body as display markup; HTML the renderer refuses goes through its plain text.
std::string html_to_display_markdown(std::string_view html);

// A plain-text body as display markup, its web addresses made into links.
std::string plain_text_to_markdown(std::string_view text);

// Appends `text` to `out` with a backslash before every ASCII punctuation character.
void escape_markdown_punct(std::string& out, std::string_view text);

}  // namespace velmor::text
