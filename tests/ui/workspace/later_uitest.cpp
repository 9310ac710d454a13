// The later pane in a real window under Xvfb: a send held by the Cyrus peer and the snoozes and
// reminders of the fake WebMail service, opened from the sidebar, cancelled and called off
// with the pointer, a toast below the rows rather than over one, in both themes and both
// languages.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "jmap.h"
#include "jmap/outgoing.h"
#include "jmap/scheduled.h"
#include "support/cyrus.h"
#include "support/fake_webmail.h"
#include "support/ui/display.h"
#include "support/ui/native_workspace.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "support/ui/x_events.h"
#include "ui/jobs.h"
#include "ui/workspace.h"

namespace velmor::ui {
namespace {

using ::velmor::test::label_texts;
using ::velmor::test::pump_until;
namespace x = ::velmor::test::x;
using namespace std::chrono_literals;

// Each test starts with one held send on the Cyrus peer and three entries on the fake service,
// then calls open() itself to pick the language. What the peer was given has to be taken back in
// TearDown, because it lives on after the fixture; the fake goes away with it.
class LaterPaneOnScreen : public test::SignedInCyrusTest {
protected:
    void SetUp() override {
        // Display and pointer tool are checked before the base's SetUp, so a machine lacking
        // either skips the test without leaving a message on the peer.
        VELMOR_REQUIRE_DISPLAY();
        if (!x::available()) GTEST_SKIP() << "no xdotool";
        SignedInCyrusTest::SetUp();
        // A skip or fatal failure in the base's SetUp returns from that function only. Without
        // this check the code below would go on to use client and roles.
        if (IsSkipped() || HasFatalFailure()) return;
        fake.add_account("alice@example.test", {.password = "pw"});
        fake.add_snooze(
            {{"id", "sz1"}, {"kind", "snooze"}, {"until", "2030-01-02T08:00:00Z"}, {"subject", "Quarterly numbers"}});
        // No subject and failed set: the row for which the pane has to find other words.
        fake.add_snooze({{"id", "sz2"}, {"kind", "snooze"}, {"until", "2030-01-03T08:00:00Z"}, {"failed", true}});
        fake.add_snooze({{"id", "sz3"},
                         {"kind", "followup"},
                         {"until", "2030-01-04T08:00:00Z"},
                         {"subject", "Did the contract arrive?"}});
        compose::ComposeDraft draft;
        draft.plain_text = true;
        draft.subject = "Agenda for Monday";
        draft.body = "Hello Bob.";
        draft.to = {{"bob@example.test", "Bob"}, {"carol@example.org", "Carol"}};
        const model::Identity identity{"alice@example.test", "", "alice@example.test", "", ""};
        // The hold is counted from the system clock, so the send is still waiting whenever the
        // test runs; a fixed moment would one day have passed.
        auto sent =
            jmap::send_message(*client, draft, roles.at("drafts"), roles.at("sent"), identity,
                               jmap::SendTiming{jmap::SendTiming::HoldUntil{std::chrono::system_clock::now() + 48h}});
        // A send that succeeds without a submission id is a failure here too: the row's widget ids
        // and the cancelling in TearDown are both built on that id.
        ASSERT_TRUE(sent && sent->submission_id) << (sent ? "no submission" : sent.error().display());
        email_id = sent->email_id;
        submission = *sent->submission_id;
    }
    // gtest runs this even when SetUp skipped or failed, so each step first asks whether there is
    // anything to undo. Jobs in flight are waited for while the window still exists, and only then
    // is it closed.
    void TearDown() override {
        if (shown) {
            EXPECT_TRUE(pump_until([] { return jobs_in_flight() == 0; }));
        }
        shown.reset();
        // The result is dropped because a test may have called the send off already. That leaves
        // the message in Drafts, which is why it is also destroyed by its id below.
        if (!submission.empty()) (void)jmap::cancel_scheduled(*client, submission, jmap::AfterCancel::destroy());
        if (!email_id.empty()) (void)jmap::destroy_emails(*client, std::vector<std::string>{email_id});
    }
    // The workspace in that language over a WebMail connection, the later pane opened from the
    // sidebar with the pointer.
    void open(const i18n::Texts& texts) {
        // A second call in the same test closes the earlier window before the next one is built,
        // so the pointer has only one to hit.
        shown.reset();
        // A client of its own: the window waits at its end until it holds the only share.
        auto own = sign_in("alice@example.test", "alice-pass");
        ASSERT_TRUE(own);
        shown.emplace(std::move(own), "Later", 1280, 820, texts);
        // The wait takes in the folders as well as the list, since the next step clicks in the
        // sidebar.
        ASSERT_TRUE(
            pump_until([&] { return ws().read().list.list_loaded() && !ws().read().folders.list.empty(); }, 20s));
        // The connection is put in before the click, because the wait after the click already
        // expects rows from the fake service.
        ws().update_in(shown->window.get(), [&](Workspace& w, kit::Context<Workspace>&) {
            w.webmail.client = std::make_shared<const dovrel::WebmailClient>(dovrel::WebmailClient{
                fake.base(), fake.open_session("alice@example.test"), "mbx-1", {}, dovrel::signin_agent()});
        });
        ASSERT_TRUE(x::click(widget("later")));
        // The end of loading does not tell which rows came, so one row from each source is awaited
        // too: the held send from the peer and the reminder from the fake.
        ASSERT_TRUE(pump_until(
            [&] { return !ws().read().later.loading && mounted("scheduled-" + submission) && mounted("snooze-sz3"); }));
        ASSERT_TRUE(shown->frames(5));
    }
    bool toast_shown(std::string_view text) const {
        return std::ranges::any_of(shown->window->toasts(), [&](const kit::Toast& t) { return t.text == text; });
    }

    // These three reach through shown, so they may be called only after open() has filled it.
    const kit::Entity<Workspace>& ws() const { return shown->ws; }
    GtkWidget* widget(std::string_view id) const { return shown->widget(id); }
    bool mounted(std::string_view id) const { return shown->mounted(id); }

    // Declared before shown and so destroyed after it: the service outlives the window whose
    // client talks to it.
    test::FakeWebmail fake;
    // Both ids stay empty until the send in SetUp has succeeded; TearDown takes an empty one to
    // mean there is nothing to take back.
    std::string email_id;
    std::string submission;
    std::optional<test::NativeWorkspace> shown;
};

// The Chinese window is only looked at. Cancelling and calling off happen in the English one,
// whose toast texts are compared word for word.
TEST_F(LaterPaneOnScreen, ListsCancelsAndCallsOffWithThePointer) {
    open(i18n::chinese_texts);
    // An ASSERT inside open() ends open() alone, so a test has to ask here before it touches a
    // window that may be missing.
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(label_texts(widget("snooze-sz3")).find("前无人回复时提醒"), std::string::npos);
    EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *shown->window, "later-pane-zh"));

    open(i18n::english_texts);
    ASSERT_FALSE(HasFatalFailure());
    const std::string row = label_texts(widget("scheduled-" + submission));
    EXPECT_NE(row.find("Agenda for Monday"), std::string::npos) << row;
    EXPECT_NE(row.find("Bob"), std::string::npos) << row;
    EXPECT_NE(row.find("Scheduled for "), std::string::npos) << row;
    EXPECT_NE(label_texts(widget("snooze-sz2")).find("(no subject)"), std::string::npos);
    EXPECT_NE(label_texts(widget("snooze-sz2")).find("Snoozed folder"), std::string::npos);
    EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *shown->window, "later-pane"));

    ASSERT_TRUE(x::click(widget("cancel-snooze-sz3")));
    ASSERT_TRUE(pump_until([&] { return toast_shown("Reminder cancelled") && !ws().read().later.loading; }));
    EXPECT_TRUE(pump_until([&] { return !mounted("snooze-sz3"); }));
    // Three were added and one cancelled. Counting at the service shows that the cancel arrived
    // there and did not merely take the row off the pane.
    EXPECT_EQ(fake.snoozes().size(), 2u);

    ASSERT_TRUE(x::click(widget("call-off-" + submission)));
    ASSERT_TRUE(
        pump_until([&] { return toast_shown("Called off. The message is in Drafts.") && !ws().read().later.loading; }));
    EXPECT_TRUE(pump_until([&] { return !mounted("scheduled-" + submission); }));
    // Calling off the send must leave the remaining snoozes listed.
    EXPECT_TRUE(mounted("snooze-sz1"));
    ASSERT_TRUE(shown->frames(5));
    EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *shown->window, "later-pane-after"));
}

// Each row holds a button: the pane's toasts (its errors too) float on a strip below the rows.
TEST_F(LaterPaneOnScreen, AToastCoversNoneOfTheRows) {
    open(i18n::english_texts);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(shown->toast_on_strip("Reminder cancelled", "later-scroll", "later-toasts"));
    EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *shown->window, "later-pane-toast"));
}

TEST_F(LaterPaneOnScreen, TheSnoozeAndSplitKeysActOnTheOpenConversation) {
    open(i18n::english_texts);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(x::click(widget("row-0")));
    ASSERT_TRUE(pump_until([&] { return ws().read().reading.conversation && mounted("snooze"); }, 20s));
    // The list holds the keyboard, as after the row's click in the running program.
    ws().update_in(shown->window.get(), [](Workspace& w, kit::Context<Workspace>& cx) { cx.focus(w.focus_handle); });
    ASSERT_TRUE(shown->frames(3));
    // Focus is set at two levels: cx.focus picks the element within the window, and this gives the
    // window itself the X keyboard focus, without which the key presses would go elsewhere.
    ASSERT_TRUE(x::focus_window(widget("conversation-list")));
    ASSERT_TRUE(x::key("h"));
    ASSERT_TRUE(pump_until([&] { return mounted("pick-2") && mounted("pick-typed"); }));
    EXPECT_EQ(ws().read().popups.open, ReaderPopup::Snooze);
    ASSERT_TRUE(shown->frames(5));
    EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *shown->window, "snooze-popup"));
    // The same key closes the popup again; the brackets below are pressed only once its entries
    // are gone.
    ASSERT_TRUE(x::key("h"));
    ASSERT_TRUE(pump_until([&] { return !mounted("pick-0"); }));

    // These are the X names of the ] and [ keys: ] goes from the split "all" to "primary", and [
    // goes back.
    ASSERT_TRUE(x::key("bracketright"));
    ASSERT_TRUE(pump_until([&] { return ws().read().list.current_split().key() == "primary"; }));
    EXPECT_FALSE(ws().read().reading.conversation) << "the reader closes with the switch";
    ASSERT_TRUE(x::key("bracketleft"));
    ASSERT_TRUE(pump_until([&] { return ws().read().list.current_split().key() == "all"; }));
}

}  // namespace
}  // namespace velmor::ui
