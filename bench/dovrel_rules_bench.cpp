// Reading a rules answer of 2,000 filter rules (each with three conditions and two actions),
// from the answer's text to the checked `RulesState`, as a load or save answer is read.
#include <benchmark/benchmark.h>

#include <string>

#include "dovrel/rules.h"
#include "platform/json.h"

namespace {

using namespace velmor;

// The rule's number goes into its name and the varying values, so no two rules are alike: rule 7
// has the domain `list7.example.com`, the size 7 and the folder `Lists/7`.
std::string rules_answer(int rules) {
    std::string text = R"({"supported":true,"version":"v42","timeZone":"Europe/Berlin",)"
                       R"("senders":{"blocked":["spam@example.com"],"blockAction":"junk","allowed":[]},"filters":[)";
    for (int i = 0; i < rules; ++i) {
        std::string n = std::to_string(i);
        // The comma goes before every rule but the first, so the text stays valid JSON for one
        // rule and for none.
        if (i) text += ',';
        text += R"({"name":"Rule )" + n + R"(","enabled":true,"match":"all","conditions":[)" +
                R"({"field":"from","op":"domain","value":"list)" + n + R"(.example.com"},)" +
                R"({"field":"header","header":"List-Id","op":"contains","value":"<l)" + n + R"(>"},)" +
                R"({"field":"size","overKb":)" + n + R"(}],"actions":[)" + R"({"type":"move","mailboxId":"m)" + n +
                R"(","folder":"Lists/)" + n + R"("},{"type":"stop"}]})";
    }
    text += R"(],"folders":[{"id":"m1","path":"Inbox","role":"inbox"}]})";
    return text;
}

void BM_ReadRulesState(benchmark::State& state) {
    const std::string answer = rules_answer(static_cast<int>(state.range(0)));
    // The parse stands inside the timed loop, so the figure covers the JSON parse, the reading of
    // the records and the freeing of both.
    for (auto _ : state) {
        auto value = json::parse(answer);
        // A failed parse becomes an empty `RecordError`, so that the one test below covers bad
        // JSON and refused records alike.
        auto rules = value ? dovrel::read_rules_records(*value) : std::unexpected(dovrel::RecordError{});
        // The count is compared too: a reader that dropped rules would otherwise only look faster.
        if (!rules || rules->filters.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError("the rules were not read");
            break;
        }
        benchmark::DoNotOptimize(rules->filters.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(answer.size()));
    state.counters["answer_KiB"] = static_cast<double>(answer.size()) / 1024;
}
BENCHMARK(BM_ReadRulesState)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
