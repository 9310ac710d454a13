#pragma once
// Where the kit runs its deferred work: the interface thread's loop. The program uses the
// GLib main context; tests use a manual executor whose clock they move themselves.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace velmor::ui::kit {

// Runs `fn`, logging whatever it throws: an exception must never leave a GLib callback.
void run_guarded(const std::function<void()>& fn);

class Executor {
public:
    using Clock = std::chrono::steady_clock;
    using TimerId = std::uint64_t;

    virtual ~Executor() = default;
    // Runs `fn` on a later turn of the loop.
    virtual void post(std::function<void()> fn) = 0;
    // Runs `fn` on a later turn of the loop, ahead of a frame already due: what it changes is
    // drawn in that frame, not in one more after it.
    virtual void post_before_frame(std::function<void()> fn) { post(std::move(fn)); }
    // Runs `fn` once after `delay`; the id cancels it.
    virtual TimerId post_after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
    virtual void cancel(TimerId timer) = 0;
    virtual Clock::time_point now() const = 0;
};

// The GLib main context of the thread that creates it (the default context on the
// interface thread).
class GlibExecutor final : public Executor {
public:
    GlibExecutor();
    ~GlibExecutor() override;
    void post(std::function<void()> fn) override;
    void post_before_frame(std::function<void()> fn) override;
    TimerId post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void cancel(TimerId timer) override;
    Clock::time_point now() const override { return Clock::now(); }

private:
    void post_at(int priority, std::function<void()> fn);

    struct Pending;
    std::shared_ptr<Pending> pending_;
};

// For tests: nothing runs until the test says so, and time moves only by `advance`.
class ManualExecutor final : public Executor {
public:
    void post(std::function<void()> fn) override;
    TimerId post_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void cancel(TimerId timer) override;
    Clock::time_point now() const override { return now_; }

    // Runs posted work until none is left (work may post more). Returns how many ran.
    std::size_t run_until_idle();
    // Moves the clock on, running every timer that falls due (in time order) and the work
    // they post.
    void advance(std::chrono::milliseconds by);
    std::size_t timers_pending() const { return timers_.size(); }

private:
    std::vector<std::function<void()>> queue_;
    std::multimap<Clock::time_point, std::pair<TimerId, std::function<void()>>> timers_;
    Clock::time_point now_{};
    TimerId next_timer_ = 1;
};

}  // namespace velmor::ui::kit
