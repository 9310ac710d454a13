// Reading the largest WebMail answer: a message document of almost 4 MiB, fetched from the
// loopback fake service, parsed and copied out of the JSON. Memory is the peak of what the
// fetching thread holds on the heap during one fetch, so the server's copies do not count.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "dovrel.h"
#include "support/fake_webmail.h"

namespace {

thread_local bool counting = false;
thread_local std::int64_t live_bytes = 0;
thread_local std::int64_t peak_bytes = 0;

}  // namespace

// GCC cannot see that these operators pair malloc with free.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    if (counting) {
        live_bytes += static_cast<std::int64_t>(malloc_usable_size(p));
        peak_bytes = std::max(peak_bytes, live_bytes);
    }
    return p;
}
void operator delete(void* p) noexcept {
    if (p && counting) live_bytes -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using namespace velmor;

void BM_FetchFourMebibyteDocument(benchmark::State& state) {
    test::FakeWebmail fake;
    fake.add_account("me@example.com", {.password = "pw"});
    // Escaped markup, as HTML documents carry it, filling the answer up to the limit.
    std::string answer = R"({"htmlDocument":")";
    while (answer.size() < (4u << 20) - 200)
        answer += "<p class=\\\"x\\\">Lorem ipsum dolor sit amet, \\u00e9t\\u00e9</p>\\n";
    answer += R"(","remoteImages":2})";
    const auto answer_bytes = static_cast<std::int64_t>(answer.size());
    fake.always("GET", "message", test::Answer::json(std::move(answer)));
    dovrel::WebmailClient client{fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, dovrel::signin_agent()};
    std::int64_t peak = 0;
    for (auto _ : state) {
        live_bytes = peak_bytes = 0;
        counting = true;
        auto document = dovrel::fetch_message_document(client, "m1", "0");
        counting = false;
        peak = std::max(peak, peak_bytes);
        if (!document) {
            state.SkipWithError("the document was not read");
            break;
        }
        benchmark::DoNotOptimize(document->document.data());
    }
    state.SetBytesProcessed(state.iterations() * answer_bytes);
    state.counters["answer_MiB"] = static_cast<double>(answer_bytes) / (1 << 20);
    state.counters["peak_heap_MiB"] = static_cast<double>(peak) / (1 << 20);
}
BENCHMARK(BM_FetchFourMebibyteDocument)->Unit(benchmark::kMillisecond);

}  // namespace
