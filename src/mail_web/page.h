#pragma once
// The conversation page: one article per message with its body in a sandboxed frame, the
// page's theme, and the script that opens messages, fits frames and reports clicks, keys and
// failed images to the program. Only the script that carries the page's nonce runs.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n.h"

namespace velmor::mail_web {

struct PageAttachment {
    std::string name;
    std::string size;
    std::uint64_t index = 0;  // among all the message's attachments, listed or not

    bool operator==(const PageAttachment&) const = default;
};

struct PageArticle {
    std::string id;
    std::string sender;
    std::optional<std::string> sender_address;  // only beside a display name
    std::string date;
    std::string to;
    std::string cc;
    std::string preview;
    std::string body;  // a body document; a closed article's is not written
    std::vector<PageAttachment> attachments;
    bool starred = false;
    bool open = false;
    bool images_blocked = false;
    bool remote_allowed = false;
    bool truncated = false;
    bool themed = false;  // the body is drawn in the dark theme, not on the light card

    bool operator==(const PageArticle&) const = default;
};

// A colour as hue, saturation, lightness and alpha, each in 0..1.
struct HslColor {
    float h = 0, s = 0, l = 0, a = 1;
};

// A colour's 8-bit channels, as the page's style sheet writes them.
struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;

    bool operator==(const Rgb&) const = default;
};
Rgb rgb_of(const HslColor& color);

// The seven colours of the page in order: background, text, secondary text, borders, accent,
// hover background, highlight.
inline constexpr std::size_t page_color_count = 7;
using PagePalette = std::array<HslColor, page_color_count>;

// The page colours as CSS texts and whether the theme is dark.
struct PageTheme {
    std::array<std::string, page_color_count> colors;
    bool dark = false;

    bool operator==(const PageTheme&) const = default;
};

// The reader's palette of the light or the dark theme.
const PagePalette& reader_palette(bool dark);

// Each colour as "rgba(r,g,b,a)" with integer channels and three decimals of alpha.
PageTheme theme_css(const PagePalette& colors, bool dark);

// 128 bits of the system random source as 32 lower-case hexadecimal digits, new for every page.
std::string page_nonce();

// The whole page; every text written escaped. The page texts come from `texts`.
std::string conversation_page_html(std::span<const PageArticle> articles, const i18n::Texts& texts,
                                   const PageTheme& theme, std::string_view nonce);

// One article as the page writes it.
std::string article_html(const PageArticle& article, const i18n::Texts& texts);

// The script that adds an article to the loaded page, before the article of `before_id`, else
// after the last one; the page keeps its scroll position and which articles are open.
std::string add_article_script(std::string_view article, std::optional<std::string_view> before_id);

// The script that hands a new body document to the loaded page; `themed` as the article's.
std::string set_body_script(std::string_view message_id, std::string_view body, bool images_blocked,
                            bool remote_allowed, bool themed);

}  // namespace velmor::mail_web
