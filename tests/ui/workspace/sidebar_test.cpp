// The sidebar, the folder menu, folder management and the root view of a workspace signed in to
// the fake JMAP server, without a display.
#include <gtest/gtest.h>

#include "support/ui/mounted_workspace.h"
#include "ui/workspace/update.h"

namespace velmor::ui {
namespace {

namespace kt = kit::test;
using namespace std::chrono_literals;
using model::Folder;
using model::FolderRole;
using workspace::FolderEdit;

// Builds a folder for tests that put their own list into the workspace instead of the one the
// server gave. The unread and total counts keep their defaults, so a test that wants a number
// beside a name sets it on the result.
Folder folder(std::string id, std::string name, FolderRole role = FolderRole::Custom, std::uint64_t depth = 0,
              std::optional<std::string> parent = {}) {
    Folder f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.role = role;
    f.depth = depth;
    f.parent_id = std::move(parent);
    return f;
}

class SidebarTest : public test::MountedWorkspace {
protected:
    // The mailboxes and mails go in before mount, so the first load already finds them. The log is
    // attached before the wait, since the event that the first load raises would otherwise be
    // missed. The rows come out as folder-0 Inbox, folder-1 Trash, folder-2 Empty, folder-3 Work
    // and folder-4 Plans, which sits under Work; the tests below rely on these numbers.
    void SetUp() override {
        server.add_mailbox({"in", "INBOX", "inbox", "", 0});
        server.add_mailbox({"tr", "Deleted", "trash", "", 0});
        server.add_mailbox({"w", "Work", "", "", 0});
        server.add_mailbox({"p", "Plans", "", "w", 0});
        server.add_mailbox({"e", "Empty", "", "", 0});
        add_email("m1", "t1", "in", "2025-01-06T09:00:00Z");
        add_email("m2", "t2", "in", "2025-01-07T09:00:00Z");
        add_email("m3", "t3", "w", "2025-01-06T10:00:00Z");
        mount();
        log = log_events();
        run_until([&] { return state().list.list_loaded(); });
    }

    // Adds a mail without keywords, so it counts as unread. Each call in SetUp uses a thread of
    // its own, which gives the Inbox two unread threads and Work one.
    void add_email(std::string id, std::string thread, std::string box, std::string at) {
        test::FakeEmail email;
        email.id = std::move(id);
        email.thread_id = std::move(thread);
        email.mailbox_ids = {std::move(box)};
        email.received_at = std::move(at);
        // Reads email.id because the parameter id was moved from above and can no longer be relied
        // on.
        email.subject = "Mail " + email.id;
        server.add_email(std::move(email));
    }
    // Gestures, then the render they ask for.
    bool click(std::string_view id) {
        // The result tells whether the click found its target; the pending work runs in either
        // case, so a check right after the call sees the new render.
        const bool done = kt::click(*window, id);
        kit.run_until_idle();
        return done;
    }
    // Types the text and presses Enter.
    bool enter(std::string_view id, std::string_view text) {
        // If typing fails, && skips the Enter, and the caller's ASSERT_TRUE stops the test there.
        const bool done = kt::type(*window, id, text) && kt::submit(*window, id);
        kit.run_until_idle();
        return done;
    }
    // Called afresh for each check, so a check made after a render reads that render and not an
    // older one.
    const kit::Element& tree() const { return window->tree(); }
    // Counts method calls rather than HTTP requests: one request that carries two calls of the
    // method adds two.
    std::size_t requests_with(std::string_view method) const {
        std::size_t n = 0;
        for (const auto& calls : server.api_calls())
            for (const auto& call : calls)
                if (call.as_array().at(0).as_string() == method) ++n;
        return n;
    }
    // Gives the menu in order, with "-" for a separator, so one comparison covers entries, order
    // and grouping. A row without a menu gives an empty list, which fails against the lists
    // expected below.
    std::vector<std::string> menu_ids(std::string_view row) {
        std::vector<std::string> out;
        if (auto menu = kt::context_menu(*window, row))
            for (const auto& item : menu->items)
                out.push_back(item.kind == kit::MenuItem::Kind::separator ? "-" : item.id);
        return out;
    }

    kit::Entity<test::WorkspaceEventLog> log;
};

// Checks the state that SetUp leaves, without any gesture: the choice of the Inbox, the order and
// indent of the rows, and the one event raised.
TEST_F(SidebarTest, TheFirstFolderListOpensTheInboxAndDrawsTheTree) {
    EXPECT_EQ(state().list.current_folder, "in");
    // Inbox, the Starred row right after it, then Trash and the custom folders in tree order.
    EXPECT_EQ(kt::text(tree(), "folder-0"), "Inbox2");
    EXPECT_TRUE(kt::find(tree(), "starred"));
    // The server calls this folder "Deleted"; a folder with a role shows the name of the role, as
    // "INBOX" shows as "Inbox" above.
    EXPECT_EQ(kt::text(tree(), "folder-1"), "Trash");
    EXPECT_EQ(kt::text(tree(), "folder-4"), "Plans");
    // The indent is 10 px plus 14 px for each level: Plans at depth 1 gets 24, and the Starred row
    // at the top level gets 10.
    EXPECT_EQ(kt::get(tree(), "folder-4").style().padding.left, kit::Length::px(24));
    EXPECT_EQ(kt::get(tree(), "starred").style().padding.left, kit::Length::px(10));
    EXPECT_EQ(kt::get(tree(), "folder-0").style().background, kit::Theme::light().accent);
    EXPECT_EQ(kt::text(tree(), "later"), "Scheduled");
    EXPECT_TRUE(kt::find(tree(), "new-folder"));
    EXPECT_TRUE(kt::find(tree(), "add-account"));
    EXPECT_FALSE(kt::find(tree(), "accounts-unread"));
    EXPECT_TRUE(kt::find(tree(), "reader-empty"));
    // The whole list is compared, so a second event would fail too. The 2 stands for the Inbox's
    // unread threads; the unread mail in Work is not in it.
    EXPECT_EQ(log.read().events, (std::vector<WorkspaceEvent>{{WorkspaceEvent::UnreadCount{2}}}));
}

// Puts a hand-made list into the workspace to reach cases the fake server's mailboxes do not give:
// a deep folder, a large count, two Inboxes and several accounts.
TEST_F(SidebarTest, CountsByRoleHighlightsAndTheMailboxSwitcher) {
    act([](Workspace& w, auto& cx) {
        auto drafts = folder("d", "Drafts", FolderRole::Drafts);
        drafts.total_threads = 3;
        auto sent = folder("s", "Sent", FolderRole::Sent);
        sent.unread_threads = 5;
        auto deep = folder("x", "Deep", FolderRole::Custom, 3);
        deep.unread_threads = 1234;
        // The depth of 2 is there for the Starred row, which must keep its 10 px even when the
        // Inbox above it is indented.
        auto inbox = folder("in", "INBOX", FolderRole::Inbox, 2);
        w.folders.list = {inbox, drafts, sent, deep, folder("in2", "Other inbox", FolderRole::Inbox)};
        w.later.scheduled.resize(2);
        w.later.snoozes.resize(3);
        w.set_accounts({{"me@example.test", 9}, {"you@example.test", 4}, {"them@example.test", 0}}, 0, cx);
        cx.notify();
    });
    // Drafts shows its total of 3, while Sent below shows no number although 5 of its threads are
    // unread.
    EXPECT_EQ(kt::text(tree(), "folder-1"), "Drafts3");
    EXPECT_EQ(kt::text(tree(), "folder-2"), "Sent");
    EXPECT_EQ(kt::text(tree(), "folder-3"), "Deep1234");
    // Depth 3 gives 10 + 3 * 14 = 52.
    EXPECT_EQ(kt::get(tree(), "folder-3").style().padding.left, kit::Length::px(52));
    EXPECT_EQ(kt::get(tree(), "starred").style().padding.left, kit::Length::px(10));
    // The scheduled sends and the snoozes are added up: 2 + 3.
    EXPECT_EQ(kt::text(tree(), "later-count"), "5");
    EXPECT_EQ(kt::text(tree(), "accounts"), "3 mailboxes");
    // With index 0 passed to set_accounts, the first mailbox's 9 is left out and the badge is 4 +
    // 0.
    EXPECT_EQ(kt::text(tree(), "accounts-unread"), "4");

    // Two Inbox-role folders: a Starred row after each (the second one's id repeats).
    std::size_t starred = 0;
    for (const auto& t : kt::texts(kt::get(tree(), "folders"))) starred += t == "Starred";
    EXPECT_EQ(starred, 2u);

    // A search takes the mark off the folder row, and the Starred view then puts it on its own
    // row.
    act([](Workspace& w, auto& cx) { w.set_search("anything", cx); });
    EXPECT_FALSE(kt::get(tree(), "folder-0").style().background);
    act([](Workspace& w, auto& cx) { w.show_starred(cx); });
    EXPECT_FALSE(kt::get(tree(), "folder-0").style().background);
    EXPECT_EQ(kt::get(tree(), "starred").style().background, kit::Theme::light().accent);

    ASSERT_TRUE(click("accounts"));
    ASSERT_TRUE(window->open_menu_value());
    EXPECT_EQ(window->open_menu_value()->items.size(), 5u);
}

// Follows the offer through the update state shared by the application: offered, downloading,
// withdrawn.
TEST_F(SidebarTest, TheReleaseOfferShowsWhileAReleaseIsOfferedAndItsButtonWaitsForTheDownload) {
    using workspace::UpdateState;
    EXPECT_FALSE(kt::find(tree(), "release-offer"));
    const update::Manifest offered{"0.12.0", {}};
    // The second argument is the running version; 0.12.0 is above 0.11.1, so the offer stands.
    workspace::write_update_state(kit.app, [&](UpdateState& s) { s.offer(offered, "0.11.1"); });
    kit.run_until_idle();
    EXPECT_TRUE(kt::contains_text(kt::get(tree(), "release-offer"), "Version 0.12.0 is out"));
    EXPECT_EQ(kt::text(tree(), "update-now"), "Update");
    EXPECT_FALSE(kt::get(tree(), "update-now").extras()->disabled);

    workspace::write_update_state(kit.app, [](UpdateState& s) { s.download_started = true; });
    kit.run_until_idle();
    EXPECT_TRUE(kt::get(tree(), "update-now").extras()->disabled);

    // A check that finds only the running version takes the offer away, and the strip goes with it
    // even though download_started is still set.
    workspace::write_update_state(kit.app, [&](UpdateState& s) { s.offer(update::Manifest{"0.11.1", {}}, "0.11.1"); });
    kit.run_until_idle();
    EXPECT_FALSE(kt::find(tree(), "release-offer"));
}

TEST_F(SidebarTest, TheFolderMenuOffersWhatTheFolderAllows) {
    // A folder with a role can be neither renamed nor deleted. Marking as read is offered here
    // because the Inbox has unread mail; Trash below has none and so shows neither the entry nor
    // its separator.
    EXPECT_EQ(menu_ids("folder-0"), (std::vector<std::string>{"new-subfolder", "-", "mark-folder-read"}));
    EXPECT_EQ(menu_ids("folder-1"), (std::vector<std::string>{"new-subfolder"}));
    EXPECT_EQ(menu_ids("folder-3"),
              (std::vector<std::string>{"new-subfolder", "rename-folder", "delete-folder", "-", "mark-folder-read"}));
    // Every entry has its icon, so their labels stand in one line.
    if (auto menu = kt::context_menu(*window, "folder-3"))
        for (const auto& item : menu->items)
            if (item.kind != kit::MenuItem::Kind::separator) {
                EXPECT_FALSE(item.icon.empty()) << item.id;
            }
    // A top-level folder named exactly "Snoozed" is kept from renaming and deleting, though its
    // role is Custom. One nested below it, or one spelled "snoozed", is an ordinary folder.
    act([](Workspace& w, auto& cx) {
        w.folders.list = {folder("s1", "Snoozed"), folder("s2", "Snoozed", FolderRole::Custom, 1, "s1"),
                          folder("s3", "snoozed")};
        cx.notify();
    });
    EXPECT_EQ(menu_ids("folder-0"), (std::vector<std::string>{"new-subfolder"}));
    EXPECT_EQ(menu_ids("folder-1"), (std::vector<std::string>{"new-subfolder", "rename-folder", "delete-folder"}));
    EXPECT_EQ(menu_ids("folder-2"), (std::vector<std::string>{"new-subfolder", "rename-folder", "delete-folder"}));
}

TEST_F(SidebarTest, CreatingAFolderSendsOneCreateAndOpensIt) {
    ASSERT_TRUE(click("new-folder"));
    EXPECT_EQ(kt::text(tree(), "folder-editor-title"), "New folder");
    // A name of spaces only counts as empty.
    ASSERT_TRUE(enter("folder-name", "   "));
    EXPECT_EQ(kt::text(tree(), "folder-error"), "Type a name for the folder.");
    // The name is compared after trimming and without regard to case, so " work " collides with
    // Work at the same level.
    ASSERT_TRUE(enter("folder-name", " work "));
    EXPECT_EQ(kt::text(tree(), "folder-error"), "There is already a folder with this name here.");

    // The trimming also covers U+3000, the ideographic space, and the server is expected to get
    // plain "Travel".
    ASSERT_TRUE(enter("folder-name", "  Travel\u3000"));
    EXPECT_TRUE(state().folders.busy);
    EXPECT_TRUE(kt::get(tree(), "folder-save").extras()->disabled);
    ASSERT_TRUE(kt::submit(*window, "folder-name"));  // a second Enter starts nothing
    run_until([&] { return !state().folders.busy; });
    settle();
    // One call for the whole test: the two refused names were stopped before anything was sent,
    // and the Enter pressed while busy added nothing. Settling first gives a stray second call
    // time to show.
    EXPECT_EQ(requests_with("Mailbox/set"), 1u);
    // Kept in a local because the iterator found in it must stay valid through the checks below.
    const auto boxes = server.mailboxes();
    auto travel = std::ranges::find(boxes, "Travel", &test::FakeMailbox::name);
    ASSERT_NE(travel, boxes.end());
    EXPECT_EQ(travel->parent_id, "");
    EXPECT_FALSE(state().folders.edit);
    EXPECT_EQ(toasts(), std::vector<std::string>{"Folder created"});
    EXPECT_EQ(state().list.current_folder, travel->id);
    // The five folders from SetUp plus the new one, once the list has been loaded again.
    run_until([&] { return state().folders.list.size() == 6; });
}

// Renames a nested folder that is not the one on show, so a lost parent or a jump of the list to
// another folder would be seen.
TEST_F(SidebarTest, RenamingKeepsTheParentAndWhatTheListShows) {
    act([](Workspace& w, auto& cx) { workspace::start_folder_edit(w, FolderEdit{FolderEdit::Rename{"p"}}, cx); });
    EXPECT_EQ(kt::text(tree(), "folder-editor-title"), "Rename “Work / Plans”");
    // The title gives the whole path, but the input starts with the folder's own name, without its
    // parent's.
    EXPECT_EQ(state().folders.name_input.read().text(), "Plans");
    // Only the case changes. The check for a name already in use ignores case, so it has to leave
    // out the folder being renamed or this would be refused.
    ASSERT_TRUE(enter("folder-name", "PLANS"));
    run_until([&] { return !state().folders.busy; });
    const auto boxes = server.mailboxes();
    auto plans = std::ranges::find(boxes, "p", &test::FakeMailbox::id);
    ASSERT_NE(plans, boxes.end());
    EXPECT_EQ(plans->name, "PLANS");
    EXPECT_EQ(plans->parent_id, "w");
    EXPECT_EQ(state().list.current_folder, "in");
    EXPECT_EQ(toasts(), std::vector<std::string>{"Folder renamed"});
}

// Starts with a refusal decided without the server, then deletes the subfolder while it is on
// show, and ends with an editor whose parent folder is not in the list.
TEST_F(SidebarTest, DeletingRefusesParentsAndMovesMailToTrash) {
    act([](Workspace& w, auto& cx) { workspace::start_folder_edit(w, FolderEdit{FolderEdit::Delete{"w"}}, cx); });
    EXPECT_EQ(kt::text(tree(), "folder-editor-title"), "Delete the folder “Work”?");
    EXPECT_FALSE(kt::find(tree(), "folder-name"));
    EXPECT_EQ(kt::text(tree(), "folder-save"), "Delete folder");
    ASSERT_TRUE(click("folder-save"));
    EXPECT_EQ(kt::text(tree(), "folder-error"), "Delete its subfolders first.");
    EXPECT_FALSE(state().folders.busy);  // nothing was started
    // Lets pending work finish before the count, so that zero means nothing was sent and not that
    // it had yet to go out.
    settle();
    EXPECT_EQ(requests_with("Mailbox/set"), 0u);

    // The shown folder goes with its mail; the Inbox opens after it.
    act([](Workspace& w, auto& cx) {
        w.open_folder("p", cx);
        workspace::start_folder_edit(w, FolderEdit{FolderEdit::Delete{"p"}}, cx);
    });
    // Starting another edit clears the refusal left by the one before.
    EXPECT_FALSE(state().folders.error);
    ASSERT_TRUE(click("folder-save"));
    run_until([&] { return !state().folders.busy; });
    EXPECT_EQ(toasts(), std::vector<std::string>{"Folder deleted"});
    EXPECT_EQ(state().list.current_folder, "in");
    EXPECT_FALSE(state().folders.edit);

    // No folder has the id "gone", so the title names an empty parent; the editor still opens and
    // can be cancelled.
    act([](Workspace& w, auto& cx) { workspace::start_folder_edit(w, FolderEdit{FolderEdit::New{"gone"}}, cx); });
    EXPECT_EQ(kt::text(tree(), "folder-editor-title"), "New folder in “”");
    ASSERT_TRUE(click("folder-cancel"));
    EXPECT_FALSE(state().folders.edit);
    EXPECT_TRUE(kt::find(tree(), "new-folder"));
}

// Takes Trash out of the workspace's own list while the server keeps its mailbox. The edit is
// started directly, since the Inbox's menu offers no deletion.
TEST_F(SidebarTest, AFolderWithMailAndNoTrashStaysWithTheReason) {
    act([](Workspace& w, auto& cx) {
        std::erase_if(w.folders.list, [](const Folder& f) { return f.role == FolderRole::Trash; });
        workspace::start_folder_edit(w, FolderEdit{FolderEdit::Delete{"in"}}, cx);
        // Set by hand to see the button disabled, and cleared again before manage_folder, because
        // a folder change that is already running keeps another from starting.
        w.folders.busy = true;
        cx.notify();
    });
    EXPECT_TRUE(kt::get(tree(), "folder-save").extras()->disabled);
    act([](Workspace& w, auto& cx) {
        w.folders.busy = false;
        workspace::manage_folder(w, cx);
    });
    run_until([&] { return !state().folders.busy; });
    EXPECT_EQ(state().folders.error, std::string(i18n::english_pane_texts.folder_needs_trash));
    // The editor stays open after the failure, so the reason has a place to show.
    EXPECT_TRUE(state().folders.edit);
}

TEST_F(SidebarTest, MarkAllAsReadClearsTheShownRowsAtOnce) {
    ASSERT_EQ(state().list.rows.size(), 2u);
    ASSERT_TRUE(state().list.rows[0].unread);
    act([](Workspace& w, auto& cx) { workspace::mark_folder_read(w, "in", cx); });
    // Checked before the loop runs again: the shown rows change at once, and the count of changes
    // in flight stays at 1 until the server has answered.
    EXPECT_FALSE(state().list.rows[0].unread);
    EXPECT_FALSE(state().list.rows[1].unread);
    EXPECT_EQ(state().list.changes_in_flight.count(), 1u);
    run_until([&] { return !window->toasts().empty(); });
    EXPECT_EQ(toasts(), std::vector<std::string>{"Marked 2 messages read"});
    EXPECT_EQ(state().list.changes_in_flight.count(), 0u);
    // "$seen" is the JMAP keyword for a read mail, so this proves that the change reached the
    // server and not just the rows.
    EXPECT_TRUE(server.email("m1")->keywords.contains("$seen"));

    // Another folder: nothing changes here before the answer.
    act([](Workspace& w, auto& cx) { workspace::mark_folder_read(w, "w", cx); });
    EXPECT_EQ(state().list.changes_in_flight.count(), 0u);
    // Waits for both the mail on the server and the toast, which need not come together. The first
    // toast is still there, hence two.
    run_until([&] { return server.email("m3")->keywords.contains("$seen") && window->toasts().size() == 2; });
    EXPECT_EQ(toasts().back(), "Marked 1 message read");
}

// The entries get empty tasks, so no timer ends them during the test; what the strip shows follows
// from the entries and their deadlines against the fake clock.
TEST_F(SidebarTest, TheUndoStripShowsTheHeldSendFirstAndAMoveUntilItsDeadline) {
    const auto now = kit.executor.now();
    act([&](Workspace& w, auto& cx) {
        w.undos.move.start({{}, {}, model::SharedText("Archived")}, now + 8s, kit::Task());
        // 4.2 s are left, and the strip rounds up to 5. The send goes before the move although it
        // was started second.
        w.undos.send.start({}, now + 4200ms, kit::Task());
        cx.notify();
    });
    EXPECT_EQ(kt::text(tree(), "undo-text"), "Sending in 5 s");
    EXPECT_EQ(kt::text(tree(), "undo"), "Undo (Z)");
    // Once the send is committed, the move that was waiting behind it takes the strip.
    act([&](Workspace& w, auto& cx) {
        w.undos.send.commit();
        cx.notify();
    });
    EXPECT_EQ(kt::text(tree(), "undo-text"), "Archived");
    act([&](Workspace& w, auto& cx) {
        // The entry is still held, but its deadline is 1 ms in the past, and that alone hides the
        // strip.
        w.undos.move.start({{}, {}, model::SharedText("Archived")}, now - 1ms, kit::Task());
        cx.notify();
    });
    EXPECT_FALSE(kt::find(tree(), "undo-strip"));
}

// One entry shows as current: while the Scheduled pane is open, not the folder or the Starred
// view listed beside it; closing the pane gives the mark back.
TEST_F(SidebarTest, OnlyScheduledShowsAsCurrentWhileItsPaneIsOpen) {
    const auto accent = kit::Theme::light().accent;
    // Lists the marked rows among the four, so a second mark fails as surely as a missing one.
    // folder-1 is never opened here and must not appear.
    const auto marked = [&] {
        std::vector<std::string> ids;
        for (std::string id : {"folder-0", "folder-1", "starred", "later"})
            if (kt::get(tree(), id).style().background == accent) ids.push_back(id);
        return ids;
    };
    for (const char* view : {"folder-0", "starred"}) {
        ASSERT_TRUE(click(view));
        ASSERT_TRUE(click("later"));
        EXPECT_EQ(marked(), std::vector<std::string>{"later"}) << view;
        // Changes just the pane. The view chosen before it is still the list's own, so its row
        // gets the mark back.
        act([](Workspace& w, auto& cx) {
            w.reading.pane = ReaderPane::Reader;
            cx.notify();
        });
        EXPECT_EQ(marked(), std::vector<std::string>{view});
    }
}

TEST_F(SidebarTest, PanesTheSourceLoadAndSignOut) {
    ASSERT_TRUE(click("settings"));
    EXPECT_EQ(state().reading.pane, ReaderPane::Settings);
    // The Settings entry is marked with the selection colour, unlike Scheduled below, which gets
    // the accent of the folder rows.
    EXPECT_EQ(kt::get(tree(), "settings").style().background, kit::Theme::light().selection);
    // A second click on the entry closes the pane.
    ASSERT_TRUE(click("settings"));
    EXPECT_EQ(state().reading.pane, ReaderPane::Reader);
    ASSERT_TRUE(click("later"));
    EXPECT_EQ(state().reading.pane, ReaderPane::Later);
    EXPECT_EQ(kt::get(tree(), "later").style().background, kit::Theme::light().accent);

    // A pane header closes back to the reader.
    auto header = ws.update_in(window.get(),
                               [](Workspace& w, auto& cx) { return w.render_pane_header("Later", cx.theme(), cx); });
    ASSERT_TRUE(kt::click(header, "close-pane"));
    kit.run_until_idle();
    EXPECT_EQ(state().reading.pane, ReaderPane::Reader);

    // A source load outlives no render outside the Source pane.
    act([](Workspace& w, auto& cx) {
        // The pane is the reader at this point, so the next render has to drop the task.
        w.reading.source_task = cx.spawn([](Workspace&, auto&) {});
        cx.notify();
    });
    EXPECT_FALSE(state().reading.source_task);

    ASSERT_TRUE(click("sign-out"));
    // Looks at the last event only, since the first load has already logged its unread count.
    EXPECT_EQ(log.read().events.back(), WorkspaceEvent{WorkspaceEvent::RemoveAccount{}});
}

}  // namespace
}  // namespace velmor::ui
