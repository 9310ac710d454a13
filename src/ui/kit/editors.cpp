/*
 * Connects the kit's input states with GTK's one-line entry and multi-line text view, in both
 * directions. What the user does arrives as GTK signals and is reported to the state as edits,
 * selections, submits and focus changes. An update goes the other way: it replays the state's
 * edits into the widget, falls back to setting the whole text, then sets the selection. The node's
 * guard is raised meanwhile, so those changes are not reported back, and the revisions stored on
 * the node tell what the widget has already taken in.
 */
#include "ui/kit/editors.h"

#include <string>

#include "ui/kit/events.h"
#include "ui/kit/input.h"
#include "ui/kit/widgets.h"

namespace velmor::ui::kit {
namespace {

// Runs `f(state)` for the node of `widget` unless the kit itself is changing the widget.
template <class F>
void report(GtkWidget* widget, F&& f) {
    Node* node = node_of(widget);
    if (!node || node->guard || !node->input) return;
    // The state and window are taken from the node up front, so the callback does not depend on
    // what the node holds by the time it runs.
    auto state = node->input;
    Window* window = node->window;
    guarded([&] {
        App::WindowScope scope(window->app(), window);
        f(*state);
    });
}

bool is_enter(guint keyval) {
    // The main Enter, the keypad's and the ISO one all count as the same key.
    return keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter;
}

// Caps Lock is masked out before the comparison: Ctrl with Caps Lock on still passes, while
// Ctrl+Shift does not.
bool only_ctrl(GdkModifierType state) { return (state & GDK_MODIFIER_MASK & ~GDK_LOCK_MASK) == GDK_CONTROL_MASK; }

bool no_modifier(GdkModifierType state) { return (state & GDK_MODIFIER_MASK & ~GDK_LOCK_MASK) == 0; }

GtkWidget* editor_of(GtkEventController* c) { return gtk_event_controller_get_widget(c); }

void add_focus_reports(GtkWidget* editor) {
    // The controller's signals cover descendants too, which an entry needs because the focus
    // really sits on the GtkText inside it.
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "enter", G_CALLBACK(+[](GtkEventController* c, gpointer) {
                         report(editor_of(c), [](InputState& s) { s.focus_changed(true); });
                     }),
                     nullptr);
    g_signal_connect(focus, "leave", G_CALLBACK(+[](GtkEventController* c, gpointer) {
                         report(editor_of(c), [](InputState& s) { s.focus_changed(false); });
                     }),
                     nullptr);
    gtk_widget_add_controller(editor, focus);
}

// ---- one-line input ----

TextSelection entry_selection(GtkEditable* editable) {
    // The head is the caret and the anchor the other end, both in characters; with nothing
    // selected they are equal. The anchor starts as the head so that it has a value whatever the
    // property read does.
    const int head = gtk_editable_get_position(editable);
    int anchor = head;
    // The entry's own property does not follow its text's.
    GtkEditable* text = gtk_editable_get_delegate(editable);
    g_object_get(text ? text : editable, "selection-bound", &anchor, nullptr);
    return {static_cast<std::size_t>(std::max(0, anchor)), static_cast<std::size_t>(std::max(0, head))};
}

// An edit moves the caret too; the selection is reported with the text.
void entry_changed(GtkEditable* editable, gpointer) {
    std::string text = gtk_editable_get_text(editable);
    TextSelection selection = entry_selection(editable);
    report(GTK_WIDGET(editable), [&](InputState& s) {
        // The text goes first because the selection's offsets refer to the new text.
        s.edited(std::move(text));
        s.selected(selection);
    });
}

void entry_selection_moved(GtkEditable* editable, GParamSpec*, gpointer) {
    TextSelection selection = entry_selection(editable);
    report(GTK_WIDGET(editable), [&](InputState& s) { s.selected(selection); });
}

GtkWidget* make_entry() {
    GtkWidget* entry = gtk_entry_new();
    g_signal_connect(entry, "changed", G_CALLBACK(entry_changed), nullptr);
    // The caret and the other end are separate properties, and either can move alone. A change of
    // both may report twice, each time with the pair as it then is.
    g_signal_connect(entry, "notify::cursor-position", G_CALLBACK(entry_selection_moved), nullptr);
    g_signal_connect(entry, "notify::selection-bound", G_CALLBACK(entry_selection_moved), nullptr);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry* e, gpointer) {
                         report(GTK_WIDGET(e), [](InputState& s) { s.submitted(false); });
                     }),
                     nullptr);
    // GTK activates on a bare Enter only; Enter with Ctrl is reported with its flag.
    GtkEventController* keys = gtk_event_controller_key_new();
    // In the capture phase the key is seen before the inner GtkText can handle it.
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(
        keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey* c, guint keyval, guint, GdkModifierType state, gpointer) -> gboolean {
            if (!is_enter(keyval) || !only_ctrl(state)) return GDK_EVENT_PROPAGATE;
            report(editor_of(GTK_EVENT_CONTROLLER(c)), [](InputState& s) { s.submitted(true); });
            return GDK_EVENT_STOP;
        }),
        nullptr);
    gtk_widget_add_controller(entry, keys);
    add_focus_reports(entry);
    return entry;
}

// GTK keeps no undo history across a text set whole, so the view's edits go in as edits. An
// entry cannot group two changes: a replacement is undone in two steps there.
void edit_entry(GtkEditable* editable, const TextEdit& edit) {
    // Positions count characters, but the length given to the insertion counts bytes of UTF-8. On
    // "hello", an edit from 1 to 3 with text "XY" deletes "el", leaving "hlo", and then inserts at
    // 1 to give "hXYlo". An empty range or an empty text skips its half.
    if (edit.end > edit.start)
        gtk_editable_delete_text(editable, static_cast<int>(edit.start), static_cast<int>(edit.end));
    int at = static_cast<int>(edit.start);
    if (!edit.text.empty())
        gtk_editable_insert_text(editable, edit.text.c_str(), static_cast<int>(edit.text.size()), &at);
}

void update_entry(Node& node, const InputState& state, bool fresh) {
    GtkEditable* editable = GTK_EDITABLE(node.content);
    GtkEntry* entry = GTK_ENTRY(node.content);
    // Setting text or selection emits the same signals as typing, and the guard makes report drop
    // them. It must be lowered again before user input can be reported.
    node.guard = true;
    // Only the edits made since the widget's last update are replayed. A fresh state has no
    // history in common with this widget, so its text is set whole instead.
    if (!fresh && state.revision != node.input_revision)
        for (const TextEdit* edit : edits_since(state, node.input_revision)) edit_entry(editable, *edit);
    // Catches the case where the replay did not lead to the state's text. Comparing first spares
    // the undo history and the caret when the text already agrees.
    if ((fresh || state.revision != node.input_revision) && state.text != gtk_editable_get_text(editable))
        gtk_editable_set_text(editable, state.text.c_str());
    // Done after the text, because the offsets may lie beyond the end of the old one.
    if ((fresh || state.selection_revision != node.selection_revision) && entry_selection(editable) != state.selection)
        // An entry puts the caret at the end of a selection, whichever way it was made.
        gtk_editable_select_region(editable, static_cast<int>(state.selection.anchor),
                                   static_cast<int>(state.selection.head));
    node.guard = false;
    gtk_entry_set_placeholder_text(entry, state.placeholder.empty() ? nullptr : state.placeholder.c_str());
    // A plain entry with hidden text offers no reveal icon, unlike a password entry.
    if (gtk_entry_get_visibility(entry) == state.masked) gtk_entry_set_visibility(entry, !state.masked);
    // Masking takes precedence over the digits purpose, so a masked input of digits is announced
    // as a password.
    const GtkInputPurpose purpose = state.masked                            ? GTK_INPUT_PURPOSE_PASSWORD
                                    : state.purpose == InputPurpose::digits ? GTK_INPUT_PURPOSE_DIGITS
                                                                            : GTK_INPUT_PURPOSE_FREE_FORM;
    if (gtk_entry_get_input_purpose(entry) != purpose) gtk_entry_set_input_purpose(entry, purpose);
}

// ---- multi-line area ----

constexpr int area_margin_x = 6, area_margin_y = 4;

std::string buffer_text(GtkTextBuffer* buffer) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // FALSE leaves invisible text out, and the returned string belongs to the caller, so it is
    // freed after the copy.
    char* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string out = text;
    g_free(text);
    return out;
}

TextSelection buffer_selection(GtkTextBuffer* buffer) {
    GtkTextIter head, anchor;
    // The insert mark is the caret and becomes the head; the offsets count characters, as they do
    // for the entry.
    gtk_text_buffer_get_iter_at_mark(buffer, &head, gtk_text_buffer_get_insert(buffer));
    gtk_text_buffer_get_iter_at_mark(buffer, &anchor, gtk_text_buffer_get_selection_bound(buffer));
    return {static_cast<std::size_t>(gtk_text_iter_get_offset(&anchor)),
            static_cast<std::size_t>(gtk_text_iter_get_offset(&head))};
}

GtkWidget* placeholder_of(GtkWidget* view) {
    // The label is stored on the view under this key without a reference of its own; as an overlay
    // child it belongs to the view.
    return GTK_WIDGET(g_object_get_data(G_OBJECT(view), "velmor-kit-placeholder"));
}

void show_placeholder(GtkWidget* view, GtkTextBuffer* buffer) {
    // Shown only while the buffer is empty and the label has a text, so an empty placeholder takes
    // no part in the layout.
    if (GtkWidget* label = placeholder_of(view))
        gtk_widget_set_visible(label,
                               gtk_text_buffer_get_char_count(buffer) == 0 && gtk_label_get_text(GTK_LABEL(label))[0]);
}

void area_changed(GtkTextBuffer* buffer, gpointer view) {
    // Done outside report because it must also happen for the kit's own changes, which report
    // drops.
    show_placeholder(GTK_WIDGET(view), buffer);
    std::string text = buffer_text(buffer);
    TextSelection selection = buffer_selection(buffer);
    report(GTK_WIDGET(view), [&](InputState& s) {
        s.edited(std::move(text));
        s.selected(selection);
    });
}

void area_mark_set(GtkTextBuffer* buffer, GtkTextIter*, GtkTextMark* mark, gpointer view) {
    // The signal comes for every mark of the buffer, so marks other than the two ends of the
    // selection are left out. Text insertion moves marks without this signal, which is why
    // area_changed reports the selection as well.
    if (mark != gtk_text_buffer_get_insert(buffer) && mark != gtk_text_buffer_get_selection_bound(buffer)) return;
    TextSelection selection = buffer_selection(buffer);
    report(GTK_WIDGET(view), [&](InputState& s) { s.selected(selection); });
}

GtkWidget* make_area(Node& node) {
    GtkWidget* scroller = gtk_scrolled_window_new();
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(view), area_margin_x);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(view), area_margin_y);
    gtk_widget_add_css_class(scroller, "frame");
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scroller), view);
    // The node's content is the view, while the scroller is returned as its outer widget. Events
    // are reported for the view, so the view carries the node pointer itself, and the node must
    // outlive those reports.
    node.content = view;
    g_object_set_qdata(G_OBJECT(view), node_quark(), &node);

    GtkWidget* placeholder = gtk_label_new(nullptr);
    gtk_widget_add_css_class(placeholder, "dim-label");
    // Clicks pass through the label to the text view beneath it.
    gtk_widget_set_can_target(placeholder, FALSE);
    // Where the first character goes (buffer coordinates include the margins).
    gtk_text_view_add_overlay(GTK_TEXT_VIEW(view), placeholder, area_margin_x, area_margin_y);
    g_object_set_data(G_OBJECT(view), "velmor-kit-placeholder", placeholder);

    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    g_signal_connect(buffer, "changed", G_CALLBACK(area_changed), view);
    g_signal_connect(buffer, "mark-set", G_CALLBACK(area_mark_set), view);
    // Enter is reported and still starts a new line; Ctrl+Enter is only reported.
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(
        keys, "key-pressed",
        G_CALLBACK(+[](GtkEventControllerKey* c, guint keyval, guint, GdkModifierType state, gpointer) -> gboolean {
            if (!is_enter(keyval)) return GDK_EVENT_PROPAGATE;
            const bool ctrl = only_ctrl(state);
            // Enter with any other modifier, such as Shift, goes on to the view unreported.
            if (!ctrl && !no_modifier(state)) return GDK_EVENT_PROPAGATE;
            report(editor_of(GTK_EVENT_CONTROLLER(c)), [ctrl](InputState& s) { s.submitted(ctrl); });
            return ctrl ? GDK_EVENT_STOP : GDK_EVENT_PROPAGATE;
        }),
        nullptr);
    gtk_widget_add_controller(view, keys);
    add_focus_reports(view);
    return scroller;
}

void select_in_buffer(GtkTextBuffer* buffer, TextSelection selection) {
    GtkTextIter head, anchor;
    gtk_text_buffer_get_iter_at_offset(buffer, &head, static_cast<int>(selection.head));
    gtk_text_buffer_get_iter_at_offset(buffer, &anchor, static_cast<int>(selection.anchor));
    // GTK takes the insertion point first and the other bound second, so a backward selection
    // keeps its caret at the front.
    gtk_text_buffer_select_range(buffer, &head, &anchor);
}

// One user action, so that one undo takes back the whole edit.
void edit_buffer(GtkTextBuffer* buffer, const TextEdit& edit) {
    GtkTextIter start, end;
    gtk_text_buffer_begin_user_action(buffer);
    gtk_text_buffer_get_iter_at_offset(buffer, &start, static_cast<int>(edit.start));
    gtk_text_buffer_get_iter_at_offset(buffer, &end, static_cast<int>(edit.end));
    // The deletion invalidates iterators but resets both of these to the place of the deleted
    // text, so start can be used for the insertion right away.
    gtk_text_buffer_delete(buffer, &start, &end);
    gtk_text_buffer_insert(buffer, &start, edit.text.c_str(), static_cast<int>(edit.text.size()));
    gtk_text_buffer_end_user_action(buffer);
}

void update_area(Node& node, const InputState& state, bool fresh) {
    GtkWidget* view = node.content;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    // The order is the same as for the entry: replayed edits, whole text as a fallback, then the
    // selection, all while reports are held back.
    node.guard = true;
    if (!fresh && state.revision != node.input_revision)
        for (const TextEdit* edit : edits_since(state, node.input_revision)) edit_buffer(buffer, *edit);
    if ((fresh || state.revision != node.input_revision) && state.text != buffer_text(buffer))
        gtk_text_buffer_set_text(buffer, state.text.c_str(), static_cast<int>(state.text.size()));
    if ((fresh || state.selection_revision != node.selection_revision) && buffer_selection(buffer) != state.selection)
        select_in_buffer(buffer, state.selection);
    node.guard = false;
    GtkWidget* placeholder = placeholder_of(view);
    if (g_strcmp0(gtk_label_get_text(GTK_LABEL(placeholder)), state.placeholder.c_str()) != 0)
        gtk_label_set_text(GTK_LABEL(placeholder), state.placeholder.c_str());
    // The placeholder's own text may have changed without any change of the buffer, so its
    // visibility is worked out again here.
    show_placeholder(view, buffer);
    const GtkInputPurpose purpose =
        state.purpose == InputPurpose::digits ? GTK_INPUT_PURPOSE_DIGITS : GTK_INPUT_PURPOSE_FREE_FORM;
    if (gtk_text_view_get_input_purpose(GTK_TEXT_VIEW(view)) != purpose)
        gtk_text_view_set_input_purpose(GTK_TEXT_VIEW(view), purpose);
}

}  // namespace

void create_editor_widgets(Node& node) {
    if (node.kind == ElementKind::input) {
        // For an entry the outer widget and the content are the same; for an area make_area sets
        // the content and returns the scroller around it.
        node.widget = node.content = make_entry();
        return;
    }
    node.widget = make_area(node);
}

void update_editor(Node& node) {
    const auto& state = node.element.extras()->input;
    // A different state object counts as fresh, even if its revision happens to equal the stored
    // one, since revisions are only comparable within one state.
    const bool fresh = state != node.input;
    if (node.kind == ElementKind::input) update_entry(node, *state, fresh);
    else update_area(node, *state, fresh);
    // Stored last, because the update above compares the state with the old revisions. Later user
    // input is reported to the state kept here.
    node.input = state;
    node.input_revision = state->revision;
    node.selection_revision = state->selection_revision;
}

}  // namespace velmor::ui::kit
