/*
 * Shows rich text by turning a node's spans into a text view's buffer, its named tags and a sorted
 * list of link ranges kept on the view. Creation makes the tags and connects the handlers, so it
 * must run before an update, which looks the tags up by name, recolours them and, on a rebuild,
 * refills buffer and list together. Pointer handlers map a point to a character offset, search
 * that list and reach the link through the node's current element. Unless the node scrolls itself,
 * refills and layout changes queue an idle that fits the scroller to the text.
 */
#include "ui/kit/rich_text_native.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "ui/kit/events.h"
#include "ui/kit/rich_text.h"
#include "ui/kit/widgets.h"

namespace velmor::ui::kit {
namespace {

// Levels 1 to 4 have tags of their own, with left margins of 14, 28, 42 and 56; a deeper quote
// takes the tag of level 4.
constexpr int quote_levels = 4;
constexpr int quote_indent = 14;

// A link's characters in the buffer.
struct LinkRange {
    // Character offsets, not bytes, with `end` just past the last character.
    int start = 0, end = 0;
    // Index into the `links` of the rich text the buffer was filled from.
    std::size_t link = 0;
};
using LinkRanges = std::vector<LinkRange>;

// Null until the first fill. The view owns the list and the next fill deletes it, so neither the
// list nor a range in it may be kept across a rebuild.
LinkRanges* ranges_of(GtkWidget* view) {
    return static_cast<LinkRanges*>(g_object_get_data(G_OBJECT(view), "velmor-kit-links"));
}

// The link under a point of the view's widget coordinates.
const LinkRange* link_at(GtkWidget* view, double x, double y) {
    const LinkRanges* ranges = ranges_of(view);
    if (!ranges || ranges->empty()) return nullptr;
    int bx = 0, by = 0;
    // The conversion takes in how far the view is scrolled; without it a hit in a scrolled text
    // would land on the wrong line.
    gtk_text_view_window_to_buffer_coords(GTK_TEXT_VIEW(view), GTK_TEXT_WINDOW_WIDGET, static_cast<int>(x),
                                          static_cast<int>(y), &bx, &by);
    GtkTextIter iter;
    // Fails where there is no text under the point, so the blank space beside a line that ends in
    // a link is not part of the link.
    if (!gtk_text_view_get_iter_at_location(GTK_TEXT_VIEW(view), &iter, bx, by)) return nullptr;
    const int at = gtk_text_iter_get_offset(&iter);
    // Finds the first range that ends after the offset, which needs the ranges in text order, as
    // fill_buffer adds them. With [3,7) and [10,14), offset 12 finds the second range; offset 7
    // finds it too, but its start of 10 lies beyond 7, so there is no link.
    auto it = std::upper_bound(ranges->begin(), ranges->end(), at,
                               [](int offset, const LinkRange& r) { return offset < r.end; });
    return it != ranges->end() && it->start <= at ? &*it : nullptr;
}

GtkWidget* view_of(GtkEventController* c) { return gtk_event_controller_get_widget(c); }

// A press on a link is the link's: the view neither starts a selection nor moves its caret.
void link_pressed(GtkGestureClick* gesture, int n_press, double x, double y, gpointer) {
    GtkWidget* view = view_of(GTK_EVENT_CONTROLLER(gesture));
    // Only the first press of a series can take a link; the second press of a double click is left
    // to the view's own gestures.
    const LinkRange* range = n_press == 1 ? link_at(view, x, y) : nullptr;
    if (!range) {
        gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_DENIED);
        return;
    }
    // Stored one higher, because index 0 would read back as a null pointer, the same as no pressed
    // link.
    g_object_set_data(G_OBJECT(gesture), "velmor-kit-pressed-link", GSIZE_TO_POINTER(range->link + 1));
    gtk_gesture_set_state(GTK_GESTURE(gesture), GTK_EVENT_SEQUENCE_CLAIMED);
}

void link_released(GtkGestureClick* gesture, int, double x, double y, gpointer) {
    GtkWidget* view = view_of(GTK_EVENT_CONTROLLER(gesture));
    // Taking the value out ends the press. With nothing stored this gives 0, which no link index
    // plus one equals.
    const std::size_t pressed = GPOINTER_TO_SIZE(g_object_steal_data(G_OBJECT(gesture), "velmor-kit-pressed-link"));
    const LinkRange* range = link_at(view, x, y);
    // The release has to fall on the link that was pressed, so dragging off it cancels the click.
    // Indices are compared, not ranges: two spans of one link count as the same.
    if (!range || range->link + 1 != pressed) return;
    Node* node = node_of(view);
    const auto* ex = node ? node->element.extras() : nullptr;
    // The index comes from the last fill but the links from the element the node holds now, so it
    // is checked against their present count.
    if (!ex || !ex->rich || range->link >= ex->rich->links.size()) return;
    call(node, ex->on_link, LinkClick{ex->rich->links[range->link]});
}

void pointer_moved(GtkEventControllerMotion* c, double x, double y, gpointer) {
    GtkWidget* view = view_of(GTK_EVENT_CONTROLLER(c));
    const bool over_link = link_at(view, x, y) != nullptr;
    // The cursor is set only when the pointer crosses a link's border, not on each motion. Before
    // the first crossing the missing value reads as false, that is, not over a link.
    if (over_link == static_cast<bool>(g_object_get_data(G_OBJECT(view), "velmor-kit-over-link"))) return;
    g_object_set_data(G_OBJECT(view), "velmor-kit-over-link", GINT_TO_POINTER(over_link));
    gtk_widget_set_cursor_from_name(view, over_link ? "pointer" : "text");
}

void make_tags(GtkTextBuffer* buffer) {
    // Tag priority follows the order of creation, not of application: made first, this one gives
    // way to each other tag that sets the same property. Its colour and size come from
    // colour_tags.
    gtk_text_buffer_create_tag(buffer, "base", nullptr);
    gtk_text_buffer_create_tag(buffer, "strong", "weight", PANGO_WEIGHT_BOLD, nullptr);
    gtk_text_buffer_create_tag(buffer, "emphasis", "style", PANGO_STYLE_ITALIC, nullptr);
    gtk_text_buffer_create_tag(buffer, "strike", "strikethrough", TRUE, nullptr);
    gtk_text_buffer_create_tag(buffer, "underline", "underline", PANGO_UNDERLINE_SINGLE, nullptr);
    gtk_text_buffer_create_tag(buffer, "mono", "family", "monospace", nullptr);
    gtk_text_buffer_create_tag(buffer, "link", "underline", PANGO_UNDERLINE_SINGLE, nullptr);
    for (int level = 1; level <= quote_levels; ++level)
        gtk_text_buffer_create_tag(buffer, ("quote" + std::to_string(level)).c_str(), "left-margin",
                                   level * quote_indent, nullptr);
}

// Gives null for a name make_tags did not create, so names used here and there must agree.
GtkTextTag* tag(GtkTextBuffer* buffer, const char* name) {
    return gtk_text_tag_table_lookup(gtk_text_buffer_get_tag_table(buffer), name);
}

// The tags of a span, strongest last.
std::vector<GtkTextTag*> tags_of(GtkTextBuffer* buffer, const TextSpan& span) {
    std::vector<GtkTextTag*> out;
    // One tag stands for the whole depth, since margins do not add up: level 2 gets "quote2"
    // alone, and level 6 becomes min(6, 4), "quote4".
    if (span.style.quote)
        out.push_back(tag(buffer, ("quote" + std::to_string(std::min<int>(span.style.quote, quote_levels))).c_str()));
    if (span.style.strong) out.push_back(tag(buffer, "strong"));
    if (span.style.emphasis) out.push_back(tag(buffer, "emphasis"));
    if (span.style.strike) out.push_back(tag(buffer, "strike"));
    if (span.style.underline) out.push_back(tag(buffer, "underline"));
    if (span.style.mono) out.push_back(tag(buffer, "mono"));
    if (span.link) out.push_back(tag(buffer, "link"));
    return out;
}

// Changes the tags in place, so text already in the buffer takes new colours without being filled
// in again.
void colour_tags(Node& node, GtkTextBuffer* buffer) {
    const Theme& theme = node.window->app().theme();
    GdkRGBA text = to_rgba(node.text.color.value_or(theme.text)), link = to_rgba(theme.accent),
            quote = to_rgba(theme.muted_text);
    g_object_set(tag(buffer, "base"), "foreground-rgba", &text, nullptr);
    // The tag's size is in points: a text size of 16 gives 16 * 0.75 = 12.
    if (node.text.size)
        g_object_set(tag(buffer, "base"), "size-points", static_cast<double>(*node.text.size) * 0.75, nullptr);
    g_object_set(tag(buffer, "link"), "foreground-rgba", &link, nullptr);
    for (int level = 1; level <= quote_levels; ++level)
        g_object_set(tag(buffer, ("quote" + std::to_string(level)).c_str()), "foreground-rgba", &quote, nullptr);
}

// The buffer takes UTF-8 only: broken bytes of a body are shown as replacement characters.
void insert_valid(GtkTextBuffer* buffer, GtkTextIter* at, const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        // The insertion moves `at` to the end of the new text, which lets fill_buffer go on with
        // the same iterator.
        gtk_text_buffer_insert(buffer, at, text.data(), static_cast<int>(text.size()));
        return;
    }
    // The repaired copy can differ in length from the body, so it is inserted up to its
    // terminating null rather than by the old size.
    char* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    gtk_text_buffer_insert(buffer, at, valid, -1);
    g_free(valid);
}

void fill_buffer(GtkWidget* view, GtkTextBuffer* buffer, const RichText& text) {
    gtk_text_buffer_set_text(buffer, "", 0);
    auto ranges = std::make_unique<LinkRanges>();
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(buffer, &end);
    for (const auto& span : text.spans) {
        // Kept as an offset because an insertion invalidates other iterators. It is read from the
        // buffer, since the span's size counts bytes: after "See ", a linked "docs" gets the range
        // [4,8).
        const int start = gtk_text_iter_get_offset(&end);
        insert_valid(buffer, &end, span.text);
        auto tags = tags_of(buffer, span);
        if (!tags.empty()) {
            GtkTextIter from;
            gtk_text_buffer_get_iter_at_offset(buffer, &from, start);
            for (GtkTextTag* t : tags) gtk_text_buffer_apply_tag(buffer, t, &from, &end);
        }
        if (span.link) ranges->push_back({start, gtk_text_iter_get_offset(&end), *span.link});
    }
    GtkTextIter start;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gtk_text_buffer_apply_tag(buffer, tag(buffer, "base"), &start, &end);
    // The caret has moved along with the inserted text; this brings it back to the start and
    // leaves nothing selected.
    gtk_text_buffer_place_cursor(buffer, &start);
    // Setting the key again deletes the list of the previous fill; the last one goes with the
    // view.
    g_object_set_data_full(G_OBJECT(view), "velmor-kit-links", ranges.release(),
                           [](gpointer p) { delete static_cast<LinkRanges*>(p); });
}

// The height of the view's text at the width it has now, margins included.
int text_height(GtkTextView* view) {
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(view), &end);
    int y = 0, height = 0;
    // The last line's top plus its height is the length of the text: 180 + 20, with margins of 8
    // and 8, gives 216. An empty buffer still has one line, so the result does not fall to the
    // margins alone.
    gtk_text_view_get_line_yrange(view, &end, &y, &height);
    return y + height + gtk_text_view_get_top_margin(view) + gtk_text_view_get_bottom_margin(view);
}

void set_content_height(GtkScrolledWindow* scroller, int height) {
    // The smallest height may never exceed the largest, so the one moving away goes first.
    if (height > gtk_scrolled_window_get_min_content_height(scroller)) {
        // Growing from 100 to 150 raises the largest height first; shrinking from 150 to 100
        // lowers the smallest first.
        gtk_scrolled_window_set_max_content_height(scroller, height);
        gtk_scrolled_window_set_min_content_height(scroller, height);
    } else {
        gtk_scrolled_window_set_min_content_height(scroller, height);
        gtk_scrolled_window_set_max_content_height(scroller, height);
    }
}

constexpr const char* height_pending_key = "velmor-kit-height-pending";

// GtkTextView measures the height its text had at the width it was last given, not the width
// it is measured for, and asks for no new size once it has wrapped at its new width: a card
// kept a stale height and cut its text or left a gap below it. Once the view has its width and
// has laid out its lines (its validation idle runs before this one), the scroller is given the
// text's height.
void fit_height_later(GtkScrolledWindow* scroller) {
    // One layout can change both adjustments, and a refill may ask as well; while an idle is
    // waiting, further requests are covered by it.
    if (g_object_get_data(G_OBJECT(scroller), height_pending_key)) return;
    g_object_set_data(G_OBJECT(scroller), height_pending_key, GINT_TO_POINTER(1));
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer data) -> gboolean {
            auto* window = GTK_SCROLLED_WINDOW(data);
            // Cleared before the height is set, so that a layout change this causes can queue
            // another run.
            g_object_set_data(G_OBJECT(window), height_pending_key, nullptr);
            GtkWidget* view = gtk_scrolled_window_get_child(window);
            // Without a width the lines have not been wrapped yet; the adjustment change that
            // comes with the first width asks again.
            if (view && gtk_widget_get_width(view) > 0) {
                const int height = text_height(GTK_TEXT_VIEW(view));
                // Ends the cycle: a new height changes the adjustments, which queues one more run,
                // and that run finds the height already right.
                if (height != gtk_scrolled_window_get_min_content_height(window)) set_content_height(window, height);
            }
            return G_SOURCE_REMOVE;
        },
        g_object_ref(scroller), g_object_unref);
}

void adjustment_changed(GtkAdjustment*, gpointer scroller) { fit_height_later(GTK_SCROLLED_WINDOW(scroller)); }

bool scrolls_itself(const Node& node) { return node.element.style().overflow == Overflow::scroll_y; }

}  // namespace

void create_rich_text_widgets(Node& node) {
    GtkWidget* scroller = gtk_scrolled_window_new();
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    // A text that scrolls itself is laid out and drawn only where it is seen; one as tall as its
    // text is laid out and drawn whole, in every frame of the scroller around it.
    const bool scrolls = scrolls_itself(node);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), !scrolls);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_widget_add_css_class(view, "kit-rich-text");
    make_tags(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)));

    GtkGesture* click = gtk_gesture_click_new();
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), GDK_BUTTON_PRIMARY);
    // In the capture phase the gesture sees a press before the view's own gestures do, so it can
    // claim the press before a selection starts.
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(click), GTK_PHASE_CAPTURE);
    g_signal_connect(click, "pressed", G_CALLBACK(link_pressed), nullptr);
    g_signal_connect(click, "released", G_CALLBACK(link_released), nullptr);
    gtk_widget_add_controller(view, GTK_EVENT_CONTROLLER(click));
    GtkEventController* motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "motion", G_CALLBACK(pointer_moved), nullptr);
    gtk_widget_add_controller(view, motion);

    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), view);
    node.widget = scroller;
    node.content = view;
    // Stores the node's address for the handlers to find, so the node must stay where it is while
    // they can run.
    g_object_set_qdata(G_OBJECT(view), node_quark(), &node);
    if (scrolls) return;
    // A new width changes the horizontal adjustment, new lines the vertical one.
    for (GtkAdjustment* a : {gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(scroller)),
                             gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller))})
        g_signal_connect_object(a, "changed", G_CALLBACK(adjustment_changed), scroller, static_cast<GConnectFlags>(0));
}

void update_rich_text(Node& node, bool rebuild) {
    GtkWidget* view = node.content;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    const auto* ex = node.element.extras();
    // Done without a rebuild too, so a change of theme alone reaches the text.
    colour_tags(node, buffer);
    if (rebuild) {
        // An element without rich text empties the view and its links instead of leaving the old
        // ones.
        fill_buffer(view, buffer, ex && ex->rich ? *ex->rich : RichText{});
        if (!scrolls_itself(node)) fit_height_later(GTK_SCROLLED_WINDOW(node.widget));
    }
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(view), FALSE);
}

}  // namespace velmor::ui::kit
