// Merging a refreshed first page into a long conversation list: the work the interface thread
// does for every reload of a list that later pages have grown.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ui/workspace/list_loading.h"

namespace {

using namespace velmor;

model::MessageSummary summary(int n) {
    model::MessageSummary row;
    row.id = "m" + std::to_string(n);
    row.thread_id = "t" + std::to_string(n);
    row.subject = "Subject " + std::to_string(n);
    row.received_at.instant = when::Instant(std::chrono::minutes(n));
    return row;
}

// The list's rows t{newest} … newest first.
std::vector<model::MessageSummary> list_from(int newest, int count) {
    std::vector<model::MessageSummary> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) rows.push_back(summary(newest - i));
    return rows;
}

// range(0): 0 when the page equals the list's head, 1 when one new conversation arrived (the
// head is rebuilt and the older rows kept).
void BM_MergeRefreshedFirstPage(benchmark::State& state) {
    const int loaded = 10'000;
    const auto rows = list_from(loaded, loaded);
    const auto page = state.range(0) == 0 ? list_from(loaded, 50) : list_from(loaded + 1, 50);
    // Copies are made and old lists freed outside the timing.
    std::vector<model::MessageSummary> merged;
    std::vector<model::MessageSummary> fresh;
    for (auto _ : state) {
        state.PauseTiming();
        merged = rows;
        fresh = page;
        bool more = true;
        state.ResumeTiming();
        benchmark::DoNotOptimize(ui::workspace::merge_page(merged, more, std::move(fresh), true));
        benchmark::DoNotOptimize(merged.data());
    }
}
BENCHMARK(BM_MergeRefreshedFirstPage)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
