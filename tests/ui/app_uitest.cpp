// The program's main window under Xvfb: it signs the remembered mailbox in by itself without
// drawing the sign-in card, shows its workspace and opens a composer for a mailto request.
#include <gtest/gtest.h>

#include <thread>

#include "config.h"
#include "platform/dirs.h"
#include "secrets.h"
#include "support/credentials.h"
#include "support/fake_jmap.h"
#include "support/temp_dir.h"
#include "support/ui/main_window_fixture.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "ui/kit/native.h"
#include "ui/main_window.h"

namespace velmor::ui {
namespace {

using ::velmor::test::pump_until;

class MainWindowApp : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // A skip in the base class ends only the base's SetUp, so this one has to check for it and
        // stop by itself.
        if (IsSkipped()) return;
        test::memory_credentials()->clear();
        server.add_user("me@example.test", "secret");
    }
    void TearDown() override {
        // The base tears down first and the store is emptied afterwards, so passwords stay
        // available for as long as the base still has work to end.
        MainWindowTest::TearDown();
        test::memory_credentials()->clear();
    }
    void open() {
        start_app();
        open_window();
        // A fatal failure inside the two helpers returns only from them. This check stops before
        // app is dereferenced.
        ASSERT_FALSE(HasFatalFailure());
        kit::force_appearance(*app, kit::Appearance::light);
    }
    GtkWidget* widget(const char* id) { return kit::mounted_widget(*window, id); }

    test::TempDir temp;
    dirs::Override folders{temp / "roaming", temp / "local"};
    test::FakeJmapServer server;
};

TEST_F(MainWindowApp, SignsTheRememberedMailboxInAndOpensAComposerForAMailtoLink) {
    config::Settings::update([&](config::Settings& s) {
        s.server = server.server_address();
        s.email = "me@example.test";
        s.accounts = {{s.server, s.email}};
    });
    ASSERT_TRUE(secrets::save_mailbox_password(server.server_address(), "me@example.test", "secret"));
    open();
    // Sent from another thread and joined at once, so the request is already queued before the
    // loop below starts pumping. It may come before the mailbox is open and has to wait for it.
    std::thread([s = *sender] { s.send("mailto:friend@example.test?subject=Lunch"); }).join();

    bool card_drawn = false;
    // The condition notes the card on every pass, because a card drawn briefly would be gone by
    // the time the workspace and composer exist.
    ASSERT_TRUE(pump_until([&] {
        card_drawn = card_drawn || widget("sign-in-card");
        return widget("workspace") && widget("composer-subject");
    }));
    EXPECT_FALSE(card_drawn) << "the sign-in card while the stored password signed in";
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(widget("session-user"))), "me@example.test");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(widget("composer-subject"))), "Lunch");
    EXPECT_STREQ(gtk_window_get_title(kit::native_window(*window)), "Velmor Mail");
    EXPECT_TRUE(::velmor::test::save_themed_screenshots(*app, *window, "mail-app-workspace"));
}

}  // namespace
}  // namespace velmor::ui
