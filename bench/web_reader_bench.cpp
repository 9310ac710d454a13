/*
 * Times two ways a reader request gets its answer: fetched over HTTP by queue workers, or copied
 * from the part cache. In the first, a responder is registered under the shared mutex, a job
 * holding a ticket for the same key is queued, and the benchmark thread sleeps until every
 * responder has run. The second needs no server or queue, only the shared state and its lock.
 */
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/http_server.h"
#include "web_reader/fetch_queue.h"
#include "web_reader/fetches.h"

namespace {

using namespace velmor;
using namespace velmor::web_reader;

// Live and most live "reader-fetch" threads of a queue.
struct ThreadCount {
    std::atomic<int> live = 0;
    std::atomic<int> peak = 0;

    ThreadStarter starter() {
        return [this](std::function<void()> body) {
            // Counted before the thread is created, so the peak includes threads still starting
            // up.
            int now = ++live;
            int seen = peak.load();
            // A failed exchange reloads seen. With now 5 and seen 3, if another thread has just
            // stored 6, seen becomes 6 and the loop ends without lowering the peak.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            // The detached thread uses this after its body returns, so the ThreadCount must
            // outlive every worker.
            std::thread([this, body = std::move(body)] {
                body();
                --live;
            }).detach();
            return true;
        };
    }
};

http::Agent loopback_image_agent() {
    http::AgentSettings settings;
    settings.user_agent = "Mozilla/5.0 (compatible; VelmorMail)";
    settings.timeout = std::chrono::seconds(20);
    settings.max_idle_connections = 32;
    settings.max_idle_per_host = 8;
    const auto loopback = address::IpAddress::v4(127, 0, 0, 1);
    // The first function resolves whatever host is asked for to loopback, so images.example.com
    // reaches the local server; the second admits that address alone.
    settings.guard = address::AddressGuard{
        [loopback](const std::string&, std::uint16_t) -> std::expected<std::vector<address::IpAddress>, std::string> {
            return std::vector{loopback};
        },
        [loopback](const address::IpAddress& ip) { return ip == loopback; }};
    return http::Agent(settings);
}

// 200 remote images of 50 KiB from one loopback host, requested at once through the queue.
void BM_RemoteImagesThroughTheQueue(benchmark::State& state) {
    constexpr int images = 200;
    test::HttpServer server;
    test::Answer image = test::Answer::text(200, std::string(50 * 1024, 'i'));
    image.content_type = "image/png";
    server.otherwise([&](const test::RecordedRequest&) { return image; });
    static ThreadCount* threads = new ThreadCount();  // workers outlive the benchmark
    static FetchQueue* queue = new FetchQueue({.start_thread = threads->starter()});
    static const http::Agent agent = loopback_image_agent();
    auto shared = std::make_shared<ReaderShared>();
    std::uint64_t round = 0;
    for (auto _ : state) {
        // The round number goes into each URL, so no key repeats between the iterations of a run.
        ++round;
        std::mutex mutex;
        std::condition_variable all_answered;
        int answered = 0, ok = 0;
        for (int i = 0; i < images; ++i) {
            std::string url = fmt::format("http://images.example.com:{}/{}-{}.png", server.port(), round, i);
            std::string key = "remote " + url;
            {
                // The responder is registered before the push, since a worker may answer at once.
                // It refers to this iteration's locals, which is why the loop body must not end
                // before all answers are in.
                std::lock_guard lock(shared->mutex);
                shared->waiting[key].responders.push_back([&](ReaderAnswer answer) {
                    std::lock_guard l(mutex);
                    ++answered;
                    if (answer.status == 200) ++ok;
                    // Notifying while the mutex is held keeps the condition variable alive: the
                    // waiter can't leave its wait until the lock is released.
                    all_answered.notify_all();
                });
            }
            queue->push("images.example.com", [ticket = FetchTicket(key, shared), url]() mutable {
                fetch_remote_resource({std::move(ticket), url}, agent);
            });
        }
        std::unique_lock lock(mutex);
        all_answered.wait(lock, [&] { return answered == images; });
        if (ok != images) state.SkipWithError("an image was not served");
    }
    state.counters["peak_threads"] = threads->peak.load();
    // The rate multiplies images by the iteration count: 10 iterations in 2 s give 200 * 10 / 2 =
    // 1000 per second.
    state.counters["images_per_s"] = benchmark::Counter(images, benchmark::Counter::kIsIterationInvariantRate);
}
// Real time is used because the benchmark thread mostly sleeps while workers fetch, so its CPU
// time would say little.
BENCHMARK(BM_RemoteImagesThroughTheQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

// An inline part already in the cache, as the origin answers it: lookup under the lock,
// copy after unlocking, the answer built and handed over.
void BM_CachedPartAnswer(benchmark::State& state) {
    ReaderShared shared;
    shared.part_cache.emplace("blob", std::make_shared<const std::string>(state.range(0), 'p'));
    std::size_t served = 0;
    for (auto _ : state) {
        std::shared_ptr<const std::string> bytes;
        {
            // Only the pointer is copied under the lock; the shared ownership keeps the bytes
            // alive once it is released, however large the part.
            std::lock_guard lock(shared.mutex);
            bytes = shared.part_cache.at("blob");
        }
        reader_response([&](ReaderAnswer answer) { served += answer.body.size(); }, 200, "image/png", true,
                        std::string(*bytes));
    }
    benchmark::DoNotOptimize(served);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CachedPartAnswer)->Arg(50 * 1024)->Arg(1 << 20);

}  // namespace
