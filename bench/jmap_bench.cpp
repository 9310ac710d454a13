// Reading an Email/get answer into list rows, beside a plain parse of the same bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "model.h"
#include "platform/json.h"

namespace {

std::string email_get_answer(int rows) {
    std::string out = R"({"methodResponses":[["Email/get",{"accountId":"A1","state":"9","list":[)";
    for (int i = 0; i < rows; ++i) {
        if (i) out += ',';
        out += R"({"id":"M)" + std::to_string(i) + R"(","threadId":"T)" + std::to_string(i / 3) +
               R"(","mailboxIds":{"inbox":true},"keywords":{"$seen":true},"receivedAt":"2025-01-06T09:00:00Z",)"
               R"("from":[{"name":"Carol Example","email":"carol@example.org"}],"to":[{"name":null,"email":"me@example.test"}],)"
               R"("subject":"Quarterly report )" + std::to_string(i) +
               R"(","preview":"Hello, this is the preview text of a message that is about as long as a real one.",)"
               R"("hasAttachment":false,"size":4096})";
    }
    return out + R"(],"notFound":[]},"0"]]})";
}

void BM_PlainParse(benchmark::State& state) {
    const std::string body = email_get_answer(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(velmor::json::parse(body));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_PlainParse)->Arg(50)->Arg(1000);

void BM_ParseIntoSummaries(benchmark::State& state) {
    const std::string body = email_get_answer(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto parsed = velmor::json::parse(body);
        const auto& list = parsed->at("methodResponses").at(0).at(1).at("list").as_array();
        benchmark::DoNotOptimize(velmor::model::collect_message_summaries(list));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ParseIntoSummaries)->Arg(50)->Arg(1000);

}  // namespace
