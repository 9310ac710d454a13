// New Inbox mail reaches the desktop's notification server (a fake on a private D-Bus session
// that reads body markup) with its texts escaped and cleaned, only once the first check set
// the mark.
#include <gtest/gtest.h>

#include "support/private_bus.h"
#include "support/ui/mounted_workspace.h"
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

}  // namespace
}  // namespace velmor::ui
