#pragma once
// Draws the kit's line icons: SVG documents of stroked paths, circles and rectangles in one
// colour (the stroke "currentColor", no fill), as every bundled icon is written. They are drawn
// with cairo here rather than by an SVG library, which would stay loaded, and in memory, for
// the program's whole life to draw some thirty small shapes.
#include <cairo.h>

#include <expected>
#include <string>
#include <string_view>

#include "ui/kit/theme.h"

namespace velmor::ui::kit {

// Draws `svg` into the square of `size` pixels at the origin of `cr`, its strokes in `color`.
// A document outside the line icons' form draws nothing and says what it holds instead.
std::expected<void, std::string> draw_line_icon(std::string_view svg, cairo_t* cr, double size, const Color& color);

}  // namespace velmor::ui::kit
