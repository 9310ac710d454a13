// The reader against the real Cyrus peer: a 250-message conversation opened and paged in, with
// the unread mail of each loaded page marked read on the server; an attachment and a whole
// message saved into a test Downloads folder, beside files of the same name.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "jmap.h"
#include "jmap/changes.h"
#include "platform/json.h"
#include "support/downloads.h"
#include "support/printers.h"
#include "support/test_paths.h"
#include "support/ui/cyrus_workspace.h"
#include "ui/jobs.h"
#include "ui/workspace.h"
#include "when.h"

namespace velmor::ui {
namespace {

namespace bj = boost::json;
using Ids = std::vector<std::string>;

constexpr int thread_length = 250;
// The largest number of messages in one request. At the present length the loops over batches run
// once; a longer thread would be split.
constexpr std::size_t create_batch = 250;

// Unread are the indexes 0, 7, 14 up to 245, and the last, 249, which is no multiple of seven.
// Each page loaded below therefore holds some unread mail, and so does the part not yet loaded.
bool unread_at(int i) { return i % 7 == 0 || i == thread_length - 1; }

// The messages are made on a real server, so their ids are kept in `created` and destroyed after
// each test.
class CyrusReader : public test::CyrusWorkspaceTest {
protected:
    void SetUp() override {
        CyrusWorkspaceTest::SetUp();
        if (IsSkipped()) return;
        // Paths to be revealed are recorded here, which also tells a test that a save has
        // finished.
        workspace::reading_platform().reveal = [this](std::filesystem::path p) { revealed.push_back(std::move(p)); };
    }
    void TearDown() override {
        // The hook holds `this` and lives outside the fixture, so it must be reset before the
        // fixture goes away.
        workspace::reading_platform() = {};
        // After a skipped setup there may be no client. The result is discarded, so a failed
        // cleanup does not fail the test.
        if (client && !created.empty()) (void)jmap::destroy_emails(*client, created);
    }

    // One conversation of `thread_length` replies, each naming the one before, received a
    // second apart and newer than the rest of the Inbox; its thread id.
    std::string create_thread() {
        // The token makes the subject and message ids differ from run to run, so a new thread is
        // not joined to one left by an earlier run.
        const std::string token = std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
        // An hour ahead keeps the thread above mail that arrives during the test, so that it is
        // found among the loaded rows.
        const when::Instant start = std::chrono::system_clock::now() + std::chrono::hours(1);
        std::string thread_id;
        for (std::size_t from = 0; from < std::size_t(thread_length); from += create_batch) {
            bj::object creates;
            for (std::size_t i = from; i < std::min(from + create_batch, std::size_t(thread_length)); ++i) {
                bj::object email{
                    {"mailboxIds", bj::object{{roles.at("inbox"), true}}},
                    {"from", bj::array{bj::object{{"email", "carol@example.org"}}}},
                    {"subject", "Long talk " + token},
                    {"messageId", bj::array{fmt::format("long.{}.{}@example.org", token, i)}},
                    {"receivedAt", when::utc_text(start + std::chrono::seconds(i))},
                    {"bodyValues", bj::object{{"b", bj::object{{"value", fmt::format("Part {}.\r\n", i)}}}}},
                    {"textBody", bj::array{bj::object{{"partId", "b"}, {"type", "text/plain"}}}}};
                // JMAP has no unread flag: a message is unread when "$seen" is absent, so the
                // keyword is set only on the read ones.
                if (!unread_at(int(i))) email["keywords"] = bj::object{{"$seen", true}};
                if (i > 0) {
                    const std::string parent = fmt::format("long.{}.{}@example.org", token, i - 1);
                    email["inReplyTo"] = bj::array{parent};
                    // The references name the first message and the direct parent, not the whole
                    // chain. For i = 1 both are message 0.
                    email["references"] = bj::array{fmt::format("long.{}.0@example.org", token), parent};
                }
                // The creation id "c7" stands for message 7 and is used below to find the server's
                // id for it.
                creates[fmt::format("c{}", i)] = std::move(email);
            }
            auto answer = jmap::send_one(
                *client, bj::array{"Email/set",
                                   bj::object{{"accountId", client->account_id}, {"create", std::move(creates)}}, "0"});
            // The failure is recorded and an empty id returned, since gtest's fatal assertions
            // need a function returning void. The caller must check for it.
            if (!answer) return ADD_FAILURE() << answer.error().display(), std::string();
            // Walking by index, not in the order of the answer, makes created[i] the id of message
            // i. The expected sets and the order check depend on that.
            for (std::size_t i = from; i < std::min(from + create_batch, std::size_t(thread_length)); ++i) {
                const bj::value* made =
                    json::object_member(*answer, "created")
                        ? json::object_member(*answer, "created")->if_contains(fmt::format("c{}", i))
                        : nullptr;
                if (!made) return ADD_FAILURE() << json::write(*answer), std::string();
                created.emplace_back(made->at("id").as_string());
                thread_id = std::string(made->at("threadId").as_string());
            }
        }
        return thread_id;
    }
    // The ids of the created messages that carry "$seen" on the server.
    std::set<std::string> seen_now() {
        // JMAP returns the id even though only the keywords are asked for. A failed request is
        // recorded as a test failure and gives the ids gathered so far.
        std::set<std::string> seen;
        for (std::size_t from = 0; from < created.size(); from += create_batch) {
            bj::array ids;
            for (std::size_t i = from; i < std::min(from + create_batch, created.size()); ++i)
                ids.emplace_back(created[i]);
            auto answer = jmap::send_one(*client, bj::array{"Email/get",
                                                            bj::object{{"accountId", client->account_id},
                                                                       {"ids", std::move(ids)},
                                                                       {"properties", bj::array{"keywords"}}},
                                                            "0"});
            if (!answer) return ADD_FAILURE() << answer.error().display(), seen;
            for (const auto& email : json::array_member(*answer, "list"))
                if (email.at("keywords").as_object().contains("$seen")) seen.emplace(email.at("id").as_string());
        }
        return seen;
    }
    // Mail created as read counts always, unread mail only from index `oldest_loaded` on. With
    // 150, the 22 unread messages 0, 7 up to 147 stay out, leaving 228 ids; with 0 all 250 are
    // expected.
    std::set<std::string> expected_seen(int oldest_loaded) const {
        std::set<std::string> seen;
        for (int i = 0; i < thread_length; ++i)
            if (!unread_at(i) || i >= oldest_loaded) seen.insert(created[std::size_t(i)]);
        return seen;
    }

    template <class F>
    void act(F f) {
        ws.update_in(window.get(), [&](Workspace& w, kit::Context<Workspace>& cx) { f(w, cx); });
    }
    // Until the reader's load and every job have ended.
    void settle() {
        // Changes in flight are waited for as well, because seen_now() asks the server right
        // afterwards and would miss marks still on their way.
        run_until_polled([&] {
            return !state().reading.conversation_loading && state().list.changes_in_flight.count() == 0 &&
                   jobs_in_flight() == 0;
        });
    }
    bool listed(const std::string& thread) const {
        return std::ranges::find(state().list.rows, thread, &model::MessageSummary::thread_id) !=
               state().list.rows.end();
    }

    // Oldest first in the long conversation, so an index is also the position in the thread.
    Ids created;
    std::vector<std::filesystem::path> revealed;
};

TEST_F(CyrusReader, ALongConversationPagesInAndItsUnreadMailIsMarkedRead) {
    const std::string thread = create_thread();
    // Failures inside create_thread() do not end the test. This stops it before created[150] is
    // read from a list that is too short.
    ASSERT_EQ(created.size(), std::size_t(thread_length));
    mount_workspace();
    run_until([&] { return state().list.list_loaded() && listed(thread); });

    act([&](Workspace& w, auto& cx) { w.open_conversation(thread, cx); });
    settle();
    ASSERT_TRUE(state().reading.conversation);
    // The newest 100 of 250 are loaded first, leaving 150 earlier ones, so the oldest shown is
    // message 150. Unread mail before it must stay unread on the server.
    EXPECT_EQ(state().reading.conversation->messages.size(), 100u);
    EXPECT_EQ(state().reading.conversation->earlier, 150u);
    EXPECT_EQ(state().reading.conversation->messages.front().id(), created[150]);
    EXPECT_EQ(seen_now(), expected_seen(150));

    // Each pair gives the oldest index loaded and the count still missing: the second page reaches
    // back from 150 to 50, and the last brings only the remaining 50.
    for (auto [oldest, earlier] : {std::pair{50, 50u}, {0, 0u}}) {
        act([](Workspace& w, auto& cx) { w.load_earlier_messages(cx); });
        settle();
        ASSERT_EQ(state().reading.conversation->messages.size(), std::size_t(thread_length - oldest));
        EXPECT_EQ(state().reading.conversation->earlier, earlier);
        Ids order;
        for (const auto& m : state().reading.conversation->messages) order.push_back(m.id());
        // Comparing with the whole tail of `created` shows that pages join oldest first, without a
        // gap or a repeated message.
        EXPECT_EQ(order, Ids(created.begin() + oldest, created.end()));
        EXPECT_EQ(seen_now(), expected_seen(oldest));
    }
}

TEST_F(CyrusReader, AttachmentsAndMessagesSaveBesideFilesOfTheSameName) {
    test::DownloadsFolder downloads;
    auto id = test::import_message(*client, test::data_dir() / "mail" / "attachment.eml", roles.at("inbox"));
    ASSERT_TRUE(id) << id.error().display();
    // Recorded at once, so the imported message is destroyed even if a later assertion ends the
    // test.
    created.push_back(*id);
    auto message = jmap::get_messages_by_id(*client, Ids{*id}, jmap::open_body_limit);
    ASSERT_TRUE(message && message->size() == 1u);
    ASSERT_EQ(message->front().attachments.size(), 1u);
    const model::Attachment invoice = message->front().attachments.front();
    // Both names are taken before anything is saved, so each save has to choose another.
    test::write_all(downloads.path() / "invoice-12.pdf", "mine");
    test::write_all(downloads.path() / "The invoice for December.eml", "mine too");

    mount_workspace();
    run_until([&] { return state().list.list_loaded(); });
    // The attachment is handed over directly and needs no open conversation. save_eml() is given
    // no message, so the conversation is opened here and must have loaded before that call.
    act([&](Workspace& w, auto& cx) {
        workspace::save_attachment(w, invoice, cx);
        w.open_conversation(message->front().summary.thread_id, cx);
    });
    settle();
    ASSERT_TRUE(state().reading.conversation);
    act([](Workspace& w, auto& cx) { workspace::save_eml(w, cx); });
    settle();
    // Each save ends in one reveal, so two recorded paths mean both files can be compared.
    run_until_polled([&] { return revealed.size() == 2; });

    // A set, because the order in which the two saves finish does not matter.
    std::set<std::filesystem::path> saved(revealed.begin(), revealed.end());
    EXPECT_EQ(saved, (std::set<std::filesystem::path>{downloads.path() / "invoice-12 (1).pdf",
                                                      downloads.path() / "The invoice for December (1).eml"}));
    // The files already there keep their content. The number goes before the extension of the new
    // ones.
    EXPECT_EQ(test::read_all(downloads.path() / "invoice-12.pdf"), "mine");
    EXPECT_EQ(test::read_all(downloads.path() / "The invoice for December.eml"), "mine too");
    // The PDF header at the start shows that the attachment was written decoded, not in its mail
    // transfer encoding.
    EXPECT_EQ(test::read_all(downloads.path() / "invoice-12 (1).pdf").substr(0, 8), "%PDF-1.4");
    auto raw = jmap::get_message_source(*client, *id);
    ASSERT_TRUE(raw);
    // The saved message must equal the server's source byte for byte, with nothing rebuilt from
    // the parsed form.
    EXPECT_EQ(test::read_all(downloads.path() / "The invoice for December (1).eml"), *raw);
}

}  // namespace
}  // namespace velmor::ui
