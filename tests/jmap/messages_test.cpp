// Opening a conversation, loading its earlier messages and whole messages, against the fake server.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cache.h"
#include "jmap.h"
#include "platform/credentials.h"
#include "platform/dirs.h"
#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/printers.h"
#include "support/temp_dir.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;
using test::Answer;

// A message with a plain-text body; `minute` orders the thread.
test::FakeEmail full_email(std::string id, std::string thread_id, int minute, std::string text = "Hello") {
    test::FakeEmail email;
    // The parameter is moved from here, so the lines below read email.id instead.
    email.id = std::move(id);
    email.thread_id = std::move(thread_id);
    email.mailbox_ids = {"inbox"};
    // Minutes past 59 carry into the hour: 100 gives 01:40. Values have to stay below 1440 to
    // remain a valid time.
    email.received_at = fmt::format("2025-01-06T{:02}:{:02}:00Z", minute / 60, minute % 60);
    email.subject = "Subject " + email.id;
    // The one part serves as both text and HTML body, which is how JMAP presents mail that has
    // plain text only. Its partId "1" is the key under which bodyValues holds the text.
    const bj::array text_part{bj::object{{"partId", "1"}, {"blobId", "P" + email.id}, {"type", "text/plain"}}};
    email.extra = {{"textBody", text_part},
                   {"htmlBody", text_part},
                   {"attachments", bj::array{}},
                   {"bodyValues", bj::object{{"1", bj::object{{"value", text}, {"isTruncated", false}}}}}};
    return email;
}

std::vector<std::string> ids_of(const std::vector<model::MailMessage>& messages) {
    std::vector<std::string> ids;
    for (const auto& m : messages) ids.push_back(m.id());
    return ids;
}

// The end is excluded: the prefix "T-" with 0 and 5 gives T-0 to T-4.
std::vector<std::string> numbered(std::string_view prefix, int from, int to) {
    std::vector<std::string> ids;
    for (int i = from; i < to; ++i) ids.push_back(fmt::format("{}{}", prefix, i));
    return ids;
}

// A call is an array of name, arguments and call id, so index 1 holds the arguments. A missing or
// unusable limit comes back as 0, which differs from the limits the tests expect.
std::uint64_t body_limit_of(const bj::value& call) {
    return json::unsigned_member(call.as_array()[1], "maxBodyValueBytes").value_or(0);
}

// The ids an Email/get call asks for.
std::vector<std::string> asked_ids(const bj::value& call) {
    return model::collect_json_strings(json::array_member(call.as_array()[1], "ids"));
}

// Base fixture for the thread tests: a fresh fake server and a client for it. It sets up no
// offline cache, so a failed request has no stored answer to turn to.
class Conversation : public ::testing::Test {
protected:
    test::FakeJmapServer server;
    // Declared after the server because it is built from it. Members are destroyed in reverse
    // order, so the fixture lets go of the client first.
    std::shared_ptr<JmapClient> client = test::client_for(server);

    // A thread of `count` messages "{thread}-0" (oldest) ... "{thread}-{count-1}".
    void add_thread(const std::string& thread_id, int count) {
        // The index is also the minute of receipt, so a higher number is a newer message and the
        // thread's order equals numeric order.
        for (int i = 0; i < count; ++i) server.add_email(full_email(fmt::format("{}-{}", thread_id, i), thread_id, i));
    }
};

TEST_F(Conversation, GetMessageCall) {
    EXPECT_EQ(json::write(get_message(*client, "ids", bj::array{"e1"}, 2097152)),
              R"(["Email/get",{"accountId":"A1","properties":["id","threadId","mailboxIds","keywords","from","to",)"
              R"("cc","replyTo","subject","preview","receivedAt","sentAt","messageId","references","hasAttachment",)"
              R"("textBody","htmlBody","bodyValues","attachments","header:List-Unsubscribe:all",)"
              R"("header:List-Unsubscribe-Post:all","header:Authentication-Results:all","header:DKIM-Signature:all",)"
              R"("header:Disposition-Notification-To:asRaw"],"bodyProperties":["partId","blobId","size","name",)"
              R"("type","charset","disposition","cid"],"fetchTextBodyValues":true,"fetchHTMLBodyValues":true,)"
              R"("maxBodyValueBytes":2097152,"ids":["e1"]},"g"])");
    // With "#ids" the value is a reference, not a list: the server takes the ids from the
    // Thread/get answer in the same request.
    const Json reference = bj::object{{"resultOf", "t"}, {"name", "Thread/get"}, {"path", "/list/0/emailIds"}};
    const auto call = get_message(*client, "#ids", reference, 50331648);
    const auto& arguments = call.as_array()[1].as_object();
    EXPECT_EQ(json::write(arguments.at("#ids")), R"({"resultOf":"t","name":"Thread/get","path":"/list/0/emailIds"})");
    EXPECT_EQ(body_limit_of(call), 50331648u);
    // The ids are the last argument, as in the full text above. A Boost.JSON object keeps
    // insertion order, so the last entry is the one added last.
    EXPECT_EQ(std::prev(arguments.end())->key(), "#ids");
}

// A known count from 1 to 100 lets the thread and its messages be fetched by two chained calls in
// one request. An unknown count, 0 or anything above 100 takes two requests, thread first. The
// count is only a hint: the thread holds 3 messages, and each case returns all of them.
TEST_F(Conversation, KnownCountChoosesOneOrTwoRequests) {
    add_thread("T", 3);
    const struct {
        std::optional<std::uint64_t> known;
        std::size_t requests;
    } cases[] = {{std::nullopt, 2}, {0, 2}, {101, 2}, {1, 1}, {100, 1}};
    std::size_t sent = 0;
    for (const auto& c : cases) {
        auto opened = open_thread(*client, "T", c.known);
        ASSERT_TRUE(opened) << opened.error().display();
        // The server's request list keeps growing, so the number sent before this case is
        // subtracted. The 999 merely labels the case without a known count.
        EXPECT_EQ(server.api_requests().size() - sent, c.requests) << c.known.value_or(999);
        sent = server.api_requests().size();
        EXPECT_EQ(opened->thread_id, "T");
        EXPECT_EQ(ids_of(opened->messages), (std::vector<std::string>{"T-0", "T-1", "T-2"}));
        EXPECT_EQ(opened->earlier, 0u);
        EXPECT_EQ(opened->messages[0].text, "Hello");
    }
    // The last case ran with a known count of 100, so the latest request is the combined one and
    // holds both calls.
    const auto one = server.api_calls().back();
    ASSERT_EQ(one.size(), 2u);
    EXPECT_EQ(json::write(one[0]), R"(["Thread/get",{"accountId":"A1","ids":["T"]},"t"])");
    EXPECT_EQ(body_limit_of(one[1]), 2097152u);
}

TEST_F(Conversation, LongThreadOpensWithItsNewestHundred) {
    add_thread("T", 250);
    auto opened = open_thread(*client, "T", std::nullopt);
    ASSERT_TRUE(opened) << opened.error().display();
    // Of 250 messages the newest 100 are opened, and the 150 left out are reported as earlier.
    EXPECT_EQ(opened->earlier, 150u);
    EXPECT_EQ(ids_of(opened->messages), numbered("T-", 150, 250));
    const auto calls = server.api_calls();
    ASSERT_EQ(calls.size(), 2u);
    // The second request names just those 100 ids, so the older messages are not downloaded and
    // then dropped.
    EXPECT_EQ(asked_ids(calls[1][0]), numbered("T-", 150, 250));
}

TEST_F(Conversation, ThreadGrownPastTheKnownCountKeepsTheNewestHundred) {
    add_thread("T", 150);
    // A count of 100 still allows the single request, but the thread now has 150 messages and its
    // reference covers them all. The cut to the newest 100 is therefore made after the answer
    // arrives, leaving 50 as earlier.
    auto opened = open_thread(*client, "T", 100);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(server.api_requests().size(), 1u);
    EXPECT_EQ(opened->earlier, 50u);
    EXPECT_EQ(ids_of(opened->messages), numbered("T-", 50, 150));
}

TEST_F(Conversation, BodiesOverTheLimitComeBackTruncated) {
    // This is 3145728 bytes, above the opening limit of 2097152, so the text is cut to exactly
    // that limit and marked truncated. The short message in the same answer is unaffected.
    const std::string big(3 << 20, 'a');
    server.add_email(full_email("big", "T", 0, big));
    server.add_email(full_email("small", "T", 1, "short"));
    auto opened = open_thread(*client, "T", 2);
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_EQ(opened->messages.size(), 2u);
    EXPECT_TRUE(opened->messages[0].truncated);
    EXPECT_EQ(opened->messages[0].text.size(), 2097152u);
    EXPECT_FALSE(opened->messages[1].truncated);

    // Asking for the same message with a higher limit returns the entire text and clears the mark.
    auto whole = get_messages_by_id(*client, std::vector<std::string>{"big"}, 50331648);
    ASSERT_TRUE(whole) << whole.error().display();
    ASSERT_EQ(whole->size(), 1u);
    EXPECT_FALSE((*whole)[0].truncated);
    EXPECT_EQ((*whole)[0].text, big);
}

TEST_F(Conversation, OneRequestThatDoesNotServeFallsBackToTwo) {
    add_thread("T", 2);
    // Four ways the combined answer can be of no use: the messages call failed, its answer is
    // absent, the thread lists no emails, or the thread entry is not an object.
    const std::string cases[] = {
        R"({"methodResponses":[["Thread/get",{"list":[{"id":"T","emailIds":["T-0"]}]},"t"],["error",{"type":"serverFail"},"g"]]})",
        R"({"methodResponses":[["Thread/get",{"list":[{"id":"T","emailIds":["T-0"]}]},"t"]]})",
        R"({"methodResponses":[["Thread/get",{"list":[{"id":"T","emailIds":[]}]},"t"],["Email/get",{"list":[]},"g"]]})",
        R"({"methodResponses":[["Thread/get",{"list":["T"]},"t"],["Email/get",{"list":[]},"g"]]})",
    };
    for (const auto& answer : cases) {
        const std::size_t before = server.api_requests().size();
        // The queued answer meets the combined request alone, and the two that follow are answered
        // from the server's own thread. That makes three requests, and T-1 in the result can only
        // come from the later ones, as no queued answer mentions it.
        server.queue_api_answer(Answer::json(answer));
        auto opened = open_thread(*client, "T", 2);
        ASSERT_TRUE(opened) << answer << ": " << opened.error().display();
        EXPECT_EQ(server.api_requests().size() - before, 3u) << answer;
        EXPECT_EQ(ids_of(opened->messages), (std::vector<std::string>{"T-0", "T-1"})) << answer;
    }
}

TEST_F(Conversation, UnknownOrEmptyThreadIsNotFound) {
    // Both roads end the same way: without a count the thread is looked up first, and with a count
    // of 5 the combined request finds nothing either.
    for (std::optional<std::uint64_t> known : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{5}}) {
        auto opened = open_thread(*client, "nothing", known);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error(), JmapError::refused("notFound"));
    }
    // A thread that exists but lists no emails is treated like an unknown one.
    server.queue_api_answer(
        Answer::json(R"({"methodResponses":[["Thread/get",{"list":[{"id":"T","emailIds":[]}]},"t"]]})"));
    EXPECT_EQ(open_thread(*client, "T", std::nullopt).error(), JmapError::refused("notFound"));
    EXPECT_EQ(get_thread_messages(*client, "nothing", 100, {}, 2097152).error(), JmapError::refused("notFound"));
}

TEST_F(Conversation, OtherErrorsEndTheOpening) {
    add_thread("T", 2);
    // An HTTP failure differs from a combined answer that cannot be used: the opening ends after
    // one request, without trying the two-request road. The counts checked here are running
    // totals, 1 and then 2.
    server.queue_api_answer(Answer::text(401, "no"));
    EXPECT_EQ(open_thread(*client, "T", 2).error(), JmapError::unauthorized());
    EXPECT_EQ(server.api_requests().size(), 1u);
    server.queue_api_answer(Answer::text(503, "down"));
    EXPECT_EQ(open_thread(*client, "T", 2).error(), JmapError::unavailable("HTTP 503"));
    EXPECT_EQ(server.api_requests().size(), 2u) << "no offline cache: nothing to fall back on";
}

// Adds an offline cache and a thread of three messages to the base fixture. Tests fill the cache
// through an ordinary call, wait for the writes, then queue 503 answers and repeat the call.
class OfflineConversation : public Conversation {
protected:
    test::TempDir temp;
    // Built from paths inside temp, so it has to be declared after it. It is also destroyed before
    // the temporary directory.
    dirs::Override folders{temp / "config", temp / "cache"};

    void SetUp() override {
        // The memory backend is installed before the cache is opened, and the folder override is
        // already active by then because it is a member of the fixture.
        credentials::install_default_backend(std::make_shared<credentials::MemoryBackend>());
        client->offline_cache = cache::OfflineCache::open(server.server_address(), "me@example.test", true);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // cache pointer without checking it.
        ASSERT_TRUE(client->offline_cache);
        add_thread("T", 3);
    }
    // One queued answer serves one request, so the number has to match the requests expected
    // during the outage. With too few, the next request reaches the working server and the test no
    // longer exercises the cache.
    void go_down(int requests) {
        for (int i = 0; i < requests; ++i) server.queue_api_answer(Answer::text(503, "down"));
    }
};

TEST_F(OfflineConversation, PairAnswerFromTheCache) {
    ASSERT_TRUE(open_thread(*client, "T", 5));
    // Wait until the answer is stored, otherwise the repeated call could look for it too early.
    client->offline_cache->wait_for_writes();
    go_down(1);
    auto opened = open_thread(*client, "T", 5);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(ids_of(opened->messages), (std::vector<std::string>{"T-0", "T-1", "T-2"}));
    // One request went out online and one met the outage. The cached combined answer was enough,
    // so no separate thread and message requests followed.
    EXPECT_EQ(server.api_requests().size(), 2u);
}

TEST_F(OfflineConversation, TwoRequestAnswersFromTheCache) {
    ASSERT_TRUE(open_thread(*client, "T", std::nullopt));
    client->offline_cache->wait_for_writes();
    // The first opening, without a count, stored a thread answer and a messages answer separately.
    // With a count of 5 the combined request fails first and has no stored answer of its own. The
    // thread and messages requests then fail too and are each served from the cache, three
    // failures in all.
    go_down(3);
    auto opened = open_thread(*client, "T", 5);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(ids_of(opened->messages), (std::vector<std::string>{"T-0", "T-1", "T-2"}));
    EXPECT_TRUE(client->from_cache);
}

TEST_F(OfflineConversation, NothingCachedIsTheOutage) {
    go_down(1);
    auto opened = open_thread(*client, "T", 5);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), JmapError::unavailable("HTTP 503"));
    // With nothing stored, the opening stops after the combined request and reports the outage
    // itself.
    EXPECT_EQ(server.api_requests().size(), 1u);
}

// The thread "T" of five messages, T-1 and T-3 unread.
void add_partly_read_thread(test::FakeJmapServer& server) {
    for (int i = 0; i < 5; ++i) {
        auto email = full_email(fmt::format("T-{}", i), "T", i, fmt::format("Body {}", i));
        // Read state comes from the $seen keyword, so leaving it off makes T-1 and T-3 unread.
        if (i != 1 && i != 3) email.keywords = {"$seen"};
        server.add_email(std::move(email));
    }
}

std::vector<std::string> held_ids(const std::vector<model::MailMessage>& messages) {
    std::vector<std::string> ids;
    for (const auto& m : messages)
        if (m.body_held) ids.push_back(m.id());
    return ids;
}

// This kind of opening lists the messages without bodies and then fetches a few bodies in a
// request of their own. That adds one request to either road: two with a known count, three
// without.
TEST_F(Conversation, ShownOpenAsksForTheBodiesOfTheUnreadAndTheNewestOnly) {
    add_partly_read_thread(server);
    const struct {
        std::optional<std::uint64_t> known;
        std::size_t requests;
    } cases[] = {{5, 2}, {std::nullopt, 3}};
    for (const auto& c : cases) {
        const std::size_t sent = server.api_requests().size();
        auto opened = open_thread(*client, "T", c.known, model::DisplayMarkup::built, OpenBodies::shown_open);
        ASSERT_TRUE(opened) << opened.error().display();
        const auto calls = server.api_calls();
        ASSERT_EQ(calls.size() - sent, c.requests) << c.known.value_or(0);
        // The last request fetches the bodies, so the one before it holds the listing. Its last
        // call is the Email/get whether it shares the request with Thread/get or stands alone.
        const auto& listing = calls[sent + c.requests - 2].back().as_array()[1].as_object();
        EXPECT_FALSE(listing.contains("fetchTextBodyValues"));
        EXPECT_FALSE(listing.contains("maxBodyValueBytes"));
        EXPECT_EQ(std::ranges::count(listing.at("properties").as_array(), Json("bodyValues")), 0);
        const auto& bodies = calls.back();
        ASSERT_EQ(bodies.size(), 1u);
        // T-1 and T-3 are asked for because they are unread, and T-4 because it is the newest
        // although it has been read.
        EXPECT_EQ(asked_ids(bodies[0]), (std::vector<std::string>{"T-1", "T-3", "T-4"}));
        EXPECT_EQ(body_limit_of(bodies[0]), open_body_limit);
        EXPECT_EQ(ids_of(opened->messages), numbered("T-", 0, 5));
        // The messages whose bodies were not asked for are still returned, marked as held and with
        // empty text.
        EXPECT_EQ(held_ids(opened->messages), (std::vector<std::string>{"T-0", "T-2"}));
        EXPECT_EQ(opened->messages[0].text, "");
        EXPECT_EQ(opened->messages[3].text, "Body 3");
        EXPECT_EQ(opened->messages[4].text, "Body 4");
        EXPECT_TRUE(opened->messages[1].summary.unread);
    }
}

TEST_F(Conversation, ShownOpenFailsWithItsBodies) {
    add_partly_read_thread(server);
    server.set_script([&](const bj::array& calls) -> std::optional<bj::array> {
        // Matches the request for bodies alone: a single call with explicit ids and a body limit.
        // The listing shares its request with Thread/get and carries no limit, so it passes
        // through to the server's normal answer.
        if (calls.size() == 1 && calls[0].as_array()[1].as_object().contains("ids") &&
            calls[0].as_array()[1].as_object().contains("maxBodyValueBytes"))
            return bj::array{bj::array{"error", bj::object{{"type", "serverFail"}}, "g"}};
        return std::nullopt;
    });
    auto opened = open_thread(*client, "T", 5, model::DisplayMarkup::built, OpenBodies::shown_open);
    // The listing has succeeded by now, but a failure of the bodies still fails the whole opening.
    // No list of messages with their bodies missing is returned.
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), JmapError::refused("serverFail"));
}

TEST(ShownOpenIds, TheUnreadAndTheNewestInListOrder) {
    auto message = [](std::string id, bool unread) {
        model::MailMessage m;
        m.summary.id = std::move(id);
        m.summary.unread = unread;
        return m;
    };
    // The last message in the list counts as the newest. "c" is added though it has been read, and
    // in the next case "b" is both unread and newest yet appears once.
    EXPECT_EQ(shown_open_ids({message("a", true), message("b", false), message("c", false)}),
              (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(shown_open_ids({message("a", false), message("b", true)}), (std::vector<std::string>{"b"}));
    EXPECT_EQ(shown_open_ids({}), std::vector<std::string>{});
}

TEST(FillHeldBodies, OnlyHeldMessagesTakeABodyAndKeepTheirFlags) {
    std::vector<model::MailMessage> loaded(3);
    for (int i = 0; i < 3; ++i) loaded[i].summary.id = fmt::format("m{}", i);
    loaded[0].body_held = loaded[2].body_held = true;
    // The fetched copies keep the default flag, so finding this one still set afterwards shows
    // that just the body is taken over.
    loaded[0].summary.unread = true;
    loaded[1].text = "kept";
    std::vector<model::MailMessage> fetched(3);
    // The fetched list runs m2, m1, m0, the reverse of the loaded one, so a body has to be matched
    // by id and not by position. Index 2 below is therefore m0.
    for (int i = 0; i < 3; ++i) {
        fetched[i].summary.id = fmt::format("m{}", 2 - i);
        fetched[i].text = fmt::format("fetched {}", 2 - i);
    }
    fetched[2].html = "<p>0</p>";
    fetched[2].truncated = true;
    // The ids of the messages filled come back in the loaded order. m1 was not held, so it keeps
    // its own text even though a body for it was fetched.
    EXPECT_EQ(fill_held_bodies(loaded, fetched), (std::vector<std::string>{"m0", "m2"}));
    EXPECT_EQ(loaded[0].text, "fetched 0");
    EXPECT_EQ(loaded[0].html, "<p>0</p>");
    EXPECT_TRUE(loaded[0].truncated);
    EXPECT_TRUE(loaded[0].summary.unread);
    EXPECT_EQ(loaded[1].text, "kept");
    EXPECT_EQ(loaded[2].text, "fetched 2");
    // Filling a message clears its held mark, which is why repeating the call finds nothing to do.
    EXPECT_EQ(held_ids(loaded), std::vector<std::string>{});
    EXPECT_EQ(fill_held_bodies(loaded, fetched), std::vector<std::string>{}) << "nothing held any more";
}

TEST_F(OfflineConversation, HeldBodiesComeInBatchesAndAgainFromTheCache) {
    // Two ids per request split the three held messages into batches of 2 and 1.
    client->chunk_size = 2;
    const std::vector<std::string> held = {"T-0", "T-1", "T-2"};
    auto bodies = get_message_bodies(*client, held);
    ASSERT_TRUE(bodies) << bodies.error().display();
    const auto calls = server.api_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(asked_ids(calls[0][0]), (std::vector<std::string>{"T-0", "T-1"}));
    EXPECT_EQ(asked_ids(calls[1][0]), (std::vector<std::string>{"T-2"}));
    EXPECT_EQ(body_limit_of(calls[1][0]), open_body_limit);
    EXPECT_EQ(ids_of(*bodies), held);
    EXPECT_EQ((*bodies)[2].text, "Hello");
    client->offline_cache->wait_for_writes();

    // The repeated call forms the same two batches, and each failed request is answered by what
    // its counterpart stored. The result has to equal the online one in full, not just in its ids.
    go_down(2);
    auto again = get_message_bodies(*client, held);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(*again, *bodies);
    EXPECT_TRUE(client->from_cache);
}

TEST_F(Conversation, EarlierMessagesSkipWhatIsLoaded) {
    add_thread("T", 8);
    // The number is how many of the newest messages are wanted in total, including those already
    // loaded. The newest 3 of 8 are T-5 to T-7, all loaded, so the thread lookup is the sole
    // request.
    auto none = get_thread_messages(*client, "T", 3, {"T-5", "T-6", "T-7"}, 2097152);
    ASSERT_TRUE(none) << none.error().display();
    EXPECT_TRUE(none->messages.empty());
    EXPECT_EQ(none->total, 8u);
    EXPECT_EQ(server.api_requests().size(), 1u) << "no Email/get";

    // The newest 6 are T-2 to T-7. Leaving out the loaded T-6 and T-7 gives four to fetch, while
    // total still counts the whole thread.
    auto earlier = get_thread_messages(*client, "T", 6, {"T-6", "T-7"}, 2097152);
    ASSERT_TRUE(earlier) << earlier.error().display();
    EXPECT_EQ(ids_of(earlier->messages), (std::vector<std::string>{"T-2", "T-3", "T-4", "T-5"}));
    EXPECT_EQ(earlier->total, 8u);
}

TEST_F(Conversation, EarlierMessagesBatchByChunkOrOneAboveTheOpeningLimit) {
    // The thread lists T-4 first: received the earliest.
    for (int i = 0; i < 5; ++i) server.add_email(full_email(fmt::format("T-{}", i), "T", 100 - i));
    client->chunk_size = 2;
    const struct {
        std::uint64_t body_limit;
        std::vector<std::size_t> batches;
    } cases[] = {{2097152, {2, 2, 1}}, {2097153, {1, 1, 1, 1, 1}}};
    // At a body limit of 2097152 the ids go out by chunk size, so five messages make batches of 2,
    // 2 and 1. One byte more and each message gets a request of its own.
    for (const auto& c : cases) {
        const std::size_t before = server.api_calls().size();
        auto got = get_thread_messages(*client, "T", 100, {}, c.body_limit);
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(ids_of(got->messages), (std::vector<std::string>{"T-4", "T-3", "T-2", "T-1", "T-0"}));
        const auto calls = server.api_calls();
        std::vector<std::size_t> batches;
        // The first new request is the thread lookup, so counting batches starts one after it.
        for (std::size_t i = before + 1; i < calls.size(); ++i) {
            batches.push_back(asked_ids(calls[i][0]).size());
            EXPECT_EQ(body_limit_of(calls[i][0]), c.body_limit);
        }
        EXPECT_EQ(batches, c.batches) << c.body_limit;
    }
}

TEST_F(Conversation, EarlierMessagesIgnoreNonStringIdsAndFailWhole) {
    add_thread("T", 3);
    // Of the four listed entries two are strings, and just those are asked for. The total still
    // counts all four, and T-1 stays out because this answer does not name it.
    server.queue_api_answer(Answer::json(
        R"({"methodResponses":[["Thread/get",{"list":[{"id":"T","emailIds":["T-0",7,null,"T-2"]}]},"t"]]})"));
    auto got = get_thread_messages(*client, "T", 100, {}, 2097152);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(ids_of(got->messages), (std::vector<std::string>{"T-0", "T-2"}));
    EXPECT_EQ(got->total, 4u);
    EXPECT_EQ(asked_ids(server.api_calls().back()[0]), (std::vector<std::string>{"T-0", "T-2"}));

    client->chunk_size = 1;
    int email_gets = 0;
    server.set_script([&](const bj::array& calls) -> std::optional<bj::array> {
        // The counter goes up for Email/get calls alone, since the left side of the condition
        // stops the check for anything else. The first batch is thus answered normally and the
        // second one fails.
        if (calls[0].as_array()[0].as_string() != "Email/get" || ++email_gets < 2) return std::nullopt;
        return bj::array{bj::array{"error", bj::object{{"type", "serverFail"}}, "g"}};
    });
    auto failed = get_thread_messages(*client, "T", 100, {}, 2097152);
    // The first message had already arrived, but one failed batch fails the call and no partial
    // list is returned.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), JmapError::refused("serverFail"));
}

TEST_F(Conversation, WholeMessagesOnePerRequestInTheOrderGiven) {
    add_thread("T", 3);
    // An empty list of ids succeeds at once without sending a request.
    EXPECT_TRUE(get_messages_by_id(*client, {}, 50331648)->empty());
    EXPECT_TRUE(server.api_requests().empty());

    // The ids are given out of thread order on purpose: the result keeps the caller's order
    // instead of sorting by date.
    const std::vector<std::string> ids{"T-2", "T-0", "T-1"};
    auto got = get_messages_by_id(*client, ids, 50331648);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(ids_of(*got), ids);
    ASSERT_EQ(server.api_requests().size(), 3u);
    EXPECT_EQ(asked_ids(server.api_calls()[0][0]), std::vector<std::string>{"T-2"});

    // An empty list in the first answer is not an error, so the second id is still asked for. Its
    // HTTP 500 ends the call before the third, which brings the count from 3 requests to 5.
    server.queue_api_answer(Answer::json(R"({"methodResponses":[["Email/get",{"list":[]},"g"]]})"));
    server.queue_api_answer(Answer::text(500, "broken"));
    auto failed = get_messages_by_id(*client, ids, 50331648);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), JmapError::unavailable("HTTP 500"));
    EXPECT_EQ(server.api_requests().size(), 5u) << "the first failure ends it";
}

TEST(ReadFullMessages, OldestFirstStableAndTolerant) {
    // Times are compared as instants, not as text: 09:00 at +01:00 is 08:00 UTC, and the fraction
    // .000 changes nothing. The three "same" messages therefore tie and keep the order of the
    // list. The entry without an id is dropped.
    auto answer = *json::parse(R"({"list":[
        {"id":"late","receivedAt":"2025-01-06T10:00:00Z"},
        {"id":"same-1","receivedAt":"2025-01-06T09:00:00+01:00"},
        {"id":"early","receivedAt":"2025-01-06T07:00:00Z"},
        {"noid":true},
        {"id":"same-2","receivedAt":"2025-01-06T08:00:00Z"},
        {"id":"same-3","receivedAt":"2025-01-06T08:00:00.000Z"}]})");
    EXPECT_EQ(ids_of(read_full_messages(answer)),
              (std::vector<std::string>{"early", "same-1", "same-2", "same-3", "late"}));
    // A list that is not an array, a missing list and an answer that is not an object are all read
    // as no messages.
    for (const char* none : {R"({"list":{}})", R"({})", "[]", "null"})
        EXPECT_TRUE(read_full_messages(*json::parse(none)).empty()) << none;
}

}  // namespace
}  // namespace velmor::jmap
