// The program's main window under Xvfb: it opens on the sign-in view, signs the remembered
// mailbox in by itself, shows its workspace and opens a composer for a mailto request.
#include <gtest/gtest.h>

#include <thread>

#include "config.h"
#include "platform/dirs.h"
#include "secrets.h"
#include "support/credentials.h"
#include "support/fake_jmap.h"
#include "support/temp_dir.h"
#include "support/ui/display.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "ui/kit/native.h"
#include "ui/main_window.h"

namespace velmor::ui {
namespace {

using ::velmor::test::pump_until;

class MainWindowApp : public ::testing::Test {
protected:
    void SetUp() override {
        VELMOR_REQUIRE_DISPLAY();
        test::memory_credentials()->clear();
        server.add_user("me@example.test", "secret");
    }
    void TearDown() override {
        if (app)
            for (auto& w : app->windows()) w->close();
        window.reset();
        app.reset();
        executor.reset();
        ::velmor::test::pump_ready();
        test::memory_credentials()->clear();
    }
    void open() {
        executor = std::make_unique<kit::GlibExecutor>();
        app = std::make_unique<kit::App>(*executor);
        app->set_quit_loop([] {});
        auto [tx, rx] = channel::unbounded<instance::AppRequest>();
        sender.emplace(tx);
        window = open_main_window(*app, nullptr, i18n::english_texts, std::move(rx));
        ASSERT_TRUE(window);
        kit::force_appearance(*app, kit::Appearance::light);
    }
    GtkWidget* widget(const char* id) { return kit::mounted_widget(*window, id); }

    test::TempDir temp;
    dirs::Override folders{temp / "roaming", temp / "local"};
    test::FakeJmapServer server;
    std::unique_ptr<kit::GlibExecutor> executor;
    std::unique_ptr<kit::App> app;
    std::optional<instance::RequestSender> sender;
    std::shared_ptr<kit::Window> window;
};

TEST_F(MainWindowApp, SignsTheRememberedMailboxInAndOpensAComposerForAMailtoLink) {
    config::Settings::update([&](config::Settings& s) {
        s.server = server.server_address();
        s.email = "me@example.test";
        s.accounts = {{s.server, s.email}};
    });
    ASSERT_TRUE(secrets::save_mailbox_password(server.server_address(), "me@example.test", "secret"));
    open();
    EXPECT_TRUE(widget("sign-in-card"));
    std::thread([s = *sender] { s.send("mailto:friend@example.test?subject=Lunch"); }).join();

    ASSERT_TRUE(pump_until([&] { return widget("workspace") && widget("composer-subject"); }));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(widget("session-user"))), "me@example.test");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(widget("composer-subject"))), "Lunch");
    EXPECT_STREQ(gtk_window_get_title(kit::native_window(*window)), "Velmor Mail");
    EXPECT_TRUE(::velmor::test::save_themed_screenshots(*app, *window, "mail-app-workspace"));
}

}  // namespace
}  // namespace velmor::ui
