#include "ui/kit/mount.h"

#include <librsvg/rsvg.h>

#include <cmath>
#include <exception>
#include <string>
#include <unordered_map>

#include "platform/log.h"
#include "ui/kit/assets.h"
#include "ui/kit/input.h"
#include "ui/kit/layout.h"
#include "ui/kit/native.h"
#include "ui/kit/window.h"

// ---- KitBox: the container widget; KitFlexLayout: its layout manager ----

G_BEGIN_DECLS
#define KIT_TYPE_BOX (kit_box_get_type())
G_DECLARE_FINAL_TYPE(KitBox, kit_box, KIT, BOX, GtkWidget)
#define KIT_TYPE_FLEX_LAYOUT (kit_flex_layout_get_type())
G_DECLARE_FINAL_TYPE(KitFlexLayout, kit_flex_layout, KIT, FLEX_LAYOUT, GtkLayoutManager)
#define KIT_TYPE_LIST (kit_list_get_type())
G_DECLARE_FINAL_TYPE(KitList, kit_list, KIT, LIST, GtkWidget)
G_END_DECLS

struct _KitBox {
    GtkWidget parent_instance;
    velmor::ui::kit::Node* node;
    bool content_only;  // inside a scrolled window: the node's own sizes belong to the scroller
    bool hovered;
    bool pressed;
};

struct _KitFlexLayout {
    GtkLayoutManager parent_instance;
};

struct _KitList {
    GtkWidget parent_instance;
    velmor::ui::kit::Node* node;
    GtkAdjustment* hadjustment;
    GtkAdjustment* vadjustment;
    GtkScrollablePolicy hpolicy;
    GtkScrollablePolicy vpolicy;
};

namespace velmor::ui::kit {
namespace {

constexpr const char* log_target = "velmor_mail::ui";

GQuark node_quark() {
    static GQuark quark = g_quark_from_static_string("velmor-kit-node");
    return quark;
}

template <class F>
void guarded(F&& f) {
    run_guarded(std::function<void()>(std::ref(f)));
}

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

const Style& style_of(GtkWidget* w) {
    static const Style plain;
    Node* n = node_of(w);
    return n ? n->element.style() : plain;
}

Measure measure_widget(GtkWidget* w, Axis axis, float for_size) {
    int min = 0, nat = 0;
    gtk_widget_measure(w, axis == Axis::horizontal ? GTK_ORIENTATION_HORIZONTAL : GTK_ORIENTATION_VERTICAL,
                       for_size < 0 ? -1 : static_cast<int>(std::floor(for_size)), &min, &nat, nullptr, nullptr);
    return {static_cast<float>(min), static_cast<float>(nat)};
}

struct Children {
    std::vector<GtkWidget*> widgets;
    std::vector<FlexChild> flex;
};

Children children_of(GtkWidget* box) {
    Children out;
    for (GtkWidget* c = gtk_widget_get_first_child(box); c; c = gtk_widget_get_next_sibling(c)) {
        if (!gtk_widget_should_layout(c)) continue;
        out.widgets.push_back(c);
    }
    out.flex.reserve(out.widgets.size());
    for (GtkWidget* c : out.widgets) out.flex.push_back({&style_of(c), [c](Axis a, float f) { return measure_widget(c, a, f); }});
    return out;
}

const Style& box_style(KitBox* box, Style& scratch) {
    if (!box->node) return scratch;
    if (!box->content_only) return box->node->element.style();
    scratch = content_style(box->node->element.style());
    return scratch;
}

}  // namespace
}  // namespace velmor::ui::kit

using namespace velmor::ui::kit;

G_DEFINE_TYPE(KitFlexLayout, kit_flex_layout, GTK_TYPE_LAYOUT_MANAGER)

static void kit_flex_layout_measure(GtkLayoutManager*, GtkWidget* widget, GtkOrientation orientation, int for_size, int* minimum,
                                    int* natural, int* minimum_baseline, int* natural_baseline) {
    Style scratch;
    const Style& style = box_style(KIT_BOX(widget), scratch);
    auto children = children_of(widget);
    Axis axis = orientation == GTK_ORIENTATION_HORIZONTAL ? Axis::horizontal : Axis::vertical;
    Measure m = measure_flex(style, children.flex, axis, for_size < 0 ? unbounded : static_cast<float>(for_size));
    *minimum = static_cast<int>(std::ceil(m.minimum));
    *natural = std::max(*minimum, static_cast<int>(std::ceil(m.natural)));
    *minimum_baseline = *natural_baseline = -1;
}

static void kit_flex_layout_allocate(GtkLayoutManager*, GtkWidget* widget, int width, int height, int) {
    Style scratch;
    const Style& style = box_style(KIT_BOX(widget), scratch);
    auto children = children_of(widget);
    auto rects = layout_flex(style, children.flex, static_cast<float>(width), static_cast<float>(height));
    for (std::size_t i = 0; i < children.widgets.size(); ++i) {
        const Rect& r = rects[i];
        int x = static_cast<int>(std::lround(r.x)), y = static_cast<int>(std::lround(r.y));
        GtkAllocation a{x, y, std::max(0, static_cast<int>(std::lround(r.x + r.width)) - x),
                        std::max(0, static_cast<int>(std::lround(r.y + r.height)) - y)};
        gtk_widget_size_allocate(children.widgets[i], &a, -1);
    }
}

static GtkSizeRequestMode kit_flex_layout_request_mode(GtkLayoutManager*, GtkWidget*) { return GTK_SIZE_REQUEST_HEIGHT_FOR_WIDTH; }

static void kit_flex_layout_class_init(KitFlexLayoutClass* klass) {
    auto* lm = GTK_LAYOUT_MANAGER_CLASS(klass);
    lm->measure = kit_flex_layout_measure;
    lm->allocate = kit_flex_layout_allocate;
    lm->get_request_mode = kit_flex_layout_request_mode;
}

static void kit_flex_layout_init(KitFlexLayout*) {}

G_DEFINE_TYPE(KitBox, kit_box, GTK_TYPE_WIDGET)

static void kit_box_dispose(GObject* object) {
    GtkWidget* w = GTK_WIDGET(object);
    while (GtkWidget* child = gtk_widget_get_first_child(w)) gtk_widget_unparent(child);
    G_OBJECT_CLASS(kit_box_parent_class)->dispose(object);
}

static void kit_box_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    KitBox* box = KIT_BOX(widget);
    if (!box->node) return;
    const Style& s = box->node->element.style();
    const float w = static_cast<float>(gtk_widget_get_width(widget)), h = static_cast<float>(gtk_widget_get_height(widget));
    const bool own_paint = !box->content_only;
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, w, h);
    GskRoundedRect outline;
    graphene_size_t tl = GRAPHENE_SIZE_INIT(s.radius.top_left, s.radius.top_left), tr = GRAPHENE_SIZE_INIT(s.radius.top_right, s.radius.top_right),
                    br = GRAPHENE_SIZE_INIT(s.radius.bottom_right, s.radius.bottom_right),
                    bl = GRAPHENE_SIZE_INIT(s.radius.bottom_left, s.radius.bottom_left);
    gsk_rounded_rect_init(&outline, &bounds, &tl, &tr, &br, &bl);
    const bool rounded = s.radius.any();
    if (own_paint && s.shadow) {
        GdkRGBA shadow{0, 0, 0, 0.18f};
        gtk_snapshot_append_outset_shadow(snapshot, &outline, &shadow, 0, 2, 0, 10);
    }
    std::optional<Color> bg = s.background;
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
    const bool clip = own_paint && s.overflow != Overflow::visible;
    if (clip) {
        if (rounded) gtk_snapshot_push_rounded_clip(snapshot, &outline);
        else gtk_snapshot_push_clip(snapshot, &bounds);
    }
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c)) gtk_widget_snapshot_child(widget, c, snapshot);
    if (clip) gtk_snapshot_pop(snapshot);
    if (own_paint && s.has_border() && s.border_color) {
        GdkRGBA c = to_rgba(*s.border_color);
        const float widths[4] = {s.border_top, s.border_right, s.border_bottom, s.border_left};
        const GdkRGBA colors[4] = {c, c, c, c};
        gtk_snapshot_append_border(snapshot, &outline, widths, colors);
    }
}

static void kit_box_class_init(KitBoxClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = kit_box_dispose;
    GTK_WIDGET_CLASS(klass)->snapshot = kit_box_snapshot;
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

G_DEFINE_TYPE_WITH_CODE(KitList, kit_list, GTK_TYPE_WIDGET, G_IMPLEMENT_INTERFACE(GTK_TYPE_SCROLLABLE, nullptr))

static void kit_list_value_changed(GtkAdjustment*, gpointer data) {
    KitList* list = KIT_LIST(data);
    if (!list->node || !list->node->list) return;
    if (list->node->list->allocating) list->node->list->schedule_sync();
    else list->node->list->sync();
}

static void kit_list_set_adjustment(KitList* list, GtkAdjustment** slot, GtkAdjustment* adj) {
    if (*slot == adj) return;
    if (*slot) {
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
        case LIST_PROP_HADJ: kit_list_set_adjustment(list, &list->hadjustment, GTK_ADJUSTMENT(g_value_get_object(value))); break;
        case LIST_PROP_VADJ: kit_list_set_adjustment(list, &list->vadjustment, GTK_ADJUSTMENT(g_value_get_object(value))); break;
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
            g_clear_object(slot);
        }
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object))) gtk_widget_unparent(child);
    G_OBJECT_CLASS(kit_list_parent_class)->dispose(object);
}

static void kit_list_measure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural, int* min_base, int* nat_base) {
    KitList* list = KIT_LIST(widget);
    *minimum = 0;
    *natural = 0;
    if (orientation == GTK_ORIENTATION_VERTICAL && list->node && list->node->element.extras() && list->node->element.extras()->list) {
        const auto& data = *list->node->element.extras()->list;
        *natural = static_cast<int>(std::min<double>(data.item_height * static_cast<double>(data.count), 400.0));
    }
    *min_base = *nat_base = -1;
}

static void kit_list_size_allocate(GtkWidget* widget, int width, int height, int) {
    KitList* list = KIT_LIST(widget);
    if (list->node && list->node->list) list->node->list->place(static_cast<float>(width), static_cast<float>(height));
}

static void kit_list_snapshot(GtkWidget* widget, GtkSnapshot* snapshot) {
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(gtk_widget_get_width(widget)), static_cast<float>(gtk_widget_get_height(widget)));
    gtk_snapshot_push_clip(snapshot, &bounds);
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c)) gtk_widget_snapshot_child(widget, c, snapshot);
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
    gtk_widget_set_overflow(GTK_WIDGET(list), GTK_OVERFLOW_HIDDEN);
}

// ---- nodes ----

namespace velmor::ui::kit {
namespace {

enum Controller : unsigned {
    click_controller = 1,
    motion_controller = 2,
    key_controller = 4,
    scroll_controller = 8,
    drag_controller = 16,
    drop_controller = 32,
};

GType payload_type() {
    static GType type = g_boxed_type_register_static(
        "VelmorKitDragPayload", [](gpointer p) -> gpointer { return new DragPayload(*static_cast<DragPayload*>(p)); },
        [](gpointer p) { delete static_cast<DragPayload*>(p); });
    return type;
}

Modifiers modifiers_of(GdkModifierType state) {
    Modifiers m;
    m.ctrl = state & GDK_CONTROL_MASK;
    m.alt = state & GDK_ALT_MASK;
    m.shift = state & GDK_SHIFT_MASK;
    m.super = state & GDK_SUPER_MASK;
    return m;
}

Modifiers modifiers_of(GtkEventController* controller) {
    return modifiers_of(gtk_event_controller_get_current_event_state(controller));
}

PangoAttrList* text_attributes(const TextStyle& t, const std::vector<Highlight>* highlights) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (t.size) pango_attr_list_insert(attrs, pango_attr_size_new_absolute(static_cast<int>(*t.size * PANGO_SCALE)));
    if (t.weight) pango_attr_list_insert(attrs, pango_attr_weight_new(static_cast<PangoWeight>(*t.weight)));
    if (t.line_height) pango_attr_list_insert(attrs, pango_attr_line_height_new_absolute(static_cast<int>(*t.line_height * PANGO_SCALE)));
    if (t.color) {
        GdkRGBA c = to_rgba(*t.color);
        auto scale = [](float v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535)); };
        pango_attr_list_insert(attrs, pango_attr_foreground_new(scale(c.red), scale(c.green), scale(c.blue)));
        if (c.alpha < 1) pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(scale(c.alpha)));
    }
    if (highlights) {
        for (const auto& h : *highlights) {
            if (h.color) {
                auto scale = [](float v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535)); };
                PangoAttribute* a = pango_attr_foreground_new(scale(h.color->r), scale(h.color->g), scale(h.color->b));
                a->start_index = static_cast<guint>(h.start);
                a->end_index = static_cast<guint>(h.end);
                pango_attr_list_insert(attrs, a);
            }
            if (h.weight) {
                PangoAttribute* a = pango_attr_weight_new(static_cast<PangoWeight>(*h.weight));
                a->start_index = static_cast<guint>(h.start);
                a->end_index = static_cast<guint>(h.end);
                pango_attr_list_insert(attrs, a);
            }
        }
    }
    return attrs;
}

const char* cursor_name(Cursor c) {
    switch (c) {
        case Cursor::pointer: return "pointer";
        case Cursor::text: return "text";
        case Cursor::grab: return "grab";
        case Cursor::not_allowed: return "not-allowed";
        case Cursor::standard: break;
    }
    return nullptr;
}

template <class E>
void call(Node* node, const Handler<E>& handler, const E& event) {
    if (!handler || !node) return;
    Window& window = *node->window;
    auto h = handler;  // the handler may re-render and replace the node's element
    guarded([&] {
        App::WindowScope scope(window.app(), &window);
        h(event, window);
    });
}

Node* node_of_controller(GtkEventController* c) { return node_of(gtk_event_controller_get_widget(c)); }

// Opens the element's context menu at the pointer.
void open_context_menu(Node* node, double x, double y) {
    const auto* ex = node->element.extras();
    if (!ex || !ex->context_menu) return;
    auto builder = ex->context_menu;
    Window& window = *node->window;
    guarded([&] {
        App::WindowScope scope(window.app(), &window);
        Menu menu = builder(window);
        if (menu.items.empty()) return;
        MenuAnchor anchor;
        anchor.element = node->element.element_id().text();
        graphene_point_t in{static_cast<float>(x), static_cast<float>(y)}, out{};
        GtkWidget* root = GTK_WIDGET(gtk_widget_get_root(node->widget));
        if (root && gtk_widget_compute_point(node->widget, root, &in, &out)) anchor.at = Point{out.x, out.y};
        window.open_menu(std::move(menu), anchor);
    });
}

void on_pressed(GtkGestureClick* gesture, int n_press, double x, double y, gpointer) {
    Node* node = node_of_controller(GTK_EVENT_CONTROLLER(gesture));
    if (!node) return;
    auto button = static_cast<MouseButton>(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)));
    if (auto* box = KIT_IS_BOX(node->content) ? KIT_BOX(node->content) : nullptr; box && node->element.style().active_background) {
        box->pressed = true;
        gtk_widget_queue_draw(node->content);
    }
    const auto* ex = node->element.extras();
    if (!ex) return;
    bool used = false;
    if (ex->on_click && button == MouseButton::left) used = true;
    MouseDown down{button, modifiers_of(GTK_EVENT_CONTROLLER(gesture)), n_press, {static_cast<float>(x), static_cast<float>(y)}};
    for (const auto& [b, handler] : std::vector(ex->on_mouse_down))
        if (b == button) {
            call(node, handler, down);
            used = true;
        }
    node = node_of_controller(GTK_EVENT_CONTROLLER(gesture));
    if (node && button == MouseButton::right && node->element.extras() && node->element.extras()->context_menu) {
        open_context_menu(node, x, y);
        used = true;
    }
    if (used) gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

void on_released(GtkGestureClick* gesture, int n_press, double x, double y, gpointer) {
    Node* node = node_of_controller(GTK_EVENT_CONTROLLER(gesture));
    if (!node) return;
    if (auto* box = KIT_IS_BOX(node->content) ? KIT_BOX(node->content) : nullptr; box && box->pressed) {
        box->pressed = false;
        gtk_widget_queue_draw(node->content);
    }
    auto button = static_cast<MouseButton>(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)));
    const auto* ex = node->element.extras();
    if (!ex || !ex->on_click || button != MouseButton::left) return;
    Click click;
    click.button = button;
    click.modifiers = modifiers_of(GTK_EVENT_CONTROLLER(gesture));
    click.count = n_press;
    click.position = {static_cast<float>(x), static_cast<float>(y)};
    call(node, ex->on_click, click);
}

void set_hover(GtkEventController* controller, bool inside) {
    Node* node = node_of_controller(controller);
    if (!node) return;
    if (KIT_IS_BOX(node->content)) {
        KitBox* box = KIT_BOX(node->content);
        box->hovered = inside;
        if (!inside) box->pressed = false;
        gtk_widget_queue_draw(node->content);
    }
    if (const auto* ex = node->element.extras(); ex && ex->on_hover) call(node, ex->on_hover, Hover{inside});
}

gboolean on_key(GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state, gpointer) {
    Node* node = node_of_controller(GTK_EVENT_CONTROLLER(controller));
    const auto* ex = node ? node->element.extras() : nullptr;
    if (!ex) return FALSE;
    Keystroke k = keystroke_from(keyval, state);
    // A focused element that answers clicks answers Enter and Space as a click.
    if (ex->on_click && ex->focus && !k.modifiers.any() && (k.key == "enter" || k.key == "space")) {
        Click click;
        click.keyboard = true;
        call(node, ex->on_click, click);
        return TRUE;
    }
    if (!ex->on_key_down) return FALSE;
    call(node, ex->on_key_down, KeyDown{std::move(k)});
    return TRUE;
}

gboolean on_scroll(GtkEventControllerScroll* controller, double dx, double dy, gpointer) {
    Node* node = node_of_controller(GTK_EVENT_CONTROLLER(controller));
    if (!node || !node->element.extras() || !node->element.extras()->on_scroll) return FALSE;
    call(node, node->element.extras()->on_scroll, ScrollWheel{static_cast<float>(dx), static_cast<float>(dy)});
    return TRUE;
}

GdkContentProvider* on_drag_prepare(GtkDragSource* source, double, double, gpointer) {
    Node* node = node_of_controller(GTK_EVENT_CONTROLLER(source));
    if (!node || !node->element.extras() || !node->element.extras()->drag) return nullptr;
    DragPayload payload = node->element.extras()->drag->payload;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, payload_type());
    g_value_set_boxed(&value, &payload);
    GdkContentProvider* provider = gdk_content_provider_new_for_value(&value);
    g_value_unset(&value);
    return provider;
}

void on_drag_begin(GtkDragSource* source, GdkDrag* drag, gpointer) {
    Node* node = node_of_controller(GTK_EVENT_CONTROLLER(source));
    if (!node || !node->element.extras() || !node->element.extras()->drag) return;
    auto preview = node->element.extras()->drag->preview;
    if (!preview) return;
    Window& window = *node->window;
    guarded([&] {
        App::WindowScope scope(window.app(), &window);
        auto mounted = mount(window, preview(window), node->text);
        GtkWidget* icon = gtk_drag_icon_get_for_drag(drag);
        gtk_drag_icon_set_child(GTK_DRAG_ICON(icon), mounted->widget);
        // The icon keeps the preview's widgets; their node lives as long as the drag.
        g_object_set_data_full(G_OBJECT(drag), "velmor-kit-preview", mounted.release(), [](gpointer p) { delete static_cast<Node*>(p); });
    });
}

gboolean on_drop(GtkDropTarget* target, const GValue* value, double, double, gpointer) {
    Node* node = node_of_controller(GTK_EVENT_CONTROLLER(target));
    if (!node || !node->element.extras() || !G_VALUE_HOLDS(value, payload_type())) return FALSE;
    const auto* payload = static_cast<const DragPayload*>(g_value_get_boxed(value));
    if (!payload) return FALSE;
    for (const auto& drop : std::vector(node->element.extras()->drops))
        if (drop.type == payload->type) {
            DragPayload copy = *payload;
            Window& window = *node->window;
            guarded([&] {
                App::WindowScope scope(window.app(), &window);
                drop.on_drop(copy, window);
            });
            return TRUE;
        }
    return FALSE;
}

void ensure_controllers(Node& node) {
    const auto* ex = node.element.extras();
    const Style& s = node.element.style();
    GtkWidget* w = node.widget;
    const bool native_click = node.kind == ElementKind::button || node.kind == ElementKind::checkbox;
    bool wants_click = (ex && ((ex->on_click && !native_click) || !ex->on_mouse_down.empty() || ex->context_menu)) ||
                       (s.active_background && !native_click);
    if (wants_click && !(node.controllers & click_controller)) {
        GtkGesture* g = gtk_gesture_click_new();
        gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(g), 0);
        g_signal_connect(g, "pressed", G_CALLBACK(on_pressed), nullptr);
        g_signal_connect(g, "released", G_CALLBACK(on_released), nullptr);
        gtk_widget_add_controller(w, GTK_EVENT_CONTROLLER(g));
        node.controllers |= click_controller;
    }
    bool wants_motion = s.hover_background || s.active_background || (ex && ex->on_hover);
    if (wants_motion && !(node.controllers & motion_controller)) {
        GtkEventController* c = gtk_event_controller_motion_new();
        g_signal_connect(c, "enter", G_CALLBACK(+[](GtkEventControllerMotion* c, double, double, gpointer) { set_hover(GTK_EVENT_CONTROLLER(c), true); }), nullptr);
        g_signal_connect(c, "leave", G_CALLBACK(+[](GtkEventControllerMotion* c, gpointer) { set_hover(GTK_EVENT_CONTROLLER(c), false); }), nullptr);
        gtk_widget_add_controller(w, c);
        node.controllers |= motion_controller;
    }
    const bool key_click = ex && ex->on_click && ex->focus && node.kind == ElementKind::div;
    if (ex && (ex->on_key_down || key_click) && !(node.controllers & key_controller)) {
        GtkEventController* c = gtk_event_controller_key_new();
        g_signal_connect(c, "key-pressed", G_CALLBACK(on_key), nullptr);
        gtk_widget_add_controller(w, c);
        node.controllers |= key_controller;
    }
    if (ex && ex->on_scroll && !(node.controllers & scroll_controller)) {
        GtkEventController* c = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
        g_signal_connect(c, "scroll", G_CALLBACK(on_scroll), nullptr);
        gtk_widget_add_controller(w, c);
        node.controllers |= scroll_controller;
    }
    if (ex && ex->drag && !(node.controllers & drag_controller)) {
        GtkDragSource* d = gtk_drag_source_new();
        gtk_drag_source_set_actions(d, GDK_ACTION_MOVE);
        g_signal_connect(d, "prepare", G_CALLBACK(on_drag_prepare), nullptr);
        g_signal_connect(d, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
        gtk_widget_add_controller(w, GTK_EVENT_CONTROLLER(d));
        node.controllers |= drag_controller;
    }
    if (ex && !ex->drops.empty() && !(node.controllers & drop_controller)) {
        GtkDropTarget* t = gtk_drop_target_new(payload_type(), GDK_ACTION_MOVE);
        g_signal_connect(t, "drop", G_CALLBACK(on_drop), nullptr);
        gtk_widget_add_controller(w, GTK_EVENT_CONTROLLER(t));
        node.controllers |= drop_controller;
    }
}

void attach(Node& node, GtkWidget* widget) {
    g_object_ref_sink(widget);
    g_object_set_qdata(G_OBJECT(widget), node_quark(), &node);
}

// ---- per kind ----

void update_label(Node& node, GtkLabel* label, bool restyle) {
    const Element& el = node.element;
    if (g_strcmp0(gtk_label_get_text(label), el.text().c_str()) != 0) gtk_label_set_text(label, el.text().c_str());
    if (!restyle) return;
    PangoAttrList* attrs = text_attributes(node.text, el.extras() ? &el.extras()->highlights : nullptr);
    gtk_label_set_attributes(label, attrs);
    pango_attr_list_unref(attrs);
    gtk_label_set_ellipsize(label, node.text.truncate ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    gtk_label_set_single_line_mode(label, node.text.truncate);
    gtk_label_set_wrap(label, !node.text.truncate);
}

void update_icon(Node& node) {
    const auto* ex = node.element.extras();
    std::string path = ex ? ex->icon : std::string();
    const Style& s = node.element.style();
    int size = static_cast<int>(s.width.resolve(0, 16));
    Color color = node.text.color.value_or(Color{});
    int scale = gtk_widget_get_scale_factor(node.widget);
    GdkTexture* texture = path.empty() ? nullptr : icon_texture(path, color, size, scale);
    gtk_image_set_from_paintable(GTK_IMAGE(node.widget), GDK_PAINTABLE(texture));
    gtk_image_set_pixel_size(GTK_IMAGE(node.widget), size);
}

void update_button(Node& node) {
    const Element& el = node.element;
    const auto* ex = el.extras();
    GtkWidget* button = node.widget;
    GtkWidget* box = gtk_button_get_child(GTK_BUTTON(button));
    GtkWidget* spinner = gtk_widget_get_first_child(box);
    GtkWidget* image = gtk_widget_get_next_sibling(spinner);
    GtkWidget* label = gtk_widget_get_next_sibling(image);
    const bool busy = ex && ex->busy;
    gtk_widget_set_visible(spinner, busy);
    gtk_spinner_set_spinning(GTK_SPINNER(spinner), busy);
    std::string icon = ex ? ex->icon : std::string();
    gtk_widget_set_visible(image, !icon.empty());
    if (!icon.empty()) {
        GdkTexture* t = icon_texture(icon, node.text.color.value_or(Color{}), 16, gtk_widget_get_scale_factor(button));
        gtk_image_set_from_paintable(GTK_IMAGE(image), GDK_PAINTABLE(t));
        gtk_image_set_pixel_size(GTK_IMAGE(image), 16);
    }
    gtk_widget_set_visible(label, !el.text().empty());
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(label)), el.text().c_str()) != 0) gtk_label_set_text(GTK_LABEL(label), el.text().c_str());
    gtk_widget_set_sensitive(button, !(ex && ex->disabled));
    auto set_class = [button](const char* name, bool on) {
        if (on) gtk_widget_add_css_class(button, name);
        else gtk_widget_remove_css_class(button, name);
    };
    ButtonVariant v = ex ? ex->variant : ButtonVariant::standard;
    set_class("flat", v == ButtonVariant::flat);
    set_class("suggested-action", v == ButtonVariant::suggested);
    set_class("destructive-action", v == ButtonVariant::destructive);
    set_class("kit-selected", ex && ex->selected);
    set_class("kit-busy", busy);
    set_class("image-button", el.text().empty() && !icon.empty());
}

void update_input(Node& node) {
    const auto& state = node.element.extras()->input;
    const bool fresh = state != node.input;
    if (node.kind == ElementKind::input) {
        GtkEditable* editable = GTK_EDITABLE(node.content);
        if ((fresh || state->revision != node.input_revision) && state->text != gtk_editable_get_text(editable)) {
            node.guard = true;
            gtk_editable_set_text(editable, state->text.c_str());
            gtk_editable_set_position(editable, -1);
            node.guard = false;
        }
        gtk_entry_set_placeholder_text(GTK_ENTRY(node.content), state->placeholder.empty() ? nullptr : state->placeholder.c_str());
        // A plain entry with hidden text offers no reveal icon, unlike a password entry.
        if (gtk_entry_get_visibility(GTK_ENTRY(node.content)) == state->masked) {
            gtk_entry_set_visibility(GTK_ENTRY(node.content), !state->masked);
            gtk_entry_set_input_purpose(GTK_ENTRY(node.content),
                                        state->masked ? GTK_INPUT_PURPOSE_PASSWORD : GTK_INPUT_PURPOSE_FREE_FORM);
        }
    } else {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(node.content));
        GtkTextIter start, end;
        gtk_text_buffer_get_bounds(buffer, &start, &end);
        char* current = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
        if ((fresh || state->revision != node.input_revision) && state->text != current) {
            node.guard = true;
            gtk_text_buffer_set_text(buffer, state->text.c_str(), static_cast<int>(state->text.size()));
            node.guard = false;
        }
        g_free(current);
    }
    node.input = state;
    node.input_revision = state->revision;
}

void update_widget(Node& node, const Element* old, const TextStyle& old_text) {
    const Element& el = node.element;
    const auto* ex = el.extras();
    const auto* old_ex = old ? old->extras() : nullptr;
    GtkWidget* w = node.widget;
    const bool restyled = !old || old->style() != el.style();
    const bool retexted = !old || old_text != node.text;
    const std::string name = el.element_id().text();
    if (g_strcmp0(gtk_widget_get_name(w), name.c_str()) != 0 && !name.empty()) gtk_widget_set_name(w, name.c_str());
    const char* tip = ex && !ex->tooltip.empty() ? ex->tooltip.c_str() : nullptr;
    if (g_strcmp0(gtk_widget_get_tooltip_text(w), tip) != 0) gtk_widget_set_tooltip_text(w, tip);
    if (!old || old->style().cursor != el.style().cursor) gtk_widget_set_cursor_from_name(w, cursor_name(el.style().cursor));
    if (gtk_widget_get_opacity(w) != el.style().opacity) gtk_widget_set_opacity(w, el.style().opacity);
    if (ex && ex->focus && node.kind == ElementKind::div) {
        gtk_widget_set_focusable(node.content, TRUE);
        gtk_widget_set_focus_on_click(node.content, TRUE);
    }
    switch (node.kind) {
        case ElementKind::div:
            // Only a change of style moves or repaints anything; children see to their own.
            if (old && restyled) {
                gtk_widget_queue_resize(node.content);
                gtk_widget_queue_draw(node.content);
            }
            break;
        case ElementKind::text: {
            const bool marks_changed = !old || (old_ex ? old_ex->highlights : std::vector<Highlight>{}) != (ex ? ex->highlights : std::vector<Highlight>{});
            if (!old || old->text() != el.text() || retexted || marks_changed) update_label(node, GTK_LABEL(w), !old || retexted || marks_changed);
            break;
        }
        case ElementKind::icon:
            if (!old || restyled || retexted || !old_ex || !ex || old_ex->icon != ex->icon) update_icon(node);
            break;
        case ElementKind::image:
            if (!el.text().empty()) gtk_picture_set_filename(GTK_PICTURE(w), el.text().c_str());
            break;
        case ElementKind::checkbox:
            node.guard = true;
            gtk_check_button_set_active(GTK_CHECK_BUTTON(w), ex && ex->checked);
            node.guard = false;
            gtk_widget_set_sensitive(w, !(ex && ex->disabled));
            break;
        case ElementKind::button:
            if (!old || retexted || !old_ex || !ex || old->text() != el.text() || old_ex->icon != ex->icon || old_ex->busy != ex->busy ||
                old_ex->disabled != ex->disabled || old_ex->selected != ex->selected || old_ex->variant != ex->variant)
                update_button(node);
            break;
        case ElementKind::input:
        case ElementKind::text_area:
            if (ex && ex->input) update_input(node);
            gtk_widget_set_sensitive(node.content, !(ex && ex->disabled));
            break;
        case ElementKind::list:
            if (node.list) {
                auto& data = *ex->list;
                // A list rendered without a scroll handle of its own keeps its position.
                if (node.list->scroll && node.list->scroll != data.scroll && data.scroll->offset == 0 && !data.scroll->pending_item)
                    data.scroll->offset = node.list->scroll->offset;
                node.list->scroll = data.scroll;
                node.list->stale = true;
                data.scroll->changed = [list = node.content] {
                    if (Node* n = node_of(list); n && n->list) n->list->schedule_sync();
                };
                node.list->sync();
            }
            break;
        case ElementKind::native: break;
    }
    ensure_controllers(node);
}

void text_entry_changed(GtkEditable* editable, gpointer) {
    Node* node = node_of(GTK_WIDGET(editable));
    if (!node || node->guard || !node->input) return;
    auto state = node->input;
    std::string text = gtk_editable_get_text(editable);
    guarded([&] {
        App::WindowScope scope(node->window->app(), node->window);
        state->edited(std::move(text));
    });
}

void text_area_changed(GtkTextBuffer* buffer, gpointer data) {
    Node* node = node_of(GTK_WIDGET(data));
    if (!node || node->guard || !node->input) return;
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string copy = text;
    g_free(text);
    auto state = node->input;
    guarded([&] {
        App::WindowScope scope(node->window->app(), node->window);
        state->edited(std::move(copy));
    });
}

void create_widgets(Node& node) {
    const Element& el = node.element;
    const auto* ex = el.extras();
    switch (node.kind) {
        case ElementKind::div: {
            GtkWidget* box = GTK_WIDGET(g_object_new(KIT_TYPE_BOX, nullptr));
            KIT_BOX(box)->node = &node;
            node.scrolls = el.style().overflow == Overflow::scroll_y || el.style().overflow == Overflow::scroll_x;
            if (node.scrolls) {
                GtkWidget* scroller = gtk_scrolled_window_new();
                const bool vertical = el.style().overflow == Overflow::scroll_y;
                gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), vertical ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC,
                                               vertical ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER);
                KIT_BOX(box)->content_only = true;
                gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), box);
                node.widget = scroller;
                attach(node, scroller);
                g_object_set_qdata(G_OBJECT(box), node_quark(), &node);
            } else {
                node.widget = box;
                attach(node, box);
            }
            node.content = box;
            break;
        }
        case ElementKind::text: {
            GtkWidget* label = gtk_label_new(nullptr);
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            node.widget = node.content = label;
            attach(node, label);
            break;
        }
        case ElementKind::icon:
            node.widget = node.content = gtk_image_new();
            attach(node, node.widget);
            break;
        case ElementKind::image:
            node.widget = node.content = gtk_picture_new();
            gtk_picture_set_can_shrink(GTK_PICTURE(node.widget), TRUE);
            attach(node, node.widget);
            break;
        case ElementKind::checkbox: {
            GtkWidget* check = gtk_check_button_new();
            g_signal_connect(check, "toggled", G_CALLBACK(+[](GtkCheckButton* b, gpointer) {
                                 Node* node = node_of(GTK_WIDGET(b));
                                 if (!node || node->guard || !node->element.extras()) return;
                                 bool active = gtk_check_button_get_active(b);
                                 const auto* ex = node->element.extras();
                                 // Controlled: the view decides; the widget shows what it says.
                                 node->guard = true;
                                 gtk_check_button_set_active(b, ex->checked);
                                 node->guard = false;
                                 if (ex->on_toggle) call(node, ex->on_toggle, active);
                                 else if (ex->on_click) call(node, ex->on_click, Click{});
                             }),
                             nullptr);
            node.widget = node.content = check;
            attach(node, check);
            break;
        }
        case ElementKind::button: {
            GtkWidget* button = gtk_button_new();
            GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            gtk_box_append(GTK_BOX(box), gtk_spinner_new());
            gtk_box_append(GTK_BOX(box), gtk_image_new());
            gtk_box_append(GTK_BOX(box), gtk_label_new(nullptr));
            gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
            gtk_button_set_child(GTK_BUTTON(button), box);
            g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer) {
                                 Node* node = node_of(GTK_WIDGET(b));
                                 if (!node || !node->element.extras()) return;
                                 const auto* ex = node->element.extras();
                                 if (ex->busy || ex->disabled || !ex->on_click) return;
                                 call(node, ex->on_click, Click{});
                             }),
                             nullptr);
            node.widget = node.content = button;
            attach(node, button);
            break;
        }
        case ElementKind::input: {
            GtkWidget* entry = gtk_entry_new();
            g_signal_connect(entry, "changed", G_CALLBACK(text_entry_changed), nullptr);
            g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry* e, gpointer) {
                                 Node* node = node_of(GTK_WIDGET(e));
                                 if (!node || !node->input) return;
                                 auto state = node->input;
                                 guarded([&] {
                                     App::WindowScope scope(node->window->app(), node->window);
                                     state->submitted();
                                 });
                             }),
                             nullptr);
            // Enter with the secondary modifier submits too; GTK activates on a bare Enter only.
            GtkEventController* keys = gtk_event_controller_key_new();
            g_signal_connect(keys, "key-pressed",
                             G_CALLBACK(+[](GtkEventControllerKey* c, guint keyval, guint, GdkModifierType state, gpointer) -> gboolean {
                                 const bool enter = keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
                                 if (!enter || (state & GDK_MODIFIER_MASK & ~GDK_LOCK_MASK) != GDK_CONTROL_MASK) return GDK_EVENT_PROPAGATE;
                                 g_signal_emit_by_name(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(c)), "activate");
                                 return GDK_EVENT_STOP;
                             }),
                             nullptr);
            gtk_widget_add_controller(entry, keys);
            node.widget = node.content = entry;
            attach(node, entry);
            break;
        }
        case ElementKind::text_area: {
            GtkWidget* scroller = gtk_scrolled_window_new();
            GtkWidget* view = gtk_text_view_new();
            gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
            gtk_widget_add_css_class(scroller, "frame");
            gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), view);
            node.widget = scroller;
            node.content = view;
            attach(node, scroller);
            g_object_set_qdata(G_OBJECT(view), node_quark(), &node);
            g_signal_connect(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), "changed", G_CALLBACK(text_area_changed), view);
            break;
        }
        case ElementKind::list: {
            GtkWidget* scroller = gtk_scrolled_window_new();
            gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
            GtkWidget* list = GTK_WIDGET(g_object_new(KIT_TYPE_LIST, nullptr));
            KIT_LIST(list)->node = &node;
            gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), list);
            node.widget = scroller;
            node.content = list;
            attach(node, scroller);
            g_object_set_qdata(G_OBJECT(list), node_quark(), &node);
            node.list = std::make_unique<ListMount>();
            node.list->owner = &node;
            break;
        }
        case ElementKind::native: {
            GtkWidget* native = ex && ex->native ? ex->native->widget : nullptr;
            if (!native) native = gtk_label_new(nullptr);
            if (gtk_widget_get_parent(native)) gtk_widget_unparent(native);
            node.widget = node.content = native;
            attach(node, native);
            break;
        }
    }
}

bool same_shape(const Node& node, const Element& el) {
    if (node.kind != el.kind()) return false;
    if (node.kind == ElementKind::div) {
        bool scrolls = el.style().overflow == Overflow::scroll_y || el.style().overflow == Overflow::scroll_x;
        if (scrolls != node.scrolls) return false;
        if (scrolls && el.style().overflow != node.element.style().overflow) return false;
    }
    if (node.kind == ElementKind::native) {
        const auto* a = node.element.extras();
        const auto* b = el.extras();
        if (!a || !b || a->native != b->native) return false;
    }
    return true;
}

void place_children(Node& node, std::vector<Element> elements);

void fill(Node& node, const TextStyle& inherited, const Element* old) {
    const TextStyle old_text = node.text;
    node.text = inherited.under(node.element.style().text);
    std::vector<Element> kids = std::move(node.element.children());
    node.element.children().clear();
    update_widget(node, old, old_text);
    if (node.kind == ElementKind::div) place_children(node, std::move(kids));
}

void place_children(Node& node, std::vector<Element> elements) {
    std::unordered_map<std::string, std::unique_ptr<Node>*> keyed;
    std::vector<std::unique_ptr<Node>*> unkeyed;
    for (auto& child : node.children) {
        const auto& id = child->element.element_id();
        if (!id.empty()) keyed.emplace(id.text(), &child);
        else unkeyed.push_back(&child);
    }
    std::vector<std::unique_ptr<Node>> next;
    next.reserve(elements.size());
    std::size_t positional = 0;
    for (auto& el : elements) {
        std::unique_ptr<Node>* match = nullptr;
        if (!el.element_id().empty()) {
            auto it = keyed.find(el.element_id().text());
            if (it != keyed.end() && *it->second) match = it->second;
        } else if (positional < unkeyed.size()) {
            match = unkeyed[positional++];
        }
        if (match && *match && same_shape(**match, el)) {
            std::unique_ptr<Node> reused = std::move(*match);
            patch(reused, std::move(el), node.text);
            next.push_back(std::move(reused));
        } else {
            next.push_back(mount(*node.window, std::move(el), node.text));
        }
    }
    // Whatever is left behind goes now; its widgets leave the box.
    node.children.clear();
    node.children = std::move(next);
    GtkWidget* prev = nullptr;
    for (auto& child : node.children) {
        GtkWidget* w = child->widget;
        if (gtk_widget_get_parent(w) != node.content) {
            if (gtk_widget_get_parent(w)) gtk_widget_unparent(w);
            gtk_widget_insert_after(w, node.content, prev);
        } else if (gtk_widget_get_prev_sibling(w) != prev) {
            gtk_widget_insert_after(w, node.content, prev);
        }
        prev = w;
    }
}

}  // namespace

Node::Node(Window& window, ElementKind kind) : window(&window), kind(kind), element(kind) {}

Node::~Node() {
    list.reset();
    children.clear();
    if (content && content != widget) g_object_set_qdata(G_OBJECT(content), node_quark(), nullptr);
    if (content && KIT_IS_BOX(content)) KIT_BOX(content)->node = nullptr;
    if (content && KIT_IS_LIST(content)) KIT_LIST(content)->node = nullptr;
    if (widget) {
        g_object_set_qdata(G_OBJECT(widget), node_quark(), nullptr);
        if (gtk_widget_get_parent(widget)) gtk_widget_unparent(widget);
        g_object_unref(widget);
    }
}

Node* node_of(GtkWidget* widget) {
    return widget ? static_cast<Node*>(g_object_get_qdata(G_OBJECT(widget), node_quark())) : nullptr;
}

std::unique_ptr<Node> mount(Window& window, Element element, const TextStyle& inherited) {
    auto node = std::make_unique<Node>(window, element.kind());
    node->element = std::move(element);
    create_widgets(*node);
    fill(*node, inherited, nullptr);
    return node;
}

void patch(std::unique_ptr<Node>& node, Element element, const TextStyle& inherited) {
    if (!same_shape(*node, element)) {
        node = mount(*node->window, std::move(element), inherited);
        return;
    }
    Element old = std::move(node->element);
    node->element = std::move(element);
    fill(*node, inherited, &old);
}

Node* find_node(Node& root, std::string_view id) {
    if (!root.element.element_id().empty() && root.element.element_id().text() == id) return &root;
    for (auto& c : root.children)
        if (Node* n = find_node(*c, id)) return n;
    if (root.list)
        for (auto& [ix, item] : root.list->items)
            if (Node* n = find_node(*item, id)) return n;
    return nullptr;
}

Node* find_focus_node(Node& root, std::uint64_t handle) {
    if (const auto* ex = root.element.extras(); ex && ex->focus && ex->focus->id() == handle) return &root;
    for (auto& c : root.children)
        if (Node* n = find_focus_node(*c, handle)) return n;
    return nullptr;
}

namespace {

GtkAdjustment* vadjustment_of(Node& node) { return KIT_LIST(node.content)->vadjustment; }

}  // namespace

void ListMount::schedule_sync() {
    if (sync_scheduled || !owner) return;
    sync_scheduled = true;
    gtk_widget_add_tick_callback(
        owner->content,
        [](GtkWidget* widget, GdkFrameClock*, gpointer) -> gboolean {
            if (Node* n = node_of(widget); n && n->list) {
                n->list->sync_scheduled = false;
                n->list->sync();
            }
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

void ListMount::sync() {
    Node& node = *owner;
    const auto* ex = node.element.extras();
    if (!ex || !ex->list) return;
    const UniformListData& data = *ex->list;
    ListScrollState& state = *data.scroll;
    GtkAdjustment* adj = vadjustment_of(node);
    state.viewport = height;
    if (adj) state.offset = static_cast<float>(gtk_adjustment_get_value(adj));
    if (height > 0 && apply_pending_scroll(state, data.item_height, data.count) && adj) {
        allocating = true;
        gtk_adjustment_configure(adj, state.offset, 0, data.item_height * static_cast<double>(data.count), data.item_height, height * 0.9, height);
        allocating = false;
    }
    ItemRange want = visible_range(state.offset, height, data.item_height, data.count);
    if (stale || want != range) {
        // Items that left the range go to the pool, to be patched with the next ones.
        for (auto it = items.begin(); it != items.end();) {
            if (stale || it->first < want.begin || it->first >= want.end) {
                gtk_widget_set_child_visible(it->second->widget, FALSE);
                pool.push_back(std::move(it->second));
                it = items.erase(it);
            } else {
                ++it;
            }
        }
        for (std::size_t i = want.begin; i < want.end;) {
            if (items.contains(i)) {
                ++i;
                continue;
            }
            std::size_t run_end = i;
            while (run_end < want.end && !items.contains(run_end)) ++run_end;
            std::vector<Element> built;
            guarded([&] {
                App::WindowScope scope(node.window->app(), node.window);
                built = data.build(i, run_end, *node.window);
            });
            for (std::size_t k = 0; k < built.size() && i + k < run_end; ++k) {
                std::unique_ptr<Node> item;
                if (!pool.empty()) {
                    item = std::move(pool.back());
                    pool.pop_back();
                    patch(item, std::move(built[k]), node.text);
                } else {
                    item = mount(*node.window, std::move(built[k]), node.text);
                }
                if (gtk_widget_get_parent(item->widget) != node.content) {
                    if (gtk_widget_get_parent(item->widget)) gtk_widget_unparent(item->widget);
                    gtk_widget_set_parent(item->widget, node.content);
                }
                gtk_widget_set_child_visible(item->widget, TRUE);
                items[i + k] = std::move(item);
                ++bound;
            }
            i = run_end;
        }
        while (pool.size() > list_overscan * 2) pool.pop_back();
        range = want;
        stale = false;
    }
    gtk_widget_queue_allocate(node.content);
}

void ListMount::place(float w, float h) {
    Node& node = *owner;
    const auto* ex = node.element.extras();
    if (!ex || !ex->list) return;
    const UniformListData& data = *ex->list;
    ListScrollState& state = *data.scroll;
    allocating = true;
    const bool resized = h != height;
    width = w;
    height = h;
    state.viewport = h;
    if (GtkAdjustment* adj = vadjustment_of(node)) {
        state.offset = clamp_offset(static_cast<float>(gtk_adjustment_get_value(adj)), h, data.item_height, data.count);
        gtk_adjustment_configure(adj, state.offset, 0, data.item_height * static_cast<double>(data.count), data.item_height, h * 0.9, h);
    }
    allocating = false;
    // New items are built before the next layout, never during this one.
    if (resized || state.pending_item || visible_range(state.offset, h, data.item_height, data.count) != range) schedule_sync();
    for (auto& [ix, item] : items) {
        int min = 0, nat = 0;
        gtk_widget_measure(item->widget, GTK_ORIENTATION_VERTICAL, static_cast<int>(w), &min, &nat, nullptr, nullptr);
        GtkAllocation a{0, static_cast<int>(std::lround(data.item_height * static_cast<double>(ix) - state.offset)), static_cast<int>(w),
                        static_cast<int>(std::lround(data.item_height))};
        gtk_widget_size_allocate(item->widget, &a, -1);
    }
}

GdkRGBA to_rgba(const Color& c) { return {c.r, c.g, c.b, c.a}; }

GdkTexture* icon_texture(std::string_view path, const Color& color, int size, int scale) {
    static std::unordered_map<std::string, GdkTexture*> cache;
    std::string key = std::string(path) + "|" + color.hex_text() + "|" + std::to_string(size) + "|" + std::to_string(scale);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto bytes = asset_source().load(path);
    GdkTexture* texture = nullptr;
    if (bytes && *bytes) {
        std::string svg = recolor_svg(**bytes, color);
        GError* error = nullptr;
        RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &error);
        if (handle) {
            const int px = std::max(1, size * scale);
            cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px);
            cairo_t* cr = cairo_create(surface);
            RsvgRectangle viewport{0, 0, static_cast<double>(px), static_cast<double>(px)};
            rsvg_handle_render_document(handle, cr, &viewport, nullptr);
            cairo_destroy(cr);
            cairo_surface_flush(surface);
            GBytes* pixels = g_bytes_new(cairo_image_surface_get_data(surface), static_cast<gsize>(cairo_image_surface_get_stride(surface)) * px);
            texture = gdk_memory_texture_new(px, px, GDK_MEMORY_DEFAULT, pixels, static_cast<gsize>(cairo_image_surface_get_stride(surface)));
            g_bytes_unref(pixels);
            cairo_surface_destroy(surface);
            g_object_unref(handle);
        } else {
            log::warn(log_target, std::string("could not read icon ") + std::string(path) + ": " + (error ? error->message : "?"));
            g_clear_error(&error);
        }
    } else if (!bytes) {
        log::warn(log_target, bytes.error());
    }
    // Misses are cached too, so a missing icon is reported once.
    cache.emplace(std::move(key), texture);
    return texture;
}

}  // namespace velmor::ui::kit
