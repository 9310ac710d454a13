// The reader's WebMail extras over the fake JMAP and WebMail servers: which messages a load asks
// about and when it loads again, the receipt bar's answers (one per double click, toasts in both
// languages), invitation answers, late results, and what the bar and the card draw.
#include "ui/workspace/message_extras.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/json.h"
#include "support/fake_webmail.h"
#include "support/json.h"
#include "support/printers.h"
#include "support/ui/mounted_workspace.h"

namespace velmor::ui::workspace {
namespace {

namespace bj = boost::json;
namespace kt = kit::test;
using test::Answer;
using Ids = std::vector<std::string>;

constexpr std::string_view own_address = "me@example.test";

struct Mail {
    std::string id;
    std::string thread;
    // Goes into the received time as 10:MM, so it must stay within 0 to 59. In a conversation the
    // higher minute is the newer message.
    int minute = 0;
    bool unread = true;
    // Adds a receipt request that names the sender itself as the address to answer.
    bool asks = false;
    std::string from = "ann@example.com";
    bool invitation = false;
};

// Turns the short form into the JMAP email that the reader loads. Text and HTML body share part
// "1", whose value is given inline, and the blob ids derive from the message id ("P" for the body,
// "C" for the calendar file), so they stay distinct as long as message ids do.
test::FakeEmail fake_email(const Mail& m) {
    test::FakeEmail e;
    e.id = m.id;
    e.thread_id = m.thread;
    e.mailbox_ids = {"inbox"};
    if (!m.unread) e.keywords = {"$seen"};
    e.received_at = fmt::format("2025-01-01T10:{:02}:00Z", m.minute);
    e.subject = "About " + m.thread;
    e.from_email = m.from;
    const bj::array part{bj::object{{"partId", "1"}, {"blobId", "P" + m.id}, {"type", "text/plain"}}};
    bj::array attachments;
    if (m.invitation)
        attachments.push_back(bj::object{{"blobId", "C" + m.id}, {"type", "text/calendar"}, {"name", "invite.ics"}});
    e.extra = {{"textBody", part},
               {"htmlBody", part},
               {"attachments", attachments},
               {"bodyValues", bj::object{{"1", bj::object{{"value", "Body of " + m.id}}}}}};
    // The raw form of a JMAP header keeps everything after the colon, hence the space in front of
    // the address.
    if (m.asks) e.extra["header:Disposition-Notification-To:asRaw"] = " <" + m.from + ">";
    return e;
}

// It has no "automatic" member, so the request waits for the reader's choice in the bar instead of
// being answered by the load itself.
constexpr std::string_view pending_from_ann = R"({"request":{"address":"ann@example.com","name":"Ann"}})";

class MessageExtras : public test::MountedWorkspace {
protected:
    void SetUp() override {
        server.add_mailbox({.id = "inbox", .name = "Inbox", .role = "inbox", .parent_id = {}, .sort_order = 0});
        server.add_mailbox({.id = "drafts", .name = "Drafts", .role = "drafts", .parent_id = {}, .sort_order = 1});
        fake.add_account("me@example.com", {.password = "pw"});
    }
    // The session's user name and the WebMail client are set after mounting and before a test
    // opens a conversation, because the load looks at both. With connected false the client stays
    // unset until the test calls connect().
    void start(bool connected = true, const i18n::Texts& language = i18n::english_texts) {
        texts = &language;
        mount();
        settle();
        act([&](Workspace& w, auto&) {
            w.client->session_username = own_address;
            if (connected) connect(w);
        });
    }
    // Opens a new session on the fake for the account that SetUp() added, so it works only after
    // that. It starts no load: a test that connects late has to call load_message_extras() as
    // well.
    void connect(Workspace& w) {
        w.webmail.client = std::make_shared<const dovrel::WebmailClient>(dovrel::WebmailClient{
            fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, dovrel::signin_agent()});
    }
    void add(std::initializer_list<Mail> mails) {
        for (const auto& m : mails) server.add_email(fake_email(m));
    }
    // Settles after opening, so the extras have finished loading when the caller checks them.
    // Tests that need a load still under way call open_conversation() themselves.
    void open(const std::string& thread) {
        act([&](Workspace& w, auto& cx) { w.open_conversation(thread, cx); });
        settle();
    }
    // Runs the click's own effects but does not settle, so a caller must call settle() before it
    // checks what a request brought back. Returns whether the click was done.
    bool click(std::string_view id) {
        const bool done = kt::click(*window, id);
        kit.run_until_idle();
        return done;
    }
    // The message ids asked about, in the order of the recorded requests. A request without an id
    // adds an empty string, so it still shows up as a difference in a comparison.
    Ids receipt_reads() const {
        Ids ids;
        for (const auto& r : fake.requests("GET", "read-receipt"))
            ids.push_back(test::FakeWebmail::query_value(r, "id").value_or(""));
        return ids;
    }
    // Each body is parsed and written out again, so spacing does not matter in comparisons, while
    // the order of the members still does. The bodies have to be valid JSON.
    Ids bodies(std::string_view path) const {
        Ids out;
        for (const auto& r : fake.requests("POST", path)) out.push_back(bj::serialize(*json::parse(r.body)));
        return out;
    }
    const ReaderExtras& extras() const { return state().reading.extras; }
    const kit::Element& tree() const { return window->tree(); }
    bool disabled(std::string_view id) const { return kt::get(tree(), id).extras()->disabled; }
    bool busy(std::string_view id) const { return kt::get(tree(), id).extras()->busy; }

    test::FakeWebmail fake;
};

// Of nine messages six are asked about. t-6 to t-2 are the five newest open requests from others,
// t-1 falls beyond that limit, t-0 was read earlier and t-8 is marked as answered. t-7 is the
// reader's own, so it is asked for the receipts it got and does not use up one of the five.
TEST_F(MessageExtras, TheNewestFiveOpenForeignRequestsAreAskedAndTheFirstPendingOneIsOffered) {
    add({{"t-0", "T", 0, false, true}});  // read earlier: its card stays closed
    for (int i = 1; i <= 6; ++i) add({{fmt::format("t-{}", i), "T", i, true, true}});
    add({{"t-7", "T", 7, true, true, std::string(own_address)}});
    server.add_email([] {
        auto sent = fake_email({"t-8", "T", 8, true, true});
        // This keyword records that a receipt request was already dealt with. It keeps t-8 out
        // although t-8 is the newest unread message that asks.
        sent.keywords = {"$mdnsent"};
        return sent;
    }());
    // An automatic request is answered without the bar. That leaves t-5 and t-4 pending, and the
    // newer one, t-5, is offered.
    fake.set_receipt_info("t-6", test::js(R"({"request":{"address":"bob@example.com","name":"","automatic":true}})"));
    fake.set_receipt_info("t-5", test::js(pending_from_ann));
    fake.set_receipt_info("t-4", test::js(R"({"request":{"address":"carl@example.com","name":"Carl"}})"));
    // The second receipt has no name, so its line shows the address, and its disposition selects
    // the wording for a deleted message.
    fake.set_receipt_info("t-7", test::js(R"({"receipts":[{"address":"bob@example.com","name":"Bob",
        "at":"2025-01-02T08:30:00Z"},{"address":"dee@example.com","disposition":"deleted"}]})"));
    // Fixes the zone so that 08:30Z is drawn as 08:30 whatever zone the machine is in. It has to
    // outlive the checks on the drawn lines.
    when::ZoneOverride utc{when::Zone::utc()};
    start();
    open("T");

    // The requests of others come first, newest to oldest, and the reader's own message last. t-3
    // and t-2 are asked about although the fake was given no information for them.
    EXPECT_EQ(receipt_reads(), (Ids{"t-6", "t-5", "t-4", "t-3", "t-2", "t-7"}));
    EXPECT_EQ(bodies("read-receipt"), Ids{R"({"id":"t-6","action":"send","automatic":true})"});
    ASSERT_TRUE(extras().receipt_request);
    EXPECT_EQ(extras().receipt_request->message_id, "t-5");
    EXPECT_EQ(kt::text(tree(), "receipt-text"), "The sender Ann <ann@example.com> asked for a read receipt.");
    EXPECT_EQ(kt::texts(kt::get(tree(), "receipt-lines")),
              (Ids{"Read by Bob at Thu, Jan 2, 2025 08:30", "Deleted without being read by dee@example.com at "}));

    // The same conversation state is not asked about again.
    act([](Workspace& w, auto& cx) { load_message_extras(w, cx); });
    EXPECT_EQ(receipt_reads().size(), 6u);
}

TEST_F(MessageExtras, NothingLoadsWithoutWebmailOrInDraftsUntilTheStateChanges) {
    add({{"d-0", "D", 0, true, true}});
    start(false);
    open("D");
    // The key is recorded even though there was no client to ask with. This is why connecting
    // later does not start a load for the same state.
    EXPECT_TRUE(extras().key);
    act([&](Workspace& w, auto& cx) {
        connect(w);
        load_message_extras(w, cx);  // WebMail connected later: the same state is not asked again
    });
    settle();
    EXPECT_TRUE(receipt_reads().empty());

    // With the key cleared, only the Drafts folder can hold the load back, so this checks the
    // folder rule apart from the key.
    act([](Workspace& w, auto& cx) {
        w.list.current_folder = "drafts";
        w.reading.extras.key.reset();
        load_message_extras(w, cx);
    });
    settle();
    EXPECT_TRUE(receipt_reads().empty());

    // The current folder is still Drafts here: the starred view takes precedence over it, and the
    // message is asked about.
    act([](Workspace& w, auto& cx) {
        w.list.starred_view = true;
        w.reading.extras.key.reset();
        load_message_extras(w, cx);
    });
    settle();
    EXPECT_EQ(receipt_reads(), Ids{"d-0"});
}

TEST_F(MessageExtras, ADoubleClickSendsOneAnswerAndTheBarGoes) {
    add({{"s-0", "S", 0, true, true}});
    fake.set_receipt_info("s-0", test::js(pending_from_ann));
    start();
    open("S");
    // All three calls run in one step, before an answer can arrive. The first takes the request,
    // and the later ones must do nothing, even the one with a different choice.
    act([](Workspace& w, auto& cx) {
        send_read_receipt(w, dovrel::ReceiptChoice::Send, cx);
        send_read_receipt(w, dovrel::ReceiptChoice::Send, cx);
        send_read_receipt(w, dovrel::ReceiptChoice::Never, cx);
    });
    // Checked before settling, while the answer is still out: the whole bar is locked, but only
    // the button of the choice under way is busy.
    EXPECT_TRUE(disabled("receipt-send") && disabled("receipt-not-now") && disabled("receipt-never"));
    EXPECT_TRUE(busy("receipt-send"));
    EXPECT_FALSE(busy("receipt-never") || busy("receipt-not-now"));
    settle();
    // An answer the reader chose carries no "automatic" member, unlike one that the load sends by
    // itself.
    EXPECT_EQ(bodies("read-receipt"), Ids{R"({"id":"s-0","action":"send"})"});
    EXPECT_EQ(toasts(), Ids{"Read receipt sent"});
    EXPECT_FALSE(extras().receipt_request);
    EXPECT_EQ(kt::find(tree(), "receipt-bar"), nullptr);
}

TEST_F(MessageExtras, AnswersShowTheirToastsInBothLanguagesAndOnlyChangedDropsTheRequest) {
    add({{"n-0", "N", 0, true, true}});
    fake.set_receipt_info("n-0", test::js(pending_from_ann));
    start(true, i18n::chinese_texts);
    open("N");
    // The two answers are used in order. After the 503 the request stays, so the second click
    // still finds its button; the 410 says that the request can no longer be answered, and the bar
    // goes.
    fake.script("POST", "read-receipt", {Answer::json("{}", 503), Answer::json("{}", 410)});
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(click("receipt-never")) << i;
        settle();
    }
    EXPECT_EQ(toasts(), (Ids{std::string(webmail_error_text(i18n::chinese_texts, dovrel::WebmailError::Unreachable)),
                             "无法为这封邮件发送已读回执。"}));
    EXPECT_FALSE(extras().receipt_request);

    // "Not now" drops the bar without a word; the next state offers it again.
    act([](Workspace& w, auto& cx) {
        // The conversation has not changed, so without clearing the key this load would return
        // without asking.
        w.reading.extras.key.reset();
        load_message_extras(w, cx);
    });
    settle();
    ASSERT_TRUE(click("receipt-not-now"));
    EXPECT_EQ(kt::find(tree(), "receipt-bar"), nullptr);
    act([](Workspace& w, auto& cx) {
        w.reading.extras.key.reset();
        load_message_extras(w, cx);
    });
    settle();
    ASSERT_TRUE(click("receipt-never"));
    settle();
    EXPECT_EQ(toasts().back(), "不会再向 ann@example.com 发送已读回执");
    // Two scripted failures and the last success make three. "Not now" sent nothing.
    EXPECT_EQ(bodies("read-receipt").size(), 3u);
}

TEST_F(MessageExtras, AnInvitationIsAnsweredOnceAndShownAsWebmailNowSeesIt) {
    add({{"i-0", "I", 0, true, false, "org@example.com", true}});
    // The index comes from WebMail's document, not from the position in a list: the only
    // attachment here has index 3, and the answer below must carry 3.
    fake.set_document("i-0", test::js(R"({"attachments":[{"index":3,"contentType":"text/calendar"}]})"));
    fake.set_invite("i-0", test::js(R"({"method":"REQUEST","title":"Planning","canRespond":true,"canRemove":true,
        "calendarAvailable":true,"verified":true,"start":"2024-03-04T09:30:00","end":"2024-03-04T10:15:00",
        "location":"Room 2","organizer":{"name":"Org","email":"org@example.com"}})"));
    start();
    open("I");
    EXPECT_EQ(kt::text(tree(), "invite-title"), "Planning");
    // Start and end fall on the same day, so the date is drawn once. The times carry no zone and
    // are shown as given.
    EXPECT_EQ(kt::texts(kt::get(tree(), "invite-when")), (Ids{"When", "Mon, Mar 4, 2024, 09:30 \u2013 10:15"}));
    EXPECT_EQ(kt::texts(kt::get(tree(), "invite-organizer")).at(1), "Org <org@example.com>");

    // Replaces the invitation before the answer is sent, so the checks after settling can tell the
    // new state from the old: it has myStatus and no longer has canRemove.
    fake.set_invite("i-0", test::js(R"({"method":"REQUEST","title":"Planning","canRespond":true,
        "calendarAvailable":true,"inCalendar":true,"verified":true,"myStatus":"tentative"})"));
    act([](Workspace& w, auto& cx) {
        answer_invitation(w, dovrel::InviteAnswer::Tentative, cx);
        answer_invitation(w, dovrel::InviteAnswer::Accepted, cx);
    });
    // While the answer is out each of these buttons is locked, and only the chosen one is busy.
    // The second call above, for Accepted, leaves no trace.
    EXPECT_TRUE(disabled("invite-accept") && disabled("invite-remove"));
    EXPECT_TRUE(busy("invite-maybe"));
    EXPECT_FALSE(busy("invite-accept"));
    settle();
    EXPECT_EQ(bodies("calendar/invite"), Ids{R"({"id":"i-0","index":3,"action":"tentative"})"});
    EXPECT_EQ(toasts(), Ids{"Your answer was sent to the organizer and your calendar updated."});
    EXPECT_TRUE(kt::get(tree(), "invite-maybe").extras()->selected);
    EXPECT_FALSE(disabled("invite-accept"));
    EXPECT_EQ(kt::find(tree(), "invite-remove"), nullptr) << "WebMail no longer offers it";
    EXPECT_TRUE(kt::contains_text(tree(), "Your answer: Tentative"));

    // A refusal shows its toast and unlocks the buttons. It must not change the invitation, so
    // Tentative stays selected although Decline was clicked.
    fake.script("POST", "calendar/invite", {Answer::json("{}", 403)});
    ASSERT_TRUE(click("invite-decline"));
    settle();
    EXPECT_EQ(toasts().back(), std::string(i18n::english_extra_texts.invite_refused));
    EXPECT_FALSE(disabled("invite-decline"));
    EXPECT_TRUE(kt::get(tree(), "invite-maybe").extras()->selected) << "the old invitation stays";
}

TEST_F(MessageExtras, LateResultsNeverTouchTheConversationOpenNow) {
    // b-0 asks for a receipt too, but the fake gets no information for it. With B open, a receipt
    // request or an invitation in the extras could therefore only have come from A.
    add({{"a-0", "A", 0, true, true, "ann@example.com", true}, {"b-0", "B", 1, true, true}});
    fake.set_document("a-0", test::js(R"({"attachments":[{"index":1,"contentType":"text/calendar"}]})"));
    fake.set_invite("a-0", test::js(R"({"method":"REQUEST","canRespond":true,"calendarAvailable":true})"));
    fake.set_receipt_info("a-0", test::js(pending_from_ann));
    start();
    open("A");
    // An answer under way when another conversation opens: its toast shows, nothing else moves.
    act([](Workspace& w, auto& cx) {
        // Both happen in one step, so the answer is sent for A and comes back when B is open.
        answer_invitation(w, dovrel::InviteAnswer::Accepted, cx);
        w.open_conversation("B", cx);
    });
    settle();
    EXPECT_EQ(toasts(), Ids{"Your answer was sent to the organizer and your calendar updated."});
    EXPECT_FALSE(extras().invite);
    EXPECT_FALSE(extras().receipt_request);

    // A load still running when the reader moves on is dropped, and told to stop.
    std::shared_ptr<std::atomic<bool>> cancel;
    act([&](Workspace& w, auto& cx) { w.open_conversation("A", cx); });
    // Stops as soon as the load's task exists. Settling here would let the load finish, and there
    // would be nothing left to cancel.
    run_until([&] { return extras().task.has_value(); });
    act([&](Workspace& w, auto& cx) {
        // Keeps a share of the flag before B opens, so the test can still read the old load's flag
        // once the extras belong to another conversation.
        cancel = w.reading.extras.cancel;
        w.open_conversation("B", cx);
    });
    settle();
    ASSERT_TRUE(cancel);
    EXPECT_TRUE(cancel->load());
    EXPECT_FALSE(extras().invite);
    EXPECT_FALSE(extras().receipt_request);
}

TEST_F(MessageExtras, TheCardDrawsNothingEmptyAndAnUnreadableInvitationAlone) {
    add({{"u-0", "U", 0, true, false, "org@example.com", true}});
    // The document lists a calendar attachment, but no invitation is set for it, so reading the
    // invitation fails once WebMail is connected.
    fake.set_document("u-0", test::js(R"({"attachments":[{"index":1,"contentType":"text/calendar"}]})"));
    start();
    // Without a client nothing is loaded, which leaves the extras empty: the element must be
    // absent then, not drawn without content.
    act([](Workspace& w, auto&) { w.webmail.client.reset(); });
    open("U");
    EXPECT_EQ(kt::find(tree(), "message-extras"), nullptr);

    act([&](Workspace& w, auto& cx) {
        connect(w);
        w.reading.extras.key.reset();
        load_message_extras(w, cx);
    });
    settle();
    // The text list must match exactly, so a receipt bar or invitation details beside the error
    // line would fail the test.
    EXPECT_EQ(kt::texts(kt::get(tree(), "message-extras")),
              Ids{"The calendar invitation in this message could not be read."});
    EXPECT_EQ(kt::find(tree(), "invite-accept"), nullptr);
}

}  // namespace
}  // namespace velmor::ui::workspace
