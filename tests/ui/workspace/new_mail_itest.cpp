// New Inbox mail reaches the desktop's notification server (a fake on a private D-Bus session
// that reads body markup) with its texts escaped and cleaned, only once the first check set
// the mark; and against the real peer, the minute timer alone brings it in.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "composer_send.h"
#include "support/credentials.h"
#include "support/private_bus.h"
#include "support/ui/kit_testing.h"
#include "support/ui/cyrus_workspace.h"
#include "support/ui/mounted_workspace.h"
#include "support/wait.h"
#include "ui/jobs.h"
#include "ui/workspace/live.h"

namespace velmor::ui {
namespace {

using namespace std::chrono_literals;

class NewMailNotifications : public test::MountedWorkspace {};

TEST_F(NewMailNotifications, ReachTheServerEscapedAndWithoutControls) {
    test::FakeNotificationServer notifications;
    if (!notifications.started()) GTEST_SKIP() << "no dbus-daemon";
    server.add_mailbox({.id = "inbox", .name = "Inbox", .role = "inbox", .parent_id = ""});
    test::FakeEmail old;
    old.id = "m0";
    old.thread_id = "t0";
    old.mailbox_ids = {"inbox"};
    old.received_at = "2025-01-06T11:00:00Z";
    server.add_email(old);
    mount();
    ws.update(
        [](Workspace& w, auto&) { w.live.utc_clock = [] { return *when::parse_rfc3339("2025-01-06T12:00:00Z"); }; });
    run_until([&] { return state().live.new_mail_since.has_value(); });
    settle();

    test::FakeEmail mail = old;
    mail.id = "m1";
    mail.thread_id = "t1";
    mail.received_at = "2025-01-06T11:58:00Z";
    mail.from_name = "Tom & <i>Jerry</i>\x1b";
    mail.subject = "<b>Offer</b>\x07 & more";
    mail.preview = "first\x08 line";
    server.add_email(mail);
    act([](Workspace& w, auto& cx) { w.check_new_mail(cx); });
    run_until([&] { return !state().live.new_mail_task; });

    const auto shown = notifications.wait_for(1, 10s);
    ASSERT_EQ(shown.size(), 1u) << "the first check told nothing";
    EXPECT_EQ(shown[0].app, "Velmor Mail");
    EXPECT_EQ(shown[0].summary, "New mail from Tom & <i>Jerry</i>");
    EXPECT_EQ(shown[0].body, "&lt;b&gt;Offer&lt;/b&gt; &amp; more\nfirst line");
}

// Against the real Cyrus peer, which has no push: the minute timer alone brings in mail that
// another mailbox sent through the SMTP sink, and one notification tells of it while the
// window is not in front. The interface clock is moved by hand, so the minute takes no time.
// In erin's mailbox, which no other test mails: the one notification is this test's.
class CyrusNewMail : public test::CyrusWorkspaceTest {
protected:
    CyrusNewMail() : CyrusWorkspaceTest("erin@example.test", "erin-pass") {}
    void SetUp() override {
        CyrusWorkspaceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        store->clear();
        mount_workspace();
        ws.update([&](Workspace& w, auto&) {
            w.live.notify = [this](std::string title, std::string body) {
                notes.push_back({std::move(title), std::move(body)});
            };
        });
    }
    void TearDown() override {
        if (ws) run_until_polled([] { return jobs_in_flight() == 0; });
        store->clear();
    }
    bool listed(const std::string& subject) const {
        return std::ranges::any_of(state().list.rows,
                                   [&](const model::MessageSummary& row) { return row.subject == subject; });
    }

    std::shared_ptr<credentials::MemoryBackend> store = test::memory_credentials();
    std::vector<workspace::NewMailNote> notes;
};

TEST_F(CyrusNewMail, TheMinuteRefreshAloneShowsNewMailAndNotifiesOnce) {
    run_until_polled([&] {
        return state().list.list_loaded() && state().live.new_mail_since && !state().live.new_mail_task &&
               jobs_in_flight() == 0;
    });
    run_until_polled([&] { return !state().live.connected && client.use_count() > 1; });

    // Arrival times have whole seconds: mail of the second the mark names would not count as new.
    const auto mark = *state().live.new_mail_since;
    ASSERT_TRUE(test::wait_until([&] { return workspace::utc_now() >= mark + 1s; }, 2s));
    auto alice = sign_in("alice@example.test", "alice-pass");
    ASSERT_TRUE(alice);
    auto roles_of_alice = test::mailbox_roles(*alice);
    compose::ComposeDraft draft;
    draft.plain_text = true;
    draft.subject = "Minute news " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    draft.body = "Hello Erin.";
    draft.to = {{"erin@example.test", "Erin"}};
    composer_send::DraftSlot slot;
    auto sent =
        composer_send::send_composer_message(slot, *alice, draft, nullptr, jmap::SendTiming{jmap::SendTiming::Now{}},
                                             roles_of_alice["drafts"], roles_of_alice["sent"]);
    ASSERT_TRUE(sent);
    EXPECT_FALSE(listed(draft.subject));

    kit.advance(60s);
    run_until_polled([&] { return listed(draft.subject) && !state().live.new_mail_task && jobs_in_flight() == 0; });
    std::string seen;
    for (const auto& note : notes) seen += note.title + " | " + note.body + "\n";
    ASSERT_EQ(notes.size(), 1u) << seen;
    EXPECT_TRUE(notes[0].title.starts_with("New mail from ")) << seen;
    EXPECT_TRUE(notes[0].body.starts_with(draft.subject)) << seen;
    EXPECT_FALSE(state().live.connected) << "Cyrus has no push: the timer did it";
}

}  // namespace
}  // namespace velmor::ui
