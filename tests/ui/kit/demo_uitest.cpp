// The demo view mounted in a real window under Xvfb.
#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/ui/demo_view.h"
#include "support/ui/display.h"
#include "support/ui/mounted_view.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "support/ui/x_events.h"
#include "ui/kit/native.h"

namespace velmor::ui::kit {
namespace {

using ::velmor::test::demo::DemoView;
using ::velmor::test::pump_until;

class MountedDemo : public ::velmor::test::MountedView<DemoView> {
protected:
    void SetUp() override {
        WindowOptions options;
        options.title = "Kit demo";
        options.width = 1280;
        options.height = 820;
        options.min_width = 900;
        options.min_height = 560;
        if (!mount([](Context<DemoView>& cx) { return DemoView(cx); }, options, ::velmor::test::demo::bindings()))
            GTEST_SKIP() << "no display (DISPLAY unset)";
        ASSERT_TRUE(pump_until([&] {
            GtkWidget* list = mounted_widget(*window, "conversations");
            return list && gtk_widget_get_mapped(list) && gtk_widget_get_height(list) > 100 && list_items_live(*window, "conversations") > 0;
        }));
    }
    DemoView& v() { return const_cast<DemoView&>(view.read()); }
    void rerender() {
        int before = v().renders;
        view.update([](DemoView& v, auto& cx) {
            v.busy = !v.busy;
            cx.notify();
        });
        ASSERT_TRUE(pump_until([&] { return v().renders > before && !window->render_scheduled(); }));
        ASSERT_TRUE(frames());
    }
    GtkAdjustment* list_adjustment() {
        return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mounted_widget(*window, "conversations")));
    }
    std::filesystem::path shot(const char* name) { return ::velmor::test::screenshot_path(name); }
};

TEST_F(MountedDemo, ARerenderKeepsAnInputsTextCaretAndFocus) {
    GtkWidget* entry = mounted_widget(*window, "search");
    ASSERT_TRUE(entry && GTK_IS_ENTRY(entry));
    gtk_widget_grab_focus(entry);
    gtk_editable_set_text(GTK_EDITABLE(entry), "hello world");
    gtk_editable_set_position(GTK_EDITABLE(entry), 5);
    EXPECT_EQ(v().search.read().text(), "hello world");
    rerender();
    EXPECT_EQ(mounted_widget(*window, "search"), entry);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "hello world");
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry)), 5);
    EXPECT_TRUE(gtk_widget_has_focus(entry) || gtk_widget_is_ancestor(gtk_root_get_focus(gtk_widget_get_root(entry)), entry));
    EXPECT_TRUE(window->is_focused(v().search.read().focus_handle()));
    // The view setting the text does reach the widget.
    v().search.update([](TextInput& input, auto& cx) { input.set_text("from:ann", cx); });
    ASSERT_TRUE(pump_until([&] { return std::string_view(gtk_editable_get_text(GTK_EDITABLE(entry))) == "from:ann"; }));
}

TEST_F(MountedDemo, AHundredThousandItemsBuildOnlyTheVisibleRangeAndKeepTheirScroll) {
    const std::size_t live = list_items_live(*window, "conversations");
    const double viewport = gtk_adjustment_get_page_size(list_adjustment());
    const auto visible = static_cast<std::size_t>(viewport / 34) + 2;
    EXPECT_LE(live, visible + 2 * list_overscan);
    EXPECT_GE(gtk_adjustment_get_upper(list_adjustment()), 34.0 * DemoView::row_count);
    gtk_adjustment_set_value(list_adjustment(), 34.0 * 50000);
    ASSERT_TRUE(pump_until([&] { return mounted_widget(*window, "row-50000") != nullptr; }));
    EXPECT_FALSE(mounted_widget(*window, "row-0"));
    EXPECT_LE(list_items_live(*window, "conversations"), visible + 2 * list_overscan);
    rerender();
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(list_adjustment()), 34.0 * 50000);
    EXPECT_TRUE(mounted_widget(*window, "row-50000"));
}

TEST_F(MountedDemo, ScrollToItemMovesOnlyAsFarAsNeeded) {
    const double viewport = gtk_adjustment_get_page_size(list_adjustment());
    view.update([](DemoView& v, auto& cx) { v.open_row(3, cx); });
    ASSERT_TRUE(frames());
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(list_adjustment()), 0);
    view.update([](DemoView& v, auto& cx) { v.open_row(400, cx); });
    ASSERT_TRUE(pump_until([&] { return gtk_adjustment_get_value(list_adjustment()) > 0; }));
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(list_adjustment()), 401 * 34.0 - viewport);
    view.update([](DemoView& v, auto& cx) { v.open_row(100, cx); });
    ASSERT_TRUE(pump_until([&] { return gtk_adjustment_get_value(list_adjustment()) == 100 * 34.0; }));
}

TEST_F(MountedDemo, KeysReachTheActionsThroughTheFocusedContext) {
    window->focus(v().list_focus);
    ASSERT_TRUE(frames());
    Keystroke g;
    g.key = "g";
    Keystroke t;
    t.key = "t";
    Keystroke j;
    j.key = "j";
    EXPECT_TRUE(window->dispatch_keystroke(j));
    EXPECT_EQ(v().open, 0u);
    EXPECT_TRUE(window->dispatch_keystroke(j));
    EXPECT_TRUE(window->dispatch_keystroke(g));
    EXPECT_TRUE(window->dispatch_keystroke(t));
    EXPECT_EQ(v().open, 0u);
    // In the search input a plain "j" is typing, not a command.
    GtkWidget* entry = mounted_widget(*window, "search");
    gtk_widget_grab_focus(entry);
    ASSERT_TRUE(frames());
    EXPECT_FALSE(window->dispatch_keystroke(j));
    EXPECT_EQ(keystroke_from(GDK_KEY_numbersign, GDK_SHIFT_MASK).text(), "#");
    EXPECT_EQ(keystroke_from(GDK_KEY_A, GDK_SHIFT_MASK).text(), "shift-a");
    EXPECT_EQ(keystroke_from(GDK_KEY_Return, GDK_CONTROL_MASK).text(), "ctrl-enter");
}

TEST_F(MountedDemo, WidgetsReportToTheViewAndShowItsState) {
    GtkWidget* entry = mounted_widget(*window, "search");
    gtk_editable_set_text(GTK_EDITABLE(entry), "from:ann");
    g_signal_emit_by_name(entry, "activate");
    EXPECT_EQ(v().query, "from:ann");
    ASSERT_TRUE(pump_until([&] { return std::string_view(gtk_label_get_text(GTK_LABEL(mounted_widget(*window, "title") ? gtk_widget_get_first_child(mounted_widget(*window, "title")) : nullptr))) == "Search results"; }));

    GtkWidget* refresh = mounted_widget(*window, "refresh");
    ASSERT_TRUE(GTK_IS_BUTTON(refresh));
    g_signal_emit_by_name(refresh, "clicked");
    EXPECT_TRUE(v().busy);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_has_css_class(refresh, "kit-busy"); }));
    EXPECT_EQ(mounted_widget(*window, "refresh"), refresh);
    // A busy button ignores clicks; a disabled one cannot be pressed.
    v().busy = false;
    g_signal_emit_by_name(refresh, "clicked");
    EXPECT_FALSE(v().busy);
    EXPECT_FALSE(gtk_widget_get_sensitive(mounted_widget(*window, "disabled")));

    // The check box is controlled: it shows what the view says, and reports the click.
    GtkWidget* check = mounted_widget(*window, "remember");
    gtk_check_button_set_active(GTK_CHECK_BUTTON(check), TRUE);
    EXPECT_EQ(v().log.back(), "remember on");
    EXPECT_FALSE(gtk_check_button_get_active(GTK_CHECK_BUTTON(check)));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(mounted_widget(*window, "more")), "More actions");
}

TEST_F(MountedDemo, ScreenshotsInTheLightAndTheDarkTheme) {
    view.update([](DemoView& v, auto& cx) {
        v.ticked = {1, 2};
        v.starred = {0, 1};
        v.open_row(2, cx);
    });
    ASSERT_TRUE(pump_until([&] { return mounted_widget(*window, "check-1") != nullptr; }));
    Toast toast;
    toast.text = "Moved 2 conversations to <Archive>";
    toast.button = "Undo";
    toast.persistent = true;
    window->push_toast(toast);
    ASSERT_TRUE(frames(30));
    auto light = save_png(*window, shot("kit-demo-light.png"));
    ASSERT_TRUE(light) << light.error();
    force_appearance(*app, Appearance::dark);
    ASSERT_TRUE(pump_until([&] { return !window->render_scheduled(); }));
    ASSERT_TRUE(frames(30));
    auto dark = save_png(*window, shot("kit-demo-dark.png"));
    ASSERT_TRUE(dark) << dark.error();
    // The row menu: icons beside labels, a separator, a nested page with check marks.
    Menu menu = view.update([&](DemoView& v, Context<DemoView>& cx) {
        v.menu_row = 1;
        return v.row_menu(*window, cx);
    });
    MenuAnchor anchor;
    anchor.at = Point{420, 200};
    window->open_menu(std::move(menu), anchor);
    ASSERT_TRUE(pump_until([&] {
        GtkWidget* p = open_menu_widget(*window);
        return p && gtk_widget_get_mapped(p) && gtk_widget_get_width(p) > 0;
    }));
    ASSERT_TRUE(frames(10));
    auto menu_shot = save_widget_png(open_menu_widget(*window), shot("kit-demo-menu-dark.png"));
    EXPECT_TRUE(menu_shot) << menu_shot.error();
    window->close_menu();
    EXPECT_GT(std::filesystem::file_size(shot("kit-demo-light.png")), 10000u);
    EXPECT_GT(std::filesystem::file_size(shot("kit-demo-dark.png")), 10000u);
}

TEST_F(MountedDemo, ARealRightClickOpensTheRowMenuAtThePointer) {
    if (!::velmor::test::x::available()) GTEST_SKIP() << "no xdotool";
    GtkWidget* row = mounted_widget(*window, "row-1");
    ASSERT_TRUE(row);
    // Another test's window may come up over this one between the raise and the click: once more then.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
        ASSERT_TRUE(::velmor::test::x::click(row, 3, 40, 10));
        opened = pump_until([&] {
            GtkWidget* p = open_menu_widget(*window);
            return p && gtk_widget_get_mapped(p) && gtk_widget_get_width(p) > 0;
        }, std::chrono::seconds(2));
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(v().menu_row, 1u);
    ASSERT_TRUE(frames(5));
    EXPECT_TRUE(window->open_menu_value());
}

}  // namespace
}  // namespace velmor::ui::kit
