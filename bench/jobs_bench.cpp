#include <benchmark/benchmark.h>

#include <thread>

#include "ui/jobs.h"
#include "ui/kit/window.h"

namespace {

using namespace velmor::ui;

struct Counter {
    int applied = 0;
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
    void run_until(const kit::Entity<Counter>& counter, int applied) {
        while (counter.read().applied < applied) g_main_context_iteration(context_, TRUE);
    }

private:
    GMainContext* context_;
};

// A view in a window of a kit app, as the program's views are.
struct View {
    kit::ManualExecutor executor;
    kit::App app{executor};
    std::shared_ptr<kit::Window> window = app.open_window({});
    kit::Entity<Counter> counter = app.make<Counter>([](kit::Context<Counter>&) { return Counter{}; });
    std::shared_ptr<Client> client = std::make_shared<Client>();

    int applied() const { return counter.read().applied; }
    void start_trivial_job() {
        counter.update_in(window.get(), [&](Counter&, kit::Context<Counter>& cx) {
            spawn_blocking_then(
                client, kit::WindowHandle(window), cx, [](Client& c) { return c.value; },
                [](Counter& view, int value, kit::Window&, auto&) { view.applied += value; })
                .detach();
        });
    }
};

// From the call to the apply step of one trivial view job: thread start, hand-over, wake-up.
void BM_ViewJobRoundTrip(benchmark::State& state) {
    Loop loop;
    View view;
    for (auto _ : state) {
        view.start_trivial_job();
        loop.run_until(view.counter, view.applied() + 1);
    }
}
BENCHMARK(BM_ViewJobRoundTrip)->Unit(benchmark::kMicrosecond);

// 10,000 trivial view jobs started at once and applied: the cost of a thread per job.
void BM_ViewJobThroughput(benchmark::State& state) {
    constexpr int jobs = 10'000;
    Loop loop;
    View view;
    for (auto _ : state) {
        const int before = view.applied();
        for (int i = 0; i < jobs; ++i) view.start_trivial_job();
        loop.run_until(view.counter, before + jobs);
    }
    state.SetItemsProcessed(state.iterations() * jobs);
}
BENCHMARK(BM_ViewJobThroughput)->Unit(benchmark::kMillisecond);

// For scale: starting and joining one bare thread, the floor under both figures above.
void BM_ThreadStartJoin(benchmark::State& state) {
    for (auto _ : state) std::thread([] {}).join();
}
BENCHMARK(BM_ThreadStartJoin)->Unit(benchmark::kMicrosecond);

}  // namespace
