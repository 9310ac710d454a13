// The sign-in view without a display: its checks, attempts against the fake JMAP server, the
// stored-password sign-in and what it leaves in the settings and the credential store.
#include "ui/sign_in.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "config.h"
#include "platform/dirs.h"
#include "secrets.h"
#include "support/credentials.h"
#include "support/fake_jmap.h"
#include "support/temp_dir.h"
#include "support/ui/kit_testing.h"
#include "support/ui/main_loop.h"
#include "support/wait.h"
#include "ui/jobs.h"

namespace velmor::ui {
namespace {

namespace kt = kit::test;
using config::Settings;

// The account the fake server accepts in each test. Tests that need another one add it themselves.
constexpr const char* user = "me@example.test";
constexpr const char* pass = "secret";

// Receives the view's events, as the root view does.
struct EventLog {
    std::vector<SignInEvent> events;
    // Kept beside the events it fills, so the subscription lasts as long as the log.
    kit::Subscription subscription;
};

class SignInView : public ::testing::Test {
protected:
    // The store is emptied both before and after a test, so a password kept by one cannot sign
    // another in.
    void SetUp() override {
        store->clear();
        server.add_user(user, pass);
    }
    void TearDown() override { store->clear(); }

    void save_settings(const std::function<void(Settings&)>& change) { Settings::update(change); }
    // The settings of a mailbox signed in before and kept signed in.
    void remember(const std::string& address, std::string password = pass) {
        save_settings([&](Settings& s) {
            s.server = address;
            s.email = user;
            s.accounts = {{address, user}};
        });
        ASSERT_TRUE(secrets::save_mailbox_password(address, user, password));
    }

    // Can be called again within a test: it replaces the window, the view and the log, so the
    // events start from none each time.
    void open(SignInMode mode = SignInMode::start_up()) {
        window = kit.app.open_window({});
        // Makes the new window the current one while the view is built, before it becomes the
        // window's root.
        kit::App::WindowScope scope(kit.app, window.get());
        // Made within the log's update, as the root view makes it within its own: what the view
        // reports at the end of that update reaches the log.
        log = kit.make<EventLog>([&](kit::Context<EventLog>& cx) {
            view = cx.make<SignIn>([&](kit::Context<SignIn>& scx) { return SignIn(mode, i18n::english_texts, scx); });
            EventLog events;
            events.subscription = cx.subscribe<SignInEvent>(
                view, [](EventLog& l, const SignInEvent& e, auto&) { l.events.push_back(e); });
            return events;
        });
        window->set_root(view);
    }

    // Turns the job loop and the kit's loop until `done` holds.
    template <class Pred>
    void run_until(Pred done) {
        loop.run_until_with(kit, done);
    }
    // Drains the jobs first and the kit second, so what a finished job hands over is also applied
    // and rendered.
    void settle() {
        loop.drain();
        kit.run_until_idle();
    }
    // Typing replaces what a field held, so the fields can be filled again without being cleared.
    // The texts go in untrimmed, as trimming is the view's work.
    void fill(const std::string& server_text, const std::string& email_text, const std::string& password_text) {
        ASSERT_TRUE(kt::type(*window, "server", server_text));
        ASSERT_TRUE(kt::type(*window, "email", email_text));
        ASSERT_TRUE(kt::type(*window, "password", password_text));
    }
    const SignIn& state() const { return view.read(); }
    const std::vector<SignInEvent>& events() const { return log.read().events; }
    // Gives an empty string when no error line is shown, so a comparison with "" means that there
    // is no error.
    std::string error_line() {
        return kt::find(*window, "sign-in-error") ? kt::text(window->tree(), "sign-in-error") : "";
    }
    bool focused(const kit::Entity<kit::TextInput>& input) const {
        return window->is_focused(input.read().focus_handle());
    }

    // Members are built in this order and destroyed in reverse. The two loops therefore exist
    // before the window, the view and the log, and outlive them.
    test::MainLoop loop;
    kt::TestApp kit;
    test::TempDir temp;
    // Has to follow `temp`, as its paths lie inside that folder. Settings written by a test go
    // there and not to the user's own folders.
    dirs::Override folders{temp / "roaming", temp / "local"};
    std::shared_ptr<credentials::MemoryBackend> store = test::memory_credentials();
    test::FakeJmapServer server;
    std::shared_ptr<kit::Window> window;
    kit::Entity<SignIn> view;
    kit::Entity<EventLog> log;
};

TEST_F(SignInView, SubmitChecksTheFieldsAndTheServerBeforeAnyAttempt) {
    const auto& t = i18n::english_texts;
    // The first four cases leave a field empty, and a server or an e-mail of mere blanks counts as
    // empty. The others are filled in but have an unusable address: a wrong scheme, plain http to
    // a remote host, a user name and password inside the address, and no host at all.
    const struct {
        const char* server;
        const char* email;
        const char* password;
        std::string_view error;
    } cases[] = {
        {"", user, pass, t.fill_in_all},
        {"  \t", user, pass, t.fill_in_all},
        {"mail.example.test", " ", pass, t.fill_in_all},
        {"mail.example.test", user, "", t.fill_in_all},
        {"ftp://mail.example.test", user, pass, t.error_invalid_server},
        {"http://mail.example.test", user, pass, t.error_invalid_server},
        {"https://me:pw@mail.example.test", user, pass, t.error_invalid_server},
        {"https://", user, pass, t.error_invalid_server},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        fill(c.server, c.email, c.password);
        ASSERT_TRUE(kt::click(*window, "sign-in"));
        kit.run_until_idle();
        EXPECT_EQ(error_line(), c.error);
        EXPECT_FALSE(state().busy());
        EXPECT_EQ(state().server_input.read().text(), c.server) << "the inputs stay as typed";
        EXPECT_EQ(state().password_input.read().text(), c.password);
    }
    // Checked once after the loop, so it covers all the cases: none of them reached the server or
    // emitted an event.
    EXPECT_EQ(server.session_requests(), 0u);
    EXPECT_TRUE(events().empty());
}

TEST_F(SignInView, ATypedSignInEmitsTheClientRecordsTheMailboxAndKeepsThePassword) {
    // The blanks belong to the password. The address and the e-mail are trimmed before use, but
    // this has to reach the server and the store unchanged.
    server.add_user("spaced@example.test", " with spaces ");
    test::StoreChanges changes;
    open();
    EXPECT_TRUE(state().password_input.read().masked());
    EXPECT_EQ(kt::text(window->tree(), "sign-in"), "Sign in");
    // The address gets two blanks before and one after, the e-mail a blank before and a tab after.
    fill("  " + server.server_address() + " ", " spaced@example.test\t", " with spaces ");
    ASSERT_TRUE(kt::submit(*window, "email"));
    kit.run_until_idle();
    EXPECT_TRUE(state().busy());
    EXPECT_EQ(kt::text(window->tree(), "sign-in"), "Signing in…");
    // The controls are locked while the attempt runs, so the values it uses cannot be changed
    // under it.
    EXPECT_TRUE(kt::get(window->tree(), "sign-in").extras()->disabled);
    EXPECT_TRUE(kt::get(window->tree(), "password").extras()->disabled);
    EXPECT_TRUE(kt::get(window->tree(), "keep-signed-in").extras()->disabled);
    ASSERT_TRUE(kt::submit(*window, "password"));  // Enter again while busy does nothing

    run_until([&] { return !events().empty(); });
    ASSERT_TRUE(events()[0].client);
    EXPECT_EQ(events()[0].client->login_email, "spaced@example.test");
    // One request, although the form was submitted twice.
    EXPECT_EQ(server.session_requests(), 1u);
    EXPECT_FALSE(state().busy());

    const auto settings = Settings::load();
    EXPECT_EQ(settings.server, server.server_address()) << "recorded trimmed";
    EXPECT_EQ(settings.email, "spaced@example.test");
    EXPECT_TRUE(settings.keep_signed_in);
    EXPECT_EQ(settings.accounts, (std::vector<config::SavedAccount>{{server.server_address(), "spaced@example.test"}}));
    // The password may be stored after the event was emitted, so the test waits for the change
    // before it reads the store.
    ASSERT_TRUE(changes.wait_for(1));
    EXPECT_EQ(secrets::load_mailbox_password(server.server_address(), "spaced@example.test"), " with spaces ");
}

TEST_F(SignInView, UntickingKeepSignedInRecordsItAndForgetsAStoredPassword) {
    remember(server.server_address(), "older");
    save_settings([](Settings& s) { s.keep_signed_in = false; });  // no automatic attempt
    test::StoreChanges changes;
    open();
    EXPECT_FALSE(state().keep_signed_in);
    // The box starts unticked from the settings. The box itself turns it on and its label turns it
    // off again, so both ways are tried and the sign-in starts unticked.
    ASSERT_TRUE(kt::toggle(*window, "keep-signed-in"));
    EXPECT_TRUE(state().keep_signed_in);
    ASSERT_TRUE(kt::click(*window, "keep-signed-in-label"));
    EXPECT_FALSE(state().keep_signed_in);
    EXPECT_FALSE(Settings::load().keep_signed_in) << "nothing is saved before a sign-in";
    // Turned back on behind the open view, so the false read after the sign-in must have been
    // written by the sign-in itself.
    save_settings([](Settings& s) { s.keep_signed_in = true; });

    // The password alone is typed: the server and the e-mail come from the saved settings.
    ASSERT_TRUE(kt::type(*window, "password", pass));
    ASSERT_TRUE(kt::click(*window, "sign-in"));
    run_until([&] { return !events().empty(); });
    EXPECT_FALSE(Settings::load().keep_signed_in);
    // The one change expected here is the deletion of the older password.
    ASSERT_TRUE(changes.wait_for(1));
    EXPECT_EQ(secrets::load_mailbox_password(server.server_address(), user), std::nullopt);
}

TEST_F(SignInView, AWrongPasswordKeepsTheFormWithTheRefusalTextAndTheWebmailLink) {
    for (const bool webmail_saved : {false, true}) {
        SCOPED_TRACE(webmail_saved);
        // Saved without a scheme and with a port and a path. The link below gets https, keeps port
        // 8443 and swaps the path for the settings page.
        save_settings([&](Settings& s) { s.webmail = webmail_saved ? "webmail.example.test:8443/mail/app" : ""; });
        // No attempt starts by itself in this mode, so the refusal below belongs to the typed
        // password.
        open(SignInMode::no_account());
        fill(server.server_address(), user, "wrong");
        ASSERT_TRUE(kt::click(*window, "sign-in"));
        run_until([&] { return !state().busy(); });
        EXPECT_EQ(error_line(), i18n::english_texts.error_unauthorized_two_step);
        EXPECT_EQ(kt::find(*window, "open-webmail-settings") != nullptr, webmail_saved);
        if (webmail_saved) {
            EXPECT_EQ(state().webmail_settings_link->href(), "https://webmail.example.test:8443/webmail/settings");
        }
        EXPECT_EQ(state().password_input.read().text(), "wrong");
        EXPECT_EQ(state().server_input.read().text(), server.server_address());
        EXPECT_TRUE(events().empty());
        // A refused attempt must not record the mailbox in the settings.
        EXPECT_EQ(Settings::load().accounts, std::vector<config::SavedAccount>{});
    }
}

TEST_F(SignInView, TheWebmailSettingsLinkNeedsAUsableSavedAddress) {
    // The first three give no link: nothing saved, a wrong scheme, plain http to a remote host. In
    // the fourth the host is put in lower case and its path, query and fragment are dropped. The
    // last shows that http is accepted for localhost, with port 8080 kept.
    const struct {
        const char* saved;
        std::optional<std::string> link;
    } cases[] = {
        {"", std::nullopt},
        {"ftp://webmail.example.test", std::nullopt},
        {"http://webmail.example.test", std::nullopt},
        {"https://Webmail.Example.test/some/path/?x=1#y", "https://webmail.example.test/webmail/settings"},
        {"http://localhost:8080", "http://localhost:8080/webmail/settings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.saved);
        save_settings([&](Settings& s) { s.webmail = c.saved; });
        auto link = webmail_settings_url();
        EXPECT_EQ(link ? std::optional(link->href()) : std::nullopt, c.link);
    }
}

TEST_F(SignInView, AtStartTheStoredPasswordSignsInWithoutTouchingTheStore) {
    remember(server.server_address());
    // Created after the password was put in the store, so that write is not what it is meant to
    // count.
    test::StoreChanges changes;
    open();
    EXPECT_TRUE(state().busy()) << "busy from the first frame";
    EXPECT_EQ(kt::text(window->tree(), "sign-in"), "Signing in…");
    run_until([&] { return !events().empty(); });
    ASSERT_TRUE(events()[0].client);
    // Gives a store change that comes after the event time to happen, otherwise a count of 0 would
    // prove little.
    settle();
    EXPECT_EQ(changes.count(), 0u) << "an automatic sign-in never stores or deletes a password";
    EXPECT_EQ(state().password_input.read().text(), "");
}

// The lookup and the sign-in begun before the interface are the view's: the server is asked
// once, and a refused or missing password ends as the view's own lookup would. An attempt that
// has ended by then is applied as the view opens.
TEST_F(SignInView, ASignInBegunBeforeTheInterfaceIsTheViewsOwn) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        // How many session requests the server should see in the whole case, those made before the
        // view opened included. With no password stored there is nothing to send, hence 0.
        std::size_t sessions;
        bool signed_in;
        std::string_view error;
    } cases[] = {
        {"accepted", pass, 1, true, ""},
        {"refused", "changed since", 1, false, i18n::english_texts.error_unauthorized_two_step},
        {"none stored", std::nullopt, 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each case, so its request count starts from 0 and can be compared directly.
        test::FakeJmapServer mailbox_server;
        mailbox_server.add_user(user, pass);
        store->clear();
        save_settings([&](Settings& s) {
            s.server = mailbox_server.server_address();
            s.email = user;
            s.keep_signed_in = true;
        });
        if (c.stored) {
            ASSERT_TRUE(secrets::save_mailbox_password(mailbox_server.server_address(), user, *c.stored));
        }
        // Called before the window and the view exist. The view that opens later has to take this
        // attempt over instead of starting its own.
        begin_start_sign_in();
        // The server answers before the view exists.
        if (c.sessions > 0) {
            ASSERT_TRUE(test::wait_until([&] { return mailbox_server.session_requests() == c.sessions; }));
        }
        open();
        run_until([&] { return !state().busy(); });
        settle();
        // Still the same count once the view has finished: a second attempt by the view would make
        // it 2 in the first two cases.
        EXPECT_EQ(mailbox_server.session_requests(), c.sessions);
        // True for a single event that carries a client. The refused and the missing password emit
        // no event, so the left side is false for them.
        EXPECT_EQ(events().size() == 1 && events()[0].client, c.signed_in);
        EXPECT_EQ(error_line(), c.error);
        if (!c.signed_in) {
            EXPECT_EQ(state().password_input.read().text(), "");
        }
        // Ends this case's view and lets its remaining work run out while its server still exists,
        // before the next case starts.
        window->close();
        settle();
    }
}

TEST_F(SignInView, AtStartWithoutAStoredPasswordTheFormOpensForTyping) {
    // The mailbox is known but the store is empty, so the view is busy only until the lookup finds
    // nothing. It then gives the focus to the password field, with the e-mail already filled in.
    save_settings([&](Settings& s) {
        s.server = server.server_address();
        s.email = user;
    });
    open();
    run_until([&] { return !state().busy(); });
    EXPECT_TRUE(focused(state().password_input));
    EXPECT_EQ(state().password_input.read().text(), "");
    EXPECT_EQ(state().email_input.read().text(), user);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(server.session_requests(), 0u);
}

TEST_F(SignInView, TheFocusGoesToTheFirstEmptyFieldAndOnlyStartUpSignsInByItself) {
    // With an address and an e-mail saved, the password is the first empty field, as the third
    // case shows. Adding a mailbox starts from blank fields whatever is saved, so there the focus
    // goes to the server.
    const struct {
        const char* name;
        std::string server, email;
        SignInMode mode;
        bool server_focused, email_focused;
    } cases[] = {
        {"no saved address", "", "", SignInMode::start_up(), true, false},
        {"no saved e-mail", "https://mail.example.test", "", SignInMode::start_up(), false, true},
        {"no mailbox left", "https://mail.example.test", user, SignInMode::no_account(), false, false},
        {"adding a mailbox", "https://mail.example.test", user, SignInMode::add_account("", ""), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stores a password for the mailbox too, so in the last two cases the mode alone keeps the
        // view from signing in by itself.
        remember("https://mail.example.test");
        save_settings([&](Settings& s) {
            s.server = c.server;
            s.email = c.email;
        });
        open(c.mode);
        EXPECT_FALSE(state().busy());
        EXPECT_EQ(focused(state().server_input), c.server_focused);
        EXPECT_EQ(focused(state().email_input), c.email_focused);
        // Neither of the other two fields expected to have the focus means that the password field
        // must have it.
        EXPECT_EQ(focused(state().password_input), !c.server_focused && !c.email_focused);
        EXPECT_EQ(state().server_input.read().text(), c.mode.kind == SignInMode::Kind::AddAccount ? "" : c.server);
        EXPECT_EQ(kt::find(*window, "sign-in-cancel") != nullptr, c.mode.kind == SignInMode::Kind::AddAccount);
    }
    settle();
    EXPECT_EQ(server.session_requests(), 0u);
}

TEST_F(SignInView, RefusedOpensWithTheMailboxAndTheRefusalTextButNoAttempt) {
    // A mailbox that could sign in is saved on purpose. The view has to show the refused one
    // instead and must not try the saved one.
    remember(server.server_address());
    open(SignInMode::refused("https://other.example.test", "other@example.test"));
    EXPECT_FALSE(state().busy());
    EXPECT_EQ(state().server_input.read().text(), "https://other.example.test");
    EXPECT_EQ(state().email_input.read().text(), "other@example.test");
    EXPECT_EQ(error_line(), i18n::english_texts.error_unauthorized_two_step);
    // The refusal text is the same as after a wrong password, but the link needs a saved webmail
    // address and none is saved here.
    EXPECT_FALSE(kt::find(*window, "open-webmail-settings"));
    EXPECT_FALSE(kt::find(*window, "sign-in-cancel"));
    settle();
    EXPECT_EQ(server.session_requests(), 0u);
}

TEST_F(SignInView, ARefusedStoredPasswordIsDeletedAndTheFieldStaysEmpty) {
    // The server knows another password for this user, so the automatic attempt is refused. That
    // is what gets the stored password deleted, while an unreachable server leaves it in place.
    remember(server.server_address(), "changed since");
    test::StoreChanges changes;
    open();
    run_until([&] { return !state().busy(); });
    EXPECT_EQ(error_line(), i18n::english_texts.error_unauthorized_two_step);
    EXPECT_EQ(state().password_input.read().text(), "");
    ASSERT_TRUE(changes.wait_for(1));
    EXPECT_EQ(secrets::load_mailbox_password(server.server_address(), user), std::nullopt);
    EXPECT_TRUE(events().empty());
}

TEST_F(SignInView, AnUnreachableServerKeepsTheStoredPasswordAndPutsItBackMasked) {
    // A loopback port on which no server is expected to listen, so the attempt fails without an
    // answer about the password.
    const std::string closed = "http://127.0.0.1:1/";
    remember(closed, "stored pass");
    open();
    run_until([&] { return !state().busy(); });
    settle();
    EXPECT_EQ(error_line(), i18n::english_texts.error_unavailable);
    // Put back so the user can try again without typing it. It stays masked, and the copy in the
    // store is untouched.
    EXPECT_EQ(state().password_input.read().text(), "stored pass");
    EXPECT_TRUE(state().password_input.read().masked());
    EXPECT_EQ(secrets::load_mailbox_password(closed, user), "stored pass");
}

TEST_F(SignInView, ASignInWhoseThreadCannotStartEndsWithAnErrorInsteadOfWaiting) {
    open(SignInMode::no_account());
    fill(server.server_address(), user, pass);
    {
        // Thread starts fail with EAGAIN, the error a system short of threads gives, for as long
        // as this object lives. The wait is inside the block so that the whole attempt runs under
        // it.
        FailThreadStarts refuse(EAGAIN);
        ASSERT_TRUE(kt::click(*window, "sign-in"));
        // Would not end if the view waited for a result from a thread that did not start.
        run_until([&] { return !state().busy(); });
    }
    EXPECT_EQ(error_line(), i18n::english_texts.error_unavailable);
    EXPECT_EQ(kt::text(window->tree(), "sign-in"), "Sign in");
    EXPECT_TRUE(events().empty());
}

TEST_F(SignInView, CancelEmitsNoClient) {
    open(SignInMode::add_account("", ""));
    ASSERT_TRUE(kt::click(*window, "sign-in-cancel"));
    ASSERT_EQ(events().size(), 1u);
    // A cancel is told apart from a sign-in by the missing client, so a listener has to test for
    // it before use.
    EXPECT_FALSE(events()[0].client);

    open(SignInMode::no_account());
    EXPECT_FALSE(kt::find(*window, "sign-in-cancel"));
    // The mode gave no cancel button, so the button found afterwards shows that an open view can
    // still be made cancellable.
    view.update([](SignIn& v, auto& cx) { v.set_cancellable(true, cx); });
    kit.run_until_idle();
    EXPECT_TRUE(kt::find(*window, "sign-in-cancel"));
}

}  // namespace
}  // namespace velmor::ui
