#include "ui/kit/scroll_native.h"

#include <algorithm>
#include <cmath>
#include <memory>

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

void on_value_changed(GtkAdjustment* adj, gpointer box) {
    ScrollState* state = state_of(GTK_WIDGET(box));
    if (state && !state->offset_pending) state->offset = static_cast<float>(gtk_adjustment_get_value(adj));
}

void on_bounds_changed(GtkAdjustment* adj, gpointer box) {
    ScrollState* state = state_of(GTK_WIDGET(box));
    if (!state) return;
    state->viewport = static_cast<float>(gtk_adjustment_get_page_size(adj));
    state->content = static_cast<float>(gtk_adjustment_get_upper(adj));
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
            if (moved || node->scroll->pending_child) queue_allocation(w);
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

// The child's extent along the scrolling axis, in the content box's coordinates.
std::optional<std::pair<float, float>> child_extent(Node& node, const std::string& id) {
    Node* child = find_node(node, id);
    graphene_rect_t r;
    if (!child || child == &node || !gtk_widget_compute_bounds(child->widget, node.content, &r)) return std::nullopt;
    if (node.element.style().overflow == Overflow::scroll_x) return std::pair{r.origin.x, r.origin.x + r.size.width};
    return std::pair{r.origin.y, r.origin.y + r.size.height};
}

}  // namespace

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
    if (!state || !node.scrolls || !state->pending_child) return;
    GtkAdjustment* adj = adjustment_of(node);
    const auto viewport = static_cast<float>(gtk_adjustment_get_page_size(adj));
    const auto content = static_cast<float>(gtk_adjustment_get_upper(adj));
    const float now = state->offset_pending ? state->offset : static_cast<float>(gtk_adjustment_get_value(adj));
    auto extent = child_extent(node, *state->pending_child);
    state->pending_child.reset();
    if (!extent) return;
    const float target = offset_to_reveal(now, viewport, content, extent->first, extent->second);
    if (std::abs(target - static_cast<float>(gtk_adjustment_get_value(adj))) < 0.5f) return;
    state->offset = target;
    state->offset_pending = true;
    schedule_requests(node.content);
}

}  // namespace velmor::ui::kit
