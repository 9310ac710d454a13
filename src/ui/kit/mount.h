#pragma once
// The reconciler: mounts an element tree into GTK widgets and patches it on the next render,
// keeping every widget whose kind and id (or position among unnamed siblings) still match,
// so inputs keep their text, caret, selection and focus and scrolled areas their position.
#include <gtk/gtk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/kit/element.h"
#include "ui/kit/uniform_list.h"

namespace velmor::ui::kit {

class Window;
struct ListMount;

// One mounted element.
struct Node {
    Node(Window& window, ElementKind kind);
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    Window* window;
    ElementKind kind;
    bool scrolls = false;  // a container inside a scrolled window
    Element element;  // what the widgets show now
    TextStyle text;  // text style in force here
    GtkWidget* widget = nullptr;  // the widget placed in the parent
    GtkWidget* content = nullptr;  // the box, label, entry or list inside it
    std::vector<std::unique_ptr<Node>> children;
    std::shared_ptr<InputState> input;
    std::uint64_t input_revision = 0;
    std::uint64_t selection_revision = 0;
    std::unique_ptr<ListMount> list;
    std::shared_ptr<ScrollState> scroll;  // the handle a scrolling container follows
    bool guard = false;  // set while the kit itself changes a widget
    bool focus_parked = false;  // a disabled input that had the focus
    bool held = false;  // kept as it shows by a `keep_shown` element
    std::optional<std::size_t> fit_shown;  // what a fitting box last reported to its `on_fit`
    unsigned controllers = 0;
};

// The items of a mounted uniform list: only the visible range is built; items that scroll out
// go to a pool and are patched with the next item that scrolls in.
struct ListMount {
    Node* owner = nullptr;
    std::map<std::size_t, std::unique_ptr<Node>> items;
    std::vector<std::unique_ptr<Node>> pool;
    ItemRange range;
    bool stale = true;  // the list rendered again: rebuild the visible items
    bool allocating = false;
    bool sync_scheduled = false;
    std::size_t bound = 0;  // items built so far (for tests and benchmarks)
    float width = 0, height = 0;
    std::size_t placed_count = 0;  // the length, item height and offset of the last layout
    float placed_item_height = 0;
    float placed_offset = 0;
    std::optional<float> top;  // the list's top in its window at the last layout
    float slack = 0;  // room past the last item that keeping the items in place needs
    std::shared_ptr<ListScrollState> scroll;

    // Builds and patches the items of the visible range (never during a layout).
    void sync();
    // Before the next frame's layout.
    void schedule_sync();
    // Places the built items in a viewport of `width` × `height` (the widget's allocation).
    void place(float width, float height);
};

// A widget made outside the kit (the web view), held for the element that shows it.
struct NativeWidget {
    explicit NativeWidget(GtkWidget* w) : widget(GTK_WIDGET(g_object_ref_sink(w))) {}
    ~NativeWidget() { g_object_unref(widget); }
    NativeWidget(const NativeWidget&) = delete;
    NativeWidget& operator=(const NativeWidget&) = delete;
    GtkWidget* widget;
};

std::unique_ptr<Node> mount(Window& window, Element element, const TextStyle& inherited);
// Patches `node` to show `element`; a node of another kind is replaced (the caller re-parents).
void patch(std::unique_ptr<Node>& node, Element element, const TextStyle& inherited);

Node* node_of(GtkWidget* widget);
Node* find_node(Node& root, std::string_view id);

// Asks for a new allocation of `widget`, and asks again with a queued resize when a whole
// layout passes without one; the widget's allocation calls `allocation_came`.
void queue_allocation(GtkWidget* widget);
void allocation_came(GtkWidget* widget);
Node* find_focus_node(Node& root, std::uint64_t handle);

// Colours and text for GTK.
GdkRGBA to_rgba(const Color& color);
// An icon drawn in `color` at `size` logical px for a scale factor (cached).
GdkTexture* icon_texture(std::string_view path, const Color& color, int size, int scale);

}  // namespace velmor::ui::kit
