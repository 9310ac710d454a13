// The sign-in view in a real window under Xvfb: the masked password entry, Enter with the
// secondary modifier, and a sign-in typed into the window against the Cyrus JMAP peer, with
// screenshots of the form and of its error state.
#include "ui/sign_in.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "config.h"
#include "platform/dirs.h"
#include "support/credentials.h"
#include "support/environment.h"
#include "support/temp_dir.h"
#include "support/ui/display.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "ui/kit/native.h"

namespace velmor::ui {
namespace {

using ::velmor::test::pump_until;

struct EventLog {
    std::vector<SignInEvent> events;
    kit::Subscription subscription;
};

class MountedSignIn : public ::testing::Test {
protected:
    void SetUp() override {
        VELMOR_REQUIRE_DISPLAY();
        test::memory_credentials()->clear();
        executor = std::make_unique<kit::GlibExecutor>();
        app = std::make_unique<kit::App>(*executor);
        kit::init_native(*app);
        kit::force_appearance(*app, kit::Appearance::light);
    }
    void TearDown() override {
        if (window) window->close();
        window.reset();
        view = {};
        log = {};
        app.reset();
        executor.reset();
        ::velmor::test::pump_ready();
        test::memory_credentials()->clear();
    }
    void open(SignInMode mode) {
        kit::WindowOptions options;
        options.title = "Sign in";
        options.width = 1280;
        options.height = 820;
        window = app->open_window(options);
        {
            kit::App::WindowScope scope(*app, window.get());
            view = app->make<SignIn>([&](kit::Context<SignIn>& cx) { return SignIn(mode, i18n::english_texts, cx); });
            log = app->make<EventLog>([&](kit::Context<EventLog>& cx) {
                EventLog events;
                events.subscription = cx.subscribe<SignInEvent>(
                    view, [](EventLog& l, const SignInEvent& e, auto&) { l.events.push_back(e); });
                return events;
            });
        }
        window->set_root(view);
        kit::show_native(*window);
        ASSERT_TRUE(pump_until([&] { return entry("server") && gtk_widget_get_mapped(entry("server")); }));
    }
    GtkWidget* entry(const char* id) { return kit::mounted_widget(*window, id); }
    // The widget with the keyboard focus, and whether it is inside the element's widget.
    GtkWidget* focus() { return gtk_root_get_focus(GTK_ROOT(kit::native_window(*window))); }
    bool focus_in(const char* id) {
        GtkWidget* f = focus();
        return f && entry(id) && (f == entry(id) || gtk_widget_is_ancestor(f, entry(id)));
    }
    // Types as the user does: the entry's own text changes, and the kit hears of it.
    void type(const char* id, const std::string& text) { gtk_editable_set_text(GTK_EDITABLE(entry(id)), text.c_str()); }
    void press_sign_in() { g_signal_emit_by_name(kit::mounted_widget(*window, "sign-in"), "clicked"); }
    const SignIn& state() const { return view.read(); }
    std::string shown_error() {
        GtkWidget* label = kit::mounted_widget(*window, "sign-in-error");
        return label && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
    }

    test::TempDir temp;
    dirs::Override folders{temp / "roaming", temp / "local"};
    std::unique_ptr<kit::GlibExecutor> executor;
    std::unique_ptr<kit::App> app;
    std::shared_ptr<kit::Window> window;
    kit::Entity<SignIn> view;
    kit::Entity<EventLog> log;
};

TEST_F(MountedSignIn, ThePasswordIsMaskedWithoutARevealIconAndCtrlEnterSubmits) {
    open(SignInMode::no_account());
    GtkWidget* password = entry("password");
    ASSERT_TRUE(GTK_IS_ENTRY(password));
    EXPECT_FALSE(gtk_entry_get_visibility(GTK_ENTRY(password)));
    EXPECT_EQ(gtk_entry_get_input_purpose(GTK_ENTRY(password)), GTK_INPUT_PURPOSE_PASSWORD);
    EXPECT_FALSE(gtk_entry_get_icon_name(GTK_ENTRY(password), GTK_ENTRY_ICON_SECONDARY));
    EXPECT_TRUE(gtk_entry_get_visibility(GTK_ENTRY(entry("server"))));

    // Ctrl+Enter in an input checks the form as the button does.
    GtkEventController* keys = nullptr;
    GListModel* controllers = gtk_widget_observe_controllers(entry("email"));
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !keys; ++i) {
        auto* c = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(c)) keys = c;
        g_object_unref(c);
    }
    g_object_unref(controllers);
    ASSERT_TRUE(keys);
    gboolean handled = FALSE;
    g_signal_emit_by_name(keys, "key-pressed", GDK_KEY_Return, 36u, GDK_CONTROL_MASK, &handled);
    EXPECT_TRUE(handled);
    ASSERT_TRUE(pump_until([&] { return state().error.has_value(); }));
    EXPECT_EQ(*state().error, i18n::english_texts.fill_in_all);
}

// Typing the peer's address and a test user's password into the real window signs in.
TEST_F(MountedSignIn, SignsInToTheCyrusPeerTypedIntoTheWindow) {
    const auto peer = test::first_cyrus_user();
    if (!peer) GTEST_SKIP() << "the Cyrus peer is not running (VELMOR_CYRUS_SERVER)";
    const std::string address = peer->server, email = peer->email, password = peer->password;

    config::Settings::update([](config::Settings& s) { s.webmail = "https://webmail.example.test"; });
    open(SignInMode::start_up());
    type("server", address);
    type("email", email);
    type("password", "not " + password);
    ASSERT_TRUE(pump_until([&] { return state().password_input.read().text() == "not " + password; }));
    ASSERT_TRUE(::velmor::test::save_themed_screenshots(*app, *window, "sign-in-form"));

    press_sign_in();
    ASSERT_TRUE(pump_until([&] { return !state().busy() && !shown_error().empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(shown_error(), i18n::english_texts.error_unauthorized_two_step);
    EXPECT_TRUE(kit::mounted_widget(*window, "open-webmail-settings"));
    ASSERT_TRUE(::velmor::test::save_themed_screenshots(*app, *window, "sign-in-refused"));

    type("password", password);
    press_sign_in();
    ASSERT_TRUE(pump_until([&] { return !log.read().events.empty(); }, std::chrono::seconds(20)));
    const auto& client = log.read().events.front().client;
    ASSERT_TRUE(client);
    EXPECT_EQ(client->login_email, email);
    EXPECT_EQ(config::Settings::load().email, email);
}

// At start the first empty input has the focus; while the form is busy its disabled inputs
// hold none (GTK would leave the focused one blinking and warn that it never lost the focus),
// and the focus is back in the input once the form answers. The server here takes the
// connection and says nothing until it closes.
TEST_F(MountedSignIn, TheFirstEmptyInputHasTheFocusWhichABusyFormParks) {
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(silent, 4), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&at), &size), 0);

    open(SignInMode::no_account());
    ASSERT_TRUE(pump_until([&] { return focus_in("server"); }));
    type("server", "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/");
    type("email", "someone@example.test");
    type("password", "secret");
    ASSERT_TRUE(gtk_widget_grab_focus(entry("password")));
    ASSERT_TRUE(pump_until([&] { return state().password_input.read().text() == "secret"; }));
    press_sign_in();
    ASSERT_TRUE(pump_until([&] { return state().busy() && !gtk_widget_get_sensitive(entry("password")); }));
    for (GtkWidget* f = focus(); f; f = gtk_widget_get_parent(f)) EXPECT_TRUE(gtk_widget_get_sensitive(f));
    ::close(silent);
    ASSERT_TRUE(pump_until([&] { return !state().busy() && !shown_error().empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(pump_until([&] { return focus_in("password"); }));
}
}  // namespace
}  // namespace velmor::ui
