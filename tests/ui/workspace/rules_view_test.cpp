// The rules and auto-reply pane as drawn, without a display: the body the connection and the
// kept state choose, the lock of a read-only state and of a save under way, the choices drawn
// selected, the rule rows' bounds, and the editor's rows and Move-to picker.
#include "ui/workspace/rules_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dovrel.h"
#include "support/fake_sending.h"
#include "support/fake_webmail.h"
#include "support/json.h"
#include "support/ui/mounted_workspace.h"
#include "ui/workspace/rules_pane.h"

namespace velmor::ui::workspace {
namespace {

namespace kt = kit::test;

// The condition text goes unescaped between the array brackets, so a caller can pass several
// objects joined by commas. The name is not escaped either, so it must hold no quotes or
// backslashes.
std::string rule(std::string_view name, std::string_view condition = R"({"field":"from","op":"is","value":"a@x.y"})") {
    return R"({"name":")" + std::string(name) + R"(","enabled":true,"match":"all","conditions":[)" +
           std::string(condition) + R"(],"actions":[{"type":"flag"}]})";
}

// A state with the given extra fields, these rules and a blocked and an allowed sender.
dovrel::RulesState state_with(std::string_view fields, std::string_view filters = "[]") {
    // The extra fields land between timeZone and senders, so a non-empty text must end with its
    // own comma, as in "readonly":true, while an empty one leaves the JSON valid.
    auto state = dovrel::read_rules_records(test::js(
        R"({"supported":true,"version":"v1","timeZone":"Europe/Berlin",)" + std::string(fields) +
        R"("senders":{"blocked":["spam.example"],"blockAction":"junk","allowed":["boss@example.com"]},"filters":)" +
        std::string(filters) + "}"));
    // A failed read is recorded without stopping, since an ASSERT cannot be used in a function
    // that returns a value. The caller then goes on with an empty state instead of dereferencing
    // nothing.
    EXPECT_TRUE(state) << fields;
    return state ? *state : dovrel::RulesState{};
}

class RulesView : public test::MountedWorkspace {
protected:
    void SetUp() override {
        test::add_mail_folders(server);
        // Work has no role, so the Move-to picker offers it beside Inbox. It is also counted in
        // the wait below, which ends only at exactly four folders; adding or removing one here
        // means changing that number.
        server.add_mailbox({.id = "work", .name = "Work", .role = "", .parent_id = {}, .sort_order = 3});
        mount();
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return state().list.list_loaded() && state().folders.list.size() == 4;
        });
        // Only the pane is switched. No client is set, so each test starts unconnected and without
        // a kept state.
        act([](Workspace& w, auto& cx) {
            w.reading.pane = ReaderPane::Rules;
            cx.notify();
        });
    }
    // Puts a client in place directly, with no sign-in step. It keeps no rules state, so a test
    // that needs the form calls keep() afterwards.
    void connect() {
        act([&](Workspace& w, auto& cx) {
            w.webmail.client = std::make_shared<const dovrel::WebmailClient>(
                dovrel::WebmailClient{fake.base(), "token", "mbx-1", {}, dovrel::signin_agent()});
            cx.notify();
        });
    }
    // Replaces the kept state alone. The notice, the saving flag and an open editor stay as they
    // were, which the first test relies on when its notice outlives this call.
    void keep(dovrel::RulesState kept) {
        act([&](Workspace& w, auto& cx) {
            w.rules.state = std::move(kept);
            cx.notify();
        });
    }
    // Notifies after the edit, so the lambdas passed in need not do so themselves.
    template <class F>
    void change(F f) {
        act([&](Workspace& w, auto& cx) {
            f(w, cx);
            cx.notify();
        });
    }
    const kit::Element& tree() const { return window->tree(); }
    const kit::ElementExtras& extras(std::string_view id) const {
        // Static because a reference is returned. A missing element records a failure and then
        // reads as all flags off, so EXPECT_FALSE(disabled(id)) cannot pass quietly on an id that
        // is not drawn.
        static const kit::ElementExtras none;
        const auto* el = kt::find(tree(), id);
        EXPECT_TRUE(el) << id;
        return el && el->extras() ? *el->extras() : none;
    }
    bool disabled(std::string_view id) const { return extras(id).disabled; }
    bool selected(std::string_view id) const { return extras(id).selected; }
    bool busy(std::string_view id) const { return extras(id).busy; }
    // Unlike extras(), this records no failure for a missing element, so it is the one to use for
    // checking absence.
    bool shown(std::string_view id) const { return kt::find(tree(), id) != nullptr; }
    std::vector<std::string> form_texts() const { return kt::texts(kt::get(tree(), "rules-form")); }

    test::FakeWebmail fake;
};

TEST_F(RulesView, TheBodyFollowsTheConnectionAndTheKeptState) {
    EXPECT_TRUE(shown("rules-settings"));
    EXPECT_FALSE(shown("rules-waiting"));
    connect();
    EXPECT_EQ(kt::text(tree(), "rules-waiting"), "Loading…");
    // With no state kept yet, the notice takes the place of the loading text in the same element.
    change([](Workspace& w, auto&) { w.rules.notice = "WebMail cannot be reached right now. Try again later."; });
    EXPECT_EQ(kt::text(tree(), "rules-waiting"), "WebMail cannot be reached right now. Try again later.");

    keep(state_with(""));
    EXPECT_FALSE(shown("rules-waiting"));
    // The notice stands first, above the Auto-reply title.
    const auto texts = form_texts();
    // Stops the test before the indexing below could run past the end.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "WebMail cannot be reached right now. Try again later.");
    EXPECT_EQ(texts[1], "Auto-reply");
    EXPECT_FALSE(shown("rules-read-only"));

    // A connection dropped after a load shows the connect-first text, not the old form.
    change([](Workspace& w, auto&) { w.webmail.client.reset(); });
    EXPECT_TRUE(shown("rules-settings"));
    EXPECT_FALSE(shown("rules-form"));
}

// The line runs between controls that would change the mailbox and those that only fill the
// editor. Of the editor's own controls, only rule-save is locked.
TEST_F(RulesView, AStateTheProgramMayNotChangeLocksAllButTheEditor) {
    connect();
    keep(state_with(R"("readonly":true,)", "[" + rule("A") + "]"));
    change([](Workspace& w, auto& cx) { open_rule_editor(w, std::nullopt, cx); });
    EXPECT_EQ(form_texts().front(),
              "The mailbox runs a script WebMail does not manage, so these can only be read here.");
    for (const char* id :
         {"vacation-on", "vacation-subject", "vacation-body", "vacation-from", "vacation-until", "vacation-days",
          "vacation-save", "sender-input", "sender-block", "sender-allow", "blocked-0", "allowed-0", "block-junk",
          "block-discard", "rule-on-0", "rule-edit-0", "rule-delete-0", "rule-save"})
        EXPECT_TRUE(disabled(id)) << id;
    for (const char* id :
         {"rule-name", "match-all", "match-any", "cond-0-kind-0", "cond-0-op-is", "cond-0-value", "cond-add",
          "act-read", "act-flag", "act-discard", "act-stop", "rule-folder-0", "rule-forward", "rule-cancel"})
        EXPECT_FALSE(disabled(id)) << id;
    // Clicking shows that the control really works and is not merely drawn as enabled.
    ASSERT_TRUE(kt::click(*window, "act-stop"));
    kit.run_until_idle();
    EXPECT_TRUE(selected("act-stop")) << "the editor is filled on a read-only state";
    // The editor has to close first, because rule-new is not drawn while it is open.
    ASSERT_TRUE(kt::click(*window, "rule-cancel"));
    kit.run_until_idle();
    EXPECT_TRUE(disabled("rule-new"));

    // The JSON now holds "supported" twice, first true and then false; the checks below need the
    // later one to win. The reason's tags must come out as plain characters.
    keep(state_with(R"("supported":false,"reason":"Sieve <b>script</b> in use",)"));
    EXPECT_EQ(form_texts().front(), "Sieve <b>script</b> in use");
    EXPECT_TRUE(disabled("vacation-on"));
}

TEST_F(RulesView, ASaveUnderWayMakesBothSavesBusyAndLeavesTheEditorOpen) {
    connect();
    keep(state_with("", "[" + rule("A") + "]"));
    change([](Workspace& w, auto& cx) {
        // The editor opens and the flag is set in one change, so rule-save is first drawn already
        // busy.
        open_rule_editor(w, 0, cx);
        w.rules.saving = true;
    });
    for (const char* id : {"vacation-save", "rule-save"}) {
        EXPECT_TRUE(busy(id)) << id;
        EXPECT_TRUE(disabled(id)) << id;
    }
    for (const char* id : {"sender-block", "rule-on-0", "block-junk"}) EXPECT_TRUE(disabled(id)) << id;
    for (const char* id : {"act-read", "match-any", "cond-add", "rule-cancel"}) EXPECT_FALSE(disabled(id)) << id;
    change([](Workspace& w, auto&) { w.rules.saving = false; });
    EXPECT_FALSE(busy("rule-save"));
    EXPECT_FALSE(disabled("rule-save"));
}

TEST_F(RulesView, StatusHintAndBlockedMailChoiceReadTheStateAsStored) {
    connect();
    struct Case {
        bool active, upcoming;
        std::string block_action, time_zone;
        // Empty means that no status line may be drawn at all.
        std::optional<std::string> status;
        bool discard;
        std::string hint;
    };
    // The first row sets both flags, and active wins over upcoming. In the second, "Discard" with
    // a capital is not taken as discard, so junk is drawn selected. The third has an empty zone,
    // which leaves "in ;" in the hint.
    const std::vector<Case> cases = {
        {true, true, "junk", "Europe/Berlin", "Replying now", false,
         "Times like 2026-11-20 09:00, in Europe/Berlin; empty for none."},
        {false, true, "Discard", "UTC", "Starts at its start time", false,
         "Times like 2026-11-20 09:00, in UTC; empty for none."},
        {false, false, "discard", "", std::nullopt, true, "Times like 2026-11-20 09:00, in ; empty for none."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block_action);
        auto kept = state_with("");
        // These are set on the state after reading, so the view meets the exact values, including
        // the odd spelling and the empty zone.
        kept.vacation_active = c.active;
        kept.vacation_upcoming = c.upcoming;
        kept.senders.block_action = c.block_action;
        kept.time_zone = c.time_zone;
        keep(std::move(kept));
        if (c.status) EXPECT_EQ(kt::text(tree(), "vacation-status"), *c.status);
        else EXPECT_FALSE(shown("vacation-status"));
        EXPECT_EQ(selected("block-discard"), c.discard);
        EXPECT_EQ(selected("block-junk"), !c.discard);
        EXPECT_EQ(kt::text(tree(), "vacation-hint"), c.hint);
    }
}

TEST_F(RulesView, RuleRowsOfferOnlyTheMovesThatStayInTheList) {
    connect();
    keep(state_with("", "[" + rule("A") + "]"));
    // A single rule is both first and last, so neither move is offered.
    EXPECT_TRUE(disabled("rule-up-0"));
    EXPECT_TRUE(disabled("rule-down-0"));
    EXPECT_EQ(kt::text(tree(), "rule-on-0"), "On");
    EXPECT_TRUE(selected("rule-on-0"));

    auto three = state_with("", "[" + rule("A") + "," + rule("B") + "," + rule("C") + "]");
    // Switched off after reading, because rule() writes every rule as enabled.
    three.filters[1].enabled = false;
    keep(std::move(three));
    EXPECT_TRUE(disabled("rule-up-0"));
    EXPECT_FALSE(disabled("rule-down-0"));
    EXPECT_FALSE(disabled("rule-up-1"));
    EXPECT_FALSE(disabled("rule-down-1"));
    EXPECT_FALSE(disabled("rule-up-2"));
    EXPECT_TRUE(disabled("rule-down-2"));
    EXPECT_EQ(kt::text(tree(), "rule-on-1"), "Off");
    EXPECT_FALSE(selected("rule-on-1"));
    EXPECT_EQ(kt::texts(kt::get(tree(), "rule-2")).at(1), "From is \u201Ca@x.y\u201D \u2192 Star");
}

TEST_F(RulesView, TheEditorDrawsItsRowsAndPickerFromItsState) {
    connect();
    // The stored rule has two conditions, but it is opened only near the end by index 0; until
    // then the editor holds a new rule.
    keep(state_with(
        "", "[" + rule("S", R"({"field":"subject","op":"domain","value":"x"},{"field":"size","overKb":2048})") + "]"));
    ASSERT_TRUE(kt::click(*window, "rule-new"));
    kit.run_until_idle();
    EXPECT_FALSE(shown("rule-new"));
    EXPECT_TRUE(selected("cond-0-kind-0"));
    EXPECT_TRUE(selected("cond-0-op-contains"));
    EXPECT_TRUE(shown("cond-0-op-domain"));
    EXPECT_FALSE(shown("cond-1"));
    EXPECT_TRUE(selected("match-all"));
    // The picker leaves out Drafts and Sent; a choice is drawn selected by the folder's id.
    EXPECT_EQ(kt::text(tree(), "rule-folder-0"), "Inbox");
    EXPECT_EQ(kt::text(tree(), "rule-folder-1"), "Work");
    // Picker ids count the offered folders, not the whole list: four folders less Drafts and Sent
    // leave indexes 0 and 1.
    EXPECT_FALSE(shown("rule-folder-2"));
    ASSERT_TRUE(kt::click(*window, "rule-folder-1"));
    kit.run_until_idle();
    EXPECT_TRUE(selected("rule-folder-1"));
    EXPECT_FALSE(selected("rule-folder-0"));

    // A new rule starts with one row, so the three clicks bring it to 2, 3 and 4, the value of the
    // loop variable after each click.
    for (int shown_rows = 2; shown_rows <= 4; ++shown_rows) {
        ASSERT_TRUE(kt::click(*window, "cond-add"));
        kit.run_until_idle();
    }
    EXPECT_TRUE(shown("cond-3"));
    EXPECT_FALSE(shown("cond-add")) << "four rows show at most";
    // Each row gets a different kind, so one drawing covers three layouts: kind 3 has a header
    // field and operators but no domain, kind 4 a number in KB without "contains", and kind 5
    // neither value nor header.
    ASSERT_TRUE(kt::click(*window, "cond-1-kind-3"));
    ASSERT_TRUE(kt::click(*window, "cond-2-kind-4"));
    ASSERT_TRUE(kt::click(*window, "cond-3-kind-5"));
    kit.run_until_idle();
    EXPECT_TRUE(shown("cond-1-header"));
    EXPECT_TRUE(shown("cond-1-op-is"));
    EXPECT_FALSE(shown("cond-1-op-domain"));
    EXPECT_FALSE(shown("cond-2-op-contains"));
    EXPECT_TRUE(shown("cond-2-value"));
    EXPECT_TRUE(kt::contains_text(kt::get(tree(), "cond-2"), "KB"));
    EXPECT_FALSE(shown("cond-3-value"));
    EXPECT_FALSE(shown("cond-3-header"));

    // A stored Subject row with "domain" shows no operator chosen; a size row its number.
    change([](Workspace& w, auto& cx) { open_rule_editor(w, 0, cx); });
    EXPECT_FALSE(shown("cond-0-op-domain"));
    EXPECT_FALSE(selected("cond-0-op-contains"));
    EXPECT_FALSE(selected("cond-0-op-is"));
    EXPECT_TRUE(selected("cond-1-kind-4"));
    // Read from the input's own state rather than the drawn tree: overKb 2048 becomes the text
    // "2048".
    EXPECT_EQ(state().rules.editor.rows[1].value_input.read().text(), "2048");
    ASSERT_TRUE(kt::click(*window, "rule-cancel"));
    kit.run_until_idle();
    EXPECT_TRUE(shown("rule-new"));
    EXPECT_FALSE(shown("rule-editor"));
}

}  // namespace
}  // namespace velmor::ui::workspace
