/*
 * Drives the HTTP agent against a local test server and checks both sides: what the agent returned
 * and what the server recorded. Each test registers its routes, builds an agent from settings and
 * sends a request, with bodies held in strings or moved through reader and sink callbacks. An
 * error carries a kind and a flag that says whether the request may have left, which matters to a
 * caller who wants to retry. Client ports recorded by the server show whether a connection was
 * reused. The last tests cover the guard that checks addresses before connecting.
 */
#include "platform/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "support/http_server.h"
#include "support/temp_dir.h"

namespace velmor::http {
namespace {

using test::Answer;
using test::HttpServer;

AgentSettings with_redirects(Redirects redirects, long max = 10) {
    AgentSettings s;
    s.redirects = redirects;
    s.max_redirects = max;
    return s;
}

TEST(Http, SendsTheRequestAndReadsTheAnswer) {
    HttpServer server;
    // Echoes the body into the answer, so one exchange proves both directions. The two trace
    // headers differ only in case, to show that lookup ignores case and that repeated headers keep
    // their order.
    server.on("POST", "/jmap", [](const test::RecordedRequest& r) {
        Answer a = Answer::json(R"({"echo":)" + r.body + "}", 201);
        a.headers.emplace_back("X-Trace", "one");
        a.headers.emplace_back("x-trace", "two");
        return a;
    });
    AgentSettings settings;
    settings.user_agent = "velmor-test/1";
    Agent agent(settings);
    Request request;
    request.method = "POST";
    request.url = server.url("/jmap?x=1");
    request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Basic abc"}};
    request.body = R"({"a":1})";
    auto answer = agent.send(request);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, R"({"echo":{"a":1}})");
    EXPECT_EQ(answer->headers.find("CONTENT-TYPE"), "application/json");
    EXPECT_EQ(answer->headers.all("X-TRACE"), (std::vector<std::string_view>{"one", "two"}));
    EXPECT_FALSE(answer->headers.find("X-Missing"));
    EXPECT_EQ(answer->url, server.url("/jmap?x=1"));

    auto seen = server.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/jmap?x=1");
    EXPECT_EQ(seen.body, R"({"a":1})");
    EXPECT_EQ(seen.header("authorization"), "Basic abc");
    EXPECT_EQ(seen.header("User-Agent"), "velmor-test/1");
    // libcurl can add an "Expect: 100-continue" header by itself, which may delay an upload; the
    // agent must not send it.
    EXPECT_FALSE(seen.header("Expect"));
}

TEST(Http, ErrorStatusesAreAnswersAndMethodsAreSentAsGiven) {
    HttpServer server;
    server.on("GET", "/gone", Answer::text(404, "no such thing"));
    server.on("DELETE", "/item", Answer::text(204, ""));
    server.on("PUT", "/item", [](const test::RecordedRequest& r) { return Answer::text(200, "put " + r.body); });
    Agent agent;
    auto gone = agent.get(server.url("/gone"));
    // A 404 is still a delivered answer, so it arrives as a value with its status and body; errors
    // are kept for exchanges that failed.
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 404);
    EXPECT_EQ(gone->body, "no such thing");

    Request del;
    del.method = "DELETE";
    del.url = server.url("/item");
    ASSERT_TRUE(agent.send(del));
    EXPECT_EQ(agent.send(del)->status, 204);

    Request put;
    put.method = "PUT";
    put.url = server.url("/item");
    put.body = "data";
    EXPECT_EQ(agent.send(put)->body, "put data");

    Request head;
    // By the rules of HTTP a HEAD answer has no body, whatever length its headers announce, so the
    // agent must not wait for one.
    head.method = "HEAD";
    head.url = server.url("/gone");
    auto headed = agent.send(head);
    ASSERT_TRUE(headed);
    EXPECT_EQ(headed->status, 404);
    EXPECT_EQ(headed->body, "");
    EXPECT_EQ(server.requests().back().method, "HEAD");
}

TEST(Http, RefusesWhatItMustNotSend) {
    HttpServer server;
    Agent agent;
    // Covers schemes other than HTTP, text that is not a URL, a URL without a host, a method with
    // a space, and broken headers. The value with CR LF would end its own header line and start a
    // second one called X-Evil.
    const std::vector<Request> refused = {
        {.url = "file:///etc/passwd"},
        {.url = "ftp://127.0.0.1/"},
        {.url = "not a url"},
        {.url = "http://"},
        {.method = "GET X", .url = server.url("/")},
        {.url = server.url("/"), .headers = {{"X-Injected", "a\r\nX-Evil: 1"}}},
        {.url = server.url("/"), .headers = {{"Bad Name", "v"}}},
    };
    for (const auto& request : refused) {
        auto answer = agent.send(request);
        ASSERT_FALSE(answer) << request.url;
        EXPECT_EQ(answer.error().kind, ErrorKind::InvalidRequest) << request.url;
        EXPECT_FALSE(answer.error().sent);
    }
    // The refusals must happen before any traffic, so the server has seen nothing.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(Http, RedirectsFollowTheAgentsRule) {
    HttpServer server;
    server.on("GET", "/start", Answer::redirect(302, "/end"));
    server.on("GET", "/end", Answer::text(200, "arrived"));
    server.on("GET", "/to-file", Answer::redirect(302, "file:///etc/passwd"));
    server.on("GET", "/to-ftp", Answer::redirect(301, "ftp://127.0.0.1/"));
    server.on("GET", "/loop", Answer::redirect(302, "/loop"));
    server.on("GET", "/to-http", Answer::redirect(302, server.url("/end")));

    auto none = Agent(with_redirects(Redirects::None)).get(server.url("/start"));
    ASSERT_TRUE(none);
    // With redirects off, the 302 itself is the answer, and its location header is left for the
    // caller to read.
    EXPECT_EQ(none->status, 302);
    EXPECT_EQ(none->headers.find("location"), "/end");

    auto followed = Agent(with_redirects(Redirects::Follow)).get(server.url("/start"));
    ASSERT_TRUE(followed);
    EXPECT_EQ(followed->status, 200);
    EXPECT_EQ(followed->body, "arrived");
    // The answer reports the address it finally came from, and its headers are those of the last
    // response only, so the location of the first hop is gone.
    EXPECT_EQ(followed->url, server.url("/end"));
    EXPECT_EQ(followed->headers.find("location"), std::nullopt);

    struct Case {
        Redirects rule;
        const char* path;
    };
    // The local server speaks plain HTTP, so under HttpsOnly even "/start" fails: its relative
    // target "/end" inherits the http scheme. The loop ends at the default limit of 10 hops.
    for (auto [rule, path] :
         {Case{Redirects::Follow, "/to-file"}, Case{Redirects::Follow, "/to-ftp"}, Case{Redirects::Follow, "/loop"},
          Case{Redirects::HttpsOnly, "/to-http"}, Case{Redirects::HttpsOnly, "/start"}}) {
        auto answer = Agent(with_redirects(rule)).get(server.url(path));
        ASSERT_FALSE(answer) << path;
        EXPECT_EQ(answer.error().kind, ErrorKind::RedirectRefused) << path << ": " << answer.error().text;
    }
    auto limited = Agent(with_redirects(Redirects::Follow, 3)).get(server.url("/loop"));
    ASSERT_FALSE(limited);
    // Running out of hops gives the same kind of error as a forbidden target.
    EXPECT_EQ(limited.error().kind, ErrorKind::RedirectRefused);
}

// Both large answers hold 4 MiB against a limit of 1 MiB. One announces its length, so it can be
// refused early; the chunked one does not, so the limit must also be enforced by counting the
// bytes as they arrive.
TEST(Http, BodyLimitEndsTheTransferWithOrWithoutALength) {
    HttpServer server;
    Answer announced;
    announced.generated_bytes = 4 << 20;
    Answer chunked = announced;
    chunked.chunked = true;
    server.on("GET", "/announced", announced);
    server.on("GET", "/chunked", chunked);
    server.on("GET", "/exact", Answer::text(200, std::string(1000, 'y')));
    Agent agent;

    for (const char* path : {"/announced", "/chunked"}) {
        for (bool streamed : {false, true}) {
            std::uint64_t streamed_bytes = 0;
            Request request{.url = server.url(path), .body_limit = 1 << 20};
            if (streamed)
                request.sink = [&](std::string_view chunk) {
                    streamed_bytes += chunk.size();
                    return true;
                };
            auto answer = agent.send(request);
            ASSERT_FALSE(answer) << path;
            EXPECT_EQ(answer.error().kind, ErrorKind::TooLarge) << path << ": " << answer.error().text;
            // The sink may have received part of the body before the failure, but never more than
            // the limit.
            EXPECT_LE(streamed_bytes, 1u << 20);
        }
    }
    // The limit is inclusive: a body of 1000 bytes passes at 1000 and fails at 999.
    Request exact{.url = server.url("/exact"), .body_limit = 1000};
    auto answer = agent.send(exact);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->body.size(), 1000u);
    exact.body_limit = 999;
    EXPECT_EQ(agent.send(exact).error().kind, ErrorKind::TooLarge);
}

TEST(Http, StalledSlowAndTruncatedAnswers) {
    HttpServer server;
    Answer stalled = Answer::text(200, std::string(100, 's'));
    stalled.stall_after = 10;
    server.on("GET", "/stalled", stalled);
    Answer slow;
    slow.generated_bytes = 1000;
    // One hundred pieces, 20 milliseconds apart, take about two seconds in all, while no single
    // gap is long enough to count as a stall.
    slow.piece_bytes = 10;
    slow.piece_delay = std::chrono::milliseconds(20);
    server.on("GET", "/slow", slow);
    Answer truncated = Answer::text(200, std::string(100, 't'));
    truncated.truncate_after = 40;
    server.on("GET", "/truncated", truncated);
    // Stays in force until the end of the test. Without it the slow answer would finish well
    // within the 20 second limit set below, and the test would see no timeout.
    ShortenTimeOuts shorter(100);

    AgentSettings watchful;
    watchful.no_progress_timeout = std::chrono::seconds(30);
    auto stall = Agent(watchful).get(server.url("/stalled"));
    ASSERT_FALSE(stall);
    EXPECT_EQ(stall.error().kind, ErrorKind::TimedOut);
    // The request had already gone out when the answer stalled, so the server may have acted on
    // it.
    EXPECT_TRUE(stall.error().sent);

    // Bytes keep coming, so only the whole-request limit can end it.
    AgentSettings bounded = watchful;
    bounded.timeout = std::chrono::seconds(20);
    auto crawl = Agent(bounded).get(server.url("/slow"));
    ASSERT_FALSE(crawl);
    EXPECT_EQ(crawl.error().kind, ErrorKind::TimedOut) << crawl.error().text;

    auto cut = Agent().get(server.url("/truncated"));
    ASSERT_FALSE(cut);
    // Only 40 of 100 bytes arrive before the end, and the short body must not be passed off as a
    // complete answer.
    EXPECT_EQ(cut.error().kind, ErrorKind::Network) << cut.error().text;
}

TEST(Http, ConnectFailureSaysNothingWasSent) {
    std::uint16_t port;
    {
        // Started only to learn a free port; it is destroyed at the closing brace, so nothing
        // listens there when the agent connects.
        HttpServer gone;
        port = gone.port();
    }
    auto answer = Agent().get("http://127.0.0.1:" + std::to_string(port) + "/");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind, ErrorKind::Connect);
    // No connection was made, so a caller can repeat even a request that changes state.
    EXPECT_FALSE(answer.error().sent);
    EXPECT_FALSE(answer.error().text.empty());
}

TEST(Http, StreamsBodiesBothWays) {
    HttpServer server;
    server.on("POST", "/upload",
              [](const test::RecordedRequest& r) { return Answer::text(200, std::to_string(r.body.size())); });
    Answer big;
    big.generated_bytes = 3 << 20;
    server.on("GET", "/big", big);
    Agent agent;

    // With a size the length can be announced up front; without one the end of the body is known
    // only when the reader returns 0. The server must count 200000 bytes either way.
    for (bool sized : {true, false}) {
        std::size_t left = 200000;
        Request upload{.method = "POST", .url = server.url("/upload")};
        // Hands out at most one buffer per call and reports how much it wrote. It returns 0 once
        // nothing is left, which ends the body, whereas nullopt would abort the request.
        upload.reader = [&](std::span<char> buffer) -> std::optional<std::size_t> {
            std::size_t n = std::min(left, buffer.size());
            std::fill_n(buffer.data(), n, 'u');
            left -= n;
            return n;
        };
        if (sized) upload.body_size = 200000;
        auto answer = agent.send(upload);
        ASSERT_TRUE(answer) << answer.error().text;
        EXPECT_EQ(answer->body, "200000") << answer->status;
    }

    Request refused_upload{.method = "POST", .url = server.url("/upload")};
    refused_upload.reader = [](std::span<char>) -> std::optional<std::size_t> { return std::nullopt; };
    EXPECT_EQ(agent.send(refused_upload).error().kind, ErrorKind::Aborted);

    test::TempDir temp;
    int fd = ::open((temp / "big").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // The sink writes to the raw descriptor, which therefore has to stay open until send returns;
    // the test closes it afterwards. The 4 MiB limit leaves room for the 3 MiB body.
    Request download{.url = server.url("/big"), .sink = file_sink(fd), .body_limit = 4 << 20};
    auto answer = agent.send(download);
    ::close(fd);
    ASSERT_TRUE(answer) << answer.error().text;
    // Bytes that went to the sink are not also collected in memory.
    EXPECT_TRUE(answer->body.empty());
    EXPECT_EQ(std::filesystem::file_size(temp / "big"), 3u << 20);

    int calls = 0;
    // Accepts the first chunk and refuses the second, so the transfer is stopped partway through
    // the 3 MiB body.
    Request stopped{.url = server.url("/big"), .sink = [&](std::string_view) { return ++calls < 2; }};
    auto stop = agent.send(stopped);
    ASSERT_FALSE(stop);
    EXPECT_EQ(stop.error().kind, ErrorKind::Aborted);
    Request throwing{.url = server.url("/big"),
                     .sink = [](std::string_view) -> bool { throw std::runtime_error("x"); }};
    // An exception from the sink must not travel through libcurl's C code; it is turned into the
    // same error as a refusal.
    EXPECT_EQ(agent.send(throwing).error().kind, ErrorKind::Aborted);
}

TEST(Http, HeadCheckSeesTheFinalAnswerBeforeItsBody) {
    HttpServer server;
    server.on("GET", "/start", Answer::redirect(302, "/end"));
    Answer end = Answer::text(200, "body");
    end.headers = {{"X-Kind", "final"}};
    server.on("GET", "/end", end);
    std::vector<std::string> seen;
    Request request{.url = server.url("/start")};
    // The sink and the head check write to one list, so that list shows the order in which they
    // were called.
    request.sink = [&](std::string_view chunk) {
        seen.emplace_back(chunk);
        return true;
    };
    request.on_head = [&](long status, const Headers& headers) {
        seen.push_back(std::to_string(status) + " " + std::string(headers.find("X-Kind").value_or("")));
        return true;
    };
    ASSERT_TRUE(Agent(with_redirects(Redirects::Follow)).send(request));
    // The 302 leaves no trace: the head check runs once, for the answer that is finally delivered,
    // and before any of its body.
    EXPECT_EQ(seen, (std::vector<std::string>{"200 final", "body"}));

    seen.clear();
    ASSERT_TRUE(Agent(with_redirects(Redirects::None)).send(request));
    // With redirects off, the 302 is itself the final answer. It has no X-Kind header, hence the
    // blank after the status, and "moved" is its body.
    EXPECT_EQ(seen, (std::vector<std::string>{"302 ", "moved"}));

    seen.clear();
    request.on_head = [](long, const Headers&) { return false; };
    auto refused = Agent(with_redirects(Redirects::Follow)).send(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Aborted);
    // Returning false from the head check ends the transfer before the sink gets a single byte, so
    // a caller can reject an answer without having stored any of it.
    EXPECT_TRUE(seen.empty());
}

TEST(Http, FileBodiesErrorAnswersAndPathsAsWritten) {
    HttpServer server;
    server.on("POST", "/upload", [](const test::RecordedRequest& r) { return Answer::text(200, r.body); });
    server.on("GET", "/missing", Answer::text(404, std::string(100000, 'e')));
    Agent agent;
    test::TempDir temp;
    test::write_all(temp / "body", "file contents");
    int fd = ::open((temp / "body").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The reader is limited to the first 4 of the file's 13 bytes, which matches the announced
    // size, so the server sees just "file".
    Request upload{.method = "POST", .url = server.url("/upload"), .reader = file_reader(fd, 4), .body_size = 4};
    EXPECT_EQ(agent.send(upload)->body, "file");
    // The file ends before the announced length.
    Request short_file{
        .method = "POST", .url = server.url("/upload"), .reader = file_reader(fd, 100), .body_size = 100};
    // The upload has to fail as a whole, since the server was promised 100 bytes and would go on
    // waiting for the rest.
    EXPECT_EQ(agent.send(short_file).error().kind, ErrorKind::Aborted);
    ::close(fd);

    std::string streamed;
    // With sink_success_only set, the body of an error answer stays out of the sink, so a download
    // target is not filled with the text of an error page.
    Request error_answer{.url = server.url("/missing"),
                         .sink =
                             [&](std::string_view chunk) {
                                 streamed.append(chunk);
                                 return true;
                             },
                         .sink_success_only = true};
    auto answer = agent.send(error_answer);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 404);
    EXPECT_EQ(streamed, "");

    (void)agent.send(Request{.url = server.url("/a/%2E/%2E%2E/b"), .path_as_is = true});
    (void)agent.get(server.url("/a/%2E/%2E%2E/b"));
    // The aborted upload may be recorded late, after the requests that followed it.
    std::vector<std::string> paths;
    for (const auto& r : server.requests())
        if (r.target != "/upload" && r.target != "/missing") paths.push_back(r.target);
    // "%2E" is an encoded dot. Left to itself, libcurl resolves the dot segments: "." stays in /a,
    // ".." leaves it, and "/b" remains. With path_as_is the path reaches the server exactly as
    // written.
    EXPECT_EQ(paths, (std::vector<std::string>{"/a/%2E/%2E%2E/b", "/b"}));
}

TEST(Http, AgentsReuseConnectionsAcrossThreads) {
    HttpServer server;
    server.on("GET", "/", Answer::text(200, "ok"));
    Agent pooled;
    ASSERT_TRUE(pooled.get(server.url("/")));
    // A copy of an agent shares the connection pool of the first, so its request arrives from the
    // same client port.
    Agent copy = pooled;
    ASSERT_TRUE(copy.get(server.url("/")));
    auto seen = server.requests();
    EXPECT_EQ(seen[0].client_port, seen[1].client_port);

    AgentSettings unshared;
    // Without sharing, each request opens its own connection, which shows as two different client
    // ports even for one agent.
    unshared.share_connections = false;
    Agent fresh(unshared);
    ASSERT_TRUE(fresh.get(server.url("/")));
    ASSERT_TRUE(fresh.get(server.url("/")));
    seen = server.requests();
    EXPECT_NE(seen[2].client_port, seen[3].client_port);

    std::vector<std::thread> threads;
    // Atomic because all six threads count into it; 6 threads with 20 requests each make the 120
    // expected below.
    std::atomic<int> ok = 0;
    for (int i = 0; i < 6; ++i)
        threads.emplace_back([&] {
            for (int j = 0; j < 20; ++j)
                if (auto a = pooled.get(server.url("/")); a && a->body == "ok") ++ok;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok, 120);
}

// libcurl sends a request again on a fresh connection when the reused one it was given
// closes before any answer byte; one that changes state must go out at most once.
TEST(Http, ARequestOnAPooledConnectionThatDiesBeforeAnsweringIsSentOnce) {
    struct Case {
        std::string method;
        std::string body;
        bool streamed;
    };
    // An empty body gives libcurl nothing to rewind, so it would resend without asking.
    const std::vector<Case> cases{{"POST", R"({"using":[]})", false},
                                  {"POST", "streamed body", true},
                                  {"PUT", "rules", false},
                                  {"DELETE", "", false},
                                  {"POST", "", false},
                                  {"PUT", "", false},
                                  {"PATCH", "", false},
                                  {"POST", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + (c.streamed ? " streamed" : ""));
        HttpServer server;
        server.on("*", "/", Answer::text(200, "ok"));
        server.on("*", "/change", Answer::text(200, "done"));
        // Stands between agent and server and lets the request through before it drops the answer,
        // so the server can record what it received although the agent gets nothing back.
        test::FaultProxy proxy("127.0.0.1", server.port());
        proxy.set_rule([](const test::RecordedRequest& r) {
            return r.path == "/change" ? test::Fault::DropAnswer : test::Fault::Pass;
        });
        Agent agent;
        // Puts a connection into the new agent's pool, so the request under test goes out on a
        // reused one; only there would libcurl try again.
        ASSERT_TRUE(agent.get(proxy.url("/")));
        Request request;
        request.method = c.method;
        request.url = proxy.url("/change");
        // A view of the part not yet sent. The reader shortens it as it copies, and an empty view
        // makes it return 0, which ends the body.
        std::string_view rest = c.body;
        if (c.streamed) {
            request.body_size = c.body.size();
            request.reader = [&rest](std::span<char> out) -> std::optional<std::size_t> {
                std::size_t n = std::min(out.size(), rest.size());
                std::copy_n(rest.data(), n, out.data());
                rest.remove_prefix(n);
                return n;
            };
        } else {
            request.body = c.body;
        }
        auto answer = agent.send(request);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().kind, ErrorKind::Network) << answer.error().text;
        // The agent cannot know whether the server acted on the request, so it reports it as sent
        // and leaves the decision to the caller.
        EXPECT_TRUE(answer.error().sent);
        EXPECT_EQ(proxy.dropped(), 1u);
        auto seen = server.requests();
        // Exactly one arrival is required: a second would mean that the change was applied twice.
        ASSERT_EQ(std::ranges::count(seen, std::string("/change"), &test::RecordedRequest::path), 1);
        EXPECT_EQ(seen.back().body, c.body);
        // The pool is usable again afterwards.
        auto next = agent.get(proxy.url("/"));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->body, "ok");
    }
}

TEST(Http, AnIdlePooledConnectionIsClosedAfterItsMaximumAge) {
    EXPECT_EQ(AgentSettings{}.max_idle_age, std::chrono::seconds(60));
    HttpServer server;
    server.on("GET", "/", Answer::text(200, "ok"));
    AgentSettings settings;
    settings.max_idle_age = std::chrono::seconds(1);
    Agent agent(settings);
    ASSERT_TRUE(agent.get(server.url("/")));
    ASSERT_TRUE(agent.get(server.url("/")));
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));  // counted in whole seconds
    ASSERT_TRUE(agent.get(server.url("/")));
    auto seen = server.requests();
    EXPECT_EQ(seen[0].client_port, seen[1].client_port);
    EXPECT_NE(seen[1].client_port, seen[2].client_port);
}

// Names under example.test resolve as the table says; only 127.0.0.1 is allowed.
address::AddressGuard loopback_guard(std::vector<std::pair<std::string, std::vector<address::IpAddress>>> names,
                                     std::shared_ptr<std::vector<std::string>> asked = nullptr) {
    // The table and the log pointer are captured by value, because the resolver outlives this
    // function inside the returned guard. The log is shared, so a test can read afterwards which
    // names were looked up.
    auto resolve = [names, asked](const std::string& host,
                                  std::uint16_t) -> std::expected<std::vector<address::IpAddress>, std::string> {
        if (asked) asked->push_back(host);
        for (const auto& [name, addresses] : names)
            if (name == host) return addresses;
        // A name outside the table fails instead of falling back to the real resolver, which keeps
        // these tests off the network.
        return std::unexpected(std::string("unknown name"));
    };
    return {resolve, [](const address::IpAddress& ip) { return ip == address::IpAddress::v4(127, 0, 0, 1); }};
}

TEST(Http, GuardedAgentsConnectOnlyToCheckedAddresses) {
    HttpServer server;
    server.on("GET", "/", Answer::text(200, "reached"));
    // The first hop is allowed and only its target is not, which tests the check on a connection
    // that a redirect causes.
    server.on("GET", "/away", Answer::redirect(302, "http://10.0.0.1:" + std::to_string(server.port()) + "/"));
    const auto loopback = address::IpAddress::v4(127, 0, 0, 1);
    const auto port = ":" + std::to_string(server.port());
    AgentSettings settings = with_redirects(Redirects::Follow);
    settings.guard = loopback_guard({{"images.example.test", {loopback}},
                                     {"mixed.example.test", {loopback, address::IpAddress::v4(10, 0, 0, 1)}},
                                     {"none.example.test", {}}});
    Agent agent(settings);

    auto reached = agent.get("http://images.example.test" + port + "/");
    // The name exists only in the guard's table, so success shows that the agent connected to the
    // address the guard returned.
    ASSERT_TRUE(reached) << reached.error().text;
    EXPECT_EQ(reached->body, "reached");
    // The Host header keeps the name although the connection goes to a checked address, so servers
    // that host several names still work.
    EXPECT_EQ(server.requests().at(0).header("Host"), "images.example.test" + port);

    // Any refused address refuses the name, a literal is checked as it is, and a redirect
    // that libcurl follows is checked at its connection.
    for (std::string url : {"http://mixed.example.test" + port + "/", "http://none.example.test" + port + "/",
                            "http://unknown.example.test" + port + "/", "http://10.0.0.1" + port + "/",
                            "http://[::1]" + port + "/", "http://images.example.test" + port + "/away"}) {
        auto refused = agent.get(url);
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error().kind, ErrorKind::Connect) << url << ": " << refused.error().text;
        EXPECT_FALSE(refused.error().sent) << url;
    }
    // One request for the page and one for "/away", whose redirect was then refused; none of the
    // other addresses led to a request.
    EXPECT_EQ(server.request_count(), 2u);

    // The pin is the agent's own: an unguarded agent does not see the test names.
    auto unguarded = Agent().get("http://images.example.test" + port + "/");
    EXPECT_FALSE(unguarded);
}

TEST(Http, TheGuardLeavesTheProxiedNamesToTheProxy) {
    HttpServer proxy;
    proxy.otherwise([](const test::RecordedRequest&) { return Answer::text(200, "via proxy"); });
    auto asked = std::make_shared<std::vector<std::string>>();
    AgentSettings settings;
    // The second field lists the hosts that bypass the proxy. The guard resolves the exempt name
    // to an address that it does not allow.
    settings.proxy = Proxy{proxy.url(""), "localhost,127.0.0.1,::1,[::1],exempt.example.test"};
    settings.guard = loopback_guard({{"exempt.example.test", {address::IpAddress::v4(10, 0, 0, 1)}}}, asked);
    Agent agent(settings);

    auto proxied = agent.get("http://far.example.com/picture");
    ASSERT_TRUE(proxied) << proxied.error().text;
    EXPECT_EQ(proxied->body, "via proxy");
    // A proxy is given the full URL as the target and resolves the name itself, so the guard has
    // nothing to check here.
    EXPECT_EQ(proxy.requests().at(0).target, "http://far.example.com/picture");

    auto exempt = agent.get("http://exempt.example.test/");
    ASSERT_FALSE(exempt);
    EXPECT_EQ(exempt.error().kind, ErrorKind::Connect);
    // Only the exempt name was looked up; the proxied one never reached the guard's resolver.
    EXPECT_EQ(*asked, std::vector<std::string>{"exempt.example.test"});
    EXPECT_EQ(proxy.request_count(), 1u);
}

}  // namespace
}  // namespace velmor::http
