#pragma once
// Mail markup read the way the web engine will read it, so that what the body rewriter
// classifies is what the engine would load: character references as the HTML parser decodes
// them. (The URLs of CSS, as its tokenizer finds them, are `rewrite_css_urls`'s.)
#include <string>
#include <string_view>

namespace velmor::mail_web {

// Every character reference the HTML parser decodes: all named ones (a few legacy names
// without their ';'; in an attribute value not before "=" or a letter or digit), and numeric
// ones with the parser's replacements. `attribute`: the text is an attribute value.
std::string decode_html_references(std::string_view text, bool attribute);

}  // namespace velmor::mail_web
