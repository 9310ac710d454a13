// The rules and auto-reply pane in a real window under Xvfb against the fake WebMail service:
// every control by its widget name, a rule and a sender edited and saved with the pointer and
// the keyboard, outside texts shown as they came, a toast below the controls rather than over
// one, and the pane in both themes.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/fake_sending.h"
#include "support/fake_webmail.h"
#include "support/json.h"
#include "support/ui/native_fixture.h"
#include "support/ui/native_workspace.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "support/ui/x_events.h"
#include "ui/jobs.h"
#include "ui/workspace.h"

namespace velmor::ui {
namespace {

using ::velmor::test::label_texts;
using ::velmor::test::pump_until;
namespace x = ::velmor::test::x;

// The first filter of the served state. The edit test pastes this text unchanged into the save it
// expects, so its key order and compact spacing must match what the pane writes. The tags and the
// ampersand in the name would be eaten or rejected if a label parsed markup.
constexpr std::string_view news_rule =
    R"({"name":"<b>News</b> & lists","enabled":true,"match":"all","conditions":[{"field":"header","header":"List-Id","op":"contains","value":"news"}],"actions":[{"type":"markRead"}]})";
// The second filter, and the one the editor tests open. It starts disabled, matching "any", with
// one subject condition and a flag action, so an edit can show that untouched parts survive a
// save.
constexpr std::string_view receipts_rule =
    R"({"name":"Receipts","enabled":false,"match":"any","conditions":[{"field":"subject","op":"contains","value":"receipt"}],"actions":[{"type":"flag"}]})";

// The longest entry a sender list takes, as one word.
const std::string long_entry = std::string(120, 'n') + "@" + std::string(120, 'd') + ".example";

// Builds the state the fake service hands out: three blocked senders, one allowed sender and two
// filters. Widget indexes follow from that: the long entry is blocked-2, and the next sender
// blocked becomes blocked-3. In the raw string the \n of the vacation text stays a JSON escape,
// while the real line breaks are only whitespace between tokens.
std::string rules_state() {
    return R"({"supported":true,"version":"v1","timeZone":"Europe/Berlin","vacationActive":true,
        "vacation":{"enabled":true,"subject":"Away this week","textBody":"I am away until Monday.\nAnn",
                    "htmlBody":"","fromLocal":"2026-11-20T09:00","toLocal":"2026-11-27T18:00","days":5},
        "senders":{"blocked":["<i>promo</i>@shop.example","spam.example",")" +
           long_entry + R"("],"blockAction":"junk",
                   "allowed":["boss@example.com"]},
        "filters":[)" +
           std::string(news_rule) + "," + std::string(receipts_rule) + R"(],"folders":[{"id":"work","path":"Work"}]})";
}

// Walks the whole subtree and stops at the first label that has markup switched on. A false result
// therefore covers every label below the widget, not just its direct children.
bool any_markup_label(GtkWidget* widget) {
    if (GTK_IS_LABEL(widget) && gtk_label_get_use_markup(GTK_LABEL(widget))) return true;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (any_markup_label(child)) return true;
    return false;
}

// The first label inside the widget, depth first.
GtkWidget* label_in(GtkWidget* widget) {
    // Null goes in and comes out as null, so a caller can pass on the result of a lookup without
    // checking it first.
    if (!widget || GTK_IS_LABEL(widget)) return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        if (GtkWidget* found = label_in(child)) return found;
    return nullptr;
}

// Mounts the rules pane for each test. Serving the data and opening the window are separate steps,
// so that a derived fixture can pick another window shape and one test can open the pane twice
// over the same served data.
class MountedRules : public test::NativeWorkspaceTest {
protected:
    void SetUp() override {
        NativeWorkspaceTest::SetUp();
        // A skip raised in the base SetUp only returns from that function. Without this check the
        // rest would go on to open a window that the base has just declined to provide.
        if (IsSkipped()) return;
        serve_rules();
        open(i18n::english_texts);
    }
    // Must run before open(), which asks for a session of this account and waits for exactly four
    // folders: Work and those from add_mail_folders. Work's id is the one the served rules state
    // lists and the one a saved move action names.
    void serve_rules() {
        test::add_mail_folders(server);
        server.add_mailbox({.id = "work", .name = "Work", .role = "", .parent_id = "", .sort_order = 3});
        fake.add_account("me@example.com", {.password = "pw"});
        fake.set_rules(test::js(rules_state()));
    }
    // Shows a workspace in that language with the rules pane open over a WebMail connection.
    void open(const i18n::Texts& texts, int width = 1400, int height = 980) {
        auto client = test::client_for(server);
        client->session_username = "me@example.com";
        shown.emplace(std::move(client), "Rules", width, height, texts);
        // Both the message list and all four folders have to be there before the pane is opened.
        // An ASSERT leaves only this function, so tests that call open() themselves check
        // HasFatalFailure() afterwards.
        ASSERT_TRUE(pump_until([&] { return ws().read().list.list_loaded() && ws().read().folders.list.size() == 4; },
                               std::chrono::seconds(20)));
        // The settings pane's button opens the pane over a WebMail connection.
        ws().update_in(shown->window.get(), [&](Workspace& w, kit::Context<Workspace>& cx) {
            // The connection is put in place directly instead of through a sign-in. It has to be
            // set before open_rules_pane, in the same update, because the pane works over this
            // client.
            w.webmail.client = std::make_shared<const dovrel::WebmailClient>(dovrel::WebmailClient{
                fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, dovrel::signin_agent()});
            workspace::open_rules_pane(w, cx);
        });
        // Waits for two things: the state in the model and the row of the last served filter on
        // screen. rule-1 is the second of two rules, so the rule list has been drawn to its end by
        // then.
        ASSERT_TRUE(pump_until([&] { return ws().read().rules.state && mounted("rule-1"); }));
        // A few more frames let the layout settle, since tests go on to measure bounds and aim the
        // pointer.
        ASSERT_TRUE(shown->frames(5));
    }
    // Scrolls the pane until the widget stands in its upper half.
    void reveal(GtkWidget* target) { ASSERT_TRUE(shown->reveal("rules-scroll", target)); }
    // A pointer click on the control, brought into view first.
    void click(std::string_view id) {
        // The real pointer can only hit what is on screen, so the helper gets reveal() as the way
        // to scroll the target into view. A failure in there is recorded as fatal but does not
        // stop the test by itself.
        click_revealed(id, [this](GtkWidget* target) { reveal(target); });
    }
    // Clicks into the input, selects what it holds and types over it.
    void type_into(std::string_view id, const kit::Entity<kit::TextInput>& input, std::string_view text) {
        // The click gives the input the keyboard focus. If it fails, typing would go to some other
        // widget, hence the early return.
        click(id);
        ASSERT_FALSE(HasFatalFailure());
        // Selecting everything first makes the typed text replace the old value. Without it
        // "Receipts to Work" would be added to the "Receipts" already in the name field.
        ASSERT_TRUE(x::key("ctrl+a"));
        ASSERT_TRUE(x::type(text));
        // Key events travel through the X server and arrive later, so the input's own text is
        // polled until it equals what was typed.
        ASSERT_TRUE(pump_until([&] { return input.read().text() == text; })) << id;
    }
    // Counts every PUT of the rules the fake has recorded. Tests compare it with an exact number,
    // so a needless second save shows up as well as a missing one.
    std::size_t saves() const { return fake.requests("PUT", "rules").size(); }
    // The "value" of the last save, written compactly.
    std::string last_saved_value() const {
        // Needs at least one recorded save, because back() on an empty list is undefined; callers
        // wait for saves() == 1 first. A body that does not parse gives an empty string, which
        // then fails the comparison. Boost.JSON keeps object keys in their order of arrival, so
        // comparing the text checks key order too.
        auto body = json::parse(fake.requests("PUT", "rules").back().body);
        return body ? boost::json::serialize(body->at("value")) : std::string();
    }
    const workspace::RulesPane& rules() const { return ws().read().rules; }

    // Belongs to the fixture rather than to the shown window, so the accounts and rules it serves
    // outlast a window that is closed and opened again within one test.
    test::FakeWebmail fake;
};

// Goes through the pane as it was loaded, then through the editor of the second rule, and leaves
// by Cancel. Nothing on the way may cause a save, which the last line checks.
TEST_F(MountedRules, EveryControlByNameAndOutsideTextAsItCame) {
    for (const char* id :
         {"rules-pane",       "close-pane",    "rules-scroll",  "rules-form",     "vacation-on",   "vacation-status",
          "vacation-subject", "vacation-body", "vacation-from", "vacation-until", "vacation-hint", "vacation-days",
          "vacation-save",    "sender-input",  "sender-block",  "sender-allow",   "blocked-0",     "blocked-1",
          "allowed-0",        "block-junk",    "block-discard", "rule-new"})
        EXPECT_TRUE(mounted(id)) << id;
    for (const char* name : {"rule", "rule-on", "rule-up", "rule-down", "rule-edit", "rule-delete"})
        for (int i : {0, 1}) EXPECT_TRUE(mounted(std::string(name) + "-" + std::to_string(i))) << name << i;
    EXPECT_FALSE(mounted("rule-editor"));
    // The first rule cannot move up and the last cannot move down. With two rules that leaves rule
    // 0 its down button.
    EXPECT_FALSE(gtk_widget_get_sensitive(widget("rule-up-0")));
    EXPECT_FALSE(gtk_widget_get_sensitive(widget("rule-down-1")));
    EXPECT_TRUE(gtk_widget_get_sensitive(widget("rule-down-0")));

    // Names, entries and the service's texts are shown as plain text, markup and all.
    EXPECT_NE(label_texts(widget("rule-0")).find("<b>News</b> & lists"), std::string::npos);
    // The description joins the header's name, the operator, the value in curly quotes and the
    // action after an arrow. It is checked as one string so that the order of the parts counts
    // too.
    EXPECT_NE(label_texts(widget("rule-0")).find("List-Id contains \u201Cnews\u201D \u2192 Mark read"),
              std::string::npos);
    EXPECT_NE(label_texts(widget("blocked-chips")).find("<i>promo</i>@shop.example"), std::string::npos);
    // Searching for the tags above proves two texts only; this proves that no label in the pane
    // parses markup at all.
    EXPECT_FALSE(any_markup_label(widget("rules-pane")));
    // An entry of one long word is cut short inside the pane; its remove button stays in reach.
    graphene_rect_t remove;
    // The bounds are in the coordinates of rules-form, so x plus width is the right edge and may
    // not pass the form's width. The entry has 120 + 1 + 120 + 8 = 249 characters and no space to
    // break at.
    ASSERT_TRUE(gtk_widget_compute_bounds(widget("blocked-2"), widget("rules-form"), &remove));
    EXPECT_LE(remove.origin.x + remove.size.width, gtk_widget_get_width(widget("rules-form")));
    EXPECT_EQ(label_texts(widget("vacation-hint")), "Times like 2026-11-20 09:00, in Europe/Berlin; empty for none.");
    EXPECT_TRUE(screenshots("rules-pane"));

    // So are a rule's name and description of one long word: its buttons stay in reach.
    ws().update_in(shown->window.get(), [](Workspace& w, kit::Context<Workspace>& cx) {
        // Changes the loaded state in place, without a save, and notify asks for the redraw. The
        // frames that follow are needed before measuring, or the bounds would still be those of
        // the old name.
        w.rules.state->filters[0].name = std::string(300, 'w');
        cx.notify();
    });
    ASSERT_TRUE(shown->frames(5));
    ASSERT_TRUE(gtk_widget_compute_bounds(widget("rule-delete-0"), widget("rules-form"), &remove));
    EXPECT_LE(remove.origin.x + remove.size.width, gtk_widget_get_width(widget("rules-form")));

    // Opens "Receipts", whose only condition is on the subject. That is why cond-0 shows the
    // operators and the value field but no domain operator.
    click("rule-edit-1");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return mounted("rule-editor"); }));
    // The button for a new rule gives way to the editor while one is open, and returns after
    // Cancel or a save. Tests use that swap to tell that the editor has closed.
    EXPECT_FALSE(mounted("rule-new"));
    for (const char* id :
         {"rule-name",     "match-all",     "match-any",     "cond-0",        "cond-0-kind-0",      "cond-0-kind-1",
          "cond-0-kind-2", "cond-0-kind-3", "cond-0-kind-4", "cond-0-kind-5", "cond-0-op-contains", "cond-0-op-is",
          "cond-0-value",  "cond-add",      "act-read",      "act-flag",      "act-discard",        "act-stop",
          "rule-folder-0", "rule-folder-1", "rule-forward",  "rule-cancel",   "rule-save"})
        EXPECT_TRUE(mounted(id)) << id;
    EXPECT_FALSE(mounted("cond-0-op-domain")) << "a Subject row offers no domain";
    EXPECT_FALSE(mounted("rule-folder-2")) << "Drafts and Sent are no Move-to choices";
    EXPECT_TRUE(gtk_widget_get_sensitive(widget("rule-save")));
    click("cond-add");
    ASSERT_FALSE(HasFatalFailure());
    // Kind 3 is the header condition: its row gains an input for the header's name and keeps the
    // text operators. cond-1 is the row just added, as indexes start at 0.
    click("cond-1-kind-3");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(mounted("cond-1-header"));
    EXPECT_TRUE(mounted("cond-1-op-contains"));
    reveal(widget("rule-save"));
    EXPECT_TRUE(screenshots("rules-editor"));

    click("rule-cancel");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(pump_until([&] { return mounted("rule-new") && !mounted("rule-editor"); }));
    // Neither the added condition row nor the name changed directly in the model has reached the
    // service.
    EXPECT_EQ(saves(), 0u);
}

// Follows one rule from the editor to the request and back to the list. The name, a second
// condition and two actions change; the rest of the rule has to come through as it was served.
TEST_F(MountedRules, ARuleEditedAndSavedWithThePointerAndKeys) {
    click("rule-edit-1");
    ASSERT_FALSE(HasFatalFailure());
    // A reference into the live workspace, not a copy, so the checks further down see what each
    // click has changed.
    const auto& editor = rules().editor;
    type_into("rule-name", editor.name_input, "Receipts to Work");
    ASSERT_FALSE(HasFatalFailure());
    click("cond-add");
    ASSERT_FALSE(HasFatalFailure());
    // Kind 4 is the size condition. It takes a number alone, which is saved as the JSON number
    // "overKb":2048 and not as a string.
    click("cond-1-kind-4");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_FALSE(mounted("cond-1-op-contains")) << "a size row has no operators";
    type_into("cond-1-value", editor.rows[1].value_input, "2048");
    ASSERT_FALSE(HasFatalFailure());
    click("act-read");
    click("rule-folder-1");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(editor.mark_read);
    EXPECT_EQ(editor.move_folder, "work");

    click("rule-save");
    ASSERT_FALSE(HasFatalFailure());
    // The fake records the request before the pane has dealt with the answer, so the count alone
    // would be too early; saving must have dropped back to false as well.
    ASSERT_TRUE(pump_until([&] { return saves() == 1 && !rules().saving; }));
    // The whole list is sent, with the untouched first rule in front. The edited rule keeps
    // "enabled":false and "match":"any". Its actions do not follow the order of the clicks:
    // markRead was added later and still comes before the flag the rule already had. The move
    // names the folder by id and by name.
    EXPECT_EQ(
        last_saved_value(),
        "[" + std::string(news_rule) +
            R"(,{"name":"Receipts to Work","enabled":false,"match":"any","conditions":[{"field":"subject","op":"contains","value":"receipt"},{"field":"size","overKb":2048}],"actions":[{"type":"markRead"},{"type":"flag"},{"type":"move","mailboxId":"work","folder":"Work"}]}])");
    ASSERT_TRUE(pump_until([&] { return mounted("rule-new") && !mounted("rule-editor"); }));
    EXPECT_NE(label_texts(widget("rule-1")).find("Receipts to Work"), std::string::npos);
    EXPECT_NE(label_texts(widget("rule-1")).find("Move to Work"), std::string::npos);
}

// A refused entry must stay local: the pane shows a notice and sends nothing. The accepted entry
// after it also shows that the notice goes away again.
TEST_F(MountedRules, ASenderBlockedAndAnInvalidOneRefused) {
    type_into("sender-input", rules().sender_input, "not a sender");
    ASSERT_FALSE(HasFatalFailure());
    click("sender-block");
    ASSERT_TRUE(pump_until([&] { return mounted("rules-notice"); }));
    EXPECT_EQ(label_texts(widget("rules-notice")), "Type an email address or a domain.");
    EXPECT_EQ(saves(), 0u);

    // The leading @ and the capitals are there to be normalised: "@News.Example.NET" is stored as
    // "news.example.net".
    type_into("sender-input", rules().sender_input, "@News.Example.NET");
    ASSERT_FALSE(HasFatalFailure());
    click("sender-block");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return saves() == 1 && !rules().saving && mounted("blocked-3"); }));
    // The save carries the complete senders object, so the block action and the allowed list have
    // to be in it unchanged. The new domain goes to the end, after the three entries served, and
    // the tags of the first entry are sent as they are.
    EXPECT_EQ(last_saved_value(), R"({"blocked":["<i>promo</i>@shop.example","spam.example",")" + long_entry +
                                      R"(","news.example.net"],"blockAction":"junk","allowed":["boss@example.com"]})");
    EXPECT_NE(label_texts(widget("blocked-chips")).find("news.example.net"), std::string::npos);
    EXPECT_FALSE(mounted("rules-notice"));
    // A successful block empties the input, ready for the next sender.
    EXPECT_EQ(rules().sender_input.read().text(), "");
}

// A name longer than its column wraps onto more lines, all of it readable and none of it under
// the row's buttons.
TEST_F(MountedRules, ALongRuleNameWrapsBesideItsButtons) {
    std::string name;
    // Thirty times 22 characters makes 660, with spaces to break at. The 300 letters in the first
    // test have none, so the two tests cover different ways for a name to be too long.
    for (int i = 0; i < 30; ++i) name += "Newsletters and lists ";
    ws().update_in(shown->window.get(), [&](Workspace& w, kit::Context<Workspace>& cx) {
        w.rules.state->filters[0].name = name;
        cx.notify();
    });
    GtkLabel* label = nullptr;
    // The redraw may come some frames later and may bring a new label, so the label is looked up
    // on each try and kept only from the one that matches. The row's first label, depth first, has
    // to be the name.
    ASSERT_TRUE(pump_until([&] {
        GtkWidget* found = label_in(widget("rule-0"));
        label = found ? GTK_LABEL(found) : nullptr;
        return label && label_texts(found) == name;
    }));
    ASSERT_TRUE(shown->frames());
    // The layout shows what was really drawn: more than one line and no ellipsis mean that the
    // name was wrapped rather than cut.
    PangoLayout* layout = gtk_label_get_layout(label);
    EXPECT_FALSE(pango_layout_is_ellipsized(layout));
    EXPECT_GT(pango_layout_get_line_count(layout), 1);
    graphene_rect_t text{}, on{};
    // Both rectangles are measured against the same row, otherwise their x values could not be
    // compared. The label's right edge may touch the left edge of the on switch but not pass it.
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(label), widget("rule-0"), &text));
    ASSERT_TRUE(gtk_widget_compute_bounds(widget("rule-on-0"), widget("rule-0"), &on));
    EXPECT_LE(text.origin.x + text.size.width, on.origin.x);
}

TEST_F(MountedRules, ALockedStateInBothLanguages) {
    // Locks whichever window is shown at the moment, so it serves both languages. Its ASSERTs
    // leave only the lambda, which is why each call is followed by a HasFatalFailure() check.
    const auto lock = [&] {
        ws().update_in(shown->window.get(), [](Workspace& w, kit::Context<Workspace>& cx) {
            w.rules.state->readonly = true;
            // Opened by a direct call, with no pointer involved, in the same update that locks the
            // state. The notice is set last, so its text stands whatever opening the editor does
            // to it.
            workspace::open_rule_editor(w, 0, cx);
            w.rules.notice = "WebMail turned this down.";
        });
        ASSERT_TRUE(pump_until(
            [&] { return mounted("rules-read-only") && mounted("rules-notice") && mounted("rule-editor"); }));
        ASSERT_TRUE(shown->frames());
        // Controls that would change something at the service are off, Save among them.
        for (const char* id : {"vacation-on", "sender-block", "blocked-0", "block-junk", "rule-on-0", "rule-save"})
            EXPECT_FALSE(gtk_widget_get_sensitive(widget(id))) << id;
        // Choices inside the editor touch only the open draft, so they stay usable, as does
        // Cancel, the way out.
        for (const char* id : {"match-any", "act-read", "rule-folder-0", "rule-cancel"})
            EXPECT_TRUE(gtk_widget_get_sensitive(widget(id))) << id;
    };
    lock();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(screenshots("rules-read-only"));

    // Closes the English window before the Chinese one opens. The new workspace loads its own
    // state from the fake, where nothing is locked, so lock() has to run again. GoogleTest calls
    // TearDown once more when the test ends.
    TearDown();
    open(i18n::chinese_texts);
    ASSERT_FALSE(HasFatalFailure());
    lock();
    ASSERT_FALSE(HasFatalFailure());
    // The zone's identifier stays untranslated within the Chinese sentence.
    EXPECT_NE(label_texts(widget("vacation-hint")).find("Europe/Berlin 时区"), std::string::npos);
    reveal(widget("rule-save"));
    EXPECT_TRUE(screenshots("rules-read-only-chinese"));
}

// The pane's rows all hold controls: a toast of the pane ("saved as a new rule") floats below
// them, wherever the pane is scrolled.
TEST_F(MountedRules, AToastCoversNoneOfTheControls) {
    reveal(widget("rule-new"));  // the pane's end, where a toast would float
    ASSERT_FALSE(HasFatalFailure());
    // The toast is raised with the pane's own text, so no rule has to be saved to get one.
    EXPECT_TRUE(
        shown->toast_on_strip(std::string(i18n::english_pane_texts.rule_saved_as_new), "rules-scroll", "rules-toasts"));
    EXPECT_TRUE(screenshots("rules-toast"));
}

// Runs the same pane once for each window shape, with the language, width and height taken from
// the parameter.
class RulesAtWindowSizes : public MountedRules, public ::testing::WithParamInterface<test::WindowShape> {
protected:
    void SetUp() override {
        // Calls the workspace fixture directly and passes over MountedRules::SetUp, which would
        // already open an English window of the default size.
        NativeWorkspaceTest::SetUp();
        if (IsSkipped()) return;
        serve_rules();
        open(GetParam().texts(), GetParam().width, GetParam().height);
    }
};

TEST_P(RulesAtWindowSizes, ThePaneAndTheRuleEditorKeepTheirControlsInReach) {
    // The close button is measured against the reading column; the controls after it are checked
    // through the scroller.
    EXPECT_TRUE(test::lies_within(widget("close-pane"), widget("reading-column")));
    expect_in_reach("rules-scroll", {"vacation-on", "vacation-save", "sender-block", "sender-allow", "block-discard",
                                     "rule-on-0", "rule-delete-0", "rule-delete-1", "rule-new"});
    // The reach checks may have scrolled the pane, so it goes back to the vacation switch to give
    // each shape a picture from the same place.
    reveal(widget("vacation-on"));
    EXPECT_TRUE(screenshots("fit-rules-" + GetParam().stem()));
    // Rule 0 has the header condition, so the editor is checked here with a different kind of row
    // than in the tests that open rule 1.
    click("rule-edit-0");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return mounted("rule-editor"); }));
    expect_in_reach("rules-scroll",
                    {"rule-name", "match-any", "cond-0-kind-5", "cond-0-op-contains", "cond-0-value", "cond-add",
                     "act-stop", "rule-folder-1", "rule-forward", "rule-save", "rule-cancel"});
    reveal(widget("cond-0"));
    EXPECT_TRUE(screenshots("fit-rule-editor-" + GetParam().stem()));
}

INSTANTIATE_TEST_SUITE_P(WindowShapes, RulesAtWindowSizes, ::testing::ValuesIn(test::window_shapes), test::shape_name);

}  // namespace
}  // namespace velmor::ui
