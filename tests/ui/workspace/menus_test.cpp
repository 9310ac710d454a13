// The row context menu and the Move-to lists, headless: which items each view offers, their
// icons and languages, and what choosing them does to the selection.
#include "ui/workspace/menus.h"

#include <gtest/gtest.h>

#include "support/ui/list_window.h"
#include "ui/workspace.h"

namespace velmor::ui {
namespace {

namespace kt = kit::test;
using model::FolderRole;
using Labels = std::vector<std::string>;

// A read, unstarred row, so a menu on it says "Star" and "Mark unread" until a test changes the
// flags. The message id comes from the thread: "t1" gives "m-t1".
model::MessageSummary summary(std::string thread) {
    model::MessageSummary r;
    r.id = "m-" + thread;
    r.thread_id = std::move(thread);
    r.from = {{"ann@example.test", "Ann Lee"}};
    r.subject = "Subject " + r.thread_id;
    r.unread = false;
    return r;
}

model::Folder folder(std::string id, std::string name, FolderRole role, std::optional<std::string> parent = {}) {
    model::Folder f;
    f.id = std::move(id);
    f.name = std::move(name);
    f.role = role;
    f.parent_id = std::move(parent);
    return f;
}

// One folder for each role the menus tell apart, plus "plans" inside "work", which the lists have
// to show with its parent as "Work / Plans".
std::vector<model::Folder> every_role() {
    return {folder("inbox", "Inbox", FolderRole::Inbox), folder("drafts", "Drafts", FolderRole::Drafts),
            folder("sent", "Sent", FolderRole::Sent),    folder("archive", "Archive", FolderRole::Archive),
            folder("junk", "Junk", FolderRole::Junk),    folder("trash", "Trash", FolderRole::Trash),
            folder("work", "Work", FolderRole::Custom),  folder("plans", "Plans", FolderRole::Custom, "work")};
}

// The labels of a menu's entries, "—" for a separator.
Labels labels(const kit::Menu& menu) {
    Labels out;
    for (const auto& item : menu.items) out.push_back(item.kind == kit::MenuItem::Kind::separator ? "—" : item.label);
    return out;
}

// The tests set the state with change(), take a menu with menu() and act on it with choose(). Row
// 1, thread t1, is the open conversation and also the row menu() clicks by default, so tests
// without ticks act on that one. A menu keeps the labels and actions it was built with, so after a
// change a test has to take a new one to see the new wording.
class RowMenu : public test::ListWindow {
protected:
    void SetUp() override {
        change([](Workspace& w) {
            w.folders.list = every_role();
            w.list.current_folder = "inbox";
            w.list.list_loading = false;
            w.list.rows = {summary("t0"), summary("t1"), summary("t2")};
            w.reading.open_thread = "t1";
        });
    }
    template <class F>
    void change(F f) {
        ws.update_in(window.get(), [&](Workspace& w, kit::Context<Workspace>&) { f(w); });
        // Rendered again at once, because menu() and the tree lookups read what the window last
        // built, not the workspace's fields.
        window->render();
    }
    // The menu a right click on row `ix` opens now.
    kit::Menu menu(std::size_t ix = 1) {
        // Row ix is list item ix + 1, and the end of the range is exclusive: row 1 is asked for as
        // 2 to 3 and must come back as exactly one item.
        auto built = kt::list_items(*window, "conversations", ix + 1, ix + 2);
        EXPECT_EQ(built.size(), 1u);
        // ASSERT cannot be used in a function that returns a value, so after the failed
        // expectation an empty menu is returned instead of reading front() of an empty list.
        if (built.empty()) return {};
        auto menu = kt::context_menu(*window, built.front(), "row-" + std::to_string(ix));
        EXPECT_TRUE(menu);
        return menu.value_or(kit::Menu{});
    }
    void choose(const kit::Menu& menu, std::string_view id) {
        const kit::MenuItem* item = menu.find(id);
        ASSERT_TRUE(item) << id;
        window->select_menu_item(*item);
        // Choosing an item may start work that finishes later; it is run to its end before the
        // render, so the caller sees the final rows.
        kit.run_until_idle();
        window->render();
    }
};

TEST_F(RowMenu, ItemsFollowTheShownFolderAndTheSelection) {
    const Labels answers{"Open in a new window", "Reply", "Reply all", "Forward", "—"};
    const Labels flags_and_tick{"—", "Star", "Mark unread", "—", "Tick"};
    auto join = [](std::initializer_list<Labels> parts) {
        Labels out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // Each case changes the common starting state through view and lists the whole menu in order,
    // separators included, so an item in the wrong group fails as well as a missing one.
    struct Case {
        const char* name;
        std::function<void(Workspace&)> view;
        Labels items;
    } cases[] = {
        {"inbox", [](Workspace&) {},
         join({answers, {"Archive", "Delete", "Mark as spam", "Move to…"}, flags_and_tick})},
        {"inbox without junk",
         [](Workspace& w) {
             // With no Junk folder there is nowhere to put spam, so that item goes while the
             // others stay.
             std::erase_if(w.folders.list, [](const model::Folder& f) { return f.role == FolderRole::Junk; });
         },
         join({answers, {"Archive", "Delete", "Move to…"}, flags_and_tick})},
        {"drafts", [](Workspace& w) { w.list.current_folder = "drafts"; },
         join({{"Reply", "Reply all", "Forward", "—", "Delete", "Move to…"}, flags_and_tick})},
        {"trash", [](Workspace& w) { w.list.current_folder = "trash"; },
         join({answers, {"Delete forever", "Move to Inbox", "Move to…"}, flags_and_tick})},
        {"junk", [](Workspace& w) { w.list.current_folder = "junk"; },
         join({answers, {"Delete forever", "Not spam", "Move to…"}, flags_and_tick})},
        {"archive", [](Workspace& w) { w.list.current_folder = "archive"; },
         join({answers, {"Delete", "Move to Inbox", "Mark as spam", "Move to…"}, flags_and_tick})},
        {"search over drafts",
         [](Workspace& w) {
             w.list.current_folder = "drafts";
             // The current folder is still Drafts, yet the menu is not the one for drafts: under a
             // search the rows may come from any folder, so the full set of moves is offered. The
             // starred view below does the same.
             w.list.search = "in:drafts";
         },
         join({answers, {"Archive", "Delete", "Move to Inbox", "Mark as spam", "Move to…"}, flags_and_tick})},
        {"starred", [](Workspace& w) { w.list.starred_view = true; },
         join({answers, {"Archive", "Delete", "Move to Inbox", "Mark as spam", "Move to…"}, flags_and_tick})},
        {"two ticked",
         [](Workspace& w) {
             // Replying, forwarding and opening a window need a single conversation, so with two
             // ticked that group is gone, and the last item clears the ticks.
             w.list.ticked = {"t0", "t2"};
         },
         {"Archive", "Delete", "Mark as spam", "Move to…", "—", "Star", "Mark unread", "—", "Clear"}},
        {"one folder",
         [](Workspace& w) {
             w.folders.list = {folder("inbox", "Inbox", FolderRole::Inbox)};
             // A single tick keeps the answer items. With the inbox as the only folder, the items
             // that need another one to move to are gone, while Archive and Delete remain.
             w.list.ticked = {"t1"};
         },
         join({answers, {"Archive", "Delete"}, flags_and_tick})},
    };
    for (const auto& c : cases) {
        // Puts back each field that a case above touches, so the cases do not depend on their
        // order. A new case that changes some other field needs it reset here too.
        change([](Workspace& w) {
            w.folders.list = every_role();
            w.list.current_folder = "inbox";
            w.list.search.reset();
            w.list.starred_view = false;
            w.list.ticked.clear();
        });
        change(c.view);
        EXPECT_EQ(labels(menu()), c.items) << c.name;
    }
}

TEST_F(RowMenu, IconsAndTheMoveToSubmenu) {
    // In Trash the menu offers both "Delete forever" and "Move to Inbox", so their icons are
    // checked along with the rest.
    change([](Workspace& w) { w.list.current_folder = "trash"; });
    const auto shown = menu();
    std::vector<std::string> icons;
    for (const auto& item : shown.items)
        if (item.kind != kit::MenuItem::Kind::separator) icons.push_back(item.icon);
    EXPECT_EQ(icons, (std::vector<std::string>{"icons/external-link.svg", "icons/reply.svg", "icons/reply-all.svg",
                                               "icons/forward.svg", "icons/trash.svg", "icons/inbox.svg",
                                               "icons/folder-input.svg", "icons/star.svg", "icons/mail.svg",
                                               "icons/check.svg"}));
    const kit::MenuItem* move_to = shown.find("move-to-menu");
    ASSERT_TRUE(move_to && move_to->page);
    // Trash is missing because it is the folder being shown.
    EXPECT_EQ(labels(*move_to->page), (Labels{"Inbox", "Drafts", "Sent", "Archive", "Junk", "Work", "Work / Plans"}));
    std::vector<std::string> folder_icons;
    for (const auto& item : move_to->page->items) folder_icons.push_back(item.icon);
    EXPECT_EQ(folder_icons,
              (std::vector<std::string>{"icons/inbox.svg", "icons/file-text.svg", "icons/send.svg", "icons/archive.svg",
                                        "icons/octagon-alert.svg", "icons/folder.svg", "icons/folder.svg"}));

    // A folder of the submenu takes the open conversation there at once.
    choose(shown, "move-to-6");
    // One of the three rows has left the list without a further step: the open t1, as nothing was
    // ticked.
    EXPECT_EQ(w().list.rows.size(), 2u);
    EXPECT_FALSE(w().list.row_of("t1"));
}

TEST_F(RowMenu, StarReadAndTickActOnTheSelectionOfTheClick) {
    // Both flags are mixed across the ticked rows: t0 is starred and t2 is not, t2 is unread and
    // t0 is not. The menu then offers the change that still has something to do, "Star" and "Mark
    // read".
    change([](Workspace& w) {
        w.list.rows[0].flagged = true;
        w.list.rows[2].unread = true;
        w.list.ticked = {"t0", "t2"};
    });
    auto shown = menu();
    EXPECT_EQ(shown.find("menu-star")->label, "Star");
    EXPECT_EQ(shown.find("menu-read")->label, "Mark read");
    EXPECT_EQ(shown.find("menu-read")->icon, "icons/mail-open.svg");
    choose(shown, "menu-star");
    EXPECT_TRUE(w().list.rows[0].flagged && w().list.rows[2].flagged);
    // Row 1 is the open one and the one clicked, but it is not ticked, and the ticks decide.
    EXPECT_FALSE(w().list.rows[1].flagged);
    // Taken anew: now that both ticked rows are starred, the item turns into "Unstar".
    shown = menu();
    EXPECT_EQ(shown.find("menu-star")->label, "Unstar");
    EXPECT_EQ(shown.find("menu-star")->icon, "icons/star-off.svg");
    choose(shown, "menu-read");
    EXPECT_FALSE(w().list.rows[2].unread);

    change([](Workspace& w) { w.popups.open = ReaderPopup::MoveTo; });
    // With two rows ticked this item clears the ticks, and the open Move-to popup closes along
    // with them, since it was about that selection.
    choose(menu(), "menu-tick");
    EXPECT_TRUE(w().list.ticked.empty());
    EXPECT_EQ(w().popups.open, ReaderPopup::None);

    // Without ticks: the open row alone; Star is left alone on a row already starred.
    change([](Workspace& w) { w.list.rows[1].flagged = true; });
    shown = menu();
    EXPECT_EQ(shown.find("menu-star")->label, "Unstar");
    // The star is removed behind the back of a menu that already says "Unstar". Choosing the item
    // must do what its label said, so the row stays unstarred; a plain toggle would star it again.
    change([](Workspace& w) { w.list.rows[1].flagged = false; });
    choose(shown, "menu-star");
    EXPECT_FALSE(w().list.rows[1].flagged) << "the menu asked for Unstar";
    // Nothing is ticked now, so the same item ticks the open row instead of clearing.
    choose(menu(), "menu-tick");
    EXPECT_EQ(w().list.ticked, (std::unordered_set<std::string>{"t1"}));
}

TEST_F(RowMenu, ChineseLabels) {
    change([](Workspace& w) { w.texts = &i18n::chinese_texts; });
    const auto shown = menu();
    EXPECT_EQ(shown.find("menu-open-window")->label, "在新窗口中打开");
    EXPECT_EQ(shown.find("menu-tick")->label, "勾选");
    // Compared with the text table rather than a literal: the menu has to use the same wording as
    // the reply button.
    EXPECT_EQ(shown.find("menu-reply")->label, std::string(i18n::chinese_texts.reply_button));
    // Two ticked rows, one of them unread, switch both items to their other wording: mark as read,
    // and clear the selection.
    change([](Workspace& w) {
        w.list.rows[1].unread = true;
        w.list.ticked = {"t0", "t1"};
    });
    EXPECT_EQ(menu().find("menu-read")->label, "标为已读");
    EXPECT_EQ(menu().find("menu-tick")->label, "取消选择");
}

TEST_F(RowMenu, ThePickerListsTheOtherFoldersAndMovesOnClick) {
    // The popup is opened by setting its state directly, so the picker is tested apart from the
    // button or key that opens it.
    change([](Workspace& w) {
        w.list.ticked = {"t0", "t2"};
        w.popups.open = ReaderPopup::MoveTo;
    });
    const auto* picker = kt::find(window->tree(), "move-menu");
    ASSERT_TRUE(picker);
    // The same names as in the submenu, except that here the inbox is the folder shown and so the
    // one left out.
    EXPECT_EQ(kt::texts(*picker), (Labels{"Drafts", "Sent", "Archive", "Junk", "Trash", "Work", "Work / Plans"}));
    ASSERT_TRUE(kt::click(*window, "move-to-6"));
    kit.run_until_idle();
    // Both ticked conversations moved, three rows less two; t1 stays although it is the open one.
    EXPECT_EQ(w().list.rows.size(), 1u);
    EXPECT_EQ(w().list.rows[0].thread_id, "t1");

    // The only folder is the one being shown, so the picker has nothing to list and says so in a
    // sentence instead of standing empty.
    change([](Workspace& w) {
        w.folders.list = {folder("inbox", "Inbox", FolderRole::Inbox)};
        w.list.ticked = {"t1"};
        w.popups.open = ReaderPopup::MoveTo;
    });
    EXPECT_EQ(kt::text(window->tree(), "move-menu"), "There is no other folder to move it to.");
}

TEST_F(RowMenu, AnEndedWorkspaceGivesTheMenuUnchanged) {
    kit::Menu given;
    given.item("keep", "Keep", [](kit::Window&) {});
    kit::WeakEntity<Workspace> gone;
    {
        auto other = kit.make<Workspace>(
            [&](kit::Context<Workspace>& cx) { return Workspace(nullptr, i18n::english_texts, cx); });
        // Only a weak handle leaves this block. The workspace behind it ends with other, so the
        // handle no longer leads to one.
        gone = other.downgrade();
    }
    // The context comes from the fixture's living workspace, because the call needs one; the ended
    // workspace is the one the menu is asked about, and the given item must come back alone.
    ws.update_in(window.get(), [&](Workspace&, kit::Context<Workspace>& cx) {
        EXPECT_EQ(labels(workspace::render_row_menu(given, gone, *window, cx)), Labels{"Keep"});
    });
}

}  // namespace
}  // namespace velmor::ui
