#pragma once
// The flexbox layout of the kit's containers, on one line or wrapping onto more: grow, shrink,
// basis, min and max sizes, margins, gaps, padding, borders, alignment and absolute children.
// Pure functions over measurements, so the same code lays out GTK widgets and the headless
// table of cases.
#include <functional>
#include <limits>
#include <span>
#include <vector>

#include "ui/kit/element.h"

namespace velmor::ui::kit {

enum class Axis : unsigned char { horizontal, vertical };

struct Measure {
    float minimum = 0;
    float natural = 0;
    bool operator==(const Measure&) const = default;
};

struct Rect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

inline constexpr float unbounded = -1;  // "for any size" in a measurement

// One child of a container: its style and how its content measures along an axis for a given
// size of the other axis (`unbounded` when not known).
struct FlexChild {
    const Style* style = nullptr;
    std::function<Measure(Axis axis, float for_size)> measure;
};

// The container's own measurement (content, padding and borders; its own explicit sizes and
// min/max applied).
Measure measure_flex(const Style& container, std::span<const FlexChild> children, Axis axis, float for_size);
// The children's boxes inside a container of `width` × `height` (container coordinates).
std::vector<Rect> layout_flex(const Style& container, std::span<const FlexChild> children, float width, float height);

// How many children before its kept ones a fitting container (`Style::fit_lines`) shows when
// `main_size` long (its outer size along its main axis; `unbounded`: all of them).
std::size_t fitting_children(const Style& container, std::span<const FlexChild> children, float main_size);

// A leaf's measurement with its own explicit sizes and min/max applied.
Measure measure_item(const Style& style, Measure content, Axis axis);

}  // namespace velmor::ui::kit
