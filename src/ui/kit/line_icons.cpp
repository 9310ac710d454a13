/*
 * Reads a small subset of SVG and strokes it in one colour into a square on a cairo context. The
 * text is first cut into a flat list of tags; the first must be svg and gives the view box and the
 * default stroke, and the opening tags after it are each turned into a cairo path and stroked in
 * document order. Anything outside the subset is refused with a message, not skipped, so an icon
 * is drawn whole or not at all. Failures travel up as empty optionals or as error strings, and
 * drawing happens in a cairo group that is painted once all shapes have succeeded.
 */
#include "ui/kit/line_icons.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <numbers>
#include <optional>
#include <vector>

namespace velmor::ui::kit {
namespace {

// One element's tag: its name and attributes.
struct Tag {
    // For a closing tag this is the name without its slash; the closing field tells the two apart.
    std::string name;
    // The transparent comparator lets find take a string_view without building a string first.
    std::map<std::string, std::string, std::less<>> attributes;
    bool closing = false;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The tags of a document in order, leaving out its declaration and comments; nothing for
// a document that does not read as tags.
std::optional<std::vector<Tag>> read_tags(std::string_view text) {
    std::vector<Tag> tags;
    std::size_t at = 0;
    while ((at = text.find('<', at)) != std::string_view::npos) {
        // Comments are tested before the general "<!" case because they may contain a '>', which
        // would end that case too early.
        if (text.substr(at).starts_with("<!--")) {
            const auto end = text.find("-->", at);
            if (end == std::string_view::npos) return std::nullopt;
            at = end + 3;
            continue;
        }
        if (text.substr(at).starts_with("<?") || text.substr(at).starts_with("<!")) {
            const auto end = text.find('>', at);
            if (end == std::string_view::npos) return std::nullopt;
            at = end + 1;
            continue;
        }
        Tag tag;
        ++at;
        if (at < text.size() && text[at] == '/') {
            tag.closing = true;
            ++at;
        }
        // A name that runs to the end of the text means the tag was cut off, so the document is
        // refused.
        const auto name_end = text.find_first_of(" \t\n\r/>", at);
        if (name_end == std::string_view::npos) return std::nullopt;
        tag.name = std::string(text.substr(at, name_end - at));
        at = name_end;
        while (true) {
            while (at < text.size() && is_space(text[at])) ++at;
            if (at >= text.size()) return std::nullopt;
            if (text[at] == '>' || text.substr(at).starts_with("/>")) {
                // Searching for '>' steps over both ">" and "/>" with the same line.
                at = text.find('>', at) + 1;
                break;
            }
            // An attribute needs a quoted value. The value is skipped as a whole up to its
            // matching quote, so a '>' or the other kind of quote inside it does not end the tag.
            const auto equals = text.find('=', at);
            if (equals == std::string_view::npos || equals + 1 >= text.size()) return std::nullopt;
            const char quote = text[equals + 1];
            if (quote != '"' && quote != '\'') return std::nullopt;
            const auto value_end = text.find(quote, equals + 2);
            if (value_end == std::string_view::npos) return std::nullopt;
            std::string_view name = text.substr(at, equals - at);
            while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
            // Spaces before the equals sign are already trimmed from the name. If an attribute is
            // repeated, emplace keeps the first value.
            tag.attributes.emplace(std::string(name), std::string(text.substr(equals + 2, value_end - equals - 2)));
            at = value_end + 1;
        }
        tags.push_back(std::move(tag));
    }
    return tags;
}

// Reads the numbers of an attribute or of path data, with their separators.
class Numbers {
public:
    explicit Numbers(std::string_view text) : text_(text) {}

    void skip_separators() {
        while (at_ < text_.size() && (is_space(text_[at_]) || text_[at_] == ',')) ++at_;
    }
    bool done() {
        skip_separators();
        return at_ >= text_.size();
    }
    std::optional<char> command() {
        skip_separators();
        // The cast matters because isalpha is undefined for negative char values, which bytes
        // beyond ASCII can be. Any letter is accepted here; add_path decides which ones it knows.
        if (at_ >= text_.size() || !std::isalpha(static_cast<unsigned char>(text_[at_]))) return std::nullopt;
        return text_[at_++];
    }
    std::optional<double> number() {
        skip_separators();
        const char* begin = text_.data() + at_;
        const char* end = text_.data() + text_.size();
        // from_chars does not accept a leading plus sign, so it is stepped over here.
        if (begin < end && *begin == '+') ++begin;
        double value = 0;
        auto [stop, error] = std::from_chars(begin, end, value);
        if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
        // Reading stops where the number can go no further, so separators are optional: "10-5"
        // gives 10 and then -5, and "1.5.5" gives 1.5 and then 0.5.
        at_ = static_cast<std::size_t>(stop - text_.data());
        return value;
    }
    // An arc's flag: one digit, which may stand against the next number.
    std::optional<bool> flag() {
        skip_separators();
        if (at_ >= text_.size() || (text_[at_] != '0' && text_[at_] != '1')) return std::nullopt;
        // Takes exactly one character, where number would take too many: in "0110" two flags read
        // 0 and 1, and the next number is 10.
        return text_[at_++] == '1';
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// Reads N numbers or fails. Numbers read before a failure stay consumed, so callers give up
// instead of trying again.
template <std::size_t N>
std::optional<std::array<double, N>> read_numbers(Numbers& in) {
    std::array<double, N> out{};
    for (auto& v : out) {
        auto n = in.number();
        if (!n) return std::nullopt;
        v = *n;
    }
    return out;
}

// A missing attribute gives the fallback, which may itself be empty; a value that does not read
// gives an empty result whatever the fallback. The whole text must be a number, so "2em" and "50%"
// fail.
std::optional<double> number_attribute(const Tag& tag, std::string_view name, std::optional<double> fallback) {
    auto found = tag.attributes.find(name);
    if (found == tag.attributes.end()) return fallback;
    std::string_view text = found->second;
    // "2px" reads as 2; other units are not drawn.
    if (text.ends_with("px")) text.remove_suffix(2);
    double value = 0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || stop != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

// An SVG arc from the current point, as cairo arcs of the ellipse's own frame.
void arc_to(cairo_t* cr, double x0, double y0, double rx, double ry, double rotation_degrees, bool large, bool sweep,
            double x, double y) {
    // Equal end points draw nothing. Going on would make the denominator below zero.
    if (x0 == x && y0 == y) return;
    rx = std::fabs(rx);
    ry = std::fabs(ry);
    if (rx == 0 || ry == 0) return cairo_line_to(cr, x, y);
    const double phi = rotation_degrees * std::numbers::pi / 180;
    const double cos_phi = std::cos(phi), sin_phi = std::sin(phi);
    // Half the vector between the end points, turned into the ellipse's own axes. In that frame
    // the midpoint of the two ends is the origin, so the start is (x1, y1) and the end is (-x1,
    // -y1).
    const double dx = (x0 - x) / 2, dy = (y0 - y) / 2;
    const double x1 = cos_phi * dx + sin_phi * dy, y1 = -sin_phi * dx + cos_phi * dy;
    // Radii too small to reach the end point grow until they do.
    const double reach = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
    // From (0,0) to (10,0) with radii of 2, reach is 25/4 = 6.25, so both radii grow by 2.5 to 5,
    // just half the distance. Growing both by the same factor keeps the ellipse's shape.
    if (reach > 1) {
        rx *= std::sqrt(reach);
        ry *= std::sqrt(reach);
    }
    const double numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
    const double denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
    // After the radii have grown the numerator is zero in theory, but rounding can push it
    // slightly below; the clamp keeps the square root from giving NaN.
    double factor = std::sqrt(std::max(0.0, numerator / denominator));
    // Two ellipses of this size pass through both points, with centres on opposite sides of the
    // chord; the two flags pick which one. Example: (0,0) to (1,1) with radii 1, large off and
    // sweep on, gives factor 1 and centre (0,1), and the angles run from -90 to 0 degrees.
    if (large == sweep) factor = -factor;
    const double cx1 = factor * rx * y1 / ry, cy1 = -factor * ry * x1 / rx;
    const double cx = cos_phi * cx1 - sin_phi * cy1 + (x0 + x) / 2;
    const double cy = sin_phi * cx1 + cos_phi * cy1 + (y0 + y) / 2;
    const double start = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
    const double end = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx);
    // The unit circle is scaled into the ellipse while the path is built. Path points are fixed as
    // they are added, so restoring keeps the arc but undoes the scaling, which would otherwise
    // distort the line width when the path is stroked.
    cairo_save(cr);
    cairo_translate(cr, cx, cy);
    cairo_rotate(cr, phi);
    cairo_scale(cr, rx, ry);
    if (sweep) cairo_arc(cr, 0, 0, 1, start, end);
    else cairo_arc_negative(cr, 0, 0, 1, start, end);
    cairo_restore(cr);
}

// Adds path data `d` to the path of `cr`.
std::expected<void, std::string> add_path(cairo_t* cr, std::string_view d) {
    Numbers in(d);
    // The current point is tracked here in absolute coordinates, since relative commands, arcs and
    // smooth curves are worked out from it. start_x and start_y hold where the subpath began, for
    // closing it.
    double x = 0, y = 0, start_x = 0, start_y = 0;
    // The last curve's second control point, for a smooth curve after it.
    bool curved = false;
    double control_x = 0, control_y = 0;
    char command = 0;
    while (!in.done()) {
        // Without a new letter the last command repeats, so "L 1 1 2 2" draws two lines. A close
        // takes no numbers, so repeating it on "z 5" would never advance; that and numbers before
        // the first command are refused.
        if (auto next = in.command()) command = *next;
        else if (!command || command == 'z' || command == 'Z') return std::unexpected("path data out of order");
        const bool relative = std::islower(static_cast<unsigned char>(command));
        // The origin for this command's coordinates: the current point for lower-case letters,
        // zero for upper-case ones. A leading "m" therefore acts like "M", as the current point
        // starts at zero.
        const double ox = relative ? x : 0, oy = relative ? y : 0;
        // Set by the two curve commands alone, so a line, move, arc or close in between makes a
        // following smooth curve start without a mirrored control point.
        bool next_curved = false;
        switch (std::tolower(static_cast<unsigned char>(command))) {
        case 'm': {
            auto p = read_numbers<2>(in);
            if (!p) return std::unexpected("path data out of order");
            x = ox + (*p)[0], y = oy + (*p)[1];
            cairo_move_to(cr, x, y);
            start_x = x, start_y = y;
            // Pairs after a move are lines.
            command = relative ? 'l' : 'L';
            break;
        }
        case 'l': {
            auto p = read_numbers<2>(in);
            if (!p) return std::unexpected("path data out of order");
            x = ox + (*p)[0], y = oy + (*p)[1];
            cairo_line_to(cr, x, y);
            break;
        }
        case 'h': {
            auto p = in.number();
            if (!p) return std::unexpected("path data out of order");
            x = ox + *p;
            cairo_line_to(cr, x, y);
            break;
        }
        case 'v': {
            auto p = in.number();
            if (!p) return std::unexpected("path data out of order");
            y = oy + *p;
            cairo_line_to(cr, x, y);
            break;
        }
        case 'c': {
            auto p = read_numbers<6>(in);
            if (!p) return std::unexpected("path data out of order");
            // In a relative curve all three points are measured from the curve's start, not from
            // one another, so x and y change only after the call.
            cairo_curve_to(cr, ox + (*p)[0], oy + (*p)[1], ox + (*p)[2], oy + (*p)[3], ox + (*p)[4], oy + (*p)[5]);
            next_curved = true;
            control_x = ox + (*p)[2], control_y = oy + (*p)[3];
            x = ox + (*p)[4], y = oy + (*p)[5];
            break;
        }
        case 's': {
            auto p = read_numbers<4>(in);
            if (!p) return std::unexpected("path data out of order");
            // The first control point mirrors the previous one through the current point: at
            // (10,10) with the last control at (8,6) it becomes (12,14). Without a curve before
            // it, it is the current point itself.
            const double c1x = curved ? 2 * x - control_x : x;
            const double c1y = curved ? 2 * y - control_y : y;
            cairo_curve_to(cr, c1x, c1y, ox + (*p)[0], oy + (*p)[1], ox + (*p)[2], oy + (*p)[3]);
            next_curved = true;
            control_x = ox + (*p)[0], control_y = oy + (*p)[1];
            x = ox + (*p)[2], y = oy + (*p)[3];
            break;
        }
        case 'a': {
            auto radii = read_numbers<3>(in);
            auto large = in.flag();
            auto sweep = in.flag();
            auto to = read_numbers<2>(in);
            if (!radii || !large || !sweep || !to) return std::unexpected("path data out of order");
            const double ex = ox + (*to)[0], ey = oy + (*to)[1];
            arc_to(cr, x, y, (*radii)[0], (*radii)[1], (*radii)[2], *large, *sweep, ex, ey);
            x = ex, y = ey;
            break;
        }
        case 'z':
            cairo_close_path(cr);
            // Closing returns to the start of the subpath, so a relative command after it counts
            // from there.
            x = start_x, y = start_y;
            break;
        default: return std::unexpected(std::string("the path command ") + command + " is not drawn");
        }
        curved = next_curved;
    }
    return {};
}

// Adds one shape to the path of `cr`.
std::expected<void, std::string> add_shape(cairo_t* cr, const Tag& tag) {
    if (tag.name == "path") {
        auto d = tag.attributes.find("d");
        return d == tag.attributes.end() ? std::expected<void, std::string>() : add_path(cr, d->second);
    }
    if (tag.name == "circle") {
        auto cx = number_attribute(tag, "cx", 0), cy = number_attribute(tag, "cy", 0);
        auto r = number_attribute(tag, "r", 0);
        if (!cx || !cy || !r || *r < 0) return std::unexpected("a circle out of form");
        // Keeps cairo from joining an earlier current point to the circle's start with a line.
        cairo_new_sub_path(cr);
        cairo_arc(cr, *cx, *cy, *r, 0, 2 * std::numbers::pi);
        cairo_close_path(cr);
        return {};
    }
    if (tag.name == "rect") {
        auto x = number_attribute(tag, "x", 0), y = number_attribute(tag, "y", 0);
        auto w = number_attribute(tag, "width", 0), h = number_attribute(tag, "height", 0);
        auto rx = number_attribute(tag, "rx", std::nullopt), ry = number_attribute(tag, "ry", std::nullopt);
        if (!x || !y || !w || !h || *w < 0 || *h < 0) return std::unexpected("a rectangle out of form");
        // One given radius serves for both directions, and each is held to half its side so that
        // opposite corners cannot overlap: width 10 with rx 8 uses 5.
        double rxv = std::min(std::fabs(rx.value_or(ry.value_or(0))), *w / 2);
        double ryv = std::min(std::fabs(ry.value_or(rx.value_or(0))), *h / 2);
        if (rxv == 0 || ryv == 0) {
            cairo_rectangle(cr, *x, *y, *w, *h);
            return {};
        }
        // Runs clockwise from just after the top left corner, alternating sides and quarter arcs;
        // each arc starts where the line before it ended.
        cairo_move_to(cr, *x + rxv, *y);
        cairo_line_to(cr, *x + *w - rxv, *y);
        arc_to(cr, *x + *w - rxv, *y, rxv, ryv, 0, false, true, *x + *w, *y + ryv);
        cairo_line_to(cr, *x + *w, *y + *h - ryv);
        arc_to(cr, *x + *w, *y + *h - ryv, rxv, ryv, 0, false, true, *x + *w - rxv, *y + *h);
        cairo_line_to(cr, *x + rxv, *y + *h);
        arc_to(cr, *x + rxv, *y + *h, rxv, ryv, 0, false, true, *x, *y + *h - ryv);
        cairo_line_to(cr, *x, *y + ryv);
        arc_to(cr, *x, *y + ryv, rxv, ryv, 0, false, true, *x + rxv, *y);
        cairo_close_path(cr);
        return {};
    }
    return std::unexpected("the element <" + tag.name + "> is not drawn");
}

// How the shapes are stroked: the document's settings, each shape's own over them.
struct Stroke {
    double width = 1;
    cairo_line_cap_t cap = CAIRO_LINE_CAP_BUTT;
    cairo_line_join_t join = CAIRO_LINE_JOIN_MITER;
};

// Takes the inherited stroke by value and returns it with this tag's own settings applied. The
// root is read over the built-in defaults, then each shape over the root's result.
std::expected<Stroke, std::string> stroke_of(const Tag& tag, Stroke stroke) {
    for (const auto& [name, value] : tag.attributes) {
        if (name == "fill" && value != "none") return std::unexpected("a filled shape is not drawn");
        if (name == "stroke" && value != "currentColor")
            return std::unexpected("only strokes in the text colour are drawn");
    }
    auto width = number_attribute(tag, "stroke-width", stroke.width);
    if (!width || *width < 0) return std::unexpected("a stroke width out of form");
    stroke.width = *width;
    // An unrecognised cap or join falls back to butt or miter instead of failing, even if the
    // document set another.
    if (auto cap = tag.attributes.find("stroke-linecap"); cap != tag.attributes.end())
        stroke.cap = cap->second == "round"    ? CAIRO_LINE_CAP_ROUND
                     : cap->second == "square" ? CAIRO_LINE_CAP_SQUARE
                                               : CAIRO_LINE_CAP_BUTT;
    if (auto join = tag.attributes.find("stroke-linejoin"); join != tag.attributes.end())
        stroke.join = join->second == "round"   ? CAIRO_LINE_JOIN_ROUND
                      : join->second == "bevel" ? CAIRO_LINE_JOIN_BEVEL
                                                : CAIRO_LINE_JOIN_MITER;
    return stroke;
}

// The document's view box, from viewBox or its width and height.
std::optional<std::array<double, 4>> view_box(const Tag& svg) {
    // A viewBox that is present but malformed, or has no area, is refused; width and height are
    // consulted only when it is absent.
    if (auto box = svg.attributes.find("viewBox"); box != svg.attributes.end()) {
        Numbers in(box->second);
        auto values = read_numbers<4>(in);
        if (!values || (*values)[2] <= 0 || (*values)[3] <= 0) return std::nullopt;
        return values;
    }
    auto w = number_attribute(svg, "width", std::nullopt), h = number_attribute(svg, "height", std::nullopt);
    if (!w || !h || *w <= 0 || *h <= 0) return std::nullopt;
    return std::array<double, 4>{0, 0, *w, *h};
}

}  // namespace

// Draws into the square from (0,0) to (size, size) in the context's current coordinates. On an
// error nothing is painted and the returned text says why.
std::expected<void, std::string> draw_line_icon(std::string_view svg, cairo_t* cr, double size, const Color& color) {
    auto tags = read_tags(svg);
    if (!tags || tags->empty() || (*tags)[0].name != "svg") return std::unexpected("not an SVG document");
    const Tag& root = (*tags)[0];
    auto box = view_box(root);
    if (!box) return std::unexpected("the document has no view box");
    auto document_stroke = stroke_of(root, Stroke{});
    if (!document_stroke) return std::unexpected(document_stroke.error());
    // The box is fitted into the square whole and centred, as SVG places a view box by default.
    const auto& [bx, by, bw, bh] = *box;
    // The longer side fills the square: a 24 by 12 box at size 48 has scale 2 and covers 48 by 24,
    // moved down by 12. Stroke widths are scaled along with it, so a width of 2 becomes 4.
    const double scale = size / std::max(bw, bh);
    cairo_save(cr);
    cairo_translate(cr, (size - bw * scale) / 2, (size - bh * scale) / 2);
    cairo_scale(cr, scale, scale);
    // Cairo applies the latest transformation to points first, so the box's corner moves to the
    // origin before scaling and centring.
    cairo_translate(cr, -bx, -by);
    // Drawn aside first: a document found out of form halfway leaves nothing behind.
    cairo_push_group(cr);
    cairo_set_source_rgb(cr, color.r, color.g, color.b);
    std::expected<void, std::string> drawn;
    for (std::size_t i = 1; i < tags->size() && drawn; ++i) {
        const Tag& tag = (*tags)[i];
        // Closing tags, the final one of the root included, would otherwise reach add_shape and be
        // refused as unknown elements.
        if (tag.closing) continue;
        auto stroke = stroke_of(tag, *document_stroke);
        if (!stroke) {
            drawn = std::unexpected(stroke.error());
            // Leaves the loop instead of returning, so that the group is still popped and the
            // saved state restored below.
            break;
        }
        cairo_new_path(cr);
        drawn = add_shape(cr, tag);
        // A zero width is checked only after add_shape, so an invisible shape must still be well
        // formed.
        if (!drawn || stroke->width == 0) continue;
        cairo_set_line_width(cr, stroke->width);
        cairo_set_line_cap(cr, stroke->cap);
        cairo_set_line_join(cr, stroke->join);
        cairo_stroke(cr);
    }
    // The path is not part of the state that cairo saves, so what a refused or zero-width shape
    // left would otherwise remain in the caller's context.
    cairo_new_path(cr);
    // Popped on failure too, to balance the push; the group is then dropped unpainted. The
    // returned pattern belongs to this function and is released below, while cairo_set_source
    // holds a reference of its own.
    cairo_pattern_t* group = cairo_pop_group(cr);
    if (drawn) {
        cairo_set_source(cr, group);
        cairo_paint(cr);
    }
    cairo_pattern_destroy(group);
    cairo_restore(cr);
    return drawn;
}

}  // namespace velmor::ui::kit
