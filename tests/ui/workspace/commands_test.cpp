// Every workspace command from its default key on a mounted workspace over the fake server,
// and the order in which Escape steps back.
#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

#include "platform/clock.h"
#include "support/ui/mounted_workspace.h"
#include "ui/actions.h"

namespace velmor::ui {
namespace {

namespace kt = kit::test;
using Ids = std::vector<std::string>;

// Builds a read message that is alone in its thread as far as this fixture goes. The subject comes
// from the thread id, so "T1" gives "Subject T1". It has to be read from e.thread_id, because the
// thread parameter has already been moved from by then.
test::FakeEmail message(std::string id, std::string thread, std::string mailbox, std::string received) {
    test::FakeEmail e;
    e.id = std::move(id);
    e.thread_id = std::move(thread);
    e.mailbox_ids = {std::move(mailbox)};
    e.keywords = {"$seen"};
    e.received_at = std::move(received);
    e.subject = "Subject " + e.thread_id;
    e.from_email = "ann@example.test";
    return e;
}

// Builds a message in the form the reader holds, so a test can put a conversation in place without
// loading it from the server. The thread id is fixed, so these messages belong in a LoadedThread
// for "T2". The subject "Plans" is what the forward case expects back as "Fwd: Plans".
model::MailMessage loaded(std::string id, std::string from) {
    model::MailMessage m;
    m.summary.id = std::move(id);
    m.summary.thread_id = "T2";
    m.summary.from = {{std::move(from), std::nullopt}};
    m.summary.subject = "Plans";
    return m;
}

// GoogleTest creates a new fixture for each test, so a test may remove rows or folders without
// touching the next one. Within a test the state carries over, which is why the longer tests reset
// it or depend on their own order.
class Commands : public test::MountedWorkspace {
protected:
    // An Inbox of three conversations, newest first T1..T3, and a folder of every role. The keys
    // "e", "u", "#" and "z" are tested with the moves (more_test.cpp).
    void SetUp() override {
        // "work" has no role and is added last. The folder editor test relies on that position
        // when it reads server.mailboxes().back().
        server.add_mailboxes({{"inbox", "Inbox", "inbox"},
                              {"archive", "Archive", "archive"},
                              {"drafts", "Drafts", "drafts"},
                              {"sent", "Sent", "sent"},
                              {"junk", "Junk", "junk"},
                              {"trash", "Trash", "trash"},
                              {"work", "Work", ""}});
        // The times fall by an hour from message to message, which gives the newest-first order:
        // T1 is row 0, T2 row 1 and T3 row 2.
        server.add_email(message("a1", "T1", "inbox", "2025-01-06T12:00:00Z"));
        server.add_email(message("b1", "T2", "inbox", "2025-01-06T11:00:00Z"));
        server.add_email(message("c1", "T3", "inbox", "2025-01-06T10:00:00Z"));
        bind_default_keys(kit.app);
        mount();
        settle();
        // Taken once the first load has settled. The mailbox key test compares the whole event
        // list with a single event, so an extra event recorded while mounting would fail it.
        log = log_events();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs on a list
        // that differs from the one it assumes.
        ASSERT_EQ(threads(), (Ids{"T1", "T2", "T3"}));
    }

    bool focused(const kit::FocusHandle& handle) const { return kit::is_focused_in(window.get(), handle); }

    kit::Entity<test::WorkspaceEventLog> log;
};

// Runs a table of cases on one workspace. Each round resets the state, applies the setup, focuses
// the list, presses the keys and checks the result.
TEST_F(Commands, EveryCommandReachesItsOperationFromItsDefaultKey) {
    using Setup = std::function<void(Workspace&)>;
    using Check = std::function<void(const Workspace&)>;
    const Setup nothing = [](Workspace&) {};
    // Sets the open thread but loads no conversation. The "a" case needs this difference: with T1
    // open and nothing loaded, no composer may appear.
    const auto open = [](const char* thread) { return [thread](Workspace& w) { w.reading.open_thread = thread; }; };
    const auto conversation = [](Workspace& w) {
        w.reading.open_thread = "T2";
        w.reading.conversation =
            jmap::LoadedThread{"T2", {loaded("m1", "old@example.test"), loaded("m2", "new@example.test")}, 0};
    };
    const auto opened = [](const char* thread) {
        return [thread](const Workspace& w) { EXPECT_EQ(w.reading.open_thread, thread); };
    };
    // Also expects the reader pane, so the cases that start in Settings prove that going to a
    // folder leaves that pane.
    const auto listing = [](const char* folder) {
        return [folder](const Workspace& w) {
            EXPECT_EQ(w.list.current_folder, folder);
            EXPECT_FALSE(w.list.starred_view);
            EXPECT_EQ(w.reading.pane, ReaderPane::Reader);
        };
    };
    // With an address, the first recipient must match it; with nullopt, the draft must be a new
    // message. The ASSERT lines return from this lambda alone, so a failed check does not stop the
    // loop over the cases.
    const auto composing = [](std::optional<std::string> to) {
        return [to](const Workspace& w) {
            ASSERT_TRUE(w.windows.composer);
            const auto draft = w.windows.composer->view.read().to_draft();
            if (to) {
                ASSERT_FALSE(draft.to.empty());
                EXPECT_EQ(draft.to.front().email, *to);
            } else {
                EXPECT_TRUE(std::holds_alternative<compose::ComposeMode::New>(draft.mode.kind));
            }
        };
    };
    const auto no_composer = [](const Workspace& w) { EXPECT_FALSE(w.windows.composer); };
    const auto settings_pane = [](Workspace& w) { w.reading.pane = ReaderPane::Settings; };

    // A space in keys separates strokes pressed one after the other, as in "g i". The movement
    // cases cover the ends of the list: "j" with nothing open gives T1, "down" on T3 stays on T3,
    // "k" on T1 stays on T1, and "k" from "gone", which is no row, gives T1.
    struct Case {
        const char* keys;
        Setup setup;
        Check check;
    } cases[] = {
        {"j", nothing, opened("T1")},
        {"j", open("T1"), opened("T2")},
        {"down", open("T3"), opened("T3")},
        {"k", open("T1"), opened("T1")},
        {"up", open("T3"), opened("T2")},
        {"k", open("gone"), opened("T1")},
        {"enter", nothing, opened("T1")},
        {"c", nothing, composing(std::nullopt)},
        {"ctrl-n", settings_pane,
         [&](const Workspace& w) {
             composing(std::nullopt)(w);
             EXPECT_EQ(w.reading.pane, ReaderPane::Reader);
         }},
        {"r", conversation, composing("new@example.test")},
        {"a", conversation, composing("new@example.test")},
        {"f", conversation,
         [](const Workspace& w) { EXPECT_EQ(w.windows.composer->view.read().to_draft().subject, "Fwd: Plans"); }},
        {"r", nothing, no_composer},
        {"a", open("T1"), no_composer},
        {"f", nothing, no_composer},
        {"/", nothing, [&](const Workspace& w) { EXPECT_TRUE(focused(w.list.search_input.read().focus_handle())); }},
        {"ctrl-f", nothing,
         [&](const Workspace& w) { EXPECT_TRUE(focused(w.list.search_input.read().focus_handle())); }},
        {"g i", settings_pane, listing("inbox")},
        {"g s", nothing, [](const Workspace& w) { EXPECT_TRUE(w.list.starred_view); }},
        {"g t", nothing, listing("sent")},
        {"g d", nothing, listing("drafts")},
        {"g !", nothing, listing("junk")},
        {"g #", settings_pane, listing("trash")},
        {"?", nothing, [](const Workspace& w) { EXPECT_EQ(w.reading.pane, ReaderPane::Shortcuts); }},
        {"?", [](Workspace& w) { w.reading.pane = ReaderPane::Shortcuts; },
         [](const Workspace& w) { EXPECT_EQ(w.reading.pane, ReaderPane::Reader); }},
        {"ctrl-,", [](Workspace& w) { w.reading.pane = ReaderPane::Shortcuts; },
         [](const Workspace& w) { EXPECT_EQ(w.reading.pane, ReaderPane::Settings); }},
        {"ctrl-,", settings_pane, [](const Workspace& w) { EXPECT_EQ(w.reading.pane, ReaderPane::Reader); }},
        {"x", open("T2"),
         [](const Workspace& w) { EXPECT_EQ(w.list.ticked, (std::unordered_set<std::string>{"T2"})); }},
        {"ctrl-a", nothing,
         [](const Workspace& w) {
             EXPECT_EQ(w.list.ticked, (std::unordered_set<std::string>{"T1", "T2", "T3"}));
         }},
        {"ctrl-a", [](Workspace& w) { w.list.rows.clear(); },
         [](const Workspace& w) { EXPECT_TRUE(w.list.ticked.empty()); }},
        {"s", open("T1"), [](const Workspace& w) { EXPECT_TRUE(w.list.rows.front().flagged); }},
        // Last: a mailbox without an Archive folder.
        {"g e",
         [](Workspace& w) {
             w.reading.pane = ReaderPane::Settings;
             // Takes the folder out of the workspace's own list and leaves the server's alone. The
             // reset in the loop does not put it back itself, so a case added after this one could
             // run without Archive.
             std::erase_if(w.folders.list, [](const model::Folder& f) { return f.role == model::FolderRole::Archive; });
         },
         [](const Workspace& w) {
             // Both values are as they were before the keys, so the command had no effect. The
             // Settings pane makes this visible, since the other "g" cases that start there end in
             // the reader pane.
             EXPECT_EQ(w.list.current_folder, "inbox");
             EXPECT_EQ(w.reading.pane, ReaderPane::Settings);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // Back to the Inbox with nothing open, ticked or composed, the list focused.
        act([&](Workspace& w, auto& cx) {
            w.windows.composer.reset();
            w.close_reader(cx);
            w.reading.open_thread.reset();
            w.list.ticked.clear();
            w.reading.pane = ReaderPane::Reader;
            // Reloads the list when a case has left the Inbox or changed its row count. After the
            // case that clears the rows, the size is 0 and not 3, so the folder is opened again
            // and the "s" case finds a first row to flag.
            if (w.list.current_folder != "inbox" || w.list.rows.size() != 3) {
                w.open_folder("inbox", cx);
            }
        });
        settle();
        // Applied after the settle, so a folder load started by the reset is finished before the
        // setup writes its fields.
        act([&](Workspace& w, auto&) { c.setup(w); });
        // An earlier case can leave the focus elsewhere, as "/" does in the search input, and the
        // next keys would then start from there.
        window->focus(state().focus_handle);
        kit.run_until_idle();
        // The keys must count as handled even where the command has nothing to act on, such as "r"
        // with no conversation. A failure here ends the whole table.
        ASSERT_TRUE(kt::keys(*window, c.keys));
        kit.run_until_idle();
        // Read before settle(), so the expected state has to be in place as soon as the kit is
        // idle.
        c.check(state());
        settle();
    }
}

// The tick action is the workspace's, so it reaches the open conversation from the list.
TEST_F(Commands, TheTickActionTicksTheOpenConversation) {
    window->focus(state().focus_handle);
    // The action is reported as handled although no conversation is open and nothing gets ticked.
    EXPECT_TRUE(window->dispatch<mail::ToggleCheck>());
    EXPECT_TRUE(state().list.ticked.empty());
    act([](Workspace& w, auto&) { w.reading.open_thread = "T3"; });
    window->dispatch<mail::ToggleCheck>();
    EXPECT_EQ(state().list.ticked, (std::unordered_set<std::string>{"T3"}));
    // The anchor follows the ticked row: T3 is the third row, index 2.
    EXPECT_EQ(state().list.anchor(), 2u);
    window->dispatch<mail::ToggleCheck>();
    EXPECT_TRUE(state().list.ticked.empty());
    // An open thread with no row in the list cannot be ticked.
    act([](Workspace& w, auto&) { w.reading.open_thread = "not-loaded"; });
    window->dispatch<mail::ToggleCheck>();
    EXPECT_TRUE(state().list.ticked.empty());
}

TEST_F(Commands, EnterMovesTheFocusToTheReader) {
    window->focus(state().focus_handle);
    ASSERT_TRUE(kt::keys(*window, "enter"));
    kit.run_until_idle();
    EXPECT_EQ(state().reading.open_thread, "T1");
    // The key table checks which thread Enter opens; this adds that the focus leaves the list for
    // the reader.
    EXPECT_TRUE(focused(state().reading.focus));
}

// A row taken out from under the reader (a snooze) hands the reader to the row in its place.
TEST_F(Commands, RemovingTheOpenRowOpensTheOneInItsPlace) {
    // The cases build on each other. Removing T2 from T1, T2, T3 puts T3 at index 1, so T3 opens.
    // Removing T3 leaves no row at index 1, so T1, now the last, opens. Removing T1 empties the
    // list and nothing is open.
    struct Case {
        const char* open;
        std::optional<std::string> then;
    } cases[] = {{"T2", "T3"}, {"T3", "T1"}, {"T1", std::nullopt}};  // middle, then last, then only
    for (const auto& c : cases) {
        act([&](Workspace& w, auto& cx) {
            // An id that is not listed becomes an index one past the last row, so it does not pass
            // for row 0.
            workspace::open_list_item(w, w.list.row_of(c.open).value_or(w.list.rows.size()), cx);
        });
        settle();
        act([&](Workspace& w, auto& cx) { workspace::remove_row(w, c.open, cx); });
        settle();
        EXPECT_EQ(state().reading.open_thread, c.then) << c.open;
    }
    EXPECT_TRUE(state().list.rows.empty());
}

TEST_F(Commands, RefreshForgetsTheLastFailureFirst) {
    client->last_failure = clock::monotonic_now();
    // Moves the time on, so a refresh made now can be told from the one recorded before.
    kit.advance(std::chrono::seconds(5));
    const auto before = state().live.last_refresh;
    window->focus(state().focus_handle);
    ASSERT_TRUE(kt::keys(*window, "f5"));
    // There is no idle run between the key and these checks: the failure has to be cleared and the
    // refresh time changed while the key is being handled.
    EXPECT_FALSE(client->last_failure);
    EXPECT_NE(state().live.last_refresh, before);
    // Set again so that "ctrl-r" has a failure of its own to clear.
    client->last_failure = clock::monotonic_now();
    ASSERT_TRUE(kt::keys(*window, "ctrl-r"));
    EXPECT_FALSE(client->last_failure);
    settle();
}

TEST_F(Commands, MailboxKeysSelectAnotherListedMailboxOnly) {
    // Two accounts, with index 0 as the current one.
    act([](Workspace& w, auto& cx) { w.set_accounts({{"me@example.test", 0}, {"you@example.test", 2}}, 0, cx); });
    window->focus(state().focus_handle);
    // The keys count from 1 and the event from 0. "ctrl-1" names the current account and "ctrl-3"
    // is past the two listed, so neither emits an event, while "ctrl-2" emits SelectAccount{1}.
    // All three still count as handled.
    for (const char* key : {"ctrl-1", "ctrl-3", "ctrl-2"}) ASSERT_TRUE(kt::keys(*window, key)) << key;
    kit.run_until_idle();
    EXPECT_EQ(log.read().events, (std::vector<WorkspaceEvent>{{WorkspaceEvent::SelectAccount{1}}}));
}

TEST_F(Commands, EscapeStepsBackOneLevelAtATime) {
    // Puts every level in place at once. The presses below must undo them in this order: ticks,
    // popup, pane, the confirm_empty prompt, conversation. Most steps also check that the next
    // level is still there, which catches a press that undoes two.
    act([](Workspace& w, auto&) {
        w.reading.open_thread = "T2";
        w.reading.conversation = jmap::LoadedThread{"T2", {loaded("m1", "ann@example.test")}, 0};
        w.list.ticked = {"T1"};
        w.popups.open = ReaderPopup::More;
        w.reading.pane = ReaderPane::Shortcuts;
        w.popups.confirm_empty = true;
    });
    window->focus(state().focus_handle);
    const auto escape = [&] {
        EXPECT_TRUE(kt::keys(*window, "escape"));
        kit.run_until_idle();
    };
    escape();
    EXPECT_TRUE(state().list.ticked.empty());
    // The popup outlives the ticks here because a conversation is loaded; the last part of this
    // test covers the other case.
    EXPECT_EQ(state().popups.open, ReaderPopup::More);
    escape();
    EXPECT_EQ(state().popups.open, ReaderPopup::None);
    EXPECT_EQ(state().reading.pane, ReaderPane::Shortcuts);
    escape();
    EXPECT_EQ(state().reading.pane, ReaderPane::Reader);
    EXPECT_TRUE(state().popups.confirm_empty);
    escape();
    EXPECT_FALSE(state().popups.confirm_empty);
    EXPECT_TRUE(state().reading.conversation);
    escape();
    EXPECT_FALSE(state().reading.conversation);
    EXPECT_TRUE(focused(state().focus_handle));
    // With nothing left to step back from, the key is still handled and changes nothing.
    escape();
    EXPECT_FALSE(state().reading.conversation);

    // Clearing the ticks closes the Move-to menu they had open while no conversation is loaded.
    act([](Workspace& w, auto&) {
        w.list.ticked = {"T1", "T3"};
        w.popups.open = ReaderPopup::MoveTo;
    });
    escape();
    EXPECT_TRUE(state().list.ticked.empty());
    EXPECT_EQ(state().popups.open, ReaderPopup::None);
}

// Escape steps back wherever the focus is inside the workspace: in an input of a pane, on its
// empty area or one of its controls, in the sidebar. The search box first hands the keys to
// the list, and the folder editor closes without saving.
TEST_F(Commands, EscapeStepsBackWhereverTheFocusIs) {
    using Place = void (*)(kit::Window&, const Workspace&);
    // The inputs are focused through their own handles. The other places inside are given to
    // focus_changed by element name, with activation keys for the controls. The last entry removes
    // the focus altogether, and Escape must still reach the workspace.
    const std::pair<const char*, Place> places[] = {
        {"the proxy input",
         [](kit::Window& win, const Workspace& w) { win.focus(w.settings_pane.proxy_input.read().focus_handle()); }},
        {"the signature area",
         [](kit::Window& win, const Workspace& w) {
             win.focus(w.settings_pane.signature_input.read().focus_handle());
         }},
        {"the pane's empty area",
         [](kit::Window& win, const Workspace&) { win.focus_changed(std::nullopt, "settings-scroll"); }},
        {"a settings switch",
         [](kit::Window& win, const Workspace&) {
             win.focus_changed(std::nullopt, "notify-new-mail", kit::FocusKeys::activation);
         }},
        {"the sidebar",
         [](kit::Window& win, const Workspace&) {
             win.focus_changed(std::nullopt, "new-folder", kit::FocusKeys::activation);
         }},
        {"nothing inside", [](kit::Window& win, const Workspace&) { win.blur(); }},
    };
    for (const auto& [what, place] : places) {
        SCOPED_TRACE(what);
        // A toggle opens Settings only from another pane, so each round depends on the Escape of
        // the round before having closed it. The assertion below stops the test if it had not.
        act([](Workspace& w, auto& cx) { w.toggle_settings_pane(cx); });
        ASSERT_EQ(state().reading.pane, ReaderPane::Settings);
        place(*window, state());
        EXPECT_TRUE(kt::keys(*window, "escape"));
        kit.run_until_idle();
        EXPECT_EQ(state().reading.pane, ReaderPane::Reader);
        EXPECT_TRUE(focused(state().focus_handle));
    }

    // In the search box Escape only leaves it; the next one steps back.
    act([](Workspace& w, auto& cx) {
        // The pane is opened first and the search box focused second, so the focus ends up in the
        // box with a level still open behind it.
        w.toggle_settings_pane(cx);
        w.focus_search(cx);
    });
    EXPECT_TRUE(kt::keys(*window, "escape"));
    kit.run_until_idle();
    EXPECT_TRUE(focused(state().focus_handle));
    EXPECT_EQ(state().reading.pane, ReaderPane::Settings);
    EXPECT_TRUE(kt::keys(*window, "escape"));
    kit.run_until_idle();
    EXPECT_EQ(state().reading.pane, ReaderPane::Reader);

    // In the folder editor it closes the editor, and nothing is saved.
    act([](Workspace& w, auto& cx) {
        workspace::start_folder_edit(w, workspace::FolderEdit{workspace::FolderEdit::Rename{"work"}}, cx);
    });
    // Starting the edit has to put the focus in the name input, otherwise the Escape below would
    // not be testing the editor.
    ASSERT_TRUE(focused(state().folders.name_input.read().focus_handle()));
    // Changes the name first, so that a save on closing would show on the server.
    ASSERT_TRUE(type("folder-name", "Work 2"));
    EXPECT_TRUE(kt::keys(*window, "escape"));
    kit.run_until_idle();
    EXPECT_FALSE(state().folders.edit);
    EXPECT_FALSE(state().folders.busy);
    EXPECT_TRUE(focused(state().focus_handle));
    // The last mailbox is "work", the one being renamed, and it keeps its old name.
    EXPECT_EQ(server.mailboxes().back().name, "Work");
}

}  // namespace
}  // namespace velmor::ui
