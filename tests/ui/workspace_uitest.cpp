// The main window under Xvfb against the real Cyrus peer: a remembered mailbox signs in by
// itself and its workspace shows the seeded Inbox; screenshots in both themes for review.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config.h"
#include "platform/dirs.h"
#include "secrets.h"
#include "support/credentials.h"
#include "support/temp_dir.h"
#include "support/ui/main_window_fixture.h"
#include "support/ui/native_workspace.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "support/ui/x_events.h"
#include "ui/app.h"
#include "ui/kit/native.h"
#include "ui/main_window.h"

namespace velmor::ui {
namespace {

using ::velmor::test::pump_until;

using ::velmor::test::label_texts;

// Members are built in the order they are declared and destroyed in reverse, so temp exists before
// folders points the settings and data at it, and folders is undone before the directory goes. The
// password store is reached through a function and outlives a single test, hence the clearing at
// both ends.
class CyrusWorkspace : public test::MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        // A skip in the base SetUp returns only from that function, so it has to be noticed here
        // before the rest runs.
        if (IsSkipped()) return;
        const char* address = std::getenv("VELMOR_CYRUS_SERVER");
        if (!address) GTEST_SKIP() << "the Cyrus peer is not running (VELMOR_CYRUS_SERVER)";
        server = address;
        test::memory_credentials()->clear();
    }
    void TearDown() override {
        MainWindowTest::TearDown();
        test::memory_credentials()->clear();
    }

    // Signs alice in from remembered settings and waits for the first rows of the Inbox.
    void open_workspace() {
        // The account and its password must be stored before start_app, under the same server and
        // address, or the app finds nothing to sign in with.
        config::Settings::update([&](config::Settings& s) {
            s.server = server;
            s.email = "alice@example.test";
            s.accounts = {{s.server, s.email}};
            s.check_updates = false;
        });
        ASSERT_TRUE(secrets::save_mailbox_password(server, "alice@example.test", "alice-pass"));
        start_app();
        open_window();
        // An ASSERT inside a helper leaves only that helper; without this check the code would go
        // on and use a window that failed to open.
        ASSERT_FALSE(HasFatalFailure());
        kit::force_appearance(*app, kit::Appearance::light);
        ASSERT_TRUE(
            pump_until([&] { return kit::mounted_widget(*window, "row-0") != nullptr; }, std::chrono::seconds(20)));
    }
    bool frames(int n = 3) { return ::velmor::test::pump_frames(GTK_WIDGET(kit::native_window(*window)), n); }

    std::string server;
    test::TempDir temp;
    dirs::Override folders{temp / "roaming", temp / "local"};
};

TEST_F(CyrusWorkspace, AfterSignInTheWindowShowsTheSeededInbox) {
    open_workspace();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(kit::mounted_widget(*window, "conversations"));
    EXPECT_TRUE(kit::mounted_widget(*window, "folder-0"));
    // The seeded Inbox holds the conversation about the broken build.
    ASSERT_TRUE(pump_until([&] {
        // The position of the conversation is not assumed: rows 0 to 19 are searched, and one that
        // is not mounted is passed over.
        for (int i = 0; i < 20; ++i)
            if (auto* row = kit::mounted_widget(*window, "row-" + std::to_string(i)))
                if (label_texts(row).find("Build is broken") != std::string::npos) return true;
        return false;
    }));
    EXPECT_TRUE(::velmor::test::save_themed_screenshots(*app, *window, "workspace-inbox"));
}

TEST_F(CyrusWorkspace, ARealRightClickOnAFolderOpensItsMenu) {
    if (!::velmor::test::x::available()) GTEST_SKIP() << "no xdotool";
    open_workspace();
    ASSERT_FALSE(HasFatalFailure());
    // The click goes to a place on the screen, so the layout gets five frames to settle first.
    ASSERT_TRUE(frames(5));
    GtkWidget* folder = kit::mounted_widget(*window, "folder-1");
    ASSERT_TRUE(folder);
    ASSERT_TRUE(::velmor::test::x::click(folder, 3));
    EXPECT_TRUE(pump_until([&] {
        GtkWidget* p = kit::open_menu_widget(*window);
        // The menu widget can exist before it is shown; mapped with a width above zero means it is
        // really on screen.
        return p && gtk_widget_get_mapped(p) && gtk_widget_get_width(p) > 0;
    }));
}

TEST_F(CyrusWorkspace, TheMenuKeyAndShiftF10OpenTheMenuOfTheFocusedFolder) {
    if (!::velmor::test::x::available()) GTEST_SKIP() << "no xdotool";
    open_workspace();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(frames(5));
    for (const char* key : {"Menu", "shift+F10"}) {
        GtkWidget* folder = kit::mounted_widget(*window, "folder-0");
        ASSERT_TRUE(folder && gtk_widget_get_focusable(folder)) << "a folder row is reached with Tab";
        ASSERT_TRUE(gtk_widget_grab_focus(folder));
        // Two kinds of focus are needed: the X server sends keys to the focused window, and GTK
        // passes them on to the focused widget inside it.
        ASSERT_TRUE(::velmor::test::x::focus_window(GTK_WIDGET(kit::native_window(*window))));
        ASSERT_TRUE(::velmor::test::x::key(key));
        EXPECT_TRUE(pump_until(
            [&] {
                GtkWidget* p = kit::open_menu_widget(*window);
                return p && gtk_widget_get_mapped(p) && gtk_widget_get_width(p) > 0;
            },
            std::chrono::seconds(3)))
            << key;
        ASSERT_TRUE(window->open_menu_value()) << key;
        EXPECT_TRUE(window->open_menu_value()->find("new-subfolder")) << key;
        // Closed before the next key, or the menu left by Menu would make the shift+F10 pass
        // succeed by itself.
        window->close_menu();
        ASSERT_TRUE(frames(3));
    }
}

}  // namespace
}  // namespace velmor::ui
