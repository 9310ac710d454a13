// The settings pane against the real peers: signing out with WebMail connected deletes the
// stored WebMail session from GNOME Keyring, and a signature save on Cyrus, which has no
// Identity/set, is refused with the pane's refusal text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "secrets.h"
#include "support/fake_webmail.h"
#include "support/ui/cyrus_workspace.h"
#include "support/ui/kit_testing.h"
#include "support/ui/mounted_workspace.h"
#include "ui/jobs.h"
#include "ui/workspace.h"

namespace velmor::ui {
namespace {

namespace kt = kit::test;

// Connects WebMail from a mounted workspace, then signs out and checks both ends: the fake
// server's session and the stored one. The keyring is reached through the session bus named in the
// environment, so the bus address must be set before anything is mounted, and without it the tests
// are skipped. The second fixture runs a workspace on Cyrus and follows a refused signature save
// from the button to the toast.
class SignOutWithKeyring : public test::MountedWorkspace {
protected:
    void SetUp() override {
        const char* bus = std::getenv("VELMOR_TEST_KEYRING_BUS");
        if (!bus || !*bus) GTEST_SKIP() << "VELMOR_TEST_KEYRING_BUS is not set (scripts/test starts GNOME Keyring)";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
        test::FakeMailbox inbox;
        inbox.id = "in", inbox.name = "Inbox", inbox.role = "inbox";
        server.add_mailbox(inbox);
        webmail.add_account("me@example.test", {.password = "secret"});
    }
    void TearDown() override {
        // TearDown runs after a skip too, when no keyring bus was set. Otherwise it removes the
        // entry even if a test stopped before signing out.
        if (!IsSkipped()) secrets::delete_webmail_session(webmail.base().href(), "me@example.test");
    }

    test::FakeWebmail webmail;
};

TEST_F(SignOutWithKeyring, TheStoredWebmailSessionLeavesTheKeyring) {
    mount();
    // The client exists only after mount(), and the connection below needs the credentials to
    // match the account added in SetUp.
    client->login_email = "me@example.test";
    client->login_password = "secret";
    settle();
    act([&](Workspace& w, auto& cx) {
        kit::set_input_text(w.webmail.address_input, webmail.address());
        workspace::submit_webmail_connect(w, cx);
    });
    run_until([&] { return !state().webmail.connecting; });
    ASSERT_TRUE(state().webmail.client);
    EXPECT_TRUE(state().webmail.session_saved);
    ASSERT_TRUE(secrets::load_webmail_session(webmail.base().href(), "me@example.test"));
    // Copied now, because the client may be gone after sign-out.
    const std::string token = state().webmail.client->token;

    ASSERT_TRUE(click("sign-out"));
    // The server ending the session is not enough: the keyring deletion may still be running as a
    // job.
    run_until([&] { return !webmail.session_live(token) && ui::jobs_in_flight() == 0; });
    EXPECT_FALSE(secrets::load_webmail_session(webmail.base().href(), "me@example.test"));
}

using CyrusSignature = test::CyrusWorkspaceTest;

TEST_F(CyrusSignature, AServerWithoutIdentitySetIsSaidNotToLetSignaturesChange) {
    mount_workspace();
    // A save needs the identity it applies to, so its arrival is awaited first.
    run_until([&] { return state().settings_pane.signature_identity && jobs_in_flight() == 0; });
    ws.update_in(window.get(), [](Workspace& w, kit::Context<Workspace>& cx) {
        w.toggle_settings_pane(cx);
        kit::set_input_text(w.settings_pane.signature_input, "-- Alice");
    });
    kit.run_until_idle();
    ASSERT_TRUE(kt::click(*window, "signature-save"));
    run_until([&] { return !state().settings_pane.signature_saving; });
    ASSERT_FALSE(window->toasts().empty());
    EXPECT_EQ(window->toasts().back().text, i18n::english_pane_texts.signature_unchangeable);
    // The refusal leaves the typed text in the field.
    EXPECT_EQ(state().settings_pane.signature_input.read().text(), "-- Alice");
}

}  // namespace
}  // namespace velmor::ui
