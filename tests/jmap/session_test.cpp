#include <gtest/gtest.h>

#include "cache.h"
#include "jmap.h"
#include "jmap/request.h"
#include "platform/credentials.h"
#include "platform/dirs.h"
#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/printers.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Answer;

Json parse(std::string_view text) { return *json::parse(text); }

TEST(MethodResult, Table) {
    struct Case {
        const char* response;
        std::optional<const char*> arguments;  // nothing: Refused with `refused`
        const char* refused = "";
    } cases[] = {
        {R"(["Email/get",{"list":[]},"0"])", R"({"list":[]})"},
        {R"(["error",{"type":"cannotCalculateChanges"},"0"])", std::nullopt, "cannotCalculateChanges"},
        {R"(["error",{"type":""},"0"])", std::nullopt, ""},
        {R"(["error",{},"0"])", std::nullopt, "serverFail"},
        {R"(["error",{"type":5},"0"])", std::nullopt, "serverFail"},
        {R"(["error"])", std::nullopt, "serverFail"},
        {R"("not an array")", "null"},
        {R"([])", "null"},
        {R"(["Email/get"])", "null"},
    };
    for (const auto& c : cases) {
        auto result = method_result(parse(c.response));
        if (c.arguments) {
            ASSERT_TRUE(result) << c.response;
            EXPECT_EQ(json::write(*result), *c.arguments) << c.response;
        } else {
            ASSERT_FALSE(result) << c.response;
            EXPECT_EQ(result.error(), JmapError::refused(c.refused)) << c.response;
        }
    }
}

TEST(FirstSetError, Table) {
    EXPECT_EQ(first_set_error(parse(R"({"created":{}})"), "notCreated"), std::nullopt);
    EXPECT_EQ(first_set_error(parse(R"({"notCreated":{}})"), "notCreated"), std::nullopt);
    EXPECT_EQ(first_set_error(parse(R"({"notCreated":null})"), "notCreated"), std::nullopt);
    EXPECT_EQ(
        first_set_error(parse(R"({"notUpdated":{"b":{"type":"forbidden"},"a":{"type":"notFound"}}})"), "notUpdated"),
        JmapError::refused("forbidden"));
    EXPECT_EQ(first_set_error(parse(R"({"notDestroyed":{"x":5}})"), "notDestroyed"), JmapError::refused("refused"));
    EXPECT_EQ(first_set_error(parse(R"({"notDestroyed":{"x":{"type":""}}})"), "notDestroyed"), JmapError::refused(""));
    EXPECT_EQ(first_set_error(parse("[1]"), "notCreated"), std::nullopt);
}

using test::client_for;

TEST(SendBatch, RequestIsByteExact) {
    test::FakeJmapServer server;
    auto client = client_for(server);
    auto entries = send_batch(*client, {parse(R"(["Mailbox/get",{"accountId":"A1","ids":null},"0"])")});
    ASSERT_TRUE(entries);
    auto requests = server.api_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body,
              R"({"using":["urn:ietf:params:jmap:core","urn:ietf:params:jmap:mail","urn:ietf:params:jmap:submission"],)"
              R"("methodCalls":[["Mailbox/get",{"accountId":"A1","ids":null},"0"]]})");
    EXPECT_EQ(requests[0].target, "/jmap");
    EXPECT_EQ(requests[0].header("Authorization"), "Basic bWVAZXhhbXBsZS50ZXN0OnNlY3JldA==");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
}

// The whole length announced, the connection dropped after a few bytes.
Answer broken_off(Answer answer) {
    answer.truncate_after = 3;
    return answer;
}

// A body over the 64 MiB the client reads.
Answer overlong(int status) {
    Answer answer = Answer::text(status, "");
    answer.generated_bytes = (64ull << 20) + 1;
    return answer;
}

TEST(SendBatch, AnswersAndFaults) {
    struct Case {
        Answer answer;
        std::optional<JmapError> batch_error;
        std::size_t entries = 0;
        std::optional<JmapError> one_error;
    } cases[] = {
        // send_one's single call has no "1": that response answers nothing.
        {Answer::json(R"({"methodResponses":[["A",{"x":1},"0"],["error",{"type":"tooLarge"},"1"]]})"), std::nullopt, 2,
         JmapError::refused("answer does not match its call")},
        {Answer::json(R"({"methodResponses":[["Email/get",{"list":[]},"0"]]})"), std::nullopt, 1,
         JmapError::refused("answer does not match its call")},
        {Answer::json(R"({"methodResponses":[]})"), std::nullopt, 0, JmapError::unavailable("empty response")},
        {Answer::json(R"([1,2])"), JmapError::unavailable("no methodResponses"), 0, std::nullopt},
        {Answer::json(R"("text")"), JmapError::unavailable("no methodResponses"), 0, std::nullopt},
        {Answer::json(R"({"other":1})"), JmapError::unavailable("no methodResponses"), 0, std::nullopt},
        {Answer::json(R"({"methodResponses":{}})"), JmapError::unavailable("no methodResponses"), 0, std::nullopt},
        {Answer::text(200, "<html>"), JmapError::unavailable("response is not JSON"), 0, std::nullopt},
        {Answer::text(404, "missing"), JmapError::unavailable("HTTP 404"), 0, std::nullopt},
        {Answer::text(500, "{}"), JmapError::unavailable("HTTP 500"), 0, std::nullopt},
        {Answer::text(401, ""), JmapError::unauthorized(), 0, std::nullopt},
        {Answer::text(403, ""), JmapError::unauthorized(), 0, std::nullopt},
        {broken_off(Answer::json(R"({"methodResponses":[]})")), JmapError::unavailable("response is not JSON"), 0,
         std::nullopt},
        {broken_off(Answer::text(502, "bad gateway")), JmapError::unavailable("HTTP 502"), 0, std::nullopt},
        {overlong(401), JmapError::unauthorized(), 0, std::nullopt},
        {overlong(403), JmapError::unauthorized(), 0, std::nullopt},
    };
    for (auto& c : cases) {
        test::FakeJmapServer server;
        auto client = client_for(server);
        server.queue_api_answer(c.answer);
        server.queue_api_answer(c.answer);
        const Json call = parse(R"(["A",{},"0"])");
        auto entries = send_batch(*client, {call, parse(R"(["A",{},"1"])")});
        if (c.batch_error) {
            ASSERT_FALSE(entries) << c.answer.body;
            EXPECT_EQ(entries.error(), *c.batch_error) << c.answer.body;
        } else {
            ASSERT_TRUE(entries) << c.answer.body;
            EXPECT_EQ(entries->size(), c.entries);
        }
        auto one = send_one(*client, call);
        auto expected_one = c.batch_error ? c.batch_error : c.one_error;
        if (expected_one) {
            ASSERT_FALSE(one) << c.answer.body;
            EXPECT_EQ(one.error(), *expected_one) << c.answer.body;
        } else {
            EXPECT_TRUE(one);
        }
        EXPECT_EQ(client->is_unauthorized(), c.answer.status == 401 || c.answer.status == 403) << c.answer.status;
        std::lock_guard lock(client->failure_mutex);
        EXPECT_FALSE(client->last_failure) << "any HTTP answer clears the failure instant";
    }
}

TEST(CredentialVerdict, OnlyAnAcceptanceOfALaterRequestClearsARefusal) {
    CredentialVerdict verdict;
    const auto older = verdict.begin_request();
    const auto refused = verdict.begin_request();
    verdict.refuse();
    verdict.accept(older);
    verdict.accept(refused);
    EXPECT_TRUE(verdict.refused()) << "answers to requests begun before the refusal change nothing";
    const auto later = verdict.begin_request();
    verdict.accept(later);
    EXPECT_FALSE(verdict.refused());
}

TEST(SendBatch, ARefusalIsClearedByTheNextAcceptedRequestAndKeptByAnotherRefusal) {
    test::FakeJmapServer server;
    auto client = client_for(server);
    const Json call = parse(R"(["Mailbox/get",{"accountId":"A1"},"0"])");
    server.queue_api_answer(Answer::text(401, ""));
    EXPECT_EQ(send_one(*client, call).error(), JmapError::unauthorized());
    EXPECT_TRUE(client->is_unauthorized());
    EXPECT_TRUE(send_one(*client, call));
    EXPECT_FALSE(client->is_unauthorized());
    server.queue_api_answer(Answer::text(401, ""));
    server.queue_api_answer(Answer::text(500, ""));
    EXPECT_FALSE(send_one(*client, call));
    EXPECT_FALSE(send_one(*client, call));
    EXPECT_TRUE(client->is_unauthorized()) << "an answer that accepts nothing leaves the refusal";
}

TEST(ResponseMatcher, EachCallsFirstResponseCarriesItsIdAndName) {
    const std::vector<Json> calls{parse(R"(["EmailSubmission/set",{},"s"])"), parse(R"(["Mailbox/get",{},"m"])")};
    struct Case {
        const char* responses;
        std::vector<bool> answering;
    } cases[] = {
        {R"([["EmailSubmission/set",{},"s"],["Email/set",{},"s"],["Mailbox/get",{},"m"]])", {true, true, true}},
        {R"([["error",{},"s"],["error",{},"m"]])", {true, true}},
        {R"([["Email/get",{},"s"],["Mailbox/get",{},"m"]])", {false, true}},
        {R"([["Mailbox/get",{},"m"]])", {false}},
        {R"([["EmailSubmission/set",{},"s"],["Mailbox/get",{},"x"]])", {true, false}},
        {R"([["EmailSubmission/set",{},"s"],"junk",["Mailbox/get",{},"m"]])", {true, false, true}},
    };
    for (const auto& c : cases) {
        ResponseMatcher matcher(calls);
        std::vector<bool> answering;
        const Json responses = parse(c.responses);
        for (const auto& response : responses.get_array()) answering.push_back(matcher.answers_a_call(response));
        EXPECT_EQ(answering, c.answering) << c.responses;
    }
}

TEST(SendBatch, OverlongAnswerIsRefusedWithoutReadingItAll) {
    test::FakeJmapServer server;
    auto client = client_for(server);
    Answer huge = Answer::json("");
    huge.generated_bytes = (64ull << 20) + 1;
    huge.chunked = true;
    server.queue_api_answer(huge);
    auto entries = send_batch(*client, {parse(R"(["A",{},"0"])")});
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error(), JmapError::unavailable("response is not JSON"));
}

// A conversation of 100 messages with 2 MiB bodies is one answer of some 200 MiB: the limit
// follows the body values the calls ask for, within a bound of its own.
TEST(AnswerLimit, GrowsWithTheBodyValuesAskedForAndStaysBounded) {
    constexpr std::uint64_t base = 64ull << 20, mib2 = 2ull << 20;
    const auto with_ids = [](std::size_t n, std::uint64_t limit) {
        bj::array ids;
        for (std::size_t i = 0; i < n; ++i) ids.emplace_back("m" + std::to_string(i));
        return Json(bj::array{"Email/get", bj::object{{"ids", ids}, {"maxBodyValueBytes", limit}}, "g"});
    };
    const Json back_reference = parse(
        R"(["Email/get",{"#ids":{"resultOf":"t","name":"Thread/get","path":"/list/0/emailIds"},"maxBodyValueBytes":2097152},"g"])");
    const struct {
        std::vector<Json> calls;
        std::uint64_t limit;
    } cases[] = {
        {{parse(R"(["Mailbox/get",{},"0"])")}, base},
        {{parse(R"(["Email/get",{"ids":["a"]},"g"])")}, base},
        {{with_ids(3, mib2)}, base + 3 * 2 * (mib2 + mib2 / 4)},
        {{parse(R"(["Thread/get",{},"t"])"), back_reference}, base + 100 * 2 * (mib2 + mib2 / 4)},
        {{with_ids(1, 48ull << 20)}, base + 2 * (60ull << 20)},
        {{with_ids(1, std::numeric_limits<std::uint64_t>::max())}, 1ull << 30},
        {{parse(R"(["Email/get",{"ids":["a"],"maxBodyValueBytes":-5},"g"])")}, base},
        {{parse(R"(["Email/get",{"ids":"a","maxBodyValueBytes":"9"},"g"])")}, base},
    };
    for (const auto& c : cases)
        EXPECT_EQ(answer_limit(c.calls), c.limit) << json::write(bj::array(c.calls.begin(), c.calls.end()));
}

TEST(SendBatch, TransportFailureRecordsTheInstant) {
    auto client = std::make_shared<JmapClient>();
    {
        test::FakeJmapServer server;
        client->server_url = *normalize_server(server.server_address());
    }  // nothing listens there any more
    auto entries = send_batch(*client, {parse(R"(["A",{},"0"])")});
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().kind(), JmapError::Kind::Unavailable);
    std::lock_guard lock(client->failure_mutex);
    EXPECT_TRUE(client->last_failure);
}

class OfflineWindow : public ::testing::Test {
protected:
    test::TempDir temp;
    dirs::Override folders{temp / "config", temp / "cache"};
    clock::ManualClock manual;
    clock::Override override_clock{[this] { return manual.now(); }};
    test::FakeJmapServer server;
    std::shared_ptr<JmapClient> client = client_for(server);
    const Json call = parse(R"(["Mailbox/get",{"accountId":"A1"},"0"])");

    void SetUp() override {
        credentials::install_default_backend(std::make_shared<credentials::MemoryBackend>());
        client->offline_cache = cache::OfflineCache::open(server.server_address(), "me@example.test", true);
        ASSERT_TRUE(client->offline_cache);
        server.add_mailbox({"inbox", "Inbox", "inbox", "", 0});
    }
    void fail_transport() {
        std::lock_guard lock(client->failure_mutex);
        client->last_failure = manual.now();
    }
};

TEST_F(OfflineWindow, AnsweredFromTheCacheForThirtySeconds) {
    ASSERT_TRUE(send_one_cached(*client, call));  // stores the answer
    client->offline_cache->wait_for_writes();
    EXPECT_FALSE(client->from_cache);
    fail_transport();
    manual.advance(29900ms);
    ASSERT_TRUE(send_one_cached(*client, call));
    EXPECT_TRUE(client->from_cache);
    EXPECT_EQ(server.api_requests().size(), 1u) << "inside the window: no request";
    manual.advance(100ms);
    ASSERT_TRUE(send_one_cached(*client, call));
    EXPECT_FALSE(client->from_cache);
    EXPECT_EQ(server.api_requests().size(), 2u) << "exactly 30 s is outside the window";
}

TEST_F(OfflineWindow, OnlyAnswersThatAnswerTheirCallsAndPassTheirCheckAreStored) {
    ASSERT_TRUE(send_one_cached(*client, call));
    client->offline_cache->wait_for_writes();
    const Json key = bj::array{call};
    const std::string stored = json::write(*client->offline_cache->get_array(key));
    server.queue_api_answer(Answer::json(R"({"methodResponses":[["Email/get",{"list":[{"id":"m1"}]},"0"]]})"));
    EXPECT_EQ(send_one_cached(*client, call).error(), JmapError::refused("answer does not match its call"));
    server.queue_api_answer(
        Answer::json(R"({"methodResponses":[["Mailbox/get",{"list":[]},"0"],["Mailbox/get",{},"0"]]})"));
    client->from_cache = true;
    auto counted = send_cached(*client, {call}, answer_count(1));
    ASSERT_FALSE(counted) << "a count the reader refuses is no answer, and the stored one does not stand in";
    EXPECT_EQ(counted.error(), JmapError::unavailable("unexpected response count"));
    EXPECT_FALSE(client->from_cache) << "the server did answer";
    EXPECT_EQ(json::write(*client->offline_cache->get_array(key)), stored);
}

TEST_F(OfflineWindow, ClockGoingBackKeepsTheWindowOpenAndMissingEntriesGoOut) {
    fail_transport();
    manual.advance(-5s);
    ASSERT_TRUE(send_one_cached(*client, call));  // no entry yet: sent
    client->offline_cache->wait_for_writes();
    EXPECT_EQ(server.api_requests().size(), 1u);
    fail_transport();
    ASSERT_TRUE(send_one_cached(*client, call));
    EXPECT_EQ(server.api_requests().size(), 1u);
}

TEST_F(OfflineWindow, UnavailableFallsBackButRefusalsNeverTouchTheCache) {
    ASSERT_TRUE(send_one_cached(*client, call));
    client->offline_cache->wait_for_writes();
    server.queue_api_answer(Answer::text(503, "busy"));
    auto fallback = send_one_cached(*client, call);
    ASSERT_TRUE(fallback);
    EXPECT_TRUE(client->from_cache);

    for (Answer refusal :
         {Answer::text(401, ""), Answer::json(R"({"methodResponses":[["error",{"type":"forbidden"},"0"]]})")}) {
        client->from_cache = false;
        server.queue_api_answer(refusal);
        auto result = send_one_cached(*client, call);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().kind(), JmapError::Kind::Unavailable);
        EXPECT_FALSE(client->from_cache);
    }
    const Json uncached = parse(R"(["Mailbox/get",{"accountId":"A1","ids":[]},"0"])");
    server.queue_api_answer(Answer::text(503, "busy"));
    auto missing = send_one_cached(*client, uncached);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), JmapError::unavailable("HTTP 503"));
    EXPECT_FALSE(client->from_cache);
}

class Discovery : public ::testing::Test {
protected:
    test::TempDir temp;
    dirs::Override folders{temp / "config", temp / "cache"};
    test::FakeJmapServer server;

    void SetUp() override {
        credentials::install_default_backend(std::make_shared<credentials::MemoryBackend>());
        server.add_user("me@example.test", "secret");
    }
    std::expected<std::shared_ptr<JmapClient>, JmapError> sign_in(std::string password = "secret",
                                                                  std::chrono::milliseconds wait = 4s) {
        Credentials credentials{server.server_address(), "  me@example.test ", password};
        return fetch_session(build_jmap_agent(), credentials, credentials.server, credentials.email, wait);
    }
};

TEST_F(Discovery, A404ForTheSessionAsksTheWellKnownAddressAndFollowsRedirectsOnlyOnTheSameOrigin) {
    test::HttpServer elsewhere;
    elsewhere.on("GET", "/session", Answer::json("{}"));
    std::atomic<int> asked{0};
    server.http().on("GET", "/.well-known/jmap", [&](const test::RecordedRequest&) {
        return asked++ == 0 ? Answer::redirect(302, elsewhere.url("/session")) : Answer::redirect(301, "/jmap/session");
    });
    // Before any session is cached, so that no fallback hides the refusal.
    server.queue_session_answer(Answer::text(404, "not here"));
    EXPECT_EQ(sign_in().error(), JmapError::unavailable("session moved to another server"));
    EXPECT_TRUE(elsewhere.requests().empty()) << "the credentials stay on the typed origin";

    server.queue_session_answer(Answer::text(404, "not here"));
    auto client = sign_in();
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_EQ((*client)->account_id, "A1");
    EXPECT_EQ(asked, 2);
}

TEST_F(Discovery, TheSessionsApiUrlIsUsedOnlyOnTheTypedOrigin) {
    const Json call = parse(R"(["Mailbox/get",{"accountId":"A1"},"0"])");
    server.http().on("POST", "/api/", Answer::json(R"({"methodResponses":[["Mailbox/get",{"list":[]},"0"]]})"));
    const std::string other_port = std::to_string(std::stoi(server.server_address().substr(17)) + 1);
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/api/", "/api/"},
        {"http://127.0.0.1:" + other_port + "/api/", "/jmap"},
        {"http://mail.example.test/api/", "/jmap"},
        {"/jmap", "/jmap"},
    };
    for (const auto& [api_url, target] : cases) {
        Json session = server.default_session();
        session.as_object()["apiUrl"] = api_url;
        server.set_session(session);
        auto client = sign_in();
        ASSERT_TRUE(client) << api_url;
        EXPECT_TRUE(send_one(**client, call)) << api_url;
        EXPECT_EQ(server.http().requests().back().target, target) << api_url;
    }
}

TEST_F(Discovery, RelativeSessionUrlsResolveAgainstTheAddressThatAnsweredAlsoFromTheCache) {
    Json session = server.default_session();
    session.as_object()["apiUrl"] = "api";
    session.as_object()["uploadUrl"] = "up/{accountId}/";
    server.http().on("GET", "/.well-known/jmap", Answer::redirect(301, "/srv/v1/session"));
    server.http().on("GET", "/srv/v1/session", Answer::json(json::write(session)));
    server.http().on("POST", "/srv/v1/api", Answer::json(R"({"methodResponses":[["Mailbox/get",{"list":[]},"0"]]})"));
    const Json call = parse(R"(["Mailbox/get",{"accountId":"A1"},"0"])");
    const std::string origin = server.server_address();

    server.queue_session_answer(Answer::text(404, "not here"));
    auto online = sign_in();
    ASSERT_TRUE(online) << online.error().display();
    server.queue_session_answer(broken_off(Answer::json(json::write(session))));
    auto offline = sign_in();
    ASSERT_TRUE(offline) << offline.error().display();
    ASSERT_TRUE((*offline)->from_cache);
    for (const auto& client : {*online, *offline}) {
        EXPECT_EQ(client->session_base.href(), origin + "srv/v1/session");
        ASSERT_TRUE(client->api_url);
        EXPECT_EQ(client->api_url->href(), origin + "srv/v1/api");
        const auto upload = session_endpoint(*client, client->upload_template, {{"accountId", "A1"}});
        EXPECT_EQ(upload ? upload->href() : "", origin + "srv/v1/up/A1/");
        EXPECT_TRUE(send_one(*client, call));
        EXPECT_EQ(server.http().requests().back().target, "/srv/v1/api");
    }
}

TEST_F(Discovery, SessionUrlTemplatesAreExpandedEncodedAndUsedOnlyOnTheTypedOrigin) {
    std::string origin = server.server_address();
    origin.pop_back();  // the trailing "/"
    Json session = server.default_session();
    session.as_object()["uploadUrl"] = "/up/{accountId}/";
    session.as_object()["downloadUrl"] = origin + "/down/{accountId}/{blobId}/{name}?accept={type}";
    server.set_session(session);
    auto client = sign_in();
    ASSERT_TRUE(client) << client.error().display();
    const std::string events = "?types={types}&closeafter={closeafter}&ping={ping}";
    const TemplateValues values{{"types", "*"}, {"closeafter", "no"}, {"ping", "30"}, {"name", "a b/ü?#%"}};
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/ev/" + events, origin + "/ev/?types=*&closeafter=no&ping=30"},
        {"ev" + events, origin + "/jmap/ev?types=*&closeafter=no&ping=30"},
        {origin + "/f/{name}?n={name}", origin + "/f/a%20b%2F%C3%BC%3F%23%25?n=a%20b%2F%C3%BC%3F%23%25"},
        {"http://mail.example.test/ev/" + events, ""},
        {"http://me:pw@" + origin.substr(7) + "/ev/", ""},
        {"//mail.example.test/ev/", ""},
        {"{name}", origin + "/jmap/a%20b%2F%C3%BC%3F%23%25"},
        {"/ev/{unknown}", ""},
        {"/ev/{types", ""},
        {"/ev/types}", ""},
        {"", ""},
    };
    for (const auto& [named, expected] : cases) {
        auto endpoint = session_endpoint(**client, named, values);
        EXPECT_EQ(endpoint ? endpoint->href() : "", expected) << named;
    }
    EXPECT_FALSE(session_endpoint(**client, "/d/{blobId}", {{"blobId", ".."}})) << "a dot segment would climb";

    server.http().on("POST", "/up/A1/", Answer::json(R"({"blobId":"b1"})"));
    server.http().on("GET", "/down/A1/b%201/n%C3%A4me.txt", Answer::text(200, "bytes"));
    const test::TempDir files;
    test::write_all(files / "f.txt", "hello");
    EXPECT_EQ(upload_blob(**client, files / "f.txt", "text/plain"), (UploadedBlob{"b1", 5}));
    model::Attachment attachment;
    attachment.blob_id = "b 1";
    attachment.name = "näme.txt";
    attachment.type = "text/plain; charset=utf-8";
    EXPECT_EQ(download_blob_bytes(**client, attachment, [] { return true; }), "bytes");
    auto requests = server.http().requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[requests.size() - 2].target, "/up/A1/");
    EXPECT_EQ(requests.back().target, "/down/A1/b%201/n%C3%A4me.txt?accept=text%2Fplain%3B%20charset%3Dutf-8");
}

TEST_F(Discovery, SessionLimitsTable) {
    struct Case {
        const char* core;  // the core capability's members
        std::uint64_t chunk, set_chunk, upload;
    } cases[] = {
        {R"({})", 500, 500, 50000000},
        {R"({"maxObjectsInGet":0})", 1, 1, 50000000},
        {R"({"maxObjectsInGet":250.0,"maxSizeUpload":0})", 500, 500, 0},
        {R"({"maxObjectsInGet":-5,"maxObjectsInSet":100})", 500, 100, 50000000},
        {R"({"maxObjectsInGet":40,"maxObjectsInSet":4096,"maxSizeUpload":1073741824})", 40, 40, 1073741824},
    };
    for (const auto& c : cases) {
        server.set_session(parse(std::string(R"({"capabilities":{"urn:ietf:params:jmap:core":)") + c.core +
                                 R"(},"primaryAccounts":{"urn:ietf:params:jmap:mail":"A1"},"username":""})"));
        auto client = sign_in();
        ASSERT_TRUE(client) << c.core;
        EXPECT_EQ((*client)->chunk_size, c.chunk) << c.core;
        EXPECT_EQ((*client)->set_chunk_size, c.set_chunk) << c.core;
        EXPECT_EQ((*client)->max_upload_size, c.upload) << c.core;
        EXPECT_EQ((*client)->session_username, "");
        EXPECT_EQ((*client)->login_email, "me@example.test");
        EXPECT_EQ((*client)->account_id, "A1");
    }
    server.set_session(parse(R"({"primaryAccounts":{"urn:ietf:params:jmap:mail":"A1"}})"));
    auto client = sign_in();
    ASSERT_TRUE(client);
    EXPECT_EQ((*client)->chunk_size, 500u);
    EXPECT_EQ((*client)->session_username, "me@example.test");
}

TEST_F(Discovery, Errors) {
    // Before any session is cached, so that no fallback hides the error.
    server.queue_session_answer(Answer::text(200, "not json"));
    EXPECT_EQ(sign_in().error(), JmapError::unavailable("session is not JSON"));
    server.queue_session_answer(Answer::text(502, "bad gateway"));
    EXPECT_EQ(sign_in().error(), JmapError::unavailable("HTTP 502"));
    server.queue_session_answer(broken_off(Answer::json(R"({"primaryAccounts":{}})")));
    EXPECT_EQ(sign_in().error(), JmapError::unavailable("session is not JSON"));
    server.queue_session_answer(overlong(401));
    EXPECT_EQ(sign_in().error(), JmapError::unauthorized());
    EXPECT_EQ(sign_in("wrong").error(), JmapError::unauthorized());
    // A session without a mail account is still stored, and discovery fails.
    server.set_session(parse(R"({"primaryAccounts":{}})"));
    EXPECT_EQ(sign_in().error(), JmapError::unavailable("no mail account in session"));
    server.queue_session_answer(Answer::text(502, "bad gateway"));
    EXPECT_EQ(sign_in().error(), JmapError::unavailable("no mail account in session"));
    Credentials bad{"http://mail.example.test", "me@example.test", "secret"};
    EXPECT_EQ(fetch_session(build_jmap_agent(), bad, bad.server, bad.email, 4s).error(), JmapError::invalid_server());
    EXPECT_EQ(server.http().requests().back().target, "/jmap/session");
}

TEST_F(Discovery, UnreachableServerOpensFromTheCachedSessionOnlyWithTheSamePassword) {
    ASSERT_TRUE(sign_in());  // stores the session
    const std::string address = server.server_address();
    server.queue_session_answer([] {
        Answer a = Answer::text(200, "");
        a.truncate_after = 0;
        a.headers.push_back({"Content-Length", "100"});
        return a;
    }());
    auto cached = sign_in();
    ASSERT_TRUE(cached) << cached.error().display();
    EXPECT_TRUE((*cached)->from_cache);
    {
        std::lock_guard lock((*cached)->failure_mutex);
        EXPECT_TRUE((*cached)->last_failure);
    }
    server.queue_session_answer(Answer::text(503, ""));
    EXPECT_EQ(sign_in("other").error(), JmapError::unavailable("HTTP 503"));
}

TEST_F(Discovery, SlowRefusalAfterACachedOpenSetsTheFlag) {
    ASSERT_TRUE(sign_in());
    Answer slow = Answer::text(401, "late");
    slow.piece_delay = 300ms;
    slow.body = std::string(2, 'x');
    slow.piece_bytes = 1;
    server.queue_session_answer(slow);
    auto client = sign_in("secret", 50ms);
    ASSERT_TRUE(client);
    EXPECT_TRUE((*client)->from_cache);
    EXPECT_TRUE(test::wait_until([&] { return (*client)->is_unauthorized(); }, 2s, 10ms));
}

TEST_F(Discovery, SlowSuccessWithoutCacheIsAwaitedAndStored) {
    Answer slow = Answer::json(json::write(server.default_session()));
    slow.piece_delay = 200ms;
    slow.piece_bytes = 64;
    server.queue_session_answer(slow);
    auto client = sign_in("secret", 20ms);
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_FALSE((*client)->from_cache);
    ASSERT_TRUE((*client)->offline_cache);
    EXPECT_TRUE((*client)->offline_cache->get_session("secret"));
}

}  // namespace
}  // namespace velmor::jmap
