// The workspace in a real window under Xvfb, driven as a user would with X events: the row
// menu opened by a right click, its icons drawn; "r", "e", "g i" and "c" typed into the list;
// a row dragged onto a sidebar folder; where the keyboard focus goes while the search box is
// edited and when the focused button goes away; the Menu key; the keys of the panes that take the
// reader's side after a click on one of their controls. Screenshots in both themes.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "support/fake_jmap.h"
#include "support/fake_webmail.h"
#include "support/ui/display.h"
#include "support/ui/native_workspace.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "support/ui/x_events.h"
#include "ui/kit/native.h"
#include "ui/workspace/list_loading.h"
#include "ui/workspace/rules_pane.h"

namespace velmor::ui {
namespace {

using ::velmor::test::pump_until;
namespace x = ::velmor::test::x;
using Ids = std::vector<std::string>;

bool whole_text_selected(GtkWidget* text) {
    if (GTK_IS_TEXT_VIEW(text)) {
        GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
        GtkTextIter start, end;
        return gtk_text_buffer_get_selection_bounds(buffer, &start, &end) && gtk_text_iter_is_start(&start) &&
               gtk_text_iter_is_end(&end);
    }
    int start = -1, end = -1;
    return gtk_label_get_selection_bounds(GTK_LABEL(text), &start, &end) && start == 0 &&
           end == g_utf8_strlen(gtk_label_get_text(GTK_LABEL(text)), -1);
}

// The widget that takes the focus of a control: a scrolling text's view, else the control.
GtkWidget* focus_of(GtkWidget* control) {
    return control && GTK_IS_SCROLLED_WINDOW(control) ? gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(control))
                                                      : control;
}

int images_in(GtkWidget* widget) {
    int n = GTK_IS_IMAGE(widget) ? 1 : 0;
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c)) n += images_in(c);
    return n;
}

// The widget named `name` inside `widget`, depth first.
GtkWidget* named_inside(GtkWidget* widget, std::string_view name) {
    if (!widget) return nullptr;
    if (name == gtk_widget_get_name(widget)) return widget;
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = named_inside(c, name)) return found;
    return nullptr;
}

bool focus_inside(GtkWidget* widget) {
    GtkRoot* root = widget ? gtk_widget_get_root(widget) : nullptr;
    GtkWidget* focus = root ? gtk_root_get_focus(root) : nullptr;
    return focus && (focus == widget || gtk_widget_is_ancestor(focus, widget));
}

class WorkspaceOnX : public ::testing::Test {
protected:
    void SetUp() override {
        VELMOR_REQUIRE_DISPLAY();
        if (!x::available()) GTEST_SKIP() << "no xdotool";
        server.add_mailboxes({{"inbox", "Inbox", "inbox"},
                              {"drafts", "Drafts", "drafts"},
                              {"sent", "Sent", "sent"},
                              {"archive", "Archive", "archive"},
                              {"work", "Work", ""}});
        const char* subjects[] = {"Quarterly figures", "Lunch on Friday", "Build is broken", "Holiday plans"};
        for (int i = 0; i < 4; ++i) {
            test::FakeEmail e;
            e.id = "e" + std::to_string(i);
            e.thread_id = "T" + std::to_string(i);
            e.mailbox_ids = {"inbox"};
            e.received_at = "2026-03-09T1" + std::to_string(6 - i) + ":00:00Z";
            e.subject = subjects[i];
            e.from_name = "Ann Lee";
            e.from_email = "ann@example.test";
            e.preview = "A few lines about it";
            e.extra["blobId"] = "raw-" + e.id;
            server.add_email(e);
            server.add_blob("raw-" + e.id, "Subject: " + e.subject + "\r\nFrom: Ann Lee <ann@example.test>\r\n\r\n" +
                                               "A few lines about it\r\n");
        }
        auto client = test::client_for(server);
        client->session_username = "me@example.test";
        shown.emplace(std::move(client), "Workspace", 1100, 700);
        ASSERT_TRUE(pump_until([&] { return shown->mounted("row-3"); }, std::chrono::seconds(20)));
        ASSERT_TRUE(shown->frames(5));
    }
    void TearDown() override { shown.reset(); }

    const Workspace& w() const { return shown->ws.read(); }
    template <class F>
    void act(F f) {
        shown->ws.update_in(shown->window.get(), [&](Workspace& v, kit::Context<Workspace>& cx) { f(v, cx); });
    }
    Ids threads() const {
        Ids out;
        for (const auto& row : w().list.rows) out.push_back(row.thread_id);
        return out;
    }
    GtkWidget* root() const { return GTK_WIDGET(kit::native_window(*shown->window)); }
    std::string folder_row(const std::string& id) const {
        for (std::size_t i = 0; i < w().folders.list.size(); ++i)
            if (w().folders.list[i].id == id) return "folder-" + std::to_string(i);
        return {};
    }
    // A left click on a row: it opens, and the list has the keyboard.
    void open_row(std::size_t ix) {
        const std::string thread = "T" + std::to_string(ix);
        ASSERT_TRUE(x::focus_window(root()));
        ASSERT_TRUE(x::click(shown->widget("row-" + std::to_string(ix))));
        ASSERT_TRUE(pump_until([&] { return w().reading.open_thread == thread; })) << "no click reached row " << ix;
        // The first open starts the web engine, slow under the sanitizers.
        ASSERT_TRUE(pump_until([&] { return w().reading.conversation && !w().reading.conversation_loading; },
                               std::chrono::seconds(30)))
            << (w().reading.conversation_loading ? "still loading" : "nothing loaded");
        ASSERT_TRUE(shown->frames(3));
    }
    // The popover a real right click on row `ix` opens; null when none came up.
    GtkWidget* open_row_menu(std::size_t ix) {
        GtkWidget* menu = nullptr;
        if (!x::focus_window(root()) || !x::click(shown->widget("row-" + std::to_string(ix)), 3)) return nullptr;
        pump_until([&] {
            GtkWidget* p = kit::open_menu_widget(*shown->window);
            if (p && gtk_widget_get_mapped(p) && gtk_widget_get_width(p) > 0) menu = p;
            return menu != nullptr;
        });
        return menu;
    }
    bool box_focused() const { return shown->window->is_focused(w().list.search_input.read().focus_handle()); }
    bool list_focused() const { return shown->window->is_focused(w().focus_handle); }
    const std::string& box_text() const { return w().list.search_input.read().text(); }
    bool menu_shown() const {
        GtkWidget* p = kit::open_menu_widget(*shown->window);
        return p && gtk_widget_get_mapped(p) && gtk_widget_get_width(p) > 0;
    }
    bool keys(std::initializer_list<const char*> presses) {
        for (const char* k : presses)
            if (!x::focus_window(root()) || !x::key(k) || !shown->frames(2)) return false;
        return true;
    }

    // Opens the folder editor on `folder` with a real right click and a real click on the
    // menu's "Rename"; true once the name input is shown.
    ::testing::AssertionResult start_rename(const std::string& folder) {
        if (!x::focus_window(root()) || !x::click(shown->widget(folder_row(folder)), 3))
            return ::testing::AssertionFailure() << "no right click";
        GtkWidget* item = nullptr;
        pump_until([&] {
            item = menu_shown() ? named_inside(kit::open_menu_widget(*shown->window), "rename-folder") : nullptr;
            return item && gtk_widget_get_mapped(item);
        });
        // The release goes to the popover, which holds the pointer: the press and the release
        // are sent one by one.
        if (!item || !test::pump_frames(item, 3) || !x::move_to(item) || !shown->frames(2) || !x::press() ||
            !shown->frames(1) || !x::release())
            return ::testing::AssertionFailure() << "no click on Rename";
        if (!pump_until([&] { return shown->mounted("folder-name") && !menu_shown(); }) || !shown->frames(3))
            return ::testing::AssertionFailure() << "no name input";
        return ::testing::AssertionSuccess();
    }
    std::string mailbox_name(const std::string& id) const {
        for (const auto& m : server.mailboxes())
            if (m.id == id) return m.name;
        return {};
    }

    test::FakeJmapServer server;
    std::optional<test::NativeWorkspace> shown;
};

TEST_F(WorkspaceOnX, ARightClickOpensTheRowMenuWithItsIcons) {
    // The menu draws its icons in the colours of the theme it opens in: it opens once in each.
    for (auto appearance : {kit::Appearance::light, kit::Appearance::dark}) {
        kit::force_appearance(*shown->app, appearance);
        ASSERT_TRUE(shown->frames(3));
        const bool dark = appearance == kit::Appearance::dark;
        // Another row each time: a click where the pointer already is would wait for a move.
        const std::size_t ix = dark ? 2 : 1;
        GtkWidget* menu = open_row_menu(ix);
        ASSERT_TRUE(menu);
        EXPECT_EQ(w().reading.open_thread, "T" + std::to_string(ix)) << "the right press selects the row";
        const kit::Menu* value = shown->window->open_menu_value();
        ASSERT_TRUE(value && value->find("menu-reply") && value->find("move-to-menu"));
        EXPECT_EQ(value->find("menu-reply")->icon, "icons/reply.svg");
        const std::string texts = test::label_texts(menu);
        for (const char* label : {"Reply all", "Archive", "Move to…", "Star", "Tick"})
            EXPECT_NE(texts.find(label), std::string::npos) << label << " in " << texts;
        // The icons are drawn beside the labels: an image in each of the ten entries.
        EXPECT_GE(images_in(menu), 10);
        ASSERT_TRUE(test::pump_frames(menu, 3));
        EXPECT_TRUE(
            kit::save_widget_png(menu, test::screenshot_path(dark ? "row-menu-dark.png" : "row-menu-light.png")));
        EXPECT_TRUE(kit::save_png(
            *shown->window, test::screenshot_path(dark ? "row-menu-window-dark.png" : "row-menu-window-light.png")));
        shown->window->close_menu();
        ASSERT_TRUE(shown->frames(3));
    }
    kit::force_appearance(*shown->app, kit::Appearance::light);
}

TEST_F(WorkspaceOnX, KeysTypedIntoTheListReplyArchiveGoAndCompose) {
    open_row(1);
    ASSERT_TRUE(kit::is_focused_in(shown->window.get(), w().focus_handle)) << "the click gave the list the keys";
    ASSERT_TRUE(keys({"r"}));
    ASSERT_TRUE(pump_until([&] { return w().windows.composer.has_value(); }))
        << (w().reading.conversation ? "loaded" : "none");
    const auto reply = w().windows.composer->view.read().to_draft();
    EXPECT_EQ(reply.subject, "Re: Lunch on Friday");
    ASSERT_FALSE(reply.to.empty());
    EXPECT_EQ(reply.to.front().email, "ann@example.test");
    EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *shown->window, "reply-inline"));

    act([](Workspace& v, auto&) { v.windows.composer.reset(); });
    open_row(2);
    ASSERT_TRUE(keys({"e"}));
    EXPECT_TRUE(pump_until([&] { return threads() == Ids{"T0", "T1", "T3"}; })) << threads().size();
    EXPECT_TRUE(pump_until([&] { return server.email("e2")->mailbox_ids == std::set<std::string>{"archive"}; }));

    // From another folder with the settings pane shown, "g i" comes back to the Inbox's list.
    act([](Workspace& v, auto& cx) {
        v.open_folder("sent", cx);
        v.reading.pane = ReaderPane::Settings;
        cx.focus(v.focus_handle);
    });
    ASSERT_TRUE(shown->frames(3));
    ASSERT_TRUE(x::focus_window(root()));
    ASSERT_TRUE(keys({"g", "i"}));
    EXPECT_TRUE(
        pump_until([&] { return w().list.current_folder == "inbox" && w().reading.pane == ReaderPane::Reader; }));
    ASSERT_TRUE(pump_until([&] { return shown->mounted("row-0") && !w().list.list_loading; }));

    open_row(0);
    ASSERT_TRUE(keys({"c"}));
    ASSERT_TRUE(pump_until([&] { return w().windows.composer.has_value(); }));
    EXPECT_TRUE(
        std::holds_alternative<compose::ComposeMode::New>(w().windows.composer->view.read().to_draft().mode.kind));
}

TEST_F(WorkspaceOnX, ARowDraggedOntoASidebarFolderMovesThere) {
    GtkWidget* source = shown->widget("row-0");
    GtkWidget* target = shown->widget(folder_row("work"));
    ASSERT_TRUE(source && target);
    ASSERT_TRUE(x::focus_window(root()));
    auto step = [&](bool sent) {
        test::pump_frames(root(), 2);
        return sent;
    };
    ASSERT_TRUE(step(x::move_to(source)));
    ASSERT_TRUE(step(x::press()));
    for (int dx : {10, 20, 40}) ASSERT_TRUE(step(x::move_to(source, dx)));
    for (int dx : {-20, 0, 10}) ASSERT_TRUE(step(x::move_to(target, dx)));
    ASSERT_TRUE(x::release());
    EXPECT_TRUE(pump_until([&] { return threads() == Ids{"T1", "T2", "T3"}; }, std::chrono::seconds(5)));
    EXPECT_TRUE(pump_until([&] { return server.email("e0")->mailbox_ids == std::set<std::string>{"work"}; }));
    EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *shown->window, "dragged-to-folder"));
}

// A reload that lands between the press and the release moves the rows under a still pointer:
// the click opens the row under it at the release, as the user sees it then.
TEST_F(WorkspaceOnX, AClickAcrossAReloadOpensTheRowUnderThePointer) {
    GtkWidget* pressed = shown->widget("row-1");
    ASSERT_TRUE(pressed);
    ASSERT_TRUE(x::focus_window(root()));
    // Where the pointer stays: the pressed row's centre, in the window.
    const graphene_point_t centre{gtk_widget_get_width(pressed) / 2.0f, gtk_widget_get_height(pressed) / 2.0f};
    graphene_point_t pointer{};
    ASSERT_TRUE(gtk_widget_compute_point(pressed, root(), &centre, &pointer));
    ASSERT_TRUE(x::move_to(pressed) && shown->frames(2) && x::press() && shown->frames(2));
    test::FakeEmail newest;
    newest.id = "e9";
    newest.thread_id = "T9";
    newest.mailbox_ids = {"inbox"};
    newest.received_at = "2026-03-09T18:00:00Z";
    newest.subject = "Arrived meanwhile";
    newest.from_name = "Bo Chen";
    newest.from_email = "bo@example.test";
    server.add_email(newest);
    act([](Workspace& v, kit::Context<Workspace>& cx) { workspace::reload_list(v, cx); });
    ASSERT_TRUE(pump_until([&] { return threads() == Ids{"T9", "T0", "T1", "T2", "T3"}; }));
    ASSERT_TRUE(shown->frames(3));
    std::optional<std::string> under;
    for (std::size_t i = 0; i < w().list.rows.size() && !under; ++i) {
        GtkWidget* row = shown->widget("row-" + std::to_string(i));
        graphene_point_t in_row{};
        if (row && gtk_widget_compute_point(root(), row, &pointer, &in_row) &&
            gtk_widget_contains(row, in_row.x, in_row.y))
            under = w().list.rows[i].thread_id;
    }
    ASSERT_TRUE(under) << "no row under the pointer";
    ASSERT_TRUE(x::release());
    EXPECT_TRUE(pump_until([&] { return w().reading.open_thread == under; })) << "the click did not open " << *under;
}

TEST_F(WorkspaceOnX, EditingTheSearchBoxKeepsTheKeysInIt) {
    open_row(1);
    ASSERT_TRUE(x::focus_window(root()) && x::click(shown->widget("search")));
    ASSERT_TRUE(pump_until([&] { return box_focused(); }));
    ASSERT_TRUE(x::type("ann") && x::key("Return"));
    ASSERT_TRUE(pump_until([&] { return w().list.search == "ann" && !w().list.list_loading; }));

    // A new query typed over the selected old one: the replaced text never counts as an empty box.
    ASSERT_TRUE(keys({"ctrl+a"}));
    ASSERT_TRUE(x::type("recent"));
    EXPECT_TRUE(pump_until([&] { return box_text() == "recent"; }, std::chrono::seconds(3))) << box_text();
    ASSERT_TRUE(shown->frames(3));
    EXPECT_EQ(w().list.search, "ann") << "the search runs until Enter";
    EXPECT_TRUE(box_focused());

    // Backspaced empty, the search ends at once and the box keeps the keys.
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(x::key("BackSpace"));
    ASSERT_TRUE(pump_until([&] { return box_text().empty() && !w().list.search; }));
    ASSERT_TRUE(x::type("carol"));
    EXPECT_TRUE(pump_until([&] { return box_text() == "carol"; }, std::chrono::seconds(3))) << box_text();
    ASSERT_TRUE(pump_until([&] { return !w().list.list_loading; }));
    ASSERT_TRUE(shown->frames(3));
    EXPECT_TRUE(box_focused());
    EXPECT_FALSE(w().windows.composer) << "no letter ran a list command";
    EXPECT_EQ(threads(), (Ids{"T0", "T1", "T2", "T3"}));
    EXPECT_EQ(server.email("e1")->mailbox_ids, std::set<std::string>{"inbox"});

    // Enter on the empty box, no search running: the list has the keys again.
    ASSERT_TRUE(keys({"ctrl+a", "BackSpace", "Return"}));
    EXPECT_TRUE(pump_until([&] { return list_focused(); }));
    const auto open_before = w().reading.open_thread;
    ASSERT_TRUE(keys({"j"}));
    EXPECT_TRUE(pump_until([&] { return w().reading.open_thread && w().reading.open_thread != open_before; }))
        << "J moved in the list";
    EXPECT_EQ(box_text(), "");
}

TEST_F(WorkspaceOnX, ClearingTheTicksHandsTheKeysToTheList) {
    open_row(0);
    ASSERT_TRUE(keys({"x"}));
    ASSERT_TRUE(pump_until([&] { return w().list.ticked.size() == 1 && shown->mounted("batch-clear"); }));
    ASSERT_TRUE(shown->frames(3));
    ASSERT_TRUE(x::focus_window(root()) && x::click(shown->widget("batch-clear")));
    ASSERT_TRUE(pump_until([&] { return w().list.ticked.empty() && !shown->mounted("batch-clear"); }));
    ASSERT_TRUE(shown->frames(3));
    EXPECT_TRUE(list_focused());
    ASSERT_TRUE(keys({"j", "r"}));
    EXPECT_TRUE(pump_until([&] { return w().reading.open_thread == "T1" && w().windows.composer.has_value(); }));
    EXPECT_EQ(box_text(), "") << "nothing was typed into the search box";
}

TEST_F(WorkspaceOnX, TheMenuKeyOpensTheOpenRowsMenuAndTheCurrentFolders) {
    open_row(2);
    ASSERT_TRUE(keys({"shift+F10"}));
    ASSERT_TRUE(pump_until([&] { return menu_shown(); })) << "no menu from the list";
    const kit::Menu* menu = shown->window->open_menu_value();
    ASSERT_TRUE(menu && menu->find("menu-reply"));
    EXPECT_EQ(gtk_widget_get_parent(kit::open_menu_widget(*shown->window)), shown->widget("row-2"));
    EXPECT_EQ(w().reading.open_thread, "T2");
    EXPECT_TRUE(kit::save_widget_png(kit::open_menu_widget(*shown->window), test::screenshot_path("menu-key-row.png")));
    shown->window->close_menu();
    ASSERT_TRUE(shown->frames(3));

    // In the sidebar (where Tab takes the focus), the Menu key opens the shown folder's menu.
    gtk_widget_grab_focus(shown->widget("new-folder"));
    ASSERT_TRUE(keys({"Menu"}));
    ASSERT_TRUE(pump_until([&] { return menu_shown(); })) << "no menu from the sidebar";
    menu = shown->window->open_menu_value();
    ASSERT_TRUE(menu && menu->find("new-subfolder"));
    EXPECT_EQ(gtk_widget_get_parent(kit::open_menu_widget(*shown->window)), shown->widget(folder_row("inbox")));
    shown->window->close_menu();
    ASSERT_TRUE(shown->frames(3));

    // A folder with no rows has no row to open a menu for.
    act([](Workspace& v, auto& cx) {
        v.open_folder("work", cx);
        cx.focus(v.focus_handle);
    });
    ASSERT_TRUE(pump_until([&] { return !w().list.list_loading && w().list.rows.empty(); }));
    // The key goes where GTK has the focus: the list takes it at a render after the focus was
    // asked for (later on a loaded machine), and until then the sidebar would open its menu.
    ASSERT_TRUE(pump_until([&] {
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(root()));
        GtkWidget* list = shown->widget("conversation-list");
        return focus && list && (focus == list || gtk_widget_is_ancestor(focus, list));
    })) << "the list never took the focus";
    ASSERT_TRUE(keys({"shift+F10"}));
    ASSERT_TRUE(shown->frames(5));
    menu = shown->window->open_menu_value();
    EXPECT_FALSE(menu) << "a menu of " << (menu && menu->find("new-subfolder") ? "a folder" : "something else");
}

// Rename opens with the keys in the name, the caret at its end: what is typed there stays,
// through every render it brings, until Enter saves it or Escape drops it.
TEST_F(WorkspaceOnX, ARenameTypedAtTheEndOfTheNameKeepsWhatWasTyped) {
    const auto& input = w().folders.name_input;
    ASSERT_TRUE(x::focus_window(root()) && x::click(shown->widget("new-folder")));
    ASSERT_TRUE(pump_until([&] { return focus_inside(shown->widget("folder-name")); }));
    ASSERT_TRUE(x::type("Trip") && x::key("Return"));
    ASSERT_TRUE(pump_until([&] { return !folder_row("F1").empty(); })) << "no folder made";
    ASSERT_TRUE(shown->frames(5));
    for (const char* leave : {"Escape", "Return"}) {
        SCOPED_TRACE(leave);
        ASSERT_TRUE(start_rename("F1"));
        EXPECT_TRUE(pump_until([&] { return focus_inside(shown->widget("folder-name")); })) << "Rename gave no focus";
        if (leave == std::string_view("Escape")) {
            EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *shown->window, "folder-rename"));
        }
        ASSERT_TRUE(x::type("Xyz"));
        EXPECT_TRUE(pump_until([&] { return input.read().text() == "TripXyz"; }, std::chrono::seconds(3)))
            << input.read().text();
        ASSERT_TRUE(shown->frames(3));
        EXPECT_EQ(input.read().selection(), kit::TextSelection::caret(7));
        ASSERT_TRUE(x::key(leave));
        EXPECT_TRUE(pump_until([&] { return !w().folders.edit && !w().folders.busy; }));
        EXPECT_FALSE(w().windows.composer) << "a letter ran a list command";
        if (leave == std::string_view("Escape")) {
            EXPECT_EQ(mailbox_name("F1"), "Trip") << "Escape saved the name";
        }
    }
    EXPECT_TRUE(pump_until([&] { return mailbox_name("F1") == "TripXyz"; })) << mailbox_name("F1");
    EXPECT_TRUE(pump_until([&] { return list_focused(); })) << "the list has the keys again";
}

// While the next conversation loads, the reader kept on screen takes no key: its focused button
// hands the focus to the list.
TEST_F(WorkspaceOnX, AKeptReaderTakesNoKey) {
    open_row(1);
    GtkWidget* star = shown->widget("star");
    ASSERT_TRUE(star && gtk_widget_grab_focus(star));
    ASSERT_TRUE(shown->frames(2));
    const bool starred = w().list.rows[1].flagged;
    act([](Workspace& v, kit::Context<Workspace>& cx) {
        v.reading.keep_shown = cx.timer(std::chrono::minutes(1), [](Workspace&, kit::Context<Workspace>&) {});
        cx.notify();
    });
    ASSERT_TRUE(shown->frames(3));
    EXPECT_TRUE(pump_until([&] { return list_focused(); })) << "the focus stayed in the kept reader";
    ASSERT_TRUE(keys({"space", "Return"}));
    ASSERT_TRUE(shown->frames(3));
    EXPECT_EQ(w().list.rows[1].flagged, starred) << "the kept reader's button took a key";
    act([](Workspace& v, kit::Context<Workspace>& cx) {
        v.reading.stop_keeping_shown();
        cx.notify();
    });
}

// The panes that take the reader's side answer the mail keys wherever the focus is in them, while
// the control that has it keeps the keys it uses: a button Enter, a selectable text Ctrl+A.
TEST_F(WorkspaceOnX, APaneKeepsTheMailKeysAfterAClickOnOneOfItsControls) {
    test::FakeWebmail webmail;
    webmail.add_account("me@example.test", {.password = "pw"});
    open_row(1);
    act([&](Workspace& v, auto&) {
        v.webmail.client = std::make_shared<const dovrel::WebmailClient>(dovrel::WebmailClient{
            webmail.base(), webmail.open_session("me@example.test"), "mbx-1", {}, dovrel::signin_agent()});
    });
    using Open = void (*)(Workspace&, kit::Context<Workspace>&);
    const Open settings = [](Workspace& v, kit::Context<Workspace>& cx) { v.toggle_settings_pane(cx); };
    const Open rules = [](Workspace& v, kit::Context<Workspace>& cx) { workspace::open_rules_pane(v, cx); };
    const Open source = [](Workspace& v, kit::Context<Workspace>& cx) { workspace::show_original(v, cx); };
    using State = bool (*)(const Workspace&);
    const State notify = [](const Workspace& v) { return v.settings.notify_new_mail; };
    const State auto_reply = [](const Workspace& v) { return v.rules.auto_reply_on; };
    struct Case {
        const char* what;
        Open open;
        const char* scroll;
        const char* control;  // clicked, so that it has the focus
        const char* key;
        ReaderPane after;  // the pane the key leaves shown
        State toggle = nullptr;  // what a click on the control flips, and the key flips back
        bool selects = false;  // the key selects the control's whole text
        const char* shot = nullptr;  // the window after the key, in both themes
    };
    const Case cases[] = {
        {"Enter on a settings switch", settings, "settings-scroll", "notify-new-mail", "Return", ReaderPane::Settings,
         notify, false, "settings-keys"},
        {"Space on a settings switch", settings, "settings-scroll", "notify-new-mail", "space", ReaderPane::Settings,
         notify},
        {"? in settings", settings, "settings-scroll", "notify-new-mail", "question", ReaderPane::Shortcuts},
        {"Escape in settings", settings, "settings-scroll", "notify-new-mail", "Escape", ReaderPane::Reader},
        {"Enter on a rules switch", rules, "rules-scroll", "vacation-on", "Return", ReaderPane::Rules, auto_reply},
        {"Escape in rules", rules, "rules-scroll", "vacation-on", "Escape", ReaderPane::Reader},
        {"Ctrl+A in the source", source, "source-text", "source-text", "ctrl+a", ReaderPane::Source, nullptr, true},
        {"Escape in the source", source, "source-text", "source-text", "Escape", ReaderPane::Reader},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        act([&](Workspace& v, auto& cx) {
            v.reading.pane = ReaderPane::Reader;
            c.open(v, cx);
        });
        // The rules form is locked until its state has come.
        const auto ready = [&] {
            GtkWidget* control = shown->widget(c.control);
            return control && gtk_widget_is_sensitive(control);
        };
        ASSERT_TRUE(pump_until(ready)) << c.control;
        // A pane just mounted gets its place at the next layout: revealed before it, the control
        // may stand below the window.
        ASSERT_TRUE(shown->frames(3));
        ASSERT_TRUE(shown->reveal(c.scroll, shown->widget(c.control)));
        ASSERT_TRUE(x::focus_window(root()) && x::click(shown->widget(c.control)));
        ASSERT_TRUE(shown->frames(3));
        GtkWidget* control = focus_of(shown->widget(c.control));
        ASSERT_TRUE(control && gtk_widget_has_focus(control)) << "the click gave the control the focus";
        const bool after_click = c.toggle && c.toggle(w());
        if (c.selects) {
            EXPECT_FALSE(whole_text_selected(control)) << "the click selected it all";
        }
        ASSERT_TRUE(keys({c.key}));
        EXPECT_TRUE(pump_until([&] { return w().reading.pane == c.after; })) << int(w().reading.pane);
        if (c.toggle) {
            EXPECT_TRUE(pump_until([&] { return c.toggle(w()) != after_click; })) << "the key worked the control";
        }
        if (c.selects) {
            EXPECT_TRUE(whole_text_selected(control)) << "the key selected the text";
        }
        if (c.shot) {
            EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *shown->window, c.shot));
        }
        EXPECT_EQ(w().reading.open_thread, "T1");
        EXPECT_TRUE(w().list.ticked.empty()) << "Ctrl+A ticked the conversations";
        EXPECT_FALSE(w().windows.composer) << "a key reached the list";
    }
}

}  // namespace
}  // namespace velmor::ui
