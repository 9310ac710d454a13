// Offline cache throughput against raw AES-256-GCM on the same machine: each cache benchmark
// reports "x_aes", its time per entry divided by the time AES-256-GCM takes to seal the same
// number of bytes in memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "cache.h"
#include "platform/crypto.h"
#include "platform/json.h"

namespace {

using namespace velmor;

const crypto::AesKey& bench_key() {
    static const crypto::AesKey key(std::array<std::uint8_t, 32>{9, 8, 7});
    return key;
}

// Seconds AES-256-GCM needs to seal `size` bytes, measured once per size.
double aes_seconds(std::size_t size) {
    static std::mutex mutex;
    static std::map<std::size_t, double> measured;
    std::lock_guard lock(mutex);
    if (auto it = measured.find(size); it != measured.end()) return it->second;
    std::string data(size, 'a');
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 16> tag{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    std::size_t rounds = 0;
    auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() < deadline || rounds < 3) {
        crypto::gcm_seal(bench_key(), nonce, crypto::as_bytes("me example.com"), crypto::as_writable_bytes(data), tag);
        ++rounds;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
    measured[size] = seconds;
    return seconds;
}

// One cached JMAP answer of about `size` bytes, in one of two shapes: a page of message rows
// (many small members, as a folder listing caches them) or one message with its text body
// (a few long strings, as an opened message caches them).
enum Shape { rows = 0, body = 1 };

boost::json::value answer_of_size(std::size_t size, Shape shape) {
    if (shape == body) {
        std::string text;
        while (text.size() < size) text += "Hello Ann,\n\tthe \"numbers\" for the quarter are attached. Thanks!\n";
        text.resize(size);
        return boost::json::array{boost::json::object{
            {"accountId", "u1"},
            {"list", boost::json::array{boost::json::object{
                         {"id", "M100000"},
                         {"bodyValues", boost::json::object{{"1", boost::json::object{{"value", text}}}}}}}}}};
    }
    boost::json::array list;
    std::size_t written = 0;
    for (int i = 0; written < size; ++i) {
        boost::json::object row{{"id", "M" + std::to_string(100000 + i)},
                                {"threadId", "T" + std::to_string(i / 3)},
                                {"subject", "Quarterly numbers and the plan for the next release"},
                                {"from", boost::json::array{boost::json::object{{"name", "Ann"}, {"email", "ann@example.com"}}}},
                                {"receivedAt", "2026-03-09T14:05:00Z"},
                                {"preview", std::string(120, 'p')},
                                {"keywords", boost::json::object{{"$seen", true}}}};
        written += json::write(row).size() + 1;
        list.push_back(std::move(row));
    }
    return boost::json::array{boost::json::object{{"accountId", "u1"}, {"list", std::move(list)}}};
}

class CacheFolder {
public:
    CacheFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmor-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~CacheFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void report(benchmark::State& state, std::size_t bytes, std::chrono::steady_clock::duration elapsed) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    double per_entry = std::chrono::duration<double>(elapsed).count() / static_cast<double>(state.iterations());
    state.counters["x_aes"] = per_entry / aes_seconds(bytes);
}

void BM_RawAesGcmSeal(benchmark::State& state) {
    std::string data(static_cast<std::size_t>(state.range(0)), 'a');
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 16> tag{};
    for (auto _ : state) {
        crypto::gcm_seal(bench_key(), nonce, crypto::as_bytes("me example.com"), crypto::as_writable_bytes(data), tag);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// A cache in a fresh folder and the entry that the benchmark's arguments ask for.
struct Bench {
    explicit Bench(const benchmark::State& state)
        : answer(answer_of_size(static_cast<std::size_t>(state.range(0)), static_cast<Shape>(state.range(1)))),
          bytes(json::write(answer).size()) {}

    CacheFolder folder;
    cache::OfflineCache cache{bench_key(), folder.path(), "me@example.com https://mail.example.com"};
    const boost::json::value key = json::parse(R"([["Email/query",{"inMailbox":"inbox"},"q"]])").value();
    const boost::json::value answer;
    const std::size_t bytes;
};

void BM_CachePut(benchmark::State& state) {
    Bench b(state);
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) b.cache.put(b.key, b.answer.as_array());
    report(state, b.bytes, std::chrono::steady_clock::now() - start);
}

void BM_CacheGet(benchmark::State& state) {
    Bench b(state);
    b.cache.put(b.key, b.answer.as_array());
    if (!b.cache.get_array(b.key)) state.SkipWithError("the entry did not read back");
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(b.cache.get_array(b.key));
    report(state, b.bytes, std::chrono::steady_clock::now() - start);
}

BENCHMARK(BM_RawAesGcmSeal)->Arg(4 << 10)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(BM_CachePut)->ArgsProduct({{4 << 10, 64 << 10, 4 << 20}, {rows, body}})->ArgNames({"bytes", "body"});
BENCHMARK(BM_CacheGet)->ArgsProduct({{4 << 10, 64 << 10, 4 << 20}, {rows, body}})->ArgNames({"bytes", "body"});

}  // namespace
