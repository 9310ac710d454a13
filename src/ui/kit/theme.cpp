/*
 * Holds the light and dark palettes as constants and writes a colour as hexadecimal text. Views
 * get references to the two shared themes, which last as long as the program, so switching
 * appearance copies no colours.
 */
#include "ui/kit/theme.h"

#include <algorithm>
#include <cmath>

namespace velmor::ui::kit {

namespace {

// Clamping first keeps the result within 0 to 255, so it fits two hex digits; 0.5 gives 127.5,
// rounded to 128.
int channel(float v) { return static_cast<int>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); }

constexpr Theme light_theme{
    .appearance = Appearance::light,
    .background = Color::hex(0xffffff),
    .surface = Color::hex(0xf6f6f4),
    .border = Color::hex(0xe2e2de),
    .text = Color::hex(0x1c1c1a),
    .muted_text = Color::hex(0x6f6f69),
    .accent = Color::hex(0x2f6fde),
    .accent_text = Color::hex(0xffffff),
    .hover = Color::hex(0xefefec),
    .selection = Color::hex(0xdde8fb),
    .star = Color::hex(0xe0a100),
    .danger = Color::hex(0xc8322f),
    .success = Color::hex(0x2e8540),
    .warning = Color::hex(0xb35c00),
    .notice = Color::hex(0x5a5fb0),
};

constexpr Theme dark_theme{
    .appearance = Appearance::dark,
    .background = Color::hex(0x1d1d1c),
    .surface = Color::hex(0x262625),
    .border = Color::hex(0x3a3a38),
    .text = Color::hex(0xececea),
    .muted_text = Color::hex(0x9d9d97),
    .accent = Color::hex(0x5b93f0),
    .accent_text = Color::hex(0x0d1420),
    .hover = Color::hex(0x2e2e2c),
    .selection = Color::hex(0x25395c),
    .star = Color::hex(0xf2bf36),
    .danger = Color::hex(0xf0625c),
    .success = Color::hex(0x5cbf72),
    .warning = Color::hex(0xf0a04b),
    .notice = Color::hex(0x9ea3f0),
};

}  // namespace

std::string Color::hex_text() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "#";
    for (float v : {r, g, b}) {
        int c = channel(v);
        // The high four bits pick the first digit and the low four the second: 47 gives 2 and 15,
        // written "2f".
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

const Theme& Theme::light() { return light_theme; }
const Theme& Theme::dark() { return dark_theme; }
// Any value other than dark gives the light theme.
const Theme& Theme::of(Appearance appearance) { return appearance == Appearance::dark ? dark_theme : light_theme; }

}  // namespace velmor::ui::kit
