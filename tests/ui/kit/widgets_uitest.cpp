// What the kit's boxes draw, read from the render nodes GTK would paint.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/ui/mounted_view.h"
#include "ui/kit/native.h"

namespace velmor::ui::kit {
namespace {

using ::velmor::test::pump_until;

constexpr Color edge{0.8f, 0.1f, 0.1f, 1};

// A scrolling box of a fixed height with a border, and one with a maximum height over a line
// that sits under it.
struct Boxes {
    int bounded_lines = 2;
    Element render(Window&, Context<Boxes>&) {
        auto lines = div().flex_col();
        for (int i = 0; i < 20; ++i) lines.child(text("A line of the box"));
        auto bounded = div().id("bounded-content").flex_col();
        for (int i = 0; i < bounded_lines; ++i) bounded.child(text("A line of the box"));
        return div()
            .flex_col()
            .child(div().id("outer").flex_col().p_px(8).child(div()
                                                                  .id("scrolling")
                                                                  .overflow_y_scroll()
                                                                  .h_px(60)
                                                                  .border_l_px(3)
                                                                  .border_color(edge)
                                                                  .child(std::move(lines))))
            .child(div().id("bounded").max_h_px(100).overflow_y_scroll().child(std::move(bounded)))
            .child(text("Under the box").id("under"));
    }
};

// The border nodes under a render node, whatever groups, clips and moves lie between.
void collect_borders(GskRenderNode* node, std::vector<GskRenderNode*>& out) {
    if (!node) return;
    switch (gsk_render_node_get_node_type(node)) {
    case GSK_BORDER_NODE: out.push_back(node); break;
    case GSK_CONTAINER_NODE:
        for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i)
            collect_borders(gsk_container_node_get_child(node, i), out);
        break;
    case GSK_TRANSFORM_NODE: collect_borders(gsk_transform_node_get_child(node), out); break;
    case GSK_CLIP_NODE: collect_borders(gsk_clip_node_get_child(node), out); break;
    case GSK_ROUNDED_CLIP_NODE: collect_borders(gsk_rounded_clip_node_get_child(node), out); break;
    case GSK_OPACITY_NODE: collect_borders(gsk_opacity_node_get_child(node), out); break;
    case GSK_DEBUG_NODE: collect_borders(gsk_debug_node_get_child(node), out); break;
    default: break;
    }
}

class KitBoxes : public ::velmor::test::MountedView<Boxes> {
protected:
    void SetUp() override {
        WindowOptions options;
        options.width = 400;
        options.height = 300;
        if (!mount([](Context<Boxes>&) { return Boxes{}; }, options)) GTEST_SKIP() << "no display (DISPLAY unset)";
        ASSERT_TRUE(pump_until([&] { return widget("scrolling") && gtk_widget_get_height(widget("scrolling")) > 0; }));
    }
};

// Its content scrolls under it, so the border is drawn around the place the box takes.
TEST_F(KitBoxes, AScrollingBoxDrawsItsBorderAroundWhatShows) {
    GtkWidget* outer = widget("outer");
    GdkPaintable* paintable = gtk_widget_paintable_new(outer);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(outer), gtk_widget_get_height(outer));
    GskRenderNode* root = gtk_snapshot_free_to_node(snapshot);
    std::vector<GskRenderNode*> borders;
    collect_borders(root, borders);

    ASSERT_EQ(borders.size(), 1u);
    const float* widths = gsk_border_node_get_widths(borders[0]);
    EXPECT_EQ(widths[3], 3.0f);
    EXPECT_EQ(widths[0] + widths[1] + widths[2], 0.0f);
    const GskRoundedRect* outline = gsk_border_node_get_outline(borders[0]);
    EXPECT_EQ(outline->bounds.size.height, static_cast<float>(gtk_widget_get_height(widget("scrolling"))));
    EXPECT_NEAR(gsk_border_node_get_colors(borders[0])[3].red, edge.r, 0.01);
    gsk_render_node_unref(root);
    g_object_unref(paintable);
}

// As tall as what it holds up to its maximum, then scrolling; what follows sits right under it.
TEST_F(KitBoxes, ABoxWithAMaximumTakesItsContentsHeightUpToIt) {
    for (const int lines : {2, 20, 3}) {
        SCOPED_TRACE(lines);
        view.update([&](Boxes& v, Context<Boxes>& cx) {
            v.bounded_lines = lines;
            cx.notify();
        });
        ASSERT_TRUE(frames(5));
        const int content = gtk_widget_get_height(widget("bounded-content"));
        const int box = gtk_widget_get_height(widget("bounded"));
        EXPECT_EQ(box, std::min(content, 100));
        EXPECT_GT(box, 0);
        graphene_rect_t under{};
        ASSERT_TRUE(gtk_widget_compute_bounds(widget("under"), widget("bounded"), &under));
        EXPECT_FLOAT_EQ(under.origin.y, static_cast<float>(box));
    }
}

}  // namespace
}  // namespace velmor::ui::kit
