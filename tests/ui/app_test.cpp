// The root view without a display: the account list and its order, the active mailbox, the
// window title, the sign-in view over open mailboxes, requests and workspace events.
#include "ui/app.h"

#include <gtest/gtest.h>

#include "cache.h"
#include "platform/dirs.h"
#include "secrets.h"
#include "support/credentials.h"
#include "support/fake_jmap.h"
#include "support/temp_dir.h"
#include "support/ui/kit_testing.h"
#include "support/ui/main_loop.h"
#include "support/wait.h"
#include "ui/actions.h"

namespace velmor::ui {
namespace {

namespace kt = kit::test;
using config::SavedAccount;
using config::Settings;
using E = WorkspaceEvent;

// Records the titles the window is given.
class TitleSurface final : public kit::WindowSurface {
public:
    // The titles go into the fixture's own list, held by reference, so a test can read them while
    // the window owns this surface.
    explicit TitleSurface(std::vector<std::string>& titles) : titles_(titles) {}
    void patch(kit::Element) override {}
    void set_title(const std::string& title) override { titles_.push_back(title); }
    void show_toast(const kit::Toast&) override {}
    void dismiss_toast(std::uint64_t) override {}
    void show_dialog(std::shared_ptr<const kit::Dialog>) override {}
    void show_menu(std::shared_ptr<const kit::Menu>, const kit::MenuAnchor&) override {}
    void close_menu() override {}
    bool focus(std::uint64_t) override { return true; }
    void close() override {}

private:
    std::vector<std::string>& titles_;
};

// A client that has signed in nowhere: only the address, the login and the session's user name are
// filled in. The normalized address is dereferenced unchecked, so the server text must be one that
// normalizes. With no user given, the email stands in for it.
std::shared_ptr<jmap::JmapClient> mailbox(const std::string& server, const std::string& email, std::string user = {}) {
    auto client = std::make_shared<jmap::JmapClient>();
    client->server_url = *jmap::normalize_server(server);
    client->login_email = email;
    client->session_username = user.empty() ? email : user;
    return client;
}

// The four accounts differ in both server and email, so a mix-up between any two of them shows in
// either field.
const SavedAccount a{"https://a.example.test", "a@example.test"};
const SavedAccount b{"https://b.example.test", "b@example.test"};
const SavedAccount c{"https://c.example.test", "c@example.test"};
const SavedAccount d{"https://d.example.test", "d@example.test"};

std::shared_ptr<jmap::JmapClient> mailbox(const SavedAccount& account) {
    return mailbox(account.server, account.email);
}

class RootView : public ::testing::Test {
protected:
    // The store is emptied before and after each test, so a password saved by one test cannot sign
    // a mailbox in during another.
    void SetUp() override { store->clear(); }
    void TearDown() override { store->clear(); }

    // Remembered mailboxes, the first one current; no automatic sign-in unless asked for.
    void remember(std::vector<SavedAccount> accounts, bool keep_signed_in = false) {
        // The first account is copied into the current server and email before the list is moved
        // from; the other order would read a moved-from vector. An empty list leaves the current
        // server and email as they were.
        Settings::update([&](Settings& s) {
            if (!accounts.empty()) {
                s.server = accounts.front().server;
                s.email = accounts.front().email;
            }
            s.accounts = std::move(accounts);
            s.keep_signed_in = keep_signed_in;
        });
    }

    // The surface is attached before the root view is made, so even a title set during
    // construction is recorded. The fixture keeps the sending end of the channel and the root view
    // gets the receiving end. A test may open again: the window, sender and root of the previous
    // round are then replaced.
    void open() {
        window = kit.app.open_window({});
        window->attach_surface(std::make_unique<TitleSurface>(titles));
        kit::App::WindowScope scope(kit.app, window.get());
        auto [tx, rx] = channel::unbounded<instance::AppRequest>();
        sender.emplace(tx);
        // The lambda is mutable because it moves the receiver on into the view. It can therefore
        // serve one construction only.
        root = kit.make<MailApp>([&, rx = std::move(rx)](kit::Context<MailApp>& cx) mutable {
            return MailApp(i18n::english_texts, std::move(rx), cx);
        });
        window->set_root(root);
        settle();
    }

    template <class F>
    void in_app(F f) {
        // The change runs with the window at hand, and the kit then runs until idle, so a test can
        // check the outcome straight after the call. The main loop is not drained here; work that
        // passes through it needs settle or run_until.
        root.update_in(window.get(), [&](MailApp& app, kit::Context<MailApp>& cx) { f(app, cx); });
        kit.run_until_idle();
    }
    // Enters where a finished sign-in of the sign-in view does, so the mailbox becomes the active
    // one. The add helper below stands for a background sign-in, which by default leaves the
    // active view alone.
    void sign_in_event(std::shared_ptr<jmap::JmapClient> client) {
        in_app([&](MailApp& app, auto& cx) { app.on_sign_in_event(SignInEvent{std::move(client)}, cx); });
    }
    void add(const SavedAccount& account, bool activate = false) {
        in_app([&](MailApp& app, auto& cx) { app.add_account(mailbox(account), activate, cx); });
    }
    // The workspace of entry i reports an event, as its own view methods do.
    void report(std::size_t i, E event) {
        // The handle is copied out first, because events such as RemoveAccount and SignOut erase
        // the very entry it came from while the update is being handled. An index past the list
        // throws from at().
        auto ws = state().accounts.at(i).workspace;
        ws.update_in(window.get(), [&](Workspace&, kit::Context<Workspace>& cx) { cx.emit(std::move(event)); });
        kit.run_until_idle();
    }
    // Goes through the channel as a request from outside would, so the main loop has to run before
    // the root view sees it. The sender exists only after open.
    void request(std::string text) {
        sender->send(std::move(text));
        settle();
    }
    // The loop is drained first, so that whatever it hands to the kit is run by the second call.
    // In the other order that work would still be waiting when the test looks.
    void settle() {
        loop.drain();
        kit.run_until_idle();
    }
    template <class Pred>
    void run_until(Pred done) {
        // For results that arrive from other threads, such as a server's answer, where a single
        // settle may come too early.
        loop.run_until_with(kit, done);
    }

    const MailApp& state() const { return root.read(); }
    std::vector<std::string> emails() const {
        std::vector<std::string> out;
        for (const auto& entry : state().accounts) out.push_back(entry.email);
        return out;
    }
    // Needs at least one open mailbox: on an empty list at() throws.
    std::string active_email() const { return state().accounts.at(state().active).email; }
    const Workspace& workspace(std::size_t i) const { return state().accounts.at(i).workspace.read(); }
    // False both when no sign-in view is shown and when the shown one has no way back, so a test
    // that must tell these apart checks sign_in first.
    bool cancellable() const { return state().sign_in && state().sign_in->view.read().cancellable; }
    void cancel_sign_in() {
        // The handle is copied because cancelling may clear sign_in, which holds the view, while
        // the view's own method is still running. The sign-in view must be open.
        auto view = state().sign_in->view;
        view.update_in(window.get(), [](SignIn& v, auto& cx) { v.cancel(cx); });
        kit.run_until_idle();
    }
    // Returns every visible index instead of the first, so two workspaces shown at once fail a
    // test, and an empty result proves that the sign-in view covers them all.
    std::vector<std::size_t> visible() const {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < state().accounts.size(); ++i)
            if (workspace(i).visible) out.push_back(i);
        return out;
    }

    test::MainLoop loop;
    kt::TestApp kit;
    test::TempDir temp;
    // Built from temp, so it must be declared after it. Members are destroyed in reverse, which
    // ends the override before the folder object goes.
    dirs::Override folders{temp / "roaming", temp / "local"};
    std::shared_ptr<credentials::MemoryBackend> store = test::memory_credentials();
    std::shared_ptr<kit::Window> window;
    std::vector<std::string> titles;
    std::optional<instance::RequestSender> sender;
    kit::Entity<MailApp> root;
};

TEST(OtherSavedAccounts, KeepsTheOrderAndLeavesTheCurrentMailboxOut) {
    const std::vector<SavedAccount> saved{a, b, {"a.example.test/", "A@EXAMPLE.TEST"}, c};
    EXPECT_EQ(other_saved_accounts(saved, "https://a.example.test/", " a@example.test"), (std::vector{b, c}));
    EXPECT_EQ(other_saved_accounts({}, a.server, a.email), std::vector<SavedAccount>{});
}

// "MAILTO:" is exactly the seven bytes and passes with nothing after it. "mailto" is one byte
// short, and a leading space shifts the prefix out of place.
TEST(MailtoRequest, SevenBytesInAnyCase) {
    EXPECT_TRUE(is_mailto_request("mailto:x@example.test"));
    EXPECT_TRUE(is_mailto_request("MAILTO:"));
    EXPECT_TRUE(is_mailto_request("MaIlTo:x"));
    EXPECT_FALSE(is_mailto_request("mailto"));
    EXPECT_FALSE(is_mailto_request("activate"));
    EXPECT_FALSE(is_mailto_request(""));
    EXPECT_FALSE(is_mailto_request(" mailto:x"));
}

TEST_F(RootView, StartsWithTheSignInViewAndNoMailbox) {
    open();
    ASSERT_TRUE(state().sign_in);
    EXPECT_TRUE(kt::find(*window, "sign-in-card"));
    EXPECT_FALSE(cancellable());
    EXPECT_TRUE(state().accounts.empty());
    // The list holds exactly one entry, an empty one. A title set by the root view at this stage
    // would appear as a second.
    EXPECT_EQ(titles, std::vector<std::string>{""}) << "nothing is set before a mailbox opens";
}

TEST_F(RootView, TheListKeepsTheRememberedOrderWhateverTheOrderOfCompletion) {
    remember({a, b, c});
    open();
    add(c);
    EXPECT_TRUE(state().sign_in) << "a background sign-in leaves the sign-in view";
    EXPECT_TRUE(cancellable()) << "there is a mailbox to go back to";
    EXPECT_TRUE(visible().empty());
    add(d);  // not remembered: after every remembered one
    add(b);
    // The sign-ins finished as c, d, b. Still b stands before c, as its remembered place is 1 and
    // c's is 2, while d has no remembered place and stays last.
    EXPECT_EQ(emails(), (std::vector<std::string>{b.email, c.email, d.email}));
    sign_in_event(mailbox(a));
    EXPECT_EQ(emails(), (std::vector<std::string>{a.email, b.email, c.email, d.email}));
    // The new entry goes in at index 0 and moves the other three up by one, so the active index
    // has to name a's new place.
    EXPECT_EQ(active_email(), a.email);
    EXPECT_FALSE(state().sign_in);
    EXPECT_EQ(visible(), std::vector<std::size_t>{0});
    EXPECT_TRUE(kt::find(*window, "workspace"));
    // When c was opened it was alone at index 0. Now it is at 2 and lists four rows, which shows
    // that each insertion refreshes the rows and own index of workspaces already open.
    EXPECT_EQ(workspace(2).accounts, (std::vector<AccountRow>{{a.email, 0}, {b.email, 0}, {c.email, 0}, {d.email, 0}}));
    EXPECT_EQ(workspace(2).own_index, 2u);

    // Signing in again to an open mailbox selects it instead of opening it twice.
    sign_in_event(mailbox("https://c.example.test//", "C@Example.Test"));
    // The doubled slash and the capitals in the email do not make a new mailbox: the match is made
    // on the normalized address and without regard to case.
    EXPECT_EQ(emails().size(), 4u);
    EXPECT_EQ(active_email(), c.email);
    EXPECT_EQ(visible(), std::vector<std::size_t>{2});
}

TEST_F(RootView, CancellingTheSignInViewShowsAMailboxSignedInMeanwhile) {
    remember({a, b});
    open();
    cancel_sign_in();
    EXPECT_TRUE(state().sign_in) << "no mailbox to go back to";
    add(b);
    cancel_sign_in();
    EXPECT_FALSE(state().sign_in);
    EXPECT_EQ(active_email(), b.email);
    // Index 0 is b here, although it is remembered second: indexes count open mailboxes, and a
    // never signed in.
    EXPECT_EQ(visible(), std::vector<std::size_t>{0});
}

TEST_F(RootView, TheTitleCarriesTheUnreadSumAndIsSetOnlyWhenItChanges) {
    open();
    sign_in_event(mailbox(a));
    add(b);
    EXPECT_EQ(titles.back(), "Velmor Mail");
    report(0, {E::UnreadCount{2}});
    report(1, {E::UnreadCount{3}});
    // The sum is 2 + 3 and includes the hidden mailbox b. The window's own option is checked as
    // well as the surface, since the two could drift apart.
    EXPECT_EQ(titles.back(), "Velmor Mail (5)");
    EXPECT_EQ(window->options().title, "Velmor Mail (5)");
    const auto set = titles.size();
    report(1, {E::UnreadCount{3}});
    EXPECT_EQ(titles.size(), set) << "an unchanged title is not set again";
    // Workspace 0 also learns the count that workspace 1 reported, so its account rows can show
    // both.
    EXPECT_EQ(workspace(0).accounts, (std::vector<AccountRow>{{a.email, 2}, {b.email, 3}}));
    report(0, {E::UnreadCount{0}});
    report(1, {E::UnreadCount{0}});
    EXPECT_EQ(titles.back(), "Velmor Mail");
}

TEST_F(RootView, TheUnreadBadgeSwitchedInOneWorkspaceReachesTheOthers) {
    open();
    sign_in_event(mailbox(a));
    add(b);
    auto first = state().accounts[0].workspace;
    // This calls the workspace's own method instead of emitting an event for it, so the test also
    // covers that the workspace tells the root view. The report that follows runs the kit until
    // idle.
    first.update([](Workspace& ws, auto& cx) { ws.set_unread_badge(false, cx); });
    report(0, {E::UnreadCount{1}});
    EXPECT_FALSE(state().unread_badge);
    EXPECT_FALSE(workspace(1).settings.unread_badge);

    // Sent by workspace 1, the setting must arrive in workspace 0 and in the sender's own copy
    // too.
    report(1, {E::RemoteImagesAskChanged{true}});
    EXPECT_TRUE(workspace(0).settings.remote_images_ask);
    EXPECT_TRUE(workspace(1).settings.remote_images_ask);
}

TEST_F(RootView, SelectingAndAddingMailboxes) {
    open();
    sign_in_event(mailbox(a));
    add(b);
    add(c);
    report(0, {E::SelectAccount{2}});
    EXPECT_EQ(active_email(), c.email);
    report(2, {E::SelectAccount{3}});
    EXPECT_EQ(active_email(), c.email) << "an index past the list does nothing";
    EXPECT_EQ(visible(), std::vector<std::size_t>{2});

    // The open mailboxes are hidden, not closed, and the active index stays at 2 underneath. That
    // is why cancelling brings c back without a new choice.
    report(2, {E::AddAccount{}});
    ASSERT_TRUE(state().sign_in);
    EXPECT_TRUE(cancellable());
    EXPECT_TRUE(visible().empty());
    EXPECT_EQ(state().sign_in->view.read().server_input.read().text(), "") << "adding starts with empty fields";
    cancel_sign_in();
    EXPECT_EQ(visible(), std::vector<std::size_t>{2});
}

TEST_F(RootView, RemovingAMailboxKeepsAMailboxActiveAndForgetsTheRemovedOne) {
    // Removing the active one shows its successor, which slides into index 0 in the first case, or
    // the new last one when the end was removed, so active 2 becomes 1. In the third case c moves
    // from index 2 to 1 and must stay active. In the fourth the removal lies behind the active
    // index and changes nothing for it.
    const struct {
        std::size_t active, removed;
        const char* now_active;
    } cases[] = {
        {0, 0, "b@example.test"},
        {2, 2, "b@example.test"},
        {2, 0, "c@example.test"},
        {0, 2, "a@example.test"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << "active " << t.active << ", removed " << t.removed);
        // SetUp runs once for the whole test, so each case has to empty the store itself.
        store->clear();
        remember({a, b, c});
        const SavedAccount* order[] = {&a, &b, &c};
        ASSERT_TRUE(secrets::save_mailbox_password(order[t.removed]->server, order[t.removed]->email, "pass"));
        open();
        sign_in_event(mailbox(a));
        add(b);
        add(c);
        report(0, {E::SelectAccount{t.active}});
        // Created before the removal, so that a password deleted at once is still counted by the
        // wait below.
        test::StoreChanges changes;
        report(t.removed, {E::RemoveAccount{}});
        EXPECT_EQ(active_email(), t.now_active);
        EXPECT_EQ(state().accounts.size(), 2u);
        const auto settings = Settings::load();
        EXPECT_EQ(settings.accounts.size(), 2u);
        EXPECT_FALSE(
            std::ranges::any_of(settings.accounts, [&](const SavedAccount& s) { return s == *order[t.removed]; }));
        // The password is deleted in the background. Loading it without this wait could still find
        // it.
        ASSERT_TRUE(changes.wait_for(1));
        EXPECT_EQ(secrets::load_mailbox_password(order[t.removed]->server, order[t.removed]->email), std::nullopt);
    }
}

TEST_F(RootView, RemovingTheLastMailboxOpensTheSignInViewWithoutCancel) {
    open();
    sign_in_event(mailbox(a));
    // Gives the title a count, so the check after the removal shows that a closed mailbox's unread
    // messages leave the sum.
    report(0, {E::UnreadCount{4}});
    EXPECT_EQ(titles.back(), "Velmor Mail (4)");
    report(0, {E::RemoveAccount{}});
    EXPECT_TRUE(state().accounts.empty());
    EXPECT_EQ(titles.back(), "Velmor Mail");
    ASSERT_TRUE(state().sign_in);
    EXPECT_FALSE(cancellable());
    // The button itself must be absent from the drawn tree; the flag alone would not show that.
    EXPECT_FALSE(kt::find(*window, "sign-in-cancel"));
}

TEST_F(RootView, ASignOutOfAHiddenMailboxOnlyClosesIt) {
    open();
    sign_in_event(mailbox(a));
    add(b);
    ASSERT_TRUE(secrets::save_mailbox_password(b.server, b.email, "pass"));
    report(1, {E::SignOut{}});
    EXPECT_EQ(emails(), std::vector<std::string>{a.email});
    EXPECT_FALSE(state().sign_in);
    EXPECT_EQ(active_email(), a.email);
    // Gives a deletion that was queued by mistake the chance to run before the password is looked
    // up. Signing out of a hidden mailbox must keep it, unlike the sign-out of the shown one in
    // the next test.
    settle();
    EXPECT_EQ(secrets::load_mailbox_password(b.server, b.email), "pass");
}

TEST_F(RootView, ASignOutOfTheShownMailboxAsksForItsPasswordAgain) {
    open();
    sign_in_event(mailbox(a));
    add(b, true);
    ASSERT_TRUE(secrets::save_mailbox_password(b.server, b.email, "pass"));
    test::StoreChanges changes;
    report(1, {E::SignOut{}});
    ASSERT_TRUE(state().sign_in);
    // A reference into the sign-in view, usable only until cancel_sign_in below closes that view.
    const auto& view = state().sign_in->view.read();
    EXPECT_EQ(view.server_input.read().text(), "https://b.example.test");
    EXPECT_EQ(view.email_input.read().text(), b.email);
    EXPECT_EQ(view.error, std::string(i18n::english_texts.error_unauthorized_two_step));
    EXPECT_TRUE(cancellable());
    ASSERT_TRUE(changes.wait_for(1));
    EXPECT_EQ(secrets::load_mailbox_password(b.server, b.email), std::nullopt);
    cancel_sign_in();
    // Cancelling does not bring b back: its sign-out had already closed the workspace, so a is the
    // one left to show.
    EXPECT_EQ(emails(), std::vector<std::string>{a.email});
    EXPECT_EQ(visible(), std::vector<std::size_t>{0});
}

TEST_F(RootView, AMailtoRequestWaitsForAMailboxAndOnlyTheLatestIsKept) {
    open();
    request("mailto:first@example.test");
    request("MAILTO:second@example.test?subject=Hello");
    request("mailto");
    request("activate");
    request("");
    // The second request replaced the first and is kept as it was sent, capitals included.
    // "mailto" has no colon, and neither it, "activate" nor an empty request clears what is
    // waiting.
    EXPECT_EQ(state().pending_mailto, "MAILTO:second@example.test?subject=Hello");
    add(b);  // a background sign-in while the sign-in view is shown delivers nothing
    EXPECT_TRUE(state().pending_mailto);
    sign_in_event(mailbox(a));
    EXPECT_FALSE(state().pending_mailto);
    // Neither mailbox is remembered, so the index is read from the state instead of assumed. With
    // two open, 1 - shown is the other one.
    const std::size_t shown = state().active;
    EXPECT_EQ(active_email(), a.email);
    ASSERT_TRUE(workspace(shown).windows.composer);
    EXPECT_EQ(workspace(shown).windows.composer->view.read().to_draft().subject, "Hello");
    EXPECT_EQ(workspace(shown).windows.composer->view.read().to_draft().to.at(0).email, "second@example.test");
    EXPECT_FALSE(workspace(1 - shown).windows.composer);

    request("mailto:third@example.test?subject=Now");
    EXPECT_EQ(workspace(shown).windows.composer->view.read().to_draft().subject, "Now")
        << "with a mailbox shown it opens at once";
    EXPECT_FALSE(state().pending_mailto);
}

TEST_F(RootView, SwitchingOfflineReadingOffDeletesEveryCache) {
    remember({a, b, c});
    open();
    sign_in_event(mailbox(a));
    add(b);
    std::vector<std::filesystem::path> folders;
    for (std::size_t i = 0; i < 2; ++i) {
        auto& client = *workspace(i).client;
        // These clients never signed in and so have no cache; the test plants one in each. The
        // cast is needed because the workspace is read as const.
        const_cast<jmap::JmapClient&>(client).offline_cache =
            cache::OfflineCache::open(client.server_url.href(), client.login_email, true);
        folders.push_back(client.offline_cache->folder());
    }
    // c is remembered but not open. Its cache is created and the handle released, so that only the
    // folder on disk is left, as after an earlier run.
    auto closed = cache::OfflineCache::open(c.server, c.email, true);
    folders.push_back(closed->folder());
    closed.reset();
    test::StoreChanges changes(secrets::cache_service);
    // Workspace 1 reports the change, while the checks look at workspace 0: the switch counts for
    // all mailboxes, not just for the one where it was made.
    report(1, {E::KeepOfflineChanged{false}});
    EXPECT_TRUE(workspace(0).offline_from_next_sign_in);
    EXPECT_FALSE(workspace(0).settings.keep_offline);
    ASSERT_TRUE(changes.wait_for(5)) << "two caches cleared, three remembered ones forgotten";
    for (const auto& folder : folders) EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
}

TEST_F(RootView, TheAccountActionsSelectAnotherOpenMailbox) {
    // The test presses real key chords, so the default bindings have to be in place for them to
    // reach the account actions.
    bind_default_keys(kit.app);
    open();
    sign_in_event(mailbox(a));
    add(b);
    add(c);
    auto press = [&](std::string_view keys) {
        // The key must count as handled even where the action then changes nothing, as with ctrl-1
        // on the first mailbox and ctrl-5 with three open. The digit is one more than the index.
        EXPECT_TRUE(kt::keys(*window, keys)) << keys;
        kit.run_until_idle();
    };
    press("ctrl-1");
    EXPECT_EQ(active_email(), a.email) << "its own mailbox: nothing";
    press("ctrl-5");
    EXPECT_EQ(active_email(), a.email) << "only three are open";
    press("ctrl-3");
    EXPECT_EQ(active_email(), c.email);
    press("ctrl-2");
    EXPECT_EQ(active_email(), b.email);
}

TEST_F(RootView, AtStartTheRememberedMailboxesSignInOneThroughTheSignInView) {
    test::FakeJmapServer server;
    server.add_user("one@example.test", "pass-one");
    server.add_user("two@example.test", "pass-two");
    const SavedAccount one{server.server_address(), "one@example.test"};
    const SavedAccount two{server.server_address(), "two@example.test"};
    remember({one, two}, true);
    ASSERT_TRUE(secrets::save_mailbox_password(one.server, one.email, "pass-one"));
    ASSERT_TRUE(secrets::save_mailbox_password(two.server, two.email, "pass-two"));
    open();
    ASSERT_TRUE(state().sign_in);
    EXPECT_TRUE(state().sign_in->view.read().busy()) << "the current mailbox signs in through the view";
    // The two sign-ins may end in either order, so the wait is for both mailboxes and for the
    // sign-in view to have gone.
    run_until([&] { return state().accounts.size() == 2 && !state().sign_in; });
    EXPECT_EQ(emails(), (std::vector<std::string>{one.email, two.email}));
    EXPECT_EQ(active_email(), one.email);
    // One session request per mailbox: neither the view nor the background sign-in asks a second
    // time for the other's account.
    EXPECT_EQ(server.session_requests(), 2u);
}

// A start that signs in by itself draws no sign-in card while it waits: the workspace comes
// first when the stored password signs in; the card shows when there is no password, when the
// server refuses it, and, still busy, when the attempt outlasts the limit.
TEST_F(RootView, AStartSigningInByItselfDrawsTheCardOnlyWhenItCannotSignIn) {
    // The card field is what must be on screen once the attempt has ended; the slow case has its
    // own checks and does not use it. An empty error means that no error text is checked.
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool slow = false;
        bool card = true;
        std::string_view error = {};
    } cases[] = {
        {"accepted", "pass-one", false, false},
        {"none stored", std::nullopt},
        {"refused", "changed since", false, true, i18n::english_texts.error_unauthorized_two_step},
        {"slow", "pass-one", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeJmapServer server;
        server.add_user("one@example.test", "pass-one");
        if (c.slow) {
            // The body's two bytes are sent one at a time with a two-second delay, which keeps the
            // attempt pending in real time while the kit's clock is moved by hand.
            test::Answer late = test::Answer::text(200, "{}");
            late.generated_bytes = 2;
            late.piece_bytes = 1;
            late.piece_delay = std::chrono::seconds(2);
            server.queue_session_answer(late);
        }
        const SavedAccount one{server.server_address(), "one@example.test"};
        remember({one}, true);
        store->clear();
        if (c.stored) {
            ASSERT_TRUE(secrets::save_mailbox_password(one.server, one.email, *c.stored));
        }
        // A fast attempt may end while the window opens: what matters is no card while busy.
        bool busy_card = false;
        // Besides telling whether the sign-in is running, each call remembers whether the card was
        // seen meanwhile. Used as the wait's condition, it samples that on every pass, so a card
        // that came and went between the first and last look is still noticed.
        const auto busy = [&] {
            const bool signing_in = state().sign_in && state().sign_in->view.read().busy();
            busy_card = busy_card || (signing_in && kt::find(*window, "sign-in-card"));
            return signing_in;
        };
        open();
        if (c.slow) {
            ASSERT_TRUE(busy());
            // Checks the limit to the millisecond: no card one millisecond before it, the card
            // once the last millisecond has passed.
            kit.advance(sign_in_unshown_limit - std::chrono::milliseconds(1));
            EXPECT_TRUE(busy());
            EXPECT_FALSE(busy_card);
            kit.advance(std::chrono::milliseconds(1));
            EXPECT_TRUE(kt::find(*window, "sign-in-card"));
            EXPECT_EQ(kt::text(window->tree(), "sign-in"), "Signing in…");
        } else {
            run_until([&] { return !busy(); });
            settle();
            EXPECT_FALSE(busy_card) << "nothing of the view while it signs in";
            EXPECT_EQ(static_cast<bool>(kt::find(*window, "sign-in-card")), c.card);
            EXPECT_EQ(static_cast<bool>(kt::find(*window, "workspace")), !c.card);
            if (!c.error.empty()) {
                EXPECT_EQ(kt::text(window->tree(), "sign-in-error"), c.error);
            }
        }
        // The server belongs to this round of the loop, so the window is closed and its remaining
        // work run before the server is destroyed.
        window->close();
        settle();
    }
}

// The start's sign-in reads the folder list and the Inbox's first page while the window opens;
// the first workspace takes both over, so the server is asked each once, unless the page it asks
// differs (the split changed since), which it then asks itself.
TEST_F(RootView, TheFirstWorkspaceTakesOverTheStartsReads) {
    const struct {
        const char* name;
        const char* split_then;
        std::size_t pages;
    } cases[] = {
        {"the same page", "", 1},
        {"another split since", "notifications", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeJmapServer server;
        server.add_user("one@example.test", "pass-one");
        server.add_mailboxes({{"inbox", "Inbox", "inbox"}, {"trash", "Trash", "trash"}});
        test::FakeEmail hello;
        hello.id = "m1";
        hello.thread_id = "t1";
        hello.mailbox_ids = {"inbox"};
        hello.subject = "Hello";
        hello.from_email = "notifications@example.test";
        server.add_email(hello);
        // Counts the list's page reads only. A JMAP call is an array of name, arguments and call
        // id, and an Email/query without both sort and collapseThreads is some other search and
        // must not raise the count.
        const auto pages = [&] {
            std::size_t count = 0;
            for (const auto& calls : server.api_calls())
                for (const auto& call : calls) {
                    const auto& parts = call.as_array();
                    const auto& args = parts[1].as_object();
                    if (parts[0] == "Email/query" && args.contains("sort") && args.contains("collapseThreads")) ++count;
                }
            return count;
        };
        const SavedAccount one{server.server_address(), "one@example.test"};
        remember({one}, true);
        store->clear();
        ASSERT_TRUE(secrets::save_mailbox_password(one.server, one.email, "pass-one"));
        begin_start_sign_in();
        // The split may change only after the server has seen the start's page query. Changed
        // earlier, the start itself could read with the new split, and the second case would test
        // nothing.
        ASSERT_TRUE(test::wait_until([&] { return pages() == 1; }));
        Settings::update([&](Settings& s) { s.split = c.split_then; });
        open();
        run_until([&] { return !state().accounts.empty() && state().accounts[0].workspace.read().list.list_loaded(); });
        settle();
        // The folder list does not depend on the split, so it is taken over in both cases; only
        // the page is asked again in the second.
        EXPECT_EQ(server.count_calls("Mailbox/get"), 1u);
        EXPECT_EQ(pages(), c.pages);
        const auto& list = state().accounts[0].workspace.read().list;
        EXPECT_EQ(list.list_error, std::nullopt);
        // The single message must be listed once whether the page was taken over or asked anew, so
        // a second read may not add its row again.
        EXPECT_EQ(list.rows.size(), 1u);
        window->close();
        settle();
    }
}

}  // namespace
}  // namespace velmor::ui
