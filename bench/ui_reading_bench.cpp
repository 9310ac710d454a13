// Opening a 100-message conversation in a workspace: the time from the open to the applied
// result and the resident memory afterwards, beside the size of the open's raw JMAP answer,
// the open's JMAP call alone and the bare JSON parse of that answer. Over the loopback fake
// server (which sends an answer made once, so its own cost stays out), and over the Cyrus
// peer of scripts/test-services when VELMOR_CYRUS_SERVER and VELMOR_CYRUS_USERS name it.
// range(0) is each message's body in KiB. Under a display, the same open in a shown window up to
// the last body shown in the web reader, with the memory of every process then (the web
// engine's included).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "jmap/changes.h"
#include "jmap/folders.h"
#include "platform/credentials.h"
#include "platform/dirs.h"
#include "platform/json.h"
#include "startup.h"
#include "support/environment.h"
#include "support/fake_jmap.h"
#include "support/temp_dir.h"
#include "ui/kit/executor.h"
#include "ui/kit/native.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"
#include "when.h"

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

std::string body_of(std::size_t bytes) {
    const std::string line = "A line of a long message body, as people write them, with a few words more.\n";
    std::string body;
    while (body.size() + line.size() <= bytes) body += line;
    return body;
}

// A thread of 100 messages, each with a plain body of `body_bytes`, in the Inbox.
void add_conversation(test::FakeJmapServer& server, std::size_t body_bytes) {
    test::FakeMailbox inbox;
    inbox.id = "inbox", inbox.name = "Inbox", inbox.role = "inbox";
    server.add_mailbox(inbox);
    const std::string body = body_of(body_bytes);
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

// The same conversation created in the Cyrus mailbox, newest of its Inbox; its thread id, or
// nothing when the peer refused. `created` collects the ids to destroy afterwards.
std::optional<std::string> create_conversation(jmap::JmapClient& client, const std::string& inbox,
                                               std::size_t body_bytes, std::vector<std::string>& created) {
    const std::string token = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    const when::Instant start = std::chrono::system_clock::now() + std::chrono::hours(2);
    const std::string body = body_of(body_bytes);
    const std::size_t batch = std::max<std::size_t>(1, (4u << 20) / std::max<std::size_t>(body_bytes, 1));
    std::optional<std::string> thread;
    for (std::size_t from = 0; from < std::size_t(conversation_length); from += batch) {
        bj::object creates;
        for (std::size_t i = from; i < std::min(from + batch, std::size_t(conversation_length)); ++i) {
            const std::string id = fmt::format("bench.{}.{}@example.org", token, i);
            bj::object email{{"mailboxIds", bj::object{{inbox, true}}},
                             {"keywords", bj::object{{"$seen", true}}},
                             {"from", bj::array{bj::object{{"email", "carol@example.org"}}}},
                             {"subject", "Benchmark " + token},
                             {"messageId", bj::array{id}},
                             {"receivedAt", when::utc_text(start + std::chrono::seconds(i))},
                             {"bodyValues", bj::object{{"b", bj::object{{"value", body}}}}},
                             {"textBody", bj::array{bj::object{{"partId", "b"}, {"type", "text/plain"}}}}};
            if (i > 0) {
                const std::string parent = fmt::format("bench.{}.{}@example.org", token, i - 1);
                email["inReplyTo"] = bj::array{parent};
                email["references"] = bj::array{parent};
            }
            creates[fmt::format("c{}", i)] = std::move(email);
        }
        auto answer = jmap::send_one(
            client,
            bj::array{"Email/set", bj::object{{"accountId", client.account_id}, {"create", std::move(creates)}}, "0"});
        const bj::object* made = answer ? json::object_member(*answer, "created") : nullptr;
        if (!made) return std::nullopt;
        for (const auto& [key, email] : *made) {
            created.emplace_back(email.at("id").as_string());
            thread = std::string(email.at("threadId").as_string());
        }
    }
    return created.size() == std::size_t(conversation_length) ? thread : std::nullopt;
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
        g_source_set_callback(
            tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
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

// A workspace in a headless window over the client, its Inbox listed with the conversation.
struct MountedReader {
    MountedReader(std::shared_ptr<jmap::JmapClient> mailbox, std::string thread)
        : client(std::move(mailbox)), thread_id(std::move(thread)) {
        credentials::install_default_backend(std::make_shared<credentials::MemoryBackend>());
        ui::kit::App::WindowScope scope(app, window.get());
        ws = app.make<ui::Workspace>(
            [&](ui::kit::Context<ui::Workspace>& cx) { return ui::Workspace(client, i18n::english_texts, cx); });
        window->set_root(ws);
        loop.run_until(executor, [&] {
            const auto& rows = ws.read().list.rows;
            return ws.read().list.list_loaded() && !ws.read().list.list_task() &&
                   std::ranges::find(rows, thread_id, &model::MessageSummary::thread_id) != rows.end();
        });
    }
    // Opens the conversation anew; false when it did not load.
    bool open() {
        ws.update_in(window.get(), [&](ui::Workspace& w, auto& cx) {
            w.close_reader(cx);
            w.open_conversation(thread_id, cx);
        });
        loop.run_until(executor, [&] { return !ws.read().reading.conversation_loading; });
        return ws.read().reading.conversation.has_value();
    }
    // The answer of the open's one request (Thread/get and the chained Email/get).
    std::string raw_open_answer() const {
        const bj::array calls{
            bj::array{"Thread/get",
                      bj::object{{"accountId", client->account_id}, {"ids", bj::array{bj::string(thread_id)}}}, "t"},
            jmap::get_message(*client, "#ids",
                              bj::object{{"resultOf", "t"}, {"name", "Thread/get"}, {"path", "/list/0/emailIds"}},
                              jmap::open_body_limit)};
        http::Request request;
        request.method = "POST";
        request.url = url::parse("jmap", &client->server_url)->href();
        request.headers = {{"Authorization", client->authorization}, {"Content-Type", "application/json"}};
        request.body = json::write(bj::object{
            {"using", bj::array{"urn:ietf:params:jmap:core", "urn:ietf:params:jmap:mail"}}, {"methodCalls", calls}});
        request.body_limit = 4ull << 30;
        auto response = client->http_agent.send(request);
        return response ? std::move(response->body) : std::string();
    }

    Loop loop;
    test::TempDir temp;
    dirs::Override folders{temp / "roaming", temp / "local"};
    ui::kit::ManualExecutor executor;
    ui::kit::App app{executor};
    std::shared_ptr<ui::kit::Window> window = app.open_window({});
    std::shared_ptr<jmap::JmapClient> client;
    std::string thread_id;
    ui::kit::Entity<ui::Workspace> ws;
};

// `before_each` runs outside the timing.
template <class BeforeEach>
void measure_open(benchmark::State& state, MountedReader& reader, BeforeEach before_each) {
    const double before = resident_mib();
    const bool opened = reader.open();
    state.counters["answer_mib"] = double(reader.raw_open_answer().size()) / (1024.0 * 1024.0);
    if (!opened) return state.SkipWithError("the conversation did not load");
    for (auto _ : state) {
        state.PauseTiming();
        before_each();
        state.ResumeTiming();
        if (!reader.open()) return state.SkipWithError("the conversation did not load");
    }
    state.counters["rss_mib"] = resident_mib();
    state.counters["rss_growth_mib"] = resident_mib() - before;
}

void BM_OpenConversation(benchmark::State& state) {
    test::FakeJmapServer server;
    add_conversation(server, static_cast<std::size_t>(state.range(0)) * 1024);
    MountedReader reader(test::client_for(server), "T");
    const std::string answer = reader.raw_open_answer();
    measure_open(state, reader, [&] { server.queue_api_answer(test::Answer::json(answer)); });
}
BENCHMARK(BM_OpenConversation)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond)->UseRealTime();

// The conversation of range(0) KiB bodies created in the Cyrus mailbox: the signed-in client,
// the thread id and the ids to destroy afterwards; nothing (and the reason given to `state`)
// when the peer is missing or refused.
struct CyrusConversation {
    std::shared_ptr<jmap::JmapClient> client;
    std::string thread_id;
    std::vector<std::string> created;
};

std::optional<CyrusConversation> cyrus_conversation(benchmark::State& state) {
    auto fail = [&](const char* why) {
        state.SkipWithError(why);
        return std::optional<CyrusConversation>();
    };
    auto user = test::first_cyrus_user();
    if (!user) return fail("the Cyrus peer is not running (VELMOR_CYRUS_SERVER)");
    jmap::Credentials login{user->server, user->email, user->password};
    auto client =
        jmap::fetch_session(jmap::build_jmap_agent(), login, login.server, login.email, std::chrono::seconds(4));
    if (!client) return fail("could not sign in to the Cyrus peer");
    auto folders = jmap::folders::fetch_folders(**client);
    if (!folders) return fail("no folders");
    auto inbox = std::ranges::find(*folders, model::FolderRole::Inbox, &model::Folder::role);
    if (inbox == folders->end()) return fail("no Inbox");
    CyrusConversation made{*client, {}, {}};
    auto thread =
        create_conversation(*made.client, inbox->id, static_cast<std::size_t>(state.range(0)) * 1024, made.created);
    if (!thread) {
        (void)jmap::destroy_emails(*made.client, made.created);
        return fail("the Cyrus peer refused the conversation");
    }
    made.thread_id = std::move(*thread);
    return made;
}

void BM_OpenConversationOnCyrus(benchmark::State& state) {
    auto conversation = cyrus_conversation(state);
    if (!conversation) return;
    {
        MountedReader reader(conversation->client, conversation->thread_id);
        measure_open(state, reader, [] {});
    }
    (void)jmap::destroy_emails(*conversation->client, conversation->created);
}
BENCHMARK(BM_OpenConversationOnCyrus)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The proportional set size of this process and of every process it started (the web engine's).
struct FamilyPss {
    double own_mib = 0, started_mib = 0;
};

double pss_mib(int pid) {
    std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string line;
    double kib = 0;
    while (std::getline(rollup, line))
        if (line.starts_with("Pss:")) kib += std::stod(line.substr(4));
    return kib / 1024.0;
}

FamilyPss family_pss() {
    std::map<int, int> parent;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        parent[std::stoi(name)] = ppid;
    }
    std::set<int> family{static_cast<int>(getpid())};
    for (bool grew = true; grew;) {
        grew = false;
        for (auto [pid, ppid] : parent)
            if (family.contains(ppid) && family.insert(pid).second) grew = true;
    }
    FamilyPss pss;
    for (int pid : family) (pid == getpid() ? pss.own_mib : pss.started_mib) += pss_mib(pid);
    return pss;
}

// The open of the Cyrus mailbox's 100-message conversation in a shown window, timed up to the
// web reader's page saying it is ready with every body in it.
void BM_OpenConversationInWebReader(benchmark::State& state) {
    if (!gtk_init_check()) return state.SkipWithError("no display");
    // As the program starts.
    startup::return_large_blocks_to_system();
    auto conversation = cyrus_conversation(state);
    if (!conversation) return;
    const std::string* thread = &conversation->thread_id;
    {
        credentials::install_default_backend(std::make_shared<credentials::MemoryBackend>());
        // The process's one web engine keeps the filter store of the first local folder: one
        // folder serves every repetition.
        static test::TempDir temp;
        static dirs::Override dirs_override{temp / "roaming", temp / "local"};
        ui::kit::GlibExecutor executor;
        ui::kit::App app{executor};
        ui::kit::init_native(app);
        auto window = app.open_window({});
        ui::kit::Entity<ui::Workspace> ws;
        {
            ui::kit::App::WindowScope scope(app, window.get());
            ws = app.make<ui::Workspace>([&](ui::kit::Context<ui::Workspace>& cx) {
                return ui::Workspace(conversation->client, i18n::english_texts, cx);
            });
        }
        window->set_root(ws);
        ui::kit::show_native(*window);
        // Each turn waits for the loop's next event; a 1 ms tick bounds the wait.
        auto turn_until = [](auto done, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
            const auto deadline = std::chrono::steady_clock::now() + limit;
            const guint tick = g_timeout_add(
                1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
            while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
            g_source_remove(tick);
            return done();
        };
        const auto shown = [&] {
            const auto& w = ws.read();
            return w.reading.conversation && w.reading.web_reader && w.reading.web_reader->page() > 0 &&
                   w.reading.web_reader->ready_page() == w.reading.web_reader->page();
        };
        turn_until([&] {
            const auto& rows = ws.read().list.rows;
            return ws.read().list.list_loaded() &&
                   std::ranges::find(rows, *thread, &model::MessageSummary::thread_id) != rows.end();
        });
        // The mailbox shown, before the web engine starts.
        state.counters["pss_listed_mib"] = family_pss().own_mib;
        for (auto _ : state) {
            state.PauseTiming();
            ws.update_in(window.get(), [&](ui::Workspace& w, auto& cx) { w.close_reader(cx); });
            turn_until([] { return false; }, std::chrono::milliseconds(300));
            state.ResumeTiming();
            ws.update_in(window.get(), [&](ui::Workspace& w, auto& cx) { w.open_conversation(*thread, cx); });
            if (!turn_until(shown)) return state.SkipWithError("the conversation was not shown");
        }
        const FamilyPss pss = family_pss();
        state.counters["pss_all_mib"] = pss.own_mib + pss.started_mib;
        state.counters["pss_own_mib"] = pss.own_mib;
        state.counters["pss_web_mib"] = pss.started_mib;
        window->close();
    }
    (void)jmap::destroy_emails(*conversation->client, conversation->created);
}
BENCHMARK(BM_OpenConversationInWebReader)->Arg(4)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// For scale: the open's JMAP call alone on this thread (transfer, parse, reading the messages).
void BM_OpenThreadCall(benchmark::State& state) {
    test::FakeJmapServer server;
    add_conversation(server, static_cast<std::size_t>(state.range(0)) * 1024);
    auto client = test::client_for(server);
    MountedReader reader(client, "T");
    const std::string answer = reader.raw_open_answer();
    for (auto _ : state) {
        state.PauseTiming();
        server.queue_api_answer(test::Answer::json(answer));
        state.ResumeTiming();
        auto opened = jmap::open_thread(*client, "T", conversation_length);
        if (!opened) return state.SkipWithError(opened.error().display().c_str());
        benchmark::DoNotOptimize(opened->messages.data());
    }
}
BENCHMARK(BM_OpenThreadCall)->Arg(64)->Arg(512)->Unit(benchmark::kMillisecond)->UseRealTime();

// For scale: parsing that answer alone, without reading messages out of it.
void BM_ParseOpenAnswer(benchmark::State& state) {
    test::FakeJmapServer server;
    add_conversation(server, static_cast<std::size_t>(state.range(0)) * 1024);
    MountedReader reader(test::client_for(server), "T");
    const std::string answer = reader.raw_open_answer();
    if (answer.empty()) return state.SkipWithError("no answer");
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(answer));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(answer.size()));
    state.counters["answer_mib"] = double(answer.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ParseOpenAnswer)->Arg(64)->Arg(512)->Arg(2048)->Unit(benchmark::kMillisecond);

}  // namespace
