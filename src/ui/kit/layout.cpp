/*
 * Computes flexbox sizes and positions for a container from its style and its children's
 * measurements. measure_flex tells how much room a container needs on one axis, and layout_flex
 * gives each child a rectangle inside a known width and height. Both break the children into lines
 * and resolve main sizes with the same helpers; layout_flex then settles each line's cross size
 * and places its children. Children out of the flow are placed by absolute_rect instead. A parent
 * or room size below zero counts as unknown. Working in main and cross axes lets rows and columns
 * share the code.
 */
#include "ui/kit/layout.h"

#include <algorithm>
#include <cmath>
#include <optional>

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
    // Half of a parent 200 wide gives 100. With the parent unknown the result is empty, and the
    // caller falls back to the content or to no limit.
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
    return {padding_border(s, m, true), padding_border(s, m, false), padding_border(s, other(m), true),
            padding_border(s, other(m), false)};
}

// The lower bound wins when the bounds cross: clamp_to(50, 80, 60) is 80.
float clamp_to(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

Align align_for(const Style& container, const Style& child) { return child.align_self.value_or(container.align_items); }

bool in_flow(const FlexChild& c) { return c.style->position == Position::relative; }

// The minimum and maximum of a child along an axis, given its content's minimum.
std::pair<float, float> limits(const Style& s, Axis a, float content_min, float parent) {
    // Without a minimum of its own, a box with visible overflow may not go below its content,
    // while a box with any other overflow may go to 0.
    float lo = definite(min_of(s, a), parent).value_or(s.overflow == Overflow::visible ? content_min : 0.0f);
    float hi = definite(max_of(s, a), parent).value_or(infinite);
    return {lo, std::max(lo, hi)};
}

// A child's cross size for a given main size and an inner cross size (unbounded if unknown).
float cross_size(const Style& container, const FlexChild& c, float main, float inner_cross) {
    // A child that is neither fixed nor stretched, with natural size 150, minimum 40 and no
    // margins, takes 100 in a room of 100 and 40 in a room of 30.
    const Style& s = *c.style;
    Axis cross = other(main_axis(container));
    // Widths never depend on heights (height for width): a text's width is measured freely.
    auto content = c.measure(cross, cross == Axis::horizontal ? unbounded : main);
    auto [lo, hi] = limits(s, cross, content.minimum, inner_cross);
    if (auto fixed = definite(size_of(s, cross), inner_cross)) return clamp_to(*fixed, lo, hi);
    // Stretching needs a known room: 100 with margins of 10 in all gives 90. With the room unknown
    // the child ends up at its natural size.
    if (align_for(container, s) == Align::stretch && inner_cross >= 0)
        return clamp_to(inner_cross - margins(s, cross), lo, hi);
    // Otherwise it fits its content into the room there is, as far as its content can shrink.
    if (inner_cross >= 0)
        return clamp_to(std::min(content.natural, std::max(content.minimum, inner_cross - margins(s, cross))), lo, hi);
    return clamp_to(content.natural, lo, hi);
}

struct Line {
    std::vector<float> main;  // resolved main sizes of the in-flow children (0 for absolute)
    float used = 0;  // main space used by sizes, margins and gaps
};

// The gap between neighbours on a line, and the gap between lines.
float main_gap(const Style& s, float inner_main) {
    // A gap set for one axis replaces the shared gap. In a row gap_x lies between neighbours and
    // gap_y between lines; in a column they change places.
    const Length& own = is_row(s) ? s.gap_x : s.gap_y;
    return (own.is_auto() ? s.gap : own).resolve(inner_main, 0);
}
float line_gap(const Style& s, float inner_cross) {
    const Length& own = is_row(s) ? s.gap_y : s.gap_x;
    return (own.is_auto() ? s.gap : own).resolve(inner_cross, 0);
}

// A child's flex basis along the main axis, its limits and the basis clamped to them.
struct Basis {
    // base stays unclamped because resolve_main shares out space from it, while hyp decides
    // whether the line has to grow or shrink.
    float base = 0, lo = 0, hi = 0, hyp = 0;
};

Basis basis_of(const Style& container, const FlexChild& c, float inner_main, float inner_cross) {
    const Axis m = main_axis(container);
    const Style& s = *c.style;
    // Row items measure their width for no particular height; column items their height for
    // the width they will get.
    float for_size = m == Axis::horizontal
                         ? unbounded
                         : (inner_cross >= 0 ? cross_size(container, c, unbounded, inner_cross) : unbounded);
    Measure content = c.measure(m, for_size);
    auto basis = definite(s.basis, inner_main);
    if (!basis) basis = definite(size_of(s, m), inner_main);
    Basis b;
    b.base = basis.value_or(content.natural);
    std::tie(b.lo, b.hi) = limits(s, m, content.minimum, inner_main);
    b.hyp = clamp_to(b.base, b.lo, b.hi);
    return b;
}

// Resolves the main sizes of the in-flow children for an inner main size (the flexible
// lengths of CSS flexbox, on one line).
Line resolve_main(const Style& container, std::span<const FlexChild> children, float inner_main, float inner_cross) {
    Axis m = main_axis(container);
    const float gap = main_gap(container, inner_main);
    const std::size_t n = children.size();
    std::vector<float> base(n, 0), hyp(n, 0), lo(n, 0), hi(n, 0), target(n, 0);
    // Absolute children stay frozen at 0 but keep their slot, so indices match `children`.
    std::vector<bool> frozen(n, true);
    float outer = 0;
    std::size_t flowing = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (!in_flow(children[i])) continue;
        ++flowing;
        Basis b = basis_of(container, children[i], inner_main, inner_cross);
        base[i] = b.base;
        lo[i] = b.lo;
        hi[i] = b.hi;
        hyp[i] = b.hyp;
        outer += margins(*children[i].style, m);
    }
    if (flowing > 1) outer += gap * static_cast<float>(flowing - 1);

    float sum_hyp = outer;
    for (std::size_t i = 0; i < n; ++i) sum_hyp += in_flow(children[i]) ? hyp[i] : 0;
    // One direction is chosen for the whole line from the clamped sizes. With an exact fit or an
    // unknown room neither holds, and each child keeps its clamped size.
    const bool growing = inner_main >= 0 && sum_hyp < inner_main;
    const bool shrinking = inner_main >= 0 && sum_hyp > inner_main;
    for (std::size_t i = 0; i < n; ++i) {
        target[i] = hyp[i];
        if (!in_flow(children[i])) continue;
        const Style& s = *children[i].style;
        float factor = growing ? s.grow : shrinking ? s.shrink : 0;
        // A child sits out if its factor is 0 or its limit already pulled it against the
        // direction: when growing, a child capped below its base cannot take more.
        frozen[i] = factor <= 0 || (growing && base[i] > hyp[i]) || (shrinking && base[i] < hyp[i]);
    }
    // Shares out the space, clamps, freezes children that hit a limit and repeats for the rest.
    // Take 300 without gaps, two bases of 100 growing 1 and 3, and a maximum of 150 on the second:
    // 125 and 175 are tried, the second freezes at 150, and the next round has 300 - 150 - 100 =
    // 50 left for the first, which also ends at 150.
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
            // Shrinking is weighted by base so that large children give up more: bases of 300 and
            // 100 in a room of 300, both with shrink 1, lose 75 and 25.
            factors += growing ? s.grow : s.shrink * base[i];
        }
        if (!any) break;
        float violation = 0;
        std::vector<float> unclamped(n, 0);
        for (std::size_t i = 0; i < n; ++i) {
            if (!in_flow(children[i]) || frozen[i]) continue;
            const Style& s = *children[i].style;
            // When shrinking, bases of 0 can make the sum of factors 0; the test avoids dividing
            // by it.
            float share = factors > 0 ? (growing ? s.grow : s.shrink * base[i]) / factors : 0;
            unclamped[i] = base[i] + remaining * share;
            target[i] = clamp_to(unclamped[i], lo[i], hi[i]);
            violation += target[i] - unclamped[i];
        }
        // The sign of the total tells which limits dominate. Above 0, the children raised to their
        // minimum freeze; below 0, those cut to their maximum do. At least one child freezes
        // whenever the total is not 0, so the loop ends.
        for (std::size_t i = 0; i < n; ++i) {
            if (!in_flow(children[i]) || frozen[i]) continue;
            if (violation == 0 || (violation > 0 && target[i] > unclamped[i]) ||
                (violation < 0 && target[i] < unclamped[i]))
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

// The children on each line: one line unless the container wraps and knows its main size, else
// as many as fit in order, each line holding at least one.
struct LineRange {
    std::size_t begin = 0, end = 0;
};

// Lines break where the next child would pass the end by more than rounding.
constexpr float line_rounding = 0.01f;

// The ranges follow on from each other and cover all the children; an absolute child stays in the
// range where it stands. There is at least one range, even for no children, which callers rely on
// when they count gaps or divide by the number of lines.
std::vector<LineRange> break_lines(const Style& container, std::span<const FlexChild> children, float inner_main,
                                   float inner_cross) {
    if (!container.wrap || inner_main < 0) return {{0, children.size()}};
    const Axis m = main_axis(container);
    const float gap = main_gap(container, inner_main);
    std::vector<LineRange> lines;
    std::size_t begin = 0;
    float used = 0;
    bool any = false;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (!in_flow(children[i])) continue;
        const float outer =
            basis_of(container, children[i], inner_main, inner_cross).hyp + margins(*children[i].style, m);
        // `any` keeps the first child from breaking an empty line, however long it is. With 100
        // inside, a gap of 10 and three children of 40, the first two use 90, the third would
        // reach 140 and starts a new line.
        if (any && used + gap + outer > inner_main + line_rounding) {
            lines.push_back({begin, i});
            begin = i;
            used = outer;
        } else {
            used += (any ? gap : 0) + outer;
        }
        any = true;
    }
    lines.push_back({begin, children.size()});
    return lines;
}

std::span<const FlexChild> line_children(std::span<const FlexChild> children, const LineRange& line) {
    return children.subspan(line.begin, line.end - line.begin);
}

// Offsets count from the inside of the container's border, so padding does not move a child that
// has them.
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
    // Height comes after width because the content's height is measured for the final, clamped
    // width.
    if (auto fixed = definite(s.height, inner_h)) h = *fixed;
    else if (top && bottom) h = inner_h - *top - *bottom;
    else h = c.measure(Axis::vertical, w).natural;
    auto [hlo, hhi] = limits(s, Axis::vertical, 0, inner_h);
    h = clamp_to(h, hlo, hhi);
    // left wins over right. In a container 200 wide with borders of 1, right 10 and width 50 give
    // x = 1 + 198 - 10 - 50 = 139. With neither, the child starts inside the padding.
    float x = left ? pl + *left : right ? pl + inner_w - *right - w : padding_border(container, Axis::horizontal, true);
    float y = top ? pt + *top : bottom ? pt + inner_h - *bottom - h : padding_border(container, Axis::vertical, true);
    return {x, y, std::max(0.0f, w), std::max(0.0f, h)};
}

}  // namespace

// Returns how many leading children can be shown together with the last fit_kept ones within
// fit_lines lines. Take five children of 40, a gap of 10, 100 inside, one line and one child kept:
// counts 4, 3 and 2 need more than one line, count 1 uses 90, so the result is 1.
std::size_t fitting_children(const Style& container, std::span<const FlexChild> children, float main_size) {
    const std::size_t kept = std::min<std::size_t>(container.fit_kept, children.size());
    const std::size_t leading = children.size() - kept;
    if (container.fit_lines == 0 || main_size < 0) return leading;
    const Axis m = main_axis(container);
    const float inner_main = std::max(0.0f, main_size - insets(container).main());
    const float gap = main_gap(container, inner_main);
    // Measured once here, since lines_for runs again for each count tried. An empty entry marks an
    // absolute child, which takes no room on a line.
    std::vector<std::optional<float>> outer(children.size());
    for (std::size_t i = 0; i < children.size(); ++i)
        if (in_flow(children[i]))
            outer[i] = basis_of(container, children[i], inner_main, unbounded).hyp + margins(*children[i].style, m);
    // The lines that the first `count` children and the kept ones take, broken as a wrapping
    // container breaks them; a child longer than a line counts as one line too many.
    const auto lines_for = [&](std::size_t count) {
        std::size_t lines = 1;
        float used = 0;
        bool any = false;
        const auto place = [&](std::size_t i) {
            if (!outer[i]) return;
            if (*outer[i] > inner_main + line_rounding) lines = std::max<std::size_t>(lines, container.fit_lines + 1u);
            if (any && used + gap + *outer[i] > inner_main + line_rounding) {
                ++lines;
                used = *outer[i];
            } else {
                used += (any ? gap : 0) + *outer[i];
            }
            any = true;
        };
        for (std::size_t i = 0; i < count; ++i) place(i);
        for (std::size_t i = leading; i < children.size(); ++i) place(i);
        return lines;
    };
    std::size_t count = leading;
    while (count > 0 && lines_for(count) > container.fit_lines) --count;
    return count;
}

// Applies a style's own size and limits to a measure, with minimum <= natural on return. Fractions
// are skipped because no parent size is given. Content of 80 to 200 with a maximum of 120 gives 80
// to 120; a maximum of 50 gives 80 to 80, or 0 to 50 if the box scrolls.
Measure measure_item(const Style& style, Measure content, Axis axis) {
    Measure out = content;
    if (auto fixed = definite(size_of(style, axis), unbounded)) out = {*fixed, *fixed};
    if (auto lo = definite(min_of(style, axis), unbounded)) {
        out.minimum = std::max(out.minimum, *lo);
        out.natural = std::max(out.natural, *lo);
        // An explicit minimum of 0 lets the box shrink below its content, unless its size is
        // fixed.
        if (*lo == 0 && !definite(size_of(style, axis), unbounded)) out.minimum = 0;
    }
    // A scrolling box can take less than its content's minimum, and so its maximum caps it.
    if (style.overflow != Overflow::visible && !definite(min_of(style, axis), unbounded)) out.minimum = 0;
    if (auto hi = definite(max_of(style, axis), unbounded)) {
        out.natural = std::min(out.natural, std::max(*hi, out.minimum));
    }
    out.natural = std::max(out.natural, out.minimum);
    return out;
}

// for_size is the container's outer size on the other axis: its cross size when measuring along
// the main axis, its main size when measuring across.
Measure measure_flex(const Style& container, std::span<const FlexChild> children, Axis axis, float for_size) {
    const Axis m = main_axis(container);
    const Insets in = insets(container);
    Measure content;
    if (axis == m) {
        // Along the main axis: the sum of what the children need; a wrapping container needs
        // only room for its widest child.
        float inner_cross = for_size >= 0 ? std::max(0.0f, for_size - in.cross()) : unbounded;
        const float gap = main_gap(container, 0);
        std::size_t flowing = 0;
        float widest = 0;
        // Two children of minimum 30 and natural 100, a gap of 10 and padding of 5 at either end
        // give 80 and 220. If the container wraps, the minimum is 30 + 10 = 40.
        for (const auto& c : children) {
            if (!in_flow(c)) continue;
            ++flowing;
            const Style& s = *c.style;
            float cross_for = m == Axis::horizontal
                                  ? unbounded
                                  : (inner_cross >= 0 ? cross_size(container, c, unbounded, inner_cross) : unbounded);
            Measure cm = measure_item(s, c.measure(m, cross_for), m);
            auto basis = definite(s.basis, unbounded);
            float natural = basis ? clamp_to(*basis, cm.minimum, infinite) : cm.natural;
            // A child that may not shrink needs its whole natural size as its minimum.
            float minimum = s.shrink > 0 ? cm.minimum : natural;
            content.minimum += minimum + margins(s, m);
            content.natural += natural + margins(s, m);
            widest = std::max(widest, minimum + margins(s, m));
        }
        if (flowing > 1) {
            content.minimum += gap * static_cast<float>(flowing - 1);
            content.natural += gap * static_cast<float>(flowing - 1);
        }
        if (container.wrap) content.minimum = widest;
        content.minimum += in.main();
        content.natural += in.main();
    } else {
        // Across: the largest child of each line, for the main sizes it gets at `for_size`,
        // and the lines one after the other.
        float inner_main = for_size >= 0 ? std::max(0.0f, for_size - in.main()) : unbounded;
        const auto lines = break_lines(container, children, inner_main, unbounded);
        for (const auto& range : lines) {
            auto members = line_children(children, range);
            std::vector<float> mains(members.size(), unbounded);
            // Main sizes are resolved before the children are measured across, because a text's
            // height depends on the width it gets.
            if (inner_main >= 0) mains = resolve_main(container, members, inner_main, unbounded).main;
            Measure line;
            for (std::size_t i = 0; i < members.size(); ++i) {
                const auto& c = members[i];
                if (!in_flow(c)) continue;
                const Style& s = *c.style;
                Measure cm = measure_item(s, c.measure(axis, axis == Axis::horizontal ? unbounded : mains[i]), axis);
                line.minimum = std::max(line.minimum, cm.minimum + margins(s, axis));
                line.natural = std::max(line.natural, cm.natural + margins(s, axis));
            }
            content.minimum += line.minimum;
            content.natural += line.natural;
        }
        const float gaps = line_gap(container, 0) * static_cast<float>(lines.size() - 1);
        content.minimum += in.cross() + gaps;
        content.natural += in.cross() + gaps;
    }
    // The content includes padding and border by now, so the container's own size and limits apply
    // to its outer box.
    return measure_item(container, content, axis);
}

namespace {

// Places the in-flow children of one line: along the main axis by `justify`, across within
// the line's band [cross_start, cross_start + line_cross).
void place_line(const Style& container, std::span<const FlexChild> children, const Line& line, float inner_main,
                float main_start, float cross_start, float line_cross, std::span<Rect> out) {
    const Axis m = main_axis(container);
    std::size_t flowing = 0;
    for (const auto& c : children) flowing += in_flow(c) ? 1 : 0;
    // An overfull line has no free space to share, so it begins at the start and runs past the
    // end, whatever `justify` says.
    float free = std::max(0.0f, inner_main - line.used);
    float pos = main_start;
    float between = main_gap(container, inner_main);
    switch (container.justify) {
    case Justify::start: break;
    case Justify::center: pos += free / 2; break;
    case Justify::end: pos += free; break;
    case Justify::between:
        if (flowing > 1) between += free / static_cast<float>(flowing - 1);
        break;
    case Justify::around:
        if (flowing > 0) {
            // Free space of 60 and three children give shares of 20: 10 before the first, 20 more
            // between neighbours and 10 after the last.
            float share = free / static_cast<float>(flowing);
            pos += share / 2;
            between += share;
        }
        break;
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        const auto& c = children[i];
        if (!in_flow(c)) continue;
        const Style& s = *c.style;
        float main = line.main[i];
        // The line's band is the room here, so a stretched child fills its line, not the whole
        // container.
        float cross = cross_size(container, c, main, line_cross);
        pos += margin(s, m, true);
        float cross_pos = cross_start + margin(s, other(m), true);
        float cross_room = line_cross - margins(s, other(m));
        switch (align_for(container, s)) {
        case Align::center: cross_pos += (cross_room - cross) / 2; break;
        case Align::end: cross_pos += cross_room - cross; break;
        case Align::start:
        case Align::stretch: break;
        }
        out[i] = m == Axis::horizontal ? Rect{pos, cross_pos, main, cross} : Rect{cross_pos, pos, cross, main};
        pos += main + margin(s, m, false) + between;
    }
}

// The cross size a line of a wrapping container takes: its largest child.
float line_cross_size(const Style& container, std::span<const FlexChild> children, const Line& line) {
    float size = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (!in_flow(children[i])) continue;
        // The room is passed as unknown, so stretching and fractions do not count yet; place_line
        // applies them once the line's size is settled.
        size = std::max(size, cross_size(container, children[i], line.main[i], unbounded) +
                                  margins(*children[i].style, other(main_axis(container))));
    }
    return size;
}

}  // namespace

// The rectangles are relative to the container's outer corner and keep the order of `children`.
std::vector<Rect> layout_flex(const Style& container, std::span<const FlexChild> children, float width, float height) {
    const Axis m = main_axis(container);
    const Insets in = insets(container);
    const float size_main = m == Axis::horizontal ? width : height;
    const float size_cross = m == Axis::horizontal ? height : width;
    const float inner_main = std::max(0.0f, size_main - in.main());
    const float inner_cross = std::max(0.0f, size_cross - in.cross());

    std::vector<Rect> out(children.size());
    for (std::size_t i = 0; i < children.size(); ++i)
        if (!in_flow(children[i])) out[i] = absolute_rect(children[i], width, height, container);

    const auto ranges = break_lines(container, children, inner_main, inner_cross);
    std::vector<Line> lines;
    std::vector<float> crosses;
    lines.reserve(ranges.size());
    for (const auto& range : ranges) {
        // The cross size of a wrapping line is measured for the main sizes resolved here, so this
        // has to come first.
        lines.push_back(resolve_main(container, line_children(children, range), inner_main, inner_cross));
        crosses.push_back(container.wrap ? line_cross_size(container, line_children(children, range), lines.back())
                                         : inner_cross);
    }
    // Lines of a wrapping container share the cross space left over (CSS's stretched lines).
    const float gap = container.wrap ? line_gap(container, inner_cross) : 0;
    if (container.wrap) {
        float used = gap * static_cast<float>(ranges.size() - 1);
        for (float c : crosses) used += c;
        // With 100 inside, lines of 30 and 20 and a gap of 10, each line gets 20 more, and the
        // second starts at 50 + 10 = 60.
        const float extra = std::max(0.0f, inner_cross - used) / static_cast<float>(ranges.size());
        for (float& c : crosses) c += extra;
    }
    float cross_pos = in.start_cross;
    for (std::size_t l = 0; l < ranges.size(); ++l) {
        place_line(container, line_children(children, ranges[l]), lines[l], inner_main, in.start_main, cross_pos,
                   crosses[l], std::span<Rect>(out).subspan(ranges[l].begin, ranges[l].end - ranges[l].begin));
        cross_pos += crosses[l] + gap;
    }
    return out;
}

}  // namespace velmor::ui::kit
