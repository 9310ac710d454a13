// The keyword jobs against the fake server: which messages each command reaches, which
// requests it sends, and how failures end it.
#include "ui/jobs/keywords.h"

#include <gtest/gtest.h>

#include <map>

#include "support/fake_jmap.h"
#include "support/printers.h"

namespace velmor::ui::jobs {
namespace {

using Ids = std::vector<std::string>;

// Thread, mailboxes and keywords are all that the commands choose by, so the other fields keep
// their defaults.
test::FakeEmail message(std::string id, std::string thread, std::set<std::string> mailboxes,
                        std::set<std::string> keywords) {
    test::FakeEmail e;
    e.id = std::move(id);
    e.thread_id = std::move(thread);
    e.mailbox_ids = std::move(mailboxes);
    e.keywords = std::move(keywords);
    return e;
}

// Each API request as its method names joined with "+".
std::vector<std::string> requests(const test::FakeJmapServer& server) {
    std::vector<std::string> out;
    for (const auto& calls : server.api_calls()) {
        std::string names;
        for (const auto& call : calls) names += (names.empty() ? "" : "+") + std::string(call.at(0).as_string());
        out.push_back(names);
    }
    return out;
}

// T1 has five messages in three folders, its row standing for m5; T2 has two; T3 stays out
// of every command.
struct Seeded {
    // At the start m2, m4, m5, n2 and p1 carry "$seen", and m2, m3, n2 and p1 carry "$flagged".
    // The expected lists in the tests are these two with one command applied.
    Seeded() {
        server.add_email(message("m1", "T1", {"inbox"}, {}));
        server.add_email(message("m2", "T1", {"inbox"}, {"$seen", "$flagged"}));
        server.add_email(message("m3", "T1", {"archive"}, {"$flagged"}));
        server.add_email(message("m4", "T1", {"sent"}, {"$seen"}));
        server.add_email(message("m5", "T1", {"inbox"}, {"$seen"}));
        server.add_email(message("n1", "T2", {"inbox"}, {}));
        server.add_email(message("n2", "T2", {"inbox", "work"}, {"$seen", "$flagged"}));
        server.add_email(message("p1", "T3", {"inbox"}, {"$seen", "$flagged"}));
    }

    // The messages that carry the keyword now.
    Ids carrying(const char* keyword) const {
        Ids out;
        // The fixed order lets tests compare whole lists. A message added to the seed has to be
        // added here too, or no check will notice it.
        for (const char* id : {"m1", "m2", "m3", "m4", "m5", "n1", "n2", "p1"})
            if (server.email(id)->keywords.contains(keyword)) out.emplace_back(id);
        return out;
    }

    test::FakeJmapServer server;
    // Must come after the server it is built from.
    std::shared_ptr<jmap::JmapClient> client = test::client_for(server);
};

class KeywordJobs : public ::testing::Test, protected Seeded {};

// Each case checks two things: which messages carry the keyword afterwards, and which requests
// were sent. The second shows when a command looks up the whole conversation and when it uses just
// the message ids it was given.
TEST(KeywordJob, EachCommandReachesItsMessages) {
    // Finding a conversation's messages takes two calls but one round trip, as both travel in the
    // same request.
    const std::string expand = "Thread/get+Email/get";
    struct Case {
        const char* name;
        std::function<KeywordResult(jmap::JmapClient&)> job;
        const char* keyword;
        Ids carrying_after;
        std::vector<std::string> requests;
    } cases[] = {
        {"read marks every message of the conversation in any folder",
         [](auto& c) { return mark_read_job(c, "T1", "m5", true); },
         "$seen",
         {"m1", "m2", "m3", "m4", "m5", "n2", "p1"},
         {expand, "Email/set"}},
        {"unread clears only the row's message",
         [](auto& c) { return mark_read_job(c, "T1", "m5", false); },
         "$seen",
         {"m2", "m4", "n2", "p1"},
         {"Email/set"}},
        {"star flags only the row's message",
         [](auto& c) { return flag_job(c, "m5", "T1", true); },
         "$flagged",
         {"m2", "m3", "m5", "n2", "p1"},
         {"Email/set"}},
        {"unstar clears every flagged message",
         [](auto& c) { return flag_job(c, "m5", "T1", false); },
         "$flagged",
         {"n2", "p1"},
         {expand, "Email/set"}},
        {"read of ticked conversations expands them in one request",
         [](auto& c) {
             // The read jobs take the conversations first and the message ids second. Here m1, m3
             // and n1 gain the keyword, found by one lookup for both conversations.
             return mark_read_selected_job(c, {"T1", "T2"}, {"m5", "n2"}, true);
         },
         "$seen",
         {"m1", "m2", "m3", "m4", "m5", "n1", "n2", "p1"},
         {expand, "Email/set"}},
        {"unread of ticked conversations clears their rows' messages",
         [](auto& c) {
             // Only m5 and n2 are cleared. m2 and m4 stay read though they belong to a ticked
             // conversation, and no lookup is sent.
             return mark_read_selected_job(c, {"T1", "T2"}, {"m5", "n2"}, false);
         },
         "$seen",
         {"m2", "m4", "p1"},
         {"Email/set"}},
        {"star of ticked conversations",
         [](auto& c) {
             // The flag jobs take the message ids first and the conversations second, the reverse
             // of the read jobs. Both are lists of strings, so swapped arguments would still
             // compile.
             return flag_selected_job(c, {"m5", "n1"}, {"T1", "T2"}, true);
         },
         "$flagged",
         {"m2", "m3", "m5", "n1", "n2", "p1"},
         {"Email/set"}},
        {"unstar of ticked conversations",
         [](auto& c) {
             // Here the message ids do not limit the change: m2, m3 and n2 lose the flag though
             // only m5 and n1 were named.
             return flag_selected_job(c, {"m5", "n1"}, {"T1", "T2"}, false);
         },
         "$flagged",
         {"p1"},
         {expand, "Email/set"}},
        {"the reader's loaded messages",
         [](auto& c) {
             // The ids are taken as given, without a lookup, so m3 stays unread although m1 of the
             // same conversation is marked.
             return mark_messages_read_job(c, {"m1", "n1"});
         },
         "$seen",
         {"m1", "m2", "m4", "m5", "n1", "n2", "p1"},
         {"Email/set"}},
        {"read of a conversation with nothing unread sends no change",
         [](auto& c) { return mark_read_job(c, "T3", "p1", true); },
         "$seen",
         {"m2", "m4", "m5", "n2", "p1"},
         {expand}},
        {"unstar of a conversation with nothing flagged sends no change",
         [](auto& c) { return flag_job(c, "m4", "T9", false); },
         "$flagged",
         {"m2", "m3", "n2", "p1"},
         {expand}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case gives the original keywords and an empty request log; both
        // checks below depend on that.
        Seeded fresh;
        auto result = c.job(*fresh.client);
        EXPECT_TRUE(result) << result.error().display();
        EXPECT_EQ(fresh.carrying(c.keyword), c.carrying_after);
        EXPECT_EQ(requests(fresh.server), c.requests);
    }
}

TEST_F(KeywordJobs, ReadSendsOnlyTheUnreadMessagesInChunks) {
    // With one message to a chunk, each Email/set shows a single id, which makes both the
    // selection and its order visible.
    client->set_chunk_size = 1;
    ASSERT_TRUE(mark_read_selected_job(*client, {"T1", "T2"}, {"m5", "n2"}, true));
    // m1, m3 and n1 were unread: one Email/set each, in the server's order.
    std::vector<Ids> updated;
    for (const auto& calls : server.api_calls())
        if (calls.at(0).at(0).as_string() == "Email/set") {
            Ids ids;
            // The update object is keyed by message id, so its keys are the messages this request
            // changes.
            for (const auto& entry : calls.at(0).at(1).at("update").as_object()) ids.emplace_back(entry.key());
            updated.push_back(ids);
        }
    EXPECT_EQ(updated, (std::vector<Ids>{{"m1"}, {"m3"}, {"n1"}}));
}

TEST_F(KeywordJobs, FailuresEndTheJobWithTheirError) {
    // The expansion fails: no keyword change follows.
    server.queue_api_answer(test::Answer::text(503, "busy"));
    auto expansion = mark_read_job(*client, "T1", "m5", true);
    ASSERT_FALSE(expansion);
    EXPECT_EQ(expansion.error(), jmap::JmapError::unavailable("HTTP 503"));
    // The single request is the failed lookup: it is neither repeated nor followed by a change.
    EXPECT_EQ(server.api_calls().size(), 1u);
    EXPECT_EQ(carrying("$seen"), (Ids{"m2", "m4", "m5", "n2", "p1"}));

    // A later chunk fails: the earlier one stays, the ones after it are never sent.
    client->set_chunk_size = 1;
    // The flagged messages go out as m2, m3, n2. m2 is cleared, m3 is refused and n2 is never
    // sent, so m3 and n2 keep their flags, as does p1 outside the command.
    server.fail_set("m3", "forbidden");
    auto chunk = flag_selected_job(*client, {"m5", "n1"}, {"T1", "T2"}, false);
    ASSERT_FALSE(chunk);
    EXPECT_EQ(chunk.error(), jmap::JmapError::refused("forbidden"));
    EXPECT_EQ(carrying("$flagged"), (Ids{"m3", "n2", "p1"}));
}

TEST(KeywordFilters, KeepTheRecordsOrderAndTheirIds) {
    // The last two values of each record are unread and flagged, so "a" is unread and not flagged,
    // and "c" is both.
    const std::vector<model::MessageFlags> records{
        {"a", "T", {"inbox"}, true, false},
        {"b", "T", {"inbox", "work"}, false, true},
        {"c", "T", {}, true, true},
        {"d", "T", {"Work"}, false, false},
    };
    EXPECT_EQ(ids_unread(records), (Ids{"a", "c"}));
    EXPECT_EQ(ids_flagged(records), (Ids{"b", "c"}));
    // Mailbox ids are compared exactly: "d" is in "Work" and does not match "work". A message in
    // several mailboxes, such as "b", is found under each of them.
    EXPECT_EQ(ids_in_mailbox(records, "work"), (Ids{"b"}));
    EXPECT_EQ(ids_in_mailbox(records, "inbox"), (Ids{"a", "b"}));
    EXPECT_TRUE(ids_in_mailbox(records, "").empty());
}

}  // namespace
}  // namespace velmor::ui::jobs
