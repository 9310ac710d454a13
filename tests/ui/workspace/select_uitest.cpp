// The conversation list column mounted in a real window under Xvfb: a 5,000-conversation folder
// of the fake server paged in and scrolled through, and the rows in both themes.
#include <adwaita.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>

#include "config.h"
#include "support/fake_jmap.h"
#include "support/ui/display.h"
#include "support/ui/list_host.h"
#include "support/ui/native_workspace.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "support/ui/window_shapes.h"
#include "ui/kit/native.h"
#include "ui/kit/uniform_list.h"
#include "ui/workspace/list_loading.h"

namespace velmor::ui {
namespace {

using ::velmor::test::pump_until;

// Each fixture fills its own fake server before it builds the client and window, because the
// workspace starts loading as soon as it is mounted. A test then changes the workspace through
// update_in, waits with pump_until until the state has arrived and no render is scheduled, and
// pumps a few frames so that GTK has allocated sizes. Only after that do widget bounds,
// adjustments and screenshots mean anything. The first fixture mounts the list alone with many
// rows, while the others mount the whole window once for each window shape and check what fits in
// the column.
constexpr std::size_t conversations = 5000;

// The list column on its own, hosted in a ListHost instead of the full window layout. The data is
// a pure function of the row index, so a test can tell from a row's number which features it
// shows.
class MountedList : public ::testing::Test {
protected:
    void SetUp() override {
        VELMOR_REQUIRE_DISPLAY();
        server.add_mailbox({.id = "inbox", .name = "Inbox", .role = "inbox", .parent_id = ""});
        server.add_mailbox({.id = "archive", .name = "Archive", .role = "archive", .parent_id = ""});
        // The moduli differ so that the features fall in changing combinations. Row 0 is unread,
        // flagged, from the long name, from the account's own address, without a preview and with
        // an attachment; row 3 is read and has no subject.
        for (std::size_t i = 0; i < conversations; ++i) {
            test::FakeEmail email;
            email.id = fmt::format("e{}", i);
            email.thread_id = fmt::format("t{}", i);
            email.mailbox_ids = {"inbox"};
            // This assignment replaces the whole keyword set, so the flagged insert has to follow
            // it. Row 9 ends with both keywords, row 36 with the flag alone.
            if (i % 4) email.keywords = {"$seen"};
            if (i % 9 == 0) email.keywords.insert("$flagged");
            // Newest first, 37 minutes apart, so day headers come every few dozen rows.
            const auto at = when::Instant{date::sys_days{date::year{2026} / 3 / 9}} + std::chrono::hours(20) -
                            std::chrono::minutes(37 * i);
            // Row 0 is at 20:00 on March 9, row 32 at 00:16 the same day and row 33 at 23:39 the
            // day before, so the first day holds 33 rows.
            email.received_at = when::utc_text(at);
            email.subject = i % 11 == 3 ? "" : fmt::format("Quarterly report {}", i);
            email.from_name = i % 5 == 0 ? "Alexandra Konstantinopoulou-Whitfield" : "Ann Lee";
            email.from_email = i % 13 == 0 ? "me@example.test" : "ann@example.test";
            email.preview = i % 6 == 0 ? "" : "The figures for the quarter are in and they look better than expected";
            email.has_attachment = i % 7 == 0;
            server.add_email(std::move(email));
        }
        // The whole Inbox: the fake server does not read the header conditions of the splits.
        config::Settings::update([](config::Settings& s) { s.split = "all"; });
        // The account fields are filled in while the test still owns the client, since the emplace
        // below moves it away. The address equals the sender of every thirteenth email.
        auto client = test::client_for(server);
        client->session_username = "me@example.test";
        client->login_email = "me@example.test";
        shown.emplace(
            std::move(client), "Conversation list", 440, 720, i18n::english_texts, [&](test::NativeWorkspace& s) {
                // The host is made by the window's own app and draws from its workspace, so it can
                // only be built inside this callback, once both exist.
                host = s.app->make<test::ListHost>([&](kit::Context<test::ListHost>&) { return test::ListHost{s.ws}; });
                s.window->set_root(host);
            });
    }
    void TearDown() override {
        // The handle goes before the app that made the entity, and the window goes before the
        // server its client talks to.
        host = {};
        shown.reset();
    }
    const Workspace& w() const { return shown->ws.read(); }
    // Once the folders are in, the Inbox's first page.
    void open_inbox() {
        ASSERT_TRUE(pump_until([&] { return !w().folders.list.empty(); }, std::chrono::seconds(20)));
        // The workspace may have opened a folder by itself once the list arrived; the guard keeps
        // this call from starting a second load over it.
        shown->ws.update_in(shown->window.get(), [](Workspace& v, kit::Context<Workspace>& cx) {
            if (!v.list.current_folder) v.open_inbox(cx);
        });
        // Fifty rows alone would not do: the list task must be finished too, or a later load_more
        // could overlap with it.
        ASSERT_TRUE(
            pump_until([&] { return w().list.rows.size() >= 50 && !w().list.list_task(); }, std::chrono::seconds(20)))
            << w().list.rows.size() << " rows, " << w().list.list_error.value_or("no error");
    }
    // The adjustment belongs to the scrolled window and is only borrowed here. Its value, upper
    // bound and page size are all in pixels.
    GtkAdjustment* adjustment() {
        return gtk_scrolled_window_get_vadjustment(
            GTK_SCROLLED_WINDOW(kit::mounted_widget(*shown->window, "conversations")));
    }
    bool frames(int n = 3) { return test::pump_frames(GTK_WIDGET(kit::native_window(*shown->window)), n); }

    test::FakeJmapServer server;
    std::optional<test::NativeWorkspace> shown;
    kit::Entity<test::ListHost> host;
};

TEST_F(MountedList, AFiveThousandConversationFolderScrollsThrough) {
    // The first folder list opens the Inbox; then page after page until the folder is in.
    open_inbox();
    while (w().list.more) {
        // The count is taken before the request so that the assertion below can require progress.
        // A page that added nothing while more stayed set would otherwise keep this loop running
        // forever.
        const std::size_t before = w().list.rows.size();
        shown->ws.update_in(shown->window.get(),
                            [](Workspace& v, kit::Context<Workspace>& cx) { workspace::load_more(v, cx); });
        ASSERT_TRUE(pump_until([&] { return !w().list.more_task; }, std::chrono::seconds(20)));
        ASSERT_GT(w().list.rows.size(), before);
    }
    ASSERT_EQ(w().list.rows.size(), conversations);
    EXPECT_EQ(w().list.total, conversations);
    // The last page is in the state before it is on screen. The upper bound read below covers it
    // only after the pending render and a layout pass.
    ASSERT_TRUE(pump_until([&] { return !shown->window->render_scheduled(); }));
    ASSERT_TRUE(frames());

    // The list scrolls over items, not conversations: day headers take places of their own. With
    // more now false there is no load-more item at the end.
    const auto items = workspace::list_rows(w().list.rows, w().list.more);
    GtkAdjustment* adj = adjustment();
    ASSERT_TRUE(adj);
    // Each item counts 34 pixels, headers included, so the scroll range is known without building
    // the rows.
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_upper(adj), 34.0 * static_cast<double>(items.size()));
    const double viewport = gtk_adjustment_get_page_size(adj);
    // The division drops the fraction, and the 2 covers rows cut off at the top and bottom. A
    // 700-pixel viewport gives 20 + 2 = 22.
    const std::size_t visible = static_cast<std::size_t>(viewport / 34) + 2;
    // Down through the list in screens, then to its end: only the shown rows are built.
    for (double at = 0; at < gtk_adjustment_get_upper(adj); at += 40 * viewport) {
        // Each jump is far longer than what is on screen: with a 680-pixel viewport it covers
        // 27,200 pixels, or 800 items, so no row from the previous stop can be reused in place.
        gtk_adjustment_set_value(adj, at);
        ASSERT_TRUE(frames(2));
        // The overscan counts twice because extra rows may be built both above and below the
        // viewport.
        EXPECT_LE(kit::list_items_live(*shown->window, "conversations"), visible + 2 * kit::list_overscan) << at;
    }
    // GTK clamps the value to the upper bound less the page size, so asking for the upper bound
    // lands on the last full screen.
    gtk_adjustment_set_value(adj, gtk_adjustment_get_upper(adj));
    ASSERT_TRUE(pump_until(
        [&] { return kit::mounted_widget(*shown->window, fmt::format("row-{}", conversations - 1)) != nullptr; }));
    EXPECT_FALSE(kit::mounted_widget(*shown->window, "row-0"));

    // Opening a row from the keyboard's side scrolls it back into view.
    shown->ws.update_in(shown->window.get(),
                        [](Workspace& v, kit::Context<Workspace>& cx) { workspace::open_list_item(v, 10, cx); });
    ASSERT_TRUE(pump_until([&] { return kit::mounted_widget(*shown->window, "row-10") != nullptr; }));
    // Row 10 is item 11, after one day header, and starts at 11 × 34 = 374 pixels. A value under
    // 680 shows that the list really came back from the bottom.
    EXPECT_LT(gtk_adjustment_get_value(adj), 34.0 * 20);
}

TEST_F(MountedList, RowsInTheLightAndTheDarkTheme) {
    open_inbox();
    // This puts the row states side by side in one picture: row 3 ticked without a subject, row 4
    // ticked and unread, row 1 open and the others plain.
    shown->ws.update_in(shown->window.get(), [](Workspace& v, kit::Context<Workspace>& cx) {
        workspace::click_check(v, 3, cx);
        workspace::click_check(v, 4, cx);
        workspace::open_list_item(v, 1, cx);
    });
    ASSERT_TRUE(pump_until([&] {
        return kit::mounted_widget(*shown->window, "check-3") != nullptr && !shown->window->render_scheduled();
    }));
    ASSERT_TRUE(frames(20));
    EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *shown->window, "conversation-list"));
}

// The whole window at each size it allows, with rows ticked: the batch bar's buttons wrap
// inside the list column with their labels whole.
class ListAtWindowSizes : public ::testing::TestWithParam<test::WindowShape> {
protected:
    // The Junk folder is needed for the batch bar to offer its junk button. The Inbox is not
    // opened here by hand; the wait for three rows relies on the workspace opening it.
    void SetUp() override {
        VELMOR_REQUIRE_DISPLAY();
        server.add_mailbox({.id = "inbox", .name = "Inbox", .role = "inbox", .parent_id = ""});
        server.add_mailbox({.id = "archive", .name = "Archive", .role = "archive", .parent_id = ""});
        server.add_mailbox({.id = "junk", .name = "Junk", .role = "junk", .parent_id = ""});
        server.add_daily_emails("inbox", 3, "Quarterly report");
        config::Settings::update([](config::Settings& s) { s.split = "all"; });
        auto client = test::client_for(server);
        client->session_username = "me@example.test";
        // The parameter chooses the texts as well as the size, so label lengths can vary along
        // with the room they have.
        shown.emplace(std::move(client), "Ticked rows", GetParam().width, GetParam().height, GetParam().texts());
        ASSERT_TRUE(pump_until([&] { return shown->ws.read().list.rows.size() == 3; }, std::chrono::seconds(20)));
    }
    void TearDown() override { shown.reset(); }

    test::FakeJmapServer server;
    std::optional<test::NativeWorkspace> shown;
};

TEST_P(ListAtWindowSizes, TheBatchBarsButtonsWrapWhole) {
    shown->ws.update_in(shown->window.get(), [](Workspace& w, kit::Context<Workspace>& cx) {
        // The ticks are written straight into the state with no click behind them, so notify has
        // to ask for the redraw.
        w.list.ticked = {"t0", "t2"};
        cx.notify();
    });
    ASSERT_TRUE(pump_until([&] { return shown->mounted("batch-star") && !shown->window->render_scheduled(); }));
    ASSERT_TRUE(shown->frames(10));
    GtkWidget* column = shown->widget("list-column");
    // The text widget itself is measured, not the element around it, which may be wider than the
    // words.
    GtkWidget* count = test::descendant_named(shown->widget("batch-label"), "label");
    ASSERT_TRUE(count);
    EXPECT_TRUE(test::lies_within(count, column));
    graphene_rect_t count_box{};
    // The count and the buttons are all measured in the column's coordinates, which is what makes
    // their rectangles comparable below.
    ASSERT_TRUE(gtk_widget_compute_bounds(count, column, &count_box));
    for (const char* id : {"batch-all", "batch-clear", "batch-archive", "batch-delete", "batch-junk", "batch-move",
                           "batch-read", "batch-star"}) {
        GtkWidget* button = shown->widget(id);
        ASSERT_TRUE(button) << id;
        EXPECT_TRUE(test::lies_within(button, column)) << id;
        // Lying inside the column is not enough, since a button could fit there with its text cut
        // short.
        EXPECT_TRUE(test::shows_whole_line(test::descendant_named(button, "label"))) << id;
        graphene_rect_t box{};
        ASSERT_TRUE(gtk_widget_compute_bounds(button, column, &box));
        EXPECT_FALSE(graphene_rect_intersection(&box, &count_box, nullptr)) << id << " lies over the count";
    }
    EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *shown->window, "fit-list-ticked-" + GetParam().stem()));
}

// The column keeps its width in the smallest window too, the reading column taking the rest: a
// row beside a long address still shows a readable part of its subject.
TEST_P(ListAtWindowSizes, TheListColumnKeepsItsWidth) {
    ASSERT_TRUE(shown->frames(3));
    // The same exact width is expected for every shape, so the column may neither shrink in a
    // narrow window nor grow in a wide one.
    EXPECT_EQ(gtk_widget_get_width(shown->widget("list-column")), 360);
    GtkWidget* subject = test::label_reading(shown->widget("list-column"), "Quarterly report 1");
    ASSERT_TRUE(subject);
    EXPECT_GE(gtk_widget_get_width(subject), 100);
}

INSTANTIATE_TEST_SUITE_P(WindowShapes, ListAtWindowSizes, ::testing::ValuesIn(test::window_shapes), test::shape_name);

// With many folders the batch bar's Move menu scrolls inside the column instead of running
// past the window's bottom.
class BatchMoveAtWindowSizes : public ListAtWindowSizes {
protected:
    static constexpr std::size_t folders = 25;
    void SetUp() override {
        // The folders must be on the server before the base SetUp mounts the window and loads the
        // folder list. Their sort orders run from 10 to 34.
        for (std::size_t i = 0; i < folders; ++i)
            server.add_mailbox({.id = fmt::format("f{}", i),
                                .name = fmt::format("Project {:02}", i + 1),
                                .role = "",
                                .parent_id = "",
                                .sort_order = i + 10});
        ListAtWindowSizes::SetUp();
    }
};

TEST_P(BatchMoveAtWindowSizes, TheLastFolderIsReachable) {
    shown->ws.update_in(shown->window.get(), [](Workspace& w, kit::Context<Workspace>& cx) {
        w.list.ticked = {"t0"};
        w.popups.open = ReaderPopup::MoveTo;
        cx.notify();
    });
    // Every folder but the Inbox shown.
    const std::string last = fmt::format("move-to-{}", folders + 1);
    // The 25 projects plus Archive and Junk make 27 targets numbered from 0, so the last one is
    // move-to-26.
    ASSERT_TRUE(pump_until([&] { return shown->mounted(last) && !shown->window->render_scheduled(); }));
    ASSERT_TRUE(shown->frames(10));
    GtkWidget* column = shown->widget("list-column");
    GtkWidget* menu = shown->widget("batch-move-menu");
    ASSERT_TRUE(menu && GTK_IS_SCROLLED_WINDOW(menu));
    EXPECT_TRUE(test::lies_within(menu, column));
    EXPECT_TRUE(test::lies_within(shown->widget("batch-star"), column));
    // The rows keep a place under the bar.
    EXPECT_GE(gtk_widget_get_height(shown->widget("conversation-list")), 30);
    // This is the precondition for the scroll check: if the last folder were visible already,
    // revealing it would prove nothing.
    EXPECT_FALSE(test::lies_within(shown->widget(last), menu)) << "so many folders do not fit unscrolled";
    ASSERT_TRUE(shown->reveal("batch-move-menu", shown->widget(last)));
    // The scroll may take effect only in a later frame, so the position is polled instead of read
    // once.
    EXPECT_TRUE(pump_until([&] { return test::lies_within(shown->widget(last), menu); }));
    EXPECT_TRUE(test::save_themed_screenshots(*shown->app, *shown->window, "batch-move-menu-" + GetParam().stem()));
}

// The derived fixture needs its own instantiation. It inherits the setup of ListAtWindowSizes but
// not the tests written for that class.
INSTANTIATE_TEST_SUITE_P(WindowShapes, BatchMoveAtWindowSizes, ::testing::ValuesIn(test::window_shapes),
                         test::shape_name);

}  // namespace
}  // namespace velmor::ui
