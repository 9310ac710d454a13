#include <benchmark/benchmark.h>

#include "ui/jobs.h"

namespace {

using namespace velmor::ui;

// The least a view job needs: a view that is always alive in a window that is always open.
struct Counter {
    int applied = 0;
};

struct Live {
    Counter* view;
    explicit operator bool() const { return true; }
    template <class F>
    void update(F&& f) const {
        int cx = 0;
        f(*view, cx);
    }
};

struct Weak {
    Counter* view;
    Live upgrade() const { return {view}; }
};

struct Cx {
    Counter* view;
    Weak weak_entity() const { return {view}; }
};

struct Window {
    bool is_open() const { return true; }
};

struct Client {
    int value = 1;
};

class Loop {
public:
    Loop() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_); }
    ~Loop() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    void run_until(const Counter& counter, int applied) {
        while (counter.applied < applied) g_main_context_iteration(context_, TRUE);
    }

private:
    GMainContext* context_;
};

Task trivial_job(const std::shared_ptr<Client>& client, Cx& cx) {
    return spawn_blocking_then(
        client, Window{}, cx, [](Client& c) { return c.value; },
        [](Counter& view, int value, const Window&, int&) { view.applied += value; });
}

// From the call to the apply step of one trivial view job: thread start, hand-over, wake-up.
void BM_ViewJobRoundTrip(benchmark::State& state) {
    Loop loop;
    Counter counter;
    Cx cx{&counter};
    auto client = std::make_shared<Client>();
    for (auto _ : state) {
        auto task = trivial_job(client, cx);
        loop.run_until(counter, counter.applied + 1);
    }
}
BENCHMARK(BM_ViewJobRoundTrip)->Unit(benchmark::kMicrosecond);

// 10,000 trivial view jobs started at once and applied: the cost of a thread per job.
void BM_ViewJobThroughput(benchmark::State& state) {
    constexpr int jobs = 10'000;
    Loop loop;
    Counter counter;
    Cx cx{&counter};
    auto client = std::make_shared<Client>();
    for (auto _ : state) {
        counter.applied = 0;
        for (int i = 0; i < jobs; ++i) trivial_job(client, cx).detach();
        loop.run_until(counter, jobs);
    }
    state.SetItemsProcessed(state.iterations() * jobs);
}
BENCHMARK(BM_ViewJobThroughput)->Unit(benchmark::kMillisecond);

}  // namespace
