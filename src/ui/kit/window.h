#pragma once
// A window of the kit: options, a root view, the element tree of its last render, keyboard
// focus, action and key dispatch, toasts, dialogs and menus. Without a surface it is headless
// (tests read its tree); the GTK surface mounts the tree into widgets and patches it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/keys.h"
#include "ui/kit/menu.h"

namespace velmor::ui::kit {

struct WindowOptions {
    std::string title;
    int width = 1280;
    int height = 820;
    int min_width = 0;
    int min_height = 0;
    std::string app_id;
    bool resizable = true;
    // The id of the window this one belongs to and stays above (a composer window over the
    // main window); 0 for none.
    std::uint64_t transient_for = 0;
};

struct Toast {
    enum class Kind : std::uint8_t { info, success, warning, error };
    Kind kind = Kind::info;
    std::string text;  // plain text; the kit escapes it for the toast's markup
    std::string button;  // label of the toast's button, empty for none
    std::function<void(Window&)> on_button;
    bool persistent = false;  // stays until dismissed or its button is pressed
    std::uint64_t id = 0;  // set by the window
};

inline Toast toast_of(Toast::Kind kind, std::string text) {
    Toast toast;
    toast.kind = kind;
    toast.text = std::move(text);
    return toast;
}
inline Toast success_toast(std::string text) { return toast_of(Toast::Kind::success, std::move(text)); }
inline Toast warning_toast(std::string text) { return toast_of(Toast::Kind::warning, std::move(text)); }

inline constexpr std::chrono::seconds toast_timeout{5};

struct DialogButton {
    std::string id;
    std::string label;
    ButtonVariant variant = ButtonVariant::standard;
    std::function<void(Window&)> on_press;
};

struct Dialog {
    std::string title;
    std::string body;
    std::vector<DialogButton> buttons;  // the last one is the default answer
};

// The keys a focused widget uses itself, which the kit then leaves to it: a text field takes
// what is typed, a control (a button, a switch) Enter and Space, a selectable text Ctrl+A.
enum class FocusKeys : std::uint8_t { none, typing, activation, selection };

// Where a menu opens: under an element (by its widget name), or at a point of the window.
struct MenuAnchor {
    std::string element;
    std::optional<Point> at;
};

// The native side of a window.
class WindowSurface {
public:
    virtual ~WindowSurface() = default;
    virtual void patch(Element tree) = 0;
    virtual void set_title(const std::string& title) = 0;
    virtual void show_toast(const Toast& toast) = 0;
    virtual void dismiss_toast(std::uint64_t id) = 0;
    virtual void show_dialog(std::shared_ptr<const Dialog> dialog) = 0;
    virtual void show_menu(std::shared_ptr<const Menu> menu, const MenuAnchor& anchor) = 0;
    virtual void close_menu() = 0;
    // False when no mounted element tracks the handle (yet).
    virtual bool focus(std::uint64_t handle) = 0;
    virtual void close() = 0;
    // Runs `done` once, after the next frame the window paints; headless surfaces never paint.
    virtual void after_next_paint(std::function<void()> done) { (void)done; }
};

class Window : public std::enable_shared_from_this<Window> {
public:
    Window(App& app, std::uint64_t id, WindowOptions options);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    App& app() const { return app_; }
    std::uint64_t id() const { return id_; }
    const WindowOptions& options() const { return options_; }
    void set_title(std::string title);
    bool is_open() const { return open_; }
    // Whether the window is the one in front (it has the keyboard); the surface keeps this
    // current, a headless window is never in front unless a test says so.
    bool is_active() const { return active_; }
    void set_active(bool active) { active_ = active; }

    template <class T>
    requires detail::Renderable<T>
    void set_root(Entity<T> root) {
        root_ = [root](Window& w) { return root.render(w); };
        render();
    }
    // The tree of the last render.
    const Element& tree() const { return tree_; }
    // Renders now (and patches the surface).
    void render();
    // Schedules one render on a later turn of the loop.
    void request_render();
    // Runs `done` once the next render has been painted (never without a surface).
    void after_render_painted(std::function<void()> done) { paint_waiters_.push_back(std::move(done)); }
    bool render_scheduled() const { return render_scheduled_; }
    // How many renders ran: each one patches the surface, which may draw frames.
    std::uint64_t renders() const { return renders_; }
    void note_rendered(std::uint64_t entity_id) { rendered_.insert(entity_id); }
    bool showed(std::uint64_t entity_id) const { return rendered_.contains(entity_id); }

    // Focus.
    void focus(const FocusHandle& handle);
    void blur() {
        focused_.reset();
        focus_within_.clear();
    }
    bool is_focused(const FocusHandle& handle) const { return focused_ == handle.id(); }
    std::optional<std::uint64_t> focused() const { return focused_; }
    // A focus asked for whose element is not mounted yet: the next render gives it.
    bool focus_pending() const { return pending_focus_.has_value(); }
    // Called by the surface when the user moved the focus: to the element that tracks `handle`,
    // or else into the element named `within` (the nearest named one around the focused widget,
    // which tracks no handle: a plain button). `keys` says which keys the focused widget uses.
    void focus_changed(std::optional<std::uint64_t> handle, std::string within = {}, FocusKeys keys = FocusKeys::none);
    // The elements from the root down to the element that tracks the focus, or down to the
    // named element the focus is in (the root alone when nothing inside is focused).
    std::vector<const Element*> focus_path() const;
    std::vector<std::string> key_contexts() const;

    // Actions: capture handlers from the root down, then the first bubble handler from the
    // focused element up, then the application's handlers. True when a handler ran.
    bool dispatch_action(AnyAction action);
    template <Action A>
    bool dispatch() {
        return dispatch_action(action_of<A>());
    }
    // A keystroke from the keyboard: resolved by the key map against the focus path. True
    // when the kit used it (an action, or the first key of a sequence).
    bool dispatch_keystroke(const Keystroke& keystroke);
    const KeyDispatcher& key_dispatcher() const { return keys_; }

    // Toasts, dialogs, menus.
    std::uint64_t push_toast(Toast toast);
    void dismiss_toast(std::uint64_t id);
    const std::vector<Toast>& toasts() const { return toasts_; }
    void press_toast_button(std::uint64_t id);
    void open_dialog(Dialog dialog);
    const std::vector<std::shared_ptr<const Dialog>>& dialogs() const { return dialogs_; }
    void answer_dialog(const Dialog& dialog, std::string_view button_id);
    void open_menu(Menu menu, MenuAnchor anchor);
    void close_menu();
    const Menu* open_menu_value() const { return menu_.get(); }
    // Runs a menu entry as a click on it would, and closes the menu.
    void select_menu_item(const MenuItem& item);

    void attach_surface(std::unique_ptr<WindowSurface> surface);
    WindowSurface* surface() const { return surface_.get(); }
    // Closes the window: the surface goes and the app's window-closed hooks run.
    void close();
    // The surface reports that the user closed the window.
    void surface_closed();

    // Asked when the user asks to close the window (its close button): false keeps it open.
    // `close` and the program's quit do not ask.
    void set_close_rule(std::function<bool(Window&)> rule) { close_rule_ = std::move(rule); }
    bool may_close();
    // As the user's close button: closes the window when its close rule lets it; true if closed.
    bool request_close();
    // Runs once when the window goes, by whatever road; at quit before the app's quit hooks,
    // so that what the window saves then is waited for.
    void on_closing(std::function<void(Window&)> hook) { closing_hooks_.push_back(std::move(hook)); }
    void run_closing_hooks();

private:
    App& app_;
    std::uint64_t id_;
    WindowOptions options_;
    bool open_ = true;
    bool active_ = false;
    std::function<Element(Window&)> root_;
    Element tree_;
    std::unordered_set<std::uint64_t> rendered_;
    bool render_scheduled_ = false;
    std::uint64_t renders_ = 0;
    std::vector<std::function<void()>> paint_waiters_;
    std::optional<std::uint64_t> focused_;
    std::string focus_within_;
    FocusKeys focus_keys_ = FocusKeys::none;
    std::optional<std::uint64_t> pending_focus_;  // focused before its element was mounted
    KeyDispatcher keys_;
    Task key_timeout_;
    std::vector<Toast> toasts_;
    std::vector<Task> toast_timers_;
    std::uint64_t next_toast_ = 1;
    std::vector<std::shared_ptr<const Dialog>> dialogs_;
    std::shared_ptr<const Menu> menu_;
    std::unique_ptr<WindowSurface> surface_;
    std::function<bool(Window&)> close_rule_;
    std::vector<std::function<void(Window&)>> closing_hooks_;
};

// A window of the program opened with a view of its own as its root.
template <class V>
struct ViewWindow {
    std::shared_ptr<Window> window;
    Entity<V> view;
    explicit operator bool() const { return window != nullptr; }
};

// Opens a window showing the view that `build(Context<V>&)` makes; the context's window is the
// new one, so the view can set its close rule there. The window takes the app's theme and key
// map and is shown as the app shows its windows (a GTK window once the kit runs natively).
// Empty when the window could not be shown.
template <class V, class Build>
ViewWindow<V> open_view_window(App& app, WindowOptions options, Build&& build) {
    auto window = app.open_window(std::move(options));
    Entity<V> view;
    {
        App::WindowScope scope(app, window.get());
        view = app.make<V>(std::forward<Build>(build));
    }
    window->set_root(view);
    if (!app.present(*window)) {
        window->close();
        return {};
    }
    return {std::move(window), std::move(view)};
}

// Finds an element by its widget name ("row-3") in a tree, depth first.
const Element* find_element(const Element& root, std::string_view id);

}  // namespace velmor::ui::kit
