#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/http.h"
#include "support/http_server.h"

namespace {

using velmor::http::Agent;
using velmor::http::AgentSettings;
using velmor::http::Request;
using velmor::test::Answer;
using velmor::test::HttpServer;

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A 512 MiB answer from a loopback server streamed to a file: memory must stay flat.
void BM_StreamBodyToFile(benchmark::State& state) {
    constexpr std::uint64_t size = 512ull << 20;
    HttpServer server;
    Answer big;
    big.generated_bytes = size;
    big.piece_bytes = 1 << 20;
    server.on("GET", "/big", big);
    Agent agent;
    auto path = std::filesystem::temp_directory_path() / ("velmor-bench-" + std::to_string(::getpid()));
    const double before = peak_rss_mib();
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            state.SkipWithError("cannot create the file");
            break;
        }
        Request request{.url = server.url("/big"), .sink = velmor::http::file_sink(fd), .body_limit = size};
        auto answer = agent.send(request);
        ::close(fd);
        if (!answer) {
            state.SkipWithError(answer.error().text.c_str());
            break;
        }
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["peak_rss_growth_MiB"] = peak_rss_mib() - before;
}
BENCHMARK(BM_StreamBodyToFile)->Iterations(2)->Unit(benchmark::kMillisecond);

// Small GETs with the connection cache on (1) and off (0).
void BM_SmallGets(benchmark::State& state) {
    HttpServer server;
    server.on("GET", "/small", Answer::json(R"({"ok":true})"));
    AgentSettings settings;
    settings.share_connections = state.range(0) != 0;
    Agent agent(settings);
    const std::string url = server.url("/small");
    for (auto _ : state) {
        auto answer = agent.get(url);
        if (!answer) {
            state.SkipWithError(answer.error().text.c_str());
            break;
        }
        benchmark::DoNotOptimize(answer->body);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallGets)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
