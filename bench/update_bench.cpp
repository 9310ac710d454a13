/*
 * Measures speed and memory of fetching one generated file of the maximum download size from a
 * local HTTPS server. The expected digest is computed first and travels with the URL and size in
 * the file record, so the download has something to be checked against. A memory reading before
 * the loop is subtracted from one after it to give the growth counter.
 */
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "platform/crypto.h"
#include "platform/http.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "update.h"

namespace {

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB, so 51200 becomes 50 MiB. It is the process's high-water mark
    // and never falls, so a difference of two readings shows only a new peak.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The digest of `size` bytes of 'x', as the loopback server generates them.
std::string generated_sha256(std::uint64_t size) {
    const std::string piece(64 * 1024, 'x');
    velmor::crypto::Sha256 hash;
    for (std::uint64_t left = size; left > 0;) {
        // The last piece may be short: 100,000 bytes are hashed as 65,536 and then 34,464.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
        hash.update(std::string_view(piece).substr(0, n));
        left -= n;
    }
    return hash.finish_hex();
}

// A release file of the largest allowed size downloaded over loopback HTTPS, hashed on the
// way and saved once verified: memory must stay flat.
void BM_DownloadAndVerifyLargestRelease(benchmark::State& state) {
    constexpr std::uint64_t size = velmor::update::max_download_bytes;
    velmor::test::HttpsServer server(velmor::test::HttpsServer::Generated{size});
    velmor::http::AgentSettings settings;
    settings.redirects = velmor::http::Redirects::HttpsOnly;
    settings.ca_pem = server.certificate_pem();
    const velmor::http::Agent agent(settings);
    const velmor::update::ReleaseFile file{
        "linux", "x64", "deb", "velmor-mail.deb", server.url("/release"), generated_sha256(size), size};
    velmor::test::TempDir folder;
    const double before = peak_rss_mib();
    for (auto _ : state) {
        auto saved = velmor::update::download_release(agent, file, folder.path());
        if (!saved) {
            state.SkipWithError("the download failed");
            break;
        }
        // Each iteration removes its file, so copies of the largest size don't pile up on disk.
        std::filesystem::remove(*saved);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["peak_rss_growth_MiB"] = peak_rss_mib() - before;
}
BENCHMARK(BM_DownloadAndVerifyLargestRelease)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
