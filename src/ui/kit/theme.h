#pragma once
// Colours and the two themes. A view reads its colours by role from the theme in force, so
// one render serves both the light and the dark appearance.
#include <cstdint>
#include <string>

namespace velmor::ui::kit {

struct Color {
    float r = 0, g = 0, b = 0, a = 1;

    static constexpr Color rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b, float a = 1) {
        return {r / 255.0f, g / 255.0f, b / 255.0f, a};
    }
    static constexpr Color hex(std::uint32_t rgb) {
        return Color::rgb((rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
    }
    constexpr Color with_alpha(float alpha) const { return {r, g, b, alpha}; }
    bool operator==(const Color&) const = default;

    // "#rrggbb" (alpha left out), as SVG and CSS read it.
    std::string hex_text() const;
};

enum class Appearance : std::uint8_t { light, dark };

// The colour roles the views name.
struct Theme {
    Appearance appearance = Appearance::light;
    Color background;
    Color surface;
    Color border;
    Color text;
    Color muted_text;
    Color accent;
    Color accent_text;
    Color hover;
    Color selection;
    Color star;
    Color danger;
    Color success;
    Color warning;
    Color notice;  // a neutral call-out, quieter than a warning

    static const Theme& light();
    static const Theme& dark();
    static const Theme& of(Appearance appearance);
    bool is_dark() const { return appearance == Appearance::dark; }
};

}  // namespace velmor::ui::kit
