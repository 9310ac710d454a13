// The settings pane of a workspace signed in to the fake JMAP server, without a display: what
// each section shows, the key of the settings file each control writes and the event it
// reports, the manual proxy, the signature save, the WebMail connection against the fake
// WebMail service and the sign-out.

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fmt/format.h>

#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "config.h"
#include "proxy.h"
#include "secrets.h"
#include "support/fake_webmail.h"
#include "support/ui/mounted_workspace.h"
#include "text.h"
#include "ui/jobs/folders.h"
#include "ui/jobs/webmail.h"
#include "ui/workspace/rules_pane.h"
#include "ui/workspace/settings_view.h"
#include "ui/workspace/update.h"

namespace velmor::ui {
namespace {

namespace kt = kit::test;
namespace bj = boost::json;
using K = dovrel::WebmailError;
using workspace::WebmailPrompt;

// The subscription sits beside the list it fills, so both last as long as the entity that open()
// makes. Events are kept in the order they were reported, and back() is the latest.
struct EventLog {
    std::vector<WorkspaceEvent> events;
    kit::Subscription subscription;
};

// Reads the file on disk and not the workspace's settings in memory, so a test sees what a control
// really wrote. With no path or no file the result is an empty object, which makes every key of a
// later version count as changed.
bj::object settings_file() {
    const auto path = config::settings_path();
    if (!path || !std::filesystem::exists(*path)) return {};
    return bj::parse(test::read_all(*path)).as_object();
}

// The keys whose values differ between two versions of the settings file.
std::set<std::string> changed_keys(const bj::object& before, const bj::object& after) {
    // Needs both passes: the first finds new and altered keys, the second those that are gone.
    // With {a:1, b:2} before and {b:3, c:4} after, the first yields b and c and the second adds a.
    std::set<std::string> keys;
    for (const auto& [key, value] : after)
        if (!before.contains(key) || before.at(key) != value) keys.emplace(key);
    for (const auto& [key, value] : before)
        if (!after.contains(key)) keys.emplace(key);
    return keys;
}

// SetUp() only stocks the fake server; each test calls open() itself, so that it can first add
// mail or identities, switch the language or set store faults. The small readers below look the
// tree up again at each call, so they follow the latest redraw.
class SettingsPane : public test::MountedWorkspace {
protected:
    // Other tests lean on these ids: mail is filed under "in", and the scripted refusals of a
    // signature save name "id1", which is also the first identity in the list.
    void SetUp() override {
        test::FakeMailbox inbox;
        inbox.id = "in", inbox.name = "Inbox", inbox.role = "inbox";
        server.add_mailbox(inbox);
        server.add_identity({"id1", "Me", "me@example.test", "Old", ""});
    }
    // Saves the settings file first, so that every later change is a write of one key.
    void open(const std::function<void(config::Settings&)>& saved = {}) {
        // The callback changes the defaults before they are saved, and the file is written before
        // mount(), since the tests that pass one expect the mounted pane to show those values. A
        // failing ASSERT in here leaves open() but not the test that called it.
        config::Settings start;
        if (saved) saved(start);
        ASSERT_FALSE(config::Settings::save(start, *config::settings_path()));
        mount();
        // A WebMail connect signs in with this password unless one is typed into its prompt. Tests
        // about app passwords overwrite it after open().
        client->login_email = "me@example.test";
        client->login_password = "secret";
        // Subscribed before settle(), so events reported while the workspace loads are logged too.
        // Tests therefore compare with an earlier count or look at the last event, and never
        // expect an empty log at the start.
        log = kit.make<EventLog>([&](kit::Context<EventLog>& cx) {
            EventLog l;
            l.subscription = cx.subscribe<WorkspaceEvent>(
                ws, [](EventLog& l, const WorkspaceEvent& e, auto&) { l.events.push_back(e); });
            return l;
        });
        settle();
        // This is a toggle: it opens the pane here, and a second call closes it again, which the
        // standing toast test uses to leave the settings.
        act([](Workspace& w, auto& cx) { w.toggle_settings_pane(cx); });
    }
    const kit::Element& tree() const { return window->tree(); }
    // A missing id fails the test with a dump of the tree and then reads as empty extras, so a
    // check that expects false cannot pass on an element that is not there. An element without
    // extras reads as all defaults and does not fail.
    const kit::ElementExtras& extras(std::string_view id) const {
        static const kit::ElementExtras none;
        const auto* found = kt::find(tree(), id);
        EXPECT_TRUE(found) << id << "\n" << kt::dump(tree());
        return found && found->extras() ? *found->extras() : none;
    }
    bool chosen(std::string_view id) const { return extras(id).selected; }
    // Unlike extras(), this and line() accept a missing element without failing the test, so they
    // suit checks that something is absent.
    bool shown(std::string_view id) const { return kt::find(tree(), id) != nullptr; }
    // An element that is missing and one without text both give "". Use shown() where the
    // difference matters.
    std::string line(std::string_view id) const { return kt::find(tree(), id) ? kt::text(tree(), id) : ""; }
    const std::vector<WorkspaceEvent>& events() const { return log.read().events; }

    kit::Entity<EventLog> log;
};

// ---- Layout ----

TEST_F(SettingsPane, TheUndoButtonsReadTheirDelaysAndTheSavedOneIsChosen) {
    open([](config::Settings& s) { s.undo_seconds = 10; });
    EXPECT_EQ(line("undo-choice-0"), "Off");
    EXPECT_EQ(line("undo-choice-5"), "5 s");
    EXPECT_EQ(line("undo-choice-30"), "30 s");
    EXPECT_TRUE(chosen("undo-choice-10"));
    EXPECT_FALSE(chosen("undo-choice-5"));

    // 7 matches none of the buttons, so the whole row is left unchosen and no nearest delay is
    // picked. The state is changed directly here, so cx.notify() is needed to have the pane drawn
    // again.
    act([](Workspace& w, auto& cx) {
        w.settings.undo_seconds = 7;
        cx.notify();
    });
    for (std::uint32_t d : workspace::undo_delays) EXPECT_FALSE(chosen(fmt::format("undo-choice-{}", d))) << d;
}

TEST_F(SettingsPane, ChineseDelaysEndInTheSecondSign) {
    // Set before open(), so that the pane is drawn with the Chinese texts from the start.
    texts = &i18n::chinese_texts;
    open();
    EXPECT_EQ(line("undo-choice-0"), "关闭");
    EXPECT_EQ(line("undo-choice-20"), "20 秒");
}

TEST(ProxyChoiceShown, FollowsTheSavedText) {
    using C = ProxyChoice::Kind;
    // Blank text means the system proxy, and spaces around the text are ignored. The word for no
    // proxy counts in lower case only: "Direct" is neither that word nor a usable address, so it
    // falls back to System, as does the refused ftp scheme. An address needs no scheme to count as
    // manual.
    const std::vector<std::pair<std::string, C>> cases = {
        {"", C::System},
        {"  ", C::System},
        {" direct ", C::Direct},
        {"Direct", C::System},
        {"ftp://proxy.example.test:21", C::System},
        {"127.0.0.1:7890", C::Manual},
        {"socks5://127.0.0.1:7891", C::Manual},
    };
    for (const auto& [text, choice] : cases) EXPECT_EQ(workspace::shown_proxy_choice(text), choice) << text;
}

TEST_F(SettingsPane, TheProxySectionShowsTheChoiceAndOneLine) {
    open([](config::Settings& s) { s.proxy = "ftp://proxy.example.test:21"; });
    // Hands the pane a system proxy as if the lookup had just answered, so the test does not
    // depend on the machine it runs on. The user and password in it must not reach the line that
    // is shown.
    act([](Workspace& w, auto& cx) {
        workspace::apply_proxy_text(w.settings_pane, "http://user:pw@proxy.example.test:3128", cx);
    });
    EXPECT_TRUE(chosen("proxy-system")) << "a refused saved text shows the system choice";
    EXPECT_EQ(line("proxy-line"), "System proxy: http://proxy.example.test:3128");

    ASSERT_TRUE(click("proxy-manual"));
    EXPECT_TRUE(chosen("proxy-manual"));
    EXPECT_FALSE(chosen("proxy-system"));
    EXPECT_FALSE(shown("proxy-line")) << "the open manual row hides the system proxy";

    // From here the test walks through what the single line prefers: an input error first, then
    // the restart hint, and the system proxy last. A valid address clears the error and sets the
    // hint, a new error covers the hint, and leaving the manual row uncovers it again.
    ASSERT_TRUE(enter("proxy-input", "no port"));
    EXPECT_EQ(line("proxy-line"), i18n::english_texts.proxy_invalid);
    ASSERT_TRUE(enter("proxy-input", "127.0.0.1:7890"));
    EXPECT_EQ(line("proxy-line"), "Saved. Restart the app to use it.");
    ASSERT_TRUE(enter("proxy-input", "no port"));
    EXPECT_EQ(line("proxy-line"), i18n::english_texts.proxy_invalid) << "an error comes before the restart hint";
    ASSERT_TRUE(click("proxy-system"));
    EXPECT_EQ(line("proxy-line"), "Saved. Restart the app to use it.") << "the hint stays once set";
    EXPECT_FALSE(shown("proxy-save"));

    // No value means that the lookup found no system proxy. The result stays hidden until the
    // restart hint is cleared in the next step, because the hint comes first.
    act([](Workspace& w, auto& cx) { workspace::apply_proxy_text(w.settings_pane, std::nullopt, cx); });
    act([](Workspace& w, auto& cx) {
        w.settings_pane.proxy_saved = false;
        cx.notify();
    });
    EXPECT_EQ(line("proxy-line"), "No system proxy found; connecting directly.");
}

// After a save with credentials the input shows the address without them: saving it again as
// shown (Save or Enter) keeps the stored entry, other credentials replace it and ask for a
// restart, and choosing the system proxy, no proxy or another host forgets it.
TEST_F(SettingsPane, AProxySavedAgainAsShownKeepsItsStoredPassword) {
    // The key of the stored entry is the address without user and password, exactly as the input
    // shows it after a save.
    const std::string address = "http://proxy.example.test:3128";
    // Anything but a hit reads as no value, so a failed read of the store looks the same as an
    // entry that was removed.
    const auto stored = [&]() -> std::optional<std::string> {
        auto secret = store->get(proxy::proxy_service, address);
        return secret ? std::optional(*secret) : std::nullopt;
    };
    open();
    ASSERT_TRUE(click("proxy-manual"));
    ASSERT_TRUE(enter("proxy-input", "user:pw@proxy.example.test:3128"));
    EXPECT_EQ(state().settings_pane.proxy_input.read().text(), address);
    ASSERT_TRUE(kt::submit(*window, "proxy-input"));
    kit.run_until_idle();
    ASSERT_TRUE(click("proxy-save"));
    EXPECT_EQ(stored(), "user:pw");
    EXPECT_EQ(settings_file().at("proxy").as_string(), address);

    // The first save set the restart hint, which stays once set. It is cleared by hand so that the
    // empty line below proves that entering the same credentials again did not set it anew.
    act([](Workspace& w, auto& cx) {
        w.settings_pane.proxy_saved = false;
        cx.notify();
    });
    ASSERT_TRUE(enter("proxy-input", "user:pw@proxy.example.test:3128"));
    EXPECT_EQ(line("proxy-line"), "") << "the same credentials again change nothing";
    ASSERT_TRUE(enter("proxy-input", "user:new@proxy.example.test:3128"));
    EXPECT_EQ(stored(), "user:new");
    EXPECT_EQ(line("proxy-line"), "Saved. Restart the app to use it.") << "only the password changed";

    const std::vector<std::pair<std::string, std::function<void()>>> ways_out{
        {"system", [&] { ASSERT_TRUE(click("proxy-system")); }},
        {"direct", [&] { ASSERT_TRUE(click("proxy-direct")); }},
        {"another host", [&] { ASSERT_TRUE(enter("proxy-input", "other.example.test:8080")); }},
    };
    for (const auto& [name, leave] : ways_out) {
        // Each round stores the entry again, because the round before has removed it. Without this
        // the last check would pass on an entry that was already gone.
        ASSERT_TRUE(click("proxy-manual"));
        ASSERT_TRUE(enter("proxy-input", "user:pw@proxy.example.test:3128"));
        ASSERT_EQ(stored(), "user:pw") << name;
        leave();
        EXPECT_EQ(stored(), std::nullopt) << name;
    }
}

TEST_F(SettingsPane, ASavedManualProxyOpensTheRow) {
    // Nothing is clicked in this test: a saved address that can be used is enough to open the
    // manual row, with its input and Save button, when the pane is first drawn.
    open([](config::Settings& s) { s.proxy = "socks5://127.0.0.1:7891"; });
    EXPECT_TRUE(chosen("proxy-manual"));
    EXPECT_FALSE(chosen("proxy-system"));
    EXPECT_FALSE(chosen("proxy-direct"));
    EXPECT_TRUE(shown("proxy-save"));
}

TEST_F(SettingsPane, TheOfflineNoteAndTheNewestLineFollowTheirState) {
    open();
    EXPECT_EQ(line("offline-note"), "This computer has no keychain, so no mail is kept on it.");
    // Goes straight to the workspace, because a click on the control writes the file and reports
    // an event but leaves the workspace's own keep_offline as it was.
    act([](Workspace& w, auto& cx) { w.offline_reading_switched(true, cx); });
    EXPECT_EQ(line("offline-note"), "Mail is kept from the next sign-in.");

    EXPECT_FALSE(shown("newest-line")) << "no check yet";
    // The update state belongs to the application and not to this workspace, so it is written
    // without act() and reaches the pane once the kit has run idle. 0.11.1 counts as not newer
    // than the running version, which gives the line; 0.12.0 counts as newer and takes it away.
    workspace::write_update_state(kit.app, [](workspace::UpdateState& s) {
        s.offer(update::Manifest{"0.11.1", {}}, update::running_version);
    });
    kit.run_until_idle();
    EXPECT_EQ(line("newest-line"), "This is the newest version");
    workspace::write_update_state(kit.app, [](workspace::UpdateState& s) {
        s.offer(update::Manifest{"0.12.0", {}}, update::running_version);
    });
    kit.run_until_idle();
    EXPECT_FALSE(shown("newest-line")) << "an offer shows in the sidebar only";
    act([](Workspace& w, auto& cx) {
        w.settings_pane.update_checking = true;
        cx.notify();
    });
    // A running check marks the button busy but leaves it enabled, unlike the WebMail connect
    // button, which is both busy and disabled while it works.
    EXPECT_TRUE(extras("check-updates").busy);
    EXPECT_FALSE(extras("check-updates").disabled);
}

TEST_F(SettingsPane, TheReceiptCheckboxIsFollowedByItsExplanation) {
    open();
    const auto& x = i18n::extra_texts(*texts);
    // The path runs from the root down to the checkbox, so its last but one entry is the parent,
    // and two entries are the least that have one. These pointers lead into the current tree and
    // are used up before the toggle below draws it again.
    const auto path = kt::path_to(tree(), "receipt-default");
    ASSERT_GE(path.size(), 2u);
    const auto& siblings = path[path.size() - 2]->children();
    // Compares addresses, not contents, to find this very element among its siblings. The position
    // after it is checked before it is read, as the box could be the last child.
    const auto at = std::ranges::find_if(siblings, [&](const kit::Element& e) { return &e == path.back(); });
    ASSERT_TRUE(at != siblings.end() && at + 1 != siblings.end());
    EXPECT_EQ(kt::text(*at), x.request_receipt_default) << "the box's own text, so that a click on it ticks the box";
    EXPECT_EQ(kt::text(*(at + 1)), x.read_receipts_hint);

    ASSERT_TRUE(kt::toggle(*window, "receipt-default"));
    kit.run_until_idle();
    EXPECT_TRUE(extras("receipt-default").checked);
    EXPECT_TRUE(config::Settings::load().read_receipt_request);
}

TEST_F(SettingsPane, TheDefaultMailAppButtonMakesTheProgramTheMailtoHandler) {
    std::filesystem::create_directories(g_get_user_config_dir());
    const auto list = std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list";
    // A list left by an earlier run would fail the check that opening the pane alone writes
    // nothing.
    std::filesystem::remove(list);
    open();
    EXPECT_FALSE(std::filesystem::exists(list)) << "only when asked";
    ASSERT_TRUE(click("default-mail-app"));
    // The click returns before the registration is done. The toast marks its end, so the file is
    // read only after it.
    run_until([&] { return !window->toasts().empty(); });
    EXPECT_EQ(window->toasts().back().text, "Velmor Mail now opens mail links");
    const std::string text = test::read_all(list);
    EXPECT_NE(text.find("x-scheme-handler/mailto=com.tamsel.mail.desktop"), std::string::npos) << text;
}

// ---- Each control writes its key ----

TEST_F(SettingsPane, EachControlWritesExactlyItsKeyAndReportsItsEvent) {
    // Starts switched on, so that the click in the table turns it off and the reported event
    // carries false.
    open([](config::Settings& s) { s.keep_offline = true; });
    // A row without an event demands that none is reported, not merely that it does not matter.
    struct Case {
        std::string id;
        std::string key;
        std::optional<WorkspaceEvent> event;
    };
    // All rows run in one open pane, each on top of the ones before. Every click has to move its
    // setting away from the value open() saved, or no key would differ and the row would fail. The
    // unread count is 0 because the inbox holds no mail in this test.
    const std::vector<Case> cases = {
        {"undo-choice-30", "undo_seconds", {}},
        {"signature-new", "signature_new", {}},
        {"signature-reply", "signature_reply", {}},
        {"images-ask", "remote_images_ask", WorkspaceEvent{WorkspaceEvent::RemoteImagesAskChanged{true}}},
        {"proxy-direct", "proxy", {}},
        {"notify-new-mail", "notify_new_mail", {}},
        {"unread-badge", "unread_badge", WorkspaceEvent{WorkspaceEvent::UnreadCount{0}}},
        {"keep-offline", "keep_offline", WorkspaceEvent{WorkspaceEvent::KeepOfflineChanged{false}}},
        {"check-updates-auto", "check_updates", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // File and event count are taken just before the click, so that what earlier rows wrote or
        // reported is not counted for this one.
        const auto before = settings_file();
        const auto seen = events().size();
        ASSERT_TRUE(click(c.id));
        EXPECT_EQ(changed_keys(before, settings_file()), std::set<std::string>{c.key});
        if (c.event) {
            ASSERT_EQ(events().size(), seen + 1);
            EXPECT_EQ(events().back(), *c.event);
        } else {
            EXPECT_EQ(events().size(), seen);
        }
    }
    EXPECT_EQ(state().settings.undo_seconds, 30u);
    EXPECT_TRUE(state().settings.keep_offline) << "the root view sets it in every workspace";

    // Choosing what is already chosen must leave the file alone. The same snapshot serves both
    // clicks, so a change by either one would show in the second comparison.
    const auto before = settings_file();
    ASSERT_TRUE(click("images-ask"));
    EXPECT_TRUE(changed_keys(before, settings_file()).empty());
    EXPECT_EQ(events().back(), (WorkspaceEvent{WorkspaceEvent::RemoteImagesAskChanged{true}}))
        << "reported also when unchanged";
    ASSERT_TRUE(click("proxy-direct"));
    EXPECT_TRUE(changed_keys(before, settings_file()).empty());
}

TEST_F(SettingsPane, TheUnreadBadgeReportsTheInboxCount) {
    test::FakeEmail email;
    // Filed under the inbox id from SetUp() and never marked as read, so it makes the count 1
    // where the table above expects 0 for an empty inbox.
    email.id = "m1", email.thread_id = "t1", email.mailbox_ids = {"in"}, email.received_at = "2025-01-06T09:00:00Z";
    server.add_email(email);
    open();
    ASSERT_TRUE(click("unread-badge"));
    EXPECT_EQ(events().back(), (WorkspaceEvent{WorkspaceEvent::UnreadCount{1}}));
}

TEST_F(SettingsPane, AManualProxyIsSavedNormalisedAndItsPasswordOnlyInTheCredentialStore) {
    open();
    ASSERT_TRUE(click("proxy-manual"));
    // The socks5h scheme is saved as socks5, so the text in the file can differ from what was
    // typed even without credentials or capitals.
    ASSERT_TRUE(enter("proxy-input", "socks5h://127.0.0.1:7891"));
    EXPECT_EQ(config::Settings::load().proxy, "socks5://127.0.0.1:7891");

    ASSERT_TRUE(enter("proxy-input", " user:s3cret@Proxy.Example.test:3128 "));
    // Searches the raw file and not just the proxy entry, so a password written under any key
    // would be found.
    const std::string file = test::read_all(*config::settings_path());
    EXPECT_EQ(file.find("s3cret"), std::string::npos) << file;
    EXPECT_EQ(config::Settings::load().proxy, "http://proxy.example.test:3128");
    EXPECT_EQ(state().settings_pane.proxy_input.read().text(), "http://proxy.example.test:3128")
        << "the input shows no password";
    EXPECT_EQ(proxy::stored_proxy_credentials("http://proxy.example.test:3128"), "user:s3cret");
    EXPECT_TRUE(chosen("proxy-manual"));
}

// ---- Signature ----

TEST_F(SettingsPane, ASignatureSaveShowsEachOutcome) {
    open();
    ASSERT_TRUE(type("signature-input", "Best,\nMe"));
    ASSERT_TRUE(click("signature-save"));
    // Checked before the save has been answered: until then the button is busy and the input is
    // locked, so the text cannot change under a save in progress.
    EXPECT_TRUE(extras("signature-save").busy);
    EXPECT_TRUE(extras("signature-input").disabled);
    run_until([&] { return !state().settings_pane.signature_saving; });
    EXPECT_EQ(window->toasts().back().text, "Signature saved");
    EXPECT_EQ(server.identities().at(0).text_signature, "Best,\nMe");

    // The last one is a server without Identity/set.
    const std::vector<std::pair<std::string, std::string_view>> refusals = {
        {"forbidden", i18n::english_texts.signature_forbidden},
        {"invalidProperties", i18n::english_texts.signature_refused},
        {"unknownMethod", i18n::english_pane_texts.signature_unchangeable},
    };
    for (const auto& [type, toast] : refusals) {
        // A request that does not begin with Identity/set gets no scripted answer. A JMAP call is
        // name, arguments and call id, and the answer has to repeat that id, which is why both
        // forms end with call.at(2).
        server.set_script([type](const bj::array& calls) -> std::optional<bj::array> {
            const auto& call = calls.at(0).as_array();
            if (call.at(0).as_string() != "Identity/set") return std::nullopt;
            if (type == "unknownMethod") return bj::array{bj::array{"error", {{"type", type}}, call.at(2)}};
            return bj::array{bj::array{"Identity/set",
                                       bj::object{{"accountId", "A1"}, {"notUpdated", {{"id1", {{"type", type}}}}}},
                                       call.at(2)}};
        });
        ASSERT_TRUE(click("signature-save"));
        run_until([&] { return !state().settings_pane.signature_saving; });
        EXPECT_EQ(window->toasts().back().text, toast) << type;
        EXPECT_EQ(state().settings_pane.signature_input.read().text(), "Best,\nMe") << "the typed text stays";
    }
}

TEST_F(SettingsPane, TheIdentityOfTheSessionUserFillsTheSignature) {
    // With the one from SetUp() the list is id1, id0, id2, so the identity that has to win is not
    // the first one.
    server.add_identity({"id0", "Shared", "team@example.test", "Team", ""});
    server.add_identity({"id2", "Me again", "ME@Example.Test", "", "<p>From <b>me</b></p>"});
    open();
    act([](Workspace& w, auto&) { w.client->session_username = " Team@EXAMPLE.test"; });
    act([](Workspace& w, auto& cx) { w.apply_identities(jobs::load_identities_job(*w.client), cx); });
    ASSERT_TRUE(state().settings_pane.signature_identity);
    EXPECT_EQ(state().settings_pane.signature_identity->id, "id0") << "the user's own, case aside, before the first";
    EXPECT_EQ(state().settings_pane.signature_input.read().text(), "Team");

    // The third identity has an empty text signature, so the pane falls back to the HTML one and
    // strips its tags: <p>From <b>me</b></p> becomes "From me".
    act([](Workspace& w, auto& cx) {
        w.apply_identities(jobs::LoadedIdentities{w.identities.at(2), w.identities}, cx);
    });
    EXPECT_EQ(state().settings_pane.signature_input.read().text(), "From me") << "an HTML signature shows as text";
    // A load that succeeds but brings no identity clears the input and disables Save, so that no
    // signature of an earlier identity is left to be saved.
    act([](Workspace& w, auto& cx) { w.apply_identities(jobs::LoadedIdentities{}, cx); });
    EXPECT_FALSE(state().settings_pane.signature_identity);
    EXPECT_EQ(state().settings_pane.signature_input.read().text(), "");
    EXPECT_TRUE(extras("signature-save").disabled);
    act([](Workspace& w, auto& cx) { w.apply_identities(std::unexpected(jmap::JmapError::unavailable("down")), cx); });
    EXPECT_TRUE(state().identities.empty()) << "a failed load changes nothing";
}

TEST_F(SettingsPane, WithoutAnIdentityNothingIsSent) {
    open();
    act([](Workspace& w, auto& cx) {
        w.settings_pane.signature_identity.reset();
        cx.notify();
    });
    EXPECT_TRUE(extras("signature-save").disabled);
    const auto sent = server.api_requests().size();
    // The button is disabled at this point, so the function is called directly to show that it
    // checks for an identity itself. The unchanged number of requests proves that nothing was
    // sent.
    act([](Workspace& w, auto& cx) { workspace::save_signature(w, *cx.window(), cx); });
    EXPECT_EQ(window->toasts().back().text, "This mailbox has no sending identity.");
    EXPECT_EQ(server.api_requests().size(), sent);
}

// ---- WebMail ----

class WebmailInSettings : public SettingsPane {
protected:
    // Presses the real button, so the settings pane must be open. It returns when the attempt has
    // ended in any way, which may be a prompt or a refusal; callers check for a client themselves.
    void connect_with(std::string_view address) {
        act([&](Workspace& w, auto&) { kit::set_input_text(w.webmail.address_input, std::string(address)); });
        ASSERT_TRUE(click("webmail-connect"));
        wait_for_connect();
    }
    // The flag drops at success, at a refusal, at a prompt and when a cancelled attempt answers.
    // If nothing was started, this returns at once.
    void wait_for_connect() {
        run_until([&] { return !state().webmail.connecting; });
    }
    // The sign-in requests, their bodies parsed.
    std::vector<bj::object> sign_ins() const {
        // Kept in the order of arrival, so at(0) is the first attempt and back() the latest.
        std::vector<bj::object> bodies;
        for (const auto& r : webmail.requests("POST", "native/session"))
            bodies.push_back(bj::parse(r.body).as_object());
        return bodies;
    }
    WebmailPrompt prompt() const { return state().webmail.prompt; }
    std::optional<std::string> notice() const { return state().webmail.notice; }

    test::FakeWebmail webmail;
};

TEST_F(WebmailInSettings, ConnectingSavesTheAddressWithoutItsSlashAndShowsTheSession) {
    webmail.add_account("me@example.test", {.password = "secret"});
    open();
    connect_with("  " + webmail.address() + "  ");
    ASSERT_TRUE(state().webmail.client);
    // The last character of the fake's address is its slash, which the saved setting lacks. The
    // stored session below is still found by the address with the slash.
    EXPECT_EQ(config::Settings::load().webmail, webmail.address().substr(0, webmail.address().size() - 1));
    EXPECT_EQ(sign_ins().at(0).at("password"), "secret") << "the mailbox's own password";
    EXPECT_TRUE(shown("webmail-disconnect"));
    EXPECT_TRUE(extras("webmail-address").disabled);
    EXPECT_NE(line("webmail-connected").find("Connected as “"), std::string::npos);
    EXPECT_EQ(line("webmail-keychain"), "") << "the memory store kept the session";
    EXPECT_TRUE(secrets::load_webmail_session(webmail.address(), "me@example.test"));
}

// The rules pane opened while the connection is still being made shows the connect-first
// text; the connection landing while it shows starts its load.
TEST_F(WebmailInSettings, AConnectionThatLandsWhileTheRulesPaneShowsLoadsIt) {
    webmail.add_account("me@example.test", {.password = "secret"});
    open();
    act([&](Workspace& w, auto&) { kit::set_input_text(w.webmail.address_input, webmail.address()); });
    ASSERT_TRUE(click("webmail-connect"));
    // Opened without waiting for the connection, so the pane first has no client to load with. The
    // single request counted at the end shows that the load ran once, when the connection landed.
    act([](Workspace& w, auto& cx) { workspace::open_rules_pane(w, cx); });
    EXPECT_TRUE(shown("rules-settings")) << "connect first";
    wait_for_connect();
    ASSERT_TRUE(state().webmail.client);
    run_until([&] { return state().rules.state.has_value(); });
    EXPECT_EQ(webmail.requests("GET", "rules").size(), 1u);
    EXPECT_FALSE(shown("rules-waiting"));
}

TEST_F(WebmailInSettings, ASessionTheKeychainCouldNotKeepIsSaidUnderTheConnection) {
    webmail.add_account("me@example.test", {.password = "secret"});
    // Only writing to the store fails, and only during the connect, so the sign-in itself succeeds
    // and the session lives in memory alone.
    store->set_faults({.set = credentials::Error{credentials::ErrorKind::NoStorageAccess, "locked"}});
    open();
    connect_with(webmail.address());
    store->set_faults({});
    ASSERT_TRUE(state().webmail.client);
    EXPECT_EQ(line("webmail-keychain"),
              "No system keychain is available, so you will need to connect again next time.");
}

TEST_F(WebmailInSettings, ARefusedAddressStartsNothing) {
    open();
    act([](Workspace& w, auto&) { kit::set_input_text(w.webmail.address_input, "http://webmail.example.test/"); });
    // The address is refused before any request starts, so the result is there at once and no wait
    // is needed.
    ASSERT_TRUE(click("webmail-connect"));
    EXPECT_FALSE(state().webmail.connecting);
    EXPECT_EQ(line("webmail-notice"), "Enter WebMail's HTTPS address.");
}

TEST_F(WebmailInSettings, TheOutcomesOfAFailedConnect) {
    // One row is one attempt: arrange scripts the service's answer, and prompt and notice are what
    // must be left on screen afterwards.
    struct Case {
        std::string name;
        std::optional<std::string> typed;  // a password typed into an open password prompt
        std::function<void(test::FakeWebmail&)> arrange;
        WebmailPrompt prompt;
        std::optional<std::string_view> notice;
    };
    const auto& t = i18n::english_texts;
    // The mailbox's password is "secret" while each fake service expects "right", so the first row
    // is refused without a script. A refusal keeps the password prompt open where a password had
    // been typed into it, and opens none where the mailbox's own was used.
    const std::vector<Case> cases = {
        {"own password refused", {}, [](auto&) {}, WebmailPrompt::None, t.webmail_password_refused},
        {"typed password refused", "wrong", [](auto&) {}, WebmailPrompt::Password, t.webmail_password_refused},
        {"typed app password", "vmp_0123456789abcdef", [](auto&) {}, WebmailPrompt::Password, t.app_password_refused},
        {"too many attempts",
         {},
         [](auto& w) { w.script("POST", "native/session", {test::Answer::json("{}", 429)}); },
         WebmailPrompt::None,
         t.too_many_attempts},
        {"unreachable",
         {},
         [](auto& w) { w.script("POST", "native/session", {test::Answer::text(502, "down")}); },
         WebmailPrompt::None,
         t.webmail_unavailable},
    };
    open();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each row, so that no scripted answer or failed attempt carries over
        // into the next one.
        test::FakeWebmail fresh;
        fresh.add_account("me@example.test", {.password = "right"});
        c.arrange(fresh);
        act([&](Workspace& w, auto& cx) {
            // The prompt left by the row before is closed first. Done after the prompt is set
            // below, this would undo it and the typed password would not be used.
            workspace::cancel_webmail_prompt(w.webmail, cx);
            kit::set_input_text(w.webmail.address_input, fresh.address());
            if (c.typed) {
                w.webmail.prompt = WebmailPrompt::Password;
                kit::set_input_text(w.webmail.password_input, *c.typed);
            }
            workspace::submit_webmail_connect(w, cx);
        });
        wait_for_connect();
        EXPECT_FALSE(state().webmail.client);
        EXPECT_EQ(prompt(), c.prompt);
        EXPECT_EQ(notice(), c.notice ? std::optional<std::string>(*c.notice) : std::nullopt);
        // The refused password must not stay in the open prompt, so the next one is typed into an
        // empty field.
        if (c.prompt != WebmailPrompt::None) {
            EXPECT_EQ(state().webmail.password_input.read().text(), "");
        }
        EXPECT_FALSE(state().webmail.kept_password);
    }
}

TEST_F(WebmailInSettings, AnAppPasswordSignInAsksForTheOwnPasswordThenTheCodeWhichGoesWithIt) {
    // The account needs a code as well as its password, so the connect has to pass through both
    // prompts.
    webmail.add_account("me@example.test", {.password = "own", .otp = "246810"});
    open();
    act([](Workspace& w, auto&) { w.client->login_password = "vmp_0123456789abcdef"; });
    connect_with(webmail.address());
    EXPECT_EQ(prompt(), WebmailPrompt::Password);
    EXPECT_FALSE(notice()) << "the prompt says what is needed";
    EXPECT_TRUE(sign_ins().empty()) << "an app password is never sent";
    EXPECT_TRUE(shown("webmail-password"));
    EXPECT_TRUE(state().webmail.password_input.read().masked());
    EXPECT_FALSE(extras("webmail-address").disabled) << "the password prompt leaves the address open";

    // The password prompt is still empty, so this press gives a notice and starts no sign-in; the
    // count of three at the end confirms it.
    ASSERT_TRUE(click("webmail-connect"));
    EXPECT_EQ(notice(), "Enter the mailbox's own password (not an app password).");
    ASSERT_TRUE(enter("webmail-password", "own"));
    wait_for_connect();
    EXPECT_EQ(prompt(), WebmailPrompt::Code);
    EXPECT_FALSE(notice());
    EXPECT_TRUE(extras("webmail-address").disabled);
    EXPECT_EQ(kt::find(tree(), "webmail-code")->style().width.value, 120);

    // The input drops all but digits while text comes in, so "12a 34" becomes 1234. The code is
    // submitted by the sixth digit, not by a button.
    ASSERT_TRUE(type("webmail-code", "12a 34"));
    EXPECT_EQ(state().webmail.code_input.read().text(), "1234");
    EXPECT_FALSE(state().webmail.connecting) << "four digits wait";
    // Holds seven digits, 1357911, which are cut to 135791. That makes six, so it is submitted at
    // once, as a wrong code.
    ASSERT_TRUE(type("webmail-code", "13579 11"));
    EXPECT_EQ(state().webmail.code_input.read().text(), "135791");
    wait_for_connect();
    EXPECT_EQ(prompt(), WebmailPrompt::Code);
    EXPECT_EQ(notice(), i18n::english_texts.code_wrong);
    EXPECT_EQ(state().webmail.code_input.read().text(), "");

    ASSERT_TRUE(type("webmail-code", "246810"));
    wait_for_connect();
    ASSERT_TRUE(state().webmail.client);
    const auto bodies = sign_ins();
    // The three are the password alone, which brings up the code prompt, then the wrong code and
    // then the right one. The password was typed once, and kept_password carries it into the later
    // two.
    ASSERT_EQ(bodies.size(), 3u);
    for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(bodies[i].at("password"), "own") << i;
    EXPECT_EQ(bodies[2].at("otp"), "246810");
    EXPECT_EQ(prompt(), WebmailPrompt::None);
    EXPECT_FALSE(state().webmail.kept_password);
}

TEST_F(WebmailInSettings, TheCodeInputKeepsAsciiDigitsAndSubmitsOnlyUnderTheCodePrompt) {
    // The filter takes the digits first and cuts to the length afterwards: "123 4567" gives
    // 123456, so the space does not use up one of the six places.
    EXPECT_EQ(text::digits_only("12a 34", 6), "1234");
    EXPECT_EQ(text::digits_only("123 4567", 6), "123456");
    EXPECT_EQ(text::digits_only("\uFF11\uFF12 3", 6), "3") << "full-width digits go";
    open();
    act([&](Workspace& w, auto&) { kit::set_input_text(w.webmail.address_input, webmail.address()); });
    ASSERT_TRUE(type("webmail-address", webmail.address()));
    // Calls the input's handler with a pasted text, as the code field is not on screen. Six digits
    // would submit under a code prompt, and an address is set, so the missing prompt is what holds
    // the attempt back.
    act([](Workspace& w, auto& cx) {
        kit::InputEvent pasted;
        pasted.text = "123 4567";
        workspace::on_webmail_code_input(w, pasted, cx);
    });
    EXPECT_EQ(state().webmail.code_input.read().text(), "123456");
    EXPECT_FALSE(state().webmail.connecting) << "no code prompt is open";
}

TEST_F(WebmailInSettings, CancellingTheCodePromptForgetsTheKeptPassword) {
    webmail.add_account("me@example.test", {.password = "own", .otp = "246810"});
    open();
    act([](Workspace& w, auto&) { w.client->login_password = "vmp_0123456789abcdef"; });
    connect_with(webmail.address());
    ASSERT_TRUE(enter("webmail-password", "own"));
    wait_for_connect();
    ASSERT_EQ(prompt(), WebmailPrompt::Code);
    // The typed password is held just to go out again with the code. Cancelling must drop it, or a
    // later attempt could use it in place of the mailbox's own.
    EXPECT_EQ(state().webmail.kept_password, "own");
    ASSERT_TRUE(click("webmail-prompt-cancel"));
    EXPECT_EQ(prompt(), WebmailPrompt::None);
    EXPECT_FALSE(state().webmail.kept_password);
    EXPECT_FALSE(shown("webmail-prompt"));

    // The account still expects "own", so this attempt does not succeed. What counts is the
    // password in its request: "own" there would mean that the cancelled one had been used again.
    act([](Workspace& w, auto&) { w.client->login_password = "mailbox-pw"; });
    ASSERT_TRUE(click("webmail-connect"));
    wait_for_connect();
    EXPECT_EQ(sign_ins().back().at("password"), "mailbox-pw");
}

TEST_F(WebmailInSettings, APromptWhileAnotherPaneShowsIsAStandingToastThatOpensSettings) {
    webmail.add_account("me@example.test", {.password = "secret", .otp = "246810"});
    open();
    act([&](Workspace& w, auto& cx) {
        // Closes the settings pane, so the prompt that follows has no place on screen. The connect
        // is submitted directly because its button is gone as well.
        w.toggle_settings_pane(cx);
        kit::set_input_text(w.webmail.address_input, webmail.address());
        workspace::submit_webmail_connect(w, cx);
    });
    wait_for_connect();
    ASSERT_EQ(prompt(), WebmailPrompt::Code);
    // Taken as a copy, so its id and text stay usable whatever pressing its button does to the
    // list of toasts.
    const auto toast = window->toasts().back();
    EXPECT_EQ(toast.text, i18n::english_texts.webmail_reconnect_needed);
    EXPECT_TRUE(toast.persistent);
    window->press_toast_button(toast.id);
    kit.run_until_idle();
    EXPECT_EQ(state().reading.pane, ReaderPane::Settings);
    EXPECT_TRUE(shown("webmail-code"));
}

TEST_F(WebmailInSettings, DisconnectingDuringAConnectDropsItsLateSuccess) {
    webmail.add_account("me@example.test", {.password = "secret"});
    open();
    // Submitted without waiting for an answer, which leaves the attempt under way for the checks
    // below and for the disconnect.
    act([&](Workspace& w, auto& cx) {
        kit::set_input_text(w.webmail.address_input, webmail.address());
        workspace::submit_webmail_connect(w, cx);
    });
    ASSERT_TRUE(state().webmail.connecting);
    EXPECT_EQ(line("webmail-connect"), "Connecting…");
    EXPECT_TRUE(extras("webmail-connect").busy);
    EXPECT_TRUE(extras("webmail-connect").disabled);
    // The flag is fetched before the disconnect, so it can be read afterwards whatever becomes of
    // the pending attempt.
    const auto cancel = state().webmail.pending->cancel;
    act([](Workspace& w, auto& cx) { workspace::on_webmail_disconnect(w, cx); });
    EXPECT_TRUE(cancel->load());
    EXPECT_TRUE(state().webmail.connecting) << "until the cancelled attempt answers";
    wait_for_connect();
    // The service would accept this password, so it is the cancel flag that keeps a client from
    // appearing and the address from being saved.
    EXPECT_FALSE(state().webmail.client);
    EXPECT_TRUE(config::Settings::load().webmail.empty());
}

TEST_F(WebmailInSettings, TheDisconnectButtonEndsTheSessionDeletesItAndForgetsTheAddress) {
    webmail.add_account("me@example.test", {.password = "secret"});
    open();
    connect_with(webmail.address());
    ASSERT_TRUE(state().webmail.client);
    // Copied out first, because the client that holds it is gone after the click, and the token is
    // needed to ask the service about the session.
    const std::string token = state().webmail.client->token;
    ASSERT_TRUE(click("webmail-disconnect"));
    EXPECT_FALSE(state().webmail.client);
    EXPECT_TRUE(config::Settings::load().webmail.empty());
    // The saved address is forgotten but the input keeps it, so connecting again does not mean
    // typing it anew.
    EXPECT_EQ(state().webmail.address_input.read().text(), webmail.address());
    // The pane shows the disconnect at once, while the service hears of it later, so its side has
    // to be waited for.
    run_until([&] { return !webmail.session_live(token); });
    EXPECT_FALSE(secrets::load_webmail_session(webmail.address(), "me@example.test"));
}

TEST_F(WebmailInSettings, SigningOutEndsWebmailKeepsItsAddressAndRemovesTheMailbox) {
    webmail.add_account("me@example.test", {.password = "secret"});
    open();
    connect_with(webmail.address());
    ASSERT_TRUE(state().webmail.client);
    const std::string token = state().webmail.client->token;
    const std::string saved = config::Settings::load().webmail;
    ASSERT_TRUE(kt::click(*window, "sign-out"));
    kit.run_until_idle();
    // The workspace reports that the mailbox should go, and the test ends at that event. WebMail
    // is ended as with its own disconnect button, except that the saved address stays for a later
    // sign-in.
    EXPECT_EQ(events().back(), (WorkspaceEvent{WorkspaceEvent::RemoveAccount{}}));
    EXPECT_FALSE(state().webmail.client);
    EXPECT_EQ(config::Settings::load().webmail, saved);
    run_until([&] { return !webmail.session_live(token); });
    EXPECT_FALSE(secrets::load_webmail_session(webmail.address(), "me@example.test"));
}

TEST_F(WebmailInSettings, SigningOutWithoutWebmailStartsNoDisconnect) {
    open();
    ASSERT_TRUE(kt::click(*window, "sign-out"));
    kit.run_until_idle();
    EXPECT_EQ(events().back(), (WorkspaceEvent{WorkspaceEvent::RemoveAccount{}}));
    // With no WebMail client there is no session to end, so no job may be running once the kit is
    // idle.
    EXPECT_EQ(ui::jobs_in_flight(), 0u);
}

}  // namespace
}  // namespace velmor::ui
