// A conversation move against the loopback fake server: expansion, plan and Email/set
// chunks, with the requests and request-body bytes of one move beside the time.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "jmap/changes.h"
#include "support/fake_jmap.h"

namespace {

using namespace velmor;

// range(0) conversations of three messages (two in the Inbox, a reply in Sent), moved from
// the Inbox to the Archive; range(1) is the server's maxObjectsInGet and maxObjectsInSet.
void BM_MoveConversations(benchmark::State& state) {
    const auto conversations = static_cast<int>(state.range(0));
    const auto limit = static_cast<std::uint64_t>(state.range(1));
    test::FakeJmapServer server;
    server.set_max_objects_in_get(limit);
    std::vector<std::string> threads;
    for (int t = 0; t < conversations; ++t) {
        threads.push_back("t" + std::to_string(t));
        for (int m = 0; m < 3; ++m) {
            test::FakeEmail email;
            email.id = "e" + std::to_string(t) + "-" + std::to_string(m);
            email.thread_id = threads.back();
            email.mailbox_ids = {m == 1 ? "sent" : "inbox"};
            server.add_email(std::move(email));
        }
    }
    auto client = test::client_for(server);
    client->chunk_size = limit;
    client->set_chunk_size = limit;
    const jmap::MoveContext move{"inbox", {model::MoveTarget::Kind::Archive, {}}, "inbox", "trash", "archive"};
    std::size_t requests = 0, bytes = 0;
    for (auto _ : state) {
        const std::size_t before = server.api_requests().size();
        auto messages = jmap::expand_threads(*client, threads);
        if (!messages) {
            state.SkipWithError(messages.error().display().c_str());
            break;
        }
        const auto changes = jmap::collect_mailbox_updates(*messages, move);
        if (!jmap::move_messages_to(*client, changes, "archive")) {
            state.SkipWithError("move failed");
            break;
        }
        state.PauseTiming();
        const auto recorded = server.api_requests();
        requests = recorded.size() - before;
        bytes = 0;
        for (std::size_t i = before; i < recorded.size(); ++i) bytes += recorded[i].body.size();
        if (!jmap::restore_mailboxes(*client, changes, "archive")) state.SkipWithError("undo failed");
        state.ResumeTiming();
    }
    state.counters["requests"] = static_cast<double>(requests);
    state.counters["bytes_sent"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MoveConversations)->Args({500, 500})->Args({500, 4096})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
