/*
 * Keeps a window's state on the kit's side and tells the surface, when there is one, what to show.
 * A render runs root_ to make a new tree and hands the surface a clone; tree_ stays here for
 * lookups. Keystrokes and actions both start from focus_path, so keys are resolved and handlers
 * found in the tree of the last render. Calls into view code run inside an App::WindowScope.
 * Closing goes one way: surface_closed runs the closing hooks, clears open_ and lets the surface
 * go, after which renders do nothing.
 */
#include "ui/kit/window.h"

#include <algorithm>
#include <utility>

namespace velmor::ui::kit {

namespace {

// On success the path holds the ancestors and the match, root first; a branch without a match pops
// what it pushed. With children A and B under the root and the focus on B, A is pushed and popped,
// and the path ends as root, B.
bool find_path(const Element& el, std::uint64_t focus, std::vector<const Element*>& path) {
    path.push_back(&el);
    if (el.extras() && el.extras()->focus && el.extras()->focus->id() == focus) return true;
    for (const auto& c : el.children())
        if (find_path(c, focus, path)) return true;
    path.pop_back();
    return false;
}

// The same walk by name. The first match in depth-first order wins, and an element without a name
// never matches, even when the name looked for is empty.
bool find_named_path(const Element& el, std::string_view id, std::vector<const Element*>& path) {
    path.push_back(&el);
    if (!el.element_id().empty() && el.element_id().text() == id) return true;
    for (const auto& c : el.children())
        if (find_named_path(c, id, path)) return true;
    path.pop_back();
    return false;
}

bool is_editable(const Element& el) { return el.kind() == ElementKind::input || el.kind() == ElementKind::text_area; }

// Keys a text input uses itself: everything typed without ctrl, alt or super, except the
// function keys and Escape, which a one-line input or an area has no use for.
bool input_keeps(const Keystroke& k) {
    // Shift is not tested, so capitals stay with the input.
    if (k.modifiers.ctrl || k.modifiers.alt || k.modifiers.super || k.key == "escape") return false;
    // "f5" is a function key but a typed "f" is not: without the size test, all_of over no digits
    // would be true for it.
    bool function_key = k.key.size() >= 2 && k.key[0] == 'f' &&
                        std::all_of(k.key.begin() + 1, k.key.end(), [](char c) { return c >= '0' && c <= '9'; });
    return !function_key;
}

bool selects_all(const Keystroke& k) { return k.modifiers == Modifiers{.ctrl = true} && k.key == "a"; }

bool widget_keeps(FocusKeys keys, const Keystroke& k) {
    switch (keys) {
    // Ctrl+A needs its own test because input_keeps refuses everything with ctrl.
    case FocusKeys::typing: return input_keeps(k) || selects_all(k);
    case FocusKeys::activation: return !k.modifiers.any() && (k.key == "enter" || k.key == "space");
    case FocusKeys::selection: return selects_all(k);
    case FocusKeys::none: break;
    }
    return false;
}

}  // namespace

Window::Window(App& app, std::uint64_t id, WindowOptions options) : app_(app), id_(id), options_(std::move(options)) {}

Window::~Window() = default;

void Window::set_title(std::string title) {
    options_.title = std::move(title);
    if (surface_) surface_->set_title(options_.title);
}

void Window::render() {
    // Cleared before the view runs, so a request made during this render schedules another one. It
    // also makes a callback already queued by request_render skip its turn.
    render_scheduled_ = false;
    if (!root_ || !open_) return;
    ++renders_;
    rendered_.clear();
    auto keep = shared_from_this();
    App::WindowScope scope(app_, this);
    // Replaces the old tree, so element pointers taken from it, such as those of focus_path, must
    // not be used after a render.
    tree_ = root_(*this);
    if (surface_) {
        surface_->patch(tree_.clone());
        // Only after the patch can a newly added element take the focus; if it is still not
        // mounted, the request waits for the next render.
        if (pending_focus_ && surface_->focus(*pending_focus_)) pending_focus_.reset();
        // The list is emptied before the calls, so a waiter added meanwhile belongs to the next
        // render.
        for (auto& done : std::exchange(paint_waiters_, {})) surface_->after_next_paint(std::move(done));
    }
}

void Window::request_render() {
    if (render_scheduled_ || !open_) return;
    render_scheduled_ = true;
    // The weak pointer lets the window go while a render is queued.
    app_.executor().post_before_frame([weak = weak_from_this()] {
        if (auto w = weak.lock(); w && w->render_scheduled_) w->render();
    });
}

void Window::focus(const FocusHandle& handle) {
    focused_ = handle.id();
    focus_within_.clear();
    focus_keys_ = FocusKeys::none;
    // A sequence begun under the old focus must not be completed under the new one.
    keys_.clear_pending();
    // Without a surface yet (a view focusing an input as it is made), the focus waits for it.
    pending_focus_.reset();
    if (!surface_ || !surface_->focus(handle.id())) pending_focus_ = handle.id();
}

void Window::focus_changed(std::optional<std::uint64_t> handle, std::string within, FocusKeys keys) {
    // A focus the view asked for outlives GTK's own moves (the focus of a closed menu's entry
    // handed to the window's first control) until a render gives it, or the focus goes to
    // another element that tracks it.
    if (handle && handle != pending_focus_) pending_focus_.reset();
    focused_ = handle;
    focus_within_ = handle ? std::string() : std::move(within);
    focus_keys_ = keys;
}

std::vector<const Element*> Window::focus_path() const {
    std::vector<const Element*> path;
    if (focused_ && find_path(tree_, *focused_, path)) return path;
    path.clear();
    if (!focus_within_.empty() && find_named_path(tree_, focus_within_, path)) return path;
    // The path is never empty, which dispatch_keystroke relies on when it takes the last element.
    return {&tree_};
}

std::vector<std::string> Window::key_contexts() const {
    std::vector<std::string> out;
    for (const Element* el : focus_path())
        if (el->extras() && !el->extras()->key_context.empty()) out.push_back(el->extras()->key_context);
    return out;
}

bool Window::dispatch_action(AnyAction action) {
    auto keep = shared_from_this();
    App::WindowScope scope(app_, this);
    // Handlers may re-render and so replace the tree: collect them first.
    std::vector<std::function<void(Window&)>> capture;
    std::function<void(Window&)> bubble;
    auto path = focus_path();
    for (const Element* el : path)
        if (el->extras())
            for (const auto& h : el->extras()->actions)
                if (h.capture && h.action == action) capture.push_back(h.handler);
    // The break leaves only the handlers of one element; the test of bubble ends the walk up.
    for (auto it = path.rbegin(); it != path.rend() && !bubble; ++it)
        if ((*it)->extras())
            for (const auto& h : (*it)->extras()->actions)
                if (!h.capture && h.action == action) {
                    bubble = h.handler;
                    break;
                }
    for (auto& h : capture) h(*this);
    if (bubble) {
        bubble(*this);
        return true;
    }
    // The global action is tried first, so capture handlers that ran do not keep it from running;
    // they only make the result true.
    return app_.run_global_action(action, this) || !capture.empty();
}

bool Window::dispatch_keystroke(const Keystroke& keystroke) {
    auto path = focus_path();
    const FocusKeys keys = is_editable(*path.back()) ? FocusKeys::typing : focus_keys_;
    if (widget_keeps(keys, keystroke)) {
        // A key left to the widget also breaks off a sequence begun before it.
        keys_.clear_pending();
        return false;
    }
    // Otherwise the timer of the previous key could clear the sequence this key has just carried
    // on.
    key_timeout_.cancel();
    auto result = keys_.press(app_.keymap(), key_contexts(), keystroke);
    switch (result.kind) {
    case KeyResolution::Kind::pending:
        key_timeout_ = run_after(app_.executor(), KeyDispatcher::sequence_timeout, [weak = weak_from_this()] {
            if (auto w = weak.lock()) w->keys_.clear_pending();
        });
        return true;
    case KeyResolution::Kind::action: return dispatch_action(result.action);
    case KeyResolution::Kind::none: break;
    }
    return false;
}

std::uint64_t Window::push_toast(Toast toast) {
    toast.id = next_toast_++;
    const auto id = toast.id;
    if (surface_) surface_->show_toast(toast);
    if (!toast.persistent) {
        // Drops the timers that have finished, so the list does not grow with each toast shown.
        std::erase_if(toast_timers_, [](const Task& t) { return !t.is_pending(); });
        // A toast dismissed early leaves its timer running; dismiss_toast then finds no such id
        // and does nothing.
        toast_timers_.push_back(run_after(app_.executor(), toast_timeout, [weak = weak_from_this(), id] {
            if (auto w = weak.lock()) w->dismiss_toast(id);
        }));
    }
    toasts_.push_back(std::move(toast));
    return id;
}

void Window::dismiss_toast(std::uint64_t id) {
    auto before = toasts_.size();
    std::erase_if(toasts_, [id](const Toast& t) { return t.id == id; });
    if (before != toasts_.size() && surface_) surface_->dismiss_toast(id);
}

void Window::press_toast_button(std::uint64_t id) {
    auto it = std::find_if(toasts_.begin(), toasts_.end(), [id](const Toast& t) { return t.id == id; });
    if (it == toasts_.end()) return;
    // Copied first, because dismissing destroys the toast that holds it.
    auto handler = it->on_button;
    dismiss_toast(id);
    if (handler) {
        App::WindowScope scope(app_, this);
        handler(*this);
    }
}

void Window::open_dialog(Dialog dialog) {
    auto shared = std::make_shared<const Dialog>(std::move(dialog));
    dialogs_.push_back(shared);
    if (surface_) surface_->show_dialog(shared);
}

void Window::answer_dialog(const Dialog& dialog, std::string_view button_id) {
    // Dialogs are told apart by address, so two with the same text stay distinct, and a second
    // answer to one finds nothing.
    auto it = std::find_if(dialogs_.begin(), dialogs_.end(), [&](const auto& d) { return d.get() == &dialog; });
    if (it == dialogs_.end()) return;
    // Keeps the dialog and its buttons alive once it has left the list, while the handler runs.
    auto keep = *it;
    dialogs_.erase(it);
    for (const auto& b : keep->buttons)
        if (b.id == button_id && b.on_press) {
            App::WindowScope scope(app_, this);
            b.on_press(*this);
        }
}

void Window::open_menu(Menu menu, MenuAnchor anchor) {
    menu_ = std::make_shared<const Menu>(std::move(menu));
    if (surface_) surface_->show_menu(menu_, anchor);
}

void Window::close_menu() {
    if (!menu_) return;
    // Reset before the surface is told, so a call back into close_menu returns at once.
    menu_.reset();
    if (surface_) surface_->close_menu();
}

void Window::select_menu_item(const MenuItem& item) {
    auto keep = menu_;  // the item belongs to the open menu
    auto on_select = item.on_select;
    auto action = item.action;
    // Closed before the handler runs, so a menu the handler opens stays open.
    close_menu();
    App::WindowScope scope(app_, this);
    // An entry with both a handler and an action runs only the handler.
    if (on_select) {
        app_.begin_update();
        on_select(*this);
        app_.end_update();
    } else if (!action.empty()) {
        dispatch_action(action);
    }
}

void Window::attach_surface(std::unique_ptr<WindowSurface> surface) {
    surface_ = std::move(surface);
    if (surface_) {
        surface_->set_title(options_.title);
        if (root_) surface_->patch(tree_.clone());
        if (pending_focus_ && surface_->focus(*pending_focus_)) pending_focus_.reset();
    }
}

void Window::close() {
    if (!open_) return;
    if (surface_) surface_->close();
    surface_closed();
}

bool Window::may_close() {
    if (!close_rule_ || !open_) return true;
    auto keep = shared_from_this();
    // A copy, so the rule may replace itself while it runs.
    auto rule = close_rule_;
    App::WindowScope scope(app_, this);
    app_.begin_update();
    bool allowed = true;
    run_guarded([&] { allowed = rule(*this); });
    app_.end_update();
    return allowed;
}

bool Window::request_close() {
    if (!open_ || !may_close()) return false;
    close();
    return true;
}

void Window::run_closing_hooks() {
    // Taken out before they run, so a second call, at quit and then at close, does not repeat
    // them.
    auto hooks = std::exchange(closing_hooks_, {});
    if (hooks.empty()) return;
    auto keep = shared_from_this();
    App::WindowScope scope(app_, this);
    app_.begin_update();
    for (auto& hook : hooks) run_guarded([&] { hook(*this); });
    app_.end_update();
}

void Window::surface_closed() {
    if (!open_) return;
    // The hooks run while the window still counts as open and still has its surface.
    run_closing_hooks();
    open_ = false;
    key_timeout_.cancel();
    toast_timers_.clear();
    // Holds the window through forget_window, since id_ is read after it.
    auto keep = shared_from_this();
    // The surface may be inside one of its own signal handlers: let it go on a later turn.
    app_.executor().post([surface = std::shared_ptr<WindowSurface>(std::move(surface_))] {});
    app_.forget_window(*this);
    app_.window_closed(id_);
}

// The pointer leads into the given tree and is good only as long as that tree; null when no
// element has the name.
const Element* find_element(const Element& root, std::string_view id) {
    if (!root.element_id().empty() && root.element_id().text() == id) return &root;
    for (const auto& c : root.children())
        if (const Element* found = find_element(c, id)) return found;
    return nullptr;
}

}  // namespace velmor::ui::kit
