// The settings pane in a real window under Xvfb: opened from the sidebar with the pointer, a
// delay chosen by a click, the manual proxy typed and saved with Enter, the code prompt's input
// filtering real keys, a click on the read-receipt text ticking its box, a toast beside the
// controls rather than over one, and the pane in both themes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "config.h"
#include "support/fake_jmap.h"
#include "support/fake_webmail.h"
#include "support/ui/native_fixture.h"
#include "support/ui/native_workspace.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "support/ui/window_shapes.h"
#include "support/ui/x_events.h"
#include "ui/jobs.h"
#include "ui/workspace.h"

namespace velmor::ui {
namespace {

using ::velmor::test::label_texts;
using ::velmor::test::pump_until;
namespace x = ::velmor::test::x;

class MountedSettings : public test::NativeWorkspaceTest {
protected:
    void SetUp() override {
        NativeWorkspaceTest::SetUp();
        if (IsSkipped()) return;
        mount(1300, 900, i18n::english_texts);
    }
    // Shows a workspace of that size and language with the settings pane open.
    void mount(int width, int height, const i18n::Texts& texts) {
        server.add_mailbox({.id = "inbox", .name = "Inbox", .role = "inbox", .parent_id = ""});
        server.add_identity({"id1", "Me", "me@example.test", "Best,\nMe", ""});
        auto client = test::client_for(server);
        client->session_username = "me@example.test";
        client->login_email = "me@example.test";
        client->login_password = "vmp_0123456789abcdef";
        shown.emplace(std::move(client), "Settings", width, height, texts);
        ASSERT_TRUE(
            pump_until([&] { return ws().read().list.list_loaded() && ws().read().settings_pane.signature_identity; },
                       std::chrono::seconds(20)));
        ASSERT_TRUE(shown->frames(3));
        click("settings");
        ASSERT_TRUE(pump_until([&] { return mounted("settings-scroll"); }));
        ASSERT_TRUE(shown->frames(5));
    }
    // Scrolls the pane until the widget stands in its upper half (the header's are always shown).
    void reveal(GtkWidget* target) {
        if (gtk_widget_is_ancestor(target, widget("settings-scroll"))) {
            ASSERT_TRUE(shown->reveal("settings-scroll", target));
        }
    }
    void click(std::string_view id) {
        click_revealed(id, [this](GtkWidget* target) { reveal(target); });
    }

    test::FakeWebmail webmail;
};

TEST_F(MountedSettings, TheControlsWorkWithThePointerAndTheKeys) {
    for (const char* id :
         {"settings-pane",    "close-pane",      "undo-choice-0",      "undo-choice-30",  "signature-input",
          "signature-new",    "signature-reply", "signature-save",     "images-auto",     "images-ask",
          "proxy-system",     "proxy-direct",    "proxy-manual",       "notify-new-mail", "unread-badge",
          "keep-offline",     "check-updates",   "check-updates-auto", "receipt-default", "open-rules",
          "default-mail-app", "webmail-address", "webmail-connect"})
        EXPECT_TRUE(mounted(id)) << id;
    EXPECT_TRUE(screenshots("settings-pane"));

    click("undo-choice-5");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(pump_until([] { return config::Settings::load().undo_seconds == 5; }));

    click("proxy-manual");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return mounted("proxy-input"); }));
    click("proxy-input");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(x::type("127.0.0.1:7890"));
    ASSERT_TRUE(x::key("Return"));
    EXPECT_TRUE(pump_until([] { return config::Settings::load().proxy == "http://127.0.0.1:7890"; }));
    ASSERT_TRUE(shown->frames(3));
    EXPECT_EQ(label_texts(widget("proxy-line")), "Saved. Restart the app to use it.");

    // The mailbox signed in with an app password: WebMail asks for the own one, then a code.
    webmail.add_account("me@example.test", {.password = "own", .otp = "246810"});
    ws().update_in(shown->window.get(), [&](Workspace& w, kit::Context<Workspace>&) {
        kit::set_input_text(w.webmail.address_input, webmail.address());
    });
    click("webmail-connect");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return mounted("webmail-password"); }));
    ASSERT_TRUE(pump_until([&] { return ws().read().webmail.password_input.read().focused(); }))
        << "the prompt takes the focus";
    ASSERT_TRUE(x::type("own"));
    ASSERT_TRUE(x::key("Return"));
    ASSERT_TRUE(pump_until([&] { return mounted("webmail-code"); }));
    ASSERT_TRUE(pump_until([&] { return ws().read().webmail.code_input.read().focused(); }));
    ASSERT_TRUE(x::type("24a 68"));
    EXPECT_TRUE(pump_until([&] { return ws().read().webmail.code_input.read().text() == "2468"; }));
    ASSERT_TRUE(shown->frames(3));
    reveal(widget("webmail-code"));
    EXPECT_TRUE(screenshots("settings-code-prompt"));
    ASSERT_TRUE(x::type("10"));
    EXPECT_TRUE(pump_until([&] { return ws().read().webmail.client != nullptr; }, std::chrono::seconds(20)));
    ASSERT_TRUE(pump_until([&] { return mounted("webmail-disconnect"); }));
    ASSERT_TRUE(shown->frames(3));
    reveal(widget("webmail-disconnect"));
    EXPECT_TRUE(screenshots("settings-connected"));
}

TEST_F(MountedSettings, AToastCoversNoneOfTheControlsWhereverTheListIsScrolled) {
    reveal(widget("webmail-address"));  // the list's end, where a toast would float
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(shown->toast_on_strip("Message sent", "settings-scroll", "settings-toasts"));
    EXPECT_TRUE(screenshots("settings-toast"));
}

// The text beside the box is the check button's own: the pointer on the words ticks it.
TEST_F(MountedSettings, AClickOnTheReceiptTextTicksTheBox) {
    GtkWidget* box = widget("receipt-default");
    ASSERT_TRUE(GTK_IS_CHECK_BUTTON(box));
    GtkWidget* label = gtk_check_button_get_child(GTK_CHECK_BUTTON(box));
    ASSERT_TRUE(GTK_IS_LABEL(label));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Request a read receipt for new messages");
    reveal(box);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(shown->frames(3));

    ASSERT_TRUE(x::click(label));
    EXPECT_TRUE(pump_until([] { return config::Settings::load().read_receipt_request; }));
    ASSERT_TRUE(shown->frames(3));
    EXPECT_TRUE(gtk_check_button_get_active(GTK_CHECK_BUTTON(box)));
    EXPECT_TRUE(screenshots("settings-receipt-ticked"));

    // Near the text's end, far from the box.
    ASSERT_TRUE(x::click(label, 1, gtk_widget_get_width(label) - 6, gtk_widget_get_height(label) / 2));
    EXPECT_TRUE(pump_until([] { return !config::Settings::load().read_receipt_request; }));
    ASSERT_TRUE(shown->frames(3));
    EXPECT_FALSE(gtk_check_button_get_active(GTK_CHECK_BUTTON(box)));
}

class SettingsAtWindowSizes : public MountedSettings, public ::testing::WithParamInterface<test::WindowShape> {
protected:
    void SetUp() override {
        NativeWorkspaceTest::SetUp();
        if (IsSkipped()) return;
        mount(GetParam().width, GetParam().height, GetParam().texts());
    }
};

TEST_P(SettingsAtWindowSizes, EverySectionKeepsItsControlsInReach) {
    EXPECT_TRUE(test::lies_within(widget("close-pane"), widget("reading-column")));
    EXPECT_TRUE(screenshots("fit-settings-" + GetParam().stem()));
    click("proxy-manual");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return mounted("proxy-input"); }));
    expect_in_reach("settings-scroll",
                    {"undo-choice-0",   "undo-choice-30",     "signature-input", "signature-new", "signature-reply",
                     "signature-save",  "images-auto",        "images-ask",      "proxy-system",  "proxy-direct",
                     "proxy-manual",    "proxy-input",        "notify-new-mail", "unread-badge",  "keep-offline",
                     "check-updates",   "check-updates-auto", "receipt-default", "open-rules",    "default-mail-app",
                     "webmail-address", "webmail-connect"});
    // An address input keeps room to read what is typed.
    for (const char* id : {"proxy-input", "webmail-address"}) EXPECT_GE(gtk_widget_get_width(widget(id)), 200) << id;
    reveal(widget("proxy-input"));
    EXPECT_TRUE(screenshots("fit-settings-proxy-" + GetParam().stem()));
    reveal(widget("webmail-connect"));
    EXPECT_TRUE(screenshots("fit-settings-webmail-" + GetParam().stem()));
}

INSTANTIATE_TEST_SUITE_P(WindowShapes, SettingsAtWindowSizes, ::testing::ValuesIn(test::window_shapes),
                         test::shape_name);

}  // namespace
}  // namespace velmor::ui
