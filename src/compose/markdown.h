#pragma once
// The formatted body of a message: Markdown turned into the HTML fragment of the mail's HTML
// part (inline styles only, pictures only by cid, links only to http, https and mailto) and
// into the plain text of its text part, plus the one HTML escaping the composer uses.
#include <optional>
#include <string>
#include <string_view>

namespace velmor::compose {

struct RenderedMarkdown {
    std::string html;
    std::string text;
    bool operator==(const RenderedMarkdown&) const = default;
};

// Both forms of a Markdown body; an empty or blank body gives two empty texts. Never fails:
// a body the parser cannot take goes out as escaped lines and as it was typed.
RenderedMarkdown render_markdown(std::string_view markdown);

// Plain text as HTML: escaped, every line end (LF, CR LF or CR) written as "<br>\n".
std::string text_to_html_lines(std::string_view text);

// Appends `text` with '&', '<', '>', '"' and '\'' written as character references.
void push_escaped_html(std::string& out, std::string_view text);

// The trimmed URL when it may be a link in a sent message: "http://" or "https://" with
// something after it, or "mailto:" with something after it. A view into `url`.
std::optional<std::string_view> safe_link_url(std::string_view url);

// The content id of a "cid:" URL (1 to 200 letters, digits and ".-_@$"). A view into `url`.
std::optional<std::string_view> cid_reference(std::string_view url);

}  // namespace velmor::compose
