// The main window in a real GTK window under Xvfb.
#include "ui/main_window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/log.h"
#include "support/ui/main_window_fixture.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "ui/actions.h"
#include "ui/kit/native.h"

namespace velmor::ui {
namespace {

using ::velmor::test::pump_until;

// Reads the label of one menu item, or gives an empty string when the item has none. GLib hands
// out a newly allocated copy, so it is freed once the text is in `out`.
std::string menu_label(GMenuModel* model, int item) {
    char* label = nullptr;
    if (!g_menu_model_get_item_attribute(model, item, G_MENU_ATTRIBUTE_LABEL, "s", &label)) return {};
    std::string out = label;
    g_free(label);
    return out;
}

class MainWindow : public test::MainWindowTest {
protected:
    // Starts the app, opens the window and returns once it is on screen with a real size. The
    // tests measure widgets and save pictures, which need a finished layout.
    void open(const i18n::Texts& texts = i18n::english_texts) {
        start_app([this] { ++quits; });
        // Sent before there is a window, so the request has to be kept until the root view can
        // take it. The ordering test expects it first.
        sender->send("mailto:early@example.test");
        open_window(texts);
        // A failed ASSERT inside `open_window` returns from that function alone. Without this
        // check the code below would go on with a window that may not exist.
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(pump_until([&] {
            return gtk_widget_get_mapped(GTK_WIDGET(native())) && gtk_widget_get_width(GTK_WIDGET(native())) > 0;
        }));
        ASSERT_TRUE(frames());
    }
    GtkWindow* native() { return kit::native_window(*window); }
    bool frames() { return ::velmor::test::pump_frames(GTK_WIDGET(native()), 3); }
    std::filesystem::path shot(const char* name) { return ::velmor::test::screenshot_path(name); }

    int quits = 0;
};

TEST_F(MainWindow, OpensAtItsSizeWithItsTitleAndShowsTheBrandMarks) {
    // Starts before the window opens, so messages logged during opening are captured too.
    log::Capture capture;
    open();
    EXPECT_STREQ(gtk_window_get_title(native()), "Velmor Mail");
    int width = 0, height = 0;
    gtk_window_get_default_size(native(), &width, &height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 820);
    // The default size is what was asked for, this is what the layout gave. The size request read
    // next is the minimum, 900 by 560.
    EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(native())), 1280);
    EXPECT_EQ(gtk_widget_get_height(GTK_WIDGET(native())), 820);
    gtk_widget_get_size_request(GTK_WIDGET(native()), &width, &height);
    EXPECT_EQ(width, 900);
    EXPECT_EQ(height, 560);
    EXPECT_TRUE(gtk_window_get_resizable(native()));
    EXPECT_TRUE(kit::mounted_widget(*window, "logo-mark"));
    EXPECT_TRUE(kit::mounted_widget(*window, "sign-in-card"));

    kit::force_appearance(*app, kit::Appearance::light);
    // The new appearance has to be rendered and then drawn for a few frames, or the picture could
    // still show the old one.
    ASSERT_TRUE(pump_until([&] { return !window->render_scheduled(); }));
    ASSERT_TRUE(frames());
    ASSERT_TRUE(kit::save_png(*window, shot("main-window-light.png")));
    kit::force_appearance(*app, kit::Appearance::dark);
    ASSERT_TRUE(pump_until([&] { return !window->render_scheduled(); }));
    ASSERT_TRUE(frames());
    ASSERT_TRUE(kit::save_png(*window, shot("main-window-dark.png")));
    kit::force_appearance(*app, kit::Appearance::light);
    EXPECT_TRUE(pump_until([&] {
        auto m = capture.messages(log::Level::debug);
        return std::find(m.begin(), m.end(), "main window drew its first frame") != m.end();
    }));
}

TEST_F(MainWindow, RequestsReachTheRootViewFromAnyThreadInOrder) {
    log::Capture capture;
    open();
    // The thread gets its own copy of the sender. Joining it at once means both requests are sent
    // before the wait below starts.
    std::thread([s = *sender] {
        s.send("mailto:one@example.test");
        s.send("activate");
    }).join();
    const std::vector<std::string> expected{"request: mailto:early@example.test", "request: mailto:one@example.test",
                                            "request: activate"};
    EXPECT_TRUE(pump_until([&] { return capture.messages(log::Level::debug).size() >= 3; }));
    auto messages = capture.messages(log::Level::debug);
    // The debug level carries other messages as well, such as the one about the first frame, so
    // only the requests are compared.
    std::erase_if(messages, [](const std::string& m) { return !m.starts_with("request: "); });
    EXPECT_EQ(messages, expected);
}

TEST_F(MainWindow, TheChineseTablesNameTheWindowAndTheMenuButQuitStaysEnglish) {
    open(i18n::chinese_texts);
    EXPECT_EQ(std::string(gtk_window_get_title(native())), std::string(i18n::chinese_texts.app_name));
    GMenuModel* menu = application_menu(i18n::chinese_texts);
    ASSERT_EQ(g_menu_model_get_n_items(menu), 1);
    EXPECT_EQ(menu_label(menu, 0), std::string(i18n::chinese_texts.app_name));
    // Returns a new reference, which is released at the end along with the menu itself.
    GMenuModel* items = g_menu_model_get_item_link(menu, 0, G_MENU_LINK_SUBMENU);
    ASSERT_TRUE(items);
    ASSERT_EQ(g_menu_model_get_n_items(items), 1);
    EXPECT_EQ(menu_label(items, 0), "Quit");
    char* action = nullptr;
    ASSERT_TRUE(g_menu_model_get_item_attribute(items, 0, G_MENU_ATTRIBUTE_ACTION, "s", &action));
    EXPECT_STREQ(action, "mail.Quit");
    g_free(action);
    // The item's action is the window's: activating it quits.
    EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(native()), "mail.Quit", nullptr));
    EXPECT_EQ(quits, 1);
    g_object_unref(items);
    g_object_unref(menu);
}

TEST_F(MainWindow, ClosingTheMainWindowQuitsButClosingAnotherDoesNot) {
    open();
    auto small = main_window_options(i18n::english_texts);
    small.width = 600;
    small.height = 400;
    auto other = app->open_window(small);
    kit::show_native(*other);
    auto third = app->open_window(small);
    kit::show_native(*third);
    other->close();
    third->close();
    EXPECT_EQ(quits, 0);
    // Left open while the main window closes, so the quit cannot come from the last window having
    // gone.
    auto last = app->open_window(small);
    kit::show_native(*last);
    // Asks for the close as the title bar's button does, so the result is awaited rather than read
    // at once.
    gtk_window_close(native());
    EXPECT_TRUE(pump_until([&] { return quits == 1; }));
    EXPECT_TRUE(app->quitting());
}

TEST_F(MainWindow, CtrlQQuitsFromTheMainWindow) {
    open();
    // Exactly one binding, so the keystroke below cannot reach Quit by a second route.
    EXPECT_EQ(app->keymap().bindings_for(kit::action_of<mail::Quit>()).size(), 1u);
    auto ctrl_q = kit::Keystroke::parse("ctrl-q");
    ASSERT_TRUE(ctrl_q);
    EXPECT_TRUE(window->dispatch_keystroke(*ctrl_q));
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(app->quitting());
}

}  // namespace
}  // namespace velmor::ui
