/*
 * Searches a GTK widget tree and measures what it finds, giving failures that carry the sizes at
 * fault. The box checks share one helper and differ only in the edges they ask about. Nothing here
 * runs the main loop: the layout is read as it stands, so a test must let the window draw after a
 * change before it calls these.
 */
#include "support/ui/window_shapes.h"

namespace velmor::test {

// Only letters and digits, as GoogleTest takes no dash in a parameter's name. The height is left
// out, so two shapes of the same width and language would clash.
std::string shape_name(const ::testing::TestParamInfo<WindowShape>& info) {
    return "Width" + std::to_string(info.param.width) + (info.param.chinese ? "Chinese" : "English");
}

// The whole text must match, not a part of it. It is compared as shown, without markup or mnemonic
// underscores.
GtkWidget* label_reading(GtkWidget* widget, std::string_view text) {
    if (GTK_IS_LABEL(widget) && gtk_label_get_text(GTK_LABEL(widget)) == text) return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = label_reading(child, text)) return found;
    return nullptr;
}

// This is the CSS node name of the widget's class, not the name that gtk_widget_set_name gives a
// single widget.
GtkWidget* descendant_named(GtkWidget* widget, const char* css_name) {
    if (g_strcmp0(gtk_widget_get_css_name(widget), css_name) == 0) return widget;
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = descendant_named(c, css_name)) return found;
    return nullptr;
}

::testing::AssertionResult shows_whole_line(GtkWidget* label) {
    if (!label || !GTK_IS_LABEL(label)) return ::testing::AssertionFailure() << "no label";
    const char* text = gtk_label_get_text(GTK_LABEL(label));
    PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
    // Tells whether text was really cut, not merely whether the label may shorten it.
    if (pango_layout_is_ellipsized(layout)) return ::testing::AssertionFailure() << '"' << text << "\" is cut short";
    if (const int lines = pango_layout_get_line_count(layout); lines != 1)
        return ::testing::AssertionFailure() << '"' << text << "\" is broken onto " << lines << " lines";
    int width = 0;
    pango_layout_get_pixel_size(layout, &width, nullptr);
    // Both are in pixels: a text that takes 120 in a label 100 wide fails.
    if (gtk_widget_get_width(label) < width)
        return ::testing::AssertionFailure()
               << '"' << text << "\" takes " << width << " px and has " << gtk_widget_get_width(label);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult fits_its_text(GtkWidget* rich_text) {
    // A rich text is a scrolled window whose direct child is a text view; anything else, null
    // included, is reported as none.
    GtkWidget* view = rich_text && GTK_IS_SCROLLED_WINDOW(rich_text)
                          ? gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(rich_text))
                          : nullptr;
    if (!view || !GTK_IS_TEXT_VIEW(view)) return ::testing::AssertionFailure() << "no rich text";
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), &end);
    GdkRectangle last{};
    // The end iterator's box is as high as the last line, which gives both the text's bottom and
    // the size of the gap allowed below.
    gtk_text_view_get_iter_location(GTK_TEXT_VIEW(view), &end, &last);
    int x = 0, bottom = 0;
    // Turns buffer coordinates into the view's own, which takes in how far it is scrolled.
    gtk_text_view_buffer_to_window_coords(GTK_TEXT_VIEW(view), GTK_TEXT_WINDOW_WIDGET, last.x, last.y + last.height, &x,
                                          &bottom);
    const int shown = gtk_widget_get_height(rich_text);
    if (bottom <= shown && shown - bottom < last.height) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << gtk_widget_get_name(rich_text) << " is " << shown
                                         << " px tall for a text that ends at " << bottom << " px, at "
                                         << gtk_widget_get_width(rich_text) << " px wide";
}

namespace {

// Which of the inner box's edges must lie inside the outer one.
struct Edges {
    // `down` stands for the top and bottom edges together.
    bool left = true, right = true, down = true;
};

::testing::AssertionResult lies_in(GtkWidget* inner, GtkWidget* outer, Edges edges) {
    graphene_rect_t box;
    // The box is in the coordinates of `outer`, so its edges are compared with 0 and the outer
    // width or height. This also fails when the two share no ancestor.
    if (!inner || !outer || !gtk_widget_compute_bounds(inner, outer, &box))
        return ::testing::AssertionFailure() << "not both shown";
    constexpr float rounding = 0.5f;
    // Each edge is held against both sides: in an outer box 200 wide, a left edge passes from -0.5
    // to 200.5, so a box pushed wholly off to the right fails too.
    const auto inside = [](float at, float length) { return at >= -rounding && at <= length + rounding; };
    const auto width = static_cast<float>(gtk_widget_get_width(outer));
    const auto height = static_cast<float>(gtk_widget_get_height(outer));
    const bool left = !edges.left || inside(box.origin.x, width);
    const bool right = !edges.right || inside(box.origin.x + box.size.width, width);
    const bool down = !edges.down || (inside(box.origin.y, height) && inside(box.origin.y + box.size.height, height));
    if (left && right && down) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << gtk_widget_get_name(inner) << " at " << box.origin.x << "," << box.origin.y
                                         << " " << box.size.width << "x" << box.size.height << " runs out of "
                                         << gtk_widget_get_name(outer) << " (" << gtk_widget_get_width(outer) << "x"
                                         << gtk_widget_get_height(outer) << ")";
}

}  // namespace

::testing::AssertionResult lies_within(GtkWidget* inner, GtkWidget* outer) { return lies_in(inner, outer, {}); }

::testing::AssertionResult lies_across(GtkWidget* inner, GtkWidget* outer) {
    return lies_in(inner, outer, {.down = false});
}

::testing::AssertionResult shows_edge(GtkWidget* inner, GtkWidget* outer, bool end) {
    // Asking for one side lets an `inner` wider than `outer` pass, once it is scrolled to that
    // side. Top and bottom are still checked.
    return lies_in(inner, outer, {.left = !end, .right = end});
}

}  // namespace velmor::test
