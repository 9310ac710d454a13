/*
 * Connects GTK input to the handlers kept in an element's extras. ensure_controllers puts
 * controllers on the node's widget and notes them in the node's bit mask, so calling it again adds
 * just what is lacking. The callbacks are connected without user data: they find the node through
 * the controller's widget and read the element as it is at that moment. A handler may re-render,
 * so code that goes on after one looks the node up again or works from copies. Drags between
 * elements and files from outside both end in deliver_drop, which picks the handler by payload
 * type.
 */
#include "ui/kit/events.h"

#include <algorithm>
#include <vector>

#include "ui/kit/files.h"
#include "ui/kit/native.h"
#include "ui/kit/widgets.h"

namespace velmor::ui::kit {
namespace {

// Bits of Node::controllers, one power of two per kind so that they combine: a node with a click
// and a key controller holds 1 | 4 = 5.
enum Controller : unsigned {
    click_controller = 1,
    motion_controller = 2,
    key_controller = 4,
    scroll_controller = 8,
    drag_controller = 16,
    drop_controller = 32,
    file_drop_controller = 64,
};

// The static makes the registration happen once, since GLib takes a type name a single time. The
// two functions let a GValue own its own heap copy of the payload and delete it when the value is
// unset.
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

// Reads the state of the event being handled, so it means something just while one of the
// controller's signals is running.
Modifiers modifiers_of(GtkEventController* controller) {
    return modifiers_of(gtk_event_controller_get_current_event_state(controller));
}

Node* node_of_controller(GtkEventController* c) { return node_of(gtk_event_controller_get_widget(c)); }

// Opens the element's context menu at `at` (in the node's widget), or under the element.
void open_context_menu(Node* node, std::optional<Point> at) {
    const auto* ex = node->element.extras();
    if (!ex || !ex->context_menu) return;
    // A copy, because the builder may re-render and replace the element that `ex` points into.
    auto builder = ex->context_menu;
    Window& window = *node->window;
    guarded([&] {
        App::WindowScope scope(window.app(), &window);
        Menu menu = builder(window);
        if (menu.items.empty()) return;
        MenuAnchor anchor;
        anchor.element = node->element.element_id().text();
        // The anchor is wanted in the root's coordinates while `at` is in the widget's: with the
        // widget at (100, 40) in the root, a press at (5, 6) becomes (105, 46). Without a point, a
        // root or a transform between them, the anchor carries just the element's id.
        graphene_point_t in{at ? at->x : 0, at ? at->y : 0}, out{};
        GtkWidget* root = GTK_WIDGET(gtk_widget_get_root(node->widget));
        if (at && root && gtk_widget_compute_point(node->widget, root, &in, &out)) anchor.at = Point{out.x, out.y};
        window.open_menu(std::move(menu), anchor);
    });
}

void run_mouse_down(Node* node, const MouseDown& down) {
    const auto* ex = node->element.extras();
    if (!ex) return;
    // Walks a copy of the list, as a handler may re-render and replace the original. Each handler
    // registered for the button runs, in list order.
    for (const auto& [b, handler] : std::vector(ex->on_mouse_down))
        if (b == down.button) call(node, handler, down);
}

void on_pressed(GtkGestureClick* gesture, int n_press, double x, double y, gpointer) {
    Node* node = node_of_controller(GTK_EVENT_CONTROLLER(gesture));
    if (!node) return;
    auto button = static_cast<MouseButton>(gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(gesture)));
    // The pressed look is kept on the box itself and needs a redraw. It ends in on_released, or in
    // set_hover when the pointer leaves first.
    if (auto* box = KIT_IS_BOX(node->content) ? KIT_BOX(node->content) : nullptr;
        box && node->element.style().active_background) {
        box->pressed = true;
        gtk_widget_queue_draw(node->content);
    }
    const auto* ex = node->element.extras();
    if (!ex) return;
    // `used` records whether this element has something to do with the press. It is worked out
    // before run_mouse_down, because `ex` may dangle once a handler has run.
    bool used = false;
    if (ex->on_click && button == MouseButton::left) used = true;
    MouseDown down{
        button, modifiers_of(GTK_EVENT_CONTROLLER(gesture)), n_press, {static_cast<float>(x), static_cast<float>(y)}};
    for (const auto& entry : ex->on_mouse_down) used = used || entry.first == button;
    run_mouse_down(node, down);
    // The handlers may have replaced the node, so the menu and drag checks below start from a
    // fresh lookup and allow for none.
    node = node_of_controller(GTK_EVENT_CONTROLLER(gesture));
    if (node && button == MouseButton::right && node->element.extras() && node->element.extras()->context_menu) {
        open_context_menu(node, Point{static_cast<float>(x), static_cast<float>(y)});
        used = true;
    }
    // A left press on a drag source stays unclaimed, so that moving on starts the drag; a press
    // released in place is a click all the same.
    const bool may_drag = button == MouseButton::left && node && node->element.extras() && node->element.extras()->drag;
    // Claiming the sequence keeps other gestures, such as those of enclosing widgets, from acting
    // on it too. An element with both on_click and drag has `used` and `may_drag` set on a left
    // press, so nothing is claimed.
    if (used && !may_drag) gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

void on_released(GtkGestureClick* gesture, int n_press, double x, double y, gpointer) {
    Node* node = node_of_controller(GTK_EVENT_CONTROLLER(gesture));
    if (!node) return;
    // Cleared before the checks below, so that the pressed look ends for any button and also for
    // elements without on_click.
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
        // A press carried off the element must not leave it drawn as pressed, whether or not a
        // release follows.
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
    // FALSE lets the key travel on to the enclosing widgets; once on_key_down has been called the
    // key counts as handled, whatever the handler did with it.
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
    // Answering "prepare" with null keeps the drag from starting, which covers an element that
    // lost its drag since the controller was added.
    if (!node || !node->element.extras() || !node->element.extras()->drag) return nullptr;
    DragPayload payload = node->element.extras()->drag->payload;
    GValue value = G_VALUE_INIT;
    g_value_init(&value, payload_type());
    // Setting the boxed value copies the payload, and the provider takes its own copy of the
    // value, so the local payload and value can both go when this returns.
    g_value_set_boxed(&value, &payload);
    GdkContentProvider* provider = gdk_content_provider_new_for_value(&value);
    g_value_unset(&value);
    return provider;
}

void on_drag_begin(GtkDragSource* source, GdkDrag* drag, gpointer) {
    Node* node = node_of_controller(GTK_EVENT_CONTROLLER(source));
    if (!node || !node->element.extras() || !node->element.extras()->drag) return;
    // Copied for the same reason as a menu builder: running it may replace the element.
    auto preview = node->element.extras()->drag->preview;
    if (!preview) return;
    Window& window = *node->window;
    guarded([&] {
        App::WindowScope scope(window.app(), &window);
        auto mounted = mount(window, preview(window), node->text);
        GtkWidget* icon = gtk_drag_icon_get_for_drag(drag);
        // The widget is handed over before mounted.release() below empties the pointer. If the
        // preview throws, guarded logs it and the drag goes on without this icon.
        gtk_drag_icon_set_child(GTK_DRAG_ICON(icon), mounted->widget);
        // The icon keeps the preview's widgets; their node lives as long as the drag.
        g_object_set_data_full(G_OBJECT(drag), "velmor-kit-preview", mounted.release(),
                               [](gpointer p) { delete static_cast<Node*>(p); });
    });
}

// Hands `payload` to the node's drop handler of its type; false when it has none.
bool deliver_drop(Node* node, const DragPayload& payload) {
    // Needs a node with extras, which both callers check. The list is copied against a re-render,
    // and the first entry of the payload's type takes the drop; later ones of the same type are
    // not tried. A handler that throws is logged and the drop still counts as taken.
    for (const auto& drop : std::vector(node->element.extras()->drops))
        if (drop.type == payload.type) {
            Window& window = *node->window;
            guarded([&] {
                App::WindowScope scope(window.app(), &window);
                drop.on_drop(payload, window);
            });
            return true;
        }
    return false;
}

gboolean on_drop(GtkDropTarget* target, const GValue* value, double, double, gpointer) {
    Node* node = node_of_controller(GTK_EVENT_CONTROLLER(target));
    if (!node || !node->element.extras() || !G_VALUE_HOLDS(value, payload_type())) return FALSE;
    const auto* payload = static_cast<const DragPayload*>(g_value_get_boxed(value));
    if (!payload) return FALSE;
    // Passes a copy, so that the payload stays whole while the handler runs, whatever becomes of
    // the GValue.
    return deliver_drop(node, DragPayload(*payload));
}

bool takes_dropped_files(const ElementExtras& ex) {
    return std::any_of(ex.drops.begin(), ex.drops.end(),
                       [](const DropTarget& d) { return d.type == typeid(DroppedFiles); });
}

// Files from the file manager arrive as a GdkFileList; only local files have a path.
gboolean on_file_drop(GtkDropTarget* target, const GValue* value, double, double, gpointer) {
    Node* node = node_of_controller(GTK_EVENT_CONTROLLER(target));
    if (!node || !node->element.extras() || !G_VALUE_HOLDS(value, GDK_TYPE_FILE_LIST)) return FALSE;
    auto dropped = std::make_shared<DroppedFiles>();
    auto* files = static_cast<GdkFileList*>(g_value_get_boxed(value));
    GSList* list = files ? gdk_file_list_get_files(files) : nullptr;
    // Files without a local path are skipped: two local files and a remote one give two paths.
    // g_file_get_path allocates the string, hence the g_free.
    for (GSList* l = list; l; l = l->next)
        if (char* path = g_file_get_path(G_FILE(l->data))) {
            dropped->paths.emplace_back(path);
            g_free(path);
        }
    // Frees the list cells alone; the GFile objects still belong to the GdkFileList.
    g_slist_free(list);
    if (dropped->paths.empty()) return FALSE;
    // Wrapped as a payload of type DroppedFiles, so that deliver_drop matches it just as it does a
    // drag between elements.
    return deliver_drop(node, DragPayload{typeid(DroppedFiles), dropped});
}

}  // namespace

namespace {

// As a right press would: its handlers first (they may pick what the menu is for), then the
// menu under the element, found again since the handlers may have replaced its node.
template <class Find>
void open_menu_by_key(Node* node, Find find_again) {
    // Stands for a single press without modifiers, at position zero because no pointer is
    // involved.
    run_mouse_down(node, MouseDown{MouseButton::right, {}, 1, {}});
    if (Node* still = find_again()) open_context_menu(still, std::nullopt);
}

}  // namespace

bool open_context_menu_of_focus(GtkWidget* focus, Node* root) {
    // Climbs from the focused widget towards the root; widgets without a node or extras are passed
    // over. At each level the element's own menu comes before its menu-key target.
    for (GtkWidget* w = focus; w; w = gtk_widget_get_parent(w)) {
        Node* node = node_of(w);
        const auto* ex = node ? node->element.extras() : nullptr;
        if (!ex) continue;
        if (ex->context_menu) {
            // Looks up by widget rather than keeping `node`, which the mouse-down handlers may
            // have replaced.
            open_menu_by_key(node, [w] { return node_of(w); });
            return true;
        }
        if (!ex->menu_key_target) continue;
        // A copy of the name, since the handlers run before the second lookup and may replace the
        // element holding it.
        const std::string target = *ex->menu_key_target;
        Node* found = target.empty() || !root ? nullptr : find_node(*root, target);
        // A named target that is absent or has no context menu ends the search; elements further
        // out are not asked.
        if (!found || !found->element.extras() || !found->element.extras()->context_menu) return false;
        open_menu_by_key(found, [root, &target] { return find_node(*root, target); });
        return true;
    }
    return false;
}

// Safe to repeat after a re-render: the bits are set here and not cleared, so a controller stays
// when its handler goes away, and its callback then finds nothing to call. The widget takes
// ownership of what gtk_widget_add_controller receives.
void ensure_controllers(Node& node) {
    const auto* ex = node.element.extras();
    const Style& s = node.element.style();
    GtkWidget* w = node.widget;
    // For buttons and checkboxes, on_click or an active background alone brings no gesture; a
    // mouse-down handler or a context menu does.
    const bool native_click = node.kind == ElementKind::button || node.kind == ElementKind::checkbox;
    bool wants_click = (ex && ((ex->on_click && !native_click) || !ex->on_mouse_down.empty() || ex->context_menu)) ||
                       (s.active_background && !native_click);
    if (wants_click && !(node.controllers & click_controller)) {
        GtkGesture* g = gtk_gesture_click_new();
        // 0 listens to all buttons. The gesture's default is the primary one, which would miss the
        // right press that opens menus.
        gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(g), 0);
        g_signal_connect(g, "pressed", G_CALLBACK(on_pressed), nullptr);
        g_signal_connect(g, "released", G_CALLBACK(on_released), nullptr);
        gtk_widget_add_controller(w, GTK_EVENT_CONTROLLER(g));
        node.controllers |= click_controller;
    }
    // An active background needs motion as well, because the "leave" signal is what clears the
    // pressed look when the pointer moves off.
    bool wants_motion = s.hover_background || s.active_background || (ex && ex->on_hover);
    if (wants_motion && !(node.controllers & motion_controller)) {
        GtkEventController* c = gtk_event_controller_motion_new();
        // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can
        // cast.
        g_signal_connect(c, "enter", G_CALLBACK(+[](GtkEventControllerMotion* c, double, double, gpointer) {
                             set_hover(GTK_EVENT_CONTROLLER(c), true);
                         }),
                         nullptr);
        g_signal_connect(c, "leave", G_CALLBACK(+[](GtkEventControllerMotion* c, gpointer) {
                             set_hover(GTK_EVENT_CONTROLLER(c), false);
                         }),
                         nullptr);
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
        // Must share an action with the drop target for payload_type() below, or GTK would not let
        // the drop happen.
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
    // Apart from the target above, since that one takes payload_type() and files come as a
    // GdkFileList. An element accepting DroppedFiles gets both.
    if (ex && takes_dropped_files(*ex) && !(node.controllers & file_drop_controller)) {
        GtkDropTarget* t = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
        g_signal_connect(t, "drop", G_CALLBACK(on_file_drop), nullptr);
        gtk_widget_add_controller(w, GTK_EVENT_CONTROLLER(t));
        node.controllers |= file_drop_controller;
    }
}

}  // namespace velmor::ui::kit
