#pragma once
// Background work. Nothing that blocks runs on the interface thread: each job gets a new
// detached thread named "blocking", and its value comes back to the interface thread (the
// GLib main context that was the thread default where the job was started).
//
// - `run_blocking` starts a job at once and returns a `JobFuture` of its value.
// - `spawn_detached` starts a job that reports nothing.
// - `spawn_blocking_then` runs a mailbox job for a view and applies its value to the view,
//   only while the view and its window still exist; its task handle (the widget kit's
//   `kit::Task`) cancels the apply.
//
// An exception escaping a job is its panic: it is caught on the worker, logged at error level
// and the value is lost; it is never raised again on the interface thread. A job that loses its
// value that way, or whose thread could not start, releases what its view held for it through
// the optional release step, so no view waits for ever.
//
// The helpers need only GLib and the kit's entities (no GTK), so they run and are tested on a
// bare main context.
#include <glib.h>

#include <chrono>
#include <concepts>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/channel.h"
#include "ui/kit/entity.h"
#include "ui/kit/window.h"

namespace velmor::ui {

inline constexpr std::string_view jobs_log_target = "velmor_mail::ui";

// What a job's worker sends back, exactly once, over the job's own one-slot channel.
template <class T>
struct JobResult {
    struct Done {
        T value;
    };
    struct Panicked {
        std::string message;  // what the escaping exception said
    };
    std::variant<Done, Panicked> outcome;
};

// Why a job gave no value to the interface thread.
enum class JobLost {
    panicked,  // the work threw; the worker logged it
    not_started,  // its thread could not start; the work never ran
};

template <class T>
using JobOutcome = std::expected<T, JobLost>;

// How many jobs are under way: a job run for its value from its start until its value was
// taken or dropped, a view job from its spawn until its apply or release step has run or been
// dropped, a detached job until its work has ended. For tests that wait for a view's jobs.
std::size_t jobs_in_flight();

namespace detail {

// Counts one job in `jobs_in_flight` for its life; a moved-from counter counts nothing.
class InFlight {
public:
    InFlight();
    InFlight(InFlight&& other) noexcept : counted_(std::exchange(other.counted_, false)) {}
    InFlight& operator=(InFlight&&) = delete;
    ~InFlight();

private:
    bool counted_ = true;
};

// Runs `fn` on `context` on a later turn of its loop; may be called from any thread. When the
// context is destroyed first, `fn` is dropped unrun.
void post(GMainContext* context, std::move_only_function<void()> fn);

// Starts `body` on a new detached thread named "blocking" with a 2 MiB stack. When the thread
// cannot start, logs "could not start a thread: ..." and drops `body` here, unrun.
void start_blocking_thread(std::move_only_function<void()> body);

// Logs a job's panic at error level, on the thread where it happened, and gives its message.
std::string report_panic(std::exception_ptr panic);

class MainContextRef {
public:
    MainContextRef() : context_(g_main_context_ref_thread_default()) {}
    MainContextRef(const MainContextRef& other) : context_(g_main_context_ref(other.context_)) {}
    MainContextRef& operator=(const MainContextRef&) = delete;
    ~MainContextRef() { g_main_context_unref(context_); }
    GMainContext* get() const { return context_; }

private:
    GMainContext* context_;
};

// The job channel: one slot, one sender (the worker), one receiver (the future). It closes when
// either end goes; a message placed before the sender went is still delivered.
template <class T>
class JobChannel : public std::enable_shared_from_this<JobChannel<T>> {
public:
    using Waiter = std::move_only_function<void(std::optional<JobResult<T>>)>;

    // Worker side. When the receiver is gone the result is handed back, to be dropped by the
    // worker on its own thread.
    std::optional<JobResult<T>> send(JobResult<T>&& result) {
        std::unique_lock lock(mutex_);
        if (!receiver_open_) return std::move(result);
        slot_.emplace(std::move(result));
        wake_locked();
        return std::nullopt;
    }

    void close_sender() {
        std::unique_lock lock(mutex_);
        sender_open_ = false;
        wake_locked();
    }

    // Receiver side, on the interface thread: `waiter` gets the message, or nothing when the
    // channel closed empty, on a later turn of `context`.
    void receive(const MainContextRef& context, Waiter waiter) {
        std::unique_lock lock(mutex_);
        context_.emplace(context);
        waiter_ = std::move(waiter);
        wake_locked();
    }

    // Receiver side, with no waiter: the message once the job has ended (nothing inside when the
    // channel closed empty), or no answer while it runs.
    std::optional<std::optional<JobResult<T>>> take_if_ended() {
        std::unique_lock lock(mutex_);
        if (!slot_ && sender_open_) return std::nullopt;
        std::optional<JobResult<T>> message;
        take_slot_locked(message);
        return message;
    }

    void close_receiver() {
        Waiter dropped;
        std::optional<JobResult<T>> unread;
        std::optional<MainContextRef> context;
        {
            std::unique_lock lock(mutex_);
            receiver_open_ = false;
            dropped = std::move(waiter_);
            take_slot_locked(unread);
            take_context_locked(context);
        }
    }

private:
    void wake_locked() {
        if (!waiter_ || !context_ || (!slot_ && sender_open_)) return;
        post(context_->get(), [self = this->shared_from_this()] { self->deliver(); });
    }

    void deliver() {
        Waiter waiter;
        std::optional<JobResult<T>> message;
        std::optional<MainContextRef> context;
        {
            std::unique_lock lock(mutex_);
            if (!waiter_ || (!slot_ && sender_open_)) return;
            waiter = std::move(waiter_);
            waiter_ = nullptr;
            take_slot_locked(message);
            take_context_locked(context);
        }
        waiter(std::move(message));
    }

    // The context is let go of on its own thread, never by the worker.
    void take_context_locked(std::optional<MainContextRef>& into) {
        if (!context_) return;
        into.emplace(*context_);
        context_.reset();
    }

    // Moves by construction only: a job's value need not be assignable.
    void take_slot_locked(std::optional<JobResult<T>>& into) {
        if (!slot_) return;
        into.emplace(std::move(*slot_));
        slot_.reset();
    }

    std::mutex mutex_;
    std::optional<JobResult<T>> slot_;
    bool sender_open_ = true;
    bool receiver_open_ = true;
    std::optional<MainContextRef> context_;
    Waiter waiter_;
    InFlight in_flight_;
};

template <class T>
class JobSender {
public:
    explicit JobSender(std::shared_ptr<JobChannel<T>> channel) : channel_(std::move(channel)) {}
    JobSender(JobSender&&) noexcept = default;
    JobSender& operator=(JobSender&&) = delete;
    ~JobSender() {
        if (channel_) channel_->close_sender();
    }
    // The result comes back when nobody waits for it any more; the caller drops it.
    std::optional<JobResult<T>> send(JobResult<T>&& result) { return channel_->send(std::move(result)); }

private:
    std::shared_ptr<JobChannel<T>> channel_;
};

template <class Work>
auto call_caught(Work& work) -> JobResult<std::invoke_result_t<Work&>> {
    using Result = JobResult<std::invoke_result_t<Work&>>;
    try {
        return Result{typename Result::Done{work()}};
    } catch (...) {
        return Result{typename Result::Panicked{report_panic(std::current_exception())}};
    }
}

}  // namespace detail

// The value of a job started by `run_blocking`. Awaited once, from the interface thread;
// dropping it closes the channel: the work still runs to its end and its value is then dropped
// on the worker.
template <class T>
class JobFuture {
public:
    explicit JobFuture(std::shared_ptr<detail::JobChannel<T>> channel) : channel_(std::move(channel)) {}
    JobFuture(JobFuture&&) noexcept = default;
    JobFuture& operator=(JobFuture&& other) noexcept {
        if (this != &other) {
            close();
            channel_ = std::move(other.channel_);
        }
        return *this;
    }
    ~JobFuture() { close(); }

    // Calls `ready` once, on a later turn of the calling thread's main context, with the value
    // or with why none came. Nothing is called once this future is dropped.
    void then(std::move_only_function<void(JobOutcome<T>)> ready) {
        channel_->receive(detail::MainContextRef(),
                          [ready = std::move(ready)](std::optional<JobResult<T>> message) mutable {
                              ready(outcome_of(std::move(message)));
                          });
    }

    // The value, or why none came, once the job has ended; nothing while it runs. Not after
    // `then`; the future is spent once it has given an outcome.
    std::optional<JobOutcome<T>> take_if_ended() {
        auto message = channel_->take_if_ended();
        if (!message) return std::nullopt;
        return outcome_of(std::move(*message));
    }

private:
    static JobOutcome<T> outcome_of(std::optional<JobResult<T>> message) {
        if (!message) return std::unexpected(JobLost::not_started);
        if (auto* done = std::get_if<typename JobResult<T>::Done>(&message->outcome)) return std::move(done->value);
        return std::unexpected(JobLost::panicked);
    }

    void close() {
        if (channel_) std::exchange(channel_, nullptr)->close_receiver();
    }

    std::shared_ptr<detail::JobChannel<T>> channel_;
};

// Runs `work` on a new "blocking" thread, started by this call, and returns the future of its
// value. `work` and what it captures move to the worker; it must not need the interface thread.
template <class Work>
requires std::invocable<Work&>
auto run_blocking(Work work) -> JobFuture<std::invoke_result_t<Work&>> {
    using T = std::invoke_result_t<Work&>;
    static_assert(!std::is_void_v<T>, "a job run for its value must return one");
    auto channel = std::make_shared<detail::JobChannel<T>>();
    detail::start_blocking_thread([work = std::move(work), sender = detail::JobSender<T>(channel)]() mutable {
        // A result nobody waits for any more is dropped here, on the worker.
        auto unwanted = sender.send(detail::call_caught(work));
    });
    return JobFuture<T>(std::move(channel));
}

// As `run_blocking`, and the value is also handed to the work of later jobs through the shared
// future, which gives what `work` threw to the job that reads it.
template <class Work>
requires std::invocable<Work&> && std::copy_constructible<std::invoke_result_t<Work&>>
auto run_blocking_shared(Work work)
    -> std::pair<JobFuture<std::invoke_result_t<Work&>>, std::shared_future<std::invoke_result_t<Work&>>> {
    using T = std::invoke_result_t<Work&>;
    auto promise = std::make_shared<std::promise<T>>();
    auto shared = promise->get_future().share();
    auto future = run_blocking([work = std::move(work), promise]() mutable -> T {
        try {
            T value = work();
            promise->set_value(value);
            return value;
        } catch (...) {
            promise->set_exception(std::current_exception());
            throw;
        }
    });
    return {std::move(future), std::move(shared)};
}

// Runs `work` on a new "blocking" thread and forgets it. Callable from any thread.
template <class Work>
requires std::invocable<Work&>
void spawn_detached(Work work) {
    detail::start_blocking_thread([work = std::move(work), counted = detail::InFlight()]() mutable {
        try {
            work();
        } catch (...) {
            detail::report_panic(std::current_exception());
        }
    });
}

// A release step that has nothing to release.
struct NothingHeld {
    template <class View>
    void operator()(View&, kit::Context<View>&) const {}
};

namespace detail {

// The interface side of a task, on the interface thread only; the kit's task handle that
// `bind_task` gives out cancels it.
class TaskCore {
public:
    virtual ~TaskCore() = default;
    // Drops what the task still holds; nothing of it runs any more.
    void cancel() {
        ended_ = true;
        drop_held();
    }

protected:
    virtual void drop_held() = 0;
    // The task has run to its end: dropping its handle later cancels nothing.
    void end() {
        ended_ = true;
        token_.finish();
    }
    bool ended_ = false;

private:
    friend kit::Task bind_task(const std::shared_ptr<TaskCore>& core);
    kit::TaskToken token_;
};

inline kit::Task bind_task(const std::shared_ptr<TaskCore>& core) {
    auto [task, token] = kit::Task::make();
    core->token_ = std::move(token);
    task.on_cancel([weak = std::weak_ptr<TaskCore>(core)] {
        if (auto alive = weak.lock()) alive->cancel();
    });
    return std::move(task);
}

template <class T, class View, class Apply, class Release>
class ViewApply : public TaskCore {
public:
    ViewApply(kit::WeakEntity<View> view, kit::WindowHandle window, Apply apply, Release release)
        : view_(std::move(view)), window_(std::move(window)), apply_(std::move(apply)), release_(std::move(release)) {}

protected:
    void await(JobFuture<T>&& future, std::shared_ptr<ViewApply> self) {
        future_.emplace(std::move(future));
        future_->then([self = std::move(self)](JobOutcome<T> outcome) { self->arrive(std::move(outcome)); });
    }

    void drop_held() override {
        future_.reset();
        apply_.reset();
        release_.reset();
    }

    // The value, or the apply and release steps, are dropped here on the interface thread when
    // the application is quitting, or the view or its window is gone.
    void arrive(JobOutcome<T> outcome) {
        if (ended_) return;
        end();
        future_.reset();
        auto apply = std::exchange(apply_, std::nullopt);
        auto release = std::exchange(release_, std::nullopt);
        if (!kit::App::exists() || kit::App::current().quitting()) return;
        auto window = window_.lock();
        if (!window || !window->is_open()) return;
        auto live = view_.upgrade();
        if (!live) return;
        if (outcome) {
            live.update_in(window.get(), [&](View& view, kit::Context<View>& cx) {
                (*apply)(view, std::move(*outcome), *window, cx);
            });
        } else {
            live.update_in(window.get(), [&](View& view, kit::Context<View>& cx) { (*release)(view, cx); });
        }
    }

private:
    kit::WeakEntity<View> view_;
    kit::WindowHandle window_;
    std::optional<JobFuture<T>> future_;
    std::optional<Apply> apply_;
    std::optional<Release> release_;
};

template <class Client, class Work, class T, class View, class Apply, class Release>
class ViewJob final : public ViewApply<T, View, Apply, Release>,
                      public std::enable_shared_from_this<ViewJob<Client, Work, T, View, Apply, Release>> {
    using Base = ViewApply<T, View, Apply, Release>;

public:
    ViewJob(std::shared_ptr<Client> client, Work work, kit::WeakEntity<View> view, kit::WindowHandle window,
            Apply apply, Release release)
        : Base(std::move(view), std::move(window), std::move(apply), std::move(release)),
          client_(std::move(client)),
          work_(std::move(work)) {}

    // The task's first run: start the job, holding the client until the work has ended.
    void start() {
        if (this->ended_) return;
        auto future = run_blocking([work = std::move(*work_), client = std::move(client_)]() mutable {
            auto held = std::move(client);
            return work(*held);
        });
        work_.reset();
        this->await(std::move(future), this->shared_from_this());
    }

private:
    void drop_held() override {
        work_.reset();
        client_.reset();
        Base::drop_held();
    }

    std::shared_ptr<Client> client_;
    std::optional<Work> work_;
    InFlight in_flight_;  // from the spawn, before the job's channel exists
};

template <class T, class View, class Apply, class Release>
class FutureApply final : public ViewApply<T, View, Apply, Release>,
                          public std::enable_shared_from_this<FutureApply<T, View, Apply, Release>> {
    using Base = ViewApply<T, View, Apply, Release>;

public:
    using Base::Base;
    // A job that has already ended (the start's, begun before the window) is applied at the end
    // of the current update, so that the next frame draws its value, not one more after it.
    void start(JobFuture<T>&& future) {
        auto ended = future.take_if_ended();
        if (!ended) return this->await(std::move(future), this->shared_from_this());
        kit::App::current().defer(
            [self = this->shared_from_this(), outcome = std::make_shared<JobOutcome<T>>(std::move(*ended))] {
                self->arrive(std::move(*outcome));
            });
    }
};

}  // namespace detail

// Runs `work(client)` on a "blocking" thread and hands its value to
// `apply(view, value, window, cx)` inside an update of the view of `cx` in `window` (a
// `kit::Window&` by then), while that view and window still exist and the application is not
// quitting. The job is started on a later turn of the main loop, not
// by this call. The worker holds its own reference to `client` until the work has ended. When
// the job gives no value (its work threw, or its thread could not start), `release(view, cx)`
// runs in its place, so that the view lets go of what it held for the job.
template <class Client, class View, class Work, class Apply, class Release = NothingHeld>
requires std::invocable<Work&, Client&> kit::Task spawn_blocking_then(const std::shared_ptr<Client>& client,
                                                                      const kit::WindowHandle& window,
                                                                      kit::Context<View>& cx, Work work, Apply apply,
                                                                      Release release = {}) {
    using T = std::invoke_result_t<Work&, Client&>;
    static_assert(!std::is_void_v<T>, "a view job must return a value");
    using Job = detail::ViewJob<Client, Work, T, View, Apply, Release>;
    auto job =
        std::make_shared<Job>(client, std::move(work), cx.weak_entity(), window, std::move(apply), std::move(release));
    detail::post(detail::MainContextRef().get(), [job] { job->start(); });
    return detail::bind_task(job);
}

// A step of a view that a detached job calls from its worker when its work has ended: each call
// runs `apply(view, cx)` on a later turn of the interface thread, while the view and its window
// exist. The view keeps the returned owner; calls after it went do nothing.
template <class View>
class LaterStep {
public:
    template <class Apply>
    LaterStep(kit::Context<View>& cx, Apply apply)
        : view_(cx.weak_entity()), window_(cx.window_handle()), apply_(std::move(apply)) {}

    // Callable from any thread; it holds only the loop and a weak reference to `owner`.
    static std::function<void()> caller(const std::shared_ptr<LaterStep>& owner) {
        return [context = std::make_shared<detail::MainContextRef>(), weak = std::weak_ptr<LaterStep>(owner)] {
            detail::post(context->get(), [weak] {
                if (auto step = weak.lock()) step->run();
            });
        };
    }

private:
    void run() {
        if (!kit::App::exists() || kit::App::current().quitting()) return;
        auto window = window_.lock();
        if (!window || !window->is_open()) return;
        if (auto live = view_.upgrade())
            live.update_in(window.get(), [&](View& view, kit::Context<View>& cx) { apply_(view, cx); });
    }

    kit::WeakEntity<View> view_;
    kit::WindowHandle window_;
    std::function<void(View&, kit::Context<View>&)> apply_;
};

// Awaits a job already started with `run_blocking` and applies its value to the view of `cx`
// as `spawn_blocking_then` does.
template <class T, class View, class Apply, class Release = NothingHeld>
kit::Task await_then(JobFuture<T> future, const kit::WindowHandle& window, kit::Context<View>& cx, Apply apply,
                     Release release = {}) {
    using Job = detail::FutureApply<T, View, Apply, Release>;
    auto job = std::make_shared<Job>(cx.weak_entity(), window, std::move(apply), std::move(release));
    job->start(std::move(future));
    return detail::bind_task(job);
}

namespace detail {

// The jobs of one selection: started while fewer than the most run, each value handed on as
// it arrives, ended once `next` has none left and the last has arrived.
template <class T, class Next, class Each>
class Selection final : public TaskCore, public std::enable_shared_from_this<Selection<T, Next, Each>> {
public:
    Selection(std::size_t most, Next next, Each each) : most_(most), next_(std::move(next)), each_(std::move(each)) {}

    void fill() {
        while (!ended_ && next_ && running_ < most_) {
            auto call = std::exchange(next_, std::nullopt);  // `next` may drop this task's handle
            std::optional<JobFuture<T>> future = (*call)();
            if (ended_) return;
            if (!future) break;
            next_.emplace(std::move(*call));
            ++running_;
            const std::uint64_t key = next_key_++;
            auto placed = futures_.emplace(key, std::move(*future)).first;
            placed->second.then([self = this->shared_from_this(), key](JobOutcome<T> outcome) {
                self->arrived(key, std::move(outcome));
            });
        }
        if (!ended_ && running_ == 0 && !next_) end();
    }

protected:
    void drop_held() override {
        futures_.clear();
        next_.reset();
        each_.reset();
    }

private:
    void arrived(std::uint64_t key, JobOutcome<T> outcome) {
        // The future's callback has been taken out of it: dropping the future here is safe.
        futures_.erase(key);
        if (ended_) return;
        --running_;
        if (outcome) {
            auto call = std::exchange(each_, std::nullopt);  // `each` may drop this task's handle
            (*call)(std::move(*outcome));
            if (ended_) return;
            each_.emplace(std::move(*call));
        }
        fill();
    }

    std::size_t most_;
    std::optional<Next> next_;  // nothing once it has no job left
    std::optional<Each> each_;
    std::map<std::uint64_t, JobFuture<T>> futures_;
    std::uint64_t next_key_ = 0;
    std::size_t running_ = 0;
};

}  // namespace detail

// Awaits jobs of one result type from one task, each started when `next` gives it: at most
// `most` at a time, `next` asked again as each arrives until it gives none. The first are
// asked for on the interface thread's next turn, after the update that made the task. `each`
// gets every value, on the interface thread, in the order in which they arrive; a job that
// gives no value never yields.
template <class T, class Next, class Each>
requires std::is_invocable_r_v<std::optional<JobFuture<T>>, Next&>&& std::invocable<Each&, T> kit::Task
select_blocking_as_started(std::size_t most, Next next, Each each) {
    auto selection = std::make_shared<detail::Selection<T, Next, Each>>(most, std::move(next), std::move(each));
    auto task = detail::bind_task(selection);
    // Counted as work in flight until then, like the jobs it will start.
    detail::post(detail::MainContextRef().get(), [selection, counted = detail::InFlight()] { selection->fill(); });
    return task;
}

// Hands each value that arrives on `receiver` to `handle(value)` on the interface thread (the
// main context that is the thread default here), one at a time in the order sent, until
// `handle` answers false. Dropping the task stops it and closes the receiving end; values sent
// before the call are taken on a later turn too.
template <class T, class Handle>
requires std::is_invocable_r_v<bool, Handle&, T> kit::Task receive_on_main_loop(channel::Receiver<T> receiver,
                                                                                Handle handle) {
    class Drain final : public detail::TaskCore, public std::enable_shared_from_this<Drain> {
    public:
        Drain(channel::Receiver<T> receiver, Handle handle)
            : receiver_(std::move(receiver)), handle_(std::move(handle)) {}

        // The wake-up held by the channel keeps the drain alive until its receiver goes (the
        // task's end or cancel drops it).
        void start() {
            receiver_->on_arrival([self = this->shared_from_this(), context = detail::MainContextRef()] {
                std::weak_ptr<Drain> weak = self;
                detail::post(context.get(), [weak] {
                    if (auto drain = weak.lock()) drain->take();
                });
            });
            detail::post(detail::MainContextRef().get(), [weak = this->weak_from_this()] {
                if (auto drain = weak.lock()) drain->take();
            });
        }

    protected:
        void drop_held() override {
            receiver_.reset();
            handle_.reset();
        }

    private:
        void take() {
            auto keep = this->shared_from_this();  // `handle` may drop the task
            while (!ended_ && receiver_) {
                auto value = receiver_->try_receive();
                if (!value) return;
                if (!(*handle_)(std::move(*value))) {
                    end();
                    drop_held();
                }
            }
        }

        std::optional<channel::Receiver<T>> receiver_;
        std::optional<Handle> handle_;
    };
    auto drain = std::make_shared<Drain>(std::move(receiver), std::move(handle));
    drain->start();
    return detail::bind_task(drain);
}

// Detached jobs that the program lets finish before it ends: each holds a ticket from the start
// of the job until its work is dropped (run or not).
class PendingJobs {
public:
    class Ticket {
    public:
        explicit Ticket(PendingJobs& jobs) : jobs_(&jobs) {}
        Ticket(Ticket&& other) noexcept : jobs_(std::exchange(other.jobs_, nullptr)) {}
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket() {
            if (jobs_) jobs_->finished();
        }

    private:
        PendingJobs* jobs_;
    };

    Ticket track();
    // Waits until no tracked job is left or `limit` has passed; true when none is left.
    bool wait_all(std::chrono::milliseconds limit);
    std::size_t count() const;

private:
    void finished();

    mutable std::mutex mutex_;
    std::condition_variable all_done_;
    std::size_t running_ = 0;
};

// While alive, every thread start of the helpers fails with `error` (an errno value); for tests.
class FailThreadStarts {
public:
    explicit FailThreadStarts(int error);
    ~FailThreadStarts();
    FailThreadStarts(const FailThreadStarts&) = delete;
    FailThreadStarts& operator=(const FailThreadStarts&) = delete;
};

}  // namespace velmor::ui
