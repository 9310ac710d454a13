// Conversation rows dragged onto the sidebar's folders of a mounted workspace over the fake
// server: which conversations a drag carries, where a drop sends them, and drops that do nothing.
#include <gtest/gtest.h>

#include <set>

#include "support/ui/mounted_workspace.h"

namespace velmor::ui {
namespace {

namespace kt = kit::test;
using Ids = std::vector<std::string>;

class Dragging : public test::MountedWorkspace {
protected:
    // Five Inbox conversations, newest first T0..T4.
    void SetUp() override {
        server.add_mailboxes({{"inbox", "Inbox", "inbox"},
                              {"drafts", "Drafts", "drafts"},
                              {"sent", "Sent", "sent"},
                              {"archive", "Archive", "archive"},
                              {"trash", "Trash", "trash"},
                              {"work", "Work", ""}});
        for (int i = 0; i < 5; ++i) {
            test::FakeEmail e;
            e.id = "e" + std::to_string(i);
            e.thread_id = "T" + std::to_string(i);
            e.mailbox_ids = {"inbox"};
            e.received_at = "2025-01-06T1" + std::to_string(9 - i) + ":00:00Z";
            e.subject = "Subject " + e.thread_id;
            server.add_email(e);
        }
        mount();
        settle();
        ASSERT_EQ(threads(), (Ids{"T0", "T1", "T2", "T3", "T4"}));
    }

    std::string folder_row(const std::string& id) const {
        for (std::size_t i = 0; i < state().folders.list.size(); ++i)
            if (state().folders.list[i].id == id) return "folder-" + std::to_string(i);
        ADD_FAILURE() << id;
        return {};
    }
    kit::Element row(std::size_t ix) {
        // Item 0 is the day header.
        auto built = kt::list_items(*window, "conversations", ix + 1, ix + 2);
        EXPECT_EQ(built.size(), 1u);
        return built.empty() ? kit::div() : std::move(built.front());
    }
    // Drags row `ix` onto the folder; true when the folder row took the payload.
    bool drag(std::size_t ix, const std::string& folder) {
        window->render();
        const bool taken = kt::drag_and_drop(*window, row(ix), "row-" + std::to_string(ix), folder_row(folder));
        kit.run_until_idle();
        return taken;
    }
    std::set<std::string> mailboxes_of(const char* email) const { return server.email(email)->mailbox_ids; }
};

TEST_F(Dragging, AnUntickedRowMovesAloneAndATickedOneTakesTheTickedGroup) {
    act([](Workspace& w, auto&) { w.list.ticked = {"T0", "T2", "T3"}; });
    ASSERT_TRUE(drag(1, "work"));
    EXPECT_EQ(threads(), (Ids{"T0", "T2", "T3", "T4"}));
    settle();
    EXPECT_EQ(mailboxes_of("e1"), std::set<std::string>{"work"});

    // A move clears the ticks: the group is ticked again.
    act([](Workspace& w, auto&) { w.list.ticked = {"T0", "T2", "T3"}; });
    window->render();
    const auto preview = kt::drag_preview(*window, row(2), "row-2");
    ASSERT_TRUE(preview);
    EXPECT_EQ(kt::text(*preview), "3 conversations");
    ASSERT_TRUE(drag(2, "archive"));
    EXPECT_EQ(threads(), (Ids{"T4"}));
    settle();
    for (const char* e : {"e0", "e2", "e3"}) EXPECT_EQ(mailboxes_of(e), std::set<std::string>{"archive"}) << e;

    // The only ticked row is dragged alone, under its subject.
    act([](Workspace& w, auto&) { w.list.ticked = {"T4"}; });
    window->render();
    EXPECT_EQ(kt::text(*kt::drag_preview(*window, row(0), "row-0")), "Subject T4");
    ASSERT_TRUE(drag(0, "sent"));
    EXPECT_TRUE(threads().empty());
    settle();
    EXPECT_EQ(mailboxes_of("e4"), std::set<std::string>{"sent"});
}

TEST_F(Dragging, DropsOnTheListedFolderDoNothingButSearchAndStarredRowsGoBack) {
    ASSERT_TRUE(drag(0, "inbox"));
    EXPECT_EQ(threads().size(), 5u);
    settle();
    EXPECT_EQ(mailboxes_of("e0"), std::set<std::string>{"inbox"});

    // Rows of the Starred view, dropped on the Inbox they are in: the move runs anyway.
    act([](Workspace& w, auto& cx) {
        w.list.starred_view = true;
        workspace::drop_on_folder(w, workspace::DraggedThreads::for_row("T1", "Subject T1", false, nullptr), "inbox",
                                  cx);
        workspace::drop_on_folder(w, workspace::DraggedThreads::for_row("T2", "Subject T2", false, nullptr), "drafts",
                                  cx);
        workspace::drop_on_folder(w, workspace::DraggedThreads::for_row("T3", "Subject T3", false, nullptr), "gone",
                                  cx);
        workspace::drop_on_folder(w, workspace::DraggedThreads{}, "work", cx);
    });
    EXPECT_EQ(threads(), (Ids{"T0", "T3", "T4"}));
    settle();
    EXPECT_EQ(mailboxes_of("e1"), std::set<std::string>{"inbox"});
    EXPECT_EQ(mailboxes_of("e2"), std::set<std::string>{"drafts"});
    EXPECT_EQ(mailboxes_of("e3"), std::set<std::string>{"inbox"});
}

}  // namespace
}  // namespace velmor::ui
