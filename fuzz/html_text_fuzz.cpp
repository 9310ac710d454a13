#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "text.h"
#include "text/display_markup.h"
#include "text/html_render.h"

// The first byte picks the options; the rest is the mail's HTML.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
    velmor::text::RenderOptions options{
        .width = data[0] & 1 ? 1000u : 12u,
        .document_css = (data[0] & 2) != 0,
        .link_footnotes = (data[0] & 4) != 0,
        .strikeout_overlay = (data[0] & 8) != 0,
    };
    auto lines = velmor::text::render_annotated(html, options);
    if (lines) {
        // Neighbouring pieces never carry the same annotations.
        for (const auto& line : *lines)
            for (std::size_t i = 1; i < line.size(); ++i)
                if (line[i].annotations == line[i - 1].annotations) __builtin_trap();
    }
    std::string text = velmor::text::html_to_plain_text(html);
    if (text.find("\n\n\n") != std::string::npos) __builtin_trap();
    // Display markup is one line of markup and its final line feed, whatever the body.
    for (const std::string& markup :
         {velmor::text::html_to_display_markdown(html), velmor::text::plain_text_to_markdown(html)})
        if (markup.empty() || markup.find('\n') != markup.size() - 1) __builtin_trap();
    return 0;
}
