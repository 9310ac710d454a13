// The workspace's extra windows without a display, over the fake JMAP server: conversation
// windows (cards, reply buttons, the snapshot they are), composer windows (their title, close
// rule and events), closing every extra window, and the inline composer that is never replaced
// while it cannot save.
#include "ui/workspace/windows.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/printers.h"
#include "support/ui/mounted_workspace.h"

namespace velmor::ui {
namespace {

namespace bj = boost::json;
namespace kt = kit::test;
using workspace::ConversationView;

// Builds a message in thread "t" with both a Markdown and an HTML body; the HTML is there so that
// a test can see the view drop it. The received time is the same for all messages, so their order
// comes from their place in the vector passed to show().
model::MailMessage message(std::string id, std::string subject, std::vector<model::EmailAddress> from) {
    model::MailMessage m;
    m.summary.id = std::move(id);
    m.summary.thread_id = "t";
    m.summary.subject = std::move(subject);
    m.summary.from = std::move(from);
    m.summary.received_at = when::LocalDateTime::local(*when::parse_rfc3339("2025-01-06T09:00:00Z"));
    m.markdown = model::SharedText("Hello **there**");
    m.html = "<p>Hello</p>";
    return m;
}

// Shows a ConversationView by itself, with no workspace or server behind it, from a thread built
// in memory.
class ConversationWindowView : public ::testing::Test {
protected:
    // Each call overwrites the view member, so later reads of it see the most recently shown
    // thread.
    std::shared_ptr<kit::Window> show(std::vector<model::MailMessage> messages) {
        jmap::LoadedThread thread{.thread_id = "t", .messages = std::move(messages), .earlier = 0};
        view = kit.make<ConversationView>(
            [&](auto&) { return ConversationView({}, {}, i18n::english_texts, std::move(thread)); });
        return kit.open(view);
    }
    // Declared before the view, so it is destroyed after it: members go in reverse order, and the
    // entity must not outlive the app it was made in.
    kit::test::TestApp kit;
    kit::Entity<ConversationView> view;
};

TEST_F(ConversationWindowView, ShowsEveryMessageAsACardWithItsDetailsAndButtons) {
    auto first = message("m0", "Plans", {{"ann@example.test", "Ann"}});
    first.summary.to = {{"bob@example.test", std::nullopt}};
    first.cc = {{"cy@example.test", "Cy"}};
    // The second and third messages have empty subjects, so the title search from the newest has
    // to pass over m2 and m1 before it finds "Plans" in m0. They also cover a sender without a
    // name and no sender at all.
    auto second = message("m1", "", {{"bob@example.test", std::nullopt}});
    auto third = message("m2", "", {});
    third.truncated = true;
    third.attachments = {
        {.blob_id = "b0", .name = "notes.txt", .type = "text/plain", .size = 2048, .cid = std::nullopt},
        {.blob_id = "b1", .name = std::nullopt, .type = "image/png", .size = 512, .cid = std::nullopt}};
    auto window = show({first, second, third});

    EXPECT_EQ(view.read().title, "Plans") << "the newest non-empty subject";
    EXPECT_FALSE(view.read().thread.messages[0].html) << "the window keeps no HTML";
    EXPECT_EQ(kt::text(*kt::find(*window, "window-title")), "Plans");

    const auto& card0 = kt::get(window->tree(), "window-card-0");
    EXPECT_TRUE(kt::contains_text(card0, "Ann"));
    EXPECT_TRUE(kt::contains_text(card0, "ann@example.test"));
    EXPECT_TRUE(kt::contains_text(card0, "To: bob@example.test"));
    EXPECT_TRUE(kt::contains_text(card0, "Cc: Cy <cy@example.test>"));
    EXPECT_TRUE(kt::find(card0, "window-body-m0"));

    const auto& card1 = kt::get(window->tree(), "window-card-1");
    // The sender line falls back in steps: the display name, then the address, then "(unknown
    // sender)". When the address already stands in for the name, sender_address stays empty so
    // that it isn't shown twice.
    EXPECT_EQ(view.read().views[1].sender, "bob@example.test");
    EXPECT_FALSE(view.read().views[1].sender_address) << "no second address without a display name";
    EXPECT_FALSE(kt::contains_text(card1, "To:"));
    EXPECT_FALSE(kt::contains_text(card1, "Cc:"));

    const auto& card2 = kt::get(window->tree(), "window-card-2");
    EXPECT_EQ(view.read().views[2].sender, "(unknown sender)");
    EXPECT_TRUE(kt::contains_text(card2, i18n::english_texts.body_truncated));
    // The id holds the card index, then the attachment index. Sizes count 1024 bytes to the KB, so
    // 2048 gives "2 KB" while 512 stays in bytes. An attachment without a name is labelled by its
    // type.
    EXPECT_EQ(kt::text(kt::get(card2, "file-2-0")), "notes.txt (2 KB)");
    EXPECT_EQ(kt::text(kt::get(card2, "file-2-1")), "image/png (512 B)");
    for (const char* id : {"reply-2", "reply-all-2", "forward-2"}) EXPECT_TRUE(kt::find(card2, id)) << id;
    // The truncation notice belongs to the message that was cut, not to the whole conversation, so
    // a card with a complete body must not have it.
    EXPECT_FALSE(kt::contains_text(card1, i18n::english_texts.body_truncated));
}

TEST_F(ConversationWindowView, WithoutAnySubjectItIsTitledNoSubject) {
    show({message("m0", "", {}), message("m1", "", {})});
    EXPECT_EQ(view.read().title, "(no subject)");
    // The newest subject is a single space. The check is for emptiness and does not trim, so the
    // space wins over the older "Old".
    show({message("m0", "Old", {}), message("m1", " ", {})});
    EXPECT_EQ(view.read().title, " ") << "a blank subject is not empty";
}

TEST(ExtraWindows, OptionsShareTheMinimumSizeAndTheApplication) {
    // Title, size and the parent window's id are passed through; the minimum size and application
    // id are not arguments, so they come from window_options itself.
    const auto options = workspace::window_options("Plans", 880, 760, 7);
    EXPECT_EQ(options.title, "Plans");
    EXPECT_EQ(options.width, 880);
    EXPECT_EQ(options.height, 760);
    EXPECT_EQ(options.min_width, 520);
    EXPECT_EQ(options.min_height, 420);
    EXPECT_EQ(options.app_id, "com.tamsel.mail");
    EXPECT_EQ(options.transient_for, 7u);
}

// A message with a plain-text body in the Inbox.
test::FakeEmail mail(std::string id, std::string thread, int minute, std::string subject) {
    test::FakeEmail e;
    e.id = std::move(id);
    e.thread_id = std::move(thread);
    e.mailbox_ids = {"inbox"};
    // The minute is padded to two digits to keep the timestamp valid: 2 becomes "10:02:00". A
    // higher minute makes a newer message.
    e.received_at = fmt::format("2025-01-06T10:{:02}:00Z", minute);
    e.subject = std::move(subject);
    e.from_name = "Ann";
    e.from_email = "ann@example.test";
    // As JMAP does for a plain-text message, the text and HTML body lists both name the same part.
    // Its partId "1" must match the key in bodyValues below, or the body text could not be found.
    const bj::array part{bj::object{{"partId", "1"}, {"blobId", "P" + e.id}, {"type", "text/plain"}}};
    e.extra = {{"textBody", part},
               {"htmlBody", part},
               {"attachments", bj::array{}},
               {"bodyValues", bj::object{{"1", bj::object{{"value", "Body of " + e.id}, {"isTruncated", false}}}}}};
    return e;
}

// Mounts a workspace over a seeded server: thread t0 holds m0 "Plans" and the newer m1 "Re:
// Plans", and t1 holds m2 "Lunch". The mailboxes, identity and mail are added before mount() so
// that the first load already finds them.
class ExtraWindowsOfAWorkspace : public test::MountedWorkspace {
protected:
    void SetUp() override {
        server.add_mailbox({.id = "inbox", .name = "Inbox", .role = "inbox", .parent_id = ""});
        server.add_mailbox({.id = "drafts", .name = "Drafts", .role = "drafts", .parent_id = ""});
        server.add_identity({"I1", "Me", "me@example.test", "", ""});
        server.add_email(mail("m0", "t0", 0, "Plans"));
        server.add_email(mail("m1", "t0", 1, "Re: Plans"));
        server.add_email(mail("m2", "t1", 2, "Lunch"));
        mount();
        settle();
    }
    // Runs the kit's pending work before each check, so the condition sees state that replies from
    // the server have already changed.
    void poll_until(const std::function<bool()>& done) {
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return done();
        });
    }
    // A missing row records a failure without stopping the test, and the caller carries on with
    // row 0, so look at this failure first when later ones follow.
    std::size_t row_of(const std::string& thread) const {
        for (std::size_t i = 0; i < state().list.rows.size(); ++i)
            if (state().list.rows[i].thread_id == thread) return i;
        ADD_FAILURE() << "no row of " << thread;
        return 0;
    }
    // Double-clicks the row and waits for its window.
    std::shared_ptr<kit::Window> open_window_of(const std::string& thread) {
        // Counted before the click, so that the new window can be told from those already open.
        const auto before = kit.app.windows().size();
        const auto ix = row_of(thread);
        kit::Click twice;
        twice.count = 2;
        act([&](Workspace& w, auto& cx) { workspace::click_row(w, ix, twice, cx); });
        // A toast ends the wait too; otherwise a failed load would keep it polling for a window
        // that never comes.
        poll_until([&] { return kit.app.windows().size() > before || !window->toasts().empty(); });
        // The streamed toast text is evaluated only when the expectation fails, so front() is not
        // called on an empty list.
        EXPECT_TRUE(window->toasts().empty()) << window->toasts().front().text;
        // Returns the most recent handle, or null if there is none. If this load failed after an
        // earlier success, that is the earlier window, so the toast check above is what reports
        // the failure.
        return state().windows.conversation_windows.empty() ? nullptr
                                                            : state().windows.conversation_windows.back().lock();
    }
    kit::Entity<composer::Composer> composer_of(std::size_t i) const {
        return state().windows.composer_windows.at(i).composer.upgrade();
    }
    // Take this pointer before closing the window: closing drops the entry, and a test that checks
    // is_open() afterwards must already hold the window.
    std::shared_ptr<kit::Window> composer_window(std::size_t i) const {
        return state().windows.composer_windows.at(i).window.lock();
    }
    // Applies the edit directly to the text input instead of sending key events, then lets the
    // composer react to it.
    void type_body(const kit::Entity<composer::Composer>& composer, std::string text) {
        composer.read().body_editor.update([&](kit::TextInput& in, auto& cx) { in.edited(text, cx); });
        kit.run_until_idle();
    }
    // Draft creations the server received.
    std::size_t draft_saves() const { return server.count_calls("Email/set", "create"); }
};

TEST_F(ExtraWindowsOfAWorkspace, ADoubleClickOpensTheConversationInAWindowEachTimeAndMarksNothingRead) {
    auto first = open_window_of("t0");
    auto second = open_window_of("t0");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->options().title, "Re: Plans");
    EXPECT_EQ(first->options().width, 880);
    // Card 1 is the second message, which shows that the window holds the whole thread and not
    // just the newest message.
    EXPECT_TRUE(kt::find(first->tree(), "window-card-1"));
    EXPECT_TRUE(kt::contains_text(first->tree(), "Body of m0"));
    EXPECT_EQ(state().windows.conversation_windows.size(), 2u);
    EXPECT_EQ(server.count_calls("Email/set"), 0u) << "a conversation window marks nothing read";
    EXPECT_FALSE(state().reading.open_thread) << "the reading pane is left alone";

    first->request_close();
    // Three windows have been opened by now. The count of 2 is the second t0 window plus this one.
    open_window_of("t1");
    EXPECT_EQ(state().windows.conversation_windows.size(), 2u)
        << "the closed window's handle is dropped at the next opening";
}

TEST_F(ExtraWindowsOfAWorkspace, AConversationThatCannotLoadOpensNoWindowAndSaysSo) {
    const auto windows = kit.app.windows().size();
    // No seeded message has this thread id, so the load fails. The call bypasses the list because
    // there is no row to click.
    act([](Workspace& w, auto& cx) { w.open_in_new_window("gone", cx); });
    poll_until([&] { return !window->toasts().empty(); });
    EXPECT_EQ(kit.app.windows().size(), windows);
    EXPECT_TRUE(state().windows.conversation_windows.empty());
}

TEST_F(ExtraWindowsOfAWorkspace, ReplyInAConversationWindowOpensAComposerWindowAndLeavesTheInlineOneAlone) {
    act([](Workspace& w, auto& cx) { w.open_composer({}, cx); });
    const auto inline_composer = state().windows.composer->view;
    auto conversation = open_window_of("t0");
    // Card 0 is m0, "Plans", so the reply is titled "Re: Plans". The forward below starts from m1,
    // whose subject already has a prefix, and keeps it: "Fwd: Re: Plans".
    ASSERT_TRUE(kt::click(*conversation, "reply-all-0"));
    kit.run_until_idle();

    ASSERT_EQ(state().windows.composer_windows.size(), 1u);
    ASSERT_TRUE(state().windows.composer);
    EXPECT_EQ(state().windows.composer->view, inline_composer);
    const auto composer = composer_of(0);
    EXPECT_TRUE(composer.read().context.own_window);
    EXPECT_EQ(composer.read().subject_input.read().text(), "Re: Plans");
    EXPECT_EQ(composer_window(0)->options().title, "Re: Plans");
    EXPECT_EQ(composer_window(0)->options().width, 760);

    ASSERT_TRUE(kt::click(*conversation, "forward-1"));
    kit.run_until_idle();
    ASSERT_EQ(state().windows.composer_windows.size(), 2u);
    EXPECT_EQ(composer_of(1).read().subject_input.read().text(), "Fwd: Re: Plans");
}

TEST_F(ExtraWindowsOfAWorkspace, AComposerWindowIsTitledByItsSubjectOrNewMessage) {
    // A subject of spaces counts as missing here, unlike in a conversation window, where a blank
    // one is used as the title. A subject with text keeps its surrounding spaces.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "New message"}, {"   ", "New message"}, {"  Plans ", "  Plans "}};
    for (const auto& [subject, title] : cases) {
        compose::ComposeDraft draft;
        draft.subject = subject;
        act([&](Workspace& w, auto& cx) { w.open_in_window(draft, true, nullptr, cx); });
        // The windows of earlier cases stay open, so the one just opened is the last entry.
        EXPECT_EQ(composer_window(state().windows.composer_windows.size() - 1)->options().title, title) << subject;
    }
}

TEST_F(ExtraWindowsOfAWorkspace, TheInlineComposerPopsOutIntoAWindowOnTheSameStoredCopy) {
    act([](Workspace& w, auto& cx) { w.open_composer({}, cx); });
    // Read before popping out, because the inline composer is gone afterwards. An equal slot in
    // the new window means it goes on with the same stored draft instead of starting a second one.
    const auto slot = state().windows.composer->view.read().draft_slot;
    type_body(state().windows.composer->view, "Half a thought");
    state().windows.composer->view.update([](composer::Composer& c, auto& cx) { c.pop_out(cx); });
    kit.run_until_idle();

    EXPECT_FALSE(state().windows.composer);
    ASSERT_EQ(state().windows.composer_windows.size(), 1u);
    EXPECT_EQ(composer_of(0).read().draft_slot, slot);
    EXPECT_EQ(composer_of(0).read().body_editor.read().text(), "Half a thought");
}

TEST_F(ExtraWindowsOfAWorkspace, ASendingComposerWindowStaysOpenAndOthersSaveOnceAndGo) {
    act([](Workspace& w, auto& cx) { w.open_in_window({}, true, nullptr, cx); });
    auto composer = composer_of(0);
    auto shown = composer_window(0);
    type_body(composer, "Keep this");
    // An engaged send_task is enough to make the composer count as sending; nothing is actually
    // sent. While it is set, the window refuses to close.
    composer.update([](composer::Composer& c, auto&) { c.send_task.emplace(); });
    EXPECT_FALSE(shown->request_close());
    EXPECT_TRUE(shown->is_open());
    EXPECT_EQ(state().windows.composer_windows.size(), 1u);

    composer.update([](composer::Composer& c, auto&) { c.send_task.reset(); });
    // Counted after typing and before closing, so the one extra creation awaited below is the save
    // made by the close.
    const auto saves = draft_saves();
    EXPECT_TRUE(shown->request_close());
    kit.run_until_idle();
    EXPECT_FALSE(shown->is_open());
    EXPECT_TRUE(state().windows.composer_windows.empty());
    poll_until([&] { return draft_saves() == saves + 1; });

    // With no composer window left, this must find nothing to save; a second save of the closed
    // one would bring the count to saves + 2.
    act([](Workspace& w, auto& cx) { w.close_windows(cx); });
    kit.run_until_idle();
    EXPECT_EQ(draft_saves(), saves + 1) << "a closed window is not saved again";
}

TEST_F(ExtraWindowsOfAWorkspace, TheComposersCloseControlTakesItsWindowAlong) {
    act([](Workspace& w, auto& cx) { w.open_in_window({}, true, nullptr, cx); });
    auto shown = composer_window(0);
    // Closes from the composer's side instead of the window's; the window and its entry must both
    // go, or an empty window would be left behind.
    composer_of(0).update([](composer::Composer& c, auto& cx) { c.close(cx); });
    kit.run_until_idle();
    EXPECT_FALSE(shown->is_open());
    EXPECT_TRUE(state().windows.composer_windows.empty());
}

TEST_F(ExtraWindowsOfAWorkspace, ClosingTheWindowsSavesEveryDraftAndClosesAllButWhatIsGone) {
    act([](Workspace& w, auto& cx) {
        w.open_in_window({}, true, nullptr, cx);
        w.open_in_window({}, true, nullptr, cx);
    });
    type_body(composer_of(0), "First draft");
    type_body(composer_of(1), "Second draft");
    // A sending composer refuses request_close(), but close_windows() must close it all the same.
    composer_of(1).update([](composer::Composer& c, auto&) { c.send_task.emplace(); });
    auto kept = open_window_of("t0");
    auto gone = open_window_of("t1");
    // Its handle stays in the list, since stale ones are dropped at the next opening, so
    // close_windows() meets a window that is already gone.
    gone->request_close();
    // Held here because close_windows() empties the lists through which these windows are found.
    const std::vector<std::shared_ptr<kit::Window>> windows{composer_window(0), composer_window(1), kept};
    const auto saves = draft_saves();

    act([](Workspace& w, auto& cx) { w.close_windows(cx); });
    for (const auto& w : windows) EXPECT_FALSE(w->is_open());
    EXPECT_TRUE(state().windows.composer_windows.empty());
    EXPECT_TRUE(state().windows.conversation_windows.empty());
    EXPECT_TRUE(window->is_open());
    // The sending one queues its save behind its send, which skips it once the send has gone; here
    // no send holds its slot, so both are stored.
    poll_until([&] { return draft_saves() >= saves + 2; });
    // The wait ends at two or more saves; this exact check then rejects a third, such as one draft
    // stored twice.
    EXPECT_EQ(draft_saves(), saves + 2);
}

TEST_F(ExtraWindowsOfAWorkspace, ABusyInlineComposerIsKeptAndTheNextMessageOpensInAWindow) {
    act([](Workspace& w, auto& cx) { w.open_composer({}, cx); });
    const auto inline_composer = state().windows.composer->view;
    type_body(inline_composer, "Typed before the upload");
    // An attachment with just a local id and a name stands for an upload still under way, which
    // keeps the composer from saving.
    inline_composer.update(
        [](composer::Composer& c, auto&) { c.attachments.push_back({.local_id = 1, .name = "slow.iso"}); });

    act([](Workspace& w, auto& cx) {
        compose::ComposeDraft reply;
        reply.subject = "Re: Lunch";
        w.open_composer(reply, cx);
    });
    ASSERT_TRUE(state().windows.composer);
    EXPECT_EQ(state().windows.composer->view, inline_composer);
    EXPECT_EQ(inline_composer.read().body_editor.read().text(), "Typed before the upload");
    ASSERT_EQ(state().windows.composer_windows.size(), 1u);
    EXPECT_EQ(composer_of(0).read().subject_input.read().text(), "Re: Lunch");

    // Without the pending attachment the draft can be saved, so the next open_composer() replaces
    // it in place and the window count stays at 1.
    inline_composer.update([](composer::Composer& c, auto&) { c.attachments.clear(); });
    act([](Workspace& w, auto& cx) { w.open_composer({}, cx); });
    EXPECT_NE(state().windows.composer->view, inline_composer) << "once it can save, it is replaced";
    EXPECT_EQ(state().windows.composer_windows.size(), 1u);
}

TEST_F(ExtraWindowsOfAWorkspace, WithoutDraftsOnlyAnUntouchedInlineComposerIsReplaced) {
    act([](Workspace& w, auto& cx) {
        // Removes the Drafts folder from the workspace's own list, not from the server, so
        // composers have nowhere to save.
        std::erase_if(w.folders.list, [](const model::Folder& f) { return f.role == model::FolderRole::Drafts; });
        w.open_composer({}, cx);
    });
    const auto untouched = state().windows.composer->view;
    act([](Workspace& w, auto& cx) { w.open_composer({}, cx); });
    EXPECT_NE(state().windows.composer->view, untouched);
    EXPECT_TRUE(state().windows.composer_windows.empty());

    // Typed text that cannot be saved would be lost by a replacement, so the composer stays and
    // the next message opens in a window. The untouched one above had nothing to lose.
    type_body(state().windows.composer->view, "Nowhere to save this");
    const auto typed = state().windows.composer->view;
    act([](Workspace& w, auto& cx) { w.open_composer({}, cx); });
    EXPECT_EQ(state().windows.composer->view, typed);
    EXPECT_EQ(state().windows.composer_windows.size(), 1u);
}

}  // namespace
}  // namespace velmor::ui
