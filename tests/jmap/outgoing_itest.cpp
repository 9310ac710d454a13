// Drafts and sending against the real Cyrus JMAP peer and its SMTP sink.
#include <gtest/gtest.h>

#include <algorithm>

#include "composer_send.h"
#include "jmap.h"
#include "jmap/scheduled.h"
#include "platform/json.h"
#include "support/cyrus.h"
#include "support/pictures.h"
#include "support/printers.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace velmor::jmap {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;
using composer_send::DraftSlot;

// Fixture whose tests drive Cyrus as the signed-in client and check results by subject. message()
// gives every draft a subject of its own, with_subject() reads a mailbox and compares subjects
// exactly, and the other lookups build on it. Roles such as "drafts" and "sent" are turned into
// mailbox ids before a lookup, because the helpers filter by id.
class CyrusSending : public test::SignedInCyrusTest {
protected:
    using SignedInCyrusTest::SignedInCyrusTest;
    // A reference to the inherited pointer, not a copy: it follows whatever client the base signs
    // in. In the fixture below that signs in as dave, alice therefore means dave's client.
    std::shared_ptr<JmapClient>& alice = client;  // the sender
    // The Emails with this subject among the newest of a mailbox, as {id, mailboxIds, keywords}.
    static std::vector<Json> with_subject(JmapClient& client, const std::string& mailbox, const std::string& subject) {
        // Newest first and at most 50, so a message with fifty newer ones in the same mailbox is
        // not seen. The subject is compared here and not by the server, which keeps a search index
        // that trails new mail out of the result.
        bj::object query{{"accountId", client.account_id},
                         {"filter", bj::object{{"inMailbox", mailbox}}},
                         {"sort", bj::array{bj::object{{"property", "receivedAt"}, {"isAscending", false}}}},
                         {"limit", 50}};
        // The back-reference takes the ids from the answer of the call named "q" in the same
        // request. The name here and the call id passed to send_cached must stay the same, or the
        // server cannot resolve it.
        bj::object get{{"accountId", client.account_id},
                       {"#ids", bj::object{{"resultOf", "q"}, {"name", "Email/query"}, {"path", "/ids"}}},
                       {"properties", bj::array{"id", "subject", "mailboxIds", "keywords"}}};
        auto answers = send_cached(client, {bj::array{"Email/query", query, "q"}, bj::array{"Email/get", get, "g"}});
        // An EXPECT, because ASSERT macros cannot stand in a function that returns a value. A
        // failed request is recorded here and the caller then sees an empty list.
        EXPECT_TRUE(answers);
        std::vector<Json> found;
        if (!answers || answers->size() < 2) return found;
        // Index 1 is the answer of Email/get; index 0 holds the query's ids. The size check above
        // keeps this access in range.
        for (const auto& email : json::array_member((*answers)[1], "list"))
            if (auto s = json::string_member(email, "subject"); s && *s == subject) found.push_back(email);
        return found;
    }
    static std::optional<Json> find_by_subject(JmapClient& client, const std::string& mailbox,
                                               const std::string& subject) {
        // Takes the first match and hides further ones. Tests that care about duplicates count
        // with with_subject() instead.
        auto found = with_subject(client, mailbox, subject);
        if (found.empty()) return std::nullopt;
        return found.front();
    }
    // The Inbox message with this subject once it has come, looked for up to 20 s.
    static std::optional<Json> arrived(JmapClient& client, const std::string& subject) {
        // The role is looked up for the client passed in, since mailbox ids belong to an account
        // and this is called for Bob as well as for the sender.
        const std::string inbox = test::mailbox_roles(client)["inbox"];
        std::optional<Json> found;
        // Each try overwrites found, so after a timeout it holds the last, empty result and the
        // caller's check on the optional fails.
        test::wait_until([&] { return (found = find_by_subject(client, inbox, subject)).has_value(); }, 20s, 200ms);
        return found;
    }
    // The ids of the Drafts messages that a search for the slot's key finds, as the removal of
    // stray copies searches for them.
    std::vector<std::string> found_by_key(const DraftSlot& slot) {
        // The header condition is a text search: "k=" and the key would also be found inside a
        // longer key. Together with inMailbox it limits the result to Drafts.
        bj::object filter{
            {"operator", "AND"},
            {"conditions", bj::array{bj::object{{"inMailbox", roles["drafts"]}},
                                     bj::object{{"header", bj::array{"X-Dovrel-Draft", "k=" + slot.key}}}}}};
        auto answer = send_one(
            *alice, bj::array{"Email/query", bj::object{{"accountId", alice->account_id}, {"filter", filter}}, "q"});
        EXPECT_TRUE(answer) << answer.error().display();
        std::vector<std::string> ids;
        if (answer)
            for (const auto& id : json::array_member(*answer, "ids"))
                if (id.is_string()) ids.emplace_back(id.as_string());
        // Sorted like ids_with_subject(), so that the two lists can be compared with == whatever
        // order the server answers in.
        std::ranges::sort(ids);
        return ids;
    }
    std::vector<std::string> ids_with_subject(const std::string& mailbox, const std::string& subject) {
        std::vector<std::string> ids;
        for (const auto& email : with_subject(*alice, mailbox, subject)) ids.emplace_back(email.at("id").as_string());
        std::ranges::sort(ids);
        return ids;
    }
    compose::ComposeDraft message(std::string subject) {
        compose::ComposeDraft draft;
        draft.plain_text = true;
        // The server keeps mail from earlier tests and runs, so a bare "Held" could match an old
        // message. With a seed of 42 it becomes something like "Held 42-918273645"; the clock
        // count tells two calls apart even when the seed is the same.
        draft.subject = std::move(subject) + " " + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                        "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
        draft.body = "Hello Bob.";
        draft.to = {{"bob@example.test", "Bob"}};
        return draft;
    }
};

// Through the path shim and to Cyrus as it stands (its session at /.well-known/jmap, its API
// and uploads at the session's URLs).
class CyrusSendingOnEachRoad : public CyrusSending, public ::testing::WithParamInterface<bool> {
protected:
    // Set in the constructor because gtest runs it before SetUp, so the choice of road is in place
    // by the time the fixture is set up.
    CyrusSendingOnEachRoad() { direct = GetParam(); }
};

// The lambda names the two runs, so a failure reads as AMessageSentNowArrives/direct or /shim and
// not as /1 or /0.
INSTANTIATE_TEST_SUITE_P(Roads, CyrusSendingOnEachRoad, ::testing::Values(false, true),
                         [](const auto& road) { return road.param ? "direct" : "shim"; });

// Follows one message the whole way: upload, autosave, send, clean-up, the copy in Sent, and the
// attachment as Bob downloads it. The autosave comes first so that the send has a stored draft to
// report in draft_id.
TEST_P(CyrusSendingOnEachRoad, AMessageSentNowArrives) {
    test::write_all(temp / "note.txt", "Notes for Bob.\n");
    auto note = upload_blob(*alice, temp / "note.txt", "text/plain");
    ASSERT_TRUE(note) << note.error().display();
    DraftSlot slot;
    auto draft = message("Sent now");
    draft.attachments = {{note->blob_id, "note.txt", "text/plain", std::nullopt, note->size}};
    auto saved = save_composer_draft(slot, *alice, draft, roles["drafts"], slot.draw_generation());
    // Two layers are checked: the outer expected holds an error when the save failed, the inner
    // optional is empty when the save was skipped.
    ASSERT_TRUE(saved && *saved) << (saved ? "skipped" : saved.error().display());
    auto sent = send_composer_message(slot, *alice, draft, nullptr, SendTiming{SendTiming::Now{}}, roles["drafts"],
                                      roles["sent"]);
    ASSERT_TRUE(sent);
    // A message sent at once cannot be called off, so no submission id comes back even though the
    // server made a submission.
    EXPECT_FALSE(sent->outcome.submission_id);
    // The send creates an Email of its own and leaves the autosaved one in Drafts; this call
    // removes it. The first optional is the original to mark, which a new message does not have.
    finish_sent_message(*alice, std::nullopt, sent->draft_id, roles["drafts"]);

    auto in_sent = find_by_subject(*alice, roles["sent"], draft.subject);
    ASSERT_TRUE(in_sent);
    const Json& keywords = in_sent->at("keywords");
    // The sent copy was created as a draft and moved on success, so a $draft left over here would
    // mean that the patch sent with the submission was not applied in full.
    EXPECT_TRUE(json::true_member(keywords, "$seen") && !json::member(keywords, "$draft")) << json::write(keywords);
    EXPECT_FALSE(find_by_subject(*alice, roles["drafts"], draft.subject)) << "the saved draft was removed";

    auto bob = sign_in("bob@example.test", "bob-pass");
    ASSERT_TRUE(bob);
    // Delivery runs through the SMTP sink after the send has returned, so Bob's Inbox is polled,
    // while the sender's own mailboxes above can be read straight away.
    auto in_inbox = arrived(*bob, draft.subject);
    ASSERT_TRUE(in_inbox);
    auto got = send_one(*bob, bj::array{"Email/get",
                                        bj::object{{"accountId", bob->account_id},
                                                   {"ids", bj::array{in_inbox->at("id")}},
                                                   {"properties", bj::array{"attachments"}}},
                                        "g"});
    ASSERT_TRUE(got) << got.error().display();
    const auto& parts = got->at("list").at(0).at("attachments").as_array();
    ASSERT_EQ(parts.size(), 1u) << json::write(*got);
    // The blob id is read from Bob's copy. The id from Alice's upload belongs to her account and
    // would not show that the file travelled with the message.
    model::Attachment attachment{std::string(parts[0].at("blobId").as_string()), "note.txt", "text/plain", 0, {}};
    EXPECT_EQ(download_blob_bytes(*bob, attachment, [] { return true; }), "Notes for Bob.\n");
}

// Cyrus holds the sender's mailbox while the relay takes the message, so mail to oneself
// arrives only when the sink delivers it after the transaction.
TEST_F(CyrusSending, AMessageToOneselfArrivesAndTheServerGoesOnAnswering) {
    DraftSlot slot;
    auto draft = message("To myself");
    draft.to = {{"alice@example.test", "Alice"}};
    auto sent = send_composer_message(slot, *alice, draft, nullptr, SendTiming{SendTiming::Now{}}, roles["drafts"],
                                      roles["sent"]);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(arrived(*alice, draft.subject)) << "delivered to the sender's Inbox";
    // The delivered copy has the same subject but lies in the Inbox, so filtering by Sent counts
    // just the sender's copy.
    EXPECT_EQ(with_subject(*alice, roles["sent"], draft.subject).size(), 1u);
}

// Every request goes through the fault proxy.
class CyrusSendingThroughFaults : public CyrusSending {
protected:
    // The credentials are parameters so that a derived fixture can use another mailbox. The flag
    // is set in the constructor, ahead of SetUp.
    explicit CyrusSendingThroughFaults(std::string email = "alice@example.test", std::string password = "alice-pass")
        : CyrusSending(std::move(email), std::move(password)) {
        through_fault_proxy = true;
    }
    static test::FaultRule drop_answers_to(std::string method) {
        return [method = std::move(method)](const test::RecordedRequest& r) {
            // Looks for the method name in quotes anywhere in the body, so one rule hits a whole
            // request however many calls it carries. A send holds "Email/set" as well as
            // "EmailSubmission/set" and is hit by a rule for either. The server still gets the
            // request; what is lost is its answer.
            return r.body.find('"' + method + '"') != std::string::npos ? test::Fault::DropAnswer : test::Fault::Pass;
        };
    }
};

TEST_F(CyrusSendingThroughFaults, ASubmissionWhoseAnswerIsLostIsSentOnceAndToldUncertain) {
    DraftSlot slot;
    auto draft = message("Answer lost");
    proxy->set_rule(drop_answers_to("EmailSubmission/set"));
    auto sent = send_composer_message(slot, *alice, draft, nullptr, SendTiming{SendTiming::Now{}}, roles["drafts"],
                                      roles["sent"]);
    ASSERT_FALSE(sent);
    // The failure carries a draft id beside its error, and that error is a variant which may hold
    // something other than a JmapError, hence get_if and the null check.
    const auto* error = std::get_if<JmapError>(&sent.error().error.error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), JmapError::Kind::OutcomeUnknown) << error->display();
    EXPECT_EQ(proxy->dropped(), 1u);
    auto requests = proxy->requests();
    auto submits = [](const test::RecordedRequest& r) {
        return r.body.find("\"EmailSubmission/set\"") != std::string::npos;
    };
    EXPECT_EQ(std::ranges::count_if(requests, submits), 1) << "the submission went out once";
    auto first = std::ranges::find_if(requests, submits);
    // std::prev below needs a request before the submission, so a match at begin() has to stop the
    // test, as does no match at all.
    ASSERT_TRUE(first != requests.begin() && first != requests.end());
    // The same client port means the same TCP connection. A request lost on a kept connection is
    // where HTTP clients commonly try again by themselves, and here a second try would mail Bob
    // twice.
    EXPECT_EQ(std::prev(first)->client_port, first->client_port) << "on a reused connection";

    proxy->set_rule({});
    auto bob = sign_in("bob@example.test", "bob-pass");
    ASSERT_TRUE(bob);
    EXPECT_TRUE(arrived(*bob, draft.subject));
    // Counted after the message has arrived, so that the sink has had its chance to receive it.
    // One copy at the sink and one in Sent show that the server acted on the request whose answer
    // was lost.
    EXPECT_EQ(test::sink_messages_holding(draft.subject), 1u);
    EXPECT_EQ(with_subject(*alice, roles["sent"], draft.subject).size(), 1u);
}

// A mailbox of its own: the search for stray copies at every workspace's sign-in would take
// the copies this test keeps for a while.
class CyrusSendingLosingSaves : public CyrusSendingThroughFaults {
protected:
    CyrusSendingLosingSaves() : CyrusSendingThroughFaults("dave@example.test", "dave-pass") {}
};

// Cyrus finds the key through its search index, which trails new mail by about a second: the
// saves go on as typing does until the copies are gone.
TEST_F(CyrusSendingLosingSaves, LostSaveAnswersLeaveOneCopyAndNoneAfterTheSend) {
    DraftSlot slot;
    auto draft = message("Lost saves");
    const std::string& drafts = roles["drafts"];
    // Captures draft by reference, so text added later is saved, and draws a new generation for
    // each call, because a save with an older generation than the stored one is skipped.
    auto save = [&] { return save_composer_draft(slot, *alice, draft, drafts, slot.draw_generation()); };
    ASSERT_TRUE(save());
    proxy->set_rule(drop_answers_to("Email/set"));
    for (int i = 0; i < 3; ++i) {
        draft.body += " And more.";
        EXPECT_FALSE(save()) << "the answer was lost";
    }
    // One stored save and three whose answers were lost make 1 + 3 = 4. A save creates the new
    // Email first and destroys the previous one in a later request, which does not go out when the
    // first answer is lost.
    EXPECT_EQ(with_subject(*alice, drafts, draft.subject).size(), 4u);
    proxy->set_rule({});
    bool saved = true;
    // Each try types on and saves, which is what sets off the search for stray copies. A failed
    // save also ends the wait, so saved is checked before one_copy.
    const bool one_copy = test::wait_until(
        [&] {
            draft.body += " Typed on.";
            saved = save().has_value();
            return !saved || with_subject(*alice, drafts, draft.subject).size() == 1;
        },
        15s, 500ms);
    ASSERT_TRUE(saved);
    ASSERT_TRUE(one_copy) << with_subject(*alice, drafts, draft.subject).size() << " copies";
    // The copy left must be the one the slot names, or the next save would have nothing to
    // replace.
    EXPECT_EQ(find_by_subject(*alice, drafts, draft.subject)->at("id").as_string(), *slot.draft_id);

    // One more lost save, then the send: nothing of the message stays in Drafts.
    proxy->set_rule(drop_answers_to("Email/set"));
    draft.body += " Last words.";
    EXPECT_FALSE(save());
    proxy->set_rule({});
    // Without this wait the removal below could search before the index knows the lost copy, and
    // leave it behind. The check for an empty list keeps two empty results from counting as equal.
    ASSERT_TRUE(test::wait_until([&] {
        const auto listed = ids_with_subject(drafts, draft.subject);
        return !listed.empty() && found_by_key(slot) == listed;
    })) << "the search index took in the lost copy";
    auto sent =
        send_composer_message(slot, *alice, draft, nullptr, SendTiming{SendTiming::Now{}}, drafts, roles["sent"]);
    ASSERT_TRUE(sent);
    // The lost save left a copy whose id the slot does not know, so the send hands out the key to
    // search by. finish_sent_message() then removes the named draft and remove_draft_copies() the
    // rest; nullopt means that no copy is spared.
    ASSERT_TRUE(sent->copies_key);
    finish_sent_message(*alice, std::nullopt, sent->draft_id, drafts);
    ASSERT_TRUE(remove_draft_copies(*alice, drafts, *sent->copies_key, std::nullopt));
    EXPECT_TRUE(with_subject(*alice, drafts, draft.subject).empty());
    EXPECT_EQ(with_subject(*alice, roles["sent"], draft.subject).size(), 1u);
}

TEST_F(CyrusSending, AFormattedDraftOpensAgainAsTypedAndIsSentFormatted) {
    test::write_all(temp / "dot.png", test::pixel_png());
    auto dot = upload_blob(*alice, temp / "dot.png", "image/png");
    ASSERT_TRUE(dot) << dot.error().display();
    auto draft = message("Formatted");
    draft.plain_text = false;
    draft.body =
        "The **plan** for _next week_:\n\n- book the room\n- send the [agenda](https://example.test/a)\n\n"
        "![dot](cid:dot1@velmor-mail)";
    // The content id must equal the one after "cid:" in the body, since that is what ties the
    // picture to its place in the text.
    draft.attachments = {{dot->blob_id, "dot.png", "image/png", "dot1@velmor-mail", dot->size}};
    DraftSlot slot;
    // Each save's marker keeps the mode it was written in, and the last one opens formatted.
    std::optional<compose::ComposeDraft> opened;
    // Plain first and formatted last, so that opened ends up holding the formatted draft that is
    // sent below.
    for (bool plain : {true, false}) {
        draft.plain_text = plain;
        auto saved = save_composer_draft(slot, *alice, draft, roles["drafts"], slot.draw_generation());
        ASSERT_TRUE(saved && *saved) << (saved ? "skipped" : saved.error().display());
        auto reopened = open_draft(*alice, **saved, roles["drafts"]);
        ASSERT_TRUE(reopened) << reopened.error().display();
        EXPECT_EQ(reopened->plain_text, plain);
        opened = std::move(*reopened);
    }
    EXPECT_EQ(opened->body, draft.body);
    ASSERT_EQ(opened->attachments.size(), 1u);

    // Sends the draft as reopened, not as typed, so the picture's blob id and the Markdown have
    // been through the server once.
    auto sent = send_composer_message(slot, *alice, *opened, nullptr, SendTiming{SendTiming::Now{}}, roles["drafts"],
                                      roles["sent"]);
    ASSERT_TRUE(sent);
    auto got = send_one(*alice, bj::array{"Email/get",
                                          bj::object{{"accountId", alice->account_id},
                                                     {"ids", bj::array{bj::string(sent->outcome.email_id)}},
                                                     {"properties", bj::array{"htmlBody", "bodyValues"}},
                                                     {"fetchHTMLBodyValues", true}},
                                          "g"});
    ASSERT_TRUE(got) << got.error().display();
    const auto& email = got->at("list").at(0);
    // bodyValues is keyed by part id, so the id is read from htmlBody first. The values are there
    // because the request sets fetchHTMLBodyValues.
    const auto& part = email.at("htmlBody").at(0).at("partId").as_string();
    const std::string html(email.at("bodyValues").at(part).at("value").as_string());
    for (const char* piece : {"<strong>plan</strong>", "<em>next week</em>", "<li>book the room</li>",
                              "href=\"https://example.test/a\"", "src=\"cid:dot1@velmor-mail\""})
        EXPECT_NE(html.find(piece), std::string::npos) << piece << " in " << html;
}

TEST_F(CyrusSending, AHeldSendIsPendingAndCanBeCalledOff) {
    auto draft = message("Held");
    model::Identity identity{"alice@example.test", "", "alice@example.test", "", ""};
    // Calls send_message() directly, without a slot. A hold of 30 goes out as a HOLDFOR of 35, as
    // five seconds are added to the wish, and the cancel below has to reach the server within that
    // time.
    auto sent =
        send_message(*alice, draft, roles["drafts"], roles["sent"], identity, SendTiming{SendTiming::HoldFor{30}});
    ASSERT_TRUE(sent) << sent.error().display();
    ASSERT_TRUE(sent->submission_id);
    auto listed = send_one(*alice, bj::array{"EmailSubmission/get",
                                             bj::object{{"accountId", alice->account_id},
                                                        {"ids", bj::array{bj::string(*sent->submission_id)}}},
                                             "l"});
    ASSERT_TRUE(listed) << listed.error().display();
    EXPECT_EQ(json::write(listed->at("list").at(0).at("undoStatus")), "\"pending\"");
    EXPECT_EQ(json::write(listed->at("list").at(0).at("emailId")), json::quote(sent->email_id));

    // Called off within the hold: a canceled submission is never sent; the message goes back to Drafts.
    auto called_off = cancel_scheduled(*alice, *sent->submission_id, AfterCancel::to_drafts(roles["drafts"]));
    ASSERT_TRUE(called_off) << called_off.error().display();
    EXPECT_TRUE(*called_off);
    auto again = send_one(*alice, bj::array{"EmailSubmission/get",
                                            bj::object{{"accountId", alice->account_id},
                                                       {"ids", bj::array{bj::string(*sent->submission_id)}}},
                                            "l"});
    ASSERT_TRUE(again);
    EXPECT_EQ(json::write(again->at("list").at(0).at("undoStatus")), "\"canceled\"");
    EXPECT_TRUE(find_by_subject(*alice, roles["drafts"], draft.subject));
    auto bob = sign_in("bob@example.test", "bob-pass");
    ASSERT_TRUE(bob);
    // A single look without waiting. The canceled status read above is what tells that the
    // submission will not be released later.
    EXPECT_FALSE(find_by_subject(*bob, test::mailbox_roles(*bob)["inbox"], draft.subject));
}

TEST_F(CyrusSending, AReplyMarksItsOriginalAnswered) {
    auto original = message("Original");
    DraftSlot first;
    // The original is a message Alice sends herself to have one with a known id; any Email of the
    // account could be replied to.
    ASSERT_TRUE(send_composer_message(first, *alice, original, nullptr, SendTiming{SendTiming::Now{}}, roles["drafts"],
                                      roles["sent"]));
    auto in_sent = find_by_subject(*alice, roles["sent"], original.subject);
    ASSERT_TRUE(in_sent);
    const std::string original_id(in_sent->at("id").as_string());

    DraftSlot slot;
    auto reply = message("Re: Original");
    reply.mode.kind = compose::ComposeMode::Reply{original_id};
    auto sent = send_composer_message(slot, *alice, reply, nullptr, SendTiming{SendTiming::Now{}}, roles["drafts"],
                                      roles["sent"]);
    ASSERT_TRUE(sent);
    finish_sent_message(*alice, original_mark(reply.mode), sent->draft_id, roles["drafts"]);
    // Read again because in_sent still holds the keywords from before the mark. The exact subject
    // comparison keeps the reply, whose subject starts with "Re:", out of the result.
    auto marked = find_by_subject(*alice, roles["sent"], original.subject);
    ASSERT_TRUE(marked);
    EXPECT_TRUE(json::true_member(marked->at("keywords"), "$answered")) << json::write(*marked);
}

TEST_F(CyrusSending, ADraftSavedTwiceKeepsTheNewerAndOpensBack) {
    DraftSlot slot;
    auto draft = message("Draft");
    ASSERT_TRUE(save_composer_draft(slot, *alice, draft, roles["drafts"], slot.draw_generation()));
    const auto first = slot.draft_id;
    draft.body = "Hello Bob, second version.";
    ASSERT_TRUE(save_composer_draft(slot, *alice, draft, roles["drafts"], slot.draw_generation()));
    // A stored Email's body cannot be changed in JMAP, so a save makes a new Email and destroys
    // the old one. The id was copied before the second save because the slot then names the new
    // Email.
    ASSERT_TRUE(first && slot.draft_id && *first != *slot.draft_id);
    auto opened = open_draft(*alice, *slot.draft_id, roles["drafts"]);
    ASSERT_TRUE(opened) << opened.error().display();
    EXPECT_EQ(opened->body, "Hello Bob, second version.");
    EXPECT_EQ(opened->subject, draft.subject);
    EXPECT_EQ(opened->to, draft.to);
    EXPECT_EQ(open_draft(*alice, *first, roles["drafts"]).error(), JmapError::refused("notFound"));
    EXPECT_TRUE(discard_composer_draft(slot, *alice, roles["drafts"]));
    EXPECT_FALSE(find_by_subject(*alice, roles["drafts"], draft.subject));
}

}  // namespace
}  // namespace velmor::jmap
