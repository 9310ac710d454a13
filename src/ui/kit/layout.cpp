#include "ui/kit/layout.h"

#include <algorithm>
#include <cmath>

namespace velmor::ui::kit {

namespace {

constexpr float infinite = std::numeric_limits<float>::infinity();

struct Insets {
    float start_main = 0, end_main = 0, start_cross = 0, end_cross = 0;
    float main() const { return start_main + end_main; }
    float cross() const { return start_cross + end_cross; }
};

bool is_row(const Style& s) { return s.direction == Direction::row; }
Axis main_axis(const Style& s) { return is_row(s) ? Axis::horizontal : Axis::vertical; }
Axis other(Axis a) { return a == Axis::horizontal ? Axis::vertical : Axis::horizontal; }

const Length& size_of(const Style& s, Axis a) { return a == Axis::horizontal ? s.width : s.height; }
const Length& min_of(const Style& s, Axis a) { return a == Axis::horizontal ? s.min_width : s.min_height; }
const Length& max_of(const Style& s, Axis a) { return a == Axis::horizontal ? s.max_width : s.max_height; }

// Lengths resolved against a parent size; fractions of an unknown parent count as automatic.
std::optional<float> definite(const Length& l, float parent) {
    if (l.unit == Unit::px) return l.value;
    if (l.unit == Unit::fraction && parent >= 0) return l.value * parent;
    return std::nullopt;
}

float padding_border(const Style& s, Axis a, bool start) {
    if (a == Axis::horizontal)
        return start ? s.padding.left.resolve(0, 0) + s.border_left : s.padding.right.resolve(0, 0) + s.border_right;
    return start ? s.padding.top.resolve(0, 0) + s.border_top : s.padding.bottom.resolve(0, 0) + s.border_bottom;
}

float margin(const Style& s, Axis a, bool start) {
    if (a == Axis::horizontal) return start ? s.margin.left.resolve(0, 0) : s.margin.right.resolve(0, 0);
    return start ? s.margin.top.resolve(0, 0) : s.margin.bottom.resolve(0, 0);
}

float margins(const Style& s, Axis a) { return margin(s, a, true) + margin(s, a, false); }

Insets insets(const Style& s) {
    Axis m = main_axis(s);
    return {padding_border(s, m, true), padding_border(s, m, false), padding_border(s, other(m), true), padding_border(s, other(m), false)};
}

float clamp_to(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

Align align_for(const Style& container, const Style& child) { return child.align_self.value_or(container.align_items); }

bool in_flow(const FlexChild& c) { return c.style->position == Position::relative; }

// The minimum and maximum of a child along an axis, given its content's minimum.
std::pair<float, float> limits(const Style& s, Axis a, float content_min, float parent) {
    float lo = definite(min_of(s, a), parent).value_or(s.overflow == Overflow::visible ? content_min : 0.0f);
    float hi = definite(max_of(s, a), parent).value_or(infinite);
    return {lo, std::max(lo, hi)};
}

// A child's cross size for a given main size and an inner cross size (unbounded if unknown).
float cross_size(const Style& container, const FlexChild& c, float main, float inner_cross) {
    const Style& s = *c.style;
    Axis cross = other(main_axis(container));
    // Widths never depend on heights (height for width): a text's width is measured freely.
    auto content = c.measure(cross, cross == Axis::horizontal ? unbounded : main);
    auto [lo, hi] = limits(s, cross, content.minimum, inner_cross);
    if (auto fixed = definite(size_of(s, cross), inner_cross)) return clamp_to(*fixed, lo, hi);
    if (align_for(container, s) == Align::stretch && inner_cross >= 0) return clamp_to(inner_cross - margins(s, cross), lo, hi);
    // Otherwise it fits its content into the room there is, as far as its content can shrink.
    if (inner_cross >= 0) return clamp_to(std::min(content.natural, std::max(content.minimum, inner_cross - margins(s, cross))), lo, hi);
    return clamp_to(content.natural, lo, hi);
}

struct Line {
    std::vector<float> main;  // resolved main sizes of the in-flow children (0 for absolute)
    float used = 0;           // main space used by sizes, margins and gaps
};

// Resolves the main sizes of the in-flow children for an inner main size (the flexible
// lengths of CSS flexbox, on one line).
Line resolve_main(const Style& container, std::span<const FlexChild> children, float inner_main, float inner_cross) {
    Axis m = main_axis(container);
    const float gap = container.gap.resolve(inner_main, 0);
    const std::size_t n = children.size();
    std::vector<float> base(n, 0), hyp(n, 0), lo(n, 0), hi(n, 0), target(n, 0);
    std::vector<bool> frozen(n, true);
    float outer = 0;
    std::size_t flowing = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!in_flow(children[i])) continue;
        ++flowing;
        const Style& s = *children[i].style;
        // Row items measure their width for no particular height; column items their height
        // for the width they will get.
        float for_size = m == Axis::horizontal ? unbounded : (inner_cross >= 0 ? cross_size(container, children[i], unbounded, inner_cross) : unbounded);
        Measure content = children[i].measure(m, for_size);
        auto basis = definite(s.basis, inner_main);
        if (!basis) basis = definite(size_of(s, m), inner_main);
        base[i] = basis.value_or(content.natural);
        std::tie(lo[i], hi[i]) = limits(s, m, content.minimum, inner_main);
        hyp[i] = clamp_to(base[i], lo[i], hi[i]);
        outer += margins(s, m);
    }
    if (flowing > 1) outer += gap * static_cast<float>(flowing - 1);

    float sum_hyp = outer;
    for (std::size_t i = 0; i < n; ++i) sum_hyp += in_flow(children[i]) ? hyp[i] : 0;
    const bool growing = inner_main >= 0 && sum_hyp < inner_main;
    const bool shrinking = inner_main >= 0 && sum_hyp > inner_main;
    for (std::size_t i = 0; i < n; ++i) {
        target[i] = hyp[i];
        if (!in_flow(children[i])) continue;
        const Style& s = *children[i].style;
        float factor = growing ? s.grow : shrinking ? s.shrink : 0;
        frozen[i] = factor <= 0 || (growing && base[i] > hyp[i]) || (shrinking && base[i] < hyp[i]);
    }
    while (growing || shrinking) {
        float remaining = inner_main - outer;
        float factors = 0;
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!in_flow(children[i])) continue;
            remaining -= frozen[i] ? target[i] : base[i];
            if (frozen[i]) continue;
            any = true;
            const Style& s = *children[i].style;
            factors += growing ? s.grow : s.shrink * base[i];
        }
        if (!any) break;
        float violation = 0;
        std::vector<float> unclamped(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (!in_flow(children[i]) || frozen[i]) continue;
            const Style& s = *children[i].style;
            float share = factors > 0 ? (growing ? s.grow : s.shrink * base[i]) / factors : 0;
            unclamped[i] = base[i] + remaining * share;
            target[i] = clamp_to(unclamped[i], lo[i], hi[i]);
            violation += target[i] - unclamped[i];
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (!in_flow(children[i]) || frozen[i]) continue;
            if (violation == 0 || (violation > 0 && target[i] > unclamped[i]) || (violation < 0 && target[i] < unclamped[i]))
                frozen[i] = true;
        }
        if (violation == 0) break;
    }
    Line line{std::vector<float>(n, 0), outer};
    for (std::size_t i = 0; i < n; ++i)
        if (in_flow(children[i])) {
            line.main[i] = target[i];
            line.used += target[i];
        }
    return line;
}

Rect absolute_rect(const FlexChild& c, float width, float height, const Style& container) {
    const Style& s = *c.style;
    float pl = container.border_left, pt = container.border_top;
    float inner_w = width - container.border_left - container.border_right;
    float inner_h = height - container.border_top - container.border_bottom;
    auto left = definite(s.left, inner_w), right = definite(s.right, inner_w);
    auto top = definite(s.top, inner_h), bottom = definite(s.bottom, inner_h);
    float w, h;
    if (auto fixed = definite(s.width, inner_w)) w = *fixed;
    else if (left && right) w = inner_w - *left - *right;
    else w = c.measure(Axis::horizontal, unbounded).natural;
    auto [wlo, whi] = limits(s, Axis::horizontal, 0, inner_w);
    w = clamp_to(w, wlo, whi);
    if (auto fixed = definite(s.height, inner_h)) h = *fixed;
    else if (top && bottom) h = inner_h - *top - *bottom;
    else h = c.measure(Axis::vertical, w).natural;
    auto [hlo, hhi] = limits(s, Axis::vertical, 0, inner_h);
    h = clamp_to(h, hlo, hhi);
    float x = left ? pl + *left : right ? pl + inner_w - *right - w : padding_border(container, Axis::horizontal, true);
    float y = top ? pt + *top : bottom ? pt + inner_h - *bottom - h : padding_border(container, Axis::vertical, true);
    return {x, y, std::max(0.0f, w), std::max(0.0f, h)};
}

}  // namespace

Measure measure_item(const Style& style, Measure content, Axis axis) {
    Measure out = content;
    if (auto fixed = definite(size_of(style, axis), unbounded)) out = {*fixed, *fixed};
    if (auto lo = definite(min_of(style, axis), unbounded)) {
        out.minimum = std::max(out.minimum, *lo);
        out.natural = std::max(out.natural, *lo);
        if (*lo == 0 && !definite(size_of(style, axis), unbounded)) out.minimum = 0;
    }
    if (auto hi = definite(max_of(style, axis), unbounded)) {
        out.natural = std::min(out.natural, std::max(*hi, out.minimum));
    }
    if (style.overflow != Overflow::visible && !definite(min_of(style, axis), unbounded)) out.minimum = 0;
    out.natural = std::max(out.natural, out.minimum);
    return out;
}

Measure measure_flex(const Style& container, std::span<const FlexChild> children, Axis axis, float for_size) {
    const Axis m = main_axis(container);
    const Insets in = insets(container);
    Measure content;
    if (axis == m) {
        // Along the main axis: the sum of what the children need.
        float inner_cross = for_size >= 0 ? std::max(0.0f, for_size - in.cross()) : unbounded;
        const float gap = container.gap.resolve(0, 0);
        std::size_t flowing = 0;
        for (const auto& c : children) {
            if (!in_flow(c)) continue;
            ++flowing;
            const Style& s = *c.style;
            float cross_for = m == Axis::horizontal ? unbounded : (inner_cross >= 0 ? cross_size(container, c, unbounded, inner_cross) : unbounded);
            Measure cm = measure_item(s, c.measure(m, cross_for), m);
            auto basis = definite(s.basis, unbounded);
            float natural = basis ? clamp_to(*basis, cm.minimum, infinite) : cm.natural;
            float minimum = s.shrink > 0 ? cm.minimum : natural;
            content.minimum += minimum + margins(s, m);
            content.natural += natural + margins(s, m);
        }
        if (flowing > 1) {
            content.minimum += gap * static_cast<float>(flowing - 1);
            content.natural += gap * static_cast<float>(flowing - 1);
        }
        content.minimum += in.main();
        content.natural += in.main();
    } else {
        // Across: the largest child, for the main sizes it gets at `for_size`.
        float inner_main = for_size >= 0 ? std::max(0.0f, for_size - in.main()) : unbounded;
        std::vector<float> mains(children.size(), unbounded);
        if (inner_main >= 0) mains = resolve_main(container, children, inner_main, unbounded).main;
        for (std::size_t i = 0; i < children.size(); ++i) {
            const auto& c = children[i];
            if (!in_flow(c)) continue;
            const Style& s = *c.style;
            Measure cm = measure_item(s, c.measure(axis, axis == Axis::horizontal ? unbounded : mains[i]), axis);
            content.minimum = std::max(content.minimum, cm.minimum + margins(s, axis));
            content.natural = std::max(content.natural, cm.natural + margins(s, axis));
        }
        content.minimum += in.cross();
        content.natural += in.cross();
    }
    return measure_item(container, content, axis);
}

std::vector<Rect> layout_flex(const Style& container, std::span<const FlexChild> children, float width, float height) {
    const Axis m = main_axis(container);
    const Insets in = insets(container);
    const float size_main = m == Axis::horizontal ? width : height;
    const float size_cross = m == Axis::horizontal ? height : width;
    const float inner_main = std::max(0.0f, size_main - in.main());
    const float inner_cross = std::max(0.0f, size_cross - in.cross());
    Line line = resolve_main(container, children, inner_main, inner_cross);

    std::size_t flowing = 0;
    for (const auto& c : children) flowing += in_flow(c) ? 1 : 0;
    float free = std::max(0.0f, inner_main - line.used);
    float pos = in.start_main;
    float between = container.gap.resolve(inner_main, 0);
    switch (container.justify) {
        case Justify::start: break;
        case Justify::center: pos += free / 2; break;
        case Justify::end: pos += free; break;
        case Justify::between:
            if (flowing > 1) between += free / static_cast<float>(flowing - 1);
            break;
        case Justify::around:
            if (flowing > 0) {
                float share = free / static_cast<float>(flowing);
                pos += share / 2;
                between += share;
            }
            break;
    }

    std::vector<Rect> out(children.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        const auto& c = children[i];
        if (!in_flow(c)) {
            out[i] = absolute_rect(c, width, height, container);
            continue;
        }
        const Style& s = *c.style;
        float main = line.main[i];
        float cross = cross_size(container, c, main, inner_cross);
        pos += margin(s, m, true);
        float cross_pos = in.start_cross + margin(s, other(m), true);
        float cross_room = inner_cross - margins(s, other(m));
        switch (align_for(container, s)) {
            case Align::center: cross_pos += (cross_room - cross) / 2; break;
            case Align::end: cross_pos += cross_room - cross; break;
            case Align::start:
            case Align::stretch: break;
        }
        out[i] = m == Axis::horizontal ? Rect{pos, cross_pos, main, cross} : Rect{cross_pos, pos, cross, main};
        pos += main + margin(s, m, false) + between;
    }
    return out;
}

}  // namespace velmor::ui::kit
