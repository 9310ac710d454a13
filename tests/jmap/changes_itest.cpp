// Keywords, moves, destroys, emptying a folder and held sends against the real Cyrus peer.
// Seeded mail is put back as it was; what a test destroys it has created itself, in bob's
// mailbox where the destruction is wholesale.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "jmap.h"
#include "jmap/changes.h"
#include "jmap/folders.h"
#include "jmap/scheduled.h"
#include "platform/credentials.h"
#include "platform/dirs.h"
#include "platform/json.h"
#include "support/printers.h"
#include "support/temp_dir.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using Ids = std::vector<std::string>;

// Fixture for tests against a live server. Each test signs in on its own and works through the
// JmapClient it gets back. The helpers record a non-fatal failure and return an empty result,
// because a fatal gtest assertion cannot be used in a function that returns a value. Callers
// therefore have to check what they get before using it.
class CyrusChanges : public ::testing::Test {
protected:
    test::TempDir temp;
    // Has to stay below temp: members are initialised in the order of declaration, and both paths
    // are built from temp. Destruction runs the other way, so the override ends before the
    // directory object does.
    dirs::Override folders{temp / "config", temp / "cache"};
    std::map<std::string, std::string> passwords;

    void SetUp() override {
        const char* server = std::getenv("VELMOR_CYRUS_SERVER");
        const char* users = std::getenv("VELMOR_CYRUS_USERS");
        // Skipping in SetUp returns at once and keeps the test body from running, so a machine
        // without the peer reports skipped tests, not failed ones.
        if (!server || !users) GTEST_SKIP() << "the Cyrus peer is not running (VELMOR_CYRUS_SERVER)";
        server_ = server;
        std::istringstream pairs(users);
        for (std::string pair; pairs >> pair;)
            if (auto colon = pair.find(':'); colon != std::string::npos)
                passwords[pair.substr(0, colon)] = pair.substr(colon + 1);
        // Installed before the test body, so code that asks for the default credentials backend
        // during a test meets this in-memory one.
        credentials::install_default_backend(std::make_shared<credentials::MemoryBackend>());
    }

    // Returns null after a failed sign-in, which is why each test asserts on the client first. An
    // address missing from the passwords map gets an empty password through operator[], so it
    // shows up as a refused sign-in and not as an exception.
    std::shared_ptr<JmapClient> sign_in(const std::string& email) {
        Credentials c{server_, email, passwords[email]};
        auto client = fetch_session(build_jmap_agent(), c, c.server, c.email, 4s);
        if (!client) ADD_FAILURE() << email << ": " << client.error().display();
        return client ? *client : nullptr;
    }

    // Maps each role to a folder id. emplace keeps the first folder seen for a role, so several
    // folders with the same role collapse into one entry. After a failed fetch the map is empty,
    // and the at() calls of the tests throw.
    static std::map<model::FolderRole, std::string> roles(JmapClient& client) {
        std::map<model::FolderRole, std::string> out;
        auto list = folders::fetch_folders(client);
        if (!list) ADD_FAILURE() << list.error().display();
        else
            for (const auto& f : *list) out.emplace(f.role, f.id);
        return out;
    }

    // Creates a plain message and gives its id and conversation id.
    static std::pair<std::string, std::string> create_message(JmapClient& client, const std::string& folder,
                                                              const std::string& subject) {
        // JMAP writes sets as objects whose values are true, hence the shape of mailboxIds and
        // keywords. The key "b" in bodyValues has to match the partId in textBody, since that is
        // how the text is tied to its part.
        bj::object email{{"mailboxIds", bj::object{{folder, true}}},
                         {"keywords", bj::object{{"$seen", true}}},
                         {"from", bj::array{bj::object{{"email", client.login_email}}}},
                         {"to", bj::array{bj::object{{"name", "Carol"}, {"email", "carol@example.org"}}}},
                         {"subject", subject},
                         {"bodyValues", bj::object{{"b", bj::object{{"value", "Made by a test.\r\n"}}}}},
                         {"textBody", bj::array{bj::object{{"partId", "b"}, {"type", "text/plain"}}}}};
        // "c" is a creation id chosen here. The server files the new message under the same key in
        // "created", which is where its real ids are read from.
        auto answer = send_one(client, bj::array{"Email/set",
                                                 bj::object{{"accountId", client.account_id},
                                                            {"create", bj::object{{"c", std::move(email)}}}},
                                                 "0"});
        if (!answer) {
            ADD_FAILURE() << answer.error().display();
            return {};
        }
        const bj::value* created = answer->at("created").as_object().if_contains("c");
        // The call as a whole can succeed while this one creation does not. The full answer goes
        // into the failure message, and the caller sees an empty id.
        if (!created) {
            ADD_FAILURE() << json::write(*answer);
            return {};
        }
        return {std::string(created->at("id").as_string()), std::string(created->at("threadId").as_string())};
    }

    // id -> (folders, keywords) as the server has them now.
    static std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> state(JmapClient& client,
                                                                                                const Ids& ids) {
        bj::array id_values;
        for (const auto& id : ids) id_values.emplace_back(id);
        auto answer = send_one(client, bj::array{"Email/get",
                                                 bj::object{{"accountId", client.account_id},
                                                            {"ids", std::move(id_values)},
                                                            {"properties", bj::array{"mailboxIds", "keywords"}}},
                                                 "0"});
        std::map<std::string, std::pair<std::set<std::string>, std::set<std::string>>> out;
        if (!answer) {
            ADD_FAILURE() << answer.error().display();
            return out;
        }
        // Ids the server does not know are absent from "list" and so get no entry in the result.
        // DeleteForever relies on this to see that a message is gone.
        for (const auto& email : json::array_member(*answer, "list")) {
            // The binding refers to the map's own entry, created here on first access, so the two
            // loops below fill the result directly. Only the keys matter, as the values of a JMAP
            // set are true.
            auto& [mailboxes, keywords] = out[std::string(email.at("id").as_string())];
            for (const auto& m : email.at("mailboxIds").as_object()) mailboxes.emplace(m.key());
            for (const auto& k : email.at("keywords").as_object()) keywords.emplace(k.key());
        }
        return out;
    }

private:
    std::string server_;
};

Ids ids_of(const std::vector<model::MessageFlags>& messages) {
    Ids out;
    for (const auto& m : messages) out.push_back(m.id);
    return out;
}

// Works on one seeded conversation of four messages, three in the Inbox and a reply in Sent. The
// snapshot in before is what the mailbox must equal again after the flags are put back and after
// the move is undone.
TEST_F(CyrusChanges, StarReadArchiveAndBackOnSeededMail) {
    auto client = sign_in("alice@example.test");
    ASSERT_TRUE(client);
    const auto folder = roles(*client);
    const std::string inbox = folder.at(model::FolderRole::Inbox), archive = folder.at(model::FolderRole::Archive);
    auto page = list_folder(*client, inbox, std::nullopt, false, {}, 0, std::nullopt);
    ASSERT_TRUE(page) << page.error().display();
    // Subject and conversation size must both match, so another conversation with a similar
    // subject is not picked up.
    auto row = std::ranges::find_if(page->items, [](const auto& r) {
        return r.subject.find("Build is broken") != std::string::npos && r.thread_size == 4;
    });
    ASSERT_NE(row, page->items.end()) << "the seeded conversation is missing";

    // The Inbox row stands for the conversation only. Expanding it also brings in the reply that
    // is in Sent, which the later steps need.
    auto messages = expand_threads(*client, Ids{row->thread_id});
    ASSERT_TRUE(messages) << messages.error().display();
    ASSERT_EQ(messages->size(), 4u);
    const Ids ids = ids_of(*messages);
    const auto before = state(*client, ids);

    // Star and mark read the whole conversation, then put every message's flags back.
    ASSERT_TRUE(set_keyword(*client, ids, "$flagged", true));
    ASSERT_TRUE(set_keyword(*client, ids, "$seen", true));
    for (const auto& [id, now] : state(*client, ids)) {
        EXPECT_TRUE(now.second.contains("$flagged")) << id;
        EXPECT_TRUE(now.second.contains("$seen")) << id;
    }
    // The flags may differ from message to message, so each is restored by its own call. messages
    // was read before the changes and still has the old values; $seen is the inverse of unread,
    // hence the negation.
    for (const auto& m : *messages) {
        ASSERT_TRUE(set_keyword(*client, Ids{m.id}, "$flagged", m.flagged));
        ASSERT_TRUE(set_keyword(*client, Ids{m.id}, "$seen", !m.unread));
    }
    EXPECT_EQ(state(*client, ids), before);

    // Archive from the Inbox: the reply in Sent stays where it is; the undo restores all.
    const MoveContext move{
        inbox, {model::MoveTarget::Kind::Archive, {}}, inbox, folder.at(model::FolderRole::Trash), archive};
    // Only messages in the Inbox yield a change, so four messages give three entries.
    const auto changes = collect_mailbox_updates(*messages, move);
    ASSERT_EQ(changes.size(), 3u);
    ASSERT_TRUE(move_messages_to(*client, changes, archive));
    // No message may be left in the Inbox, and a message is in the Archive exactly when it was in
    // the Inbox before. For the reply in Sent both sides of the second check are false.
    for (const auto& [id, now] : state(*client, ids)) {
        EXPECT_FALSE(now.first.contains(inbox)) << id;
        EXPECT_EQ(now.first.contains(archive), before.at(id).first.contains(inbox)) << id;
    }
    // The undo needs no fresh read: each change names the folders its message was in, and the
    // target tells which folder to take it out of again.
    ASSERT_TRUE(restore_mailboxes(*client, changes, archive));
    EXPECT_EQ(state(*client, ids), before);
}

// Creates its own message, since a destroyed one cannot be put back, and follows it from creation
// through the collected changes to its absence on the server.
TEST_F(CyrusChanges, DeleteForever) {
    auto client = sign_in("alice@example.test");
    ASSERT_TRUE(client);
    const auto folder = roles(*client);
    const auto [id, thread] = create_message(*client, folder.at(model::FolderRole::Inbox), "Delete me forever");
    ASSERT_FALSE(id.empty());
    auto messages = expand_threads(*client, Ids{thread});
    ASSERT_TRUE(messages) << messages.error().display();
    // No source folder and no archive are given here; the kind of the target alone asks for
    // destruction.
    const MoveContext move{std::nullopt,
                           {model::MoveTarget::Kind::DeleteForever, {}},
                           folder.at(model::FolderRole::Inbox),
                           folder.at(model::FolderRole::Trash),
                           std::nullopt};
    Ids doomed;
    for (const auto& change : collect_mailbox_updates(*messages, move)) doomed.push_back(change.email_id);
    // Must hold before anything is destroyed: this is the mailbox with the seeded mail, and the
    // list may name nothing but the message made above.
    ASSERT_EQ(doomed, Ids{id});
    ASSERT_TRUE(destroy_emails(*client, doomed));
    EXPECT_TRUE(state(*client, Ids{id}).empty());
}

// Empties the whole Trash of the account, whatever it holds, so it belongs in bob's mailbox and
// not in the seeded one.
TEST_F(CyrusChanges, EmptyTrashInChunks) {
    auto client = sign_in("bob@example.test");
    ASSERT_TRUE(client);
    const std::string trash = roles(*client).at(model::FolderRole::Trash);
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(create_message(*client, trash, fmt::format("Trash {}", i)).first.empty());
    // With limits of two, the five messages cannot be handled in one pass; at least three are
    // needed, as 2 + 2 + 1.
    client->chunk_size = 2;
    client->set_chunk_size = 2;
    auto count = empty_folder(*client, trash);
    ASSERT_TRUE(count) << count.error().display();
    // A lower bound, because the Trash may already have held mail before this test added its five.
    EXPECT_GE(*count, 5u);
    // Asks the server itself what is left, so the result does not rest on the count that
    // empty_folder reports.
    auto left = send_one(
        *client,
        bj::array{"Email/query",
                  bj::object{{"accountId", client->account_id}, {"filter", bj::object{{"inMailbox", trash}}}}, "0"});
    ASSERT_TRUE(left);
    EXPECT_TRUE(json::array_member(*left, "ids").empty());
}

// Creates a message in Drafts and submits it, held for `hold` when given, moving it to Sent
// as a send does; gives the message and submission ids.
std::pair<std::string, std::string> submit(JmapClient& client, const std::map<model::FolderRole, std::string>& folder,
                                           const std::string& subject, std::optional<int> hold) {
    const std::string drafts = folder.at(model::FolderRole::Drafts), sent = folder.at(model::FolderRole::Sent);
    bj::object email{{"mailboxIds", bj::object{{drafts, true}}},
                     {"keywords", bj::object{{"$draft", true}, {"$seen", true}}},
                     {"from", bj::array{bj::object{{"email", client.login_email}}}},
                     {"to", bj::array{bj::object{{"name", "Carol"}, {"email", "carol@example.org"}}}},
                     {"subject", subject},
                     {"bodyValues", bj::object{{"b", bj::object{{"value", "Held by a test.\r\n"}}}}},
                     {"textBody", bj::array{bj::object{{"partId", "b"}, {"type", "text/plain"}}}}};
    // Stays null for a send without a hold, and the envelope then carries no SMTP parameters.
    bj::value parameters = nullptr;
    // HOLDFOR is the SMTP future release parameter, in seconds. JMAP passes parameter values as
    // strings, so a hold of 3600 travels as "3600" and delays the send by an hour.
    if (hold) parameters = bj::object{{"HOLDFOR", std::to_string(*hold)}};
    // The hold can only be given on mailFrom, so the envelope is written out, and then the
    // recipients have to be listed in it as well.
    bj::object envelope{{"mailFrom", bj::object{{"email", client.login_email}, {"parameters", parameters}}},
                        {"rcptTo", bj::array{bj::object{{"email", "carol@example.org"}, {"parameters", nullptr}}}}};
    bj::object on_success;
    // "#s" names the submission created in the same call. Once that creation succeeds the server
    // applies this patch to the message: null takes it out of Drafts and drops $draft, true adds
    // it to Sent. This happens on submission, so a held message is in Sent while it waits.
    on_success["#s"] =
        bj::object{{mailbox_path(drafts), nullptr}, {mailbox_path(sent), true}, {"keywords/$draft", nullptr}};
    // The order matters: "#d" in the second call refers to the message created by the first, so
    // Email/set has to come before EmailSubmission/set in the same request.
    const std::vector<Json> calls{
        bj::array{"Email/set",
                  bj::object{{"accountId", client.account_id}, {"create", bj::object{{"d", std::move(email)}}}}, "0"},
        bj::array{"EmailSubmission/set",
                  bj::object{{"accountId", client.account_id},
                             {"create", bj::object{{"s", bj::object{{"identityId", client.login_email},
                                                                    {"emailId", "#d"},
                                                                    {"envelope", std::move(envelope)}}}}},
                             {"onSuccessUpdateEmail", std::move(on_success)}},
                  "1"}};
    auto answers = send_batch(client, calls);
    // The request can fail as a whole, and each call can fail on its own, so both levels are
    // checked before the answers are opened. The size is a lower bound, as onSuccessUpdateEmail
    // makes a JMAP server add an implicit Email/set response.
    if (!answers || answers->size() < 2 || !(*answers)[0] || !(*answers)[1]) {
        ADD_FAILURE() << "the submission failed";
        return {};
    }
    const bj::value* email_id = (*answers)[0]->at("created").as_object().if_contains("d");
    const bj::object* created = json::object_member(*(*answers)[1], "created");
    if (!email_id || !created || !created->contains("s")) {
        ADD_FAILURE() << json::write(*(*answers)[1]);
        return {};
    }
    return {std::string(email_id->at("id").as_string()), std::string(created->at("s").at("id").as_string())};
}

// Follows a send held for an hour: it is listed, is called off, disappears from the list, and its
// message is a draft again.
TEST_F(CyrusChanges, HeldSendIsListedAndCalledOff) {
    auto client = sign_in("bob@example.test");
    ASSERT_TRUE(client);
    const auto folder = roles(*client);
    const auto [email_id, submission_id] = submit(*client, folder, "Held for an hour", 3600);
    ASSERT_FALSE(submission_id.empty());

    auto listed = list_scheduled(*client, std::chrono::system_clock::now());
    ASSERT_TRUE(listed) << listed.error().display();
    // Searches by submission id, since the account may have other sends waiting.
    auto held = std::ranges::find(*listed, submission_id, &model::ScheduledSend::id);
    ASSERT_NE(held, listed->end());
    EXPECT_EQ(held->email_id, email_id);
    EXPECT_EQ(held->subject, "Held for an hour");
    // The name "Carol" occurs only in the message's To header, not in the envelope, so this shows
    // that the listing reads the message too.
    EXPECT_EQ(held->to, (std::vector<model::EmailAddress>{{"carol@example.org", "Carol"}}));
    // The hold is 60 minutes; asking for more than 50 leaves about ten for slow runs and for
    // clocks that differ.
    EXPECT_GT(held->send_at, std::chrono::system_clock::now() + 50min);

    auto called_off =
        cancel_scheduled(*client, submission_id, AfterCancel::to_drafts(folder.at(model::FolderRole::Drafts)));
    ASSERT_TRUE(called_off) << called_off.error().display();
    // The outer result tells whether the call failed, the inner boolean is a separate outcome, so
    // both are checked.
    EXPECT_TRUE(*called_off);
    auto after = list_scheduled(*client, std::chrono::system_clock::now());
    ASSERT_TRUE(after);
    EXPECT_EQ(std::ranges::count(*after, submission_id, &model::ScheduledSend::id), 0);
    const auto now = state(*client, Ids{email_id});
    ASSERT_EQ(now.size(), 1u);
    // Exactly one folder is expected: calling off has to take the message out of Sent as well as
    // put it back into Drafts.
    EXPECT_EQ(now.begin()->second.first, std::set<std::string>{folder.at(model::FolderRole::Drafts)});
    EXPECT_TRUE(now.begin()->second.second.contains("$draft"));
    EXPECT_TRUE(destroy_emails(*client, Ids{email_id}));
}

// Without a hold the message leaves on submission, so calling it off must be refused, and with
// another error than an unknown submission id gets.
TEST_F(CyrusChanges, ASendThatLeftIsTooLate) {
    auto client = sign_in("bob@example.test");
    ASSERT_TRUE(client);
    const auto folder = roles(*client);
    const auto [email_id, submission_id] = submit(*client, folder, "Sent at once", std::nullopt);
    ASSERT_FALSE(submission_id.empty());
    // Asks for the message to be destroyed after the cancel. The cancel is refused, so that must
    // not happen: the destroy_emails call at the end still has to find the message.
    auto late = cancel_scheduled(*client, submission_id, AfterCancel::destroy());
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error(), JmapError::refused("tooLate"));
    auto unknown = cancel_scheduled(*client, "S-no-such-submission", AfterCancel::leave());
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), JmapError::refused("notFound"));
    EXPECT_TRUE(destroy_emails(*client, Ids{email_id}));
}

}  // namespace
}  // namespace velmor::jmap
