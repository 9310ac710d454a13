// Opening a 100-message conversation in a workspace over the loopback fake server: the time
// from the open to the applied result and the resident memory afterwards, beside the raw JMAP
// answer and the bare JSON parse of that answer. range(0) is each message's body in KiB.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <glib.h>

#include <fstream>
#include <string>

#include "platform/credentials.h"
#include "platform/dirs.h"
#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/temp_dir.h"
#include "ui/kit/executor.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"

namespace {

using namespace velmor;
namespace bj = boost::json;

constexpr int conversation_length = 100;

double resident_mib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// A thread of 100 messages, each with a plain body of `body_bytes`, in the Inbox.
void add_conversation(test::FakeJmapServer& server, std::size_t body_bytes) {
    test::FakeMailbox inbox;
    inbox.id = "inbox", inbox.name = "Inbox", inbox.role = "inbox";
    server.add_mailbox(inbox);
    std::string line = "A line of a long message body, as people write them, with a few words more.\n";
    std::string body;
    while (body.size() + line.size() <= body_bytes) body += line;
    for (int i = 0; i < conversation_length; ++i) {
        test::FakeEmail e;
        e.id = fmt::format("m{}", i), e.thread_id = "T", e.mailbox_ids = {"inbox"}, e.keywords = {"$seen"};
        e.received_at = fmt::format("2025-01-06T{:02}:{:02}:00Z", i / 60, i % 60);
        const bj::array part{bj::object{{"partId", "1"}, {"blobId", "P" + e.id}, {"type", "text/plain"}}};
        e.extra = {{"textBody", part},
                   {"htmlBody", part},
                   {"attachments", bj::array{}},
                   {"bodyValues", bj::object{{"1", bj::object{{"value", body}, {"isTruncated", false}}}}}};
        server.add_email(std::move(e));
    }
}

class Loop {
public:
    Loop() { g_main_context_push_thread_default(context_); }
    ~Loop() {
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }
    template <class Done>
    void run_until(ui::kit::ManualExecutor& executor, Done done) {
        GSource* tick = g_timeout_source_new(1);
        g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
        g_source_attach(tick, context_);
        while (!done()) {
            executor.run_until_idle();
            g_main_context_iteration(context_, TRUE);
        }
        g_source_destroy(tick);
        g_source_unref(tick);
    }

private:
    GMainContext* context_ = g_main_context_new();
};

// A workspace in a headless window over the server, its Inbox listed.
struct MountedReader {
    explicit MountedReader(test::FakeJmapServer& server) : client(test::client_for(server)) {
        credentials::install_default_backend(std::make_shared<credentials::MemoryBackend>());
        ui::kit::App::WindowScope scope(app, window.get());
        ws = app.make<ui::Workspace>([&](ui::kit::Context<ui::Workspace>& cx) {
            return ui::Workspace(client, i18n::english_texts, cx);
        });
        window->set_root(ws);
        loop.run_until(executor, [&] { return ws.read().list_loaded && !ws.read().list_task; });
    }
    // Opens the conversation anew; false when it did not load.
    bool open() {
        ws.update_in(window.get(), [](ui::Workspace& w, auto& cx) {
            w.close_reader(cx);
            w.open_conversation("T", cx);
        });
        loop.run_until(executor, [&] { return !ws.read().conversation_loading; });
        return ws.read().conversation.has_value();
    }

    Loop loop;
    test::TempDir temp;
    dirs::Override folders{temp / "roaming", temp / "local"};
    ui::kit::ManualExecutor executor;
    ui::kit::App app{executor};
    std::shared_ptr<ui::kit::Window> window = app.open_window({});
    std::shared_ptr<jmap::JmapClient> client;
    ui::kit::Entity<ui::Workspace> ws;
};

// The answer of the open's one request, as the server sends it.
std::string raw_open_answer(test::FakeJmapServer& server, jmap::JmapClient& client) {
    http::Request request;
    request.method = "POST";
    request.url = server.server_address() + "jmap";
    request.headers = {{"Authorization", client.authorization}, {"Content-Type", "application/json"}};
    for (const auto& sent : server.api_requests())
        if (sent.body.find("\"Thread/get\"") != std::string::npos) request.body = sent.body;
    request.body_limit = 4ull << 30;
    auto response = client.http_agent.send(request);
    return response ? std::move(response->body) : std::string();
}

// The server sends the answer it made once, so that its own cost of making it stays out.
void BM_OpenConversation(benchmark::State& state) {
    test::FakeJmapServer server;
    add_conversation(server, static_cast<std::size_t>(state.range(0)) * 1024);
    MountedReader reader(server);
    const double before = resident_mib();
    const bool opened = reader.open();
    const std::string answer = raw_open_answer(server, *reader.client);
    state.counters["answer_mib"] = double(answer.size()) / (1024.0 * 1024.0);
    if (!opened) return state.SkipWithError("the conversation did not load");
    for (auto _ : state) {
        state.PauseTiming();
        server.queue_api_answer(test::Answer::json(answer));
        state.ResumeTiming();
        if (!reader.open()) return state.SkipWithError("the conversation did not load");
    }
    state.counters["rss_mib"] = resident_mib();
    state.counters["rss_growth_mib"] = resident_mib() - before;
}
BENCHMARK(BM_OpenConversation)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// For scale: the open's JMAP call alone on this thread (transfer, parse, reading the messages).
void BM_OpenThreadCall(benchmark::State& state) {
    test::FakeJmapServer server;
    add_conversation(server, static_cast<std::size_t>(state.range(0)) * 1024);
    MountedReader reader(server);
    reader.open();
    const std::string answer = raw_open_answer(server, *reader.client);
    if (answer.empty()) return state.SkipWithError("no answer");
    for (auto _ : state) {
        state.PauseTiming();
        server.queue_api_answer(test::Answer::json(answer));
        state.ResumeTiming();
        auto opened = jmap::open_thread(*reader.client, "T", conversation_length);
        if (!opened) return state.SkipWithError(opened.error().display().c_str());
        benchmark::DoNotOptimize(opened->messages.data());
    }
}
BENCHMARK(BM_OpenThreadCall)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

// For scale: parsing that answer alone, without reading messages out of it.
void BM_ParseOpenAnswer(benchmark::State& state) {
    test::FakeJmapServer server;
    add_conversation(server, static_cast<std::size_t>(state.range(0)) * 1024);
    MountedReader reader(server);
    reader.open();
    const std::string answer = raw_open_answer(server, *reader.client);
    if (answer.empty()) return state.SkipWithError("no answer");
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(answer));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(answer.size()));
    state.counters["answer_mib"] = double(answer.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ParseOpenAnswer)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace
