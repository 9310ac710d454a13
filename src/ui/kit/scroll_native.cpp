#include "ui/kit/scroll_native.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/kit/events.h"
#include "ui/kit/scroll.h"
#include "ui/kit/window.h"

namespace velmor::ui::kit {
namespace {

GtkAdjustment* adjustment_of(const Node& node) {
    auto* scroller = GTK_SCROLLED_WINDOW(node.widget);
    return node.element.style().overflow == Overflow::scroll_x ? gtk_scrolled_window_get_hadjustment(scroller)
                                                               : gtk_scrolled_window_get_vadjustment(scroller);
}

// The handlers reach the node through its content box, which forgets the node when it goes.
ScrollState* state_of(GtkWidget* box) {
    Node* node = node_of(box);
    return node ? node->scroll.get() : nullptr;
}

// The view learns what the area shows: its position, or its lengths after a layout.
void report_extent(GtkWidget* box, GtkAdjustment* adj) {
    Node* node = node_of(box);
    const auto* ex = node ? node->element.extras() : nullptr;
    if (!ex || !ex->on_scroll_extent) return;
    call(node, ex->on_scroll_extent,
         ScrollExtent{static_cast<float>(gtk_adjustment_get_value(adj)),
                      static_cast<float>(gtk_adjustment_get_page_size(adj)),
                      static_cast<float>(gtk_adjustment_get_upper(adj))});
}

void on_value_changed(GtkAdjustment* adj, gpointer box) {
    ScrollState* state = state_of(GTK_WIDGET(box));
    if (!state) return;
    if (!state->offset_pending) state->offset = static_cast<float>(gtk_adjustment_get_value(adj));
    report_extent(GTK_WIDGET(box), adj);
}

void on_bounds_changed(GtkAdjustment* adj, gpointer box) {
    ScrollState* state = state_of(GTK_WIDGET(box));
    if (!state) return;
    state->viewport = static_cast<float>(gtk_adjustment_get_page_size(adj));
    state->content = static_cast<float>(gtk_adjustment_get_upper(adj));
    report_extent(GTK_WIDGET(box), adj);
}

// A set offset goes to the adjustment before the next layout, room made for it, so that the
// viewport keeps it within the content's new length in the same frame. A child's place is known
// only after a layout: the offset that shows it is set for the frame after.
void put_offset(Node& node, ScrollState& state) {
    GtkAdjustment* adj = adjustment_of(node);
    const double page = gtk_adjustment_get_page_size(adj);
    const double upper = std::max(gtk_adjustment_get_upper(adj), state.offset + page);
    state.offset_pending = false;
    gtk_adjustment_configure(adj, state.offset, 0, upper, gtk_adjustment_get_step_increment(adj),
                             gtk_adjustment_get_page_increment(adj), page);
    // Configuring leaves running the adjustment's own animation (GTK's scroll to a focused
    // child), which would carry the area back; setting the value ends it.
    gtk_adjustment_set_value(adj, state.offset);
}

constexpr const char* tick_key = "velmor-kit-scroll-tick";

void schedule_requests(GtkWidget* box) {
    if (g_object_get_data(G_OBJECT(box), tick_key)) return;
    g_object_set_data(G_OBJECT(box), tick_key, GINT_TO_POINTER(1));
    gtk_widget_add_tick_callback(
        box,
        [](GtkWidget* w, GdkFrameClock*, gpointer) -> gboolean {
            g_object_set_data(G_OBJECT(w), tick_key, nullptr);
            Node* node = node_of(w);
            if (!node || !node->scroll) return G_SOURCE_REMOVE;
            // A frame can come before the render of the update that set the offset (the render
            // waits on an idle, below the frame clock): the offset is for the content that
            // render brings, and the viewport would clamp it to the old one.
            if (node->window->render_scheduled()) {
                schedule_requests(w);
                return G_SOURCE_REMOVE;
            }
            const bool moved = node->scrolls && node->scroll->offset_pending;
            if (moved) put_offset(*node, *node->scroll);
            // The viewport keeps the offset within the content it last allocated, and the child
            // requests wait for the layout this frame makes: both need that layout to come.
            if (moved || node->scroll->pending_child || node->scroll->pending_hidden) queue_allocation(w);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

// The handle asks while the box is alive.
struct WeakWidget {
    explicit WeakWidget(GtkWidget* w) { g_weak_ref_init(&ref, w); }
    ~WeakWidget() { g_weak_ref_clear(&ref); }
    WeakWidget(const WeakWidget&) = delete;
    WeakWidget& operator=(const WeakWidget&) = delete;
    GWeakRef ref;
};

using Extent = std::pair<float, float>;

// The child's extent along the scrolling axis, in the content box's coordinates.
std::optional<Extent> extent_of(Node& node, Node* child) {
    graphene_rect_t r;
    if (!child || child == &node || !gtk_widget_compute_bounds(child->widget, node.content, &r)) return std::nullopt;
    if (node.element.style().overflow == Overflow::scroll_x) return std::pair{r.origin.x, r.origin.x + r.size.width};
    return std::pair{r.origin.y, r.origin.y + r.size.height};
}

// The first of the area's own children, from that edge inwards, that is not wholly shown
// clear of the margin there.
std::optional<Extent> hidden_at(Node& node, Edge edge, float offset, float viewport, float margin) {
    std::optional<Extent> found;
    for (auto& child : node.children) {
        auto extent = extent_of(node, child.get());
        if (!extent) continue;
        if (edge == Edge::start && extent->first < offset + margin - 0.5f) found = extent;
        if (edge == Edge::end && extent->second > offset + viewport - margin + 0.5f) return extent;
    }
    return found;
}

gboolean on_wheel(GtkEventControllerScroll* controller, double dx, double dy, gpointer scroller) {
    const auto state = gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(controller));
    // Shift already turns the wheel sideways, and a sideways swipe needs no turning.
    if (dy == 0 || dx != 0 || (state & GDK_SHIFT_MASK)) return FALSE;
    GtkAdjustment* adj = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller));
    const double page = gtk_adjustment_get_page_size(adj);
    if (gtk_adjustment_get_upper(adj) - gtk_adjustment_get_lower(adj) <= page) return FALSE;
    // A notch moves as far as GTK moves a scrolled window for one; a touchpad's deltas are px.
    const bool notches = gtk_event_controller_scroll_get_unit(controller) == GDK_SCROLL_UNIT_WHEEL;
    gtk_adjustment_set_value(adj, gtk_adjustment_get_value(adj) + dy * (notches ? std::pow(page, 2.0 / 3.0) : 1.0));
    return TRUE;
}

}  // namespace

void scroll_sideways_with_wheel(GtkWidget* scroller) {
    GtkEventController* c = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
    gtk_event_controller_set_propagation_phase(c, GTK_PHASE_CAPTURE);
    g_signal_connect(c, "scroll", G_CALLBACK(on_wheel), scroller);
    gtk_widget_add_controller(scroller, c);
}

void track_scroll(Node& node) {
    const auto* ex = node.element.extras();
    std::shared_ptr<ScrollState> wanted = ex ? ex->scroll : nullptr;
    if (!node.scrolls || wanted == node.scroll) return;
    GtkAdjustment* adj = adjustment_of(node);
    if (node.scroll) {
        g_signal_handlers_disconnect_by_data(adj, node.content);
        node.scroll->changed = nullptr;
    }
    node.scroll = std::move(wanted);
    if (!node.scroll) return;
    g_signal_connect(adj, "value-changed", G_CALLBACK(on_value_changed), node.content);
    g_signal_connect(adj, "changed", G_CALLBACK(on_bounds_changed), node.content);
    node.scroll->changed = [box = std::make_shared<WeakWidget>(node.content)] {
        if (GObject* w = G_OBJECT(g_weak_ref_get(&box->ref))) {
            schedule_requests(GTK_WIDGET(w));
            g_object_unref(w);
        }
    };
    // The area takes the handle's position (a pane shown again, a handle given anew).
    node.scroll->offset_pending = true;
    schedule_requests(node.content);
}

void apply_scroll_requests(Node& node) {
    ScrollState* state = node.scroll.get();
    if (!state || !node.scrolls || (!state->pending_child && !state->pending_hidden)) return;
    GtkAdjustment* adj = adjustment_of(node);
    const auto viewport = static_cast<float>(gtk_adjustment_get_page_size(adj));
    const auto content = static_cast<float>(gtk_adjustment_get_upper(adj));
    const float now = state->offset_pending ? state->offset : static_cast<float>(gtk_adjustment_get_value(adj));
    const float margin = node.element.style().scroll_padding;
    auto extent = state->pending_child ? extent_of(node, find_node(node, *state->pending_child))
                                       : hidden_at(node, *state->pending_hidden, now, viewport, margin);
    state->pending_child.reset();
    state->pending_hidden.reset();
    if (!extent) return;
    const float target = offset_to_reveal(now, viewport, content, extent->first - margin, extent->second + margin);
    if (std::abs(target - static_cast<float>(gtk_adjustment_get_value(adj))) < 0.5f) return;
    state->offset = target;
    state->offset_pending = true;
    schedule_requests(node.content);
}

}  // namespace velmor::ui::kit
