/*
 * Holds the application's windows and runs its update cycle. Changes to entities do not call
 * observers or redraw directly: they queue effects, which are flushed when the outermost update
 * ends, or at once when none is running. Entity notifications lead from there to observers and
 * then to the windows that showed the entity. Timed tasks, global actions and the closing and
 * quitting hooks go through the same application object.
 */
#include <algorithm>

#include "ui/kit/entity.h"
#include "ui/kit/window.h"

namespace velmor::ui::kit {

namespace {

App* current_app = nullptr;
// Both counters start at 1 and are incremented after use, so the first entity and the first window
// get id 1.
std::uint64_t next_entity_id = 1;
std::uint64_t next_window_id = 1;

}  // namespace

detail::EntityCellBase::EntityCellBase(App& app) : app(&app), id(next_entity_id++) {}

std::pair<Task, TaskToken> Task::make() {
    auto state = std::make_shared<TaskState>();
    return {Task(state), TaskToken(state)};
}

Task run_after(Executor& executor, std::chrono::milliseconds delay, std::function<void()> fn) {
    auto [task, token] = Task::make();
    // The token is marked finished before fn runs, so cancelling the task from inside fn no longer
    // reaches the executor for a timer that has already fired.
    auto timer = executor.post_after(delay, [token, fn = std::move(fn)] {
        if (token.cancelled()) return;
        token.finish();
        fn();
    });
    // The executor is captured by reference and must outlive every cancel of this task.
    task.on_cancel([&executor, timer] { executor.cancel(timer); });
    // A structured binding is not moved implicitly on return, so the move has to be spelled out.
    return std::move(task);
}

void Task::cancel() {
    if (!state_) return;
    // Taking the state out makes a second cancel on this task return early; the atomic exchange
    // also keeps on_cancel from running twice for one shared state.
    auto state = std::move(state_);
    if (!state->finished && !state->cancelled.exchange(true) && state->on_cancel) state->on_cancel();
}

App::App(Executor& executor) : executor_(executor) { current_app = this; }

App::~App() {
    // Surfaces are detached first because others may hold shared pointers to a window, which then
    // outlives the clearing of this list.
    for (auto& w : windows_) w->attach_surface(nullptr);
    windows_.clear();
    // A newer App may have made itself current in the meantime, and its registration must stay.
    if (current_app == this) current_app = nullptr;
}

App& App::current() { return *current_app; }
bool App::exists() { return current_app != nullptr; }

void App::set_appearance(Appearance appearance) {
    if (appearance_ == appearance) return;
    appearance_ = appearance;
    render_all_windows();
}

void App::render_all_windows() {
    for (auto& w : windows_) w->request_render();
}

bool App::run_global_action(AnyAction action, Window* window) {
    for (auto& g : global_actions_)
        if (g.action == action) {
            // The handler runs inside an update, so the effects it queues wait until it has
            // returned. The first entry that matches takes the action.
            begin_update();
            g.handler(window);
            end_update();
            return true;
        }
    return false;
}

std::shared_ptr<Window> App::open_window(WindowOptions options) {
    auto window = std::make_shared<Window>(*this, next_window_id++, std::move(options));
    windows_.push_back(window);
    return window;
}

void App::forget_window(const Window& window) {
    std::erase_if(windows_, [&](const auto& w) { return w.get() == &window; });
}

void App::window_closed(std::uint64_t window_id) {
    // Iterates over a copy, so a hook may add or remove hooks without disturbing this loop.
    auto hooks = closed_hooks_;
    for (auto& hook : hooks) hook(window_id);
}

void App::quit() {
    if (quitting_) return;
    // Set before the hooks run, so a hook that calls quit again returns at once.
    quitting_ = true;
    // The copy keeps the windows alive and the iteration valid if a hook makes one leave the list.
    // The last opened window goes first.
    auto open = windows_;
    for (auto it = open.rbegin(); it != open.rend(); ++it) (*it)->run_closing_hooks();
    for (auto& hook : quit_hooks_) hook();
    if (stop_loop_) stop_loop_();
}

void App::end_update() {
    if (--update_depth_ == 0 && !flushing_) flush();
}

void App::defer(std::function<void()> effect) {
    effects_.push_back(std::move(effect));
    // Inside an update or a flush the effect only waits: the outermost end_update or the running
    // flush picks it up.
    if (update_depth_ == 0 && !flushing_) flush();
}

void App::notify(detail::EntityCellBase& cell) {
    // The generation changes at once, while observers hear of it later. The effect holds the cell
    // weakly and the id by value, so windows are still asked to redraw after the cell is gone.
    ++cell.generation;
    std::weak_ptr<detail::EntityCellBase> weak = cell.weak_from_this();
    defer([this, weak, id = cell.id] {
        if (auto c = weak.lock()) {
            auto observers = c->observers;
            for (auto& o : observers) o.call(nullptr);
        }
        schedule_render_for(*this, id);
    });
}

void App::emit(detail::EntityCellBase& cell, std::type_index type, std::shared_ptr<const void> event) {
    std::weak_ptr<detail::EntityCellBase> weak = cell.weak_from_this();
    defer([weak, type, event = std::move(event)] {
        auto c = weak.lock();
        if (!c) return;
        // Copied because a subscriber may change the cell's list while it is being called.
        auto subscribers = c->subscribers;
        for (auto& s : subscribers)
            if (s.event == type) s.call(event.get());
    });
}

void App::flush() {
    flushing_ = true;
    while (!effects_.empty()) {
        // Effects queued by this batch land in the emptied list and run in the next round, so the
        // loop ends only when a round adds nothing.
        auto batch = std::move(effects_);
        effects_.clear();
        for (auto& effect : batch) {
            // The raised depth keeps updates nested in an effect from reaching zero.
            ++update_depth_;
            effect();
            --update_depth_;
        }
    }
    flushing_ = false;
}

void schedule_render_for(App& app, std::uint64_t entity_id) {
    for (auto& w : app.windows())
        if (w->showed(entity_id)) w->request_render();
}

void note_rendered(Window& window, std::uint64_t entity_id) { window.note_rendered(entity_id); }

void focus_in(Window* window, const FocusHandle& handle) {
    if (window) window->focus(handle);
}

bool is_focused_in(const Window* window, const FocusHandle& handle) { return window && window->is_focused(handle); }

bool WindowHandle::is_open() const {
    auto w = window_.lock();
    return w && w->is_open();
}

std::shared_ptr<Window> WindowHandle::lock() const {
    auto w = window_.lock();
    // A window that is closed but still referenced elsewhere counts as gone.
    return w && w->is_open() ? w : nullptr;
}

std::weak_ptr<Window> weak_window(Window* window) {
    if (!window) return {};
    return window->weak_from_this();
}

}  // namespace velmor::ui::kit
