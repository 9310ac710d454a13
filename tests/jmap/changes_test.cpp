/*
 * Checks the functions that change mail through JMAP, both by the exact requests they send and by
 * the mail a fake server holds afterwards. A test usually fills a FakeJmapServer, takes a client
 * from it, calls one function, and then reads the recorded calls and the stored messages. Where an
 * unusual answer is the subject, it is queued or scripted instead of coming from stored mail.
 * Limits on the client are lowered so that a few messages already need several requests. The
 * requests are compared as JSON text, so the order of keys and calls counts too.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "jmap/changes.h"
#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/json.h"
#include "support/printers.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;
using model::MoveTarget;
using test::Answer;
using test::FakeEmail;
using Ids = std::vector<std::string>;

// Builds a stored message without keywords. The received time matters when a conversation is read,
// as it decides the order of its messages and which are the newest.
FakeEmail email(std::string id, std::set<std::string> mailboxes, std::string thread = {},
                std::string received = "2025-01-06T09:00:00Z") {
    FakeEmail e;
    e.id = std::move(id);
    e.thread_id = std::move(thread);
    e.mailbox_ids = std::move(mailboxes);
    e.received_at = std::move(received);
    return e;
}

// The method calls of every API request, each request's calls written as one JSON text.
std::vector<std::string> sent(const test::FakeJmapServer& server) {
    std::vector<std::string> out;
    for (const auto& calls : server.api_calls()) out.push_back(json::write(calls));
    return out;
}

// The keys of the "update" object, or the "destroy" ids, of each Email/set request.
std::vector<Ids> set_ids(const test::FakeJmapServer& server) {
    std::vector<Ids> out;
    for (const auto& calls : server.api_calls()) {
        // A JMAP call is an array of name, arguments and call id, so this takes the arguments of
        // the first call in the request. Further calls in the same request are not looked at.
        const bj::object& arguments = calls.at(0).at(1).as_object();
        Ids ids;
        if (auto update = arguments.if_contains("update"))
            for (const auto& entry : update->as_object()) ids.emplace_back(entry.key());
        if (auto destroy = arguments.if_contains("destroy"))
            for (const auto& id : destroy->as_array()) ids.emplace_back(id.as_string());
        // Pushed even when empty, so the position in the result stays the position of the request.
        out.push_back(std::move(ids));
    }
    return out;
}

// Turning a keyword on patches its path to true, turning it off patches it to null, which removes
// the key. The path is a JSON Pointer, where "~" is written "~0" and "/" is written "~1", so the
// keyword "a/b~c" is sent as "a~1b~0c".
TEST(SetKeyword, PatchPathAndValue) {
    struct Case {
        const char* keyword;
        bool on;
        const char* request;
    } cases[] = {
        {"$seen", true, R"([["Email/set",{"accountId":"A1","update":{"e1":{"keywords/$seen":true}}},"s"]])"},
        {"$flagged", false, R"([["Email/set",{"accountId":"A1","update":{"e1":{"keywords/$flagged":null}}},"s"]])"},
        {"a/b~c", true, R"([["Email/set",{"accountId":"A1","update":{"e1":{"keywords/a~1b~0c":true}}},"s"]])"},
    };
    // A new server for each case keeps the list of recorded requests down to the one under test.
    for (const auto& c : cases) {
        test::FakeJmapServer server;
        server.add_email(email("e1", {"inbox"}));
        auto client = test::client_for(server);
        ASSERT_TRUE(set_keyword(*client, Ids{"e1"}, c.keyword, c.on)) << c.keyword;
        EXPECT_EQ(sent(server), std::vector<std::string>{c.request});
        // Looks for the plain keyword, so the escaped path must lead back to the original name on
        // the server.
        EXPECT_EQ(server.email("e1")->keywords.contains(c.keyword), c.on) << c.keyword;
    }
}

TEST(SetKeyword, ChunksOfTheSetLimitInOrder) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    // The two limits differ on purpose, so the groups show which one counts for changes: five ids
    // in sets of two give 2, 2 and 1, while the general limit of three would give 3 and 2.
    client->chunk_size = 3;
    client->set_chunk_size = 2;
    const Ids ids{"e1", "e2", "e3", "e4", "e5"};
    for (const auto& id : ids) server.add_email(email(id, {"inbox"}));
    ASSERT_TRUE(set_keyword(*client, ids, "$seen", true));
    EXPECT_EQ(set_ids(server), (std::vector<Ids>{{"e1", "e2"}, {"e3", "e4"}, {"e5"}}));
    for (const auto& id : ids) EXPECT_TRUE(server.email(id)->keywords.contains("$seen")) << id;
}

// Empty input succeeds without a request. A change that names no folders counts as nothing to do
// as well, so a list made up of such changes sends nothing either.
TEST(SetFamily, NothingToSendSendsNothing) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    const std::vector<MailboxChange> empty_changes{{"e1", {}}, {"e2", {}}};
    EXPECT_TRUE(set_keyword(*client, {}, "$seen", true));
    EXPECT_TRUE(destroy_emails(*client, {}));
    EXPECT_TRUE(move_messages_to(*client, empty_changes, "archive"));
    EXPECT_TRUE(restore_mailboxes(*client, empty_changes, "archive"));
    auto expanded = expand_threads(*client, {});
    ASSERT_TRUE(expanded);
    EXPECT_TRUE(expanded->empty());
    // Covers all five calls above at once, as they share one server.
    EXPECT_TRUE(server.api_requests().empty());
}

// With sets of two the ids go out as e1 e2, e3 e4 and e5. The refusal of e4 ends the run in the
// second request, so e5 is never asked for.
TEST(SetFamily, FirstFailingChunkStopsWithItsError) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    client->set_chunk_size = 2;
    const Ids ids{"e1", "e2", "e3", "e4", "e5"};
    for (const auto& id : ids) server.add_email(email(id, {"inbox"}));
    server.fail_set("e4", "forbidden");
    auto flagged = set_keyword(*client, ids, "$flagged", true);
    ASSERT_FALSE(flagged);
    EXPECT_EQ(flagged.error(), JmapError::refused("forbidden"));
    // Two of the three requests: the one with e5 must not go out after the failure.
    EXPECT_EQ(server.api_requests().size(), 2u);
    // The earlier chunk and the applied entry of the failing one stay; the rest was never sent.
    for (const auto& [id, flag] : {std::pair{"e1", true}, {"e2", true}, {"e3", true}, {"e4", false}, {"e5", false}})
        EXPECT_EQ(server.email(id)->keywords.contains("$flagged"), flag) << id;

    // An id the server no longer has.
    auto destroyed = destroy_emails(*client, Ids{"e1", "gone"});
    ASSERT_FALSE(destroyed);
    EXPECT_EQ(destroyed.error(), JmapError::refused("notFound"));
}

// An update has failed when notUpdated is an object with at least one entry; null, an empty object
// or an array does not count. The first entry decides the error, so overQuota wins over the
// forbidden after it. A missing type is reported as "refused", while an empty one is kept as it
// is.
TEST(SetFamily, FailureMemberRules) {
    struct Case {
        const char* answer;  // the Email/set arguments
        std::optional<JmapError> error;
    } cases[] = {
        {R"({"updated":{"e1":null}})", std::nullopt},
        {R"({"notUpdated":null})", std::nullopt},
        {R"({"notUpdated":{}})", std::nullopt},
        {R"({"notUpdated":[{"type":"x"}]})", std::nullopt},
        {R"({"notUpdated":{"e1":{"type":"overQuota"},"e2":{"type":"forbidden"}}})", JmapError::refused("overQuota")},
        {R"({"notUpdated":{"e1":{}}})", JmapError::refused("refused")},
        {R"({"notUpdated":{"e1":{"type":""}}})", JmapError::refused("")},
        {R"({"notDestroyed":{"e1":{"type":"forbidden"}}})", std::nullopt},  // not the member of an update
    };
    for (const auto& c : cases) {
        test::FakeJmapServer server;
        auto client = test::client_for(server);
        // Doubled braces are literal braces for fmt; the single pair takes the arguments of the
        // case.
        server.queue_api_answer(Answer::json(fmt::format(R"({{"methodResponses":[["Email/set",{},"s"]]}})", c.answer)));
        auto result = set_keyword(*client, Ids{"e1"}, "$seen", true);
        if (c.error) {
            ASSERT_FALSE(result) << c.answer;
            EXPECT_EQ(result.error(), *c.error) << c.answer;
        } else {
            // error() may be used here because gtest evaluates the streamed message only when the
            // expectation fails, and then there is an error to read.
            EXPECT_TRUE(result) << c.answer << ": " << result.error().display();
        }
    }
}

// Shows the two levels of failure: an HTTP status becomes unavailable, while a method error inside
// a successful response becomes refused with its type.
TEST(SetFamily, TransportAndMethodErrorsEndTheRun) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    // With one id per request, each destroy_emails call would need two requests. Each must stop
    // after its first, which gives the total of two at the end.
    client->set_chunk_size = 1;
    server.queue_api_answer(Answer::text(500, "down"));
    auto down = destroy_emails(*client, Ids{"e1", "e2"});
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), JmapError::unavailable("HTTP 500"));
    server.queue_api_answer(Answer::json(R"({"methodResponses":[["error",{"type":"requestTooLarge"},"s"]]})"));
    auto refused = destroy_emails(*client, Ids{"e1", "e2"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), JmapError::refused("requestTooLarge"));
    EXPECT_EQ(server.api_requests().size(), 2u);
}

TEST(MoveMessages, MoveAndUndoPutEveryMessageBack) {
    // A conversation seen in a search: m1 in A, the target T and B; m2 in the folder "x/y~z";
    // m3 in nothing.
    test::FakeJmapServer server;
    server.add_email(email("m1", {"A", "T", "B"}, "t1"));
    server.add_email(email("m2", {"x/y~z"}, "t1"));
    server.add_email(email("m3", {}, "t1"));
    auto client = test::client_for(server);
    auto messages = expand_threads(*client, Ids{"t1"});
    ASSERT_TRUE(messages) << messages.error().display();
    // No source folder is given, as in a search, so a message is moved out of each folder it is
    // in, not out of one.
    const MoveContext move{std::nullopt, MoveTarget{MoveTarget::Kind::Folder, "T"}, "inbox", "trash", "T"};
    const auto changes = collect_mailbox_updates(*messages, move);
    // The entry for m1 keeps T although T is also the target; without it the undo could not tell
    // that m1 was there before. m3 is in no folder and yields no entry.
    ASSERT_EQ(changes, (std::vector<MailboxChange>{{"m1", {"A", "B", "T"}}, {"m2", {"x/y~z"}}}));

    // Each folder a message was in is patched to null, except the target, which is set to true.
    // For m1 that means A and B go and T stays.
    ASSERT_TRUE(move_messages_to(*client, changes, "T"));
    EXPECT_EQ(sent(server).back(), R"([["Email/set",{"accountId":"A1","update":{)"
                                   R"("m1":{"mailboxIds/A":null,"mailboxIds/B":null,"mailboxIds/T":true},)"
                                   R"("m2":{"mailboxIds/x~1y~0z":null,"mailboxIds/T":true}}},"s"]])");
    EXPECT_EQ(server.email("m1")->mailbox_ids, std::set<std::string>{"T"});
    EXPECT_EQ(server.email("m2")->mailbox_ids, std::set<std::string>{"T"});

    // The undo treats the target by message: m1 was in T before and keeps it, m2 was not and loses
    // it. Clearing T for both would leave m1 in A and B only.
    ASSERT_TRUE(restore_mailboxes(*client, changes, "T"));
    EXPECT_EQ(sent(server).back(), R"([["Email/set",{"accountId":"A1","update":{)"
                                   R"("m1":{"mailboxIds/A":true,"mailboxIds/B":true,"mailboxIds/T":true},)"
                                   R"("m2":{"mailboxIds/T":null,"mailboxIds/x~1y~0z":true}}},"s"]])");
    EXPECT_EQ(server.email("m1")->mailbox_ids, (std::set<std::string>{"A", "B", "T"}));
    EXPECT_EQ(server.email("m2")->mailbox_ids, std::set<std::string>{"x/y~z"});
    EXPECT_EQ(server.email("m3")->mailbox_ids, std::set<std::string>{});
}

// The empty entry of e2 is dropped before the list is divided, so the first request is filled up
// with e1 and e3. Dropping it afterwards would send e1 alone.
TEST(MoveMessages, ChunksSkipUnchangedEntries) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    client->set_chunk_size = 2;
    const std::vector<MailboxChange> changes{{"e1", {"in"}}, {"e2", {}}, {"e3", {"in"}}, {"e4", {"in"}}};
    // The server has e2 in "in" although its change is empty, so finding it there later shows that
    // it was left alone.
    for (const auto& c : changes) server.add_email(email(c.email_id, {"in"}));
    ASSERT_TRUE(move_messages_to(*client, changes, "archive"));
    EXPECT_EQ(set_ids(server), (std::vector<Ids>{{"e1", "e3"}, {"e4"}}));
    EXPECT_EQ(server.email("e2")->mailbox_ids, std::set<std::string>{"in"});
    EXPECT_EQ(server.email("e4")->mailbox_ids, std::set<std::string>{"archive"});
}

// Thread/get and Email/get travel in one request. "#ids" is a JMAP back reference: the server
// fills it with the emailIds of the threads that call "t" has just returned, which saves a round
// trip.
TEST(ExpandThreads, OneRequestOfChainedCalls) {
    test::FakeJmapServer server;
    server.add_email(email("a1", {"in"}, "ta", "2025-01-01T00:00:00Z"));
    server.add_email(email("a2", {"sent"}, "ta", "2025-01-02T00:00:00Z"));
    server.add_email(email("b1", {"in"}, "tb"));
    auto client = test::client_for(server);
    auto messages = expand_threads(*client, Ids{"tb", "ta"});
    ASSERT_TRUE(messages) << messages.error().display();
    EXPECT_EQ(
        sent(server),
        std::vector<std::string>{
            R"([["Thread/get",{"accountId":"A1","ids":["tb","ta"]},"t"],)"
            R"(["Email/get",{"accountId":"A1","#ids":{"resultOf":"t","name":"Thread/get","path":"/list/*/emailIds"},)"
            R"("properties":["id","threadId","mailboxIds","keywords"]},"g"]])"});
    // The result follows the order of the conversations asked for, tb before ta, and within ta the
    // older message comes first.
    ASSERT_EQ(messages->size(), 3u);
    EXPECT_EQ((*messages)[0].id, "b1");
    EXPECT_EQ((*messages)[1].id, "a1");
    EXPECT_EQ((*messages)[2].mailbox_ids, Ids{"sent"});
    EXPECT_EQ((*messages)[2].thread_id, "ta");
}

TEST(ExpandThreads, TwoStepsWhenTheChainIsRefused) {
    // The combined Email/get names five ids, more than the server takes: it is refused, and
    // the fallback asks for the newest two of each conversation, two ids per request.
    test::FakeJmapServer server;
    server.set_max_objects_in_get(2);
    for (int i = 1; i <= 3; ++i)
        server.add_email(email(fmt::format("a{}", i), {"in"}, "ta", fmt::format("2025-01-0{}T00:00:00Z", i)));
    server.add_email(email("b1", {"in"}, "tb"));
    server.add_email(email("c1", {"in"}, "tc"));
    auto client = test::client_for(server);
    client->chunk_size = 2;
    // Different from chunk_size, so the pairs of ids in the requests below show that reading goes
    // by chunk_size and not by the limit for changes.
    client->set_chunk_size = 1;
    auto messages = expand_threads(*client, Ids{"ta", "tb", "tc"});
    ASSERT_TRUE(messages) << messages.error().display();
    const auto calls = server.api_calls();
    // One refused combined request, one Thread/get, and two Email/get requests for the four ids
    // that remain.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(json::write(calls[1]), R"([["Thread/get",{"accountId":"A1","ids":["ta","tb","tc"]},"t"]])");
    EXPECT_EQ(
        json::write(calls[2]),
        R"([["Email/get",{"accountId":"A1","ids":["a2","a3"],"properties":["id","threadId","mailboxIds","keywords"]},"g"]])");
    // A request may span conversations: b1 and c1 share one. a1 is missing from the result because
    // ta has three messages and only its newest two are read.
    EXPECT_EQ(json::write(calls[3].at(0).at(1).at("ids")), R"(["b1","c1"])");
    Ids ids;
    for (const auto& m : *messages) ids.push_back(m.id);
    EXPECT_EQ(ids, (Ids{"a2", "a3", "b1", "c1"}));
}

TEST(ExpandThreads, FailuresOfEachStep) {
    // The request succeeds and Thread/get is answered, but the Email/get chained to it is refused.
    // This is the answer that sets off the fallback.
    const std::string refused =
        R"({"methodResponses":[["Thread/get",{},"t"],["error",{"type":"invalidResultReference"},"g"]]})";
    // Each case gives the answers in the order the requests will take them, the number of requests
    // expected, and the final error. No error means success with an empty list.
    struct Case {
        std::vector<Answer> answers;
        std::size_t requests;
        std::optional<JmapError> error;
    } cases[] = {
        // No fallback for a failure of the request itself.
        {{Answer::text(503, "busy")}, 1, JmapError::unavailable("HTTP 503")},
        {{Answer::json(refused), Answer::json(R"({"methodResponses":[["error",{"type":"serverFail"},"t"]]})")},
         2,
         JmapError::refused("serverFail")},
        // A fallback Email/get that fails drops what was read.
        {{Answer::json(refused),
          Answer::json(R"({"methodResponses":[["Thread/get",{"list":[{"id":"ta","emailIds":["a1"]}]},"t"]]})"),
          Answer::text(500, "")},
         3,
         JmapError::unavailable("HTTP 500")},
        // One answer where two were asked for: the two steps, here with an empty thread list.
        {{Answer::json(R"({"methodResponses":[["Thread/get",{},"t"]]})"),
          Answer::json(R"({"methodResponses":[["Thread/get",{"list":"no"},"t"]]})")},
         2,
         std::nullopt},
    };
    for (const auto& c : cases) {
        test::FakeJmapServer server;
        for (const auto& a : c.answers) server.queue_api_answer(a);
        auto client = test::client_for(server);
        auto messages = expand_threads(*client, Ids{"ta"});
        // The count tells the paths apart: one request means no fallback was tried, two or three
        // show how far the fallback got.
        EXPECT_EQ(server.api_requests().size(), c.requests);
        if (c.error) {
            ASSERT_FALSE(messages);
            EXPECT_EQ(messages.error(), *c.error);
        } else {
            ASSERT_TRUE(messages) << messages.error().display();
            // The "list" in the last case is a string, which is read as an empty list. With no
            // messages to ask for, no Email/get follows.
            EXPECT_TRUE(messages->empty());
        }
    }
}

// Each pass asks for one page of ids and destroys them, until a query comes back empty. Five
// messages at two per page take passes of 2, 2 and 1.
TEST(EmptyFolder, PagesThroughTheFolder) {
    test::FakeJmapServer server;
    for (int i = 0; i < 5; ++i) server.add_email(email(fmt::format("t{}", i), {"trash"}));
    server.add_email(email("keep", {"inbox"}));
    auto client = test::client_for(server);
    client->chunk_size = 2;
    auto count = empty_folder(*client, "trash");
    ASSERT_TRUE(count) << count.error().display();
    EXPECT_EQ(*count, 5u);
    const auto requests = sent(server);
    ASSERT_EQ(requests.size(), 7u);  // three queries with ids and their destroys, then an empty query
    EXPECT_EQ(requests[0], R"([["Email/query",{"accountId":"A1","filter":{"inMailbox":"trash"},"limit":2},"q"]])");
    EXPECT_EQ(requests[1], R"([["Email/set",{"accountId":"A1","destroy":["t0","t1"]},"s"]])");
    // The last query is the same as the first. It needs no position, since destroyed messages drop
    // out of the folder and the next page is again at the start.
    EXPECT_EQ(requests[6], requests[0]);
    EXPECT_TRUE(server.email("keep"));

    auto again = empty_folder(*client, "trash");
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
    // A folder that is already empty costs a single query and no destroy: seven requests before,
    // eight now.
    EXPECT_EQ(sent(server).size(), 8u);
}

TEST(EmptyFolder, StopsAfterTwoHundredPassesOrAtAFailure) {
    test::FakeJmapServer server;
    // A server whose folder never gets empty: each query returns the same ids and each destroy
    // reports success. Without a limit on the passes the loop would not end.
    server.set_script([](const bj::array& calls) -> std::optional<bj::array> {
        const auto name = calls.at(0).at(0).as_string();
        if (name == "Email/query")
            return bj::array{bj::array{"Email/query", bj::object{{"ids", bj::array{"x", 3, "y"}}}, "q"}};
        return bj::array{bj::array{"Email/set", bj::object{{"destroyed", bj::array{"x", "y"}}}, "s"}};
    });
    auto client = test::client_for(server);
    auto count = empty_folder(*client, "junk");
    // Reaching the limit is not an error; the count so far is returned.
    ASSERT_TRUE(count);
    // The number 3 among the ids is not a string and is skipped, which leaves two ids per pass,
    // and 200 passes count 400. The request total is 400 as well, but from one query and one
    // destroy in each pass.
    EXPECT_EQ(*count, 400u);
    EXPECT_EQ(server.api_requests().size(), 400u);

    // A refused destroy has to end the loop, because j1 would stay in the folder and be found
    // again by each following query.
    test::FakeJmapServer failing;
    failing.add_email(email("j1", {"junk"}));
    failing.fail_set("j1", "forbidden");
    auto client2 = test::client_for(failing);
    auto refused = empty_folder(*client2, "junk");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), JmapError::refused("forbidden"));
}

// A message leaving a deleted folder keeps its other folders and goes to the inbox only if it has
// none. Other folders are judged by key, so {"other":false} still counts as one. Missing or
// malformed mailboxIds count as no folder, and an element without a string id adds nothing.
TEST(MoveOutPatch, LeavesTheDeletedFolder) {
    struct Case {
        const char* element;
        const char* update;
    } cases[] = {
        {R"({"id":"m1","mailboxIds":{"gone/1":true,"other":true}})", R"({"m1":{"mailboxIds/gone~11":null}})"},
        {R"({"id":"m1","mailboxIds":{"gone/1":true}})",
         R"({"m1":{"mailboxIds/gone~11":null,"mailboxIds/inbox":true}})"},
        {R"({"id":"m1","mailboxIds":{"other":false}})", R"({"m1":{"mailboxIds/gone~11":null}})"},
        {R"({"id":"m1","mailboxIds":[]})", R"({"m1":{"mailboxIds/gone~11":null,"mailboxIds/inbox":true}})"},
        {R"({"id":"m1"})", R"({"m1":{"mailboxIds/gone~11":null,"mailboxIds/inbox":true}})"},
        {R"({"id":7,"mailboxIds":{"gone/1":true}})", R"({})"},
        {R"(["m1"])", R"({})"},
    };
    for (const auto& c : cases) {
        bj::object update;
        // The plain id is there to compare with the keys of mailboxIds, the paths to write into
        // the patch. Escaping turns "gone/1" into "gone~11", which is "gone", "~1" and "1". The
        // deletion writes into update, so update has to outlive it.
        const FolderDeletion deletion{"gone/1", mailbox_path("gone/1"), mailbox_path("inbox"), update};
        move_out_patch(deletion, test::js(c.element));
        EXPECT_EQ(json::write(update), c.update) << c.element;
    }
    // The same message given twice: the second patch replaces the first and is not merged with it.
    // The first alone would add the inbox; the second has folder x as well, so only the removal
    // remains.
    bj::object update;
    const FolderDeletion deletion{"gone", mailbox_path("gone"), mailbox_path("inbox"), update};
    move_out_patch(deletion, test::js(R"({"id":"m1","mailboxIds":{"gone":true}})"));
    move_out_patch(deletion, test::js(R"({"id":"m1","mailboxIds":{"gone":true,"x":true}})"));
    EXPECT_EQ(json::write(update), R"({"m1":{"mailboxIds/gone":null}})");
}

// Only builds the call and sends nothing. The id "e/1" stays unescaped, as it is a plain value in
// "ids" and not part of a patch path.
TEST(EmailStateGetCall, ReadsFoldersAndKeywords) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    EXPECT_EQ(json::write(email_state_get_call(*client, "e/1")),
              R"(["Email/get",{"accountId":"A1","ids":["e/1"],"properties":["id","mailboxIds","keywords"]},"g"])");
}

}  // namespace
}  // namespace velmor::jmap
