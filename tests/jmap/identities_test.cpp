// Reading identities through the client's minute-long cache, and writing signatures.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "jmap.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/printers.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using test::Answer;

// Runs the identity calls on a hand-moved clock, so cache expiry is tested without waiting.
// Declaration order matters: the override reads the manual clock and the client is built from the
// server, so each must come after what it uses.
class Identities : public ::testing::Test {
protected:
    clock::ManualClock manual;
    clock::Override override_clock{[this] { return manual.now(); }};
    test::FakeJmapServer server;
    std::shared_ptr<JmapClient> client = test::client_for(server);

    void SetUp() override { server.add_identity({"i1", "Me", "me@example.test", "-- Me", "<p>-- Me</p>"}); }

    // A read served from the cache sends no request, so an unchanged count is the proof of reuse.
    std::size_t identity_gets() const {
        std::size_t n = 0;
        for (const auto& calls : server.api_calls())
            if (!calls.empty() && calls[0].as_array()[0].as_string() == "Identity/get") ++n;
        return n;
    }
    // Takes the patch for i1 from the last request sent, so call it right after set_signature,
    // before another request goes out.
    bj::value sent_update() const { return server.api_calls().back()[0].as_array()[1].at("update").at("i1"); }
};

TEST_F(Identities, ReadAndReusedForAMinute) {
    auto first = get_identities(*client);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(*first, (std::vector<model::Identity>{{"i1", "Me", "me@example.test", "-- Me", "<p>-- Me</p>"}}));
    EXPECT_EQ(json::write(server.api_calls()[0][0]), R"(["Identity/get",{"accountId":"A1"},"i"])");
    manual.advance(10s);
    EXPECT_EQ(get_identities(*client), first);
    EXPECT_EQ(identity_gets(), 1u);
    // The clock now stands 10 seconds before the fetch. A negative age must count as fresh, or a
    // clock correction would cause needless requests.
    manual.advance(-20s);
    EXPECT_TRUE(get_identities(*client));
    EXPECT_EQ(identity_gets(), 1u) << "a clock going back counts as no time passed";
    // This brings the clock from -10 to 61 seconds after the first fetch, just past the minute, so
    // the list is fetched again.
    manual.advance(71s);
    EXPECT_TRUE(get_identities(*client));
    EXPECT_EQ(identity_gets(), 2u);
}

TEST_F(Identities, NoListIsEmptyAndCachedAndErrorsKeepTheCache) {
    // An answer without a "list" member is a success with no identities. It is cached like another
    // result, so the second read sends nothing.
    server.queue_api_answer(Answer::json(R"({"methodResponses":[["Identity/get",{"accountId":"A1"},"i"]]})"));
    auto none = get_identities(*client);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(get_identities(*client)->empty());
    EXPECT_EQ(server.api_requests().size(), 1u);

    // The cached empty list has now expired. The failed fetch is reported to the caller, who does
    // not get the old list in its place.
    manual.advance(61s);
    server.queue_api_answer(Answer::text(500, "broken"));
    EXPECT_EQ(get_identities(*client).error(), JmapError::unavailable("HTTP 500"));
    std::lock_guard lock(client->identity_mutex);
    ASSERT_TRUE(client->identity_cache.list) << "the expired list stays stored";
}

// Outer white space is trimmed, including the no-break space, and CRLF or a lone CR becomes LF.
// Blank input gives an empty HTML signature, not an empty paragraph. For "  a\r\nb\rc \n" the text
// is "a\nb\nc", and in the HTML each LF gains a <br> before it. Escaping touches just the HTML
// form.
TEST_F(Identities, SignatureIsPreparedAndItsHtmlEscaped) {
    const struct {
        const char* typed;
        const char* text;
        const char* html;
    } cases[] = {
        {"", "", ""},
        {" \t\n\u00a0", "", ""},
        {"  a\r\nb\rc \n", "a\nb\nc", "<p>a<br>\nb<br>\nc</p>"},
        {"Ann <ann@example.test> & co", "Ann <ann@example.test> & co", "<p>Ann &lt;ann@example.test&gt; &amp; co</p>"},
    };
    for (const auto& c : cases) {
        auto set = set_signature(*client, "i1", c.typed);
        ASSERT_TRUE(set) << c.typed << ": " << set.error().display();
        EXPECT_EQ(json::write(sent_update()), fmt::format(R"({{"textSignature":{},"htmlSignature":{}}})",
                                                          json::quote(c.text), json::quote(c.html)));
        EXPECT_EQ(server.identities()[0].text_signature, c.text);
    }
    EXPECT_EQ(json::write(server.api_calls().back()[0].as_array()[0]), R"("Identity/set")");
    EXPECT_EQ(json::write(server.api_calls().back()[0].as_array()[2]), R"("s")");
}

TEST_F(Identities, SignatureChangeEmptiesTheCacheWhateverItsOutcome) {
    const std::string answers[] = {
        R"({"methodResponses":[["Identity/set",{"updated":{"i1":null}},"s"]]})",
        R"({"methodResponses":[["Identity/set",{"notUpdated":{"i1":{"type":"forbidden"}}},"s"]]})",
    };
    for (const auto& answer : answers) {
        ASSERT_TRUE(get_identities(*client));
        // In the second round the read above is served from the cache filled by the first.
        // Counting after it keeps the expected difference at one in both rounds.
        const auto before = identity_gets();
        server.queue_api_answer(Answer::json(answer));
        (void)set_signature(*client, "i1", "x");
        ASSERT_TRUE(get_identities(*client));
        EXPECT_EQ(identity_gets(), before + 1) << answer;
    }
    // The last read of the loop left a list stored, so finding none below shows that the failed
    // change removed it. A failed request may still have reached the server, so the old list
    // cannot be relied on.
    server.queue_api_answer(Answer::text(503, "down"));
    EXPECT_EQ(set_signature(*client, "i1", "x").error(), JmapError::unavailable("HTTP 503"));
    EXPECT_FALSE(client->identity_cache.list);
}

// A change succeeds only when the answer confirms i1 itself. A string type under i1 is passed on
// as it is, even when empty. A type that is not a string, an entry for another identity or no
// entry at all falls back to "refused".
TEST_F(Identities, RefusedSignatureChanges) {
    const struct {
        const char* arguments;
        JmapError error;
    } cases[] = {
        {R"({"notUpdated":{"i1":{"type":"forbidden"}}})", JmapError::refused("forbidden")},
        {R"({"notUpdated":{"i1":{"type":""}}})", JmapError::refused("")},
        {R"({"notUpdated":{"i1":{"type":7}}})", JmapError::refused("refused")},
        {R"({"notUpdated":{"other":{"type":"forbidden"}}})", JmapError::refused("refused")},
        {R"({"updated":{"other":null}})", JmapError::refused("refused")},
        {R"({})", JmapError::refused("refused")},
    };
    for (const auto& c : cases) {
        server.queue_api_answer(
            Answer::json(fmt::format(R"({{"methodResponses":[["Identity/set",{},"s"]]}})", c.arguments)));
        auto set = set_signature(*client, "i1", "x");
        ASSERT_FALSE(set) << c.arguments;
        EXPECT_EQ(set.error(), c.error) << c.arguments;
    }
    // An error for the whole method call carries its own type, which is reported in the same way
    // as a refusal of the identity.
    server.queue_api_answer(Answer::json(R"({"methodResponses":[["error",{"type":"unknownMethod"},"s"]]})"));
    EXPECT_EQ(set_signature(*client, "i1", "x").error(), JmapError::refused("unknownMethod"));
}

// Two latches fix the order of the race: the list request reaches the server, the signature change
// runs to its end, and then the list is answered. That list may hold the old signature, so storing
// it would undo the emptying of the cache.
TEST(IdentityRace, AListFetchedDuringASignatureChangeIsNotStored) {
    test::HttpServer http;
    std::latch fetch_arrived(1);
    std::latch signature_done(1);
    http.on("POST", "/jmap", [&](const test::RecordedRequest& request) {
        if (request.body.find("Identity/get") == std::string::npos)
            return Answer::json(R"({"methodResponses":[["Identity/set",{"updated":{"i1":null}},"s"]]})");
        // The first list request is held here while the count is still 0. Later ones find a higher
        // count and are answered at once.
        if (http.request_count() == 0) {
            fetch_arrived.count_down();
            signature_done.wait();
        }
        return Answer::json(
            R"({"methodResponses":[["Identity/get",{"list":[{"id":"i1","email":"me@example.test"}]},"i"]]})");
    });
    auto client = std::make_shared<JmapClient>();
    client->server_url = *normalize_server(http.url("/"));
    client->account_id = "A1";

    // Starts as an error because a default value would be a successful empty list, hiding a thread
    // that never stored its result.
    std::expected<std::vector<model::Identity>, JmapError> fetched = std::unexpected(JmapError::invalid_server());
    std::thread fetch([&] { fetched = get_identities(*client); });
    fetch_arrived.wait();
    // A fatal check would return here with the handler still blocked and the thread not joined,
    // which ends the whole program.
    EXPECT_TRUE(set_signature(*client, "i1", "new"));
    signature_done.count_down();
    fetch.join();
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_EQ(fetched->size(), 1u);
    {
        std::lock_guard lock(client->identity_mutex);
        // The waiting caller still gets its list, but the cache stays empty.
        EXPECT_FALSE(client->identity_cache.list);
    }
    // Third request, after the held list and the signature change. Nothing changed meanwhile, so
    // this list is stored and the next read adds no request.
    ASSERT_TRUE(get_identities(*client));
    EXPECT_EQ(http.request_count(), 3u);
    ASSERT_TRUE(get_identities(*client));
    EXPECT_EQ(http.request_count(), 3u) << "the list fetched after the change is kept";
}

}  // namespace
}  // namespace velmor::jmap
