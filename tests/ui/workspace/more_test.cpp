// The rules of moves (target folders, where Archive and Delete act, the toasts, row removal),
// and a headless workspace over the fake server moving, undoing, reading and starring.
#include "ui/workspace/more.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/json.h"
#include "support/printers.h"
#include "support/ui/mounted_workspace.h"
#include "ui/actions.h"
#include "ui/workspace/list_loading.h"

namespace velmor::ui::workspace {
namespace {

using model::FolderRole;
using Kind = model::MoveTarget::Kind;

model::Folder folder(std::string id, FolderRole role, std::string name = "") {
    model::Folder f;
    f.id = std::move(id);
    f.role = role;
    f.name = std::move(name);
    return f;
}

TEST(MoveRules, TargetsResolveToTheFirstFolderOfTheirRole) {
    const std::vector<model::Folder> folders{
        folder("in", FolderRole::Inbox),  folder("arc", FolderRole::Archive), folder("arc2", FolderRole::Archive),
        folder("bin", FolderRole::Trash), folder("work", FolderRole::Custom),
    };
    // A role without a folder gives nothing, as Junk does here, and deleting forever has no folder
    // at all. A folder target matches by exact id, so "Work" does not find "work", and an empty id
    // finds nothing.
    struct Case {
        model::MoveTarget target;
        std::optional<std::string> folder;
    } cases[] = {
        {{Kind::Archive, {}}, "arc"},
        {{Kind::Trash, {}}, "bin"},
        {{Kind::Inbox, {}}, "in"},
        {{Kind::Junk, {}}, std::nullopt},
        {{Kind::DeleteForever, {}}, std::nullopt},
        {{Kind::Folder, "work"}, "work"},
        {{Kind::Folder, "Work"}, std::nullopt},
        {{Kind::Folder, ""}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_move_target(folders, c.target), c.folder) << int(c.target.kind) << c.target.folder_id;
    EXPECT_EQ(resolve_move_target({}, {Kind::Archive, {}}), std::nullopt);

    EXPECT_EQ(missing_target_word({Kind::Archive, {}}), "archive");
    EXPECT_EQ(missing_target_word({Kind::Trash, {}}), "trash");
    // Only Archive and Trash have words of their own. The others share the general word, whether
    // or not the target holds an id.
    for (Kind kind : {Kind::Junk, Kind::Inbox, Kind::Folder}) EXPECT_EQ(missing_target_word({kind, "x"}), "folder");
}

TEST(MoveRules, WhereArchiveAndDeleteAct) {
    // An empty role stands for a view that shows no single folder; the messages below print it as
    // -1. Archive is not offered in Drafts, Archive, Junk and Trash, and Delete is permanent in
    // the last two only.
    struct Case {
        std::optional<FolderRole> shown;
        bool archives;
        Kind deletes;
    } cases[] = {
        {std::nullopt, true, Kind::Trash},
        {FolderRole::Inbox, true, Kind::Trash},
        {FolderRole::Sent, true, Kind::Trash},
        {FolderRole::Custom, true, Kind::Trash},
        {FolderRole::Drafts, false, Kind::Trash},
        {FolderRole::Archive, false, Kind::Trash},
        {FolderRole::Junk, false, Kind::DeleteForever},
        {FolderRole::Trash, false, Kind::DeleteForever},
    };
    for (const auto& c : cases) {
        const auto commands = folder_commands(c.shown, true);
        EXPECT_EQ(commands.archive, c.archives) << (c.shown ? int(*c.shown) : -1);
        EXPECT_EQ(commands.delete_forever, c.deletes == Kind::DeleteForever) << (c.shown ? int(*c.shown) : -1);
    }
}

TEST(MoveRules, ToastsInBothLanguages) {
    // Each case is given the folder name "Spam". Archive, Trash and deleting forever have fixed
    // texts and leave it out, while Junk, Inbox and a chosen folder put it in quotes.
    struct Case {
        const i18n::Texts& texts;
        model::MoveTarget target;
        const char* toast;
    } cases[] = {
        {i18n::english_texts, {Kind::Archive, {}}, "Archived"},
        {i18n::english_texts, {Kind::Trash, {}}, "Moved to Trash"},
        {i18n::english_texts, {Kind::DeleteForever, {}}, "Deleted forever"},
        {i18n::english_texts, {Kind::Junk, {}}, "Moved to “Spam”"},
        {i18n::english_texts, {Kind::Folder, "f"}, "Moved to “Spam”"},
        {i18n::chinese_texts, {Kind::Inbox, {}}, "已移到「Spam」"},
        {i18n::chinese_texts, {Kind::Archive, {}}, i18n::chinese_texts.archived.data()},
    };
    for (const auto& c : cases) EXPECT_EQ(move_toast_text(c.texts, c.target, "Spam"), c.toast);
    // An empty name still gives a toast, with nothing between the quotes.
    EXPECT_EQ(move_toast_text(i18n::english_texts, {Kind::Folder, "gone"}, ""), "Moved to “”");
}

// Rows are matched by conversation, not by message id: "a" takes rows 0 and 2, "d" takes row 4,
// and the unknown "zz" takes none. Rows 1 and 3 are left.
TEST(MoveRules, RemovingRowsKeepsTheOthersInOrder) {
    std::vector<model::MessageSummary> rows(5);
    const char* threads[] = {"a", "b", "a", "c", "d"};
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].id = std::to_string(i), rows[i].thread_id = threads[i];
    const std::vector<std::string> moved{"a", "d", "zz"};
    remove_rows_of_threads(rows, moved);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "1");
    EXPECT_EQ(rows[1].id, "3");
}

}  // namespace
}  // namespace velmor::ui::workspace

namespace velmor::ui {
namespace {

namespace kt = kit::test;
using namespace std::chrono_literals;
using Kind = model::MoveTarget::Kind;
using Ids = std::vector<std::string>;
using Folders = std::map<std::string, std::set<std::string>>;

test::FakeEmail message(std::string id, std::string thread, std::set<std::string> mailboxes,
                        std::set<std::string> keywords, std::string received) {
    test::FakeEmail e;
    e.id = std::move(id);
    e.thread_id = std::move(thread);
    e.mailbox_ids = std::move(mailboxes);
    e.keywords = std::move(keywords);
    e.received_at = std::move(received);
    // Reads the field because the parameter was moved from above.
    e.subject = "Subject " + e.thread_id;
    return e;
}

// The messages that SetUp() adds. folders_now() and carrying() go through them in this order, so
// expected lists must be written in it too. Messages that a single test adds are not covered by
// either.
const char* const all_messages[] = {"a1", "b1", "b0", "c1", "c0", "d1", "d0"};

class MailWorkspace : public test::MountedWorkspace {
protected:
    // Four Inbox conversations, newest first T1..T4. T2's older message is also in Work and
    // starred; T3 has a reply in Sent; T4's older message is in the Inbox and the Archive.
    void SetUp() override {
        server.add_mailboxes({{"inbox", "Inbox", "inbox"},
                              {"archive", "Archive", "archive"},
                              {"trash", "Trash", "trash"},
                              {"drafts", "Drafts", "drafts"},
                              {"sent", "Sent", "sent"},
                              {"work", "Work", ""}});
        server.add_email(message("a1", "T1", {"inbox"}, {}, "2025-01-06T12:00:00Z"));
        server.add_email(message("b1", "T2", {"inbox"}, {"$seen"}, "2025-01-06T11:00:00Z"));
        server.add_email(message("b0", "T2", {"inbox", "work"}, {"$seen", "$flagged"}, "2025-01-05T11:00:00Z"));
        server.add_email(message("c1", "T3", {"inbox"}, {}, "2025-01-06T10:00:00Z"));
        server.add_email(message("c0", "T3", {"sent"}, {"$seen"}, "2025-01-04T10:00:00Z"));
        server.add_email(message("d1", "T4", {"inbox"}, {"$seen"}, "2025-01-06T09:00:00Z"));
        server.add_email(message("d0", "T4", {"inbox", "archive"}, {"$seen"}, "2025-01-03T09:00:00Z"));
        mount();
        settle();
        // Every test here refers to rows by position or counts on this order, so a wrong start
        // ends the test at once.
        ASSERT_EQ(threads(), (Ids{"T1", "T2", "T3", "T4"}));
    }

    // Until a toast with the text is shown.
    void await_toast(const std::string& text) {
        // Looks through all the toasts shown, since the wanted one need not be the latest.
        run_until([&] {
            const Ids shown = toasts();
            return std::ranges::find(shown, text) != shown.end();
        });
    }
    // With an empty tick list the move acts on the open conversation. It does not settle, so the
    // caller can check the state before the server answers and has to wait for the rest itself.
    void move(Ids tick, model::MoveTarget target) {
        act([&](Workspace& w, auto& cx) {
            w.list.ticked = {tick.begin(), tick.end()};
            workspace::move_selection(w, target, *window, cx);
        });
    }
    // A message that no longer exists has no entry, so a deletion shows up as a difference between
    // two snapshots.
    Folders folders_now() const {
        Folders out;
        for (const char* id : all_messages)
            if (auto e = server.email(id)) out[id] = e->mailbox_ids;
        return out;
    }
    // Unlike folders_now(), this needs every listed message to exist still.
    Ids carrying(const char* keyword) const {
        Ids out;
        for (const char* id : all_messages)
            if (server.email(id)->keywords.contains(keyword)) out.emplace_back(id);
        return out;
    }
};

TEST_F(MailWorkspace, AMoveTakesTheRowsAtOnceAndAFailurePutsThemBack) {
    act([](Workspace& w, auto&) { w.reading.open_thread = "T1"; });
    // Fails only requests that begin with Thread/get, which the move needs to find the messages of
    // its conversations. For the others it returns nothing and the fake answers as usual, so
    // loading the list still works.
    server.set_script([](const boost::json::array& calls) -> std::optional<boost::json::array> {
        if (calls.at(0).at(0).as_string() != "Thread/get") return std::nullopt;
        return json::parse(R"([["error",{"type":"serverFail"},"t"]])")->as_array();
    });
    move({"T2", "T3"}, {Kind::Archive, {}});
    EXPECT_EQ(threads(), (Ids{"T1", "T4"}));
    EXPECT_TRUE(state().list.ticked.empty());
    EXPECT_EQ(state().reading.open_thread, "T1") << "the open conversation was not moved";
    // Two conversations moved together count as one change.
    EXPECT_EQ(state().list.changes_in_flight.count(), 1u);

    await_toast(std::string(i18n::english_texts.error_refused));
    // Removed only after the error has shown, so that the move is sure to have met it.
    server.set_script(nullptr);
    settle();
    EXPECT_EQ(threads(), (Ids{"T1", "T2", "T3", "T4"}));
    EXPECT_FALSE(state().undos.move.held());
}

TEST_F(MailWorkspace, TheListTotalFollowsAMoveAtOnceAndThenTheNextLoad) {
    const auto total_before = state().list.total;
    ASSERT_TRUE(total_before);
    // T2 and T4 have four messages in the Inbox between them, yet the total falls by 2, because it
    // counts conversations.
    move({"T2", "T4"}, {Kind::Archive, {}});
    EXPECT_EQ(state().list.total, *total_before - 2)
        << "the header counts the rows moved away before the server answers";
    run_until([&] { return state().undos.move.held(); });
    settle();
    // The load after the move must replace the count, not take the two off again.
    EXPECT_EQ(state().list.total, *total_before - 2);
    act([](Workspace& w, auto& cx) { workspace::undo(w, cx); });
    await_toast("Undone");
    settle();
    EXPECT_EQ(state().list.total, total_before) << "the load after the undo gives the server's count";
}

TEST_F(MailWorkspace, UndoWithinTheWindowRestoresEveryFolder) {
    const Folders before = folders_now();
    move({"T2", "T4"}, {Kind::Archive, {}});
    run_until([&] { return state().undos.move.held(); });
    EXPECT_EQ(state().undos.move->text.view(), "Archived");
    // Only the Inbox is exchanged for the Archive: b0 keeps Work, and d0, which was in both, is
    // left with the Archive. c0 belongs to T3, which was not ticked.
    EXPECT_EQ(folders_now().at("b0"), (std::set<std::string>{"archive", "work"}));
    EXPECT_EQ(folders_now().at("d0"), std::set<std::string>{"archive"});
    EXPECT_EQ(folders_now().at("c0"), std::set<std::string>{"sent"});

    // Just inside the eight seconds that the record is kept for.
    kit.advance(7900ms);
    ASSERT_TRUE(state().undos.move.held());
    act([](Workspace& w, auto& cx) { workspace::undo(w, cx); });
    // The record is given up when undo starts, before the server answers, so a second undo finds
    // nothing to act on.
    EXPECT_FALSE(state().undos.move.held()) << "the strip goes at once";
    await_toast("Undone");
    settle();
    EXPECT_EQ(folders_now(), before);
    EXPECT_EQ(threads(), (Ids{"T1", "T2", "T3", "T4"}));
}

// Counting from the first move, the second comes at 4 s. At 8 s the first timer would be due, but
// the record now belongs to the second move and must stay until 12 s.
TEST_F(MailWorkspace, TheUndoWindowClosesAfterEightSecondsAndANewerMoveReplacesTheRecord) {
    move({"T1"}, {Kind::Folder, "work"});
    run_until([&] { return state().undos.move.held(); });
    kit.advance(4s);
    move({"T3"}, {Kind::Trash, {}});
    // The first record may still be held, so waiting for held() alone could return too early; the
    // target tells the two apart.
    run_until([&] { return state().undos.move.held() && state().undos.move->target == "trash"; });
    kit.advance(4s);
    EXPECT_TRUE(state().undos.move.held()) << "the first move's timer clears nothing";
    kit.advance(4s);
    EXPECT_FALSE(state().undos.move.held());

    settle();
    // Counted after settling, so any request that follows would come from the undo. With the
    // record gone, undo must send none.
    const auto requests = server.api_requests().size();
    act([](Workspace& w, auto& cx) { workspace::undo(w, cx); });
    settle();
    EXPECT_EQ(server.api_requests().size(), requests);
    EXPECT_EQ(folders_now().at("a1"), std::set<std::string>{"work"});
}

TEST_F(MailWorkspace, TheReaderMovesOnToTheFollowingConversation) {
    // The reader goes to the next conversation, or to the one before when the last is moved, as T4
    // shows. With nothing open and T1 and T3 ticked it opens T2, which stays and follows T1.
    struct Case {
        const char* open;
        Ids tick;
        std::optional<std::string> opened_after;
    } cases[] = {
        {"T2", {}, "T3"},
        {"T4", {}, "T3"},
        {nullptr, {"T1", "T3"}, "T2"},
    };
    for (const auto& c : cases) {
        act([&](Workspace& w, auto&) {
            w.reading.open_thread = c.open ? std::optional<std::string>(c.open) : std::nullopt;
        });
        move(c.tick, {Kind::Folder, "work"});
        EXPECT_EQ(state().reading.open_thread, c.opened_after) << (c.open ? c.open : "ticked");
        // Lets the move finish, since undo needs the record that it leaves behind.
        settle();
        act([](Workspace& w, auto& cx) { workspace::undo(w, cx); });
        settle();
        // The cases share one workspace, so the next may start only when all four rows are back.
        run_until([&] { return threads().size() == 4; });
    }
}

TEST_F(MailWorkspace, TargetsWithoutAFolderAndDeletingForever) {
    // SetUp() adds no Junk folder, so the move is refused before it starts: a toast, no row taken
    // and no change counted.
    move({"T1"}, {Kind::Junk, {}});
    EXPECT_EQ(toasts(), Ids{std::string(i18n::english_texts.error_refused)});
    EXPECT_EQ(threads(), (Ids{"T1", "T2", "T3", "T4"}));
    EXPECT_EQ(state().list.changes_in_flight.count(), 0u);

    server.add_email(message("t1", "T9", {"trash"}, {}, "2025-01-06T08:00:00Z"));
    act([](Workspace& w, auto& cx) { w.open_folder("trash", cx); });
    settle();
    ASSERT_EQ(threads(), Ids{"T9"});
    // The folder shown decides what Delete does, and in Trash it is permanent.
    EXPECT_EQ(workspace::delete_target(state()).kind, Kind::DeleteForever);
    move({"T9"}, workspace::delete_target(state()));
    await_toast("Deleted forever");
    // A permanent deletion cannot be taken back, so no undo is offered.
    EXPECT_FALSE(state().undos.move.held());
    EXPECT_FALSE(server.email("t1"));
}

TEST_F(MailWorkspace, ReadAndStarTogglesSendTheirChanges) {
    // Ticked T1 (unread) and T2 (read): the first press reads both, the next unreads both.
    act([](Workspace& w, auto& cx) {
        w.list.ticked = {"T1", "T2"};
        workspace::toggle_read(w, cx);
    });
    // One unread row among the ticked ones is enough to make the press read them all. The rows
    // change before the server has answered.
    EXPECT_FALSE(state().list.rows[0].unread);
    EXPECT_FALSE(state().list.rows[1].unread);
    settle();
    EXPECT_EQ(carrying("$seen"), (Ids{"a1", "b1", "b0", "c0", "d1", "d0"}));
    act([](Workspace& w, auto& cx) { workspace::toggle_read(w, cx); });
    EXPECT_TRUE(state().list.rows[0].unread && state().list.rows[1].unread);
    settle();
    // b0 is the older message of T2 and not the one its row shows, so it stays read while b1 loses
    // the keyword.
    EXPECT_EQ(carrying("$seen"), (Ids{"b0", "c0", "d1", "d0"})) << "only the rows' messages lose $seen";

    // Nothing ticked, T2 open and still loading: star flags the row's message alone, unstar
    // clears every flagged message of the conversation.
    act([](Workspace& w, auto& cx) {
        w.list.ticked.clear();
        w.reading.open_thread = "T2";
        workspace::toggle_star(w, cx);
    });
    EXPECT_TRUE(state().list.rows[1].flagged);
    settle();
    // b0 was flagged from the start, so b1 is the only one added. Clearing b1 alone would leave
    // the conversation starred, which is why unstarring below has to reach b0 too.
    EXPECT_EQ(carrying("$flagged"), (Ids{"b1", "b0"}));
    act([](Workspace& w, auto& cx) { workspace::toggle_star(w, cx); });
    settle();
    EXPECT_EQ(carrying("$flagged"), Ids{});

    // A read row of a conversation still loading is left alone; an unread one is read.
    const auto requests = server.api_requests().size();
    act([](Workspace& w, auto& cx) {
        w.reading.open_thread = "T4";
        workspace::toggle_read(w, cx);
    });
    // Checked before settling: no change was begun at all, rather than one that has already
    // finished.
    EXPECT_EQ(state().list.changes_in_flight.count(), 0u);
    settle();
    EXPECT_EQ(server.api_requests().size(), requests);
    act([](Workspace& w, auto& cx) {
        w.reading.open_thread = "T3";
        workspace::toggle_read(w, cx);
    });
    EXPECT_FALSE(state().list.rows[2].unread);
    settle();
    EXPECT_TRUE(server.email("c1")->keywords.contains("$seen"));
}

TEST_F(MailWorkspace, TheListKeysAndTheUndoButtonReachTheWorkspace) {
    // The key presses below reach the workspace only with the bindings in place and the focus on
    // it.
    bind_default_keys(kit.app);
    const Folders before = folders_now();
    act([](Workspace& w, auto&) { w.reading.open_thread = "T1"; });
    window->focus(state().focus_handle);
    kit.run_until_idle();

    ASSERT_TRUE(kt::keys(*window, "u"));
    settle();
    EXPECT_TRUE(server.email("a1")->keywords.contains("$seen"));

    // Acts on T1, which is open, because nothing is ticked. Undo is then taken through the button,
    // and further down through its key.
    ASSERT_TRUE(kt::keys(*window, "e"));
    EXPECT_EQ(threads(), (Ids{"T2", "T3", "T4"}));
    run_until([&] { return state().undos.move.held(); });
    ASSERT_TRUE(kt::click(*window, "undo"));
    await_toast("Undone");
    settle();
    EXPECT_EQ(folders_now(), before);

    // The ticked conversation is the one deleted, whichever one the reader has open.
    act([](Workspace& w, auto&) { w.list.ticked = {"T3"}; });
    ASSERT_TRUE(kt::keys(*window, "#"));
    run_until([&] { return state().undos.move.held(); });
    EXPECT_EQ(folders_now().at("c1"), std::set<std::string>{"trash"});
    ASSERT_TRUE(kt::keys(*window, "z"));
    settle();
    run_until([&] { return folders_now() == before; });
}

TEST_F(MailWorkspace, AReloadWantedDuringAChangeRunsAfterItsAnswer) {
    // The jobs start on a later turn of the loop, so both are still out here.
    act([](Workspace& w, auto& cx) {
        w.reading.open_thread = "T1";
        workspace::toggle_star(w, cx);
        w.reading.open_thread = "T3";
        workspace::toggle_star(w, cx);
    });
    // Each toggle counts as a change of its own, unlike a move of several conversations.
    EXPECT_EQ(state().list.changes_in_flight.count(), 2u);
    act([](Workspace& w, auto& cx) { workspace::reload_list(w, cx); });
    // The reload is held back and no list task starts: a list fetched now might not have the two
    // changes yet and would overwrite the rows already shown as starred.
    EXPECT_TRUE(state().list.reload_pending());
    EXPECT_FALSE(state().list.list_task());
    run_until([&] { return state().list.changes_in_flight.count() == 0; });
    EXPECT_FALSE(state().list.reload_pending());
    EXPECT_TRUE(state().list.list_task()) << "the held reload runs after the last answer";
    settle();
    // a1 and c1 come from the two toggles; b0 was flagged from the start.
    EXPECT_EQ(carrying("$flagged"), (Ids{"a1", "b0", "c1"}));

    // A failed star change shows the error and loads the list from the server again.
    server.set_script([](const boost::json::array& calls) -> std::optional<boost::json::array> {
        // Only the change itself fails, so the load that follows the error is answered normally
        // and can bring the true state.
        if (calls.at(0).at(0).as_string() != "Email/set") return std::nullopt;
        return json::parse(R"([["error",{"type":"serverFail"},"s"]])")->as_array();
    });
    act([](Workspace& w, auto& cx) {
        w.reading.open_thread = "T4";
        workspace::toggle_star(w, cx);
    });
    EXPECT_TRUE(state().list.rows[3].flagged);
    await_toast(std::string(i18n::english_texts.error_refused));
    server.set_script(nullptr);
    settle();
    // The star was shown at once and is gone again, because the reload took the server's state for
    // the row.
    EXPECT_FALSE(state().list.rows[3].flagged);
}

TEST_F(MailWorkspace, UndoingAHeldSendNeverReplacesTheComposersWork) {
    compose::ComposeDraft sent;
    sent.subject = "Sent one";
    sent.body = "the text";
    // Both passes run in one workspace and leave messages behind, so each uses ids of its own.
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "busy composer" : "no composer");
        const std::string id = busy ? "E2" : "E1";
        test::FakeEmail outgoing = message(id, "TS" + id, {"sent"}, {"$seen"}, "2025-01-06T13:00:00Z");
        server.add_email(outgoing);
        // The submission is still pending with a send time far ahead, so it can be cancelled.
        server.add_submission({"S" + id, id, "2030-01-01T00:00:00Z", "pending"});
        compose::ComposeDraft writing;
        writing.body = "half a thought";
        act([&](Workspace& w, auto& cx) {
            // The first pass leaves a composer open with the restored draft, so each pass starts
            // by closing it.
            w.windows.composer.reset();
            if (busy) {
                // Typing into the open composer makes it busy with text that would be lost if undo
                // put the sent draft there.
                w.open_composer(compose::ComposeDraft{}, cx);
                w.windows.composer->view.read().body_editor.update(
                    [&](kit::TextInput& body, auto& icx) { body.edited(writing.body, icx); });
            }
            w.undos.send.start({sent, "S" + id}, {}, kit::Task());
            workspace::undo(w, cx);
        });
        EXPECT_FALSE(state().undos.send.held());
        await_toast(busy ? "Sending undone. The message is in Drafts." : "Sending undone");
        EXPECT_EQ(server.submission("S" + id)->undo_status, "canceled");
        // With a composer in use, its text stays and the message goes from Sent to Drafts, where
        // it can be picked up later. Without one, the sent draft opens in a new composer and the
        // server's copy is deleted, so the text does not exist twice.
        if (busy) {
            EXPECT_EQ(state().windows.composer->view.read().to_draft(), writing);
            EXPECT_EQ(server.email(id)->mailbox_ids, std::set<std::string>{"drafts"});
        } else {
            EXPECT_EQ(state().windows.composer->view.read().to_draft(), sent);
            EXPECT_FALSE(server.email(id));
        }
        settle();
    }
}

}  // namespace
}  // namespace velmor::ui
