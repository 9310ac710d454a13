#pragma once
// A bare GLib main context standing in for the interface thread's loop in headless tests: the
// background jobs hand their values back to the context that was the thread default when they
// started, and this one is pushed as that default for the test's life.
#include <glib.h>
#include <gtest/gtest.h>

namespace velmor::test {

class MainLoop {
public:
    MainLoop() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~MainLoop() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // Turns the loop until `done` holds; fails the test after a generous bound.
    template <class Pred>
    void run_until(Pred done) {
        bool timed_out = false;
        GSource* watchdog = g_timeout_source_new_seconds(20);
        g_source_set_callback(
            watchdog, [](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &timed_out,
            nullptr);
        g_source_attach(watchdog, context_);
        while (!done() && !timed_out) g_main_context_iteration(context_, TRUE);
        g_source_destroy(watchdog);
        g_source_unref(watchdog);
        ASSERT_FALSE(timed_out);
    }
    // As `run_until`, for a condition that other threads change without waking the loop: the
    // loop also turns every 10 ms.
    template <class Pred>
    void run_until_polled(Pred done) {
        GSource* tick = g_timeout_source_new(10);
        g_source_set_callback(
            tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(tick, context_);
        run_until(done);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    // As `run_until`, running what the kit app `kit` has ready before each look.
    template <class Kit, class Pred>
    void run_until_with(Kit& kit, Pred done) {
        run_until([&] {
            kit.run_until_idle();
            return done();
        });
    }
    // Runs what is ready now, without waiting.
    void drain() {
        while (g_main_context_iteration(context_, FALSE)) {
        }
    }
    GMainContext* context() const { return context_; }

private:
    GMainContext* context_;
};

}  // namespace velmor::test
