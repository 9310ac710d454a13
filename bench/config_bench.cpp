/*
 * Times parsing a settings text of twenty accounts, written once by `to_file_text` before the
 * loop, and normalising one server address that has outer spaces, capitals, a port, a path, a
 * query and a fragment.
 */
#include <benchmark/benchmark.h>

#include "config.h"
#include "jmap.h"

namespace {

void BM_SettingsParse(benchmark::State& state) {
    velmor::config::Settings s;
    for (int i = 0; i < 20; ++i) s.accounts.push_back({"mail" + std::to_string(i) + ".example.com", "me@example.com"});
    const std::string text = velmor::config::Settings::to_file_text(s);
    for (auto _ : state) benchmark::DoNotOptimize(velmor::config::Settings::parse(text));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_SettingsParse);

void BM_NormalizeServer(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(velmor::jmap::normalize_server(" HTTPS://Mail.Example.COM:8443/jmap?x#y "));
}
BENCHMARK(BM_NormalizeServer);

}  // namespace
