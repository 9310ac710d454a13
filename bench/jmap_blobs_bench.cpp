// Memory of blob transfers through the loopback fake JMAP server: a 200 MiB download saved to a
// file and a 1 GiB upload from a sparse file must stream, not collect.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "jmap.h"
#include "support/fake_jmap.h"

namespace {

namespace fs = std::filesystem;

// Resident and peak resident memory from /proc, in MiB.
double status_mib(const std::string& field) {
    // `field` comes without its colon, which is added here so that a longer field name cannot
    // match. `stod` skips the blanks and stops at the unit: 204800 kB gives 200. A missing field
    // gives 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return 0;
}

// Starts a fresh peak (VmHWM) at the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The process number keeps two runs apart. Both benchmarks of one run use the same folder, so each
// removes it when done.
fs::path scratch_folder() {
    auto folder = fs::temp_directory_path() / ("velmor-blob-bench-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    return folder;
}

// Reads the peak at the moment of the call, so it covers all iterations since `reset_peak`. The
// fake server runs in this process and its memory counts too.
void report(benchmark::State& state, double baseline, std::uint64_t bytes) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
    state.counters["peak_above_baseline_MiB"] = status_mib("VmHWM") - baseline;
}

void BM_DownloadToFile200MiB(benchmark::State& state) {
    velmor::test::FakeJmapServer server;
    velmor::test::Answer big;
    // The body has exactly the size of the client's own blob limit, and the attachment below
    // states the same size.
    big.generated_bytes = velmor::jmap::max_blob_bytes;
    big.piece_bytes = 1 << 20;
    server.http().on("GET", "/jmap/download/A1/big/big.bin", big);
    auto client = velmor::test::client_for(server);
    velmor::model::Attachment attachment{"big", "big.bin", "application/octet-stream", big.generated_bytes.value(), {}};
    const auto folder = scratch_folder();
    // Server and client are set up by now, so their memory belongs to the baseline and not to the
    // growth.
    reset_peak();
    const double baseline = status_mib("VmRSS");
    for (auto _ : state) {
        auto saved = velmor::jmap::download_to_file(*client, attachment, folder, "big.bin");
        if (!saved) {
            state.SkipWithError(saved.error().display().c_str());
            break;
        }
        // Removed in each iteration so that the copies do not pile up on the disk.
        fs::remove(*saved);
    }
    report(state, baseline, velmor::jmap::max_blob_bytes);
    fs::remove_all(folder);
}
BENCHMARK(BM_DownloadToFile200MiB)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_UploadSparse1GiB(benchmark::State& state) {
    constexpr std::uint64_t size = 1ull << 30;
    velmor::test::FakeJmapServer server;
    // A 1 GiB body kept by the server would sit in this same process and swamp the peak.
    server.http().keep_bodies_up_to(1 << 20);
    auto client = velmor::test::client_for(server);
    // Set to the file's exact size, so the upload runs right at the limit.
    client->max_upload_size = size;
    const auto folder = scratch_folder();
    const auto file = folder / "sparse.bin";
    { std::ofstream(file) << ""; }
    // `resize_file` needs an existing file, hence the empty one made just before. Growing it
    // leaves a hole that reads as zeros.
    fs::resize_file(file, size);
    reset_peak();
    const double baseline = status_mib("VmRSS");
    for (auto _ : state) {
        auto uploaded = velmor::jmap::upload_blob(*client, file, "application/octet-stream");
        if (!uploaded) {
            state.SkipWithError(uploaded.error().display().c_str());
            break;
        }
    }
    report(state, baseline, size);
    fs::remove_all(folder);
}
BENCHMARK(BM_UploadSparse1GiB)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
