/*
 * Provides the GTK widgets beneath the kit's elements: a box that lays out its children by flex
 * rules and paints its element's style, and a list surface that GTK's scrolled window can scroll.
 * A box gets its measuring and allocation from a layout manager, which collects the children to
 * lay out, drops those a fitting box has no room for, and hands the rest to the flex functions.
 * Layout and painting both read the style through the widget's node, which starts out null, so the
 * callbacks check it first. The list forwards allocations and scroll changes to the list state on
 * its node, which does the placing.
 */
#include "ui/kit/widgets.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "ui/kit/events.h"
#include "ui/kit/layout.h"
#include "ui/kit/scroll_native.h"
#include "ui/kit/window.h"

namespace velmor::ui::kit {

// The quark is registered once and the same value comes back on later calls. GLib keeps the
// pointer to the string instead of copying it, so the name has to be a literal or something else
// that outlives its use.
GQuark node_quark() {
    static GQuark quark = g_quark_from_static_string("velmor-kit-node");
    return quark;
}

namespace {

// The layout style for the content inside a scrolling element. Sizes, margins, border, growth and
// position already act on the outer widget, and keeping them here would count them twice. What
// concerns the arrangement of children, such as the direction and the fitting settings, is kept.
Style content_style(const Style& s) {
    Style out = s;
    out.width = out.height = out.min_width = out.min_height = out.max_width = out.max_height = Length{};
    out.grow = 0;
    out.shrink = 1;
    out.basis = Length{};
    out.margin = Edges{};
    out.position = Position::relative;
    out.overflow = Overflow::visible;
    out.background.reset();
    out.border_top = out.border_right = out.border_bottom = out.border_left = 0;
    return out;
}

// Widgets without a node share one static default style. Because that style is static, callers may
// keep the address of the result, as children_of does, without it dangling for such widgets.
const Style& style_of(GtkWidget* w) {
    static const Style plain;
    Node* n = node_of(w);
    return n ? n->element.style() : plain;
}

// A scrolling area with a maximum along its axis is as long as its content up to that maximum.
// GTK's scrolled window would give no natural length, and at least a scrollbar's as its least.
bool bounded_along(const Node* node, Axis axis) {
    // When the widget and its content are the same there is no separate scrolled window to look
    // past.
    if (!node || !node->scrolls || node->widget == node->content) return false;
    const Style& s = node->element.style();
    return axis == Axis::vertical ? s.overflow == Overflow::scroll_y && !s.max_height.is_auto()
                                  : s.overflow == Overflow::scroll_x && !s.max_width.is_auto();
}

// A negative for_size means no constraint and becomes GTK's -1. Other sizes are rounded down, so
// 99.6 asks for 99 and the child never answers for more room than it was offered. For a bounded
// scrolling area the content is measured in place of the scrolled window; its maximum is not
// applied here.
Measure measure_widget(GtkWidget* w, Axis axis, float for_size) {
    if (Node* n = node_of(w); bounded_along(n, axis)) w = n->content;
    int min = 0, nat = 0;
    gtk_widget_measure(w, axis == Axis::horizontal ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL,
                       for_size < 0 ? -1 : static_cast<int>(std::floor(for_size)), &min, &nat, nullptr, nullptr);
    return {static_cast<float>(min), static_cast<float>(nat)};
}

// Two parallel lists: entry i of flex describes entry i of widgets. The flex entries point into
// the elements' styles and their measure functions hold bare widget pointers, so this is good for
// one layout pass and must not be stored.
struct Children {
    std::vector<GtkWidget*> widgets;
    std::vector<FlexChild> flex;
};

Children children_of(GtkWidget* box) {
    Children out;
    for (GtkWidget* c = gtk_widget_get_first_child(box); c; c = gtk_widget_get_next_sibling(c)) {
        // This test looks at GTK's visible flag, not at the child-visible flag that show_fitting
        // sets. A child left out in one pass is therefore collected again in the next and can come
        // back when there is room.
        if (!gtk_widget_should_layout(c)) continue;
        out.widgets.push_back(c);
    }
    out.flex.reserve(out.widgets.size());
    for (GtkWidget* c : out.widgets)
        out.flex.push_back({&style_of(c), [c](Axis a, float f) { return measure_widget(c, a, f); }});
    return out;
}

// A fitting box lays out, `main_size` long, only the leading children that fit and then the
// kept ones; gives the ones it left out and how many leading ones it kept.
std::pair<std::vector<GtkWidget*>, std::size_t> fit_children(const Style& style, Children& children, float main_size) {
    // With six children, fit_kept 1 and three shown, the range to remove runs from 3 to 5:
    // children 3 and 4 go, while 0, 1, 2 and the last one stay. The minimum stops the subtraction
    // from wrapping when fit_kept exceeds the number of children. The ranges below need the shown
    // count to be no greater than the number of children that are not kept.
    const std::size_t shown = fitting_children(style, children.flex, main_size);
    const auto from = static_cast<std::ptrdiff_t>(shown);
    const auto to = static_cast<std::ptrdiff_t>(children.widgets.size() -
                                                std::min<std::size_t>(style.fit_kept, children.widgets.size()));
    std::vector<GtkWidget*> left_out(children.widgets.begin() + from, children.widgets.begin() + to);
    // Both lists lose the same range, since allocation matches rectangles to widgets by index.
    children.widgets.erase(children.widgets.begin() + from, children.widgets.begin() + to);
    children.flex.erase(children.flex.begin() + from, children.flex.begin() + to);
    return {std::move(left_out), shown};
}

// Shows what the box lays out and hides what it left out.
void show_fitting(const Children& laid_out, const std::vector<GtkWidget*>& left_out) {
    for (GtkWidget* c : laid_out.widgets)
        if (!gtk_widget_get_child_visible(c)) gtk_widget_set_child_visible(c, TRUE);
    for (GtkWidget* c : left_out)
        if (gtk_widget_get_child_visible(c)) gtk_widget_set_child_visible(c, FALSE);
}

// The view learns how many leading children the box shows when that changed.
void report_fit(GtkWidget* box, std::size_t shown) {
    Node* node = KIT_BOX(box)->node;
    if (!node || node->fit_shown == shown) return;
    // The new count is stored before the callback runs, so a further pass with the same count
    // stays quiet. An empty fit_shown differs from every count, which makes the first fitting pass
    // report even zero.
    node->fit_shown = shown;
    if (const auto* ex = node->element.extras(); ex && ex->on_fit) call(node, ex->on_fit, FitCount{shown});
}

// The result may refer to the caller's scratch, which must live as long as the result is used.
// Without a node it is the scratch as passed in, a default style in both callers; for scrolled
// content it is a reduced copy of the element's style.
const Style& box_style(KitBox* box, Style& scratch) {
    if (!box->node) return scratch;
    if (!box->content_only) return box->node->element.style();
    scratch = content_style(box->node->element.style());
    return scratch;
}

}  // namespace
}  // namespace velmor::ui::kit

using namespace velmor::ui::kit;

// The layout functions cast their widget to KitBox without asking, so this manager works only on
// that type.
G_DEFINE_TYPE(KitFlexLayout, kit_flex_layout, GTK_TYPE_LAYOUT_MANAGER)

static void kit_flex_layout_measure(GtkLayoutManager*, GtkWidget* widget, GtkOrientation orientation, int for_size,
                                    int* minimum, int* natural, int* minimum_baseline, int* natural_baseline) {
    Style scratch;
    const Style& style = box_style(KIT_BOX(widget), scratch);
    auto children = children_of(widget);
    Axis axis = orientation == GTK_ORIENTATION_HORIZONTAL ? Axis::horizontal : Axis::vertical;
    // Across its lines, a fitting box is as long as the lines of what it shows at that size.
    const Axis main = style.direction == Direction::row ? Axis::horizontal : Axis::vertical;
    // For a row offered a width of 200, the height is taken from just the children shown within
    // 200; the others must not add lines. The result of fit_children is dropped on purpose, as
    // measuring happens for sizes that may never be allocated and must not change what is visible.
    // Along the main axis the full set of children counts.
    if (style.fit_lines > 0 && axis != main && for_size >= 0)
        fit_children(style, children, static_cast<float>(for_size));
    // Results are rounded up so that a fractional need, such as 20.2, gets 21 whole pixels and is
    // not cut short. The natural size is held to at least the minimum, as GTK requires, and -1
    // reports no baseline.
    Measure m = measure_flex(style, children.flex, axis, for_size < 0 ? unbounded : static_cast<float>(for_size));
    *minimum = static_cast<int>(std::ceil(m.minimum));
    *natural = std::max(*minimum, static_cast<int>(std::ceil(m.natural)));
    *minimum_baseline = *natural_baseline = -1;
}

// Visibility is settled first, then the flex rectangles are computed and given out, and callbacks
// and scroll requests come last. Children that were left out have been removed from the lists and
// get no allocation.
static void kit_flex_layout_allocate(GtkLayoutManager*, GtkWidget* widget, int width, int height, int) {
    allocation_came(widget);
    Style scratch;
    const Style& style = box_style(KIT_BOX(widget), scratch);
    auto children = children_of(widget);
    std::optional<std::pair<std::vector<GtkWidget*>, std::size_t>> fit;
    if (style.fit_lines > 0)
        fit = fit_children(style, children, static_cast<float>(style.direction == Direction::row ? width : height));
    if (fit) show_fitting(children, fit->first);
    // A box that no longer fits its children shows all that it hid.
    else if (Node* node = KIT_BOX(widget)->node; node && node->fit_shown.has_value()) {
        show_fitting(children, {});
        // Clearing the count makes the next fitting pass report again, even if it arrives at the
        // number last told to the view.
        node->fit_shown.reset();
    }
    auto rects = layout_flex(style, children.flex, static_cast<float>(width), static_cast<float>(height));
    for (std::size_t i = 0; i < children.widgets.size(); ++i) {
        const Rect& r = rects[i];
        // The edges are rounded, not the sizes, so neighbours meet without a gap or overlap. A
        // child at 10.4 that is 20.3 wide runs from 10 to 31 and gets a width of 21; the next one,
        // starting at 30.7, begins at 31.
        int x = static_cast<int>(std::lround(r.x)), y = static_cast<int>(std::lround(r.y));
        GtkAllocation a{x, y, std::max(0, static_cast<int>(std::lround(r.x + r.width)) - x),
                        std::max(0, static_cast<int>(std::lround(r.y + r.height)) - y)};
        gtk_widget_size_allocate(children.widgets[i], &a, -1);
    }
    // This may run the view's on_fit handler, so it waits until the style and the child list,
    // which point into elements, are no longer needed.
    if (fit) report_fit(widget, fit->second);
    // Scroll requests are applied only on the content box of a scrolling element, and only now
    // that its children have their new places.
    if (KIT_BOX(widget)->content_only && KIT_BOX(widget)->node) apply_scroll_requests(*KIT_BOX(widget)->node);
}

// GTK settles the width first and then asks for the height at that width, which lets wrapped lines
// determine how tall a box is.
static GtkSizeRequestMode kit_flex_layout_request_mode(GtkLayoutManager*, GtkWidget*) {
    return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

static void kit_flex_layout_class_init(KitFlexLayoutClass* klass) {
    auto* lm = GTK_LAYOUT_MANAGER_CLASS(klass);
    lm->measure = kit_flex_layout_measure;
    lm->allocate = kit_flex_layout_allocate;
    lm->get_request_mode = kit_flex_layout_request_mode;
}

static void kit_flex_layout_init(KitFlexLayout*) {}

G_DEFINE_TYPE(KitBox, kit_box, GTK_TYPE_WIDGET)

static void kit_box_dispose(GObject* object) {
    // A GTK widget has to unparent its children itself before it is finalized. Dispose may run
    // more than once; the loop then finds no child and does nothing.
    GtkWidget* w = GTK_WIDGET(object);
    while (GtkWidget* child = gtk_widget_get_first_child(w)) gtk_widget_unparent(child);
    G_OBJECT_CLASS(kit_box_parent_class)->dispose(object);
}

// GSK takes the corners clockwise from the top left, and each radius serves for both directions,
// giving circular corners.
static GskRoundedRect outline_of(const Style& s, const graphene_rect_t& bounds) {
    GskRoundedRect outline;
    graphene_size_t tl = GRAPHENE_SIZE_INIT(s.radius.top_left, s.radius.top_left),
                    tr = GRAPHENE_SIZE_INIT(s.radius.top_right, s.radius.top_right),
                    br = GRAPHENE_SIZE_INIT(s.radius.bottom_right, s.radius.bottom_right),
                    bl = GRAPHENE_SIZE_INIT(s.radius.bottom_left, s.radius.bottom_left);
    gsk_rounded_rect_init(&outline, &bounds, &tl, &tr, &br, &bl);
    return outline;
}

static void append_border(GtkSnapshot* snapshot, const Style& s, const GskRoundedRect& outline) {
    if (!s.has_border() || !s.border_color) return;
    GdkRGBA c = to_rgba(*s.border_color);
    // GSK expects the order top, right, bottom, left. A border without a colour is not drawn,
    // though its widths are still in the style.
    const float widths[4] = {s.border_top, s.border_right, s.border_bottom, s.border_left};
    const GdkRGBA colors[4] = {c, c, c, c};
    gtk_snapshot_append_border(snapshot, &outline, widths, colors);
}

// A scrolling element is GTK's scrolled window over the kit's content, which scrolls and so
// cannot carry the element's border: the box holding the window draws it around the window.
static void snapshot_child(GtkWidget* box, GtkWidget* child, GtkSnapshot* snapshot) {
    gtk_widget_snapshot_child(box, child, snapshot);
    const Node* node = GTK_IS_SCROLLED_WINDOW(child) ? node_of(child) : nullptr;
    graphene_rect_t bounds;
    // Bounds are computed in the box's coordinates because the border is drawn by the box. They
    // cannot be had if the two widgets share no ancestor, and then no border is drawn.
    if (!node || !node->scrolls || !gtk_widget_compute_bounds(child, box, &bounds)) return;
    const Style& s = node->element.style();
    const GskRoundedRect outline = outline_of(s, bounds);
    append_border(snapshot, s, outline);
}

// Paint goes from back to front: shadow, background, gradient, children, border, focus ring.
// Content inside a scrolling element paints only the background and the children, as the rest
// would scroll along with it.
static void kit_box_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    KitBox* box = KIT_BOX(widget);
    if (!box->node) return;
    const Style& s = box->node->element.style();
    const float w = static_cast<float>(gtk_widget_get_width(widget)),
                h = static_cast<float>(gtk_widget_get_height(widget));
    const bool own_paint = !box->content_only;
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, w, h);
    const GskRoundedRect outline = outline_of(s, bounds);
    const bool rounded = s.radius.any();
    if (own_paint && s.shadow) {
        GdkRGBA shadow{0, 0, 0, 0.18f};
        gtk_snapshot_append_outset_shadow(snapshot, &outline, &shadow, 0, 2, 0, 10);
    }
    std::optional<Color> bg = s.background;
    // Pressed wins over hovered, but only if the style has an active background; otherwise a
    // pressed box under the pointer still shows its hover colour.
    if (box->pressed && s.active_background) bg = s.active_background;
    else if (box->hovered && s.hover_background) bg = s.hover_background;
    // A scrolling container paints its background on the content, which fills the viewport.
    if (bg) {
        GdkRGBA c = to_rgba(*bg);
        if (rounded) {
            gtk_snapshot_push_rounded_clip(snapshot, &outline);
            gtk_snapshot_append_color(snapshot, &c, &bounds);
            gtk_snapshot_pop(snapshot);
        } else {
            gtk_snapshot_append_color(snapshot, &c, &bounds);
        }
    }
    if (own_paint && s.gradient) {
        const GskColorStop stops[2] = {{0, to_rgba(s.gradient->from)}, {1, to_rgba(s.gradient->to)}};
        const graphene_point_t left = GRAPHENE_POINT_INIT(0, h / 2), right = GRAPHENE_POINT_INIT(w, h / 2);
        // Each clip pushed has to be popped under the same condition, or the snapshot's stack is
        // left unbalanced.
        if (rounded) gtk_snapshot_push_rounded_clip(snapshot, &outline);
        gtk_snapshot_append_linear_gradient(snapshot, &bounds, &left, &right, stops, 2);
        if (rounded) gtk_snapshot_pop(snapshot);
    }
    const bool clip = own_paint && s.overflow != Overflow::visible;
    if (clip) {
        if (rounded) gtk_snapshot_push_rounded_clip(snapshot, &outline);
        else gtk_snapshot_push_clip(snapshot, &bounds);
    }
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        snapshot_child(widget, c, snapshot);
    // The clip ends before the border is drawn, so the border lies over the children and is not
    // cut by their clip.
    if (clip) gtk_snapshot_pop(snapshot);
    if (own_paint) append_border(snapshot, s, outline);
    // A menu's box reached with Tab shows where the focus is (views draw their own areas' focus).
    const auto* ex = box->node->element.extras();
    if (ex && ex->context_menu && !ex->focus && gtk_widget_has_visible_focus(widget) && App::exists()) {
        GdkRGBA c = to_rgba(App::current().theme().accent);
        const float widths[4] = {2, 2, 2, 2};
        const GdkRGBA colors[4] = {c, c, c, c};
        gtk_snapshot_append_border(snapshot, &outline, widths, colors);
    }
}

static bool tab_first(GtkWidget* child) {
    const Node* node = node_of(child);
    return node && node->element.extras() && node->element.extras()->tab_first;
}

// GTK orders Tab by place; children marked tab-first are reached before the rest. A box that
// takes the focus itself is entered from outside as GTK does.
static gboolean kit_box_focus(GtkWidget* widget, GtkDirectionType direction) {
    auto chain_up = GTK_WIDGET_CLASS(kit_box_parent_class)->focus;
    const bool tab = direction == GTK_DIR_TAB_FORWARD || direction == GTK_DIR_TAB_BACKWARD;
    GtkWidget* current = gtk_widget_get_focus_child(widget);
    const bool outside = !current && !gtk_widget_is_focus(widget);
    // Arrow keys and other directions keep GTK's own handling.
    if (!tab || (outside && gtk_widget_get_focusable(widget))) return chain_up(widget, direction);
    // Given children A, B and C with only B marked, forward order is B, A, C and backward order C,
    // A, B. Within each group the children follow sibling order. With none marked, GTK's ordering
    // applies unchanged.
    std::vector<GtkWidget*> order, rest;
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        (tab_first(c) ? order : rest).push_back(c);
    if (order.empty()) return chain_up(widget, direction);
    order.insert(order.end(), rest.begin(), rest.end());
    if (direction == GTK_DIR_TAB_BACKWARD) std::ranges::reverse(order);
    auto next = order.begin();
    if (current) {
        // The child holding the focus gets the first chance to move it further inside itself; only
        // when it has nowhere left to go does the walk pass to the next child.
        if (gtk_widget_child_focus(current, direction)) return TRUE;
        next = std::ranges::find(order, current);
        if (next != order.end()) ++next;
    }
    for (; next != order.end(); ++next)
        if (gtk_widget_child_focus(*next, direction)) return TRUE;
    // False tells the parent that the focus leaves this box, and the parent carries on from there.
    return FALSE;
}

static void kit_box_class_init(KitBoxClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = kit_box_dispose;
    GTK_WIDGET_CLASS(klass)->snapshot = kit_box_snapshot;
    GTK_WIDGET_CLASS(klass)->focus = kit_box_focus;
    // GTK creates a KitFlexLayout for each box, which is why the class sets no measure or allocate
    // function of its own.
    gtk_widget_class_set_layout_manager_type(GTK_WIDGET_CLASS(klass), KIT_TYPE_FLEX_LAYOUT);
    gtk_widget_class_set_css_name(GTK_WIDGET_CLASS(klass), "kitbox");
}

static void kit_box_init(KitBox* box) {
    box->node = nullptr;
    box->content_only = false;
    box->hovered = box->pressed = false;
}

// ---- KitList: the scrollable surface of a uniform list ----

enum { LIST_PROP_0, LIST_PROP_HADJ, LIST_PROP_VADJ, LIST_PROP_HPOLICY, LIST_PROP_VPOLICY };

// The scrollable interface lets a scrolled window hand its adjustments straight to the list
// instead of wrapping it in a viewport. Its four properties are supplied by the overrides in
// kit_list_class_init.
G_DEFINE_TYPE_WITH_CODE(KitList, kit_list, GTK_TYPE_WIDGET, G_IMPLEMENT_INTERFACE(GTK_TYPE_SCROLLABLE, nullptr))

static void kit_list_value_changed(GtkAdjustment*, gpointer data) {
    KitList* list = KIT_LIST(data);
    if (!list->node || !list->node->list) return;
    // A value that changes while the list is being allocated is handled later, so that sync does
    // not run inside that allocation.
    if (list->node->list->allocating) list->node->list->schedule_sync();
    else list->node->list->sync();
}

// Replaces one adjustment and keeps a reference of its own to the new one. Null in place of an
// existing adjustment puts an empty one there, while null on an empty slot returns early and
// leaves it empty.
static void kit_list_set_adjustment(KitList* list, GtkAdjustment** slot, GtkAdjustment* adj) {
    if (*slot == adj) return;
    if (*slot) {
        // Others may keep the old adjustment alive, so the handler has to go before the reference
        // does, or it would go on calling into this list.
        g_signal_handlers_disconnect_by_data(*slot, list);
        g_object_unref(*slot);
    }
    if (!adj) adj = gtk_adjustment_new(0, 0, 0, 0, 0, 0);
    *slot = GTK_ADJUSTMENT(g_object_ref_sink(adj));
    g_signal_connect(adj, "value-changed", G_CALLBACK(kit_list_value_changed), list);
    gtk_widget_queue_allocate(GTK_WIDGET(list));
}

static void kit_list_set_property(GObject* object, guint id, const GValue* value, GParamSpec* pspec) {
    KitList* list = KIT_LIST(object);
    switch (id) {
    case LIST_PROP_HADJ:
        kit_list_set_adjustment(list, &list->hadjustment, GTK_ADJUSTMENT(g_value_get_object(value)));
        break;
    case LIST_PROP_VADJ:
        kit_list_set_adjustment(list, &list->vadjustment, GTK_ADJUSTMENT(g_value_get_object(value)));
        break;
    case LIST_PROP_HPOLICY: list->hpolicy = static_cast<GtkScrollablePolicy>(g_value_get_enum(value)); break;
    case LIST_PROP_VPOLICY: list->vpolicy = static_cast<GtkScrollablePolicy>(g_value_get_enum(value)); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void kit_list_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
    KitList* list = KIT_LIST(object);
    switch (id) {
    case LIST_PROP_HADJ: g_value_set_object(value, list->hadjustment); break;
    case LIST_PROP_VADJ: g_value_set_object(value, list->vadjustment); break;
    case LIST_PROP_HPOLICY: g_value_set_enum(value, list->hpolicy); break;
    case LIST_PROP_VPOLICY: g_value_set_enum(value, list->vpolicy); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
    }
}

static void kit_list_dispose(GObject* object) {
    KitList* list = KIT_LIST(object);
    for (GtkAdjustment** slot : {&list->hadjustment, &list->vadjustment})
        if (*slot) {
            g_signal_handlers_disconnect_by_data(*slot, list);
            // This also sets the slot to null, so a repeated dispose skips it.
            g_clear_object(slot);
        }
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object))) gtk_widget_unparent(child);
    G_OBJECT_CLASS(kit_list_parent_class)->dispose(object);
}

static void kit_list_measure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
                             int* min_base, int* nat_base) {
    KitList* list = KIT_LIST(widget);
    *minimum = 0;
    *natural = 0;
    if (orientation == GTK_ORIENTATION_VERTICAL && list->node && list->node->element.extras() &&
        list->node->element.extras()->list) {
        // The natural height is that of the whole list up to 400: ten items of 24 ask for 240,
        // thirty would need 720 and ask for 400. The product is taken in double and capped before
        // the conversion, so a huge count cannot overflow the int. The minimum stays 0 because the
        // list can scroll.
        const auto& data = *list->node->element.extras()->list;
        *natural = static_cast<int>(std::min<double>(data.item_height * static_cast<double>(data.count), 400.0));
    }
    *min_base = *nat_base = -1;
}

static void kit_list_size_allocate(GtkWidget* widget, int width, int height, int) {
    KitList* list = KIT_LIST(widget);
    allocation_came(widget);
    // The list has no layout manager, so placing its children is left entirely to the node's list
    // state; without one they get no allocation here.
    if (list->node && list->node->list) list->node->list->place(static_cast<float>(width), static_cast<float>(height));
}

static void kit_list_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(widget)),
                                                static_cast<float>(gtk_widget_get_height(widget)));
    // Rows scrolled partly past an edge are cut at the list's bounds.
    gtk_snapshot_push_clip(snapshot, &bounds);
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        gtk_widget_snapshot_child(widget, c, snapshot);
    gtk_snapshot_pop(snapshot);
}

static void kit_list_class_init(KitListClass* klass) {
    auto* object = G_OBJECT_CLASS(klass);
    object->set_property = kit_list_set_property;
    object->get_property = kit_list_get_property;
    object->dispose = kit_list_dispose;
    auto* widget = GTK_WIDGET_CLASS(klass);
    widget->measure = kit_list_measure;
    widget->size_allocate = kit_list_size_allocate;
    widget->snapshot = kit_list_snapshot;
    // GObject requires an implementer of an interface to override its properties by their exact
    // names. Property ids have to be above zero, hence the unused first entry of the enum.
    g_object_class_override_property(object, LIST_PROP_HADJ, "hadjustment");
    g_object_class_override_property(object, LIST_PROP_VADJ, "vadjustment");
    g_object_class_override_property(object, LIST_PROP_HPOLICY, "hscroll-policy");
    g_object_class_override_property(object, LIST_PROP_VPOLICY, "vscroll-policy");
    gtk_widget_class_set_css_name(widget, "kitlist");
}

static void kit_list_init(KitList* list) {
    list->node = nullptr;
    list->hadjustment = list->vadjustment = nullptr;
    list->hpolicy = list->vpolicy = GTK_SCROLL_MINIMUM;
    // Hidden overflow also limits picking, so parts of rows beyond the list's bounds do not take
    // pointer events.
    gtk_widget_set_overflow(GTK_WIDGET(list), GTK_OVERFLOW_HIDDEN);
}
