#pragma once
// Views as reference-counted entities updated through contexts. An `Entity<T>` owns a view
// (or any state); a `WeakEntity<T>` reaches it only while it lives. Every change goes through
// `update`, which hands the value and its `Context<T>`: `notify` schedules one re-render of the
// windows that show it, `emit` reports an event to subscribers, `spawn` and `timer` run work on
// a later turn of the interface loop, `defer` at the end of the current update.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ui/kit/element.h"
#include "ui/kit/executor.h"
#include "ui/kit/keys.h"
#include "ui/kit/theme.h"

namespace velmor::ui::kit {

class App;
class Window;
template <class T>
class Entity;
template <class T>
class WeakEntity;
template <class T>
class Context;

// The state shared between a task handle and the work it guards. Thread-safe, so that a
// worker thread can ask whether its result is still wanted.
struct TaskState {
    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::function<void()> on_cancel;  // interface thread only
};

// What a worker holds of a task: whether it was cancelled, and a way to say it finished.
class TaskToken {
public:
    TaskToken() = default;
    explicit TaskToken(std::shared_ptr<TaskState> state) : state_(std::move(state)) {}
    bool cancelled() const { return !state_ || state_->cancelled.load(); }
    void finish() const {
        if (state_) state_->finished = true;
    }

private:
    std::shared_ptr<TaskState> state_;
};

// A handle to foreground work. Dropping or replacing it cancels the work that has not run yet;
// `detach` lets the work run to its end unguarded.
class Task {
public:
    Task() = default;
    Task(Task&& other) noexcept = default;
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task() { cancel(); }

    // A task and the token of its work.
    static std::pair<Task, TaskToken> make();

    bool is_pending() const { return state_ && !state_->finished && !state_->cancelled; }
    // Runs on the interface thread when the task is cancelled before it finished.
    void on_cancel(std::function<void()> hook) {
        if (state_) state_->on_cancel = std::move(hook);
    }
    void detach() && { state_.reset(); }
    void cancel();

private:
    explicit Task(std::shared_ptr<TaskState> state) : state_(std::move(state)) {}
    std::shared_ptr<TaskState> state_;
};

// Runs `fn` on `executor` after `delay` unless the returned task was dropped first.
Task run_after(Executor& executor, std::chrono::milliseconds delay, std::function<void()> fn);

// Ends a subscription or observation when dropped.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> end) : end_(std::move(end)) {}
    Subscription(Subscription&& other) noexcept : end_(std::exchange(other.end_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            end_ = std::exchange(other.end_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset() {
        if (auto end = std::exchange(end_, nullptr)) end();
    }
    void detach() { end_ = nullptr; }

private:
    std::function<void()> end_;
};

namespace detail {

struct Listener {
    std::uint64_t id;
    std::type_index event;
    std::function<void(const void* event)> call;
};

struct EntityCellBase : std::enable_shared_from_this<EntityCellBase> {
    explicit EntityCellBase(App& app);
    virtual ~EntityCellBase() = default;
    App* app;
    std::uint64_t id;
    std::vector<Listener> subscribers;  // events of this entity
    std::vector<Listener> observers;  // notifications of this entity
    std::uint64_t next_listener = 1;
    std::uint64_t generation = 0;  // counts notifications

    virtual bool alive() const = 0;
    std::uint64_t add(std::vector<Listener>& list, std::type_index type, std::function<void(const void*)> call) {
        auto id = next_listener++;
        list.push_back({id, type, std::move(call)});
        return id;
    }
    static void remove(std::vector<Listener>& list, std::uint64_t id) {
        std::erase_if(list, [id](const Listener& l) { return l.id == id; });
    }
};

template <class T>
struct EntityCell final : EntityCellBase {
    using EntityCellBase::EntityCellBase;
    std::optional<T> value;
    bool alive() const override { return value.has_value(); }
};

template <class T>
concept Renderable = requires(T& v, Window& w, Context<T>& cx) {
    { v.render(w, cx) } -> std::same_as<Element>;
};

}  // namespace detail

// The application-wide state of the kit on the interface thread: the loop it runs on, the
// theme in force, the key map, application-wide action handlers and the open windows.
class App {
public:
    explicit App(Executor& executor);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The app of the interface thread. There is one at a time.
    static App& current();
    static bool exists();

    Executor& executor() { return executor_; }

    template <class T, class Build>
    Entity<T> make(Build&& build);

    const Theme& theme() const { return Theme::of(appearance_); }
    Appearance appearance() const { return appearance_; }
    // Switches the theme; every window renders again.
    void set_appearance(Appearance appearance);

    Keymap& keymap() { return keymap_; }
    void bind_keys(std::vector<KeyBinding> bindings) { keymap_.add(std::move(bindings)); }

    // An application-wide handler of an action, run in the bubble phase after every element
    // on the focus path has had its turn.
    template <Action A>
    void on_action(std::function<void(Window*)> handler) {
        global_actions_.push_back({action_of<A>(), std::move(handler)});
    }
    bool run_global_action(AnyAction action, Window* window);

    // Application-wide values by type: made with their defaults on first use, kept until the
    // app ends. `find_global` makes nothing.
    template <class T>
    T* find_global() const {
        auto found = globals_.find(typeid(T));
        return found == globals_.end() ? nullptr : static_cast<T*>(found->second.get());
    }
    template <class T>
    T& global() {
        auto& slot = globals_[typeid(T)];
        if (!slot) slot = std::make_shared<T>();
        return *static_cast<T*>(slot.get());
    }

    // Windows.
    std::shared_ptr<Window> open_window(struct WindowOptions options);
    // Renders every open window again.
    void render_all_windows();
    std::vector<std::shared_ptr<Window>> windows() const { return windows_; }
    void forget_window(const Window& window);
    void on_window_closed(std::function<void(std::uint64_t window_id)> hook) {
        closed_hooks_.push_back(std::move(hook));
    }
    void window_closed(std::uint64_t window_id);
    void on_quit(std::function<void()> hook) { quit_hooks_.push_back(std::move(hook)); }
    // Runs the open windows' closing hooks (the newest first) and then the quit hooks, once,
    // and asks the loop that runs the app to stop.
    void quit();
    // How windows opened by views are shown (natively once the kit runs on GTK); it answers
    // false when a window could not be shown. Without one, windows stay headless.
    void set_presenter(std::function<bool(Window&)> presenter) { presenter_ = std::move(presenter); }
    bool present(Window& window) { return !presenter_ || presenter_(window); }
    bool quitting() const { return quitting_; }
    void set_quit_loop(std::function<void()> stop) { stop_loop_ = std::move(stop); }

    // Updates: effects queued during an update run when the outermost one ends.
    void begin_update() { ++update_depth_; }
    void end_update();
    void defer(std::function<void()> effect);
    void notify(detail::EntityCellBase& cell);
    void emit(detail::EntityCellBase& cell, std::type_index type, std::shared_ptr<const void> event);

    // The window whose event or render is running, if any.
    Window* current_window() const { return current_window_; }
    class WindowScope {
    public:
        WindowScope(App& app, Window* window) : app_(app), saved_(std::exchange(app.current_window_, window)) {}
        ~WindowScope() { app_.current_window_ = saved_; }
        WindowScope(const WindowScope&) = delete;
        WindowScope& operator=(const WindowScope&) = delete;

    private:
        App& app_;
        Window* saved_;
    };

private:
    void flush();

    Executor& executor_;
    Appearance appearance_ = Appearance::light;
    Keymap keymap_;
    struct GlobalAction {
        AnyAction action;
        std::function<void(Window*)> handler;
    };
    std::vector<GlobalAction> global_actions_;
    std::vector<std::shared_ptr<Window>> windows_;
    std::vector<std::function<void(std::uint64_t)>> closed_hooks_;
    std::vector<std::function<void()>> quit_hooks_;
    std::function<void()> stop_loop_;
    std::function<bool(Window&)> presenter_;
    bool quitting_ = false;
    int update_depth_ = 0;
    bool flushing_ = false;
    std::vector<std::function<void()>> effects_;
    Window* current_window_ = nullptr;
    std::unordered_map<std::type_index, std::shared_ptr<void>> globals_;
};

// Re-renders every window that showed the entity (defined with the window).
void schedule_render_for(App& app, std::uint64_t entity_id);
void note_rendered(Window& window, std::uint64_t entity_id);
void focus_in(Window* window, const FocusHandle& handle);
bool is_focused_in(const Window* window, const FocusHandle& handle);
std::weak_ptr<Window> weak_window(Window* window);

// A window reached without keeping it: open until it closes.
class WindowHandle {
public:
    WindowHandle() = default;
    explicit WindowHandle(std::weak_ptr<Window> window) : window_(std::move(window)) {}
    bool is_open() const;
    std::shared_ptr<Window> lock() const;

private:
    std::weak_ptr<Window> window_;
};

template <class T>
class WeakEntity {
public:
    WeakEntity() = default;
    explicit WeakEntity(std::weak_ptr<detail::EntityCell<T>> cell) : cell_(std::move(cell)) {}

    // The entity, or an empty one once it is gone.
    Entity<T> upgrade() const;
    bool alive() const {
        auto cell = cell_.lock();
        return cell && cell->alive();
    }
    // Runs `f(T&, Context<T>&)` when the entity still lives; false when it is gone.
    template <class F>
    bool update(F&& f) const;
    template <class F>
    bool update_in(Window* window, F&& f) const;

private:
    std::weak_ptr<detail::EntityCell<T>> cell_;
};

template <class T>
class Entity {
public:
    Entity() = default;  // empty: holds nothing
    explicit Entity(std::shared_ptr<detail::EntityCell<T>> cell) : cell_(std::move(cell)) {}
    explicit operator bool() const { return cell_ && cell_->alive(); }

    const T& read() const { return *cell_->value; }
    std::uint64_t entity_id() const { return cell_->id; }
    WeakEntity<T> downgrade() const { return WeakEntity<T>(cell_); }
    std::weak_ptr<detail::EntityCell<T>> downgrade_cell() const { return cell_; }

    template <class F>
    decltype(auto) update(F&& f) const {
        return update_in(cell_->app->current_window(), std::forward<F>(f));
    }
    template <class F>
    decltype(auto) update_in(Window* window, F&& f) const;

    // The view's element tree, rendered in `window` (views only).
    Element render(Window& window) const requires detail::Renderable<T>;

    bool operator==(const Entity& other) const { return cell_ == other.cell_; }
    detail::EntityCell<T>& cell() const { return *cell_; }

private:
    std::shared_ptr<detail::EntityCell<T>> cell_;
};

// Embeds a child view: its tree is rendered now, in the window being rendered.
template <class T>
requires detail::Renderable<T> Element view(const Entity<T>& entity);

template <class T>
class Context {
public:
    Context(detail::EntityCell<T>& cell, Window* window) : cell_(cell), window_(window) {}

    App& app() const { return *cell_.app; }
    Executor& executor() const { return cell_.app->executor(); }
    const Theme& theme() const { return cell_.app->theme(); }
    Window* window() const { return window_; }
    WindowHandle window_handle() const { return WindowHandle(weak_window(window_)); }
    Entity<T> entity() const;
    WeakEntity<T> weak_entity() const;
    std::uint64_t entity_id() const { return cell_.id; }

    // Schedules one re-render of the windows that show this entity, and tells observers.
    void notify() { cell_.app->notify(cell_); }

    template <class E>
    void emit(E event) {
        cell_.app->emit(cell_, typeid(E), std::make_shared<const E>(std::move(event)));
    }

    // `f(T&, const E&, Context<T>&)` for every event E that `emitter` emits, while both live.
    template <class E, class U, class F>
    Subscription subscribe(const Entity<U>& emitter, F f);

    // `f(T&, Context<T>&)` whenever `target` notifies, while both live.
    template <class U, class F>
    Subscription observe(const Entity<U>& target, F f);

    // `f(T&, Context<T>&)` on a later turn of the loop, unless the task was dropped or the
    // entity is gone by then.
    template <class F>
    Task spawn(F f);
    // The same after `delay`.
    template <class F>
    Task timer(std::chrono::milliseconds delay, F f);
    // `f(T&, Context<T>&)` when the current update ends.
    template <class F>
    void defer(F f);

    // An element listener that updates this view: `f(T&, const Event&, Context<T>&)`.
    template <class F>
    auto listener(F f) const;
    // The same for listeners without an event (actions, menu items): `f(T&, Context<T>&)`.
    template <class F>
    std::function<void(Window&)> handler(F f) const;
    // The item builder of a uniform list: `f(T&, begin, end, Window&, Context<T>&)` returns
    // the elements of the items [begin, end).
    template <class F>
    std::function<std::vector<Element>(std::size_t, std::size_t, Window&)> processor(F f) const {
        return [self = weak_entity(), f = std::move(f)](std::size_t begin, std::size_t end, Window& window) {
            std::vector<Element> items;
            self.update_in(&window, [&](T& v, Context<T>& cx) { items = std::invoke(f, v, begin, end, window, cx); });
            return items;
        };
    }
    // A menu builder that renders with the view: `f(T&, Window&, Context<T>&) -> Menu`.
    template <class F>
    MenuBuilder menu_builder(F f) const;

    template <class U, class Build>
    Entity<U> make(Build&& build) {
        return cell_.app->template make<U>(std::forward<Build>(build));
    }

    FocusHandle focus_handle() const { return FocusHandle(); }
    void focus(const FocusHandle& handle) const { focus_in(window_, handle); }
    bool is_focused(const FocusHandle& handle) const { return is_focused_in(window_, handle); }

private:
    detail::EntityCell<T>& cell_;
    Window* window_;
};

// ---- implementation ----

template <class T, class Build>
Entity<T> App::make(Build&& build) {
    auto cell = std::make_shared<detail::EntityCell<T>>(*this);
    begin_update();
    {
        Context<T> cx(*cell, current_window_);
        cell->value.emplace(std::forward<Build>(build)(cx));
    }
    end_update();
    return Entity<T>(std::move(cell));
}

template <class T>
Entity<T> WeakEntity<T>::upgrade() const {
    auto cell = cell_.lock();
    if (!cell || !cell->alive()) return Entity<T>();
    return Entity<T>(std::move(cell));
}

template <class T>
template <class F>
bool WeakEntity<T>::update(F&& f) const {
    auto cell = cell_.lock();
    if (!cell || !cell->alive()) return false;
    Entity<T>(cell).update(std::forward<F>(f));
    return true;
}

template <class T>
template <class F>
bool WeakEntity<T>::update_in(Window* window, F&& f) const {
    auto cell = cell_.lock();
    if (!cell || !cell->alive()) return false;
    Entity<T>(cell).update_in(window, std::forward<F>(f));
    return true;
}

template <class T>
template <class F>
decltype(auto) Entity<T>::update_in(Window* window, F&& f) const {
    App& app = *cell_->app;
    App::WindowScope scope(app, window ? window : app.current_window());
    struct End {
        App& app;
        ~End() { app.end_update(); }
    };
    app.begin_update();
    End end{app};
    Context<T> cx(*cell_, app.current_window());
    auto keep = cell_;  // the entity lives at least until the update ends
    return std::forward<F>(f)(*keep->value, cx);
}

template <class T>
Element Entity<T>::render(Window& window) const requires detail::Renderable<T> {
    note_rendered(window, cell_->id);
    return update_in(&window, [&window](T& v, Context<T>& cx) { return v.render(window, cx); });
}

template <class T>
Entity<T> Context<T>::entity() const {
    return Entity<T>(std::static_pointer_cast<detail::EntityCell<T>>(cell_.shared_from_this()));
}

template <class T>
WeakEntity<T> Context<T>::weak_entity() const {
    return entity().downgrade();
}

template <class T>
template <class E, class U, class F>
Subscription Context<T>::subscribe(const Entity<U>& emitter, F f) {
    auto self = weak_entity();
    auto& source = emitter.cell();
    auto id = source.add(source.subscribers, typeid(E), [self, f = std::move(f)](const void* event) {
        self.update([&](T& v, Context<T>& cx) { f(v, *static_cast<const E*>(event), cx); });
    });
    std::weak_ptr<detail::EntityCell<U>> weak_source = emitter.downgrade_cell();
    return Subscription([weak_source, id] {
        if (auto s = weak_source.lock()) detail::EntityCellBase::remove(s->subscribers, id);
    });
}

template <class T>
template <class U, class F>
Subscription Context<T>::observe(const Entity<U>& target, F f) {
    auto self = weak_entity();
    auto& source = target.cell();
    auto id = source.add(source.observers, typeid(void), [self, f = std::move(f)](const void*) {
        self.update([&](T& v, Context<T>& cx) { f(v, cx); });
    });
    std::weak_ptr<detail::EntityCell<U>> weak_source = target.downgrade_cell();
    return Subscription([weak_source, id] {
        if (auto s = weak_source.lock()) detail::EntityCellBase::remove(s->observers, id);
    });
}

template <class T>
template <class F>
Task Context<T>::spawn(F f) {
    auto [task, token] = Task::make();
    auto self = weak_entity();
    auto window = window_handle();
    executor().post([token, self, window, f = std::move(f)]() mutable {
        if (token.cancelled()) return;
        token.finish();
        auto w = window.lock();
        self.update_in(w.get(), [&](T& v, Context<T>& cx) { f(v, cx); });
    });
    return std::move(task);
}

template <class T>
template <class F>
Task Context<T>::timer(std::chrono::milliseconds delay, F f) {
    return run_after(executor(), delay, [self = weak_entity(), window = window_handle(), f = std::move(f)]() mutable {
        auto w = window.lock();
        self.update_in(w.get(), [&](T& v, Context<T>& cx) { f(v, cx); });
    });
}

template <class T>
template <class F>
void Context<T>::defer(F f) {
    auto self = weak_entity();
    auto window = window_handle();
    cell_.app->defer([self, window, f = std::move(f)]() mutable {
        auto w = window.lock();
        self.update_in(w.get(), [&](T& v, Context<T>& cx) { f(v, cx); });
    });
}

template <class T>
template <class F>
auto Context<T>::listener(F f) const {
    return [self = weak_entity(), f = std::move(f)](const auto& event, Window& window) {
        self.update_in(&window, [&](T& v, Context<T>& cx) { std::invoke(f, v, event, cx); });
    };
}

template <class T>
template <class F>
std::function<void(Window&)> Context<T>::handler(F f) const {
    return [self = weak_entity(), f = std::move(f)](Window& window) {
        self.update_in(&window, [&](T& v, Context<T>& cx) { std::invoke(f, v, cx); });
    };
}

template <class T>
template <class F>
MenuBuilder Context<T>::menu_builder(F f) const {
    return [self = weak_entity(), f = std::move(f)](Window& window) {
        Menu menu;
        self.update_in(&window, [&](T& v, Context<T>& cx) { menu = std::invoke(f, v, window, cx); });
        return menu;
    };
}

template <class T>
requires detail::Renderable<T> Element view(const Entity<T>& entity) {
    Window* window = entity.cell().app->current_window();
    if (!window) return div();
    return entity.render(*window);
}

}  // namespace velmor::ui::kit
