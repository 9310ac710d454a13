/*
 * Turns trees of elements into GTK widgets and keeps them in step with later renders. mount makes
 * a node with its widgets, while patch reuses a node whose shape still fits; both go through fill,
 * which resolves the text style, updates the widget and, for a div, reconciles the children.
 * Signal handlers get from a widget to its node through the qdata that attach sets and the node's
 * destructor clears. Lists hold their rows apart: sync builds the rows in sight, place allocates
 * them during layout, and either one asks for the other when the range or the offset has moved.
 */
#include "ui/kit/mount.h"

#include <cmath>
#include <exception>
#include <iterator>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/log.h"
#include "ui/kit/assets.h"
#include "ui/kit/editors.h"
#include "ui/kit/events.h"
#include "ui/kit/input.h"
#include "ui/kit/layout.h"
#include "ui/kit/line_icons.h"
#include "ui/kit/native.h"
#include "ui/kit/rich_text.h"
#include "ui/kit/rich_text_native.h"
#include "ui/kit/scroll_native.h"
#include "ui/kit/web_view_native.h"
#include "ui/kit/widgets.h"
#include "ui/kit/window.h"

namespace velmor::ui::kit {
namespace {

constexpr const char* log_target = "velmor_mail::ui";

PangoLanguage* text_language = nullptr;

// The caller owns the returned list and unrefs it once the label has taken it over. Attributes
// made without a range cover the whole text; those of the highlights go in after them, so that
// within their range they override the base colour or weight.
PangoAttrList* text_attributes(const TextStyle& t, const std::vector<Highlight>* highlights) {
    PangoAttrList* attrs = pango_attr_list_new();
    if (text_language) pango_attr_list_insert(attrs, pango_attr_language_new(text_language));
    // Absolute sizes are given in Pango units, 1024 to the pixel: 13.5 becomes 13824, and the cast
    // drops any finer fraction.
    if (t.size) pango_attr_list_insert(attrs, pango_attr_size_new_absolute(static_cast<int>(*t.size * PANGO_SCALE)));
    if (t.weight) pango_attr_list_insert(attrs, pango_attr_weight_new(static_cast<PangoWeight>(*t.weight)));
    if (t.line_height)
        pango_attr_list_insert(attrs,
                               pango_attr_line_height_new_absolute(static_cast<int>(*t.line_height * PANGO_SCALE)));
    if (t.mono) pango_attr_list_insert(attrs, pango_attr_family_new("monospace"));
    if (t.italic) pango_attr_list_insert(attrs, pango_attr_style_new(PANGO_STYLE_ITALIC));
    if (t.underline) pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (t.color) {
        GdkRGBA c = to_rgba(*t.color);
        // Pango takes 16-bit channels: 0.5 becomes 32767.5 and rounds to 32768. The clamp keeps a
        // value outside 0 to 1 from wrapping round in the cast.
        auto scale = [](float v) { return static_cast<guint16>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535)); };
        pango_attr_list_insert(attrs, pango_attr_foreground_new(scale(c.red), scale(c.green), scale(c.blue)));
        if (c.alpha < 1) pango_attr_list_insert(attrs, pango_attr_foreground_alpha_new(scale(c.alpha)));
    }
    if (highlights) {
        for (const auto& h : *highlights) {
            if (h.color) {
                auto scale = [](float v) {
                    return static_cast<guint16>(std::lround(std::clamp(v, 0.0f, 1.0f) * 65535));
                };
                PangoAttribute* a = pango_attr_foreground_new(scale(h.color->r), scale(h.color->g), scale(h.color->b));
                // Pango's indices count bytes of the UTF-8 text, not characters, and the end is
                // exclusive: start 2 and end 5 colour the bytes 2, 3 and 4.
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

// Null stands for the standard cursor: GTK then shows the one inherited from the parent widget,
// which also undoes a name set by an earlier render.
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

// Sinking the floating reference makes the node an owner, so the widget outlives being unparented
// until the node's destructor drops that reference; a widget that is no longer floating just gains
// one more. If another node was attached to the widget before, the back pointer now leads here,
// and that node's destructor checks for this.
void attach(Node& node, GtkWidget* widget) {
    g_object_ref_sink(widget);
    g_object_set_qdata(G_OBJECT(widget), node_quark(), &node);
}

// ---- per kind ----

void update_label(Node& node, GtkLabel* label, bool restyle) {
    const Element& el = node.element;
    if (g_strcmp0(gtk_label_get_text(label), el.text().c_str()) != 0) gtk_label_set_text(label, el.text().c_str());
    // What follows depends on the text style and the highlights alone, so a change of wording
    // stops here.
    if (!restyle) return;
    PangoAttrList* attrs = text_attributes(node.text, el.extras() ? &el.extras()->highlights : nullptr);
    gtk_label_set_attributes(label, attrs);
    pango_attr_list_unref(attrs);
    // Truncating and wrapping exclude each other: a truncated label keeps to one line and ends in
    // an ellipsis, any other breaks into further lines when it runs out of width.
    gtk_label_set_ellipsize(label, node.text.truncate ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    gtk_label_set_single_line_mode(label, node.text.truncate);
    gtk_label_set_wrap(label, !node.text.truncate);
}

// The texture is drawn for the scale factor read here, while the image's pixel size stays in
// logical pixels: a size of 20 at a scale of 2 gives a texture of 40 by 40 shown at 20. An empty
// path, or an icon that could not be drawn, leaves the image without a picture.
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
    // The parts are found by their order in the box (spinner, image, label), which is the order
    // create_widgets appends them in. The two places have to change together.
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
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(label)), el.text().c_str()) != 0)
        gtk_label_set_text(GTK_LABEL(label), el.text().c_str());
    gtk_widget_set_sensitive(button, !(ex && ex->disabled));
    // Each class is either added or removed on every update, so a button reused for another
    // element sheds the look of the one before.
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
    set_class("kit-small", ex && ex->small);
    // The button's own text style reaches its label; the colour stays the look's.
    TextStyle own = el.style().text;
    own.color.reset();
    PangoAttrList* attrs = text_attributes(own, nullptr);
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);
}

// The text is the check button's own child, so GTK ticks the box for a click on either; its
// colour stays the look's, which dims it while the box is disabled.
void update_check_label(Node& node) {
    GtkCheckButton* check = GTK_CHECK_BUTTON(node.widget);
    const std::string& text = node.element.text();
    GtkWidget* label = gtk_check_button_get_child(check);
    // An empty text takes the label away altogether, and a later text makes a fresh one, so the
    // box has a child just while there is something to show.
    if (text.empty()) {
        if (label) gtk_check_button_set_child(check, nullptr);
        return;
    }
    if (!label) {
        label = gtk_label_new(nullptr);
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_wrap(GTK_LABEL(label), TRUE);
        gtk_check_button_set_child(check, label);
    }
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(label)), text.c_str()) != 0)
        gtk_label_set_text(GTK_LABEL(label), text.c_str());
    TextStyle own = node.text;
    own.color.reset();
    PangoAttrList* attrs = text_attributes(own, nullptr);
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);
}

// GTK takes the focus from a text widget made insensitive without telling it, so its cursor
// keeps blinking and GTK warns "did not receive a focus-out event": the focus leaves first,
// and comes back when the input is enabled again while nothing else took it.
void set_input_enabled(Node& node, bool enabled) {
    GtkWidget* w = node.content;
    // This is the widget's own flag, not whether its ancestors let it take input, so a repeated
    // call with the same value ends here and leaves the parked focus alone.
    if (static_cast<bool>(gtk_widget_get_sensitive(w)) == enabled) return;
    GtkRoot* root = gtk_widget_get_root(w);
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    // The focus can sit on a widget inside the content, so descendants count as well.
    if (!enabled && focus && (focus == w || gtk_widget_is_ancestor(focus, w))) {
        gtk_root_set_focus(root, nullptr);
        node.focus_parked = true;
    }
    gtk_widget_set_sensitive(w, enabled);
    // The exchange clears the mark on every enabling, even when the focus is not given back
    // because another widget has it. Otherwise a mark left over could pull the focus in at some
    // later enabling.
    if (enabled && std::exchange(node.focus_parked, false) && root && !gtk_root_get_focus(root))
        gtk_widget_grab_focus(w);
}

// old is the element shown before, null on the first fill, and old_text the text style resolved
// for it; comparing them with the present ones limits the calls into GTK to what changed. The
// resolved text style is compared apart from the element's own style because it can change through
// an ancestor alone.
void update_widget(Node& node, const Element* old, const TextStyle& old_text) {
    const Element& el = node.element;
    const auto* ex = el.extras();
    const auto* old_ex = old ? old->extras() : nullptr;
    GtkWidget* w = node.widget;
    const bool restyled = !old || old->style() != el.style();
    const bool retexted = !old || old_text != node.text;
    const std::string name = el.element_id().text();
    // A recycled list item that now shows an element without an id loses its old name.
    if (!name.empty() && g_strcmp0(gtk_widget_get_name(w), name.c_str()) != 0) gtk_widget_set_name(w, name.c_str());
    else if (name.empty() && old && !old->element_id().empty()) gtk_widget_set_name(w, nullptr);
    // A missing or empty tooltip becomes null, which also takes away one that the previous element
    // had set.
    const char* tip = ex && !ex->tooltip.empty() ? ex->tooltip.c_str() : nullptr;
    if (g_strcmp0(gtk_widget_get_tooltip_text(w), tip) != 0) gtk_widget_set_tooltip_text(w, tip);
    if (!old || old->style().cursor != el.style().cursor)
        gtk_widget_set_cursor_from_name(w, cursor_name(el.style().cursor));
    if (gtk_widget_get_opacity(w) != el.style().opacity) gtk_widget_set_opacity(w, el.style().opacity);
    if (ex && ex->focus && node.kind == ElementKind::div) {
        gtk_widget_set_focusable(node.content, TRUE);
        gtk_widget_set_focus_on_click(node.content, TRUE);
    } else if (ex && ex->context_menu && node.kind == ElementKind::div && !gtk_widget_get_focusable(node.content)) {
        // Reachable with Tab, so that the Menu key can open it; a click leaves the focus alone.
        gtk_widget_set_focusable(node.content, TRUE);
        gtk_widget_set_focus_on_click(node.content, FALSE);
    }
    switch (node.kind) {
    case ElementKind::div:
        // Only a change of style moves or repaints anything; children see to their own.
        if (old && restyled) {
            gtk_widget_queue_resize(node.content);
            gtk_widget_queue_draw(node.content);
        }
        track_scroll(node);
        break;
    case ElementKind::text: {
        const bool marks_changed = !old || (old_ex ? old_ex->highlights : std::vector<Highlight>{}) !=
                                               (ex ? ex->highlights : std::vector<Highlight>{});
        if (!old || old->text() != el.text() || retexted || marks_changed)
            update_label(node, GTK_LABEL(w), !old || retexted || marks_changed);
        if (const bool selectable = ex && ex->selectable; gtk_label_get_selectable(GTK_LABEL(w)) != selectable)
            gtk_label_set_selectable(GTK_LABEL(w), selectable);
        break;
    }
    case ElementKind::icon:
        // The texture is drawn in the text colour at the width of the style, so a change of either
        // needs another one, just as a new path does. Without extras on both sides there is
        // nothing to compare, and the icon is updated anyway.
        if (!old || restyled || retexted || !old_ex || !ex || old_ex->icon != ex->icon) update_icon(node);
        break;
    case ElementKind::image:
        if (!el.text().empty()) gtk_picture_set_filename(GTK_PICTURE(w), el.text().c_str());
        break;
    case ElementKind::checkbox:
        // Setting the box emits "toggled" just as a click does. The guard makes the handler ignore
        // it; without it, a render that changes the state would call the view back as if the user
        // had clicked.
        node.guard = true;
        gtk_check_button_set_active(GTK_CHECK_BUTTON(w), ex && ex->checked);
        node.guard = false;
        gtk_widget_set_sensitive(w, !(ex && ex->disabled));
        if (!old || retexted || old->text() != el.text()) update_check_label(node);
        break;
    case ElementKind::button:
        // A property that update_button comes to read has to join this test as well, or a change
        // of it alone would not show until something else changed.
        if (!old || retexted || !old_ex || !ex || old->text() != el.text() || old_ex->icon != ex->icon ||
            old_ex->busy != ex->busy || old_ex->disabled != ex->disabled || old_ex->selected != ex->selected ||
            old_ex->variant != ex->variant || old_ex->small != ex->small || old->style().text != el.style().text)
            update_button(node);
        break;
    case ElementKind::input:
    case ElementKind::text_area:
        if (ex && ex->input) update_editor(node);
        set_input_enabled(node, !(ex && ex->disabled));
        break;
    case ElementKind::list:
        if (node.list) {
            auto& data = *ex->list;
            // A list rendered without a scroll handle of its own keeps its position.
            if (node.list->scroll && node.list->scroll != data.scroll && data.scroll->offset == 0 &&
                !data.scroll->pending_item)
                data.scroll->offset = node.list->scroll->offset;
            // The node follows the scroll state of the latest render. Marking the list stale makes
            // the sync below rebuild the visible rows even when their range is the same, since
            // their contents may differ.
            node.list->scroll = data.scroll;
            node.list->stale = true;
            data.scroll->changed = [list = node.content] {
                if (Node* n = node_of(list); n && n->list) n->list->schedule_sync();
            };
            node.list->sync();
        }
        break;
    case ElementKind::native: break;
    case ElementKind::web_view: set_input_enabled(node, !(ex && ex->disabled)); break;
    case ElementKind::rich_text:
        update_rich_text(node, !old || retexted || !old_ex || !ex || !same_rich_text(old_ex->rich, ex->rich));
        break;
    }
    ensure_controllers(node);
}

// A widget made outside the kit, or an empty label without one.
void place_outside_widget(Node& node, GtkWidget* widget) {
    if (!widget) widget = gtk_label_new(nullptr);
    // The widget may still sit under the parent of the node that held it before, and GTK lets a
    // widget into a new parent only once it has left the old one.
    if (gtk_widget_get_parent(widget)) gtk_widget_unparent(widget);
    node.widget = node.content = widget;
    attach(node, widget);
}

// Makes the bare widgets for the element's kind. node.widget is the outermost one, which goes into
// the parent's box; node.content is the one that does the work, and differs from it where a
// scrolled window is wrapped around. What the element shows is left to update_widget. Anything
// settled here for the node's whole life has to be compared in same_shape too, or a patch would
// keep widgets that no longer fit.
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
            // Only the scrolling axis can get a bar. With NEVER on the other axis, the scrolled
            // window asks for at least the content's minimum size there instead of cutting it off.
            gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller),
                                           vertical ? GTK_POLICY_NEVER : GTK_POLICY_AUTOMATIC,
                                           vertical ? GTK_POLICY_AUTOMATIC : GTK_POLICY_NEVER);
            if (el.style().sideways_pane)
                gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
            else if (!vertical) scroll_sideways_with_wheel(scroller);
            KIT_BOX(box)->content_only = true;
            gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), box);
            node.widget = scroller;
            attach(node, scroller);
            // Both widgets lead to the same node, but only the outer one was attached and
            // referenced. The inner box carries just the back pointer, which the node's destructor
            // clears separately.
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
        // Otherwise the image's own size would be the picture's minimum, and a large file would
        // force the layout apart.
        gtk_picture_set_can_shrink(GTK_PICTURE(node.widget), TRUE);
        attach(node, node.widget);
        break;
    case ElementKind::checkbox: {
        GtkWidget* check = gtk_check_button_new();
        g_signal_connect(check, "toggled", G_CALLBACK(+[](GtkCheckButton* b, gpointer) {
                             Node* node = node_of(GTK_WIDGET(b));
                             if (!node || node->guard || !node->element.extras()) return;
                             // Read before the box is set back, as the callback is to get the
                             // state the user asked for. A click on an unchecked box thus leaves
                             // it unchecked, calls on_toggle with true, and the tick appears once
                             // the view renders checked as true. on_click stands in only where
                             // there is no on_toggle.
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
                             // A busy button is not made insensitive, only a disabled one is, so
                             // its clicks still arrive and have to be dropped here.
                             if (ex->busy || ex->disabled || !ex->on_click) return;
                             call(node, ex->on_click, Click{});
                         }),
                         nullptr);
        node.widget = node.content = button;
        attach(node, button);
        break;
    }
    case ElementKind::input:
    case ElementKind::text_area:
        create_editor_widgets(node);
        attach(node, node.widget);
        break;
    case ElementKind::rich_text:
        create_rich_text_widgets(node);
        attach(node, node.widget);
        break;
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
        // The rows are kept in here by index and not in node.children, so sync looks after them
        // and place_children never sees them.
        node.list = std::make_unique<ListMount>();
        node.list->owner = &node;
        break;
    }
    case ElementKind::native: place_outside_widget(node, ex && ex->native ? ex->native->widget : nullptr); break;
    case ElementKind::web_view:
        // The web view outlives its node: a node made anew takes the same page along.
        place_outside_widget(node, ex && ex->web ? web_view_widget(*ex->web) : nullptr);
        break;
    }
}

// Tells whether the node's present widgets can show the element after a mere patch. It compares
// what create_widgets settles for good: the kind, whether and which way a div scrolls, its pane
// form, and the outside widget or web view. A div that goes from scroll_y to scroll_x is therefore
// mounted anew together with everything inside it.
bool same_shape(const Node& node, const Element& el) {
    if (node.kind != el.kind()) return false;
    if (node.kind == ElementKind::div) {
        bool scrolls = el.style().overflow == Overflow::scroll_y || el.style().overflow == Overflow::scroll_x;
        if (scrolls != node.scrolls) return false;
        if (scrolls && el.style().overflow != node.element.style().overflow) return false;
        if (scrolls && el.style().sideways_pane != node.element.style().sideways_pane) return false;
    }
    if (node.kind == ElementKind::rich_text &&
        (el.style().overflow == Overflow::scroll_y) != (node.element.style().overflow == Overflow::scroll_y))
        return false;
    if (node.kind == ElementKind::native) {
        const auto* a = node.element.extras();
        const auto* b = el.extras();
        // Extras missing on either side count as a difference, so such an element gets a new node
        // at each render.
        if (!a || !b || a->native != b->native) return false;
    }
    if (node.kind == ElementKind::web_view) {
        const auto* a = node.element.extras();
        const auto* b = el.extras();
        if (!a || !b || a->web != b->web) return false;
    }
    return true;
}

void place_children(Node& node, std::vector<Element> elements);

void fill(Node& node, const TextStyle& inherited, const Element* old) {
    const TextStyle old_text = node.text;
    // Resolved first because both later steps need it: update_widget compares it with the style
    // kept in old_text, and the children inherit it.
    node.text = inherited.under(node.element.style().text);
    // The children are taken out of the element, as they live on as nodes of their own;
    // node.element keeps only what belongs to this node. For kinds other than div they are dropped
    // when the function ends.
    std::vector<Element> kids = std::move(node.element.children());
    node.element.children().clear();
    update_widget(node, old, old_text);
    if (node.kind == ElementKind::div) place_children(node, std::move(kids));
}

// The child left over from the last render with the id's name and another index, taken from
// `leftover`: a list item recycled for another row then keeps its children's widgets.
std::unique_ptr<Node>* take_renumbered(std::unordered_multimap<std::string, std::unique_ptr<Node>*>& leftover,
                                       const ElementId& id) {
    // Several leftovers can share the name, in which case any one of them will do. Erasing it from
    // the map keeps the same node from being handed to two elements.
    auto it = leftover.find(id.name);
    if (it == leftover.end()) return nullptr;
    std::unique_ptr<Node>* found = it->second;
    leftover.erase(it);
    return found;
}

// Reconciles the children in three steps: old nodes are matched with the new elements, each
// element is patched into its match or mounted, and the widgets are put in the new order. With
// children a and b before and b and c now, b is patched, c is mounted, and a goes when the old
// vector is cleared.
void place_children(Node& node, std::vector<Element> elements) {
    // The entries here point at slots inside node.children, so that vector must keep its size and
    // place until the matched nodes have been moved out.
    std::unordered_map<std::string, std::unique_ptr<Node>*> keyed;
    std::vector<std::unique_ptr<Node>*> unkeyed;
    for (auto& child : node.children) {
        const auto& id = child->element.element_id();
        // Of two children with the same id the first one is kept; emplace ignores the second,
        // which matches nothing and goes with the leftovers.
        if (!id.empty()) keyed.emplace(id.text(), &child);
        else unkeyed.push_back(&child);
    }
    // The same id first, then by position among the children without one.
    std::vector<std::unique_ptr<Node>*> matches(elements.size(), nullptr);
    std::size_t positional = 0;
    bool renumbered = false;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const ElementId& id = elements[i].element_id();
        if (id.empty()) {
            if (positional < unkeyed.size()) matches[i] = unkeyed[positional++];
        } else if (auto it = keyed.find(id.text()); it != keyed.end()) {
            matches[i] = it->second;
            // Erasing the entry gives an old node to one element at most; a second element with
            // the same id finds nothing here.
            keyed.erase(it);
        } else {
            renumbered |= id.index.has_value();
        }
    }
    if (renumbered) {
        // Runs after all exact matches have been taken: a child with index 3 must not go to an
        // element with index 7 while another element still asks for 3. Children without an index
        // stay out of it, since for them the same name is already the same id.
        std::unordered_multimap<std::string, std::unique_ptr<Node>*> leftover;
        for (const auto& [text, child] : keyed)
            if ((*child)->element.element_id().index) leftover.emplace((*child)->element.element_id().name, child);
        for (std::size_t i = 0; i < elements.size(); ++i)
            if (!matches[i] && elements[i].element_id().index)
                matches[i] = take_renumbered(leftover, elements[i].element_id());
    }
    std::vector<std::unique_ptr<Node>> next;
    next.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        std::unique_ptr<Node>* match = matches[i];
        Element& el = elements[i];
        // A match of another shape is not moved out; it stays in its slot and is destroyed with
        // the leftovers, while the element gets a new node. patch takes the unique_ptr by
        // reference and may replace what it holds, so the result is stored only after it.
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
    // Only widgets that are out of place are moved. To turn a, b, c into c, a, b, the widget c
    // goes to the front, a null prev meaning the first place; a then already follows c, and b
    // follows a, so one move is enough.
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

// Rows and children go first, while the widgets that hold them still exist, because each child's
// destructor takes its widget out of its parent. The back pointers go next, so that a handler or a
// layout that still reaches one of the widgets finds null and not a destroyed node.
Node::~Node() {
    list.reset();
    children.clear();
    if (content && content != widget) g_object_set_qdata(G_OBJECT(content), node_quark(), nullptr);
    if (content && KIT_IS_BOX(content)) KIT_BOX(content)->node = nullptr;
    if (content && KIT_IS_LIST(content)) KIT_LIST(content)->node = nullptr;
    if (widget) {
        // A widget made outside the kit may already belong to the node that replaced this one.
        if (node_of(widget) == this) {
            g_object_set_qdata(G_OBJECT(widget), node_quark(), nullptr);
            if (gtk_widget_get_parent(widget)) gtk_widget_unparent(widget);
        }
        // Gives back the reference taken in attach, which is due even when another node has taken
        // the widget over.
        g_object_unref(widget);
    }
}

// Null for a null widget and for one without a node. Parents are not searched, so a widget inside
// a button or an editor has to be followed up to the attached one by the caller.
Node* node_of(GtkWidget* widget) {
    return widget ? static_cast<Node*>(g_object_get_qdata(G_OBJECT(widget), node_quark())) : nullptr;
}

namespace {

// The frame counter, plus one, at which an allocation still awaited was asked for.
GQuark allocation_asked_quark() {
    static const GQuark q = g_quark_from_static_string("velmor-kit-allocation-asked");
    return q;
}

// Without a mark the qdata is null and the result is -1, meaning that nothing is awaited; the
// added one is what tells frame 0 from that. Frame 41 is stored as 42 and read back as 41.
std::int64_t allocation_asked_at(GtkWidget* widget) {
    return static_cast<std::int64_t>(
               reinterpret_cast<std::intptr_t>(g_object_get_qdata(G_OBJECT(widget), allocation_asked_quark()))) -
           1;
}

void set_allocation_asked_at(GtkWidget* widget, std::int64_t frame) {
    g_object_set_qdata(G_OBJECT(widget), allocation_asked_quark(),
                       reinterpret_cast<gpointer>(static_cast<std::intptr_t>(frame + 1)));
}

}  // namespace

// GTK (4.8) can lose an allocation asked for between two layouts: a resize queued during a
// layout (a scrolled window showing its scrollbar as its content grows) can leave an ancestor
// marked as waiting on its children after it was allocated, and later requests stop at it. The
// widget then keeps its old allocation, and draws nothing, until the window is resized. A
// layout that passed without allocating the widget has lost the request: a queued resize marks
// every ancestor afresh.
void queue_allocation(GtkWidget* widget) {
    gtk_widget_queue_allocate(widget);
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    // A widget that is not realized has no frame clock, so no frames can be counted for it and the
    // plain request has to do.
    if (!clock) return;
    // Read before the new frame is stored. If a request was still awaited, its tick callback is
    // still in place and will go by the later frame, so a second one is not needed.
    const bool watched = allocation_asked_at(widget) >= 0;
    set_allocation_asked_at(widget, gdk_frame_clock_get_frame_counter(clock));
    if (watched) return;
    gtk_widget_add_tick_callback(
        widget,
        [](GtkWidget* w, GdkFrameClock* clock, gpointer) -> gboolean {
            // Asked for in frame 10, the callback waits through frame 11 and queues the resize in
            // frame 12, unless allocation_came has removed the mark by then. A further request in
            // between moves the frame on and the wait starts over.
            const std::int64_t asked = allocation_asked_at(w);
            if (asked < 0) return G_SOURCE_REMOVE;
            // Two frames on, at least one whole layout has run since the request.
            if (gdk_frame_clock_get_frame_counter(clock) < asked + 2) return G_SOURCE_CONTINUE;
            g_object_set_qdata(G_OBJECT(w), allocation_asked_quark(), nullptr);
            gtk_widget_queue_resize(w);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

// Ends the watch begun by queue_allocation: with the mark gone, the tick callback removes itself
// at its next run without queueing a resize.
void allocation_came(GtkWidget* widget) {
    if (g_object_get_qdata(G_OBJECT(widget), allocation_asked_quark()))
        g_object_set_qdata(G_OBJECT(widget), allocation_asked_quark(), nullptr);
}

// The order matters: the element has to be in the node before create_widgets and fill read it, and
// the widgets have to exist before fill updates them. The node lives on the heap because the
// widgets point back at it, and its address stays the same while the unique_ptr is moved between
// containers.
std::unique_ptr<Node> mount(Window& window, Element element, const TextStyle& inherited) {
    auto node = std::make_unique<Node>(window, element.kind());
    node->element = std::move(element);
    create_widgets(*node);
    fill(*node, inherited, nullptr);
    return node;
}

namespace {

// A held node's widgets stay as they are: pointer or key input would reach listeners of a state
// that is gone. The window moves a focus out of it.
void hold(Node& node, bool held) {
    if (node.held == held) return;
    node.held = held;
    gtk_widget_set_can_target(node.widget, !held);
    gtk_widget_set_can_focus(node.widget, !held);
}

}  // namespace

// A change of shape destroys the old node and puts a new one in its place, so a caller must not
// hold on to the node's address across this call. The shape is tested first, which means that an
// element to be kept shown still needs the same shape to keep its widgets.
void patch(std::unique_ptr<Node>& node, Element element, const TextStyle& inherited) {
    if (!same_shape(*node, element)) {
        node = mount(*node->window, std::move(element), inherited);
        return;
    }
    const auto* ex = element.extras();
    // For a kept node the new element is dropped and the old one stays stored. The next ordinary
    // patch releases the hold and compares with what the widgets really show, so no change made in
    // between is missed.
    const bool keep = ex && ex->keep_shown;
    hold(*node, keep);
    if (keep) return;
    Element old = std::move(node->element);
    node->element = std::move(element);
    fill(*node, inherited, &old);
}

// Depth first, a node before its children and these before its list rows. Only rows that are built
// now can be found, not those waiting in the pool or scrolled out of range.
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

// The node must be a list, since its content is cast to one. The result can be null, which the
// callers test for.
GtkAdjustment* vadjustment_of(Node& node) { return KIT_LIST(node.content)->vadjustment; }

// A list not yet laid out is at most as tall as its window: building that many items draws every
// row in sight in the first frame, where a few would leave the rest to the frame after.
float unplaced_height(const Node& node) {
    if (GtkRoot* root = gtk_widget_get_root(node.widget); root && gtk_widget_get_height(GTK_WIDGET(root)) > 0)
        return static_cast<float>(gtk_widget_get_height(GTK_WIDGET(root)));
    // The window has no height before its own first layout, so the one from its options stands in.
    return static_cast<float>(node.window->options().height);
}

}  // namespace

// An empty tag goes back to text without a language attribute. Labels that exist already keep
// their language until their attributes are next rebuilt. Pango keeps its language objects for
// good, so the plain pointer needs no release.
void set_text_language(std::string_view tag) {
    text_language = tag.empty() ? nullptr : pango_language_from_string(std::string(tag).c_str());
}

// One waiting sync is enough for any number of requests, as it reads the state of the frame it
// runs in. Tick callbacks run before the layout of their frame, so rows built there are allocated
// in the same frame.
void ListMount::schedule_sync() {
    if (sync_scheduled || !owner) return;
    sync_scheduled = true;
    gtk_widget_add_tick_callback(
        owner->content,
        [](GtkWidget* widget, GdkFrameClock*, gpointer) -> gboolean {
            if (Node* n = node_of(widget); n && n->list) {
                // Cleared before the sync, so that a request made while it runs is scheduled for
                // the next frame and not lost.
                n->list->sync_scheduled = false;
                n->list->sync();
            }
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

// Brings the rows in line with the scroll position: it reads the offset, applies a pending scroll,
// works out the range wanted and then patches, reuses or mounts rows to fill it. Where the rows
// stand is not settled here but in place, during the layout that queue_allocation asks for at the
// end.
void ListMount::sync() {
    Node& node = *owner;
    const auto* ex = node.element.extras();
    if (!ex || !ex->list) return;
    const UniformListData& data = *ex->list;
    ListScrollState& state = *data.scroll;
    GtkAdjustment* adj = vadjustment_of(node);
    state.viewport = height;
    if (adj) state.offset = static_cast<float>(gtk_adjustment_get_value(adj));
    // Only what moves the items, or the list's length, needs a layout: an unchanged render
    // asking for one would cost frames after every render of the view.
    bool moved = data.count != placed_count || data.item_height != placed_item_height || state.offset != placed_offset;
    // A pending scroll waits until place has recorded a height. When it applies, the extra length
    // that place may have added below the rows is dropped along with the position it served to
    // hold.
    if (height > 0 && apply_pending_scroll(state, data.item_height, data.count) && adj) {
        moved = true;
        slack = 0;
        allocating = true;
        // The adjustment is told at once, so that the next layout reads the new offset back from
        // it. With 100 rows of 40 and a height of 600, the length is 4000, a step is one row, and
        // a page step is 540, which leaves a strip of the previous page in sight.
        gtk_adjustment_configure(adj, state.offset, 0, data.item_height * static_cast<double>(data.count),
                                 data.item_height, height * 0.9, height);
        allocating = false;
    }
    ItemRange want =
        visible_range(state.offset, height > 0 ? height : unplaced_height(node), data.item_height, data.count);
    if (stale || want != range) {
        // Items that left the range go to the pool, to be patched with the next ones.
        const auto recycle = [&](auto it) {
            // A pooled row stays a child of the list and is merely hidden, which spares GTK taking
            // it out and putting it back. It is no longer in items, so place does not allocate it.
            gtk_widget_set_child_visible(it->second->widget, FALSE);
            moved = true;
            pool.push_back(std::move(it->second));
            return items.erase(it);
        };
        // recycle erases the row and returns the iterator after it, so the walk goes on correctly
        // past a row that was removed.
        for (auto it = items.begin(); it != items.end();)
            it = it->first < want.begin || it->first >= want.end ? recycle(it) : std::next(it);
        // A list rendered again rebuilds every visible item, each patched over its own widget:
        // an unchanged row then changes nothing, where another row's widget would change all.
        for (std::size_t i = want.begin; i < want.end;) {
            if (!stale && items.contains(i)) {
                ++i;
                continue;
            }
            // Missing rows are built in runs, with one call of the builder for each. If rows 10 to
            // 19 are there and 8 to 21 are wanted, the runs are 8 to 9 and 20 to 21. A stale list
            // is a single run over the whole range.
            std::size_t run_end = i;
            while (run_end < want.end && (stale || !items.contains(run_end))) ++run_end;
            std::vector<Element> built;
            guarded([&] {
                App::WindowScope scope(node.window->app(), node.window);
                built = data.build(i, run_end, *node.window);
            });
            // The builder may return fewer rows than asked for, or more: surplus ones are ignored
            // here, and the loop after this one recycles old rows that got no new element.
            for (std::size_t k = 0; k < built.size() && i + k < run_end; ++k) {
                std::unique_ptr<Node> item;
                if (auto kept = items.find(i + k); kept != items.end()) {
                    // Taken out of the map before the patch and put back under the same index
                    // below, since patch may replace the node and with it the widget.
                    item = std::move(kept->second);
                    items.erase(kept);
                    patch(item, std::move(built[k]), node.text);
                } else if (!pool.empty()) {
                    // Any pooled row will do, as patch makes it over for the new element or mounts
                    // another node if the shapes differ.
                    item = std::move(pool.back());
                    pool.pop_back();
                    patch(item, std::move(built[k]), node.text);
                } else {
                    item = mount(*node.window, std::move(built[k]), node.text);
                }
                // A row mounted just now, or replaced within patch, has no parent yet. One from
                // the pool is still in the list and needs only to be shown again.
                if (gtk_widget_get_parent(item->widget) != node.content) {
                    if (gtk_widget_get_parent(item->widget)) gtk_widget_unparent(item->widget);
                    gtk_widget_set_parent(item->widget, node.content);
                    moved = true;
                }
                if (!gtk_widget_get_child_visible(item->widget)) {
                    gtk_widget_set_child_visible(item->widget, TRUE);
                    moved = true;
                }
                items[i + k] = std::move(item);
                ++bound;
            }
            // Kept items the builder did not build again show nothing stale.
            for (std::size_t k = built.size(); i + k < run_end; ++k)
                if (auto kept = items.find(i + k); kept != items.end()) recycle(kept);
            i = run_end;
        }
        while (pool.size() > list_overscan * 2) pool.pop_back();
        if (range != want) moved = true;
        range = want;
        stale = false;
    }
    if (moved) queue_allocation(node.content);
}

// The layout's half of the work: it records the size, carries the offset along with the list's
// top, tells the adjustment the new length and allocates the rows already built. The placed_
// fields note what this layout went by, and sync compares with them to decide whether another one
// is needed.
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
    placed_count = data.count;
    placed_item_height = data.item_height;
    state.viewport = h;
    // What lies above the list grew or shrank (a bar appeared in the header): the offset moves
    // with the list's top, so every row stays where it was on screen, under the pointer.
    float moved = 0;
    graphene_point_t origin{0, 0}, at{0, 0};
    if (auto* root = gtk_widget_get_root(node.widget);
        root && gtk_widget_compute_point(node.widget, GTK_WIDGET(root), &origin, &at)) {
        // On the first layout top is empty and nothing counts as moved; a pending scroll is going
        // to set the offset anyway. If the top goes from 50 to 90, moved is 40: a row at 400 keeps
        // its place when an offset of 200 becomes 240, as 50 + 400 - 200 and 90 + 400 - 240 are
        // both 250.
        if (top && !state.pending_item) moved = at.y - *top;
        top = at.y;
    }
    if (GtkAdjustment* adj = vadjustment_of(node)) {
        const auto anchored = anchor_scroll(static_cast<float>(gtk_adjustment_get_value(adj)), moved, slack, h,
                                            data.item_height, data.count);
        state.offset = anchored.offset;
        placed_offset = state.offset;
        slack = anchored.slack;
        // Never shorter than the page: GTK draws an overshoot glow past a shorter end.
        const double upper = std::max<double>(h, data.item_height * static_cast<double>(data.count) + slack);
        // Three rows of 40 in a height of 300 without slack get an upper bound of 300 and not 120,
        // which leaves 0 as the only possible offset.
        gtk_adjustment_configure(adj, state.offset, 0, upper, data.item_height, h * 0.9, h);
    }
    allocating = false;
    // New items are built before the next layout, never during this one.
    if (resized || state.pending_item || visible_range(state.offset, h, data.item_height, data.count) != range)
        schedule_sync();
    for (auto& [ix, item] : items) {
        int min = 0, nat = 0;
        // GTK expects a widget to be measured before it is allocated and warns otherwise. The
        // results go unused, as all rows get the same height.
        gtk_widget_measure(item->widget, GTK_ORIENTATION_VERTICAL, static_cast<int>(w), &min, &nat, nullptr, nullptr);
        // Positions are counted from the list's visible top: row 12 of height 40 at an offset of
        // 450.4 stands at 480 - 450.4 = 29.6 and is rounded to 30. Each is worked out from the
        // index and not from the row before, so rounding errors do not add up. A row partly above
        // the top gets a negative y.
        GtkAllocation a{0, static_cast<int>(std::lround(data.item_height * static_cast<double>(ix) - state.offset)),
                        static_cast<int>(w), static_cast<int>(std::lround(data.item_height))};
        gtk_widget_size_allocate(item->widget, &a, -1);
    }
}

GdkRGBA to_rgba(const Color& c) { return {c.r, c.g, c.b, c.a}; }

// Textures stay cached for the program's whole life, and the cache holds the reference, so a
// caller must not unref the result. Path, colour, size and scale all belong to the key because the
// drawing depends on them; size 16 at scale 2 and size 32 at scale 1 are two entries, though both
// have 32 pixels a side.
GdkTexture* icon_texture(std::string_view path, const Color& color, int size, int scale) {
    static std::unordered_map<std::string, GdkTexture*> cache;
    std::string key =
        std::string(path) + "|" + color.hex_text() + "|" + std::to_string(size) + "|" + std::to_string(scale);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    auto bytes = asset_source().load(path);
    GdkTexture* texture = nullptr;
    if (bytes && *bytes) {
        // At least one pixel, since GDK does not accept a texture without width or height.
        const int px = std::max(1, size * scale);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px);
        cairo_t* cr = cairo_create(surface);
        auto drawn = draw_line_icon(**bytes, cr, px, color);
        cairo_destroy(cr);
        // cairo may hold drawing back, so the surface is flushed before its pixels are read
        // directly.
        cairo_surface_flush(surface);
        if (drawn) {
            // g_bytes_new copies the pixels, so the texture does not depend on the surface, which
            // is destroyed below. The length goes by cairo's stride, as a row may take more than
            // its 4 * px bytes.
            GBytes* pixels = g_bytes_new(cairo_image_surface_get_data(surface),
                                         static_cast<gsize>(cairo_image_surface_get_stride(surface)) * px);
            // GDK_MEMORY_DEFAULT matches cairo's ARGB32, with premultiplied alpha in the machine's
            // byte order, so the pixels need no conversion.
            texture = gdk_memory_texture_new(px, px, GDK_MEMORY_DEFAULT, pixels,
                                             static_cast<gsize>(cairo_image_surface_get_stride(surface)));
            g_bytes_unref(pixels);
        } else {
            log::warn(log_target, std::string("could not read icon ") + std::string(path) + ": " + drawn.error());
        }
        cairo_surface_destroy(surface);
    } else if (!bytes) {
        log::warn(log_target, bytes.error());
    }
    // Misses are cached too, so a missing icon is reported once.
    cache.emplace(std::move(key), texture);
    return texture;
}

}  // namespace velmor::ui::kit
