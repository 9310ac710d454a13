#pragma once
// The element tree a view's render returns: values built with chained calls whose names follow
// the wording of the views ("px", "rem", "gap", "items centred", "absolute", "hover"). The
// reconciler mounts a tree into GTK widgets; tests read the same tree without a display.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "ui/kit/keys.h"
#include "ui/kit/menu.h"
#include "ui/kit/theme.h"

namespace velmor::ui::kit {

class Window;

inline constexpr float rem_px = 16.0f;

enum class Unit : std::uint8_t { automatic, px, fraction };

// A length in logical pixels (rem already turned into px) or a fraction of the parent.
struct Length {
    Unit unit = Unit::automatic;
    float value = 0;

    static constexpr Length px(float v) { return {Unit::px, v}; }
    static constexpr Length rem(float v) { return {Unit::px, v * rem_px}; }
    static constexpr Length fraction(float v) { return {Unit::fraction, v}; }
    bool is_auto() const { return unit == Unit::automatic; }
    // The length against a parent size; `otherwise` when automatic.
    float resolve(float parent, float otherwise) const {
        return unit == Unit::px ? value : unit == Unit::fraction ? value * parent : otherwise;
    }
    bool operator==(const Length&) const = default;
};

struct Edges {
    Length top, right, bottom, left;
    bool operator==(const Edges&) const = default;
};

struct Corners {
    float top_left = 0, top_right = 0, bottom_right = 0, bottom_left = 0;
    bool any() const { return top_left > 0 || top_right > 0 || bottom_right > 0 || bottom_left > 0; }
    bool operator==(const Corners&) const = default;
};

enum class Direction : std::uint8_t { column, row };
enum class Align : std::uint8_t { stretch, start, center, end };
enum class Justify : std::uint8_t { start, center, end, between, around };
enum class Position : std::uint8_t { relative, absolute };
enum class Overflow : std::uint8_t { visible, hidden, scroll_y, scroll_x };
enum class Cursor : std::uint8_t { standard, pointer, text, grab, not_allowed };
enum class Weight : std::uint16_t { light = 300, normal = 400, medium = 500, semibold = 600, bold = 700 };

// Text properties are inherited by the texts inside an element.
struct TextStyle {
    std::optional<float> size;  // px
    std::optional<float> line_height;
    std::optional<Weight> weight;
    std::optional<Color> color;
    bool truncate = false;
    bool mono = false;  // the "monospace" font family
    bool italic = false;
    bool underline = false;
    bool operator==(const TextStyle&) const = default;

    // The style in force inside an element whose own text style is `own`.
    TextStyle under(const TextStyle& own) const {
        TextStyle out = *this;
        if (own.size) out.size = own.size;
        if (own.line_height) out.line_height = own.line_height;
        if (own.weight) out.weight = own.weight;
        if (own.color) out.color = own.color;
        out.truncate = truncate || own.truncate;
        out.mono = mono || own.mono;
        out.italic = italic || own.italic;
        out.underline = underline || own.underline;
        return out;
    }
};

// A fill that goes from `from` at the left edge to `to` at the right.
struct Gradient {
    Color from, to;
    bool operator==(const Gradient&) const = default;
};

struct Style {
    // As a flex container.
    Direction direction = Direction::column;
    Align align_items = Align::stretch;
    Justify justify = Justify::start;
    bool wrap = false;  // children that do not fit go on further lines
    // A wrapping container with `fit_lines` above 0 shows, on at most that many lines, as many of
    // its children in order as fit at their natural sizes, and its last `fit_kept` always after
    // them; the others take no room and do not show.
    std::uint8_t fit_lines = 0;
    std::uint8_t fit_kept = 0;
    Length gap;  // between children and between lines
    Length gap_x, gap_y;  // across columns and between rows, when set; else `gap`
    Edges padding;
    // As a flex item.
    float grow = 0;
    float shrink = 1;
    Length basis;
    std::optional<Align> align_self;
    Edges margin;
    Length width, height, min_width, min_height, max_width, max_height;
    Position position = Position::relative;
    Length left, top, right, bottom;
    Overflow overflow = Overflow::visible;
    // A scrolling container brings a child into view this far from its edges, clear of what is
    // drawn over them (CSS's scroll-padding), except where the content ends.
    float scroll_padding = 0;
    // A sideways scrolling container around a pane that scrolls down inside itself leaves the
    // vertical wheel to the pane (a row of its own turns it sideways) and shows its bar while
    // the pane runs past its side, the only cue that it does.
    bool sideways_pane = false;
    // Paint.
    std::optional<Color> background;
    std::optional<Gradient> gradient;  // painted over the background
    std::optional<Color> hover_background;
    std::optional<Color> active_background;
    std::optional<Color> border_color;
    float border_top = 0, border_right = 0, border_bottom = 0, border_left = 0;
    Corners radius;
    float opacity = 1;
    bool shadow = false;
    Cursor cursor = Cursor::standard;
    TextStyle text;

    bool has_border() const { return border_top > 0 || border_right > 0 || border_bottom > 0 || border_left > 0; }
    bool operator==(const Style&) const = default;
};

// An element id: a name, or a name and an index ("row", 3), which is the widget name "row-3".
struct ElementId {
    std::string name;
    std::optional<std::size_t> index;

    bool empty() const { return name.empty(); }
    std::string text() const;
    bool operator==(const ElementId&) const = default;
};

enum class MouseButton : std::uint8_t { left = 1, middle = 2, right = 3 };
using Button = MouseButton;  // the spelling of the design notes: kit::Button::right

struct Point {
    float x = 0, y = 0;
};

struct Click {
    MouseButton button = MouseButton::left;
    Modifiers modifiers;
    int count = 1;
    Point position;
    bool keyboard = false;  // Enter or Space on a focused element
};

struct MouseDown {
    MouseButton button = MouseButton::left;
    Modifiers modifiers;
    int count = 1;
    Point position;
};

struct Hover {
    bool inside = false;
};

struct KeyDown {
    Keystroke keystroke;
};

struct ScrollWheel {
    float dx = 0, dy = 0;
};

// What a scrolling area shows of its content along its axis, reported after each scroll and
// each layout that changed it.
struct ScrollExtent {
    float offset = 0;  // px from the start of the content
    float viewport = 0;  // length shown
    float content = 0;  // length of the content
    // Content lies before the start (or past the end) of what is shown.
    bool more_before() const { return offset >= 1; }
    bool more_after() const { return offset + viewport <= content - 1; }
    bool operator==(const ScrollExtent&) const = default;
};

// How many of a fitting container's children before its kept ones show, reported after each
// layout that changed it.
struct FitCount {
    std::size_t shown = 0;
    bool operator==(const FitCount&) const = default;
};

template <class E>
using Handler = std::function<void(const E&, Window&)>;

// A handle to keyboard focus; an element that tracks it receives the focus when the window
// focuses the handle. Handles compare by identity.
class FocusHandle {
public:
    FocusHandle();
    std::uint64_t id() const { return id_; }
    bool operator==(const FocusHandle&) const = default;

private:
    std::uint64_t id_;
};

// What a drag carries inside the process: a typed value, matched by drop targets by type.
struct DragPayload {
    std::type_index type = typeid(void);
    std::shared_ptr<const void> value;

    template <class P>
    const P* get() const {
        return type == typeid(P) ? static_cast<const P*>(value.get()) : nullptr;
    }
};

class Element;

struct DragSource {
    DragPayload payload;
    std::function<Element(Window&)> preview;
};

struct DropTarget {
    std::type_index type = typeid(void);
    std::function<void(const DragPayload&, Window&)> on_drop;
};

struct ActionHandler {
    AnyAction action;
    bool capture = false;
    std::function<void(Window&)> handler;
};

struct Highlight {
    std::size_t start = 0;  // byte offsets into the text
    std::size_t end = 0;
    std::optional<Color> color;
    std::optional<Weight> weight;
    bool operator==(const Highlight&) const = default;
};

enum class ButtonVariant : std::uint8_t { standard, flat, suggested, destructive };

// The value of a text input or area; the view owns it (see ui/kit/input.h).
struct InputState;
// Formatted text and what a click on one of its links reports (see ui/kit/rich_text.h).
struct RichText;
struct LinkClick;
// A widget made elsewhere placed in the tree as it is.
struct NativeWidget;
// An embedded web view (see ui/kit/web_view.h).
class WebView;
// The scroll position of a uniform list (see ui/kit/uniform_list.h).
struct ListScrollState;
// The scroll position of a scrolling container (see ui/kit/scroll.h).
struct ScrollState;
class ScrollHandle;

struct UniformListData {
    std::size_t count = 0;
    float item_height = 0;
    std::function<std::vector<Element>(std::size_t begin, std::size_t end, Window&)> build;
    std::shared_ptr<ListScrollState> scroll;
};

enum class ElementKind : std::uint8_t {
    div,
    text,
    icon,
    image,
    checkbox,
    button,
    input,
    text_area,
    list,
    native,
    rich_text,
    web_view,
};

std::string_view kind_name(ElementKind kind);

// What only some elements carry; kept out of line so that a plain container stays small.
struct ElementExtras {
    Handler<Click> on_click;
    std::vector<std::pair<MouseButton, Handler<MouseDown>>> on_mouse_down;
    Handler<Hover> on_hover;
    Handler<KeyDown> on_key_down;
    Handler<ScrollWheel> on_scroll;
    Handler<ScrollExtent> on_scroll_extent;
    Handler<FitCount> on_fit;
    std::optional<DragSource> drag;
    std::vector<DropTarget> drops;
    std::string tooltip;
    MenuBuilder context_menu;
    std::string key_context;
    std::vector<ActionHandler> actions;
    std::optional<FocusHandle> focus;
    bool tab_first = false;  // Tab reaches it before its unmarked siblings
    // Where the keyboard focus goes when the focused widget inside this element goes away.
    std::optional<FocusHandle> focus_home;
    // The element (by widget name) whose context menu the Menu key and Shift+F10 open while the
    // focus is inside this one; empty when there is none to open now.
    std::optional<std::string> menu_key_target;
    // Leaves.
    std::vector<Highlight> highlights;
    std::string icon;  // asset path of an icon or a button's icon
    bool checked = false;
    bool selected = false;
    bool busy = false;
    bool disabled = false;
    bool small = false;  // a button of the small size
    bool selectable = false;  // a text the user can select and copy
    ButtonVariant variant = ButtonVariant::standard;
    Handler<bool> on_toggle;
    std::shared_ptr<InputState> input;
    std::shared_ptr<UniformListData> list;
    std::shared_ptr<ScrollState> scroll;
    std::shared_ptr<NativeWidget> native;
    std::shared_ptr<WebView> web;
    std::shared_ptr<const RichText> rich;
    Handler<LinkClick> on_link;
    bool keep_shown = false;
    bool toast_area = false;
};

#define VELMOR_KIT_SET(name, params, args, ...) \
    Element& name params& {                     \
        __VA_ARGS__;                            \
        return *this;                           \
    }                                           \
    Element&& name params&& { return std::move(this->name args); }

class Element {
public:
    explicit Element(ElementKind kind = ElementKind::div) : kind_(kind) {}
    Element(Element&&) noexcept = default;
    Element& operator=(Element&&) noexcept = default;
    Element(const Element&) = delete;
    Element& operator=(const Element&) = delete;

    // A deep copy (the reconciler takes one while the window keeps the tree it rendered).
    Element clone() const;

    ElementKind kind() const { return kind_; }
    const ElementId& element_id() const { return id_; }
    const Style& style() const { return style_; }
    const std::string& text() const { return text_; }
    const std::vector<Element>& children() const { return children_; }
    std::vector<Element>& children() { return children_; }
    const ElementExtras* extras() const { return extras_.get(); }
    ElementExtras& extras_mut() { return ensure_extras(); }

    // Identity.
    VELMOR_KIT_SET(id, (std::string name), (std::move(name)), id_ = {std::move(name), std::nullopt})
    VELMOR_KIT_SET(id, (std::string name, std::size_t index), (std::move(name), index), id_ = {std::move(name), index})

    // Flex container.
    VELMOR_KIT_SET(flex_row, (), (), style_.direction = Direction::row)
    VELMOR_KIT_SET(flex_col, (), (), style_.direction = Direction::column)
    VELMOR_KIT_SET(items_start, (), (), style_.align_items = Align::start)
    VELMOR_KIT_SET(items_center, (), (), style_.align_items = Align::center)
    VELMOR_KIT_SET(items_end, (), (), style_.align_items = Align::end)
    VELMOR_KIT_SET(items_stretch, (), (), style_.align_items = Align::stretch)
    VELMOR_KIT_SET(justify_start, (), (), style_.justify = Justify::start)
    VELMOR_KIT_SET(justify_center, (), (), style_.justify = Justify::center)
    VELMOR_KIT_SET(justify_end, (), (), style_.justify = Justify::end)
    VELMOR_KIT_SET(justify_between, (), (), style_.justify = Justify::between)
    VELMOR_KIT_SET(justify_around, (), (), style_.justify = Justify::around)
    VELMOR_KIT_SET(gap_px, (float v), (v), style_.gap = Length::px(v))
    VELMOR_KIT_SET(gap_rem, (float v), (v), style_.gap = Length::rem(v))
    VELMOR_KIT_SET(gap_x_px, (float v), (v), style_.gap_x = Length::px(v))
    VELMOR_KIT_SET(gap_x_rem, (float v), (v), style_.gap_x = Length::rem(v))
    VELMOR_KIT_SET(gap_y_px, (float v), (v), style_.gap_y = Length::px(v))
    VELMOR_KIT_SET(gap_y_rem, (float v), (v), style_.gap_y = Length::rem(v))
    VELMOR_KIT_SET(flex_wrap, (), (), style_.wrap = true)
    VELMOR_KIT_SET(flex_nowrap, (), (), style_.wrap = false)
    // Wraps onto at most `lines` lines, leaving out the children that do not fit before the last
    // `kept`, which always show (see `Style::fit_lines` and `on_fit`).
    VELMOR_KIT_SET(fit_lines, (std::uint8_t lines, std::uint8_t kept), (lines, kept),
                   (style_.wrap = true, style_.fit_lines = lines, style_.fit_kept = kept))

    // Flex item.
    VELMOR_KIT_SET(grow, (float v = 1), (v), style_.grow = v)
    VELMOR_KIT_SET(shrink, (float v = 1), (v), style_.shrink = v)
    VELMOR_KIT_SET(shrink_0, (), (), style_.shrink = 0)
    VELMOR_KIT_SET(flex_none, (), (), style_.grow = 0; style_.shrink = 0)
    VELMOR_KIT_SET(flex_1, (), (), style_.grow = 1; style_.shrink = 1; style_.basis = Length::px(0))
    VELMOR_KIT_SET(basis_px, (float v), (v), style_.basis = Length::px(v))
    VELMOR_KIT_SET(self_start, (), (), style_.align_self = Align::start)
    VELMOR_KIT_SET(self_center, (), (), style_.align_self = Align::center)
    VELMOR_KIT_SET(self_end, (), (), style_.align_self = Align::end)
    VELMOR_KIT_SET(self_stretch, (), (), style_.align_self = Align::stretch)

    // Sizes.
    VELMOR_KIT_SET(w_px, (float v), (v), style_.width = Length::px(v))
    VELMOR_KIT_SET(w_rem, (float v), (v), style_.width = Length::rem(v))
    VELMOR_KIT_SET(w_full, (), (), style_.width = Length::fraction(1))
    VELMOR_KIT_SET(w_frac, (float v), (v), style_.width = Length::fraction(v))
    VELMOR_KIT_SET(h_px, (float v), (v), style_.height = Length::px(v))
    VELMOR_KIT_SET(h_rem, (float v), (v), style_.height = Length::rem(v))
    VELMOR_KIT_SET(h_full, (), (), style_.height = Length::fraction(1))
    VELMOR_KIT_SET(size_px, (float v), (v), style_.width = style_.height = Length::px(v))
    VELMOR_KIT_SET(size_full, (), (), style_.width = style_.height = Length::fraction(1))
    VELMOR_KIT_SET(min_w_px, (float v), (v), style_.min_width = Length::px(v))
    VELMOR_KIT_SET(min_w_0, (), (), style_.min_width = Length::px(0))
    VELMOR_KIT_SET(min_h_px, (float v), (v), style_.min_height = Length::px(v))
    VELMOR_KIT_SET(min_h_0, (), (), style_.min_height = Length::px(0))
    VELMOR_KIT_SET(max_w_px, (float v), (v), style_.max_width = Length::px(v))
    VELMOR_KIT_SET(max_w_rem, (float v), (v), style_.max_width = Length::rem(v))
    VELMOR_KIT_SET(max_h_px, (float v), (v), style_.max_height = Length::px(v))

    // Padding and margins.
    VELMOR_KIT_SET(p_px, (float v), (v), style_.padding = all(Length::px(v)))
    VELMOR_KIT_SET(p_rem, (float v), (v), style_.padding = all(Length::rem(v)))
    VELMOR_KIT_SET(px_px, (float v), (v), style_.padding.left = style_.padding.right = Length::px(v))
    VELMOR_KIT_SET(px_rem, (float v), (v), style_.padding.left = style_.padding.right = Length::rem(v))
    VELMOR_KIT_SET(py_px, (float v), (v), style_.padding.top = style_.padding.bottom = Length::px(v))
    VELMOR_KIT_SET(py_rem, (float v), (v), style_.padding.top = style_.padding.bottom = Length::rem(v))
    VELMOR_KIT_SET(pt_px, (float v), (v), style_.padding.top = Length::px(v))
    VELMOR_KIT_SET(pt_rem, (float v), (v), style_.padding.top = Length::rem(v))
    VELMOR_KIT_SET(pr_px, (float v), (v), style_.padding.right = Length::px(v))
    VELMOR_KIT_SET(pr_rem, (float v), (v), style_.padding.right = Length::rem(v))
    VELMOR_KIT_SET(pb_px, (float v), (v), style_.padding.bottom = Length::px(v))
    VELMOR_KIT_SET(pb_rem, (float v), (v), style_.padding.bottom = Length::rem(v))
    VELMOR_KIT_SET(pl_px, (float v), (v), style_.padding.left = Length::px(v))
    VELMOR_KIT_SET(pl_rem, (float v), (v), style_.padding.left = Length::rem(v))
    VELMOR_KIT_SET(m_px, (float v), (v), style_.margin = all(Length::px(v)))
    VELMOR_KIT_SET(mx_px, (float v), (v), style_.margin.left = style_.margin.right = Length::px(v))
    VELMOR_KIT_SET(my_px, (float v), (v), style_.margin.top = style_.margin.bottom = Length::px(v))
    VELMOR_KIT_SET(mt_px, (float v), (v), style_.margin.top = Length::px(v))
    VELMOR_KIT_SET(mr_px, (float v), (v), style_.margin.right = Length::px(v))
    VELMOR_KIT_SET(mb_px, (float v), (v), style_.margin.bottom = Length::px(v))
    VELMOR_KIT_SET(ml_px, (float v), (v), style_.margin.left = Length::px(v))

    // Positioning.
    VELMOR_KIT_SET(relative, (), (), style_.position = Position::relative)
    VELMOR_KIT_SET(absolute, (), (), style_.position = Position::absolute)
    VELMOR_KIT_SET(left_px, (float v), (v), style_.left = Length::px(v))
    VELMOR_KIT_SET(top_px, (float v), (v), style_.top = Length::px(v))
    VELMOR_KIT_SET(right_px, (float v), (v), style_.right = Length::px(v))
    VELMOR_KIT_SET(bottom_px, (float v), (v), style_.bottom = Length::px(v))
    VELMOR_KIT_SET(overflow_hidden, (), (), style_.overflow = Overflow::hidden)
    VELMOR_KIT_SET(overflow_y_scroll, (), (), style_.overflow = Overflow::scroll_y)
    VELMOR_KIT_SET(overflow_x_scroll, (), (), style_.overflow = Overflow::scroll_x)
    VELMOR_KIT_SET(overflow_x_pane, (), (), (style_.overflow = Overflow::scroll_x, style_.sideways_pane = true))
    VELMOR_KIT_SET(scroll_padding_px, (float v), (v), style_.scroll_padding = v)
    // A scrolling container whose position the handle reads and moves (see ui/kit/scroll.h).
    Element& track_scroll(const ScrollHandle& handle) &;
    Element&& track_scroll(const ScrollHandle& handle) &&;

    // Paint.
    VELMOR_KIT_SET(bg, (Color c), (c), style_.background = c)
    VELMOR_KIT_SET(bg_gradient_x, (Color from, Color to), (from, to), style_.gradient = Gradient{from, to})
    VELMOR_KIT_SET(hover_bg, (Color c), (c), style_.hover_background = c)
    VELMOR_KIT_SET(active_bg, (Color c), (c), style_.active_background = c)
    VELMOR_KIT_SET(border_px, (float v), (v),
                   style_.border_top = style_.border_right = style_.border_bottom = style_.border_left = v)
    VELMOR_KIT_SET(border_t_px, (float v), (v), style_.border_top = v)
    VELMOR_KIT_SET(border_r_px, (float v), (v), style_.border_right = v)
    VELMOR_KIT_SET(border_b_px, (float v), (v), style_.border_bottom = v)
    VELMOR_KIT_SET(border_l_px, (float v), (v), style_.border_left = v)
    VELMOR_KIT_SET(border_color, (Color c), (c), style_.border_color = c)
    VELMOR_KIT_SET(rounded_px, (float v), (v), style_.radius = {v, v, v, v})
    VELMOR_KIT_SET(rounded_rem, (float v), (v), style_.radius = {v * rem_px, v* rem_px, v* rem_px, v* rem_px})
    VELMOR_KIT_SET(rounded_left_px, (float v), (v), style_.radius.top_left = style_.radius.bottom_left = v)
    VELMOR_KIT_SET(rounded_right_px, (float v), (v), style_.radius.top_right = style_.radius.bottom_right = v)
    VELMOR_KIT_SET(rounded_top_px, (float v), (v), style_.radius.top_left = style_.radius.top_right = v)
    VELMOR_KIT_SET(rounded_bottom_px, (float v), (v), style_.radius.bottom_left = style_.radius.bottom_right = v)
    VELMOR_KIT_SET(opacity, (float v), (v), style_.opacity = v)
    VELMOR_KIT_SET(shadow, (), (), style_.shadow = true)
    VELMOR_KIT_SET(cursor, (Cursor c), (c), style_.cursor = c)
    VELMOR_KIT_SET(cursor_pointer, (), (), style_.cursor = Cursor::pointer)

    // Text (inherited by the texts inside).
    VELMOR_KIT_SET(text_color, (Color c), (c), style_.text.color = c)
    VELMOR_KIT_SET(text_size_px, (float v), (v), style_.text.size = v)
    VELMOR_KIT_SET(text_xs, (), (), style_.text.size = 0.75f * rem_px)
    VELMOR_KIT_SET(text_sm, (), (), style_.text.size = 0.875f * rem_px)
    VELMOR_KIT_SET(text_base, (), (), style_.text.size = rem_px)
    VELMOR_KIT_SET(text_lg, (), (), style_.text.size = 1.125f * rem_px)
    VELMOR_KIT_SET(text_xl, (), (), style_.text.size = 1.25f * rem_px)
    VELMOR_KIT_SET(line_height_px, (float v), (v), style_.text.line_height = v)
    VELMOR_KIT_SET(font_weight, (Weight w), (w), style_.text.weight = w)
    VELMOR_KIT_SET(font_medium, (), (), style_.text.weight = Weight::medium)
    VELMOR_KIT_SET(font_semibold, (), (), style_.text.weight = Weight::semibold)
    VELMOR_KIT_SET(font_bold, (), (), style_.text.weight = Weight::bold)
    VELMOR_KIT_SET(truncate, (), (), style_.text.truncate = true)
    VELMOR_KIT_SET(font_mono, (), (), style_.text.mono = true)
    VELMOR_KIT_SET(italic, (), (), style_.text.italic = true)
    VELMOR_KIT_SET(underline, (), (), style_.text.underline = true)

    // Children; a string child is a text element.
    VELMOR_KIT_SET(child, (Element c), (std::move(c)), children_.push_back(std::move(c)))
    VELMOR_KIT_SET(child, (std::string_view t), (t), add_text_child(t))
    VELMOR_KIT_SET(child, (const char* t), (t), add_text_child(t))
    VELMOR_KIT_SET(children, (std::vector<Element> cs), (std::move(cs)), append_children(std::move(cs)))

    // Listeners. They run on the interface thread with the window they were mounted in.
    VELMOR_KIT_SET(on_click, (Handler<Click> h), (std::move(h)), ensure_extras().on_click = std::move(h))
    VELMOR_KIT_SET(on_mouse_down, (MouseButton b, Handler<MouseDown> h), (b, std::move(h)),
                   ensure_extras().on_mouse_down.emplace_back(b, std::move(h)))
    VELMOR_KIT_SET(on_hover, (Handler<Hover> h), (std::move(h)), ensure_extras().on_hover = std::move(h))
    VELMOR_KIT_SET(on_key_down, (Handler<KeyDown> h), (std::move(h)), ensure_extras().on_key_down = std::move(h))
    VELMOR_KIT_SET(on_scroll_wheel, (Handler<ScrollWheel> h), (std::move(h)), ensure_extras().on_scroll = std::move(h))
    // A scrolling area that tracks a scroll handle reports what it shows whenever that changes.
    VELMOR_KIT_SET(on_scroll_extent, (Handler<ScrollExtent> h), (std::move(h)),
                   ensure_extras().on_scroll_extent = std::move(h))
    // A fitting container reports how many of its children it shows whenever that changes.
    VELMOR_KIT_SET(on_fit, (Handler<FitCount> h), (std::move(h)), ensure_extras().on_fit = std::move(h))
    VELMOR_KIT_SET(tooltip, (std::string t), (std::move(t)), ensure_extras().tooltip = std::move(t))
    VELMOR_KIT_SET(context_menu, (MenuBuilder b), (std::move(b)), ensure_extras().context_menu = std::move(b))
    VELMOR_KIT_SET(key_context, (std::string c), (std::move(c)), ensure_extras().key_context = std::move(c))
    VELMOR_KIT_SET(track_focus, (const FocusHandle& f), (f), ensure_extras().focus = f)
    // Tab goes through a box's marked children first, then through the others, each in the order
    // of the tree; without marks it follows the places on screen.
    VELMOR_KIT_SET(tab_first, (), (), ensure_extras().tab_first = true)
    VELMOR_KIT_SET(focus_home, (const FocusHandle& f), (f), ensure_extras().focus_home = f)
    VELMOR_KIT_SET(menu_key_target, (std::string id), (std::move(id)), ensure_extras().menu_key_target = std::move(id))

    // A drag from this element carries `payload`; `preview` draws what follows the pointer.
    template <class P, class F>
    Element& on_drag(P payload, F preview) & {
        auto shared = std::make_shared<const P>(std::move(payload));
        ensure_extras().drag =
            DragSource{{typeid(P), shared}, [shared, preview](Window& w) -> Element { return preview(*shared, w); }};
        return *this;
    }
    template <class P, class F>
    Element&& on_drag(P payload, F preview) && {
        return std::move(this->on_drag(std::move(payload), std::move(preview)));
    }

    // Accepts drops of payloads of type P.
    template <class P>
    Element& on_drop(std::function<void(const P&, Window&)> handler) & {
        ensure_extras().drops.push_back({typeid(P), [handler](const DragPayload& p, Window& w) {
                                             if (const P* value = p.get<P>()) handler(*value, w);
                                         }});
        return *this;
    }
    template <class P>
    Element&& on_drop(std::function<void(const P&, Window&)> handler) && {
        return std::move(this->on_drop<P>(std::move(handler)));
    }

    // Answers the action A when the focus is inside this element (bubble phase).
    template <Action A>
    Element& on_action(std::function<void(Window&)> handler) & {
        ensure_extras().actions.push_back({action_of<A>(), false, std::move(handler)});
        return *this;
    }
    template <Action A>
    Element&& on_action(std::function<void(Window&)> handler) && {
        return std::move(this->on_action<A>(std::move(handler)));
    }
    // Sees the action A on its way down to the focused element (capture phase).
    template <Action A>
    Element& capture_action(std::function<void(Window&)> handler) & {
        ensure_extras().actions.push_back({action_of<A>(), true, std::move(handler)});
        return *this;
    }
    template <Action A>
    Element&& capture_action(std::function<void(Window&)> handler) && {
        return std::move(this->capture_action<A>(std::move(handler)));
    }

    // Leaf states.
    VELMOR_KIT_SET(highlights, (std::vector<Highlight> h), (std::move(h)), ensure_extras().highlights = std::move(h))
    VELMOR_KIT_SET(icon, (std::string path), (std::move(path)), ensure_extras().icon = std::move(path))
    VELMOR_KIT_SET(checked, (bool v), (v), ensure_extras().checked = v)
    VELMOR_KIT_SET(selected, (bool v), (v), ensure_extras().selected = v)
    VELMOR_KIT_SET(busy, (bool v), (v), ensure_extras().busy = v)
    VELMOR_KIT_SET(disabled, (bool v), (v), ensure_extras().disabled = v)
    // When what is mounted at this place has this element's kind and id, it stays as it shows
    // now and takes no pointer input, until a render without this mark patches it; elsewhere
    // this element is mounted as it is. A pane whose next content is not ready yet changes once.
    VELMOR_KIT_SET(keep_shown, (bool v = true), (v), ensure_extras().keep_shown = v)
    // Content without controls at its foot (the text of a message): toasts float there, over
    // it, rather than at the window's foot, where buttons are.
    VELMOR_KIT_SET(toast_area, (bool v = true), (v), ensure_extras().toast_area = v)
    // The three looks of the panes: standard, emphasised (suggested: Save, Connect) and light
    // (flat: small row buttons).
    VELMOR_KIT_SET(variant, (ButtonVariant v), (v), ensure_extras().variant = v)
    VELMOR_KIT_SET(emphasised, (), (), ensure_extras().variant = ButtonVariant::suggested)
    VELMOR_KIT_SET(light, (), (), ensure_extras().variant = ButtonVariant::flat)
    VELMOR_KIT_SET(small, (bool v = true), (v), ensure_extras().small = v)
    VELMOR_KIT_SET(selectable, (bool v = true), (v), ensure_extras().selectable = v)
    // A link inside a rich text was clicked; the handler decides what, if anything, opens.
    VELMOR_KIT_SET(on_link, (Handler<LinkClick> h), (std::move(h)), ensure_extras().on_link = std::move(h))
    VELMOR_KIT_SET(on_toggle, (Handler<bool> h), (std::move(h)), ensure_extras().on_toggle = std::move(h))
    // A checkbox's text, drawn as part of it: a click on the text ticks the box.
    VELMOR_KIT_SET(label, (std::string_view t), (t), text_ = std::string(t))

    // Internal: the text of a text, button, checkbox or image leaf.
    Element& set_text(std::string t) {
        text_ = std::move(t);
        return *this;
    }

private:
    static Edges all(Length v) { return {v, v, v, v}; }
    ElementExtras& ensure_extras() {
        if (!extras_) extras_ = std::make_unique<ElementExtras>();
        return *extras_;
    }
    void add_text_child(std::string_view t);
    void append_children(std::vector<Element> cs);

    ElementKind kind_;
    ElementId id_;
    Style style_;
    std::string text_;
    std::vector<Element> children_;
    std::unique_ptr<ElementExtras> extras_;
};

#undef VELMOR_KIT_SET

// Containers and leaves.
Element div();
Element text(std::string_view text);
// A text whose byte ranges are drawn with their own colour or weight.
Element styled_text(std::string_view text, std::vector<Highlight> highlights);
// An icon from the asset source ("icons/star.svg", or only "star"), drawn in the text colour.
Element icon(std::string_view name);
// A picture from a file.
Element image(std::string_view path);
Element checkbox(std::string id, bool checked);
Element button(std::string id, std::string_view label);
Element icon_button(std::string id, std::string_view icon_name);
Element native_widget(std::shared_ptr<NativeWidget> widget);
// Wraps an element so that a right click opens the menu that `builder` makes at that moment.
Element context_menu(Element element, MenuBuilder builder);
// An empty strip as tall as a toast, marked as the toasts' place: a pane whose every row holds
// controls ends in one, so that a toast covers none of them wherever the pane is scrolled.
Element toast_strip();

// The asset path of an icon: "star" → "icons/star.svg"; a path is kept.
std::string icon_path(std::string_view name);

}  // namespace velmor::ui::kit
