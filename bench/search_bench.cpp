/*
 * Times the parsing of one long search query, once with its folder looked up among 2000 entries
 * and once without. Both benchmarks use the same query text, so their difference is the cost of
 * the lookup.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "search.h"

namespace {

using namespace velmor;

std::vector<search::FolderSearchEntry> many_folders(int count) {
    static const char* roles[] = {"inbox", "drafts", "sent", "archive", "junk", "trash"};
    std::vector<search::FolderSearchEntry> folders;
    for (int i = 0; i < count; ++i) {
        // Twenty folders share a team: number 1999 gets the path "Team 99 / P1999".
        std::string path = "Team " + std::to_string(i / 20) + " / P" + std::to_string(i);
        std::optional<std::string> role;
        if (i < 6) role = roles[i];
        folders.push_back({"m" + std::to_string(i), std::move(path), role});
    }
    return folders;
}

// 200 characters with 20 operators; the folder is found by its last path segment, after every
// path has been compared, the slowest way `in:` resolves.
const std::string query =
    "from:anna to:bob cc:c is:unread has:file after:2026-1-1 before:2026/1/1 newer:7d older:1y larger:5M "
    "smaller:2G -from:x subject:q3plan -is:read body:taxes bcc:x since:2026-1-9 size:2K is:draft in:P1999";

void BM_ParseSearch(benchmark::State& state) {
    // The count is tied to the query: its in:P1999 names the last of these 2000 folders, and fewer
    // would leave it without a match.
    const auto folders = many_folders(2000);
    // Read once, so relative terms such as newer:7d start from the same instant in every
    // iteration.
    const when::Instant now = std::chrono::system_clock::now();
    for (auto _ : state) {
        auto parsed = search::parse_search_at(query, now);
        // Dereferencing folder relies on the query holding an in: term.
        benchmark::DoNotOptimize(search::resolve_search_folder(*parsed.folder, folders));
    }
}
BENCHMARK(BM_ParseSearch)->Unit(benchmark::kMicrosecond);

void BM_ParseSearchWithoutFolder(benchmark::State& state) {
    const when::Instant now = std::chrono::system_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(search::parse_search_at(query, now));
}
BENCHMARK(BM_ParseSearchWithoutFolder)->Unit(benchmark::kMicrosecond);

}  // namespace
