// Replies and forwards of a loaded message from a mounted workspace, the settings and the
// signature every new draft gets, and the reader's answer buttons.
#include <gtest/gtest.h>

#include <algorithm>

#include "config.h"
#include "support/ui/mounted_workspace.h"
#include "when.h"

namespace velmor::ui {
namespace {

namespace kt = kit::test;
using namespace std::chrono_literals;
using model::EmailAddress;

// Feeds hand-made messages to a workspace mounted on a fake server and checks the drafts that come
// out. Some tests ask only for the draft; the others load a conversation, answer it by call or by
// button click, and read the content back from the inline composer. The fixture waits for both
// sending identities before a test begins, because sender address and signature come from them.
// Settings are changed through the shared settings object in the middle of tests, and a composer
// opened afterwards has to follow them.
const when::Instant arrived = when::Instant{date::sys_days{date::year{2026} / 3 / 9}} + 14h + 5min;
// 49 hours earlier is 7 March at 13:05 UTC, against 9 March at 14:05 for the arrival. Day and hour
// both differ, so a header that used the wrong one of the two times cannot match.
const when::Instant written = arrived - 49h;

// Expected dates go through the same formatter as the program's, so the tests do not depend on the
// time zone of the machine.
std::string local_date(when::Instant at, bool english) { return when::full_date_time(at, english); }

// Makes a message of thread T1 addressed to the mailbox's own user. Passing no sent time leaves
// only the arrival time to quote.
model::MailMessage mail_from(std::string id, std::vector<EmailAddress> from, std::optional<when::Instant> sent_at) {
    model::MailMessage m;
    m.summary.id = std::move(id);
    m.summary.thread_id = "T1";
    m.summary.from = std::move(from);
    m.summary.to = {{"me@example.test", "Me"}};
    m.summary.subject = "Plans";
    m.summary.received_at = when::LocalDateTime::in_zone(arrived, when::Zone::utc());
    m.sent_at = sent_at;
    m.message_id = {"<" + m.summary.id + "@example.test>"};
    m.text = "Shall we meet?";
    return m;
}

const EmailAddress ann{"ann@example.test", "Ann Lee"};

// Mounts a workspace with Inbox, Drafts and Sent and two identities, of which only the first has a
// signature.
class Replies : public test::MountedWorkspace {
protected:
    void SetUp() override {
        server.add_mailboxes({{"inbox", "Inbox", "inbox"}, {"drafts", "Drafts", "drafts"}, {"sent", "Sent", "sent"}});
        server.add_identity({"I1", "Me", "me@example.test", "Me, at work", ""});
        server.add_identity({"I2", "Me", "alias@example.test", "", ""});
        mount();
        settle();
        // Identities can arrive after the rest has settled. A draft made too early would lack its
        // signature and could not be matched to the alias.
        run_until([&] { return state().identities.size() == 2; });
        client->session_username = "me@example.test";
    }

    // Builds the draft without opening a composer, so neither signature nor settings come into it
    // here.
    compose::ComposeDraft reply(const model::MailMessage& message, bool all = false) {
        compose::ComposeDraft draft;
        act([&](Workspace& w, auto&) { draft = w.reply_draft(message, all); });
        return draft;
    }
    // The inline composer's content now.
    compose::ComposeDraft composed() const {
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. With no composer the failure is recorded and an empty draft is returned, so the
        // optional is not read while empty.
        EXPECT_TRUE(state().windows.composer);
        return state().windows.composer ? state().windows.composer->view.read().to_draft() : compose::ComposeDraft{};
    }
    // Replaces the conversation without asking the server. The last message in the vector is the
    // newest.
    void load(std::vector<model::MailMessage> messages) {
        act([&](Workspace& w, auto&) {
            w.reading.open_thread = "T1";
            w.reading.conversation = jmap::LoadedThread{"T1", std::move(messages), 0};
        });
    }
};

TEST_F(Replies, TheAttributionLineNamesTheSentTimeElseTheArrivalAndTheSender) {
    // The four cases are a known sent time with a named sender, no sent time and no name, no
    // sender at all, and the Chinese wording. With no sender the name is simply empty, which
    // leaves two spaces before "wrote:".
    struct Case {
        const i18n::Texts* texts;
        model::MailMessage message;
        std::string header;
    } cases[] = {
        {&i18n::english_texts, mail_from("m1", {ann}, written),
         "On " + local_date(written, true) + ", Ann Lee <ann@example.test> wrote:"},
        {&i18n::english_texts, mail_from("m2", {{"bob@example.test", std::nullopt}}, std::nullopt),
         "On " + local_date(arrived, true) + ", bob@example.test wrote:"},
        {&i18n::english_texts, mail_from("m3", {}, written), "On " + local_date(written, true) + ",  wrote:"},
        {&i18n::chinese_texts, mail_from("m4", {ann}, std::nullopt),
         "在 " + local_date(arrived, false) + "，Ann Lee <ann@example.test> 写道："},
    };
    for (const auto& c : cases) {
        // The wording follows the texts of the workspace, so they are switched for each case
        // before the draft is made.
        act([&](Workspace& w, auto&) { w.texts = c.texts; });
        const auto draft = reply(c.message);
        ASSERT_TRUE(draft.quote) << c.header;
        EXPECT_EQ(draft.quote->header, c.header);
        EXPECT_EQ(draft.subject, "Re: Plans");
    }
}

TEST_F(Replies, ReplyAllToAnAliasAnswersFromItAndLeavesItOutOfTheRecipients) {
    auto message = mail_from("m1", {ann}, written);
    // The alias appears in To and in Cc, each time in a different letter case, so matching it
    // against the identity has to ignore case.
    message.summary.to = {{"ALIAS@example.test", std::nullopt}, {"cy@example.test", std::nullopt}};
    message.cc = {{"dee@example.test", std::nullopt}, {"Alias@Example.Test", "Me"}};
    const auto draft = reply(message, true);
    EXPECT_EQ(draft.from_address, "alias@example.test");
    auto emails = [](const std::vector<EmailAddress>& list) {
        std::vector<std::string> out;
        for (const auto& a : list) out.push_back(a.email);
        return out;
    };
    // Only the sender goes in To. The other recipients become Cc, those of the old To first (cy)
    // and then those of the old Cc (dee), with both spellings of the alias left out.
    EXPECT_EQ(emails(draft.to), (std::vector<std::string>{"ann@example.test"}));
    EXPECT_EQ(emails(draft.cc), (std::vector<std::string>{"cy@example.test", "dee@example.test"}));

    // Mail to the mailbox itself answers from the default identity.
    EXPECT_EQ(reply(mail_from("m2", {ann}, written), true).from_address, std::nullopt);
}

// Empty fields keep their line: with no recipients the header ends in "To: ", and an empty subject
// still gives "Subject: ". Cc is the one line that is left out when there is nothing to put in it.
TEST_F(Replies, TheForwardHeaderEndsWithCcOnlyWhenThereIsOne) {
    auto plain = mail_from("m1", {ann}, written);
    plain.summary.to = {};
    auto with_cc = mail_from("m2", {ann, {"bob@example.test", std::nullopt}}, std::nullopt);
    with_cc.cc = {{"cy@example.test", "Cy"}};
    with_cc.summary.subject = "";
    struct Case {
        const model::MailMessage& message;
        std::string header;
    } cases[] = {
        {plain, "---------- Forwarded message ----------\nFrom: Ann Lee <ann@example.test>\nDate: " +
                    local_date(written, true) + "\nSubject: Plans\nTo: "},
        {with_cc,
         "---------- Forwarded message ----------\nFrom: Ann Lee <ann@example.test>, bob@example.test\n"
         "Date: " +
             local_date(arrived, true) + "\nSubject: \nTo: Me <me@example.test>\nCc: Cy <cy@example.test>"},
    };
    for (const auto& c : cases) {
        // Needs only the texts and the message, so no composer is opened here.
        const auto draft = forward_draft(i18n::english_texts, c.message);
        ASSERT_TRUE(draft.quote);
        EXPECT_EQ(draft.quote->header, c.header);
        EXPECT_TRUE(draft.quote->forwarded);
    }
}

TEST_F(Replies, SignaturesFollowTheSettingsFileOfTheMoment) {
    // The second argument selects the plain text form; the same signature is expected in that form
    // once the plain text setting is on.
    const std::string signature = compose::signature_block("Me, at work", false);
    // Signatures on for new messages and off for answers, so the next two composers must differ.
    config::Settings::update([](config::Settings& s) {
        s.signature_new = true;
        s.signature_reply = false;
    });
    load({mail_from("m1", {ann}, written)});
    act([](Workspace& w, auto& cx) { w.open_composer(compose::ComposeDraft{}, cx); });
    EXPECT_EQ(composed().body, signature);
    act([](Workspace& w, auto& cx) { w.answer_newest(AnswerKind::Reply, cx); });
    EXPECT_EQ(composed().body, "");

    // Changed meanwhile, as the settings pane does: the next composer follows.
    config::Settings::update([](config::Settings& s) {
        s.signature_reply = true;
        s.plain_text = true;
    });
    // A forward follows the same signature setting as a reply, and takes up the plain text mode
    // just switched on.
    act([](Workspace& w, auto& cx) { w.answer_newest(AnswerKind::Forward, cx); });
    EXPECT_EQ(composed().body, compose::signature_block("Me, at work", true));
    EXPECT_TRUE(composed().plain_text);
    // The workspace's own copy of the settings has been brought up to date as well.
    EXPECT_TRUE(state().settings.plain_text);

    // A draft saved on the server and a send taken back keep their body as it was.
    compose::ComposeDraft saved;
    saved.body = "Kept";
    // The draft id is what marks this as a draft already saved on the server.
    saved.draft_id = "E9";
    act([&](Workspace& w, auto& cx) { w.open_composer(saved, cx); });
    EXPECT_EQ(composed().body, "Kept");
    compose::ComposeDraft sent;
    sent.body = "As sent" + signature;
    // The last argument marks a send taken back. Its body already ends in the signature, and
    // signatures are on for new messages, so treating it as new would add a second one.
    act([&](Workspace& w, auto& cx) { w.open_composer(sent, cx, true); });
    EXPECT_EQ(composed().body, sent.body);
}

// The draft's marker decided its mode when it was opened; the setting is for new messages.
TEST_F(Replies, ADraftReopenedFromTheServerKeepsItsModeWhateverTheSetting) {
    // Tries both values of the setting, so a mode that is simply fixed cannot pass.
    for (bool plain_setting : {true, false}) {
        config::Settings::update([plain_setting](config::Settings& s) { s.plain_text = plain_setting; });
        compose::ComposeDraft saved;
        saved.body = "The **plan**";
        saved.draft_id = "E9";
        // Set opposite to the setting, so a composer that took its mode from the setting would
        // show the wrong one.
        saved.plain_text = !plain_setting;
        act([&](Workspace& w, auto& cx) { w.open_composer(saved, cx); });
        EXPECT_EQ(composed().plain_text, !plain_setting) << plain_setting;
        act([](Workspace& w, auto& cx) { w.open_composer(compose::ComposeDraft{}, cx); });
        EXPECT_EQ(composed().plain_text, plain_setting) << plain_setting;
    }
}

// Clicks the reader's own buttons instead of calling answer_newest, with two messages loaded so
// that picking the older one would show in the recipients.
TEST_F(Replies, TheReadersButtonsAnswerTheNewestLoadedMessage) {
    auto older = mail_from("m1", {{"old@example.test", std::nullopt}}, written);
    auto newest = mail_from("m2", {ann}, std::nullopt);
    newest.cc = {{"cy@example.test", std::nullopt}};
    load({older, newest});
    act([](Workspace& w, auto&) {
        w.reading.pane = ReaderPane::Reader;
        w.popups.open = ReaderPopup::More;
    });
    // The buttons have to be rendered before they can be clicked.
    window->render();

    ASSERT_TRUE(kt::click(*window, "reply"));
    kit.run_until_idle();
    EXPECT_EQ(composed().to, std::vector<EmailAddress>{ann});
    EXPECT_EQ(composed().in_reply_to, newest.message_id);
    // The More menu was opened above on purpose: answering must also close it.
    EXPECT_EQ(state().popups.open, ReaderPopup::None);

    // The composer fills the reading area; the toolbar comes back with the conversation.
    act([](Workspace& w, auto&) { w.windows.composer.reset(); });
    window->render();
    ASSERT_TRUE(kt::click(*window, "reply-all"));
    kit.run_until_idle();
    EXPECT_EQ(composed().cc, (std::vector<EmailAddress>{{"cy@example.test", std::nullopt}}));

    act([](Workspace& w, auto&) { w.windows.composer.reset(); });
    window->render();
    ASSERT_TRUE(kt::click(*window, "forward"));
    kit.run_until_idle();
    EXPECT_EQ(composed().subject, "Fwd: Plans");
    EXPECT_TRUE(std::holds_alternative<compose::ComposeMode::Forward>(composed().mode.kind));
}

// A reply saved in Drafts belongs to the conversation and is its newest message; answering
// the conversation answers the mail before it, not the user's own unsent text.
TEST_F(Replies, TheConversationsSavedReplyIsNotTheMessageAnswered) {
    auto received = mail_from("m1", {ann}, written);
    received.summary.mailbox_ids = {"inbox"};
    auto saved_reply = mail_from("m2", {{"me@example.test", "Me"}}, std::nullopt);
    // Being in the Drafts mailbox is what sets this message apart; its place at the end would
    // otherwise make it the one to answer.
    saved_reply.summary.mailbox_ids = {"drafts"};
    saved_reply.summary.to = {ann};
    saved_reply.message_id = {"<draft@example.test>"};
    saved_reply.text = "Half a reply";
    load({received, saved_reply});
    // Reply and forward both have to pass over the draft, and the quoted text tells which message
    // was taken.
    for (auto kind : {AnswerKind::Reply, AnswerKind::Forward}) {
        act([kind](Workspace& w, auto& cx) { w.answer_newest(kind, cx); });
        ASSERT_TRUE(composed().quote) << int(kind);
        EXPECT_EQ(composed().quote->text, received.text) << int(kind);
    }
    // Still the composer from the last round of the loop, which was the forward.
    EXPECT_EQ(composed().subject, "Fwd: Plans");
    act([](Workspace& w, auto& cx) { w.answer_newest(AnswerKind::Reply, cx); });
    EXPECT_EQ(composed().to, std::vector<EmailAddress>{ann});
    // Must be the id of the received mail; the draft was given a different one so that a mix-up
    // shows.
    EXPECT_EQ(composed().in_reply_to, received.message_id);

    // A conversation of drafts only still answers its newest.
    load({saved_reply});
    act([](Workspace& w, auto& cx) { w.answer_newest(AnswerKind::Forward, cx); });
    ASSERT_TRUE(composed().quote);
    EXPECT_EQ(composed().quote->text, "Half a reply");
}

// Covers answering while a changed reply is still open: the text typed so far goes to the server
// and a new composer takes its place.
TEST_F(Replies, AnsweringAgainSavesTheChangedReplyAndOpensAFreshOne) {
    load({mail_from("m1", {ann}, written)});
    act([](Workspace& w, auto& cx) { w.answer_newest(AnswerKind::Reply, cx); });
    // Keeps a handle to the first view, since the second answer replaces the one held in the
    // state.
    const auto first = state().windows.composer->view;
    kit::set_input_text(first.read().body_editor, "See you at noon");
    kit.run_until_idle();

    act([](Workspace& w, auto& cx) { w.answer_newest(AnswerKind::Reply, cx); });
    // Comparing entity ids shows that this is a new composer and not the old one with its text
    // cleared.
    EXPECT_NE(state().windows.composer->view.entity_id(), first.entity_id());
    EXPECT_EQ(composed().body, compose::signature_block("Me, at work", false));
    // The save runs in the background, so the test waits until a request to the server contains
    // the typed text.
    run_until([&] {
        return std::ranges::any_of(server.api_requests(), [](const test::RecordedRequest& r) {
            return r.body.find("See you at noon") != std::string::npos;
        });
    });

    // Without a loaded message nothing opens.
    act([](Workspace& w, auto& cx) {
        // The composer is closed first, so that finding none afterwards means answer_newest opened
        // nothing.
        w.windows.composer.reset();
        w.reading.conversation.reset();
        w.answer_newest(AnswerKind::Forward, cx);
    });
    EXPECT_FALSE(state().windows.composer);
}

}  // namespace
}  // namespace velmor::ui
