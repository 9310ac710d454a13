#include <gumbo.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n.h"
#include "mail_web.h"
#include "mail_web/page.h"
#include "platform/unicode.h"

namespace {

constexpr std::string_view nonce = "0123456789abcdef0123456789abcdef";

// The input's fields between 0x1F bytes: the body, then the sender, its address, the date, To,
// Cc, the preview, the message id and an attachment's name.
std::vector<std::string_view> fields(std::string_view input) {
    std::vector<std::string_view> out;
    for (std::size_t cut; (cut = input.find('\x1f')) != std::string_view::npos; input.remove_prefix(cut + 1))
        out.push_back(input.substr(0, cut));
    out.push_back(input);
    out.resize(std::max<std::size_t>(out.size(), 9));
    return out;
}

std::string_view attribute(const GumboElement& element, std::string_view name) {
    for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(element.attributes.data[i]);
        if (attr->name == name) return attr->value;
    }
    return {};
}

bool has_attribute(const GumboElement& element, std::string_view name) {
    for (unsigned i = 0; i < element.attributes.length; ++i)
        if (static_cast<const GumboAttribute*>(element.attributes.data[i])->name == name) return true;
    return false;
}

// Code points the parser replaces by U+FFFD (as the HTML Standard once asked; the web engine
// keeps them), so that they are no difference in a body's text.
bool replaced_by_parser(char32_t c) {
    return (c >= 0x1 && c <= 0x8) || c == 0xB || (c >= 0xE && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) ||
           (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFF) >= 0xFFFE;
}

// What a frame document reads from its attribute: the text after the HTML input stream's
// newline normalisation and the parser's replacements.
std::string as_parsed(std::string_view text) {
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len;
        char32_t c = velmor::unicode::decode_at(text, pos, len);
        if (c == '\r') out += pos + 1 < text.size() && text[pos + 1] == '\n' ? "" : "\n";
        else if (replaced_by_parser(c)) out += "\uFFFD";
        else out.append(text.substr(pos, len));
        pos += len;
    }
    return out;
}

// The frame documents of the page, in order, when the page's own elements hold no script but
// its nonce script and no event attribute at all; a frame whose body the program holds until
// it opens has none.
std::optional<std::vector<std::optional<std::string>>> frame_documents(const std::string& page) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
    std::vector<std::optional<std::string>> frames;
    int scripts = 0;
    bool sound = true;
    std::vector<const GumboNode*> stack{output->document};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        const GumboVector* children = nullptr;
        if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
        if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
            const GumboElement& element = node->v.element;
            children = &element.children;
            for (unsigned i = 0; i < element.attributes.length; ++i) {
                std::string name =
                    velmor::unicode::ascii_lower(static_cast<const GumboAttribute*>(element.attributes.data[i])->name);
                if (name.starts_with("on")) sound = false;
            }
            if (element.tag == GUMBO_TAG_SCRIPT && (++scripts > 1 || attribute(element, "nonce") != nonce))
                sound = false;
            if (element.tag == GUMBO_TAG_IFRAME) {
                if (has_attribute(element, "srcdoc")) frames.emplace_back(attribute(element, "srcdoc"));
                else if (has_attribute(element, "data-held")) frames.emplace_back(std::nullopt);
                else sound = false;
            }
        }
        if (children)
            for (unsigned i = children->length; i-- > 0;)
                stack.push_back(static_cast<const GumboNode*>(children->data[i]));
    }
    gumbo_destroy_output(&kGumboDefaultOptions, output);
    if (!sound || scripts != 1) return std::nullopt;
    return frames;
}

}  // namespace

// Whatever a message's fields hold, the page's only script is its own nonce script, none of its
// elements carries an event attribute, and an open message's body reaches its frame whole: a
// body's markup stays inside its frame document, where the body's own policy governs it. A
// closed message's body is not in the page: its frame is held until it opens.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parts = fields(std::string_view(reinterpret_cast<const char*>(data), size));
    std::string body = velmor::mail_web::prepare_html_body(parts[0], velmor::mail_web::reader_origin, "m", false);
    std::array<velmor::mail_web::PageArticle, 2> articles;
    for (std::size_t i = 0; i < articles.size(); ++i) {
        auto& article = articles[i];
        article.id = std::string(parts[7]) + std::to_string(i);
        article.sender = parts[1];
        if (!parts[2].empty()) article.sender_address = std::string(parts[2]);
        article.date = parts[3];
        article.to = parts[4];
        article.cc = parts[5];
        article.preview = parts[6];
        article.body = i == 0 ? body : std::string(parts[0]);
        article.attachments.push_back({std::string(parts[8]), "1 KB", 0});
        article.open = i == 0;
        article.images_blocked = i == 1;
    }
    const auto theme = velmor::mail_web::theme_css(velmor::mail_web::reader_palette(false), false);
    std::string page = velmor::mail_web::conversation_page_html(articles, velmor::i18n::english_texts, theme, nonce);
    auto frames = frame_documents(page);
    if (!frames || frames->size() != articles.size()) __builtin_trap();
    for (std::size_t i = 0; i < articles.size(); ++i) {
        const auto& frame = (*frames)[i];
        if (frame.has_value() != articles[i].open) __builtin_trap();
        const std::string& sent = articles[i].body;
        bool plain = velmor::unicode::is_valid_utf8(sent) && sent.find('\0') == std::string::npos;
        if (frame && plain && *frame != as_parsed(sent)) __builtin_trap();
    }
    return 0;
}
