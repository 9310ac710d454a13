#pragma once
// The brand in the interface: the square letter mark and the word mark. Their colours are the
// same in both themes; only the word follows the theme's text colour.
#include "ui/kit/element.h"
#include "ui/kit/theme.h"

namespace velmor::ui {

inline constexpr kit::Color brand_accent = kit::Color::rgb(255, 225, 77);
inline constexpr kit::Color brand_ink = kit::Color::rgb(20, 20, 18);

// A `size` × `size` px square in the accent colour with the letter "v" in ink.
kit::Element logo_mark(const kit::Theme& theme, float size);
// "velmor" in the theme's text colour followed by an accent-coloured ".".
kit::Element wordmark(const kit::Theme& theme);

}  // namespace velmor::ui
