// The rules pane against the fake WebMail service: one load per opening, section saves sent
// with the version they were made from, conflicts read again, the rule editor's save finding
// its rule again, sender lists, the auto-reply form and the rule list's edits.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dovrel.h"
#include "platform/json.h"
#include "support/fake_webmail.h"
#include "support/json.h"
#include "support/printers.h"
#include "support/ui/mounted_workspace.h"
#include "ui/workspace/rules_pane.h"

namespace velmor::ui::workspace {
namespace {

using test::Answer;

// The three rules are written compactly and in the key order the pane sends, because tests join
// these texts and compare them with the serialized saves. A moved key or an added space here would
// fail those comparisons. B is switched off and matches any, which lets tests see whether those
// two settings survive an edit.
constexpr std::string_view rule_a =
    R"({"name":"A","enabled":true,"match":"all","conditions":[{"field":"from","op":"is","value":"a@x.y"}],"actions":[{"type":"flag"}]})";
constexpr std::string_view rule_b =
    R"({"name":"B","enabled":false,"match":"any","conditions":[{"field":"subject","op":"contains","value":"b"}],"actions":[{"type":"markRead"}]})";
constexpr std::string_view rule_x =
    R"({"name":"X","enabled":true,"match":"all","conditions":[{"field":"attachment"}],"actions":[{"type":"discard"}]})";

// The arguments are pasted in as raw text: the version lands between quotes, while filters and
// blocked must be complete JSON arrays. The mixed-case allowed entry matters to the sender-limit
// test, which checks that a typed lower-case address does not match it.
std::string rules_state(std::string_view version, std::string_view filters,
                        std::string_view blocked = R"(["spam.example"])") {
    return R"({"supported":true,"version":")" + std::string(version) + R"(","timeZone":"Europe/Berlin",
        "vacation":{"enabled":true,"subject":"Away","textBody":"Back soon","htmlBody":"<p>Back</p>",
                    "fromLocal":"2026-11-20T09:00","toLocal":"","days":5},
        "senders":{"blocked":)" +
           std::string(blocked) + R"(,"blockAction":"junk","allowed":["Boss@Example.com"]},
        "filters":)" +
           std::string(filters) + R"(,"folders":[{"id":"f1","path":"Work"}]})";
}

// A test types into the pane's inputs, runs the pane's functions inside act(), waits for the
// background jobs and then looks at both ends: puts() and gets() show what reached the service,
// rules() shows what the pane kept. Calling fake.set_rules() in the middle of a test plays the
// part of another client, since the pane still holds the version it loaded earlier.
class RulesPaneSaves : public test::MountedWorkspace {
protected:
    // The account and its rules are in place before the workspace is mounted, and connect() comes
    // last because it opens a session for that account and changes the mounted workspace.
    void SetUp() override {
        server.add_mailbox({.id = "inbox", .name = "Inbox", .role = "inbox", .parent_id = {}, .sort_order = 0});
        fake.add_account("me@example.com", {.password = "pw"});
        fake.set_rules(test::js(rules_state("v1", "[" + std::string(rule_a) + "," + std::string(rule_b) + "]")));
        mount();
        connect();
    }

    // Each call opens a fresh session and replaces the whole client, so a test can call it again
    // once an ended session has made the workspace drop the old one.
    void connect() {
        act([&](Workspace& w, auto&) {
            w.webmail.client = std::make_shared<const dovrel::WebmailClient>(dovrel::WebmailClient{
                fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, dovrel::signin_agent()});
        });
    }

    // Until every background job has ended and its answer is applied.
    void wait_jobs() {
        // The kit runs inside the condition so that an answer is applied before the jobs are
        // counted. An answer may itself start a job, as a refused save starts a reload, and the
        // wait then covers that one too.
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return jobs_in_flight() == 0;
        });
    }
    void open_pane() {
        act([](Workspace& w, auto& cx) { open_rules_pane(w, cx); });
        wait_jobs();
    }
    // This hides everything between the call and the last answer. Tests that look at the saving
    // flag or a short-lived notice use act() and do their own waiting.
    template <class F>
    void act_and_wait(F f) {
        act(f);
        wait_jobs();
    }

    std::vector<test::RecordedRequest> puts() const { return fake.requests("PUT", "rules"); }
    std::size_t gets() const { return fake.requests("GET", "rules").size(); }
    // The "value" of the n-th save, written compactly.
    std::string saved_value(std::size_t n) const {
        // Serializing keeps the keys in the order they were sent, so comparisons with this text
        // also check key order. An unreadable body gives an empty string and fails the comparison,
        // while at() throws if there was no n-th save.
        auto body = json::parse(puts().at(n).body);
        return body ? boost::json::serialize(body->at("value")) : std::string();
    }
    const RulesPane& rules() const { return state().rules; }
    // The text goes in through edited(), the way a user's change does, so typing into an
    // auto-reply input also sets auto_reply_edited. Reloads look at that flag before they replace
    // the form.
    static void type_into(const kit::Entity<kit::TextInput>& input, std::string text) {
        input.update([&](kit::TextInput& in, kit::Context<kit::TextInput>& icx) { in.edited(std::move(text), icx); });
    }
    // The whole list of toasts is searched, including those from earlier steps. A check that a
    // text was not shown therefore has to come before any step that shows it.
    bool toasted(std::string_view text) const {
        return std::ranges::any_of(window->toasts(), [&](const auto& toast) { return toast.text == text; });
    }

    test::FakeWebmail fake;
};

TEST_F(RulesPaneSaves, OpeningLoadsOnceAndFillsTheForm) {
    // An empty draft is opened first so that opening the pane has a composer to close.
    act([](Workspace& w, auto& cx) { w.open_composer(compose::ComposeDraft{}, cx); });
    open_pane();
    EXPECT_EQ(state().reading.pane, ReaderPane::Rules);
    EXPECT_FALSE(state().windows.composer) << "an untouched composer goes";
    const auto loads = fake.requests("GET", "rules");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(test::FakeWebmail::query_value(loads[0], "folders"), "1");
    ASSERT_TRUE(rules().state);
    EXPECT_EQ(rules().state->version, "v1");
    EXPECT_EQ(rules().state->filters.size(), 2u);
    EXPECT_TRUE(rules().auto_reply_on);
    EXPECT_EQ(rules().auto_reply_subject.read().text(), "Away");
    EXPECT_EQ(rules().auto_reply_body.read().text(), "Back soon");
    // The service's "2026-11-20T09:00" is shown with a space in place of the T, and the empty end
    // time stays empty.
    EXPECT_EQ(rules().auto_reply_from.read().text(), "2026-11-20 09:00");
    EXPECT_EQ(rules().auto_reply_until.read().text(), "");
    EXPECT_EQ(rules().auto_reply_days.read().text(), "5");
    EXPECT_FALSE(rules().auto_reply_edited) << "the refill's own writes are no edits";
    EXPECT_FALSE(rules().locked());

    // Without a connection nothing is asked for.
    act([](Workspace& w, auto& cx) {
        // With the client gone, both calls must return before they mark anything as running. No
        // answer would arrive to clear the saving flag, and the pane would stay locked.
        w.webmail.client.reset();
        load_rules(w, std::nullopt, cx);
        save_rules_section(w, RulesSection::filters, boost::json::array{}, cx);
    });
    wait_jobs();
    EXPECT_EQ(gets(), 1u);
    EXPECT_TRUE(puts().empty());
    EXPECT_FALSE(rules().saving);
}

TEST_F(RulesPaneSaves, AutoReplySaveIsSentByteExactWithTheVersion) {
    open_pane();
    // Each input shows one clean-up: the subject is trimmed at both ends, the body loses only its
    // trailing line breaks and keeps its leading spaces, a date alone becomes midnight, and 45
    // days are cut to 30.
    type_into(rules().auto_reply_subject, "  Out  ");
    type_into(rules().auto_reply_body, "  word\n\n");
    type_into(rules().auto_reply_from, " 2026-12-01 ");
    type_into(rules().auto_reply_until, "2026-12-24 18:30");
    type_into(rules().auto_reply_days, "45");
    EXPECT_TRUE(rules().auto_reply_edited);
    // The flags are read inside the same act() because saving is true only until the answer has
    // been applied.
    act([](Workspace& w, auto& cx) {
        save_auto_reply(w, cx);
        EXPECT_TRUE(w.rules.saving);
        EXPECT_TRUE(w.rules.locked());
        save_rules_section(w, RulesSection::filters, boost::json::array{}, cx);  // dropped: a save runs
    });
    wait_jobs();
    ASSERT_EQ(puts().size(), 1u);
    // The raw body is compared, so key order and spacing count. The loaded "<p>Back</p>" goes out
    // as an empty htmlBody, as the form holds plain text only.
    EXPECT_EQ(puts()[0].body,
              R"({"version":"v1","section":"vacation","value":{"enabled":true,"subject":"Out","textBody":"  word",)"
              R"("htmlBody":"","fromLocal":"2026-12-01T00:00","toLocal":"2026-12-24T18:30","days":30}})");
    EXPECT_FALSE(rules().saving);
    EXPECT_EQ(rules().state->version, "v2");
    EXPECT_TRUE(toasted("Rules saved"));
    // The answer to a "vacation" save refills the form from the service's state.
    EXPECT_FALSE(rules().auto_reply_edited);
    // The form now shows the time as the service keeps it: the typed " 2026-12-01 " has come back
    // as midnight of that day.
    EXPECT_EQ(rules().auto_reply_from.read().text(), "2026-12-01 00:00");
    EXPECT_EQ(rules().auto_reply_body.read().text(), "  word");
}

TEST_F(RulesPaneSaves, AutoReplyRefusalsSendNothing) {
    open_pane();
    // The time and the body are both wrong here, so the notice tells which is checked first.
    // February 30 has the right shape but is no real date.
    type_into(rules().auto_reply_from, "2026-02-30 10:00");
    type_into(rules().auto_reply_body, " \n\t ");
    act([](Workspace& w, auto& cx) { save_auto_reply(w, cx); });
    EXPECT_EQ(rules().notice, "Times look like 2026-11-20 09:00.") << "the times are checked first";
    type_into(rules().auto_reply_from, "");
    act([](Workspace& w, auto& cx) { save_auto_reply(w, cx); });
    EXPECT_EQ(rules().notice, "Write what the auto-reply says.");
    EXPECT_TRUE(puts().empty());
    EXPECT_EQ(rules().auto_reply_body.read().text(), " \n\t ") << "the inputs keep their texts";

    // Switched off, the same body is saved, empty.
    act_and_wait([](Workspace& w, auto& cx) {
        // The loaded auto-reply is on, so one toggle switches it off. A body of nothing but white
        // space is refused only while the reply is on; here it is trimmed to an empty text and
        // sent.
        toggle_auto_reply(w, cx);
        save_auto_reply(w, cx);
    });
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(saved_value(0), R"({"enabled":false,"subject":"Away","textBody":"","htmlBody":"","fromLocal":"",)"
                              R"("toLocal":"","days":5})");
}

TEST_F(RulesPaneSaves, ASendersConflictReadsAgainAndKeepsAutoReplyEdits) {
    open_pane();
    // Typing marks the form as edited. The reload after a conflict over another section must then
    // leave the form alone.
    type_into(rules().auto_reply_subject, "Typed");
    // Another client saves meanwhile.
    fake.set_rules(test::js(rules_state("v7", "[]", R"(["other.example"])")));
    type_into(rules().sender_input, "new.example");
    act([](Workspace& w, auto& cx) { add_sender(w, false, cx); });
    EXPECT_EQ(rules().sender_input.read().text(), "") << "emptied before the save";
    // This wait stops as soon as the refused save has ended, when the reload's answer has not been
    // applied yet. The conflict notice stands only in that gap, so act_and_wait() would come too
    // late to see it.
    loop.run_until_polled([&] {
        kit.run_until_idle();
        return !rules().saving;
    });
    EXPECT_EQ(rules().notice, "The rules were changed elsewhere and have been read again; try once more.");
    wait_jobs();
    ASSERT_EQ(puts().size(), 1u);
    // The save carries v1 while the service already stands at v7, and that difference is what gets
    // it refused.
    EXPECT_EQ(json::parse(puts()[0].body)->at("version").as_string(), "v1");
    EXPECT_EQ(gets(), 2u);
    EXPECT_EQ(rules().state->version, "v7");
    EXPECT_EQ(rules().state->senders.blocked, (std::vector<std::string>{"other.example"})) << "nothing sent again";
    EXPECT_FALSE(rules().notice) << "the refill clears it";
    EXPECT_EQ(rules().auto_reply_subject.read().text(), "Typed");
    EXPECT_TRUE(rules().auto_reply_edited);
}

// Here the refused section is the form itself. The reload fills it with the service's texts, so
// the typed subject gives way to "Away", unlike after a conflict over the senders.
TEST_F(RulesPaneSaves, AVacationConflictReplacesAutoReplyEdits) {
    open_pane();
    type_into(rules().auto_reply_subject, "Typed");
    fake.set_rules(test::js(rules_state("v7", "[]")));
    act_and_wait([](Workspace& w, auto& cx) { save_auto_reply(w, cx); });
    EXPECT_EQ(gets(), 2u);
    EXPECT_EQ(rules().auto_reply_subject.read().text(), "Away");
    EXPECT_FALSE(rules().auto_reply_edited);
}

TEST_F(RulesPaneSaves, FailuresShowInThePaneAndALoadsAlsoAsAToast) {
    // The scripted answer serves a single request; the pane opened further down gets the fake's
    // ordinary state again.
    fake.script("GET", "rules", {Answer::json(R"({"error":"unauthorized"})", 401)});
    open_pane();
    EXPECT_FALSE(rules().state);
    EXPECT_EQ(rules().notice, "The WebMail session has ended. Connect again in Settings.");
    EXPECT_TRUE(toasted("The WebMail session has ended. Connect again in Settings."));

    // A failed save leaves the kept state and shows no toast.
    EXPECT_FALSE(state().webmail.client) << "an ended session is dropped for a reconnect";
    connect();
    open_pane();
    ASSERT_TRUE(rules().state);
    // Toasts are counted because the failed load has already left one with the same text, so
    // toasted() could not tell whether the save added another.
    const auto toasts = window->toasts().size();
    fake.script("PUT", "rules", {Answer::json(R"({"error":"unauthorized"})", 401)});
    act_and_wait([](Workspace& w, auto& cx) { set_blocked_mail_discard(w, cx); });
    EXPECT_EQ(rules().notice, "The WebMail session has ended. Connect again in Settings.");
    EXPECT_EQ(window->toasts().size(), toasts);
    EXPECT_EQ(rules().state->version, "v1");
    EXPECT_FALSE(rules().saving);

    // "supported" is a string where a boolean belongs, so the answer arrives but cannot be read.
    // The pane reports it like an unreachable service and keeps the v1 state.
    fake.script("GET", "rules", {Answer::json(R"({"supported":"yes"})")});
    act_and_wait([](Workspace& w, auto& cx) { load_rules(w, std::nullopt, cx); });
    EXPECT_EQ(rules().notice, "WebMail cannot be reached right now. Try again later.") << "an unreadable state";
    EXPECT_EQ(rules().state->version, "v1");
}

TEST_F(RulesPaneSaves, TheEditorSavesOverItsRuleAfterAnotherClientInsertedOneBefore) {
    open_pane();
    // The editor keeps a copy of B together with its index 1. That copy is what finds the rule
    // again once the list has shifted.
    act([](Workspace& w, auto& cx) { open_rule_editor(w, 1, cx); });  // B
    type_into(rules().editor.name_input, "B edited");
    // Another client puts X first: B now stands at index 2.
    fake.set_rules(test::js(
        rules_state("v2", "[" + std::string(rule_x) + "," + std::string(rule_a) + "," + std::string(rule_b) + "]")));
    // This save still carries v1 and is refused, and the wait also covers the reload, which brings
    // the three-rule list the next save works on.
    act_and_wait([](Workspace& w, auto& cx) { save_rule(w, cx); });
    ASSERT_EQ(puts().size(), 1u) << "refused for its old version";
    EXPECT_TRUE(rules().editor.is_open()) << "a conflict leaves the editor as it was";
    EXPECT_EQ(rules().state->filters.size(), 3u);

    act_and_wait([](Workspace& w, auto& cx) { save_rule(w, cx); });
    ASSERT_EQ(puts().size(), 2u);
    EXPECT_EQ(json::parse(puts()[1].body)->at("version").as_string(), "v2");
    EXPECT_EQ(
        saved_value(1),
        "[" + std::string(rule_x) + "," + std::string(rule_a) +
            R"(,{"name":"B edited","enabled":false,"match":"any","conditions":[{"field":"subject","op":"contains","value":"b"}],"actions":[{"type":"markRead"}]}])")
        << "A, now at B's old index, is left alone";
    EXPECT_FALSE(rules().editor.is_open()) << "a saved filters section closes the editor";
}

// The rule opened in the editor was changed by another client: the edit goes in as a new rule,
// the changed one stays for the user to remove, and the toast says so rather than "Rules saved".
TEST_F(RulesPaneSaves, AnEditOfARuleChangedElsewhereIsSavedAsANewRuleAndSaysSo) {
    open_pane();
    act([](Workspace& w, auto& cx) { open_rule_editor(w, 1, cx); });  // B
    type_into(rules().editor.name_input, "B edited");
    std::string changed_b(rule_b);
    // The eleven characters replaced are the text "value":"b" with its quotes. The rule then
    // differs from the editor's copy in its condition alone, and that is enough for it not to be
    // found.
    changed_b.replace(changed_b.find(R"("value":"b")"), 11, R"("value":"c")");
    fake.set_rules(test::js(rules_state("v2", "[" + std::string(rule_a) + "," + changed_b + "]")));
    // Loading first gives the pane v2, so the save is not refused as a conflict and gets as far as
    // looking for the opened rule.
    act_and_wait([](Workspace& w, auto& cx) { load_rules(w, std::nullopt, cx); });
    act_and_wait([](Workspace& w, auto& cx) { save_rule(w, cx); });
    ASSERT_EQ(puts().size(), 1u);
    // The appended rule is enabled although B was off: only an edit that replaces a rule takes
    // over that rule's switch.
    EXPECT_EQ(
        saved_value(0),
        "[" + std::string(rule_a) + "," + changed_b +
            R"(,{"name":"B edited","enabled":true,"match":"any","conditions":[{"field":"subject","op":"contains","value":"b"}],"actions":[{"type":"markRead"}]}])");
    EXPECT_TRUE(toasted("The rule had changed elsewhere; your edit was saved as a new rule."));
    EXPECT_FALSE(toasted("Rules saved"));

    // An edit of a rule that still stands is saved over it as before.
    act([](Workspace& w, auto& cx) { open_rule_editor(w, 0, cx); });
    act_and_wait([](Workspace& w, auto& cx) { save_rule(w, cx); });
    ASSERT_EQ(puts().size(), 2u);
    EXPECT_TRUE(toasted("Rules saved"));
}

TEST_F(RulesPaneSaves, SendersMoveBetweenListsWithinTheirLimit) {
    std::string blocked = "[";
    // The list runs from b0.example to b299.example. These 300 entries are as many as the blocked
    // list may hold, so one more must be refused.
    for (int i = 0; i < 300; ++i) blocked += (i ? ",\"b" : "\"b") + std::to_string(i) + ".example\"";
    fake.set_rules(test::js(rules_state("v1", "[]", blocked + "]")));
    open_pane();
    type_into(rules().sender_input, " @New.Example ");
    // The flag picks the list: false blocks the sender, true allows it.
    act([](Workspace& w, auto& cx) { add_sender(w, false, cx); });
    EXPECT_EQ(rules().notice, "That is as many as can be kept.");
    EXPECT_EQ(rules().sender_input.read().text(), " @New.Example ");
    type_into(rules().sender_input, "not an entry");
    act([](Workspace& w, auto& cx) { add_sender(w, true, cx); });
    EXPECT_EQ(rules().notice, "Type an email address or a domain.");
    EXPECT_TRUE(puts().empty());

    // Blocking a blocked entry again moves it to the end.
    type_into(rules().sender_input, "B0.example");
    // The typed "B0.example" becomes b0.example, its old entry is taken out and it is added at the
    // end. The count stays at 300, so the limit does not stand in the way.
    act_and_wait([](Workspace& w, auto& cx) { add_sender(w, false, cx); });
    ASSERT_EQ(puts().size(), 1u);
    ASSERT_TRUE(rules().state);
    EXPECT_EQ(rules().state->senders.blocked.size(), 300u);
    EXPECT_EQ(rules().state->senders.blocked.back(), "b0.example");

    // Allowing it takes it out of the blocked list in the same save; the service's upper-case
    // entry is not matched by a typed one.
    type_into(rules().sender_input, "boss@example.com");
    act_and_wait([](Workspace& w, auto& cx) { add_sender(w, true, cx); });
    type_into(rules().sender_input, "b0.example");
    act_and_wait([](Workspace& w, auto& cx) { add_sender(w, true, cx); });
    EXPECT_EQ(rules().state->senders.allowed,
              (std::vector<std::string>{"Boss@Example.com", "boss@example.com", "b0.example"}));
    EXPECT_EQ(rules().state->senders.blocked.size(), 299u);

    // Removal goes by the exact text, so the lower-case address stays in the list.
    act_and_wait([](Workspace& w, auto& cx) { remove_sender(w, "Boss@Example.com", cx); });
    act_and_wait([](Workspace& w, auto& cx) { set_blocked_mail_discard(w, cx); });
    ASSERT_EQ(puts().size(), 5u);
    EXPECT_EQ(rules().state->senders.allowed, (std::vector<std::string>{"boss@example.com", "b0.example"}));
    // The comparison starts at "blockAction" to leave out the 299 blocked entries before it.
    EXPECT_EQ(saved_value(4).substr(saved_value(4).find("\"blockAction\"")),
              R"("blockAction":"discard","allowed":["boss@example.com","b0.example"]})");
}

TEST_F(RulesPaneSaves, ASendersSaveKeepsTheTypedSubjectAndTheOpenEditor) {
    open_pane();
    type_into(rules().auto_reply_subject, "Typed");
    type_into(rules().sender_input, "x.example");
    // The answer to a senders save moves the pane on to v2 but must not refill the auto-reply form
    // or close the editor, as neither belongs to the saved section.
    act_and_wait([](Workspace& w, auto& cx) {
        open_rule_editor(w, 0, cx);
        add_sender(w, false, cx);
    });
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(rules().state->version, "v2");
    EXPECT_EQ(rules().auto_reply_subject.read().text(), "Typed");
    EXPECT_TRUE(rules().editor.is_open());
}

TEST_F(RulesPaneSaves, AStateWithoutVersionIsSavedWithAnEmptyOne) {
    fake.set_rules(test::js(R"({"supported":true})"));
    act([](Workspace& w, auto& cx) {
        open_rules_pane(w, cx);
        open_rules_pane(w, cx);
    });
    wait_jobs();
    EXPECT_EQ(gets(), 2u) << "each opening loads";
    ASSERT_TRUE(rules().state);
    EXPECT_EQ(rules().auto_reply_days.read().text(), "7") << "no vacation fills the defaults";
    act_and_wait([](Workspace& w, auto& cx) { set_blocked_mail_junk(w, cx); });
    ASSERT_FALSE(puts().empty());
    // A missing version is sent as an empty string; the key is not left out of the body.
    EXPECT_EQ(puts()[0].body,
              R"({"version":"","section":"senders","value":{"blocked":[],"blockAction":"junk","allowed":[]}})");
}

TEST_F(RulesPaneSaves, ListEditsSendTheWholeList) {
    const std::string a(rule_a);
    const std::string b_on =
        R"({"name":"B","enabled":true,"match":"any","conditions":[{"field":"subject","op":"contains","value":"b"}],"actions":[{"type":"markRead"}]})";
    open_pane();
    // The list holds indexes 0 and 1. Moving 0 up or 1 down has nowhere to go, and 2 and 5 name no
    // rule, so none of the four calls may send a save.
    act([](Workspace& w, auto& cx) {
        move_rule_up(w, 0, cx);
        move_rule_down(w, 1, cx);
        toggle_rule(w, 2, cx);
        delete_rule(w, 5, cx);
    });
    wait_jobs();
    EXPECT_TRUE(puts().empty()) << "the first up, the last down and indexes off the list do nothing";

    act([](Workspace& w, auto& cx) { open_rule_editor(w, std::nullopt, cx); });
    // Each edit waits for its answer, because a save started while another runs is dropped and the
    // next edit works on the list the last answer brought. The list goes from A, B to B, A, then
    // to A and then to nothing.
    act_and_wait([](Workspace& w, auto& cx) { toggle_rule(w, 1, cx); });
    act_and_wait([](Workspace& w, auto& cx) { move_rule_down(w, 0, cx); });
    act_and_wait([](Workspace& w, auto& cx) { delete_rule(w, 0, cx); });
    act_and_wait([](Workspace& w, auto& cx) { delete_rule(w, 0, cx); });
    ASSERT_EQ(puts().size(), 4u);
    EXPECT_EQ(saved_value(0), "[" + a + "," + b_on + "]");
    EXPECT_EQ(saved_value(1), "[" + b_on + "," + a + "]");
    EXPECT_EQ(saved_value(2), "[" + a + "]");
    EXPECT_EQ(saved_value(3), "[]");
    EXPECT_FALSE(rules().editor.is_open()) << "closed by the first saved list";
}

TEST_F(RulesPaneSaves, ANewRuleGoesToTheEndEnabled) {
    open_pane();
    act([](Workspace& w, auto& cx) { open_rule_editor(w, std::nullopt, cx); });
    // A new editor shows one row set to From and contains, so a value and one action are enough
    // for a rule that can be saved. The name is left empty and becomes "Untitled rule".
    type_into(rules().editor.rows[0].value_input, "news@x.y");
    act_and_wait([](Workspace& w, auto& cx) {
        w.rules.editor.toggle_action(RuleToggle::discard);
        save_rule(w, cx);
    });
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(saved_value(0),
              "[" + std::string(rule_a) + "," + std::string(rule_b) +
                  R"(,{"name":"Untitled rule","enabled":true,"match":"all","conditions":)"
                  R"([{"field":"from","op":"contains","value":"news@x.y"}],"actions":[{"type":"discard"}]}])");
}

}  // namespace
}  // namespace velmor::ui::workspace
