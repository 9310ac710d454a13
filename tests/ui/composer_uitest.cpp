// The composer in the reading pane of a real window under Xvfb: every control by its widget
// name, the formatting keys and Ctrl+Enter as a user's keys, and the composer in both themes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_jmap.h"
#include "support/fake_sending.h"
#include "support/ui/composer_controls.h"
#include "support/ui/native_fixture.h"
#include "support/ui/native_workspace.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "support/temp_dir.h"
#include "support/ui/window_shapes.h"
#include "support/ui/x_events.h"
#include "ui/composer/composer.h"
#include "ui/jobs.h"
#include "ui/kit/files.h"
#include "ui/workspace.h"
#include "when.h"

namespace velmor::ui {
namespace {

namespace x = ::velmor::test::x;
using ::velmor::test::pump_until;

// Each test starts with a window, a loaded mail list and the draft of plans() already open. The
// helpers assert inside themselves, and a failed ASSERT returns from the helper alone, so a test
// that goes on to use what a helper did checks HasFatalFailure() after calling it.
class MountedComposer : public test::NativeWorkspaceTest {
protected:
    // The base may mark the test as skipped; the test body will not run then, so no window is
    // made.
    void SetUp() override {
        NativeWorkspaceTest::SetUp();
        if (IsSkipped()) return;
        show(1200, 900, i18n::english_texts);
    }
    // The folders, the identity and the send script go into the server before the window exists,
    // so that the first requests of the workspace already find them. Derived fixtures call this
    // with their own size and language.
    void show(int width, int height, const i18n::Texts& texts) {
        test::add_mail_folders(server);
        server.add_identity({"I1", "Me", "me@example.com", "", ""});
        server.set_script(test::answer_sends());
        auto client = test::client_for(server);
        client->session_username = "me@example.com";
        shown.emplace(std::move(client), "Composer", width, height, texts);
        // The composer opens over a settled workspace: the message list has arrived and so have
        // all three folders. Opening sooner would mix the loading of the mail with what a test
        // observes.
        ASSERT_TRUE(pump_until([&] { return ws().read().list.list_loaded() && ws().read().folders.list.size() == 3; },
                               std::chrono::seconds(20)));
        open(plans());
    }
    static compose::ComposeDraft plans() {
        compose::ComposeDraft draft;
        draft.to = {{"ann@example.com", std::nullopt}};
        draft.subject = "Plans";
        draft.body = "Some **bold** words\n\n- one\n- two";
        return draft;
    }
    // Opens `draft` in place of the composer shown.
    void open(compose::ComposeDraft draft) {
        // The id tells the new composer from the old one, with 0 for none open. When one composer
        // replaces another, a widget named "composer" is mounted the whole time, so its presence
        // alone would end the wait too early.
        auto id = [&] { return ws().read().windows.composer ? ws().read().windows.composer->view.entity_id() : 0; };
        const auto before = id();
        // `draft` is moved from here on, so nothing below may read it.
        ws().update_in(shown->window.get(),
                       [&](Workspace& w, kit::Context<Workspace>& cx) { w.open_composer(std::move(draft), cx); });
        ASSERT_TRUE(pump_until([&] { return id() != 0 && id() != before && mounted("composer"); }));
        ASSERT_TRUE(shown->frames(5));
    }
    // Needs an open composer: the pointer is followed without a check. Once a send may have closed
    // it, tests ask `windows.composer` itself and do not come through here.
    const composer::Composer& composer() const { return ws().read().windows.composer->view.read(); }
    // Reads the text held by the editor's model, not the one in the GTK widget. Keys reach the
    // model through the event loop, so tests poll this after typing.
    const std::string& body() const { return composer().body_editor.read().text(); }
    // Whether the keyboard focus is in the widget of `id`.
    bool has_focus(std::string_view id) const {
        // A named widget may be a container whose inner child takes the keys, as the body is a
        // scrolled window around a text view. Focus on a descendant therefore counts as well as
        // focus on the widget itself.
        GtkWidget* w = widget(id);
        GtkWidget* focus = w ? gtk_root_get_focus(gtk_widget_get_root(w)) : nullptr;
        return focus && (focus == w || gtk_widget_is_ancestor(focus, w));
    }
    // Changes the composer's state directly, for situations that would otherwise need a server
    // answer or a long wait. The notify asks for a new render and the frames after it let the
    // widgets catch up, so the caller can look at them at once.
    template <class F>
    void in_composer(F f) {
        ws().read().windows.composer->view.update_in(shown->window.get(), [&](composer::Composer& c, auto& cx) {
            f(c, cx);
            cx.notify();
        });
        ASSERT_TRUE(shown->frames());
    }
    // Waits for the widget first, since an earlier step may have only just caused it to be built.
    // The frames afterwards let the click take effect on screen, but work it starts on a worker
    // may still be running.
    void click(std::string_view id) {
        ASSERT_TRUE(pump_until([&] { return mounted(id); })) << id;
        ASSERT_TRUE(x::click(widget(id))) << id;
        ASSERT_TRUE(shown->frames());
    }
    // Counts what has reached the server, over the whole test. It lags behind the click or key
    // that sends, so compare it with an earlier count inside a wait.
    std::size_t sends() const { return test::count_sends(server); }
};

TEST_F(MountedComposer, EveryControlByNameInEachMode) {
    // A quote, a finished attachment and the open send-later field are put in together, because
    // their controls are mounted only while there is something for them to act on. With all three
    // present a single pass can check every name.
    in_composer([](composer::Composer& c, auto& cx) {
        c.quote = compose::QuotedOriginal{"On Monday Ann wrote:", "Shall we meet?", false};
        c.attachments.push_back({.ready = compose::DraftAttachment{"B1", "plan.pdf", "application/pdf", {}, 2048}});
        c.toggle_later(cx);
    });
    for (const char* id : test::composer_controls) EXPECT_TRUE(mounted(id)) << id;
    for (const char* id : test::formatting_controls) EXPECT_TRUE(mounted(id)) << id;
    for (const char* id :
         {"composer-to", "composer-cc", "composer-bcc", "composer-subject", "composer-body", "later-input"})
        EXPECT_TRUE(mounted(id)) << id;
    EXPECT_TRUE(screenshots("composer-formatted"));

    click("format-plain");
    ASSERT_FALSE(HasFatalFailure());
    // Plain mode takes the formatting buttons out of the tree instead of greying them, hence the
    // test for absence. Going back to formatted mode follows, so that the preview is taken of
    // formatted text.
    for (const char* id : test::formatting_controls) EXPECT_FALSE(mounted(id)) << id;
    EXPECT_TRUE(screenshots("composer-plain"));
    click("format-formatted");
    ASSERT_FALSE(HasFatalFailure());

    click("preview");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(pump_until([&] { return mounted("composer-preview-html"); }));
    // The preview stands in place of the editor, so the body must be gone while it shows; the
    // second click on the same button brings the editor back.
    EXPECT_FALSE(mounted("composer-body"));
    ASSERT_TRUE(shown->frames(20));
    EXPECT_TRUE(screenshots("composer-preview"));
    click("preview");
    ASSERT_FALSE(HasFatalFailure());

    // With a draft id set there is a server copy to lose, and discard asks first. The question is
    // what mounts "discard-cancel".
    in_composer([](composer::Composer& c, auto&) { c.draft_id = "D1"; });
    click("discard");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(mounted("discard-cancel"));
    EXPECT_TRUE(screenshots("composer-discard"));
}

// "Saved to Drafts" shows once the server has the copy of what is shown, and a key typed after
// it takes the word back; a send found in Sent after it was changed says so in the notice.
TEST_F(MountedComposer, SavedToDraftsGoesWithTheNextKey) {
    click("composer-body");
    ASSERT_FALSE(HasFatalFailure());
    // Clicking the body puts the cursor wherever the pointer landed. Going to the end makes "
    // more" and the later "!" join up as "more!", which is searched for below.
    ASSERT_TRUE(x::key("ctrl+End"));
    ASSERT_TRUE(x::type(" more"));
    // Both halves are needed: the status widget could be mounted with another status in it, and
    // the status could change a render before the widget does.
    ASSERT_TRUE(
        pump_until([&] { return mounted("save-status") && composer().save_status == composer::SaveStatus::Saved; },
                   std::chrono::seconds(20)));
    ASSERT_TRUE(shown->frames());
    EXPECT_TRUE(screenshots("composer-saved-to-drafts"));
    ASSERT_TRUE(x::type("!"));
    ASSERT_TRUE(pump_until([&] { return !mounted("save-status"); })) << "saved, with a key typed since";
    EXPECT_NE(body().find("more!"), std::string::npos);
    // The notice is set by hand, from the texts of the language the composer itself uses, so what
    // is tested is that the sentence fits on its line.
    in_composer(
        [](composer::Composer& c, auto&) { c.notice = std::string(i18n::pane_texts(*c.texts).sent_after_all); });
    ASSERT_TRUE(mounted("composer-notice"));
    EXPECT_TRUE(test::shows_whole_line(test::label_reading(
        widget("composer-notice"), "The message was sent. What was changed here since is not in it.")));
    EXPECT_TRUE(screenshots("composer-sent-after-all"));
}

TEST_F(MountedComposer, SendAndSendLaterWaitForUploads) {
    // An attachment without `ready` is one still on its way up. Both send buttons wait for it,
    // while attaching further files stays possible.
    in_composer([](composer::Composer& c, auto&) { c.attachments.push_back({.local_id = 1, .name = "big.iso"}); });
    EXPECT_FALSE(gtk_widget_get_sensitive(widget("send")));
    EXPECT_FALSE(gtk_widget_get_sensitive(widget("send-later")));
    EXPECT_TRUE(gtk_widget_get_sensitive(widget("attach")));
}

TEST_F(MountedComposer, CtrlBBoldsTheSelectionAndCtrlEnterInTheSubjectSends) {
    click("composer-body");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(x::key("ctrl+a"));
    ASSERT_TRUE(x::type("make it loud"));
    ASSERT_TRUE(pump_until([&] { return composer().body_editor.read().text() == "make it loud"; }));
    // From the end of the text this selects the last word, "loud". The selection has to arrive in
    // the model before Ctrl+B, or the marks would go in at a bare cursor instead of around the
    // word.
    ASSERT_TRUE(x::key("shift+ctrl+Left"));
    ASSERT_TRUE(pump_until([&] { return !composer().body_editor.read().selection().empty(); }));
    ASSERT_TRUE(x::key("ctrl+b"));
    EXPECT_TRUE(pump_until([&] { return composer().body_editor.read().text() == "make it **loud**"; }))
        << composer().body_editor.read().text();

    // The key is pressed with the focus in the subject, which shows that the shortcut belongs to
    // the composer as a whole and not to the body editor.
    click("composer-subject");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(x::key("ctrl+Return"));
    EXPECT_TRUE(pump_until([&] { return !ws().read().windows.composer; }));
    EXPECT_EQ(sends(), 1u);
}

// The local time two days from now at 08:00, written as the send-later field takes it.
std::string typed_time_in_two_days() {
    // Two days on keeps the time in the future at whatever hour the test runs: at 23:59 local
    // time, 08:00 two days later is still about 32 hours away.
    const std::time_t t = std::time(nullptr) + 2 * 24 * 3600;
    std::tm tm{};
    localtime_r(&t, &tm);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%d 08:00", &tm);
    return out;
}

TEST_F(MountedComposer, EnterWithOrWithoutCtrlInTheTypedTimeSchedulesForThatTime) {
    const std::string typed = typed_time_in_two_days();
    // The test reads the typed text with the application's own parser, so both sides agree on the
    // time zone. The server must then receive that moment in UTC.
    const auto at = when::parse_later_time(typed);
    ASSERT_TRUE(at);
    const std::string held = "\"HOLDUNTIL\":\"" + when::utc_text(*at) + "\"";
    for (const char* enter : {"ctrl+Return", "Return"}) {
        SCOPED_TRACE(enter);
        // The first round uses the composer opened by SetUp. Its send closes it, so the second
        // round has to open another.
        if (!ws().read().windows.composer) open(plans());
        ASSERT_FALSE(HasFatalFailure());
        click("send-later");
        click("later-input");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(x::type(typed));
        // Enter acts on what the field's model holds, so the whole time must have arrived there
        // before the key is pressed.
        ASSERT_TRUE(pump_until([&] { return composer().later_input.read().text() == typed; }));
        // The server keeps the sends of both rounds, so each round looks for one more than before:
        // 0 to 1, then 1 to 2.
        const std::size_t sent_before = sends();
        ASSERT_TRUE(x::key(enter));
        // The composer closes as the send starts; the send reaches the server from a worker, and
        // other requests may come after it.
        ASSERT_TRUE(pump_until([&] { return !ws().read().windows.composer && sends() == sent_before + 1; }));
        const auto calls = server.api_calls();
        // Searching from the back finds the newest send even if other requests followed it, and
        // keeps the second round from matching the send of the first.
        const auto send = std::ranges::find_if(calls.rbegin(), calls.rend(), test::is_send);
        ASSERT_NE(send, calls.rend());
        EXPECT_NE(boost::json::serialize(*send).find(held), std::string::npos) << boost::json::serialize(*send);
    }
}

// The cursor of the body's text view, in characters.
int body_cursor(GtkWidget* body) {
    // `body` is the scrolled window that carries the widget name; the text view must be its direct
    // child for this cast to hold.
    GtkWidget* view = gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(body));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_mark(buffer, &at, gtk_text_buffer_get_insert(buffer));
    return gtk_text_iter_get_offset(&at);
}

TEST_F(MountedComposer, AReplyTakesTheFirstLetterAboveTheSignatureAndAForwardsBodyStartsAtItsTop) {
    compose::ComposeDraft reply = plans();
    reply.mode = {compose::ComposeMode::Reply{"M1"}};
    // Two empty lines stand above the signature. Typing "Hi" without moving the cursor gives
    // "Hi\n\n-- \nMe" only if the cursor began at offset 0; at the end it would follow "Me".
    reply.body = "\n\n-- \nMe";
    reply.quote = compose::QuotedOriginal{"On Monday Ann wrote:", "Shall we meet?", false};
    open(reply);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return has_focus("composer-body"); }));
    // The wait above covers focus inside GTK. X delivers keys to the window that has the X focus,
    // and no click has come before this typing to give it that.
    ASSERT_TRUE(x::focus_window(widget("composer-body")));
    ASSERT_TRUE(x::type("Hi"));
    EXPECT_TRUE(pump_until([&] { return body() == "Hi\n\n-- \nMe"; })) << body();

    compose::ComposeDraft forward;
    forward.mode = {compose::ComposeMode::Forward{"M1"}};
    forward.body = "\n\n-- \nMe";
    open(forward);
    ASSERT_FALSE(HasFatalFailure());
    // A forward starts without a recipient, so the focus goes to the To field. The body's cursor
    // is read from its buffer, because typing to find it would go to the wrong field.
    EXPECT_TRUE(pump_until([&] { return has_focus("composer-to"); }));
    EXPECT_EQ(body_cursor(widget("composer-body")), 0);
}

TEST_F(MountedComposer, CtrlZUndoesBoldAndThenTheTypingBeforeIt) {
    click("composer-body");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(x::key("ctrl+a"));
    ASSERT_TRUE(x::type("make it loud"));
    ASSERT_TRUE(pump_until([&] { return body() == "make it loud"; }));
    ASSERT_TRUE(x::key("shift+ctrl+Left"));
    ASSERT_TRUE(pump_until([&] { return !composer().body_editor.read().selection().empty(); }));
    ASSERT_TRUE(x::key("ctrl+b"));
    ASSERT_TRUE(pump_until([&] { return body() == "make it **loud**"; })) << body();
    // The widget takes the edit at the next render.
    ASSERT_TRUE(shown->frames());
    ASSERT_TRUE(x::key("ctrl+z"));
    EXPECT_TRUE(pump_until([&] { return body() == "make it loud"; })) << body();
    ASSERT_TRUE(x::key("ctrl+z"));
    // How much typing one undo takes back is left open: any beginning of the text shorter than its
    // 12 characters passes, such as "make it " or nothing at all. The body from before the typing
    // does not begin that way and would fail.
    EXPECT_TRUE(pump_until([&] { return body().size() < 12 && std::string("make it loud").starts_with(body()); }))
        << body();
}

TEST_F(MountedComposer, CtrlZUndoesTheQuoteButtonAndAPickedSuggestion) {
    click("composer-body");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(x::key("ctrl+a"));
    ASSERT_TRUE(x::type("one"));
    ASSERT_TRUE(pump_until([&] { return body() == "one"; }));
    // The button works on the line with the cursor, with nothing selected: "one" becomes "> one".
    // One undo must take the mark away and leave the typed word.
    click("quote");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return body() == "> one"; })) << body();
    ASSERT_TRUE(shown->frames());
    ASSERT_TRUE(x::key("ctrl+z"));
    EXPECT_TRUE(pump_until([&] { return body() == "one"; })) << body();

    // Replaces the list that suggestions are drawn from, so that "bo" has a single known match and
    // "suggestion-0" is sure to be it.
    in_composer([](composer::Composer& c, auto&) {
        c.correspondents = std::make_shared<const std::vector<model::EmailAddress>>(
            std::vector<model::EmailAddress>{{"bo@example.com", std::string("Bo Berg")}});
    });
    click("composer-to");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(x::key("End"));
    ASSERT_TRUE(x::type(", bo"));
    ASSERT_TRUE(pump_until([&] { return mounted("suggestion-0"); }));
    ASSERT_TRUE(x::key("Return"));
    const auto to = [&] { return composer().to_input.read().text(); };
    ASSERT_TRUE(pump_until([&] { return to() == "ann@example.com, Bo Berg <bo@example.com>, "; })) << to();
    ASSERT_TRUE(shown->frames());
    // An entry cannot group the two halves of a replacement: the pick goes back in two steps.
    ASSERT_TRUE(x::key("ctrl+z"));
    EXPECT_TRUE(pump_until([&] { return to() == "ann@example.com, "; })) << to();
    ASSERT_TRUE(x::key("ctrl+z"));
    EXPECT_TRUE(pump_until([&] { return to() == "ann@example.com, bo"; })) << to();
}

TEST_F(MountedComposer, TabGoesFromTheSubjectIntoTheBodyThenToTheToolbar) {
    click("composer-subject");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(x::key("Tab"));
    EXPECT_TRUE(pump_until([&] { return has_focus("composer-body"); }));
    // In the body Tab types a tab; Ctrl+Tab leaves it.
    ASSERT_TRUE(x::key("ctrl+Tab"));
    EXPECT_TRUE(pump_until([&] { return has_focus("format-formatted"); }));
    // From the toolbar plain Shift+Tab is enough to go back. From the body it takes Ctrl as well,
    // as the next step shows.
    ASSERT_TRUE(x::key("shift+Tab"));
    EXPECT_TRUE(pump_until([&] { return has_focus("composer-body"); }));
    ASSERT_TRUE(x::key("ctrl+shift+Tab"));
    EXPECT_TRUE(pump_until([&] { return has_focus("composer-subject"); }));
    // An unchanged body proves that the moves through it left no tab character behind.
    EXPECT_EQ(body(), "Some **bold** words\n\n- one\n- two");
}

// Runs its tests in each of several window shapes, which differ in size and language, because the
// button row is where a narrow column or longer labels would show first.
class ComposerButtonRow : public MountedComposer, public ::testing::WithParamInterface<test::WindowShape> {
protected:
    void SetUp() override {
        // Goes past MountedComposer::SetUp to the base on purpose: that one would open the 1200 by
        // 900 English window, and show() is to run once, with the shape's own values.
        NativeWorkspaceTest::SetUp();
        if (IsSkipped()) return;
        show(GetParam().width, GetParam().height, GetParam().texts());
    }
    // Where each button of the row stands in the composer.
    std::vector<std::pair<int, int>> places() const {
        std::vector<std::pair<int, int>> out;
        for (const char* id : row_buttons) {
            graphene_point_t at;
            // Positions are measured from the composer's own corner and cut to whole pixels, so
            // they can be compared for equality before and after a change. A button that has no
            // position reads as -1, -1.
            if (!gtk_widget_compute_point(widget(id), widget("composer"), graphene_point_init(&at, 0, 0), &at))
                at = {-1, -1};
            out.emplace_back(static_cast<int>(at.x), static_cast<int>(at.y));
        }
        return out;
    }
    // The checks of place, reach and label all walk this list, so a button added to the row is
    // covered once its name is here.
    static constexpr std::array row_buttons{"send", "send-later", "attach", "pop-out", "close", "discard"};
    // The button shows whole in the reading column, the composer scrolled sideways to it where
    // the column is narrower than the composer; down, it is in sight without scrolling.
    ::testing::AssertionResult in_reach(const char* id) const {
        // Scrolls sideways only. A button that would need scrolling down is left out of sight, and
        // the check against the column then fails.
        if (!shown->reveal_across(widget(id))) return ::testing::AssertionFailure() << id << ": no frame";
        return test::lies_within(widget(id), widget("reading-column"));
    }
};

TEST_P(ComposerButtonRow, KeepsItsPlacesWhenTheDraftIsSaved) {
    const auto before = places();
    // Setting the status alone makes the text appear in the row, with no save and no server
    // answer. The buttons must not shift to make room for it.
    in_composer([](composer::Composer& c, auto&) { c.save_status = composer::SaveStatus::Saved; });
    ASSERT_TRUE(mounted("save-status"));
    ASSERT_TRUE(shown->frames());
    EXPECT_EQ(places(), before);
    const char* saved = GetParam().chinese ? "已保存到草稿箱" : "Saved to Drafts";
    EXPECT_TRUE(test::shows_whole_line(test::label_reading(widget("save-status"), saved)));
    // The address field keeps room to read what is typed; each button shows its whole label.
    EXPECT_GE(gtk_widget_get_width(widget("composer-to")), 200);
    // The row stays in sight without scrolling, below what scrolls above it.
    EXPECT_TRUE(test::lies_within(widget("send"), widget("reading-column"))) << "Send shows before any scrolling";
    for (const char* id : row_buttons) {
        EXPECT_TRUE(in_reach(id)) << id;
        // "composer-form" is the part that scrolls; a button inside it would leave the screen with
        // a long draft.
        EXPECT_FALSE(gtk_widget_is_ancestor(widget(id), widget("composer-form"))) << id;
        // Follows the last child at each level down to the label, so an icon placed before the
        // text is passed over. The label must therefore come last in its button.
        GtkWidget* label = widget(id);
        while (label && !GTK_IS_LABEL(label)) label = gtk_widget_get_last_child(label);
        EXPECT_TRUE(test::shows_whole_line(label)) << id;
    }
    EXPECT_TRUE(screenshots("composer-saved-" + GetParam().stem()));
}

// The quote's box ends between two lines of the font in use, and "Show all" shows the rest.
TEST_P(ComposerButtonRow, TheQuotedOriginalEndsBetweenTwoLinesAndAClickShowsItWhole) {
    std::string text = "Date: Fri, Dec 18, 2026 at 09:30\nSubject: 计划 and plans";
    for (int i = 3; i <= 20; ++i) text += "\nLine " + std::to_string(i) + " of the original";
    in_composer([&](composer::Composer& c, auto&) {
        c.quote = compose::QuotedOriginal{"---------- Forwarded message ----------", text, true};
    });
    ASSERT_TRUE(pump_until([&] { return mounted("quote-show-all"); }));
    ASSERT_TRUE(shown->frames(2));
    // Where the row of a line begins and ends in the box, at its top.
    auto row = [&](std::string_view line) -> std::pair<int, int> {
        GtkWidget* label = test::label_reading(widget("quote-preview"), line);
        graphene_rect_t r;
        if (!label || !gtk_widget_compute_bounds(label, widget("quote-preview"), &r)) return {-1, -1};
        return {static_cast<int>(r.origin.y), static_cast<int>(r.origin.y + r.size.height)};
    };
    const int box = gtk_widget_get_height(widget("quote-preview"));
    EXPECT_EQ(box, 110);
    EXPECT_EQ(row("---------- Forwarded message ----------").first, 0);
    EXPECT_EQ(row("Subject: 计划 and plans"), (std::pair{44, 66})) << "a line of two scripts is as high as the others";
    EXPECT_EQ(row("Line 4 of the original").second, box) << "the box ends between two lines";
    EXPECT_EQ(row("Line 5 of the original").first, box);
    EXPECT_TRUE(shown->reveal("composer-form", widget("quote-show-all")));
    ASSERT_TRUE(shown->frames(2));
    EXPECT_TRUE(screenshots("composer-quote-" + GetParam().stem()));

    click_revealed("quote-show-all",
                   [this](GtkWidget* target) { EXPECT_TRUE(shown->reveal("composer-form", target)); });
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(pump_until([&] { return !mounted("quote-show-all"); }));
    ASSERT_TRUE(shown->frames(2));
    EXPECT_TRUE(
        std::string_view(gtk_label_get_text(GTK_LABEL(widget("quote-text")))).ends_with("Line 20 of the original"));
    // Equal heights mean that the box no longer clips its text; the check of the last line above
    // reads the label's text, which says nothing about what is visible.
    EXPECT_EQ(gtk_widget_get_height(widget("quote-preview")), gtk_widget_get_height(widget("quote-text")))
        << "the whole quote shows";
    for (const char* id : row_buttons) EXPECT_TRUE(in_reach(id)) << id;
    EXPECT_TRUE(shown->reveal("composer-form", widget("quote-preview")));
    ASSERT_TRUE(shown->frames(2));
    EXPECT_TRUE(screenshots("composer-quote-whole-" + GetParam().stem()));
}

// The countdown of a held send floats over the window's corner: no control lies under it.
TEST_P(ComposerButtonRow, TheSendCountdownCoversNoControl) {
    click("send");
    ASSERT_FALSE(HasFatalFailure());
    // The strip must be up and the composer gone before measuring, since closing the composer
    // changes the layout beneath the strip.
    ASSERT_TRUE(pump_until([&] { return mounted("undo-strip") && !ws().read().windows.composer; }));
    ASSERT_TRUE(shown->frames(5));
    graphene_rect_t strip;
    // The strip and the controls are both measured from the workspace widget; rectangles from
    // different origins could not be intersected.
    ASSERT_TRUE(gtk_widget_compute_bounds(widget("undo-strip"), widget("workspace"), &strip));
    for (const char* id : {"refresh", "settings", "sign-out", "compose", "folder-0"}) {
        graphene_rect_t control;
        ASSERT_TRUE(gtk_widget_compute_bounds(widget(id), widget("workspace"), &control)) << id;
        EXPECT_FALSE(graphene_rect_intersection(&strip, &control, nullptr)) << id << " lies under the countdown";
    }
    EXPECT_TRUE(screenshots("send-countdown-" + GetParam().stem()));
    click("undo");
}

// A toast that shows while writing covers neither the form nor the buttons, and moves none.
TEST_P(ComposerButtonRow, AToastCoversNoControlAndMovesNone) {
    const auto before = places();
    EXPECT_TRUE(shown->toast_on_strip("Message sent", "composer-form", "composer-toasts"));
    EXPECT_EQ(places(), before);
    EXPECT_TRUE(screenshots("composer-toast-" + GetParam().stem()));
}

// The TEST_P cases above run only through this line, once for each shape in the list.
INSTANTIATE_TEST_SUITE_P(WindowShapes, ComposerButtonRow, ::testing::ValuesIn(test::window_shapes), test::shape_name);

using Paths = std::vector<std::filesystem::path>;

// The file manager stand-in, a program of its own: its window drags `paths`.
class DragSource {
public:
    // Starts the program with the paths as arguments and waits for its window. If it cannot be
    // started or says nothing, `xid` stays 0, which the test checks before dragging.
    explicit DragSource(const Paths& paths) {
        std::vector<std::string> args{VELMOR_DRAG_SOURCE};
        for (const auto& p : paths) args.push_back(p.string());
        // These pointers lead into the strings of `args`, which must stay alive and unchanged
        // until the spawn has returned.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out = -1;
        // The child is not reaped by GLib, so its process id stays valid for the kill and wait in
        // the destructor. Its standard output comes back through `out`.
        if (!g_spawn_async_with_pipes(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid_,
                                      nullptr, &out, nullptr, nullptr))
            return;
        // Its first line, the X id of its mapped window.
        std::string line;
        char c = 0;
        // Reads byte by byte up to the newline, waiting at most ten seconds for each byte. End of
        // output, an error or a timeout also ends the loop, so a child that dies early does not
        // hang the test.
        pollfd ready{out, POLLIN, 0};
        while (::poll(&ready, 1, 10000) == 1 && ::read(out, &c, 1) == 1 && c != '\n') line += c;
        ::close(out);
        if (!line.empty()) xid = std::stoul(line);
    }
    // Waits for it to end: a window or drag grab it left would take the next test's pointer.
    ~DragSource() {
        // A start that failed leaves the id at 0, and kill() with 0 would signal the test's own
        // process group.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        g_spawn_close_pid(pid_);
    }
    unsigned long xid = 0;

private:
    GPid pid_ = 0;
};

// Answers with fixed paths from inside pick(), before it returns, so that no dialog opens and
// nothing has to be clicked in one.
class StubPicker final : public kit::FilePicker {
public:
    explicit StubPicker(Paths answer) : answer_(std::move(answer)) {}
    void pick(kit::Window&, const kit::FilePickRequest&, std::function<void(kit::PickedFiles)> done) override {
        done(answer_);
    }

private:
    Paths answer_;
};

class ComposerFilesOnX : public MountedComposer {
protected:
    void SetUp() override {
        MountedComposer::SetUp();
        // A failed ASSERT in show() returns only from show(), so the outcome of the base SetUp is
        // checked here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        for (const char* name : {"report.pdf", "photo.jpg"}) test::write_all(folder / name, name);
    }
    // The count alone is not enough: an attachment is listed while it still uploads. Once nothing
    // uploads and no job is in flight, `ready` can be read without a check, as the tests do.
    void wait_uploaded(std::size_t count) {
        ASSERT_TRUE(pump_until(
            [&] { return composer().attachments.size() == count && !composer().uploading() && jobs_in_flight() == 0; },
            std::chrono::seconds(30)));
        ASSERT_TRUE(shown->frames());
    }
    test::TempDir folder;
};

TEST_F(ComposerFilesOnX, FilesDroppedFromAnotherProgramBecomeAttachments) {
    const Paths paths{folder / "report.pdf", folder / "photo.jpg"};
    DragSource source(paths);
    ASSERT_NE(source.xid, 0u) << "the drag source did not start";
    GtkWidget* target = widget("composer-title");
    ASSERT_TRUE(target);
    // Draws two frames after each event, so this window handles one before the next arrives, and
    // hands on whether the event was sent.
    auto step = [&](bool sent) {
        shown->frames(2);
        return sent;
    };
    // Presses at x 100 in the source window and moves to 110, 120 and 140, far enough to count as
    // a drag, then crosses the target in three moves so that it sees motion and not just an
    // arrival. After a failed event the remaining moves are skipped, but the release is sent
    // regardless, so the button does not stay down.
    auto drag = [&] {
        bool sent = step(x::move_into_window(source.xid, 100, 60)) && step(x::press());
        for (int dx : {110, 120, 140}) sent = sent && step(x::move_into_window(source.xid, dx, 60));
        for (int dx : {-20, 0, 20}) sent = sent && step(x::move_to(target, dx));
        return step(x::release()) && sent;
    };
    ASSERT_TRUE(drag());
    // Under load the X server now and then loses a drag between two programs: one more then.
    if (!pump_until([&] { return !composer().attachments.empty(); }, std::chrono::seconds(5))) {
        ASSERT_TRUE(drag());
    }
    wait_uploaded(2);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(composer().attachments[0].ready->name, "report.pdf");
    EXPECT_EQ(composer().attachments[1].ready->name, "photo.jpg");
    EXPECT_FALSE(composer().attachments[1].ready->cid) << "a dropped picture is an ordinary attachment";
    EXPECT_TRUE(mounted("remove-attachment-1"));
}

TEST_F(ComposerFilesOnX, ThePickersAnswerAddsTwoFilesShownAsChipsWithALinkUploading) {
    // The picker has to be in place before the click, because the attach button asks for files
    // straight away.
    kit::set_file_picker(*shown->app, std::make_shared<StubPicker>(Paths{folder / "report.pdf", folder / "photo.jpg"}));
    click("attach");
    ASSERT_FALSE(HasFatalFailure());
    wait_uploaded(2);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(composer().attachments[1].ready->name, "photo.jpg");
    in_composer([](composer::Composer& c, auto&) {
        // 512 of 2048 bytes sent gives the 25% looked for below. No job stands behind this link,
        // so its progress stays put for the screenshot until the test clears it.
        c.shared_links.push_back({.local_id = 9,
                                  .name = "holiday-film.mkv",
                                  .size = 2048,
                                  .sent = std::make_shared<std::atomic<std::uint64_t>>(512),
                                  .cancel = std::make_shared<std::atomic<bool>>(false)});
    });
    EXPECT_NE(test::label_texts(widget("composer")).find("Uploading 25%"), std::string::npos);
    EXPECT_FALSE(gtk_widget_get_sensitive(widget("send"))) << "a link still uploading";
    EXPECT_TRUE(screenshots("composer-files"));
    in_composer([](composer::Composer& c, auto&) { c.shared_links.clear(); });
}

TEST_F(MountedComposer, TypedLettersOpenTheSuggestionsAndEnterPicksTheFirst) {
    // All three match "bo", each in another way: the first by its name and address, the second by
    // its address alone, the third by the surname Bowman. "suggestion-2" being mounted therefore
    // means that every one was found.
    in_composer([](composer::Composer& c, auto&) {
        c.correspondents = std::make_shared<const std::vector<model::EmailAddress>>(
            std::vector<model::EmailAddress>{{"bo@example.com", std::string("Bo Berg")},
                                             {"bob@example.com", std::nullopt},
                                             {"rob@example.com", std::string("Rob Bowman")}});
    });
    click("composer-to");
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(x::key("End"));
    ASSERT_TRUE(x::type(", bo"));
    ASSERT_TRUE(pump_until([&] { return mounted("suggestion-2"); }));
    ASSERT_TRUE(shown->frames());
    // The list puts two spaces between name and address, while the picked text has one. The pick
    // also ends in ", ", ready for another address.
    EXPECT_NE(test::label_texts(widget("suggestion-0")).find("Bo Berg  <bo@example.com>"), std::string::npos);
    EXPECT_TRUE(screenshots("composer-suggestions"));
    ASSERT_TRUE(x::key("Return"));
    EXPECT_TRUE(pump_until([&] { return !mounted("suggestion-0"); }));
    EXPECT_EQ(composer().to_input.read().text(), "ann@example.com, Bo Berg <bo@example.com>, ");
}

}  // namespace
}  // namespace velmor::ui
