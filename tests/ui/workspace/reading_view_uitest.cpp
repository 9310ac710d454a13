// The reading pane of a workspace mounted in a real window under Xvfb: the reader's widgets by
// name, the pane switch, and conversations, attachments, the WebMail extras and the shortcuts
// pane in both themes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "message_files.h"
#include "support/fake_jmap.h"
#include "support/fake_webmail.h"
#include "support/ui/display.h"
#include "support/ui/native_workspace.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "support/ui/window_shapes.h"
#include "support/ui/x_events.h"
#include "ui/workspace.h"
#include "when.h"

namespace velmor::ui {
namespace {

using ::velmor::test::pump_until;

// Puts conversations built in memory straight into the state of a workspace that runs against a
// fake JMAP server, then finds the resulting GTK widgets by name, measures them and saves
// screenshots. Mounting comes first and waits for the message list; after that each state change
// goes through one helper that notifies the workspace and waits for rendering to finish, so the
// checks that follow see the new widgets. The two window-shape suites reuse the same fixture, but
// mount with the size and texts of their parameter. Clicks and key presses go through X and are
// skipped when xdotool is absent.
model::MailMessage card_message(std::size_t i) {
    model::MailMessage m;
    m.summary.id = fmt::format("m{}", i);
    m.summary.thread_id = "T";
    m.summary.subject = "Plans for the spring release";
    m.summary.preview = "A short note on where the work stands and what comes next";
    m.summary.from = {{.email = i % 2 ? "ann@example.test" : "bob@example.test",
                       .name = i % 2 ? std::optional<std::string>("Ann Lee") : std::nullopt}};
    m.summary.to = {{.email = "me@example.test", .name = "Me"}};
    // Messages arrive 37 minutes apart from midnight UTC on 9 March 2026, so m2 comes 74 minutes
    // in, at 01:14. The row that ReaderAtWindowSizes puts on the server for m2 carries that same
    // time.
    m.summary.received_at = when::LocalDateTime::local(when::Instant{date::sys_days{date::year{2026} / 3 / 9}} +
                                                       std::chrono::minutes(37 * i));
    m.summary.flagged = i % 3 == 0;
    return m;
}

// Holds the fake server and the mounted workspace for one test. Tests write the reader's state
// directly instead of loading mail, so what is on screen depends on what show and act put there.
class MountedReader : public ::testing::Test {
protected:
    // Gives plain tests one fixed size and the English texts. The parameterised fixtures replace
    // this method rather than extend it, because calling it as well would mount a second time.
    void SetUp() override {
        VELMOR_REQUIRE_DISPLAY();
        mount(1100, 760, i18n::english_texts);
    }
    // Adds the Inbox itself, so fixtures that put more on the server do so before calling this. A
    // failed ASSERT here leaves only this helper, but as SetUp is the caller, gtest then does not
    // run the test body.
    void mount(int width, int height, const i18n::Texts& texts) {
        server.add_mailbox({.id = "inbox", .name = "Inbox", .role = "inbox", .parent_id = ""});
        auto client = test::client_for(server);
        client->session_username = "me@example.test";
        shown.emplace(std::move(client), "Reader", width, height, texts);
        // Waits for the first list load, so a test starts changing the state only once the
        // workspace has settled on its folder.
        ASSERT_TRUE(pump_until([&] { return shown->ws.read().list.list_loaded(); }, std::chrono::seconds(20)));
    }
    // Takes the window and workspace down while the server they talk to is still alive.
    void TearDown() override { shown.reset(); }
    template <class F>
    void act(F f) {
        // Changes the state inside the window's update and notifies, since a plain write to the
        // fields would not by itself ask for a new render. The callback gets only the workspace; a
        // test that needs the context calls update_in itself.
        shown->ws.update_in(shown->window.get(), [&](Workspace& w, kit::Context<Workspace>& cx) {
            f(w);
            cx.notify();
        });
        // First the scheduled render has to be done, then some frames pass, because callers
        // measure widget sizes and positions right after this returns.
        ASSERT_TRUE(pump_until([&] { return !shown->window->render_scheduled(); }));
        ASSERT_TRUE(shown->frames(10));
    }
    // Loads messages m0 to m(count-1) as thread T with only the last one open. The count must be
    // at least 1, as the newest message is taken with back().
    void show(std::size_t count) {
        act([count](Workspace& w) {
            std::vector<model::MailMessage> messages;
            for (std::size_t i = 0; i < count; ++i) messages.push_back(card_message(i));
            w.reading.open_thread = "T";
            // With 20 messages this opens m19 and leaves m0 to m18 folded. It has to run before
            // the messages are moved into the conversation below.
            w.reading.expanded = {messages.back().id()};
            // Every message gets a body text, the folded ones too, so a test can open another card
            // just by adding its id to expanded.
            for (const auto& m : messages)
                w.reading.body_texts[m.id()] = model::SharedText(
                    "Hello,\n\nthe **release** is on track. The notes are at https://example.test/notes and "
                    "the plan is:\n\n- finish the reader\n- ship it\n\nAnn");
            w.reading.conversation = jmap::LoadedThread{"T", std::move(messages), 0};
        });
    }
    bool mounted(std::string_view id) { return shown->mounted(id); }
    bool screenshots(std::string_view stem) { return test::save_themed_screenshots(*shown->app, *shown->window, stem); }

    // Declared before the workspace, so it is destroyed after it.
    test::FakeJmapServer server;
    std::optional<test::NativeWorkspace> shown;
};

// A lone message shows the full toolbar and its body but no message count. With twenty, the count
// appears, the first message is folded to its preview and the last one is open.
TEST_F(MountedReader, OneAndTwentyMessagesInBothThemes) {
    show(1);
    for (const char* id : {"reader", "reader-title", "header-m0", "body-m0", "reply", "reply-all", "forward", "archive",
                           "delete", "move-to", "star", "unread", "reader-more"})
        EXPECT_TRUE(mounted(id)) << id;
    EXPECT_FALSE(mounted("message-count"));
    EXPECT_TRUE(screenshots("reader-one-message"));
    // Replaces the one-message conversation in the same window, so this also covers the reader
    // changing from one thread content to another.
    show(20);
    EXPECT_TRUE(mounted("message-count"));
    EXPECT_TRUE(mounted("preview-m0"));
    EXPECT_TRUE(mounted("body-m19"));
    EXPECT_TRUE(screenshots("reader-twenty-messages"));
}

// Attachments, the unsubscribe page and the open menu are all set in one step, on top of a message
// already on screen.
TEST_F(MountedReader, AttachmentsAndTheMoreMenu) {
    show(1);
    act([](Workspace& w) {
        auto& m = w.reading.conversation->messages.back();
        // The download buttons are named by message id and position, so these two become
        // download-m0-0 and download-m0-1. The second has no name and must still get its button.
        m.attachments = {{.blob_id = "b0", .name = "report.pdf", .type = "application/pdf", .size = 284'000, .cid = {}},
                         {.blob_id = "b1", .name = {}, .type = "image/png", .size = 5'300, .cid = {}}};
        m.truncated = true;
        m.unsubscribe = {unsubscribe::UnsubscribeMethod::Page{"https://lists.example.test/leave"}};
        w.popups.open = ReaderPopup::More;
    });
    for (const char* id : {"download-m0-0", "download-m0-1", "unsubscribe", "more-original", "more-eml"})
        EXPECT_TRUE(mounted(id)) << id;
    EXPECT_TRUE(screenshots("reader-attachments"));
}

// A side pane hides the composer without closing it: the composer stays in the workspace state and
// is mounted again once the pane goes back to Reader.
TEST_F(MountedReader, PanesTakeTheSideAndGiveTheComposerBack) {
    // Calls update_in directly because open_composer needs the context, which act does not pass
    // on.
    shown->ws.update_in(shown->window.get(), [](Workspace& w, kit::Context<Workspace>& cx) {
        w.open_composer(compose::ComposeDraft{}, cx);
    });
    // Changes nothing; it is here for act's notify and its wait, so the composer is on screen
    // before the next check.
    act([](Workspace&) {});
    EXPECT_TRUE(mounted("composer"));
    act([](Workspace& w) { w.reading.pane = ReaderPane::Shortcuts; });
    EXPECT_TRUE(mounted("shortcuts-pane"));
    EXPECT_TRUE(mounted("shortcut-23"));
    EXPECT_TRUE(mounted("search-operator-8"));
    EXPECT_FALSE(mounted("composer"));
    EXPECT_TRUE(screenshots("shortcuts-pane"));
    EXPECT_TRUE(shown->toast_on_strip("Message sent", "close-pane", "shortcuts-scroll"));
    act([](Workspace& w) { w.reading.pane = ReaderPane::Reader; });
    EXPECT_TRUE(mounted("composer"));
    EXPECT_FALSE(mounted("shortcuts-pane"));
}

TEST_F(MountedReader, TheSourcePaneShowsTheCutSourceWithItsNotice) {
    show(1);
    act([](Workspace& w) {
        // The body has a code fence of its own, so the screenshot shows how the block built by
        // source_code_block copes with one inside it.
        std::string raw = "Subject: Plans\r\nFrom: Ann Lee <ann@example.test>\r\n\r\nUse ```code``` here.\r\n";
        while (raw.size() <= message_files::source_shown_bytes) raw += "A long line of the message body.\r\n";
        // The cut is taken while raw still holds the text; the whole source is moved into the
        // shared string only afterwards. The loop above ends only once raw is longer than the
        // shown limit, so there is something to cut.
        const auto cut = message_files::cut_source_text(raw);
        w.reading.source = jobs::LoadedSource{message_files::source_code_block(cut.text), cut.cut,
                                              std::make_shared<const std::string>(std::move(raw))};
        w.reading.pane = ReaderPane::Source;
    });
    for (const char* id : {"source-pane", "source-save", "source-scroll", "source-text"})
        EXPECT_TRUE(mounted(id)) << id;
    EXPECT_TRUE(screenshots("source-pane"));
    EXPECT_TRUE(shown->toast_on_strip("Saved to Plans.eml", "source-save", "source-text"));
}

// Fills the receipt and invitation state by hand, then sends the receipt with a real click. Only
// the sending goes over the network, to the fake WebMail server.
TEST_F(MountedReader, TheReceiptBarAndTheInvitationCardAnswerARealClick) {
    if (!test::x::available()) GTEST_SKIP() << "no xdotool";
    test::FakeWebmail fake;
    // The account has to exist before open_session is called for it below.
    fake.add_account("me@example.com", {.password = "pw"});
    show(2);
    act([&](Workspace& w) {
        using dovrel::ParticipationStatus;
        // Points the workspace at the fake server with a session opened there, so the request made
        // by the click can be counted.
        w.webmail.client = std::make_shared<const dovrel::WebmailClient>(dovrel::WebmailClient{
            fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, dovrel::signin_agent()});
        auto& extras = w.reading.extras;
        // Spells out the conversation that show(2) loaded: thread T, 2 messages, m0 and m1.
        extras.key = "T|2|m0|m1";
        // Tied to m1, the message show(2) leaves open, as is the invitation below.
        extras.receipt_request = workspace::PendingReceipt{"m1", "Ann Lee", "ann@example.test"};
        // One receipt has a name and a time, the other has neither, so both forms of the line are
        // drawn.
        extras.sent_receipts = {
            {"bob@example.test", "Bob", when::Instant{date::sys_days{date::year{2026} / 3 / 9}}, false},
            {"cy@example.test", "", std::nullopt, true}};
        dovrel::CalendarInvite invite;
        invite.method = dovrel::InviteMethod::Request;
        invite.title = "Spring release review";
        invite.location = "Room 4 and online";
        // A wall time with no zone attached: 12 March at 09:30. The end, 45 minutes later, is
        // 10:15.
        invite.start = when::WallTime{date::local_days{date::year{2026} / 3 / 12}.time_since_epoch() +
                                      std::chrono::hours{9} + std::chrono::minutes{30}};
        invite.end = *invite.start + std::chrono::minutes{45};
        invite.organizer = dovrel::Attendee{"Ann Lee", "ann@example.test", ParticipationStatus::Accepted};
        for (const char* who : {"Bob", "Cy", "Dee", "Eve", "Fay", "Gus", "Hal"})
            invite.attendees.push_back({who, "x@example.test", ParticipationStatus::NeedsAction});
        invite.my_status = ParticipationStatus::Tentative;
        // The conflicting event takes exactly the same span as the invitation.
        invite.conflicts = {{"Team sync", invite.start, invite.end, false}};
        invite.calendar_available = invite.can_respond = invite.verified = true;
        extras.invite = workspace::InviteSlot{"m1", invite};
    });
    for (const char* id : {"receipt-bar", "receipt-send", "receipt-not-now", "receipt-never", "receipt-lines",
                           "invite-card", "invite-accept", "invite-maybe", "invite-decline"})
        EXPECT_TRUE(mounted(id)) << id;
    EXPECT_TRUE(screenshots("reader-extras"));

    ASSERT_TRUE(test::x::click(shown->widget("receipt-send")));
    // The bar goes away only some time after the click, so the test waits for that before it
    // counts requests.
    ASSERT_TRUE(pump_until([&] { return !mounted("receipt-bar"); }, std::chrono::seconds(10)));
    // Exactly one, so a click that sent the receipt twice would fail here.
    EXPECT_EQ(fake.requests("POST", "read-receipt").size(), 1u);
    // Answering the receipt must leave the invitation of the same message in place.
    EXPECT_TRUE(mounted("invite-card"));
    EXPECT_TRUE(screenshots("reader-extras-receipt-sent"));
}

// Runs the reader at each window shape, with the texts that belong to the shape.
class ReaderAtWindowSizes : public MountedReader, public ::testing::WithParamInterface<test::WindowShape> {
protected:
    // Does not call the base SetUp, which would mount at the default size. The mail goes on the
    // server before mounting, so the first list load can find it.
    void SetUp() override {
        VELMOR_REQUIRE_DISPLAY();
        test::FakeEmail row;
        row.id = "m2", row.thread_id = "T", row.mailbox_ids = {"inbox"}, row.received_at = "2026-03-09T01:14:00Z";
        row.subject = "Plans for the spring release", row.from_name = "Ann Lee", row.from_email = "ann@example.test";
        server.add_email(row);
        mount(GetParam().width, GetParam().height, GetParam().texts());
    }
};

// The header of each card keeps its date whole; a long sender name gives way instead. An open
// card is as tall as its body at the width it is given.
TEST_P(ReaderAtWindowSizes, TheDateAndTheButtonsStayWholeAndInReach) {
    show(3);
    act([](Workspace& w) {
        auto& last = w.reading.conversation->messages.back();
        // A sender far too long for a narrow header, to put pressure on the date beside it.
        last.summary.from = {{.email = "annabelle.leighton-fairweather@departments.example.test",
                              .name = "Annabelle Leighton-Fairweather of the Release Office"}};
        // Opens the first and the last card and leaves m1 folded, which is why the body check
        // below passes over m1.
        w.reading.expanded = {"m0", "m2"};
    });
    const bool english = !GetParam().chinese;
    GtkWidget* reader = shown->widget("reader");
    for (const auto& message : shown->ws.read().reading.conversation->messages) {
        SCOPED_TRACE(message.id());
        // Finds the date label by its full text, so the expected string has to be formatted in the
        // language of the shape.
        GtkWidget* date = test::label_reading(shown->widget("header-" + message.id()),
                                              when::full_date_time(message.summary.received_at, english));
        EXPECT_TRUE(test::shows_whole_line(date));
        EXPECT_TRUE(test::lies_across(date, reader));
        if (message.id() != "m1") {
            EXPECT_TRUE(test::fits_its_text(shown->widget("body-" + message.id())));
        }
    }
    // The toolbar keeps to two lines, each label whole in the font in use; what it has no room
    // for is in the More menu, first and in its order.
    std::set<float> lines;
    std::vector<std::string> moved;
    // Used for toolbar buttons and menu entries alike: the button must lie inside the reader and
    // its label must not be cut.
    const auto whole_button = [&](GtkWidget* button, const std::string& name) {
        EXPECT_TRUE(test::lies_within(button, reader)) << name;
        EXPECT_TRUE(test::shows_whole_line(test::descendant_named(button, "label"))) << name;
    };
    GtkWidget* bar = shown->widget("reader-toolbar");
    for (GtkWidget* c = gtk_widget_get_first_child(bar); c; c = gtk_widget_get_next_sibling(c)) {
        if (!GTK_IS_BUTTON(c)) continue;
        const std::string name = gtk_widget_get_name(c);
        // A button with no room stays a child of the toolbar but is not mapped. Its menu entry has
        // the same name with a prefix, so star is expected as more-star. Walking the children in
        // order keeps moved in toolbar order.
        if (!gtk_widget_get_mapped(c)) {
            moved.push_back("more-" + name);
            continue;
        }
        whole_button(c, name);
        graphene_rect_t box{};
        ASSERT_TRUE(gtk_widget_compute_bounds(c, bar, &box));
        lines.insert(box.origin.y);
    }
    EXPECT_LE(lines.size(), 2u);
    EXPECT_TRUE(gtk_widget_get_mapped(shown->widget("reader-more")));
    // Checks both directions: at a width of 900 at least one button must have moved, and at other
    // widths none may.
    EXPECT_EQ(GetParam().width == 900, !moved.empty()) << "the row at 900 px has no room for every button";
    // The buttons leave the messages most of the pane.
    EXPECT_LE(gtk_widget_get_height(bar) * 4, gtk_widget_get_height(reader));
    EXPECT_TRUE(screenshots("fit-reader-" + GetParam().stem()));

    act([](Workspace& w) { w.popups.open = ReaderPopup::More; });
    GtkWidget* more = shown->widget("reader-popup-row");
    // Stays null when the row is missing or empty; the ASSERT in the loop then fails if any button
    // was expected there.
    GtkWidget* entry = more ? gtk_widget_get_first_child(more) : nullptr;
    // Steps through the moved names and the menu entries together, so the moved buttons must come
    // first and in order. Entries after them are not looked at.
    for (const auto& id : moved) {
        ASSERT_TRUE(entry) << id;
        EXPECT_EQ(gtk_widget_get_name(entry), id);
        whole_button(entry, id);
        entry = gtk_widget_get_next_sibling(entry);
    }
    EXPECT_TRUE(screenshots("fit-reader-more-" + GetParam().stem()));

    // A toast floats over the messages, clear of the toolbar.
    act([](Workspace& w) { w.popups.open = ReaderPopup::None; });
    EXPECT_TRUE(shown->toast_on_strip(std::string(GetParam().texts().message_sent), "reader-toolbar", "reader-scroll"));
    EXPECT_TRUE(screenshots("fit-reader-toast-" + GetParam().stem()));
}

INSTANTIATE_TEST_SUITE_P(WindowShapes, ReaderAtWindowSizes, ::testing::ValuesIn(test::window_shapes), test::shape_name);

// Many folders: the Move menu scrolls inside its bound rather than pushing the toolbar off.
class MoveMenuAtWindowSizes : public MountedReader, public ::testing::WithParamInterface<test::WindowShape> {
protected:
    // With the Inbox added by mount the workspace ends up with 26 folders.
    static constexpr std::size_t folders = 25;
    void SetUp() override {
        VELMOR_REQUIRE_DISPLAY();
        // Ids count from 0 and names from 1, so the last folder is f24, called Project 25. The
        // sort order rises with the id and keeps them in that sequence.
        for (std::size_t i = 0; i < folders; ++i)
            server.add_mailbox({.id = fmt::format("f{}", i),
                                .name = fmt::format("Project {:02}", i + 1),
                                .role = "",
                                .parent_id = "",
                                .sort_order = i + 1});
        test::FakeEmail row;
        // Has the id of the message show(1) puts in the reader, so moving that message acts on a
        // mail the server really holds.
        row.id = "m0", row.thread_id = "T", row.mailbox_ids = {"inbox"}, row.received_at = "2026-03-09T01:14:00Z";
        row.subject = "Plans for the spring release", row.from_name = "Ann Lee", row.from_email = "ann@example.test";
        server.add_email(row);
        mount(GetParam().width, GetParam().height, GetParam().texts());
        // The menu is built from this list, so the test waits until all the folders have arrived.
        ASSERT_TRUE(pump_until([&] { return shown->ws.read().folders.list.size() == folders + 1; }));
    }
    // The bottom of the toolbar in the reader, and every toolbar button shown lies in the reader.
    float toolbar_bottom() {
        GtkWidget* reader = shown->widget("reader");
        GtkWidget* bar = shown->widget("reader-toolbar");
        for (GtkWidget* c = gtk_widget_get_first_child(bar); c; c = gtk_widget_get_next_sibling(c)) {
            if (!GTK_IS_BUTTON(c) || !gtk_widget_get_mapped(c)) continue;
            EXPECT_TRUE(test::lies_within(c, reader)) << gtk_widget_get_name(c);
        }
        EXPECT_TRUE(gtk_widget_get_mapped(shown->widget("reader-more")));
        graphene_rect_t box{};
        // Measured against the reader rather than the window, so values taken before and after the
        // menu opens can be compared.
        EXPECT_TRUE(gtk_widget_compute_bounds(bar, reader, &box));
        return box.origin.y + box.size.height;
    }
};

TEST_P(MoveMenuAtWindowSizes, TheToolbarStaysAndTheLastFolderIsReachable) {
    show(1);
    // Taken before the menu opens, as the position the toolbar has to keep.
    const float bottom = toolbar_bottom();
    act([](Workspace& w) { w.popups.open = ReaderPopup::MoveTo; });
    const std::size_t last = folders - 1;
    ASSERT_TRUE(pump_until([&] { return mounted(fmt::format("move-to-{}", last)); }));
    EXPECT_FLOAT_EQ(toolbar_bottom(), bottom) << "the toolbar holds still as the menu opens";
    GtkWidget* popup = shown->widget("reader-popup");
    ASSERT_TRUE(popup && GTK_IS_SCROLLED_WINDOW(popup));
    GtkWidget* first = shown->widget("move-to-0");
    GtkWidget* final = shown->widget(fmt::format("move-to-{}", last));
    EXPECT_TRUE(test::lies_within(first, popup));
    // Proves that the menu overflows; otherwise the scrolling checked below would show nothing.
    EXPECT_FALSE(test::lies_within(final, popup)) << "25 folders do not fit unscrolled";
    // The menu takes its bound, and the message keeps the rest of the pane.
    EXPECT_LE(gtk_widget_get_height(popup) * 2, gtk_widget_get_height(shown->widget("reader")));
    EXPECT_GE(gtk_widget_get_height(shown->widget("reader-scroll")), 100);
    EXPECT_TRUE(screenshots("move-menu-" + GetParam().stem()));

    // Tab walks down the menu, which scrolls to keep the focused folder in sight; Enter moves.
    if (!test::x::available()) GTEST_SKIP() << "no xdotool";
    // Focus starts on folder 0, so 24 presses of Tab end on folder 24. An extra focus stop among
    // the entries would make the count fall short.
    gtk_widget_grab_focus(first);
    ASSERT_TRUE(shown->frames());
    // Key presses go to the window that has the X focus, so GTK focus on the entry is not enough.
    ASSERT_TRUE(test::x::focus_window(popup));
    for (std::size_t i = 0; i < last; ++i) ASSERT_TRUE(test::x::key("Tab"));
    // Focus alone could rest on an entry scrolled out of view, so both conditions must hold
    // together.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_has_focus(final) && test::lies_within(final, popup); }));
    EXPECT_FLOAT_EQ(toolbar_bottom(), bottom);
    EXPECT_TRUE(screenshots("move-menu-end-" + GetParam().stem()));
    ASSERT_TRUE(test::x::key("Return"));
    // The move is checked on the server, not on screen: f24 was empty and must now hold the one
    // mail.
    EXPECT_TRUE(pump_until([&] { return server.emails_in(fmt::format("f{}", last)).size() == 1; }));
}

INSTANTIATE_TEST_SUITE_P(WindowShapes, MoveMenuAtWindowSizes, ::testing::ValuesIn(test::window_shapes),
                         test::shape_name);

}  // namespace
}  // namespace velmor::ui
