#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "recipients.h"

namespace {

using namespace velmor;

// Names and addresses of mixed case, a few of them non-ASCII, as a harvest gives them.
std::vector<model::EmailAddress> many_correspondents(int count) {
    std::vector<model::EmailAddress> correspondents;
    correspondents.reserve(count);
    for (int i = 0; i < count; ++i) {
        std::string n = std::to_string(i);
        std::optional<std::string> name;
        if (i % 3 != 0) name = (i % 7 == 0 ? "Zoë Müller " : "Anna Berg ") + n;
        correspondents.push_back({"Person." + n + "@Mail" + std::to_string(i % 50) + ".example", name});
    }
    return correspondents;
}

// A letter found in few addresses, so both passes walk the whole list.
void BM_SuggestOneLetter(benchmark::State& state) {
    const auto correspondents = many_correspondents(20000);
    for (auto _ : state) benchmark::DoNotOptimize(recipients::suggest_recipients(correspondents, "ann@x.example, q"));
}
BENCHMARK(BM_SuggestOneLetter)->Unit(benchmark::kMillisecond);

}  // namespace
