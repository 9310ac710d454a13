// Windows that views open, under Xvfb: their own view in a GTK window above the main one, and
// a close request from the window manager that the view can refuse.
#include <adwaita.h>
#include <gtest/gtest.h>

#include <memory>

#include "support/ui/mounted_view.h"
#include "support/ui/screenshots.h"
#include "support/ui/x_events.h"
#include "ui/kit/files.h"

namespace velmor::ui::kit {
namespace {

using ::velmor::test::pump_until;

// Opens a second window from a mounted main one and follows it through its life: creation, refused
// and granted close requests, and release by the program. The sheet's view holds the flag that
// decides whether closing is allowed, and the close rule installed at creation reads it whenever
// the window manager asks. Close requests travel through the X server, so the tests run the loop
// until their effect shows. The tests also check that the main window and the program outlast the
// sheet.
struct Main {
    Element render(Window&, Context<Main>& cx) {
        return div().id("main").size_full().p_px(16).bg(cx.theme().background).child("The main window");
    }
};

// Its flag changes both the text shown and the answer of the close rule; the counter records how
// often that rule was asked.
struct Sheet {
    bool sending = false;
    int asked = 0;
    Element render(Window&, Context<Sheet>& cx) {
        const Theme& theme = cx.theme();
        return div()
            .id("sheet")
            .size_full()
            .flex_col()
            .gap_px(8)
            .p_px(16)
            .bg(theme.background)
            .text_color(theme.text)
            .child(div().text_lg().font_semibold().child("A window of its own"))
            .child(div().text_sm().child(sending ? "Sending… closing waits" : "Ready to close"));
    }
};

// Mounts the main window and adds ways to open a sheet over it, reach its GTK widget and wait
// until it is on screen.
class ViewWindowsOnX : public ::velmor::test::MountedView<Main> {
protected:
    ViewWindow<Sheet> open_sheet(int width = 760, int height = 680) {
        WindowOptions options;
        options.title = "A sheet";
        options.width = width;
        options.height = height;
        options.min_width = 520;
        options.min_height = 420;
        options.transient_for = window->id();
        return open_view_window<Sheet>(*app, options, [](Context<Sheet>& cx) {
            // The rule holds the view weakly, so it does not keep the sheet alive by itself. The
            // answer is copied out of the update into a local that starts as false, which means
            // that closing is allowed unless the view says it is sending.
            cx.window()->set_close_rule([self = cx.weak_entity()](Window&) {
                bool sending = false;
                self.update([&](Sheet& s, auto&) {
                    ++s.asked;
                    sending = s.sending;
                });
                return !sending;
            });
            return Sheet{};
        });
    }
    GtkWidget* native_of(const Window& w) { return GTK_WIDGET(native_window(w)); }
    // The toast the window's overlay shows, with a reference of the caller's.
    static AdwToast* shown_toast(GtkWidget* under) {
        // Searches the widget tree depth first and returns the first toast found, or null when
        // there is none.
        for (GtkWidget* c = gtk_widget_get_first_child(under); c; c = gtk_widget_get_next_sibling(c)) {
            // libadwaita does not export this widget's type, so it is recognised by its type name.
            if (g_strcmp0(G_OBJECT_TYPE_NAME(c), "AdwToastWidget") == 0) {
                AdwToast* toast = nullptr;
                // g_object_get hands out a new reference, which the caller has to release.
                g_object_get(c, "toast", &toast, nullptr);
                return toast;
            }
            if (AdwToast* toast = shown_toast(c)) return toast;
        }
        return nullptr;
    }
    bool shown(const Window& w) {
        return pump_until([&] {
            return native_of(w) && gtk_widget_get_mapped(native_of(w)) && gtk_widget_get_width(native_of(w)) > 0;
        });
    }
};

TEST_F(ViewWindowsOnX, ASheetOpensAboveTheMainWindowRefusesToCloseWhileSendingAndLeavesTheProgramRunning) {
    if (!mount([](auto&) { return Main{}; })) GTEST_SKIP() << "no display";
    if (!::velmor::test::x::available()) GTEST_SKIP() << "no xdotool";
    ASSERT_TRUE(frames());
    auto sheet = open_sheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(shown(*sheet.window));
    GtkWindow* native = native_window(*sheet.window);
    EXPECT_EQ(gtk_window_get_transient_for(native), native_window(*window));
    EXPECT_EQ(gtk_window_get_application(native), gtk_window_get_application(native_window(*window)));
    EXPECT_STREQ(gtk_window_get_title(native), "A sheet");
    int width = 0, height = 0;
    gtk_window_get_default_size(native, &width, &height);
    EXPECT_EQ(width, 760);
    EXPECT_EQ(height, 680);
    EXPECT_TRUE(mounted_widget(*sheet.window, "sheet"));
    ASSERT_TRUE(::velmor::test::pump_frames(native_of(*sheet.window)));
    EXPECT_TRUE(::velmor::test::save_themed_screenshots(*app, *sheet.window, "view-window"));

    sheet.view.update([](Sheet& s, auto& cx) {
        s.sending = true;
        cx.notify();
    });
    // Lets the pending render finish before the close request, so the screenshot taken later shows
    // the sending text.
    ASSERT_TRUE(pump_until([&] { return !sheet.window->render_scheduled(); }));
    ASSERT_TRUE(::velmor::test::x::close_window(native_of(*sheet.window)));
    // The counter proves that the request arrived and was refused. Without it, a window still open
    // could just mean that the request was still on its way.
    ASSERT_TRUE(pump_until([&] { return sheet.view.read().asked == 1; }));
    ASSERT_TRUE(::velmor::test::pump_frames(native_of(*sheet.window)));
    EXPECT_TRUE(sheet.window->is_open());
    EXPECT_TRUE(gtk_widget_get_mapped(native_of(*sheet.window)));
    EXPECT_TRUE(::velmor::test::save_themed_screenshots(*app, *sheet.window, "view-window-sending"));

    // No notify is needed: the close rule reads the field itself, not what was drawn.
    sheet.view.update([](Sheet& s, auto&) { s.sending = false; });
    ASSERT_TRUE(::velmor::test::x::close_window(native_of(*sheet.window)));
    ASSERT_TRUE(pump_until([&] { return !sheet.window->is_open(); }));
    // One refused request and one granted, so the rule ran once for each.
    EXPECT_EQ(sheet.view.read().asked, 2);
    EXPECT_FALSE(app->quitting());
    EXPECT_TRUE(window->is_open());
    EXPECT_EQ(app->windows().size(), 1u);
    EXPECT_TRUE(frames());
}

// The toolkit can dismiss a toast on its own (its timer, the overlay's end) after the window
// closed and the program let the window go: its surface lives on for a turn of the loop.
TEST_F(ViewWindowsOnX, AToastDismissedAfterItsWindowWasLetGoReachesNoWindow) {
    if (!mount([](auto&) { return Main{}; })) GTEST_SKIP() << "no display";
    auto sheet = open_sheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(shown(*sheet.window));
    // The second toast waits behind the first, so the overlay still has one queued when the window
    // closes.
    for (const char* text : {"Archived", "Queued behind it"}) {
        Toast toast = toast_of(Toast::Kind::info, text);
        toast.persistent = true;
        sheet.window->push_toast(std::move(toast));
    }
    ASSERT_TRUE(::velmor::test::pump_frames(native_of(*sheet.window)));
    // This reference keeps the toast alive after its window is gone, so it can still be dismissed
    // below.
    AdwToast* toast = shown_toast(native_of(*sheet.window));
    ASSERT_TRUE(toast);

    std::weak_ptr<Window> let_go = sheet.window;
    sheet.window->close();
    sheet.window.reset();
    // The test's pointer was the last owner. If something else still held the window, the
    // dismissal would reach a living one and the test would prove nothing.
    ASSERT_TRUE(let_go.expired());
    adw_toast_dismiss(toast);
    g_object_unref(toast);
    EXPECT_TRUE(frames());
    EXPECT_EQ(app->windows().size(), 1u);
}

TEST_F(ViewWindowsOnX, ASheetLargerThanTheDisplayShrinksToIt) {
    if (!mount([](auto&) { return Main{}; })) GTEST_SKIP() << "no display";
    // Far more than a display offers, so the size checked below has to come from the monitor and
    // not from the options.
    auto sheet = open_sheet(20000, 20000);
    ASSERT_TRUE(sheet);
    GListModel* monitors = gdk_display_get_monitors(gdk_display_get_default());
    // The list model returns a reference of the caller's own. The geometry is copied into area, so
    // the monitor can be released right after.
    auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
    GdkRectangle area{};
    gdk_monitor_get_geometry(monitor, &area);
    g_object_unref(monitor);
    int width = 0, height = 0;
    gtk_window_get_default_size(native_window(*sheet.window), &width, &height);
    EXPECT_EQ(width, area.width);
    EXPECT_EQ(height, area.height);
    sheet.window->close();
}

}  // namespace
}  // namespace velmor::ui::kit
