/*
 * Shows a kit window as a GTK window: a surface mounts the element tree on the first patch,
 * patches it afterwards, and turns GTK signals into calls on the owning window. Keys, focus moves,
 * close requests, menu choices, dialog answers and toast events go that way; titles, toasts,
 * dialogs, menus and focus come back through the surface's overrides. Widgets are tied to kit data
 * by named object data, whose pointers must stay valid as long as a handler can read them.
 * `init_native` installs the presenter that creates surfaces, and the remaining functions look up
 * mounted widgets or save them as PNG.
 */
#include "ui/kit/native.h"

#include <adwaita.h>

#include <algorithm>
#include <map>

#include "platform/log.h"
#include "platform/unicode.h"
#include "ui/kit/debug_dump.h"
#include "ui/kit/events.h"
#include "ui/kit/mount.h"

namespace velmor::ui::kit {

namespace {

// The colours are libadwaita's named ones, so these rules follow the light or dark appearance
// without being loaded again.
constexpr const char* style_sheet = R"css(
button.kit-selected { background-color: alpha(@accent_bg_color, 0.20); color: @accent_color; }
button.kit-small { min-height: 24px; min-width: 24px; padding: 2px 8px; }
button.kit-small.image-button { padding: 2px; }
textview.kit-rich-text, textview.kit-rich-text > text { background-color: transparent; }
popover.kit-menu contents { padding: 4px; }
popover.kit-menu button.kit-menu-row { padding: 4px 10px; min-height: 28px; font-weight: normal; }
popover.kit-menu button.kit-menu-row.destructive label { color: @destructive_color; }
popover.kit-menu .kit-menu-check { color: @accent_color; }
)css";

// True for the press of a modifier itself. Such a press is no keystroke: on the way to Ctrl+S, the
// Ctrl press is skipped and only the S press, with Ctrl in its state, is dispatched.
bool is_modifier_key(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R:
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R:
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R:
    case GDK_KEY_Meta_L:
    case GDK_KEY_Meta_R:
    case GDK_KEY_ISO_Level3_Shift:
    case GDK_KEY_Caps_Lock: return true;
    default: return false;
    }
}

// Declared ahead because `parent_window` needs it before `GtkSurface`, on which its definition
// depends, is complete.
GtkWindow* native_window_of(const Window& window);

// The focus home of the nearest element around `widget` that names one.
std::optional<FocusHandle> focus_home_of(GtkWidget* widget) {
    // The walk starts at the widget itself, so an element that names a home and holds the focus
    // uses its own.
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
        if (const Node* n = node_of(w); n && n->element.extras() && n->element.extras()->focus_home)
            return n->element.extras()->focus_home;
    return std::nullopt;
}

// The focus handle of the element whose own widget holds the focus (an entry's text, say).
std::optional<std::uint64_t> own_focus_of(GtkWidget* focus) {
    // Only the nearest element counts: the walk ends at the first widget that belongs to a node,
    // even if that node has no handle. A div yields nothing, so focus lost from one goes to its
    // home instead of back to it.
    for (GtkWidget* w = focus; w; w = gtk_widget_get_parent(w))
        if (const Node* n = node_of(w)) {
            const auto* ex = n->element.extras();
            return ex && ex->focus && n->kind != ElementKind::div ? std::optional(ex->focus->id()) : std::nullopt;
        }
    return std::nullopt;
}

// The disabled input that holds the window's focus parked, if any.
const Node* parked_in(const Node& node) {
    // Depth first, the node before its children. A parked node without a focus handle is passed
    // over, because `GtkSurface::patch` reads the handle's id from whatever is returned.
    if (node.focus_parked && node.element.extras() && node.element.extras()->focus) return &node;
    for (const auto& c : node.children)
        if (const Node* n = parked_in(*c)) return n;
    return nullptr;
}

// Whether the widget is inside one held as it shows, which takes no input.
bool held_around(GtkWidget* widget) {
    for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w))
        if (const Node* n = node_of(w); n && n->held) return true;
    return false;
}

// A read-only text view (a message body, a message's source) is selectable text, not typing:
// single-key shortcuts still apply there, and Ctrl+A selects its text.
FocusKeys focus_keys_of(GtkWidget* focus) {
    // The order of the tests decides: an editable text view must be caught as typing before the
    // later test takes every other text view as selection.
    if (!focus) return FocusKeys::none;
    if (GTK_IS_EDITABLE(focus) || (GTK_IS_TEXT_VIEW(focus) && gtk_text_view_get_editable(GTK_TEXT_VIEW(focus))))
        return FocusKeys::typing;
    if (GTK_IS_BUTTON(focus) || GTK_IS_CHECK_BUTTON(focus) || GTK_IS_SWITCH(focus)) return FocusKeys::activation;
    if ((GTK_IS_LABEL(focus) && gtk_label_get_selectable(GTK_LABEL(focus))) || GTK_IS_TEXT_VIEW(focus))
        return FocusKeys::selection;
    // A focusable element that answers clicks answers Enter and Space as one.
    const Node* n = node_of(focus);
    const auto* ex = n ? n->element.extras() : nullptr;
    // Requires the focus to be on the node's own content widget, so a focused widget deeper inside
    // a clickable element does not count as that element.
    if (ex && ex->on_click && ex->focus && n->content == focus) return FocusKeys::activation;
    return FocusKeys::none;
}

// Null when no open window has the id or when that window has no GTK surface; the new window then
// opens without a parent.
GtkWindow* parent_window(const App& app, std::uint64_t id) {
    for (const auto& w : app.windows())
        if (w->id() == id) return native_window_of(*w);
    return nullptr;
}

// A size larger than the display shrinks to it in that dimension.
std::pair<int, int> fit_display(int width, int height) {
    // Measures the first monitor in the display's list. For example, 1400 × 900 on a 1280 × 1024
    // monitor becomes 1280 × 900, as each dimension is limited by itself. Without a display or
    // monitor the size passes through unchanged.
    GdkDisplay* display = gdk_display_get_default();
    GListModel* monitors = display ? gdk_display_get_monitors(display) : nullptr;
    auto* monitor =
        monitors && g_list_model_get_n_items(monitors) > 0 ? GDK_MONITOR(g_list_model_get_item(monitors, 0)) : nullptr;
    if (!monitor) return {width, height};
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    // `g_list_model_get_item` returned a reference of its own, which is given back once the
    // geometry is copied out.
    g_object_unref(monitor);
    return {area.width > 0 ? std::min(width, area.width) : width,
            area.height > 0 ? std::min(height, area.height) : height};
}

// The element marked as the toasts' place that is on screen now (the last in the tree).
GtkWidget* toast_area_of(Node& node) {
    GtkWidget* found = nullptr;
    const auto* ex = node.element.extras();
    // An unmapped or zero-width element is ignored, so a marked element on a hidden page cannot
    // attract the toasts.
    if (ex && ex->toast_area && gtk_widget_get_mapped(node.widget) && gtk_widget_get_width(node.widget) > 0)
        found = node.widget;
    // Children are visited after their parent and later ones overwrite earlier ones, so a marked
    // descendant wins over a marked ancestor.
    for (auto& child : node.children)
        if (GtkWidget* inner = toast_area_of(*child)) found = inner;
    return found;
}

// The GTK side of one window. It holds its own reference to the GTK window, owns the mounted node
// tree, and passes itself as raw data to signal handlers, so handlers that could run after its end
// have to be disconnected before it goes.
class GtkSurface final : public WindowSurface {
public:
    GtkSurface(Window& owner, GtkApplication* application) : owner_(owner) {
        // GTK owns a toplevel and lets it go on destroy; the extra reference keeps `window_` a
        // valid pointer until the destructor gives it back.
        window_ = GTK_WINDOW(g_object_ref(gtk_window_new()));
        const auto& o = owner.options();
        GtkWindow* parent = o.transient_for ? parent_window(owner.app(), o.transient_for) : nullptr;
        if (parent) gtk_window_set_transient_for(window_, parent);
        // A window opened without an application joins its parent's, if it has a parent with one.
        if (!application && parent) application = gtk_window_get_application(parent);
        if (application) gtk_window_set_application(window_, application);
        const auto [width, height] = fit_display(o.width, o.height);
        gtk_window_set_default_size(window_, width, height);
        if (o.min_width > 0 || o.min_height > 0)
            gtk_widget_set_size_request(GTK_WIDGET(window_), o.min_width, o.min_height);
        gtk_window_set_resizable(window_, o.resizable);
        // Toasts float over the view and move none of it: at the foot of the element the view
        // marks as holding no controls, else at the window's foot.
        frame_ = GTK_OVERLAY(gtk_overlay_new());
        // The view sits in a bin of its own as the overlay's main child, so replacing the root
        // widget leaves the toast layer alone.
        content_ = ADW_BIN(adw_bin_new());
        gtk_overlay_set_child(frame_, GTK_WIDGET(content_));
        overlay_ = ADW_TOAST_OVERLAY(adw_toast_overlay_new());
        gtk_overlay_add_overlay(frame_, GTK_WIDGET(overlay_));
        // Asked at each layout of the frame, which is why a queued allocation is enough to make
        // the toasts follow a moved element.
        g_signal_connect(frame_, "get-child-position", G_CALLBACK(on_place_toasts), this);
        gtk_window_set_child(window_, GTK_WIDGET(frame_));
        // A plain pointer without a destroy function: the destructor clears it, since the GTK
        // window can outlive the surface.
        g_object_set_data(G_OBJECT(window_), "velmor-kit-surface", this);

        GtkEventController* keys = gtk_event_controller_key_new();
        // Capture runs from the window down to the focused widget, so shortcuts are tried before
        // an entry or button consumes the key.
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        g_signal_connect(keys, "key-pressed", G_CALLBACK(on_key_pressed), this);
        gtk_widget_add_controller(GTK_WIDGET(window_), keys);
        g_signal_connect(window_, "notify::focus-widget", G_CALLBACK(on_focus_moved), this);
        g_signal_connect(window_, "close-request", G_CALLBACK(on_close_request), this);
        g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
        install_actions();
        // Returns a main loop source id, or 0 for none; the destructor removes the source by that
        // id.
        dump_source_ = start_debug_dump(window_, owner.id());
        gtk_window_present(window_);
    }

    ~GtkSurface() override {
        // The order matters: the timer source, the menu and the signal handlers go first, so
        // nothing calls into the surface while its tree is being taken down.
        if (dump_source_) g_source_remove(dump_source_);
        close_menu();
        release_toasts();
        g_signal_handlers_disconnect_by_data(window_, this);
        g_object_set_data(G_OBJECT(window_), "velmor-kit-surface", nullptr);
        // The bin lets go of the root widget before the nodes that manage it are destroyed.
        if (root_) adw_bin_set_child(content_, nullptr);
        root_.reset();
        // After `close()` or an accepted close request GTK has already been told to destroy the
        // window, so only a surface dropped while still open does it here.
        if (!closed_) gtk_window_destroy(window_);
        g_object_unref(window_);
    }

    // Shows a new tree. The first call mounts it; later calls patch the mounted one and then
    // repair the focus, for which everything needed is collected before patching, while the old
    // nodes and parent widgets still exist.
    void patch(Element tree) override {
        TextStyle base;
        // Read from the theme at every render, so text that inherits its colour follows a change
        // of appearance.
        base.color = owner_.app().theme().text;
        if (!root_) {
            root_ = mount(owner_, std::move(tree), base);
            adw_bin_set_child(content_, root_->widget);
            return;
        }
        // A root of another shape replaces the old one, whose widget the frame still holds
        // until it takes the new one.
        GtkWidget* before = GTK_WIDGET(g_object_ref(root_->widget));
        GtkWidget* had_focus = gtk_window_get_focus(window_);
        const auto home = had_focus ? focus_home_of(had_focus) : std::nullopt;
        const auto own = had_focus ? own_focus_of(had_focus) : std::nullopt;
        // The patch may destroy the focused widget; the reference keeps the pointer usable for the
        // checks afterwards.
        if (had_focus) g_object_ref(had_focus);
        // A disabled input keeps the focus parked while it is busy (a save running): when it
        // goes, the focus goes home as it would have gone from the input.
        const Node* parked = had_focus ? nullptr : parked_in(*root_);
        // The id and the home are copied out here because the patch may delete the node `parked`
        // points to.
        const auto parked_id = parked ? std::optional(parked->element.extras()->focus->id()) : std::nullopt;
        const auto parked_home = parked ? focus_home_of(parked->widget) : std::nullopt;
        kit::patch(root_, std::move(tree), base);
        // A patch in place keeps the same widget, and setting the child again would only disturb
        // it; a new widget means the root was replaced.
        if (root_->widget != before) adw_bin_set_child(content_, root_->widget);
        g_object_unref(before);
        // The marked element may have moved or gone: the toasts follow it.
        if (!toasts_.empty()) gtk_widget_queue_allocate(GTK_WIDGET(frame_));
        // GTK would hand the focus of a widget that went to the window's first input; a focus
        // the view asked for in the meantime goes where it asked. An element only rebuilt under
        // a new widget keeps the focus; one that left, or is now held as it shows, gives it home.
        if (had_focus) {
            // A widget removed from the tree no longer has this window as its root, whereas one
            // merely moved within the window still does.
            const bool gone = gtk_widget_get_root(had_focus) != GTK_ROOT(window_);
            if (!owner_.focus_pending() && (gone || held_around(had_focus))) {
                // With an entry rebuilt under the same handle, `gone` is true and `focus(*own)`
                // finds the new one, so home is skipped. If the handle left the tree, that call
                // returns false and the focus goes home. A widget that is held but still present
                // skips the first attempt and goes straight home.
                if (!(gone && own && focus(*own)) && home) focus(home->id());
            }
            g_object_unref(had_focus);
        }
        // Home takes over only if the parked input really left the tree. While it is still
        // mounted, or once anything else has the focus or has asked for it, nothing moves.
        if (parked_id && parked_home && !owner_.focus_pending() && !gtk_window_get_focus(window_) &&
            !find_focus_node(*root_, *parked_id))
            focus(parked_home->id());
    }

    void set_title(const std::string& title) override { gtk_window_set_title(window_, title.c_str()); }

    // Runs `done` once, after the next frame has been painted. A window that has no frame clock
    // drops `done` without running it.
    void after_next_paint(std::function<void()> done) override {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_));
        if (!clock) return;
        struct Waiter {
            std::function<void()> done;
            gulong handler = 0;
        };
        auto* waiter = new Waiter{std::move(done)};
        waiter->handler = g_signal_connect_data(
            clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer data) {
                auto* w = static_cast<Waiter*>(data);
                // Moved out first, because disconnecting releases the closure that owns the waiter
                // and with it the stored function.
                auto run = std::move(w->done);
                g_signal_handler_disconnect(c, w->handler);  // frees `w`
                run();
            }),
            waiter, [](gpointer data, GClosure*) { delete static_cast<Waiter*>(data); }, GConnectFlags{});
        // An idle window paints no frames; asking for a draw makes sure there is one to wait for.
        gtk_widget_queue_draw(GTK_WIDGET(window_));
    }

    void show_toast(const Toast& toast) override {
        // Toast titles are parsed as Pango markup, so the text is escaped: a message such as "a <
        // b" then shows as written.
        char* escaped = g_markup_escape_text(toast.text.c_str(), -1);
        AdwToast* t = adw_toast_new(escaped);
        g_free(escaped);
        if (!toast.button.empty()) adw_toast_set_button_label(t, toast.button.c_str());
        // A timeout of 0 tells libadwaita to keep the toast until it is dismissed.
        adw_toast_set_timeout(t, toast.persistent ? 0 : static_cast<guint>(toast_timeout.count()));
        // High priority shows the toast at once and postpones the one on display, while normal
        // toasts wait in the queue.
        if (toast.kind == Toast::Kind::error || toast.kind == Toast::Kind::warning)
            adw_toast_set_priority(t, ADW_TOAST_PRIORITY_HIGH);
        g_object_set_data(G_OBJECT(t), "velmor-kit-toast",
                          reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(toast.id)));
        g_signal_connect(t, "button-clicked", G_CALLBACK(on_toast_button), this);
        g_signal_connect(t, "dismissed", G_CALLBACK(on_toast_dismissed), this);
        // The overlay takes over the reference from `adw_toast_new`; the map keeps a second one,
        // so its pointer stays valid until the entry is removed.
        toasts_[toast.id] = ADW_TOAST(g_object_ref(t));
        adw_toast_overlay_add_toast(overlay_, t);
    }

    // A closed window lets its surface go a turn of the loop later, and may be gone itself by
    // then: the toolkit's own dismissal of a toast (its timer, the overlay's end) must not
    // reach it.
    void release_toasts() {
        for (auto& [id, toast] : toasts_) {
            g_signal_handlers_disconnect_by_data(toast, this);
            g_object_unref(toast);
        }
        toasts_.clear();
    }

    void dismiss_toast(std::uint64_t id) override {
        auto it = toasts_.find(id);
        // A toast that has already gone has no entry, so a repeated call does nothing.
        if (it == toasts_.end()) return;
        AdwToast* t = it->second;
        // The entry and the handlers go before the dismissal, so `on_toast_dismissed` does not
        // report back a dismissal the owner asked for. The map's reference, dropped last, keeps
        // the toast alive until then.
        toasts_.erase(it);
        g_signal_handlers_disconnect_by_data(t, this);
        adw_toast_dismiss(t);
        g_object_unref(t);
    }

    void show_dialog(std::shared_ptr<const Dialog> dialog) override {
        GtkWidget* d = adw_message_dialog_new(window_, dialog->title.c_str(),
                                              dialog->body.empty() ? nullptr : dialog->body.c_str());
        for (const auto& b : dialog->buttons) {
            adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(d), b.id.c_str(), b.label.c_str());
            if (b.variant == ButtonVariant::destructive)
                adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(d), b.id.c_str(),
                                                           ADW_RESPONSE_DESTRUCTIVE);
            else if (b.variant == ButtonVariant::suggested)
                adw_message_dialog_set_response_appearance(ADW_MESSAGE_DIALOG(d), b.id.c_str(), ADW_RESPONSE_SUGGESTED);
        }
        // The last button answers Enter and the first answers Escape or closing the dialog: with
        // "cancel" and "delete" in that order, Enter deletes and Escape cancels. A single button
        // gets both roles, and an empty list is skipped because `front` and `back` need an
        // element.
        if (!dialog->buttons.empty()) {
            adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(d), dialog->buttons.back().id.c_str());
            adw_message_dialog_set_close_response(ADW_MESSAGE_DIALOG(d), dialog->buttons.front().id.c_str());
        }
        // The dialog widget holds a share of the description, freed with the widget, so
        // `on_dialog_response` can read it even if the caller has dropped its own.
        auto* held = new std::shared_ptr<const Dialog>(dialog);
        g_object_set_data_full(G_OBJECT(d), "velmor-kit-dialog", held,
                               [](gpointer p) { delete static_cast<std::shared_ptr<const Dialog>*>(p); });
        g_signal_connect(d, "response", G_CALLBACK(on_dialog_response), this);
        gtk_window_present(GTK_WINDOW(d));
    }

    // Opens a menu in place of any open one. A given point takes precedence over a named element;
    // without a point and with no such element, the popover hangs on the root widget, or on the
    // empty bin before the first render.
    void show_menu(std::shared_ptr<const Menu> menu, const MenuAnchor& anchor) override {
        close_menu();
        GtkWidget* parent = nullptr;
        if (!anchor.at && !anchor.element.empty() && root_)
            if (Node* n = find_node(*root_, anchor.element)) parent = n->widget;
        if (!parent) parent = root_ ? root_->widget : GTK_WIDGET(content_);
        GtkWidget* popover = gtk_popover_new();
        gtk_widget_add_css_class(popover, "kit-menu");
        gtk_widget_add_css_class(popover, "menu");
        gtk_widget_set_parent(popover, parent);
        if (anchor.at) {
            // The point is in the window's coordinates; the popover points within its parent.
            graphene_point_t in{anchor.at->x, anchor.at->y}, out = in;
            if (!gtk_widget_compute_point(GTK_WIDGET(window_), parent, &in, &out)) out = in;
            GdkRectangle at{static_cast<int>(out.x), static_cast<int>(out.y), 1, 1};
            // A rectangle of one pixel makes the popover open at the point itself, without an
            // arrow and starting there instead of centred on it.
            gtk_popover_set_pointing_to(GTK_POPOVER(popover), &at);
            gtk_popover_set_has_arrow(GTK_POPOVER(popover), FALSE);
            gtk_widget_set_halign(popover, GTK_ALIGN_START);
        }
        GtkWidget* stack = gtk_stack_new();
        gtk_stack_set_transition_type(GTK_STACK(stack), GTK_STACK_TRANSITION_TYPE_SLIDE_LEFT_RIGHT);
        // Each page takes its own height, and the change is animated, so a short submenu does not
        // keep the height of a long one.
        gtk_stack_set_vhomogeneous(GTK_STACK(stack), FALSE);
        gtk_stack_set_interpolate_size(GTK_STACK(stack), TRUE);
        add_page(stack, *menu, "main", nullptr);
        // Set by name because `add_page` adds nested pages before the page that holds them, and a
        // stack shows the first child it was given.
        gtk_stack_set_visible_child_name(GTK_STACK(stack), "main");
        gtk_popover_set_child(GTK_POPOVER(popover), stack);
        // The rows carry raw pointers to this menu's items, so the menu has to be held while they
        // can be clicked.
        menu_ = menu;
        popover_ = popover;
        g_signal_connect(popover, "closed", G_CALLBACK(on_menu_closed), this);
        gtk_popover_popup(GTK_POPOVER(popover));
    }

    // Takes the menu down without telling the owner: `popover_` is cleared and the handlers are
    // disconnected before the popdown, so its "closed" signal does not reach `on_menu_closed`.
    // Calling it with no menu open does nothing.
    void close_menu() override {
        if (!popover_) return;
        GtkWidget* popover = std::exchange(popover_, nullptr);
        g_signal_handlers_disconnect_by_data(popover, this);
        gtk_popover_popdown(GTK_POPOVER(popover));
        // The popover may be running one of its own handlers: it goes on a later turn.
        auto keep = std::move(menu_);
        // The idle source carries its own reference, so the popover is still a valid object when
        // it is unparented, even if its parent went in the meantime.
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer p) -> gboolean {
                gtk_widget_unparent(GTK_WIDGET(p));
                g_object_unref(p);
                return G_SOURCE_REMOVE;
            },
            g_object_ref(popover), nullptr);
    }

    // Returns whether the handle is mounted, not whether GTK moved the focus; `patch` relies on
    // false to fall back to the home.
    bool focus(std::uint64_t handle) override {
        Node* n = root_ ? find_focus_node(*root_, handle) : nullptr;
        if (!n) return false;
        // A focus already inside stays where it is, which leaves the caret and selection
        // untouched.
        if (focus_within(n->content)) return true;
        // An entry would select all its text as it takes the focus: the view's selection stays.
        if (GTK_IS_ENTRY(n->content)) gtk_entry_grab_focus_without_selecting(GTK_ENTRY(n->content));
        else gtk_widget_grab_focus(n->content);
        return true;
    }

    // Closes without asking `may_close`, since destroying a GTK window emits no close request.
    // `closed_` is set first, so a second call and the destructor both leave the window alone.
    void close() override {
        if (closed_) return;
        closed_ = true;
        release_toasts();
        gtk_window_destroy(window_);
    }

    GtkWindow* window() const { return window_; }
    Node* root() const { return root_.get(); }
    GtkWidget* popover() const { return popover_; }

private:
    // An entry's focus is really on a text widget inside it, so comparing with the entry alone
    // would miss it.
    bool focus_within(GtkWidget* widget) const {
        GtkWidget* f = gtk_window_get_focus(window_);
        return f && (f == widget || gtk_widget_is_ancestor(f, widget));
    }

    // Builds one stack page, and by recursion the pages below it. Names are paths: the first two
    // submenus of "main" are "main/0" and "main/1", and a submenu of the first is "main/0/0", so
    // names cannot clash between levels. `back_to` is null for the top page, which gets no back
    // row.
    void add_page(GtkWidget* stack, const Menu& menu, const std::string& name, const char* back_to) {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        if (back_to) {
            GtkWidget* back = row_button("‹  " + menu.title, "", false, false, nullptr);
            // The row owns a copy of the page name, because the string passed in belongs to the
            // caller's frame and is gone by the time of the click.
            g_object_set_data_full(G_OBJECT(back), "velmor-kit-page", g_strdup(back_to), g_free);
            g_signal_connect(back, "clicked", G_CALLBACK(on_page_row), stack);
            gtk_box_append(GTK_BOX(box), back);
            gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
        }
        // One checked item gives every item row on the page a mark column, so that the labels stay
        // aligned.
        bool checks = false;
        for (const auto& item : menu.items) checks = checks || item.checked;
        int page_number = 0;
        for (const auto& item : menu.items) {
            if (item.kind == MenuItem::Kind::separator) {
                gtk_box_append(GTK_BOX(box), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL));
                continue;
            }
            // An item of kind page whose `page` is null falls through and becomes an ordinary row.
            if (item.kind == MenuItem::Kind::page && item.page) {
                // Only submenus advance the number; separators and plain items between them do
                // not.
                std::string page_name = name + "/" + std::to_string(page_number++);
                GtkWidget* row = row_button(item.label, item.icon, false, checks, "›");
                g_object_set_data_full(G_OBJECT(row), "velmor-kit-page", g_strdup(page_name.c_str()), g_free);
                g_signal_connect(row, "clicked", G_CALLBACK(on_page_row), stack);
                if (!item.id.empty()) gtk_widget_set_name(row, item.id.c_str());
                gtk_box_append(GTK_BOX(box), row);
                add_page(stack, *item.page, page_name, name.c_str());
                continue;
            }
            GtkWidget* row = row_button(item.label, item.icon, item.checked, checks, nullptr);
            if (!item.id.empty()) gtk_widget_set_name(row, item.id.c_str());
            if (item.destructive) gtk_widget_add_css_class(row, "destructive");
            gtk_widget_set_sensitive(row, !item.disabled);
            // Points into the menu held by `menu_` rather than at a copy. The cast is only for the
            // C interface, and `on_item_row` reads it back as const.
            g_object_set_data(G_OBJECT(row), "velmor-kit-item", const_cast<MenuItem*>(&item));
            g_signal_connect(row, "clicked", G_CALLBACK(on_item_row), this);
            gtk_box_append(GTK_BOX(box), row);
        }
        gtk_stack_add_named(GTK_STACK(stack), box, name.c_str());
    }

    // The button for one menu row: optional mark, optional icon, label and optional trailing text.
    // The label expands, which pushes the trailing text to the far edge.
    GtkWidget* row_button(const std::string& label, const std::string& icon, bool checked, bool check_column,
                          const char* trailing) {
        GtkWidget* button = gtk_button_new();
        gtk_widget_add_css_class(button, "flat");
        gtk_widget_add_css_class(button, "kit-menu-row");
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        const Theme& theme = owner_.app().theme();
        // Unchecked rows still get the image, left empty, to hold the column's 16 px.
        if (check_column) {
            GtkWidget* mark = gtk_image_new();
            gtk_image_set_pixel_size(GTK_IMAGE(mark), 16);
            if (checked)
                gtk_image_set_from_paintable(
                    GTK_IMAGE(mark), GDK_PAINTABLE(icon_texture("icons/check.svg", theme.accent, 16,
                                                                gtk_widget_get_scale_factor(GTK_WIDGET(window_)))));
            gtk_box_append(GTK_BOX(box), mark);
        }
        if (!icon.empty()) {
            // The texture is drawn for the window's scale factor, so 16 logical px stay sharp on a
            // high-density display.
            GtkWidget* image = gtk_image_new_from_paintable(
                GDK_PAINTABLE(icon_texture(icon, theme.text, 16, gtk_widget_get_scale_factor(GTK_WIDGET(window_)))));
            gtk_image_set_pixel_size(GTK_IMAGE(image), 16);
            gtk_box_append(GTK_BOX(box), image);
        }
        GtkWidget* text = gtk_label_new(label.c_str());
        gtk_label_set_xalign(GTK_LABEL(text), 0);
        gtk_widget_set_hexpand(text, TRUE);
        gtk_box_append(GTK_BOX(box), text);
        if (trailing) gtk_box_append(GTK_BOX(box), gtk_label_new(trailing));
        gtk_button_set_child(GTK_BUTTON(button), box);
        return button;
    }

    // Publishes the registered actions as GIO actions on the window, one group for each group
    // name, so widgets in it can refer to them as "group.name". An action without a group is left
    // out.
    void install_actions() {
        std::map<std::string, GSimpleActionGroup*> groups;
        for (std::string_view name : ActionRegistry::global().names()) {
            AnyAction action(name);
            std::string group(action.gio_group());
            if (group.empty()) continue;
            // The lookup inserts null for a name seen for the first time, which is the cue to
            // create the group.
            auto& g = groups[group];
            if (!g) g = g_simple_action_group_new();
            GSimpleAction* a = g_simple_action_new(std::string(action.gio_name()).c_str(), nullptr);
            // A string view need not end in a zero byte, so its length is stored beside it. The
            // characters are not copied and have to outlive the action.
            g_object_set_data(G_OBJECT(a), "velmor-kit-action", const_cast<char*>(name.data()));
            g_object_set_data(G_OBJECT(a), "velmor-kit-action-size", reinterpret_cast<gpointer>(name.size()));
            g_signal_connect(a, "activate", G_CALLBACK(on_action), this);
            g_action_map_add_action(G_ACTION_MAP(g), G_ACTION(a));
            // The group, and below the window, take references of their own, so the ones from
            // creation are given back.
            g_object_unref(a);
        }
        for (auto& [name, g] : groups) {
            gtk_widget_insert_action_group(GTK_WIDGET(window_), name.c_str(), G_ACTION_GROUP(g));
            g_object_unref(g);
        }
    }

    static void on_action(GSimpleAction* a, GVariant*, gpointer self) {
        auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(a), "velmor-kit-action"));
        auto size = reinterpret_cast<std::size_t>(g_object_get_data(G_OBJECT(a), "velmor-kit-action-size"));
        // Rebuilds the name from pointer and length, then takes the same dispatch route on the
        // window as any other action.
        static_cast<GtkSurface*>(self)->owner_.dispatch_action(AnyAction(std::string_view(name, size)));
    }

    static gboolean on_key_pressed(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer self) {
        // Checked before anything else, so holding a modifier neither opens a menu nor reaches the
        // keystroke dispatch.
        if (is_modifier_key(keyval)) return FALSE;
        auto* s = static_cast<GtkSurface*>(self);
        bool used = false;
        // Lock is masked out, so Shift+F10 still compares equal to Shift alone while Caps Lock is
        // on.
        const auto mods = state & GDK_MODIFIER_MASK & ~GDK_LOCK_MASK;
        GtkWidget* focus = gtk_window_get_focus(s->window_);
        // A text field opens its own menu (cut, copy, paste).
        if ((keyval == GDK_KEY_Menu || (keyval == GDK_KEY_F10 && mods == GDK_SHIFT_MASK)) &&
            focus_keys_of(focus) != FocusKeys::typing) {
            // If nothing opens a menu, the key is not lost: it continues below as an ordinary
            // keystroke.
            run_guarded([&] { used = open_context_menu_of_focus(focus, s->root_.get()); });
            if (used) return GDK_EVENT_STOP;
        }
        // While an input method composes, every key is its own: Escape cancels the composition.
        if (composing(focus)) return GDK_EVENT_PROPAGATE;
        run_guarded([&] { used = s->owner_.dispatch_keystroke(keystroke_from(keyval, state)); });
        // A key no binding used travels on to the focused widget, which is how typed text reaches
        // an entry.
        return used ? GDK_EVENT_STOP : GDK_EVENT_PROPAGATE;
    }

    static bool composing(GtkWidget* focus) {
        return focus && g_object_get_data(G_OBJECT(focus), "velmor-kit-composing") != nullptr;
    }

    static void on_preedit_changed(GtkWidget* editor, const char* preedit, gpointer) {
        // An empty preedit stores null, which removes the entry, so `composing` turns false as
        // soon as the composition is committed or cancelled.
        g_object_set_data(G_OBJECT(editor), "velmor-kit-composing", GINT_TO_POINTER(preedit && *preedit));
    }

    // The window takes its keys before the focused editor does: it has to know when that
    // editor's input method holds text it is composing.
    static void watch_composition(GtkWidget* focus) {
        if (!focus || !(GTK_IS_TEXT(focus) || GTK_IS_TEXT_VIEW(focus))) return;
        // The mark stays on the widget, so an editor that gets the focus many times is connected
        // only once.
        if (g_object_get_data(G_OBJECT(focus), "velmor-kit-watched")) return;
        g_object_set_data(G_OBJECT(focus), "velmor-kit-watched", GINT_TO_POINTER(1));
        g_signal_connect(focus, "preedit-changed", G_CALLBACK(on_preedit_changed), nullptr);
    }

    static void on_focus_moved(GtkWindow* window, GParamSpec*, gpointer self) {
        auto* s = static_cast<GtkSurface*>(self);
        GtkWidget* focus = gtk_window_get_focus(window);
        // Done as the focus arrives, so the editor is being watched before its first composition
        // can begin.
        watch_composition(focus);
        const FocusKeys keys = focus_keys_of(focus);
        std::string within;
        // Walks outwards to the nearest element with a focus handle and reports that alone. If
        // there is none, it reports the innermost element id met on the way, or an empty one when
        // nothing has the focus.
        for (GtkWidget* w = focus; w; w = gtk_widget_get_parent(w)) {
            Node* n = node_of(w);
            if (!n) continue;
            if (n->element.extras() && n->element.extras()->focus) {
                s->owner_.focus_changed(n->element.extras()->focus->id(), {}, keys);
                return;
            }
            if (within.empty() && !n->element.element_id().empty()) within = n->element.element_id().text();
        }
        s->owner_.focus_changed(std::nullopt, std::move(within), keys);
    }

    static void on_active_changed(GtkWindow* window, GParamSpec*, gpointer self) {
        static_cast<GtkSurface*>(self)->owner_.set_active(gtk_window_is_active(window));
    }

    static gboolean on_close_request(GtkWindow*, gpointer self) {
        auto* s = static_cast<GtkSurface*>(self);
        // TRUE stops the close and leaves the window open.
        if (!s->owner_.may_close()) return TRUE;
        // Set before the owner hears of it, because returning FALSE lets GTK destroy the window
        // and nothing here may do so again.
        s->closed_ = true;
        s->release_toasts();
        s->owner_.surface_closed();
        return FALSE;
    }

    static void on_toast_button(AdwToast* t, gpointer self) {
        auto id = static_cast<std::uint64_t>(
            reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(t), "velmor-kit-toast")));
        static_cast<GtkSurface*>(self)->owner_.press_toast_button(id);
    }

    static void on_toast_dismissed(AdwToast* t, gpointer self) {
        auto* s = static_cast<GtkSurface*>(self);
        auto id = static_cast<std::uint64_t>(
            reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(t), "velmor-kit-toast")));
        // The entry goes before the owner is told, so a `dismiss_toast` coming back for the same
        // id finds nothing and ends there. A toast dismissed by the owner never gets here, as its
        // handler is already disconnected.
        if (auto it = s->toasts_.find(id); it != s->toasts_.end()) {
            s->toasts_.erase(it);
            g_signal_handlers_disconnect_by_data(t, s);
            g_object_unref(t);
        }
        s->owner_.dismiss_toast(id);
    }

    // The toasts' own size, centred at the foot of the marked element (kept within the window).
    static gboolean on_place_toasts(GtkOverlay* frame, GtkWidget* toasts, GdkRectangle* place, gpointer self) {
        auto* s = static_cast<GtkSurface*>(self);
        const int frame_width = gtk_widget_get_width(GTK_WIDGET(frame));
        // The whole frame is the default area, used when no marked element is on screen or its
        // bounds cannot be computed.
        graphene_rect_t area = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(frame_width),
                                                  static_cast<float>(gtk_widget_get_height(GTK_WIDGET(frame))));
        if (GtkWidget* marked = s->root_ ? toast_area_of(*s->root_) : nullptr) {
            graphene_rect_t bounds;
            if (gtk_widget_compute_bounds(marked, GTK_WIDGET(frame), &bounds)) area = bounds;
        }
        int min_width = 0, width = 0, height = 0;
        gtk_widget_measure(toasts, GTK_ORIENTATION_HORIZONTAL, -1, &min_width, &width, nullptr, nullptr);
        // Natural width, limited by the area but never below the minimum nor above the frame. With
        // a minimum of 200, a natural width of 300, an area 100 wide at x 900 and a frame of 1000,
        // this gives 200.
        width = std::min(std::max(min_width, std::min(width, static_cast<int>(area.size.width))), frame_width);
        // Measured for the chosen width, since a narrower toast may wrap onto more lines.
        gtk_widget_measure(toasts, GTK_ORIENTATION_VERTICAL, width, nullptr, &height, nullptr, nullptr);
        const int centre = static_cast<int>(area.origin.x + area.size.width / 2);
        place->width = width;
        place->height = height;
        // Continuing that example, the centre is 950, so the toast would start at 850 and end
        // outside the frame; the clamp moves it to 800. The inner `max` keeps the upper bound from
        // falling below the lower one, which `std::clamp` requires.
        place->x = std::clamp(centre - width / 2, 0, std::max(0, frame_width - width));
        place->y = static_cast<int>(area.origin.y + area.size.height) - height;
        // Tells the overlay to use this rectangle instead of its own alignment rules.
        return TRUE;
    }

    static void on_dialog_response(AdwMessageDialog* d, const char* response, gpointer self) {
        auto* held = static_cast<std::shared_ptr<const Dialog>*>(g_object_get_data(G_OBJECT(d), "velmor-kit-dialog"));
        if (held) static_cast<GtkSurface*>(self)->owner_.answer_dialog(**held, response);
    }

    static void on_menu_closed(GtkPopover* popover, gpointer self) {
        auto* s = static_cast<GtkSurface*>(self);
        // Ignores a popover that is no longer the current one, so its late signal cannot close a
        // menu opened after it.
        if (s->popover_ != GTK_WIDGET(popover)) return;
        s->owner_.close_menu();
    }

    static void on_item_row(GtkButton* row, gpointer self) {
        auto* s = static_cast<GtkSurface*>(self);
        auto* item = static_cast<const MenuItem*>(g_object_get_data(G_OBJECT(row), "velmor-kit-item"));
        // Choosing an item may close the menu and clear `menu_`; this share keeps the item alive
        // until the call returns. With no menu held, the click is dropped.
        auto keep = s->menu_;
        if (item && keep) s->owner_.select_menu_item(*item);
    }

    static void on_page_row(GtkButton* row, gpointer stack) {
        auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(row), "velmor-kit-page"));
        if (name) gtk_stack_set_visible_child_name(GTK_STACK(stack), name);
    }

    // Held by reference: the window has to outlive its surface.
    Window& owner_;
    GtkWindow* window_ = nullptr;
    GtkOverlay* frame_ = nullptr;
    AdwToastOverlay* overlay_ = nullptr;  // holds the toasts only
    AdwBin* content_ = nullptr;
    // Null until the first `patch`, so everything that looks up elements has to check it.
    std::unique_ptr<Node> root_;
    // Toasts not yet dismissed, by id; each entry owns one reference.
    std::map<std::uint64_t, AdwToast*> toasts_;
    std::shared_ptr<const Menu> menu_;
    // Null while no menu is open. The parent widget holds the reference, not this pointer.
    GtkWidget* popover_ = nullptr;
    // Set once GTK destroys the window or is about to; `window_` stays a valid object after that,
    // but is no longer shown.
    bool closed_ = false;
    unsigned dump_source_ = 0;
};

// Null both for a window without a surface and for one whose surface is of another type, so
// callers need only one check.
GtkSurface* surface_of(const Window& window) { return dynamic_cast<GtkSurface*>(window.surface()); }

GtkWindow* native_window_of(const Window& window) {
    auto* s = surface_of(window);
    return s ? s->window() : nullptr;
}

Node* list_node(const Window& window, std::string_view id) {
    auto* s = surface_of(window);
    if (!s || !s->root()) return nullptr;
    Node* n = find_node(*s->root(), id);
    // An element with the right id that is not a uniform list counts as not found.
    return n && n->list ? n : nullptr;
}

}  // namespace

// Translates a GTK key press into the kit's form, trying named keys, function keys, keys without a
// character and finally characters. Shift is reported in all cases but one: a character that is
// not a letter.
Keystroke keystroke_from(guint keyval, GdkModifierType state) {
    Keystroke k;
    k.modifiers.ctrl = state & GDK_CONTROL_MASK;
    k.modifiers.alt = state & GDK_ALT_MASK;
    k.modifiers.super = state & GDK_SUPER_MASK;
    const bool shift = state & GDK_SHIFT_MASK;
    switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
    case GDK_KEY_ISO_Enter: k.key = "enter"; break;
    case GDK_KEY_Escape: k.key = "escape"; break;
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: k.key = "delete"; break;
    case GDK_KEY_BackSpace: k.key = "backspace"; break;
    case GDK_KEY_Tab:
    // GTK reports Shift+Tab as this key; mapped to "tab" with shift set, it can be bound like any
    // other shifted key.
    case GDK_KEY_ISO_Left_Tab: k.key = "tab"; break;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: k.key = "up"; break;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: k.key = "down"; break;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: k.key = "left"; break;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: k.key = "right"; break;
    case GDK_KEY_Home: k.key = "home"; break;
    case GDK_KEY_End: k.key = "end"; break;
    case GDK_KEY_Page_Up: k.key = "pageup"; break;
    case GDK_KEY_Page_Down: k.key = "pagedown"; break;
    case GDK_KEY_space: k.key = "space"; break;
    default: break;
    }
    if (!k.key.empty()) {
        k.modifiers.shift = shift;
        return k;
    }
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) {
        // The function key values are consecutive: F5 lies 4 above F1, and adding 1 gives "f5".
        k.key = "f" + std::to_string(keyval - GDK_KEY_F1 + 1);
        k.modifiers.shift = shift;
        return k;
    }
    gunichar c = gdk_keyval_to_unicode(keyval);
    // Keys that produce no character take their GDK name in lower case, so Insert becomes
    // "insert"; a key without a name gives an empty string.
    if (c == 0) {
        const char* name = gdk_keyval_name(keyval);
        k.key = name ? unicode::ascii_lower(name) : "";
        k.modifiers.shift = shift;
        return k;
    }
    // The value already reflects Caps Lock, so lowering it makes "A" typed that way a plain "a";
    // only a held Shift sets the modifier.
    if (g_unichar_isalpha(c)) {
        // Letters keep shift ("shift-a"); symbols already carry theirs ("#", "?").
        c = g_unichar_tolower(c);
        k.modifiers.shift = shift;
    }
    // `g_unichar_to_utf8` writes at most 6 bytes and no terminator; the zeroed buffer supplies the
    // end of the string.
    char buf[8] = {};
    g_unichar_to_utf8(c, buf);
    k.key = buf;
    return k;
}

// Connects an app to GTK. The style sheet and the appearance handler are installed once per
// process, while the appearance, file picker and presenter are set for each app passed in. GTK and
// its default display have to be ready before the call.
void init_native(App& app) {
    static bool styled = false;
    if (!styled) {
        GtkCssProvider* css = gtk_css_provider_new();
        gtk_css_provider_load_from_data(css, style_sheet, -1);
        gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(css);
        styled = true;
    }
    AdwStyleManager* manager = adw_style_manager_get_default();
    app.set_appearance(adw_style_manager_get_dark(manager) ? Appearance::dark : Appearance::light);
    set_file_picker(app, native_file_picker());
    // The presenter reports whether the window really has a GTK window afterwards.
    app.set_presenter([](Window& window) {
        show_native(window);
        return native_window(window) != nullptr;
    });
    // Connected once: the handler reaches whichever app is running when the appearance changes.
    static bool following = false;
    if (!following) {
        g_signal_connect(
            manager, "notify::dark", G_CALLBACK(+[](AdwStyleManager* m, GParamSpec*, gpointer) {
                if (App::exists())
                    App::current().set_appearance(adw_style_manager_get_dark(m) ? Appearance::dark : Appearance::light);
            }),
            nullptr);
        following = true;
    }
}

// Overrides the system's light or dark preference for the whole process.
void force_appearance(App& app, Appearance appearance) {
    AdwStyleManager* manager = adw_style_manager_get_default();
    adw_style_manager_set_color_scheme(
        manager, appearance == Appearance::dark ? ADW_COLOR_SCHEME_FORCE_DARK : ADW_COLOR_SCHEME_FORCE_LIGHT);
    // Set directly as well, because "notify::dark" stays silent when the forced scheme equals the
    // one already in force.
    app.set_appearance(appearance);
}

// Constructing the surface also presents the GTK window. `application` may be null; the surface
// then tries that of the parent window.
void show_native(Window& window, GtkApplication* application) {
    window.attach_surface(std::make_unique<GtkSurface>(window, application));
}

GtkWindow* native_window(const Window& window) { return native_window_of(window); }

// Null if the window has no GTK surface, nothing is mounted yet or no element has the id. The
// widget is borrowed and belongs to its node, so a later render may replace it.
GtkWidget* mounted_widget(const Window& window, std::string_view id) {
    auto* s = surface_of(window);
    if (!s || !s->root()) return nullptr;
    Node* n = find_node(*s->root(), id);
    return n ? n->widget : nullptr;
}

// A running total of items built, unlike `list_items_live`, which counts those in place now. An
// unknown list gives 0 in both.
std::size_t list_items_bound(const Window& window, std::string_view list_id) {
    Node* n = list_node(window, list_id);
    return n ? n->list->bound : 0;
}

std::size_t list_items_live(const Window& window, std::string_view list_id) {
    Node* n = list_node(window, list_id);
    // Items waiting in the pool for reuse are not counted.
    return n ? n->list->items.size() : 0;
}

// Draws the widget off screen with the renderer of the window it is in, so it has to be laid out
// and inside a native surface first. Failures come back as text.
std::expected<void, std::string> save_widget_png(GtkWidget* widget, const std::filesystem::path& path) {
    if (!widget) return std::unexpected("no widget");
    const int width = gtk_widget_get_width(widget), height = gtk_widget_get_height(widget);
    if (width <= 0 || height <= 0 || !gtk_widget_get_native(widget))
        return std::unexpected("the widget has not been laid out");
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), width, height);
    // Consumes the snapshot, so only the node is left to release; null means the widget drew
    // nothing.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    if (!node) return std::unexpected("nothing was drawn");
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
    // The bounds are in logical pixels, so a widget 400 × 300 gives an image of 400 × 300 whatever
    // the display's scale.
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    gsk_render_node_unref(node);
    const bool saved = gdk_texture_save_to_png(texture, path.c_str());
    g_object_unref(texture);
    if (!saved) return std::unexpected("could not write " + path.string());
    return {};
}

std::expected<void, std::string> save_png(const Window& window, const std::filesystem::path& path) {
    GtkWindow* w = native_window(window);
    if (!w) return std::unexpected("the window is not shown");
    // The window's child is the overlay frame, so the picture includes the view and any toasts on
    // it, but not the title bar.
    return save_widget_png(gtk_window_get_child(w), path);
}

// Null while no menu is open; the popover is borrowed and goes shortly after the menu closes.
GtkWidget* open_menu_widget(const Window& window) {
    auto* s = surface_of(window);
    return s ? s->popover() : nullptr;
}

}  // namespace velmor::ui::kit
