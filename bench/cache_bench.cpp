// Offline cache put and get beside their raw parts, timed in the same iterations so that a
// loaded machine slows both alike. A put is set against serialising, sealing and the safe
// write (temporary name, write, rename); a get against reading the file, opening the seal and
// the bare parse. Counters: "x_parts", the cache's time over the sum of its parts; "x_aes",
// over the seal alone; each part in milliseconds; "flush_ms", what a flush to disk before the
// rename would add (the cache skips it: a lost entry is only a miss).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "cache.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/json.h"
#include "support/temp_dir.h"

namespace {

using namespace velmor;
using Clock = std::chrono::steady_clock;

constexpr std::string_view associated = "me@example.com https://mail.example.com";

const crypto::AesKey& bench_key() {
    static const crypto::AesKey key(std::array<std::uint8_t, 32>{9, 8, 7});
    return key;
}

// Seconds since the last lap.
class Laps {
public:
    double lap() {
        auto now = Clock::now();
        double seconds = std::chrono::duration<double>(now - last_).count();
        last_ = now;
        return seconds;
    }

private:
    Clock::time_point last_ = Clock::now();
};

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
        boost::json::object row{
            {"id", "M" + std::to_string(100000 + i)},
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

// The raw file operations, in plain system calls.
void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string read_whole(const std::filesystem::path& path) {
    files::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return {};
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t at = 0;
    while (at < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + at, bytes.size() - at);
        if (n <= 0) return {};
        at += static_cast<std::size_t>(n);
    }
    return bytes;
}

// A cache in a fresh folder and the entry that the benchmark's arguments ask for.
struct Bench {
    explicit Bench(const benchmark::State& state)
        : answer(answer_of_size(static_cast<std::size_t>(state.range(0)), static_cast<Shape>(state.range(1)))),
          bytes(json::write(answer).size()) {}

    std::filesystem::path entry_path() const { return folder.path() / crypto::sha256_hex(json::write(key)); }

    test::TempDir folder;
    cache::OfflineCache cache{bench_key(), folder.path(), std::string(associated)};
    const boost::json::value key = json::parse(R"([["Email/query",{"inMailbox":"inbox"},"q"]])").value();
    const boost::json::value answer;
    const std::size_t bytes;
};

struct Parts {
    double cache = 0;
    double first = 0;
    double second = 0;
    double third = 0;
    double flush = 0;
};

void report_parts(benchmark::State& state, const Bench& b, const Parts& parts,
                  std::initializer_list<const char*> names) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.bytes));
    const double n = static_cast<double>(state.iterations());
    const double sums[] = {parts.first, parts.second, parts.third};
    const char* const* name = names.begin();
    for (double sum : sums) state.counters[*name++] = sum / n * 1e3;
    state.counters["cache_ms"] = parts.cache / n * 1e3;
    state.counters["x_parts"] = parts.cache / (parts.first + parts.second + parts.third);
    state.counters["x_aes"] = parts.cache / parts.second;
    if (parts.flush > 0) state.counters["flush_ms"] = parts.flush / n * 1e3;
}

void BM_CachePut(benchmark::State& state) {
    Bench b(state);
    const auto& values = b.answer.as_array();
    const auto raw_final = b.folder.path() / "raw";
    const auto raw_temporary = b.folder.path() / "raw.tmp";
    std::array<std::uint8_t, crypto::gcm_nonce_size> nonce{};
    std::array<std::uint8_t, crypto::gcm_tag_size> tag{};
    Parts parts;
    for (auto _ : state) {
        Laps laps;
        b.cache.put(b.key, values);
        double put = laps.lap();
        state.SetIterationTime(put);
        parts.cache += put;

        std::string plain = boost::json::serialize(b.answer);
        parts.first += laps.lap();
        crypto::gcm_seal(bench_key(), nonce, crypto::as_bytes(associated), crypto::as_writable_bytes(plain), tag);
        parts.second += laps.lap();
        {
            files::UniqueFd fd(::open(raw_temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            write_all(fd.get(), plain);
            write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size()));
            parts.third += laps.lap();
            ::fsync(fd.get());
            parts.flush += laps.lap();
            ::rename(raw_temporary.c_str(), raw_final.c_str());
        }
        parts.third += laps.lap();
    }
    report_parts(state, b, parts, {"serialise_ms", "seal_ms", "write_ms"});
}

void BM_CacheGet(benchmark::State& state) {
    Bench b(state);
    b.cache.put(b.key, b.answer.as_array());
    if (!b.cache.get_array(b.key)) state.SkipWithError("the entry did not read back");
    const auto path = b.entry_path();
    Parts parts;
    for (auto _ : state) {
        Laps laps;
        benchmark::DoNotOptimize(b.cache.get_array(b.key));
        double get = laps.lap();
        state.SetIterationTime(get);
        parts.cache += get;

        std::string file = read_whole(path);
        parts.first += laps.lap();
        auto bytes = crypto::as_writable_bytes(file);
        auto sealed =
            bytes.subspan(crypto::gcm_nonce_size, bytes.size() - crypto::gcm_nonce_size - crypto::gcm_tag_size);
        if (!crypto::gcm_open(bench_key(), bytes.first<crypto::gcm_nonce_size>(), crypto::as_bytes(associated), sealed,
                              bytes.last<crypto::gcm_tag_size>()))
            state.SkipWithError("the raw seal did not open");
        parts.second += laps.lap();
        benchmark::DoNotOptimize(
            boost::json::parse(std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size())));
        parts.third += laps.lap();
    }
    report_parts(state, b, parts, {"read_ms", "open_ms", "parse_ms"});
}

void BM_RawAesGcmSeal(benchmark::State& state) {
    std::string data(static_cast<std::size_t>(state.range(0)), 'a');
    std::array<std::uint8_t, 12> nonce{};
    std::array<std::uint8_t, 16> tag{};
    for (auto _ : state) {
        crypto::gcm_seal(bench_key(), nonce, crypto::as_bytes(associated), crypto::as_writable_bytes(data), tag);
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

BENCHMARK(BM_RawAesGcmSeal)->Arg(4 << 10)->Arg(64 << 10)->Arg(4 << 20);
BENCHMARK(BM_CachePut)
    ->ArgsProduct({{4 << 10, 64 << 10, 4 << 20}, {rows, body}})
    ->ArgNames({"bytes", "body"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheGet)
    ->ArgsProduct({{4 << 10, 64 << 10, 4 << 20}, {rows, body}})
    ->ArgNames({"bytes", "body"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
