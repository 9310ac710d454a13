// The demo view mounted in a real window under Xvfb.
#include <adwaita.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/ui/demo_view.h"
#include "support/ui/display.h"
#include "support/ui/mounted_view.h"
#include "support/ui/native_workspace.h"
#include "support/ui/pump.h"
#include "support/ui/screenshots.h"
#include "support/ui/window_shapes.h"
#include "support/ui/x_events.h"
#include "ui/kit/native.h"

namespace velmor::ui::kit {
namespace {

using ::velmor::test::pump_until;
using ::velmor::test::demo::DemoView;

// A native window of that size showing the view.
template <class V>
std::shared_ptr<Window> show_sized(App& app, const Entity<V>& view, int width, int height) {
    WindowOptions options;
    options.width = width;
    options.height = height;
    auto window = app.open_window(options);
    // The root is set before the window is shown, so the window's first frame already has the view
    // to draw.
    window->set_root(view);
    show_native(*window);
    return window;
}

// A press of real X keys in the widget's window, then the wait until `arrived` holds.
bool x_key_until(GtkWidget* widget, const std::string& combo, const std::function<bool()>& arrived) {
    // Keys go to whichever window has the keyboard, so the focus comes first, and a step that
    // fails ends the chain with false. `arrived` has to test something the key changes: a
    // condition that already holds would pass without waiting for the key.
    return ::velmor::test::x::focus_window(widget) && ::velmor::test::x::key(combo) && pump_until(arrived);
}

// The point is in the widget's own coordinates and is cut to whole pixels, so 12.9 becomes 12.
// Button 1 is the left one.
bool x_click_at(GtkWidget* widget, double x, double y) {
    return ::velmor::test::x::click(widget, 1, static_cast<int>(x), static_cast<int>(y));
}

bool x_click_centre(GtkWidget* widget) { return ::velmor::test::x::click(widget); }

// The widget merely picks the window that gets the keyboard. The text then lands in whatever has
// the focus inside that window, which need not be this widget.
bool x_type(GtkWidget* widget, std::string_view text) {
    return ::velmor::test::x::focus_window(widget) && ::velmor::test::x::type(text);
}

// A text area is mounted as a scrolled window under the element's id, with the text view as its
// direct child: a GtkTextView scrolls by itself, so GTK puts no viewport between them. A null or a
// widget of another type gives nullptr, which callers check before use.
GtkTextView* text_view_in(GtkWidget* scroller) {
    return scroller && GTK_IS_SCROLLED_WINDOW(scroller)
               ? GTK_TEXT_VIEW(gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroller)))
               : nullptr;
}

std::string buffer_text(GtkTextView* view) {
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(gtk_text_view_get_buffer(view), &start, &end);
    // FALSE leaves out text that a tag makes invisible, so the result is what a reader could see.
    // GTK hands over a newly allocated string, which is copied and then freed here.
    char* text = gtk_text_buffer_get_text(gtk_text_view_get_buffer(view), &start, &end, FALSE);
    std::string out = text;
    g_free(text);
    return out;
}

// The middle of the first place `needle` is drawn in a text view, in the view's coordinates.
std::optional<graphene_point_t> where_drawn(GtkTextView* view, const char* needle) {
    GtkTextIter start, match, match_end;
    gtk_text_buffer_get_start_iter(gtk_text_view_get_buffer(view), &start);
    if (!gtk_text_iter_forward_search(&start, needle, GTK_TEXT_SEARCH_TEXT_ONLY, &match, &match_end, nullptr))
        return std::nullopt;
    // Goes two characters into the match, so the point lies within the text and not on its edge:
    // for "the plan" it is where the "e" begins.
    gtk_text_iter_forward_chars(&match, 2);
    GdkRectangle r;
    gtk_text_view_get_iter_location(view, &match, &r);
    int x = 0, y = 0;
    // The character's rectangle is in buffer coordinates, which do not change when the view
    // scrolls. A click needs widget coordinates, which do, so the point is converted with half the
    // line's height added.
    gtk_text_view_buffer_to_window_coords(view, GTK_TEXT_WINDOW_WIDGET, r.x, r.y + r.height / 2, &x, &y);
    return graphene_point_t{static_cast<float>(x), static_cast<float>(y)};
}

// Mounts a DemoView in a real window for each test. SetUp ends once the list is mapped, has a
// height and has built rows, so a test can look up row widgets straight away. The window, view and
// app come from the base class, as do mount() and frames().
class MountedDemo : public ::velmor::test::MountedView<DemoView> {
protected:
    void SetUp() override {
        WindowOptions options;
        options.title = "Kit demo";
        options.width = 1280;
        options.height = 820;
        options.min_width = 900;
        options.min_height = 560;
        // mount() gives false when there is no display. A skip raised in SetUp also keeps the
        // test's body from running, so no test goes on without a window.
        if (!mount([](Context<DemoView>& cx) { return DemoView(cx); }, options, ::velmor::test::demo::bindings()))
            GTEST_SKIP() << "no display (DISPLAY unset)";
        ASSERT_TRUE(pump_until([&] {
            GtkWidget* list = mounted_widget(*window, "conversations");
            // Being mapped is not enough. The list needs a real height before it can tell which
            // rows are in sight, and the tests need those rows to exist.
            return list && gtk_widget_get_mapped(list) && gtk_widget_get_height(list) > 100 &&
                   list_items_live(*window, "conversations") > 0;
        }));
    }
    // Gives tests write access to the live view. A field changed this way causes no render, so the
    // widgets keep showing the old state until something else notifies.
    DemoView& v() { return const_cast<DemoView&>(view.read()); }
    // Makes the view render again through a change that the calling tests do not look at: `busy`
    // flips, so a second call flips it back. A failed ASSERT in here leaves this helper and not
    // the test that called it.
    void rerender() {
        int before = v().renders;
        view.update([](DemoView& v, auto& cx) {
            v.busy = !v.busy;
            cx.notify();
        });
        // The render counter proves that a render ran after the update, and the second condition
        // that no further one is waiting. The frames pumped afterwards let GTK lay out the result,
        // so positions can be read.
        ASSERT_TRUE(pump_until([&] { return v().renders > before && !window->render_scheduled(); }));
        ASSERT_TRUE(frames());
    }
    // The id "conversations" names the scrolled window itself. Its vertical adjustment holds the
    // scroll position, the viewport's height and the content's height, in pixels.
    GtkAdjustment* list_adjustment() {
        return gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mounted_widget(*window, "conversations")));
    }
    std::filesystem::path shot(const char* name) { return ::velmor::test::screenshot_path(name); }
    // Looks through the whole log, so an entry left by an earlier step counts as well. It suits
    // waiting for an entry that has not been logged yet.
    bool logged(std::string_view entry) { return std::ranges::find(v().log, entry) != v().log.end(); }
};

TEST_F(MountedDemo, ARerenderKeepsAnInputsTextCaretAndFocus) {
    GtkWidget* entry = mounted_widget(*window, "search");
    ASSERT_TRUE(entry && GTK_IS_ENTRY(entry));
    gtk_widget_grab_focus(entry);
    gtk_editable_set_text(GTK_EDITABLE(entry), "hello world");
    // Puts the caret after "hello". A render that set the text again, even to the same words,
    // could move it.
    gtk_editable_set_position(GTK_EDITABLE(entry), 5);
    // No main loop runs between the two calls: the input's state follows the widget from within
    // the change signal.
    EXPECT_EQ(v().search.read().text(), "hello world");
    rerender();
    // The same pointer means that the render patched the entry in place. A newly built entry would
    // start without the focus and the caret.
    EXPECT_EQ(mounted_widget(*window, "search"), entry);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(entry)), "hello world");
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(entry)), 5);
    // A GtkEntry passes the focus on to the text widget inside it, so the window's focus widget
    // may be a descendant of the entry and not the entry itself.
    EXPECT_TRUE(gtk_widget_has_focus(entry) ||
                gtk_widget_is_ancestor(gtk_root_get_focus(gtk_widget_get_root(entry)), entry));
    EXPECT_TRUE(window->is_focused(v().search.read().focus_handle()));
    // The view setting the text does reach the widget.
    v().search.update([](TextInput& input, auto& cx) { input.set_text("from:ann", cx); });
    ASSERT_TRUE(pump_until([&] { return std::string_view(gtk_editable_get_text(GTK_EDITABLE(entry))) == "from:ann"; }));
}

TEST_F(MountedDemo, AHundredThousandItemsBuildOnlyTheVisibleRangeAndKeepTheirScroll) {
    const std::size_t live = list_items_live(*window, "conversations");
    const double viewport = gtk_adjustment_get_page_size(list_adjustment());
    // Rows are 34 px high. The extra two allow for a row cut off at each end: a viewport of 680 px
    // holds 20 full rows, so up to 22 can be partly in sight.
    const auto visible = static_cast<std::size_t>(viewport / 34) + 2;
    // The list may build some rows beyond the viewport, up to list_overscan above and the same
    // below, hence twice.
    EXPECT_LE(live, visible + 2 * list_overscan);
    // The scroll range covers every row at 34 px, built or not, so the scrollbar has its true
    // length from the start.
    EXPECT_GE(gtk_adjustment_get_upper(list_adjustment()), 34.0 * DemoView::row_count);
    // Row 50000 starts at 50000 × 34 = 1,700,000 px, so this offset puts it at the top of the
    // viewport, far from anything built so far.
    gtk_adjustment_set_value(list_adjustment(), 34.0 * 50000);
    ASSERT_TRUE(pump_until([&] { return mounted_widget(*window, "row-50000") != nullptr; }));
    EXPECT_FALSE(mounted_widget(*window, "row-0"));
    EXPECT_LE(list_items_live(*window, "conversations"), visible + 2 * list_overscan);
    rerender();
    // Compared with the exact offset: a render that lost the position, or rounded it to another
    // row, would fail here.
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(list_adjustment()), 34.0 * 50000);
    EXPECT_TRUE(mounted_widget(*window, "row-50000"));
}

TEST_F(MountedDemo, ARerenderPatchesEachShownItemOverItsOwnWidget) {
    // Another row's widget would have every text and style changed, and be laid out anew.
    ASSERT_TRUE(pump_until([&] { return list_items_live(*window, "conversations") >= 10; }));
    std::vector<std::pair<std::string, GtkWidget*>> shown;
    for (int i = 0; i < 10; ++i) {
        const std::string id = "row-" + std::to_string(i);
        if (GtkWidget* widget = mounted_widget(*window, id)) shown.emplace_back(id, widget);
    }
    ASSERT_EQ(shown.size(), 10u);
    const std::size_t bound = list_items_bound(*window, "conversations");
    rerender();
    // The count of bound items has to grow, or the check of the pointers below would also pass for
    // a render that never reached the list.
    EXPECT_GT(list_items_bound(*window, "conversations"), bound);
    // Unchanged pointers show that the items were matched to their own widgets and not handed out
    // again in another order.
    for (const auto& [id, widget] : shown) EXPECT_EQ(mounted_widget(*window, id), widget) << id;
}

TEST_F(MountedDemo, ARowRecycledForAnotherKeepsItsPartsWidgets) {
    // The parts' ids carry the row number; matched by the full id alone they would all be built anew.
    ASSERT_TRUE(pump_until([&] { return list_items_live(*window, "conversations") >= 10; }));
    // Every built row, the overscan too: the pool hands them out last in, first out.
    std::set<GtkWidget*> subjects;
    for (int i = 0; i < 100; ++i)
        if (GtkWidget* widget = mounted_widget(*window, "subject-" + std::to_string(i))) subjects.insert(widget);
    ASSERT_GE(subjects.size(), 10u);
    // Row 1000 starts at 34,000 px, far outside the range built at the top, so the old rows have
    // to leave and their widgets become free for the new ones.
    gtk_adjustment_set_value(list_adjustment(), 34.0 * 1000);
    ASSERT_TRUE(pump_until([&] { return mounted_widget(*window, "row-1000") != nullptr; }));
    // With row 0 gone, the widgets collected above can be found again in a later row only if they
    // were reused.
    ASSERT_FALSE(mounted_widget(*window, "row-0"));
    int kept = 0;
    // A row that is not built gives null, which is not in the set since nulls were left out above,
    // so it adds nothing. The 200 numbers around row 1000 take in the viewport and the overscan on
    // both sides of it.
    for (int i = 900; i < 1100; ++i) kept += subjects.contains(mounted_widget(*window, "subject-" + std::to_string(i)));
    EXPECT_GE(kept, 10) << "the recycled rows built their subjects anew";
}

TEST_F(MountedDemo, ScrollToItemMovesOnlyAsFarAsNeeded) {
    const double viewport = gtk_adjustment_get_page_size(list_adjustment());
    view.update([](DemoView& v, auto& cx) { v.open_row(3, cx); });
    ASSERT_TRUE(frames());
    // Row 3 is in sight at offset 0, so opening it must leave the list where it is.
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(list_adjustment()), 0);
    view.update([](DemoView& v, auto& cx) { v.open_row(400, cx); });
    ASSERT_TRUE(pump_until([&] { return gtk_adjustment_get_value(list_adjustment()) > 0; }));
    // Row 400 comes in from below and stops at the bottom edge. It ends at 401 × 34 = 13,634 px,
    // and taking off the viewport's height gives the offset at which that edge touches the foot.
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(list_adjustment()), 401 * 34.0 - viewport);
    view.update([](DemoView& v, auto& cx) { v.open_row(100, cx); });
    // Row 100 is now above the viewport, so it comes in at the top edge instead: the offset is
    // where the row starts, 3,400 px.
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
    // The keystrokes are handed to the window directly, past GTK's own key handling, so the result
    // is that of the key bindings alone.
    EXPECT_TRUE(window->dispatch_keystroke(j));
    EXPECT_EQ(v().open, 0u);
    EXPECT_TRUE(window->dispatch_keystroke(j));
    // "g" does nothing by itself, yet counts as handled because it may start a sequence. "t"
    // completes it and moves the open row from 1 back to 0.
    EXPECT_TRUE(window->dispatch_keystroke(g));
    EXPECT_TRUE(window->dispatch_keystroke(t));
    EXPECT_EQ(v().open, 0u);
    // In the search input a plain "j" is typing, not a command.
    GtkWidget* entry = mounted_widget(*window, "search");
    gtk_widget_grab_focus(entry);
    ASSERT_TRUE(frames());
    // False means that no binding took the key, so it is left for the entry to insert.
    EXPECT_FALSE(window->dispatch_keystroke(j));
    // Shift is dropped where it has already made the character, as with "#". A letter is brought
    // to lower case and keeps its Shift, so "A" becomes "shift-a".
    EXPECT_EQ(keystroke_from(GDK_KEY_numbersign, GDK_SHIFT_MASK).text(), "#");
    EXPECT_EQ(keystroke_from(GDK_KEY_A, GDK_SHIFT_MASK).text(), "shift-a");
    EXPECT_EQ(keystroke_from(GDK_KEY_Return, GDK_CONTROL_MASK).text(), "ctrl-enter");
}

TEST_F(MountedDemo, WidgetsReportToTheViewAndShowItsState) {
    GtkWidget* entry = mounted_widget(*window, "search");
    gtk_editable_set_text(GTK_EDITABLE(entry), "from:ann");
    // The signal that a GtkEntry gives on Enter. The view's handler runs within the emission, so
    // the query can be read on the next line without pumping, while the title has to wait for a
    // render.
    g_signal_emit_by_name(entry, "activate");
    EXPECT_EQ(v().query, "from:ann");
    ASSERT_TRUE(pump_until([&] {
        // The widget under the element's id is a container, and its first child is the label with
        // the text.
        return std::string_view(gtk_label_get_text(GTK_LABEL(
                   mounted_widget(*window, "title") ? gtk_widget_get_first_child(mounted_widget(*window, "title"))
                                                    : nullptr))) == "Search results";
    }));

    GtkWidget* refresh = mounted_widget(*window, "refresh");
    ASSERT_TRUE(GTK_IS_BUTTON(refresh));
    g_signal_emit_by_name(refresh, "clicked");
    EXPECT_TRUE(v().busy);
    // The handler has set the flag by now, but the widget gets its busy class from the render,
    // which comes later.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_has_css_class(refresh, "kit-busy"); }));
    EXPECT_EQ(mounted_widget(*window, "refresh"), refresh);
    // A busy button ignores clicks; a disabled one cannot be pressed.
    v().busy = false;
    g_signal_emit_by_name(refresh, "clicked");
    EXPECT_FALSE(v().busy);
    EXPECT_FALSE(gtk_widget_get_sensitive(mounted_widget(*window, "disabled")));

    // The check box is controlled: it shows what the view says, and reports the click.
    GtkWidget* check = mounted_widget(*window, "remember");
    // Acts as the user's toggle: the view logs it but its state still says unchecked, so the
    // button is back to that when the call returns, before any render.
    gtk_check_button_set_active(GTK_CHECK_BUTTON(check), TRUE);
    EXPECT_EQ(v().log.back(), "remember on");
    EXPECT_FALSE(gtk_check_button_get_active(GTK_CHECK_BUTTON(check)));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(mounted_widget(*window, "more")), "More actions");
}

TEST_F(MountedDemo, ScreenshotsInTheLightAndTheDarkTheme) {
    view.update([](DemoView& v, auto& cx) {
        // Row 2 is both ticked and open and row 1 ticked alone, so one picture shows both, along
        // with starred rows.
        v.ticked = {1, 2};
        v.starred = {0, 1};
        v.open_row(2, cx);
    });
    // A tick gives the rows their check boxes, so "check-1" in the window is the sign that the new
    // state has been drawn.
    ASSERT_TRUE(pump_until([&] { return mounted_widget(*window, "check-1") != nullptr; }));
    Toast toast;
    // The angle brackets show in the picture whether the text is taken as it stands or read as
    // markup.
    toast.text = "Moved 2 conversations to <Archive>";
    toast.kind = Toast::Kind::warning;
    toast.button = "Undo";
    // Keeps the toast up through both pictures, however long the theme change takes.
    toast.persistent = true;
    window->push_toast(toast);
    // Enough frames for the toast to finish sliding in, so that it is not caught halfway.
    ASSERT_TRUE(frames(30));
    auto light = save_png(*window, shot("kit-demo-light.png"));
    ASSERT_TRUE(light) << light.error();
    force_appearance(*app, Appearance::dark);
    // The change of theme leads to renders of its own. The picture waits until none is scheduled,
    // and then for the frames that draw them.
    ASSERT_TRUE(pump_until([&] { return !window->render_scheduled(); }));
    ASSERT_TRUE(frames(30));
    auto dark = save_png(*window, shot("kit-demo-dark.png"));
    ASSERT_TRUE(dark) << dark.error();
    // The row menu: icons beside labels, a separator, a nested page with check marks.
    Menu menu = view.update([&](DemoView& v, Context<DemoView>& cx) {
        // No row was pressed in this test, so the row the menu is for is set by hand before the
        // menu is built from it.
        v.menu_row = 1;
        return v.row_menu(*window, cx);
    });
    MenuAnchor anchor;
    anchor.at = Point{420, 200};
    window->open_menu(std::move(menu), anchor);
    ASSERT_TRUE(pump_until([&] {
        // A popover may exist before it has a size, and a picture needs one, so both conditions
        // are waited for.
        GtkWidget* p = open_menu_widget(*window);
        return p && gtk_widget_get_mapped(p) && gtk_widget_get_width(p) > 0;
    }));
    ASSERT_TRUE(frames(10));
    auto menu_shot = save_widget_png(open_menu_widget(*window), shot("kit-demo-menu-dark.png"));
    EXPECT_TRUE(menu_shot) << menu_shot.error();
    window->close_menu();
    // A window that drew nothing makes a very small PNG, so the lower limit catches an empty
    // picture. It says nothing about whether the drawing is right.
    EXPECT_GT(std::filesystem::file_size(shot("kit-demo-light.png")), 10000u);
    EXPECT_GT(std::filesystem::file_size(shot("kit-demo-dark.png")), 10000u);
}

TEST_F(MountedDemo, ARealRightClickOpensTheRowMenuAtThePointer) {
    if (!::velmor::test::x::available()) GTEST_SKIP() << "no xdotool";
    GtkWidget* row = mounted_widget(*window, "row-1");
    ASSERT_TRUE(row);
    // Button 3 is the right one; the point is 40 px across and 10 px down from the row's corner.
    ASSERT_TRUE(::velmor::test::x::click(row, 3, 40, 10));
    ASSERT_TRUE(pump_until([&] {
        GtkWidget* p = open_menu_widget(*window);
        return p && gtk_widget_get_mapped(p) && gtk_widget_get_width(p) > 0;
    }));
    // The press told the view which row the menu belongs to, which the test with the pictures has
    // to set by hand.
    EXPECT_EQ(v().menu_row, 1u);
    ASSERT_TRUE(frames(5));
    EXPECT_TRUE(window->open_menu_value());
}

TEST_F(MountedDemo, EveryNewPieceIsMountedByNameWithItsNativeLook) {
    for (const char* id : {"markdown",       "code",           "insert",          "editor-log",   "mono-text",
                           "italic-text",    "underline-text", "selectable-text", "warning-note", "notice-note",
                           "small-default",  "small-save",     "small-row",       "small-busy",   "small-selected",
                           "small-disabled", "notes",          "chips",           "chip-0",       "scroll-box",
                           "line-0",         "scroll-last",    "scroll-top"})
        EXPECT_TRUE(mounted_widget(*window, id)) << id;
    // The Markdown body: formatted with tags, the body's own markup shown as it is.
    GtkTextView* markdown = text_view_in(mounted_widget(*window, "markdown"));
    ASSERT_TRUE(markdown);
    const std::string shown = buffer_text(markdown);
    // The two paragraphs are parted by an empty line in the buffer itself, so the blank is text
    // and not merely spacing.
    EXPECT_NE(shown.find("Hello Ann,\n\nthe draft is ready"), std::string::npos) << shown;
    EXPECT_NE(shown.find("<b>&amp; stays as written."), std::string::npos) << shown;
    EXPECT_NE(shown.find("• second point"), std::string::npos) << shown;
    // The asterisks that mark bold text have been used up by the formatting. None may be left over
    // as characters.
    EXPECT_EQ(shown.find("**"), std::string::npos);
    EXPECT_FALSE(gtk_text_view_get_editable(markdown));
    // The small size and the looks reach the native buttons, and so does a text style.
    GtkWidget* save = mounted_widget(*window, "small-save");
    EXPECT_TRUE(gtk_widget_has_css_class(save, "kit-small") && gtk_widget_has_css_class(save, "suggested-action"));
    GtkWidget* row_button = mounted_widget(*window, "small-row");
    EXPECT_TRUE(gtk_widget_has_css_class(row_button, "flat"));
    // The label comes last in the button's content, so it is found whether or not an icon stands
    // before it.
    GtkWidget* label = gtk_widget_get_last_child(gtk_button_get_child(GTK_BUTTON(row_button)));
    PangoAttrList* attrs = gtk_label_get_attributes(GTK_LABEL(label));
    ASSERT_TRUE(attrs);
    char* attr_text = pango_attr_list_to_string(attrs);
    // Pango counts sizes in units of 1/1024, so 12 px is 12 × 1024 = 12288. "absolute" means
    // pixels and not points.
    EXPECT_NE(std::string(attr_text).find("absolute-size 12288"), std::string::npos) << attr_text;
    g_free(attr_text);
    int small = 0, standard = 0;
    // Takes the minimum height; -1 means that no width is given. Two buttons are compared instead
    // of fixed numbers, since the height depends on the theme and the font.
    gtk_widget_measure(save, GTK_ORIENTATION_VERTICAL, -1, &small, nullptr, nullptr, nullptr);
    gtk_widget_measure(mounted_widget(*window, "refresh"), GTK_ORIENTATION_VERTICAL, -1, &standard, nullptr, nullptr,
                       nullptr);
    EXPECT_LT(small, standard);
    EXPECT_TRUE(gtk_widget_has_css_class(mounted_widget(*window, "small-busy"), "kit-busy"));
    EXPECT_FALSE(gtk_widget_get_sensitive(mounted_widget(*window, "small-disabled")));
    // Texts: selectable, monospace; editors: the digits purpose and the area's placeholder.
    GtkWidget* selectable = mounted_widget(*window, "selectable-text");
    EXPECT_TRUE(GTK_IS_LABEL(selectable) && gtk_label_get_selectable(GTK_LABEL(selectable)));
    char* mono = pango_attr_list_to_string(
        gtk_label_get_attributes(GTK_LABEL(gtk_widget_get_first_child(mounted_widget(*window, "mono-text")))));
    EXPECT_NE(std::string(mono).find("family \"monospace\""), std::string::npos) << mono;
    g_free(mono);
    EXPECT_EQ(gtk_entry_get_input_purpose(GTK_ENTRY(mounted_widget(*window, "code"))), GTK_INPUT_PURPOSE_DIGITS);
    EXPECT_TRUE(text_view_in(mounted_widget(*window, "notes")));
}

// The chips wrap within the reader's width: no chip sticks out, later ones sit lower, and a
// line's chips share one top edge (they are all one text line high).
TEST_F(MountedDemo, AWrappingRowPutsItsChipsOnLinesWithinItsWidth) {
    GtkWidget* row = mounted_widget(*window, "chips");
    ASSERT_TRUE(row && frames());
    // The width comes from the layout, so the test holds for any width at which the ten chips need
    // more than one line.
    const float width = static_cast<float>(gtk_widget_get_width(row));
    std::vector<graphene_rect_t> boxes;
    for (std::size_t i = 0; i < 10; ++i) {
        graphene_rect_t r;
        // The chips are measured in the row's own coordinates: x = 0 is the row's left edge, and
        // the row's width is the limit on the right.
        ASSERT_TRUE(gtk_widget_compute_bounds(mounted_widget(*window, ElementId{"chip", i}.text()), row, &r)) << i;
        EXPECT_GE(r.origin.x, 0) << i;
        EXPECT_LE(r.origin.x + r.size.width, width + 0.5f) << i;
        boxes.push_back(r);
    }
    // Chips on one line have the same top edge, so the number of different tops is the number of
    // lines. Two or more prove that the row wrapped.
    std::set<float> tops;
    for (const auto& r : boxes) tops.insert(r.origin.y);
    EXPECT_GE(tops.size(), 2u);
    // Goes through neighbours in order. If a chip at y = 0 is 20 px high, the chip that starts the
    // next line is expected at 0 + 20 + 6 = 26. On one line the next chip starts 4 px after the
    // last one ends, the 0.25 rem gap.
    for (std::size_t i = 1; i < boxes.size(); ++i) {
        EXPECT_GE(boxes[i].origin.y, boxes[i - 1].origin.y) << i;
        // A chip that starts a line: the previous line ends 6 px above it (the row gap).
        if (boxes[i].origin.y > boxes[i - 1].origin.y)
            EXPECT_NEAR(boxes[i].origin.y, boxes[i - 1].origin.y + boxes[i - 1].size.height + 6, 1) << i;
        else EXPECT_NEAR(boxes[i].origin.x, boxes[i - 1].origin.x + boxes[i - 1].size.width + 4, 1) << i;
    }
    // The row ends where its last chip ends: the wrapped lines are part of its height, and there
    // is no spare space under them.
    EXPECT_NEAR(gtk_widget_get_height(row), boxes.back().origin.y + boxes.back().size.height, 1);
}

TEST_F(MountedDemo, TheScrollHandleReadsMovesAndRevealsTheColumn) {
    GtkWidget* box = mounted_widget(*window, "scroll-box");
    ASSERT_TRUE(box && GTK_IS_SCROLLED_WINDOW(box) && frames());
    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(box));
    // A reference into the live view, so later reads through it show the handle's present state
    // and not a copy from before the scrolling.
    const ScrollHandle& handle = v().box_scroll;
    EXPECT_EQ(handle.offset(), 0);
    EXPECT_NEAR(handle.viewport(), gtk_adjustment_get_page_size(adj), 0.5);
    // Without more content than fits there would be nothing to scroll, and the checks below would
    // prove nothing.
    EXPECT_GT(handle.content(), handle.viewport());
    // "Last line" brings the last line in at the bottom, and no further.
    g_signal_emit_by_name(mounted_widget(*window, "scroll-last"), "clicked");
    ASSERT_TRUE(pump_until([&] { return gtk_adjustment_get_value(adj) > 0; }));
    ASSERT_TRUE(frames());
    graphene_rect_t line;
    ASSERT_TRUE(gtk_widget_compute_bounds(mounted_widget(*window, "line-11"), box, &line));
    // The line is measured from the box's top edge, so a line brought in at the foot ends at the
    // box's height. The tolerance takes up rounding to whole pixels.
    EXPECT_NEAR(line.origin.y + line.size.height, gtk_widget_get_height(box), 1.5);
    EXPECT_FLOAT_EQ(handle.offset(), static_cast<float>(gtk_adjustment_get_value(adj)));
    // The request is cleared once the layout has carried it out. Left pending, it could pull the
    // column back after the user scrolls away.
    EXPECT_FALSE(handle.pending_child());
    // A re-render keeps the place; the user's scrolling is what the handle reads.
    const double kept = gtk_adjustment_get_value(adj);
    rerender();
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(adj), kept);
    gtk_adjustment_set_value(adj, 20);
    // Read without pumping: the handle follows the adjustment as soon as its value changes.
    EXPECT_EQ(handle.offset(), 20);
    g_signal_emit_by_name(mounted_widget(*window, "scroll-top"), "clicked");
    ASSERT_TRUE(pump_until([&] { return gtk_adjustment_get_value(adj) == 0; }));
    ASSERT_TRUE(frames());
    ASSERT_TRUE(gtk_widget_compute_bounds(mounted_widget(*window, "line-0"), box, &line));
    EXPECT_NEAR(line.origin.y, 0, 0.5) << gtk_adjustment_get_value(adj);
    EXPECT_EQ(handle.offset(), 0);
}

TEST_F(MountedDemo, ARealClickOnALinkGoesToTheViewAndOpensNothing) {
    if (!::velmor::test::x::available()) GTEST_SKIP() << "no xdotool";
    GtkTextView* markdown = text_view_in(mounted_widget(*window, "markdown"));
    ASSERT_TRUE(markdown && frames());
    // One web address and one file address, so the test covers both kinds of link. The log entry
    // is what the view writes for a click, with "link " before the address.
    for (const auto& [text, address] :
         {std::pair{"the plan", "link https://example.org/plan"}, std::pair{"the file", "link file:///etc/passwd"}}) {
        auto at = where_drawn(markdown, text);
        ASSERT_TRUE(at) << text;
        ASSERT_TRUE(x_click_at(GTK_WIDGET(markdown), at->x, at->y));
        EXPECT_TRUE(pump_until([&] { return logged(address); })) << text;
    }
    // A click on plain text is no link.
    const std::size_t before = v().log.size();
    auto plain = where_drawn(markdown, "Hello");
    ASSERT_TRUE(plain && x_click_at(GTK_WIDGET(markdown), plain->x, plain->y));
    // Gives a wrongly reported click the time to arrive before the log is compared.
    ASSERT_TRUE(frames());
    EXPECT_EQ(v().log.size(), before);
}

TEST_F(MountedDemo, RealKeysInAnEditorReportEachEventInOrder) {
    if (!::velmor::test::x::available()) GTEST_SKIP() << "no xdotool";
    GtkWidget* code = mounted_widget(*window, "code");
    ASSERT_TRUE(x_click_centre(code));
    ASSERT_TRUE(pump_until([&] { return logged("code focus in"); }));
    // The digits purpose is a hint: the view's own filter takes the letter out again.
    ASSERT_TRUE(x_type(code, "4a2"));
    // The keys are delivered after x_type has returned, so the text is waited for. No render may
    // be left either, so that the filter's correction has reached the widget before the next key.
    ASSERT_TRUE(pump_until([&] { return v().code.read().text() == "42" && !window->render_scheduled(); }));
    ASSERT_TRUE(x_key_until(code, "Return", [&] { return logged("code enter"); }));
    // Ctrl+Enter has its own entry, so the wait cannot be satisfied by the plain Enter logged just
    // before.
    ASSERT_TRUE(x_key_until(code, "ctrl+Return", [&] { return logged("code ctrl-enter"); }));
    ASSERT_TRUE(x_click_centre(mounted_widget(*window, "notes")));
    ASSERT_TRUE(pump_until([&] { return logged("notes focus in"); }));
    // Leaving the entry keeps its text, and the widget agrees with the filtered state: no letter
    // came back.
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(code)), "42");
    // Another test's window on the same display may take the keyboard for a moment: a focus
    // going out and straight back in is that, not the editor's.
    std::vector<std::string> code_events;
    // Reduces the log to the order of events. Repeats are folded, since typing three characters
    // logs "code changed" more than once. For "focus in, changed, focus out, focus in, enter", the
    // second "focus in" removes the "focus out" before it and is dropped too, which leaves "focus
    // in, changed, enter".
    for (const auto& e : v().log) {
        if (!e.starts_with("code") || (!code_events.empty() && code_events.back() == e)) continue;
        if (e == "code focus in" && !code_events.empty() && code_events.back() == "code focus out") {
            code_events.pop_back();
            continue;
        }
        code_events.push_back(e);
    }
    EXPECT_EQ(code_events, (std::vector<std::string>{"code focus in", "code changed", "code enter", "code ctrl-enter",
                                                     "code focus out"}));
    // In the area Enter is reported and starts a line; Ctrl+Enter is reported only.
    ASSERT_TRUE(x_type(code, "hi"));
    ASSERT_TRUE(x_key_until(code, "Return", [&] { return logged("notes enter"); }));
    ASSERT_TRUE(x_key_until(code, "ctrl+Return", [&] { return logged("notes ctrl-enter"); }));
    // One line break for two presses: Ctrl+Enter was reported but put nothing into the text.
    EXPECT_EQ(v().notes.read().text(), "hi\n");
}

TEST_F(MountedDemo, AViewsReplacementArrivesWholeAndTypingAfterItIsKept) {
    GtkTextView* notes = text_view_in(mounted_widget(*window, "notes"));
    ASSERT_TRUE(notes);
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(notes);
    // Gives the notes a text and a caret of their own, so that the replacement has something to
    // replace.
    gtk_text_buffer_insert_at_cursor(buffer, "draft", -1);
    EXPECT_EQ(v().notes.read().text(), "draft");
    g_signal_emit_by_name(mounted_widget(*window, "insert"), "clicked");
    ASSERT_TRUE(pump_until([&] { return buffer_text(notes) == "Dear Ann,\n"; }));
    GtkTextIter start, end;
    ASSERT_TRUE(gtk_text_buffer_get_selection_bounds(buffer, &start, &end));
    // Offsets 5 to 8 are "Ann". The widget's selection has to match the view's, or typing would
    // replace the wrong characters.
    EXPECT_EQ(gtk_text_iter_get_offset(&start), 5);
    EXPECT_EQ(gtk_text_iter_get_offset(&end), 8);
    EXPECT_TRUE(gtk_widget_has_focus(GTK_WIDGET(notes)));
    // The user types over the selected name; renders after that leave the text and caret be.
    gtk_text_buffer_delete_selection(buffer, TRUE, TRUE);
    gtk_text_buffer_insert_interactive_at_cursor(buffer, "Bob", -1, TRUE);
    // Renders twice: a replacement that had stayed pending after its first use would put "Ann"
    // back in one of them.
    rerender();
    rerender();
    EXPECT_EQ(buffer_text(notes), "Dear Bob,\n");
    EXPECT_EQ(v().notes.read().text(), "Dear Bob,\n");
    EXPECT_EQ(v().notes.read().selection(), TextSelection::caret(8));
    GtkTextIter caret;
    // The buffer's insert mark is the caret. Its offset is compared with the view's, so that the
    // two cannot drift apart unseen.
    gtk_text_buffer_get_iter_at_mark(buffer, &caret, gtk_text_buffer_get_insert(buffer));
    EXPECT_EQ(gtk_text_iter_get_offset(&caret), 8);
    // The entry takes text and a selection in one update too.
    GtkWidget* search = mounted_widget(*window, "search");
    // Text and selection go in together, since the offsets belong to the new text: 9 to 15 is
    // "to:bob", which lies past the end of the "Dear Bob"-sized texts used so far in this test.
    v().search.update([](TextInput& in, auto& cx) {
        in.apply({.text = "from:ann to:bob", .selection = TextSelection{9, 15}}, cx);
    });
    ASSERT_TRUE(
        pump_until([&] { return std::string_view(gtk_editable_get_text(GTK_EDITABLE(search))) == "from:ann to:bob"; }));
    int from = 0, to = 0;
    ASSERT_TRUE(gtk_editable_get_selection_bounds(GTK_EDITABLE(search), &from, &to));
    EXPECT_EQ(from, 9);
    EXPECT_EQ(to, 15);
    EXPECT_EQ(v().search.read().selection(), (TextSelection{9, 15}));
}

}  // namespace
}  // namespace velmor::ui::kit

namespace velmor::ui::kit {
namespace {

// Keeps the id "root" in both shapes. A root that scrolls is mounted as a GtkScrolledWindow and
// one that does not as another kind of widget, so the change cannot be patched onto the old
// widget.
struct ShapeShifter {
    bool scrolls = false;
    Element render(Window&, Context<ShapeShifter>&) {
        auto root = div().id("root").size_full().child(text("body").id("body"));
        if (scrolls) root.overflow_y_scroll();
        return root;
    }
};

using ::velmor::test::descendant_named;

// A message's text over a toolbar at the window's foot, as the reader draws it.
struct TextOverToolbar {
    bool marked = true;
    int clicks = 0;
    Element render(Window&, Context<TextOverToolbar>& cx) {
        // The text takes the height that is left and may shrink, while the toolbar keeps its own.
        // `marked` goes to toast_area, so the mark can come and go without another change to the
        // tree.
        return div()
            .id("root")
            .size_full()
            .flex_col()
            .child(div().id("text").flex_1().min_h_0().toast_area(marked).child("Hello,"))
            .child(div().flex_row().flex_none().child(
                button("bottom", "Discard")
                    .on_click(
                        cx.listener([](TextOverToolbar& v, const Click&, Context<TextOverToolbar>&) { ++v.clicks; }))));
    }
};

// A toast neither covers a button nor moves one: it floats over the marked text at its foot,
// and the view keeps its size and place while it shows.
TEST(MountedRoot, AToastFloatsOverTheMarkedTextAndMovesNothing) {
    VELMOR_REQUIRE_DISPLAY();
    GlibExecutor executor;
    App app(executor);
    // The native side is set up before the app opens its first window, and the other tests that
    // build their own app keep the same order.
    init_native(app);
    auto view = app.make<TextOverToolbar>([&](auto&) { return TextOverToolbar{}; });
    auto window = show_sized(app, view, 600, 400);
    GtkWidget* frame = GTK_WIDGET(native_window(*window));
    GtkWidget* bottom = nullptr;
    // Positions mean nothing until the first layout, so the test waits for the button to have a
    // height before measuring.
    ASSERT_TRUE(pump_until([&] {
        bottom = mounted_widget(*window, "bottom");
        return bottom && gtk_widget_get_mapped(bottom) && gtk_widget_get_height(bottom) > 0;
    }));
    // Everything is measured in the window's coordinates, so the toast, the text and the button
    // can be compared with one another.
    const auto bounds = [&](GtkWidget* w) {
        graphene_rect_t r{};
        EXPECT_TRUE(gtk_widget_compute_bounds(w, frame, &r));
        return r;
    };
    const graphene_rect_t before = bounds(bottom);
    Toast toast;
    toast.text = "Sending in 10 s";
    toast.button = "Undo (Z)";
    // Without this the toast could time out during the frames and the click below.
    toast.persistent = true;
    const auto id = window->push_toast(toast);
    GtkWidget* shown = nullptr;
    ASSERT_TRUE(pump_until([&] {
        // The toast is put up by the window and is no element of the view, so it is looked up by
        // widget name among the window's descendants.
        shown = descendant_named(frame, "toast");
        return shown && gtk_widget_get_mapped(shown) && gtk_widget_get_height(shown) > 0;
    }));
    ASSERT_TRUE(::velmor::test::pump_frames(frame, 30));  // the toast has slid in
    const graphene_rect_t at = bounds(shown), text = bounds(mounted_widget(*window, "text")), after = bounds(bottom);
    // Compared exactly, with no tolerance: a shift by a single pixel would mean that the toast
    // takes part in the layout.
    EXPECT_TRUE(graphene_rect_equal(&before, &after))
        << "the button moved: " << before.origin.y << " to " << after.origin.y;
    EXPECT_FALSE(graphene_rect_intersection(&at, &after, nullptr)) << "the toast covers the button";
    // The toast has to lie between the top and the bottom edge of the marked text; half a pixel is
    // allowed for rounding.
    EXPECT_GE(at.origin.y, text.origin.y);
    EXPECT_LE(at.origin.y + at.size.height, text.origin.y + text.size.height + 0.5f) << "the toast is off the text";
    // A real click on the button while the toast shows lands on it.
    if (::velmor::test::x::available()) {
        ASSERT_TRUE(x_click_centre(bottom));
        // Counting the view's clicks shows that the real click reached the button and was not
        // caught by a layer that the toast lies in.
        ASSERT_TRUE(pump_until([&] { return view.read().clicks == 1; }));
    }
    // Without a mark the toast keeps to the window's foot, still moving nothing.
    view.update([](TextOverToolbar& v, auto& cx) {
        v.marked = false;
        cx.notify();
    });
    // Uses the text's height, measured above, as its bottom edge. A toast that ends lower has left
    // the text for the window's foot.
    ASSERT_TRUE(pump_until([&] { return bounds(shown).origin.y + bounds(shown).size.height > text.size.height + 1; }));
    const graphene_rect_t unmarked = bounds(bottom);
    EXPECT_TRUE(graphene_rect_equal(&before, &unmarked));
    window->dismiss_toast(id);
    // The window is closed and its pending work is run while the view, the app and the executor
    // still exist, so nothing is left over for the next test.
    window->close();
    ::velmor::test::pump_ready();
}

// A header above a list, whose bar comes and goes, as the batch bar above the conversations.
struct HeaderOverList {
    // `bar` adds 122 px to the 40 px header. In a window 500 px high the list's share goes from
    // 460 px to 338 px and back.
    std::size_t count = 100;
    bool bar = false;
    UniformListScrollHandle scroll;
    Element render(Window&, Context<HeaderOverList>& cx) {
        auto header = div().id("header").flex_col().flex_none().child(div().h_px(40).child("Inbox"));
        if (bar) header.child(div().id("bar").h_px(122).flex_none().child("1 conversation selected"));
        return div()
            .id("root")
            .size_full()
            .flex_col()
            .child(std::move(header))
            .child(uniform_list("items", count, 34,
                                cx.processor([](HeaderOverList&, std::size_t begin, std::size_t end, Window&,
                                                Context<HeaderOverList>&) {
                                    // Builds the rows asked for and no others. Their height has to
                                    // be the 34 px given to uniform_list, which places rows by
                                    // multiplying that number and not by measuring each of them.
                                    std::vector<Element> rows;
                                    for (std::size_t i = begin; i < end; ++i)
                                        rows.push_back(div().id("row", i).h_px(34).child("row " + std::to_string(i)));
                                    return rows;
                                }),
                                scroll)
                       .grow());
    }
};

// The rows stay where they are on screen when the header grows or shrinks, so a click aimed
// at a row lands on it: in a long list scrolled down, at its top and in a list shorter than
// its viewport. A short list still fills the page, so no glow shows below its end.
TEST(MountedHeaderOverList, TheRowsStayInPlaceWhenTheHeaderAboveGrowsOrShrinks) {
    VELMOR_REQUIRE_DISPLAY();
    GlibExecutor executor;
    App app(executor);
    init_native(app);
    // A hundred rows are 3,400 px, more than any page here: one case is scrolled by ten rows and
    // one is at the top. Six rows are 204 px and fit the list even with the bar shown.
    struct Case {
        std::size_t count;
        double scrolled;
    } cases[] = {{100, 340}, {100, 0}, {6, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        SCOPED_TRACE(c.scrolled);
        auto view = app.make<HeaderOverList>([&](auto&) {
            HeaderOverList v;
            v.count = c.count;
            return v;
        });
        auto window = show_sized(app, view, 400, 500);
        GtkWidget* frame = GTK_WIDGET(native_window(*window));
        // Follows the fourth row after the first one in sight: 340 / 34 = 10, so "row-14", or
        // "row-4" at the top. It starts at 40 + 4 × 34 = 176 px in the window, just below the 162
        // px that the header takes with its bar, so it stays in sight throughout.
        const std::string name = "row-" + std::to_string(static_cast<std::size_t>(c.scrolled / 34) + 4);
        if (c.scrolled > 0) {
            // The list needs its content before it can scroll: an adjustment limits its value to
            // its range, so an offset set too early would be lost.
            ASSERT_TRUE(pump_until([&] { return mounted_widget(*window, "row-0"); }));
            GtkWidget* list = mounted_widget(*window, "items");
            gtk_adjustment_set_value(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(list)), c.scrolled);
        }
        ASSERT_TRUE(pump_until([&] {
            GtkWidget* row = mounted_widget(*window, name);
            // A row can be built and yet kept hidden by its parent, so its own child-visible flag
            // is checked too.
            return row && gtk_widget_get_mapped(row) && gtk_widget_get_child_visible(row);
        }));
        ASSERT_TRUE(::velmor::test::pump_frames(frame, 3));
        // Looks the row up by id every time, since a render may give it another widget. The
        // position counts from the window's top, so it takes in the header's height and the
        // scrolling alike.
        const auto top = [&] {
            graphene_rect_t r{};
            EXPECT_TRUE(gtk_widget_compute_bounds(mounted_widget(*window, name), frame, &r));
            return r.origin.y;
        };
        const float before = top();
        // GTK draws its overshoot glow below an end that stops short of the page.
        GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(mounted_widget(*window, "items")));
        // This has to hold for the six rows too: their 204 px are less than the page, so the range
        // must be filled up to the page's height.
        EXPECT_GE(gtk_adjustment_get_upper(adj), gtk_adjustment_get_page_size(adj));
        for (bool bar : {true, false}) {
            SCOPED_TRACE(bar);
            view.update([&](HeaderOverList& v, auto& cx) {
                v.bar = bar;
                cx.notify();
            });
            ASSERT_TRUE(pump_until([&] { return !window->render_scheduled(); }));
            ASSERT_TRUE(::velmor::test::pump_frames(frame, 3));
            // The list's top edge moves by 122 px, so the row can hold its place in the window
            // only if it moves the same distance the other way within the list. Both passes
            // compare with the first position, so a drift would add up and show.
            EXPECT_NEAR(top(), before, 0.5);
        }
        window->close();
        ::velmor::test::pump_ready();
    }
}

// A render that changes nothing in the list draws no frame; one that scrolls it or changes its
// length still lays it out.
TEST(MountedHeaderOverList, ARenderThatChangesNothingDrawsNoFrame) {
    VELMOR_REQUIRE_DISPLAY();
    GlibExecutor executor;
    App app(executor);
    init_native(app);
    auto view = app.make<HeaderOverList>([](auto&) { return HeaderOverList{}; });
    auto window = show_sized(app, view, 400, 500);
    GtkWidget* frame = GTK_WIDGET(native_window(*window));
    ASSERT_TRUE(pump_until([&] { return mounted_widget(*window, "row-3"); }));
    // Counts frames through the frame clock's after-paint signal. The handler is a plain C
    // function, which a lambda without captures converts to, so the counter reaches it as the
    // signal's data pointer.
    int painted = 0;
    const gulong counter =
        g_signal_connect(gtk_widget_get_frame_clock(frame), "after-paint",
                         G_CALLBACK(+[](GdkFrameClock*, gpointer data) { ++*static_cast<int*>(data); }), &painted);
    // Frames already asked for (the window's first ones) pass first.
    const auto frames_over_a_while = [&] {
        painted = 0;
        // The condition never holds, so this runs the main loop for the full 300 ms and counts
        // whatever is painted meanwhile.
        pump_until([] { return false; }, std::chrono::milliseconds(300));
        return painted;
    };
    // The result is thrown away: this call is here to let the window's first frames pass.
    frames_over_a_while();
    const auto render = [&](auto change) {
        view.update([&](HeaderOverList& v, auto& cx) {
            change(v);
            cx.notify();
        });
        ASSERT_TRUE(pump_until([&] { return !window->render_scheduled(); }));
    };
    // Notifies without changing anything. The view does render, and the result must not ask GTK
    // for a frame.
    render([](HeaderOverList&) {});
    EXPECT_EQ(frames_over_a_while(), 0);

    // Now the list really changes: with three rows left, row 3 has to go. This shows that the
    // quiet case above does not come from a list that has stopped updating.
    render([](HeaderOverList& v) { v.count = 3; });
    ASSERT_TRUE(pump_until([&] { return !mounted_widget(*window, "row-3"); }));
    GtkWidget* list = mounted_widget(*window, "items");
    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(list));
    render([](HeaderOverList& v) { v.count = 200; });
    // 200 rows of 34 px are 6,800 px. The range can grow to that only if the list is laid out
    // again.
    ASSERT_TRUE(pump_until([&] { return gtk_adjustment_get_upper(adjustment) >= 34.0 * 200; }));
    // A scroll within the built range moves the rows without building any.
    graphene_rect_t before{}, after{};
    ASSERT_TRUE(gtk_widget_compute_bounds(mounted_widget(*window, "row-2"), frame, &before));
    // Less than one row, so the same rows stay in sight and a layout that ran only for newly built
    // rows would miss the move.
    gtk_adjustment_set_value(adjustment, 10);
    ASSERT_TRUE(pump_until([&] {
        // Scrolling down by 10 moves the row up by exactly 10.
        return gtk_widget_compute_bounds(mounted_widget(*window, "row-2"), frame, &after) &&
               after.origin.y == before.origin.y - 10;
    }));
    // The handler writes to a local variable, so it is disconnected before that variable goes out
    // of scope, and while the window still has its frame clock.
    g_signal_handler_disconnect(gtk_widget_get_frame_clock(frame), counter);
    window->close();
    ::velmor::test::pump_ready();
}
// What `look` sees when the window paints its next frame after `act`.
bool at_next_paint(GtkWidget* frame, const std::function<void()>& act, const std::function<bool()>& look) {
    // The state for the signal handler, which gets a single pointer. `seen` is empty until the
    // first paint and is then left alone, so later frames cannot change the answer.
    struct Next {
        const std::function<bool()>* look;
        std::optional<bool> seen;
    } next{&look, std::nullopt};
    GdkFrameClock* clock = gtk_widget_get_frame_clock(frame);
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                                auto* n = static_cast<Next*>(data);
                                                if (!n->seen) n->seen = (*n->look)();
                                            }),
                                            &next);
    // Runs once the handler is connected, so a frame that `act` brings about cannot slip past.
    act();
    pump_until([&] { return next.seen.has_value(); });
    g_signal_handler_disconnect(clock, handler);
    // If no frame comes before the wait gives up, the answer is false, and the test fails instead
    // of hanging.
    return next.seen.value_or(false);
}

// A frame shows what was asked before it: a new list's first frame draws every row in sight (it
// builds as many as its window can show before its first layout, not a few with the rest a frame
// later), and a change notified while a frame is already due is drawn in that frame (the render
// runs ahead of GDK's paint), not in one more after it.
TEST(MountedHeaderOverList, AFrameDrawsWhatWasAskedBeforeIt) {
    VELMOR_REQUIRE_DISPLAY();
    GlibExecutor executor;
    App app(executor);
    init_native(app);
    auto view = app.make<HeaderOverList>([](auto&) { return HeaderOverList{}; });
    // 460 px below the 40 px header: rows 0 to 13 are in sight.
    auto window = show_sized(app, view, 400, 500);
    GtkWidget* frame = GTK_WIDGET(native_window(*window));
    // Row 13 starts at 13 × 34 = 442 px of the 460, so it is the last row even partly in sight.
    // Nothing needs to be done to get a frame, as showing the window has asked for one.
    EXPECT_TRUE(at_next_paint(
        frame, [] {}, [&] { return mounted_widget(*window, "row-13") != nullptr; }))
        << "the first frame";
    ::velmor::test::pump_frames(frame, 3);
    const auto change_while_due = [&] {
        // Asks for a frame that has nothing to do with the view, so there is one already due when
        // the change comes.
        gtk_widget_queue_draw(frame);
        // The frame falls due before the change is notified.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The sleep held up the main loop for longer than a frame at 60 Hz lasts, so the frame is
        // late by now and is the next thing to be painted.
        view.update([](HeaderOverList& v, auto& cx) {
            v.count = 3;
            cx.notify();
        });
    };
    // Only the first frame counts here. A render that ran after the paint would leave row 3 in it
    // and remove it one frame later.
    EXPECT_TRUE(at_next_paint(frame, change_while_due, [&] { return mounted_widget(*window, "row-3") == nullptr; }))
        << "the frame already due";
    window->close();
    ::velmor::test::pump_ready();
}

// A root that starts or stops scrolling is a new widget; the old one stays alive until the
// window has let go of it.
TEST(MountedRoot, ARootOfAnotherShapeReplacesTheOldOne) {
    VELMOR_REQUIRE_DISPLAY();
    GlibExecutor executor;
    App app(executor);
    init_native(app);
    auto view = app.make<ShapeShifter>([](auto&) { return ShapeShifter{}; });
    auto window = app.open_window({});
    window->set_root(view);
    show_native(*window);
    ASSERT_TRUE(pump_until(
        [&] { return mounted_widget(*window, "body") && gtk_widget_get_mapped(mounted_widget(*window, "body")); }));
    // The window's child is an overlay, and the overlay's child is the bin that holds the view's
    // root. A new root replaces the bin's child, while the bin stays the same.
    AdwBin* holder = ADW_BIN(gtk_overlay_get_child(GTK_OVERLAY(gtk_window_get_child(native_window(*window)))));
    // When the old root goes, the window must no longer hold it.
    struct Watch {
        AdwBin* holder;
        GtkWidget* widget;
        bool gone = false;
        bool held_when_gone = false;
    };
    // Goes to scrolling, back and to scrolling again, so the root is replaced in both directions,
    // and once more after a replacement.
    for (bool scrolls : {true, false, true}) {
        Watch watch{holder, mounted_widget(*window, "root")};
        // A weak reference does not keep the widget alive: GObject calls back when the widget is
        // being disposed of, which is the moment to look at what the bin holds.
        g_object_weak_ref(
            G_OBJECT(watch.widget),
            +[](gpointer data, GObject*) {
                auto* w = static_cast<Watch*>(data);
                w->gone = true;
                // Compares addresses without using the dying widget. A match would mean that the
                // bin still pointed to it.
                w->held_when_gone = adw_bin_get_child(w->holder) == w->widget;
            },
            &watch);
        view.update([&](ShapeShifter& v, auto& cx) {
            v.scrolls = scrolls;
            cx.notify();
        });
        ASSERT_TRUE(pump_until([&] { return !window->render_scheduled(); }));
        GtkWidget* root = mounted_widget(*window, "root");
        // Checked without pumping further frames: the old root has to be gone by the time the
        // render is over, so nothing may hold on to it for longer.
        ASSERT_TRUE(watch.gone);
        EXPECT_FALSE(watch.held_when_gone);
        EXPECT_EQ(adw_bin_get_child(holder), root);
        EXPECT_EQ(GTK_IS_SCROLLED_WINDOW(root), scrolls);
    }
    window->close();
    ::velmor::test::pump_ready();
}

// Shares one constant body with the test, so the view can render it again without copying the
// text.
struct Mail {
    std::shared_ptr<const RichText> body;
    Element render(Window&, Context<Mail>&) { return div().size_full().child(rich_text(body).id("body").grow()); }
};

TEST(MountedRichText, BrokenBytesAndNulsOfABodyShowAsReplacementCharacters) {
    VELMOR_REQUIRE_DISPLAY();
    GlibExecutor executor;
    App app(executor);
    init_native(app);
    auto body = std::make_shared<RichText>();
    // The length is given because the text holds a NUL, at which a plain C string would end. The
    // eight bytes are "caf", a lone 0xE9, a space, "o", the NUL and "k".
    body->append(std::string("caf\xe9 o\0k", 8));
    // 0xFF occurs nowhere in valid UTF-8. Placing it in a link's text checks that links go through
    // the same cleaning as plain text.
    body->append_link("link\xff", "https://example.org/");
    auto view = app.make<Mail>([&](auto&) { return Mail{body}; });
    auto window = app.open_window({});
    window->set_root(view);
    show_native(*window);
    ASSERT_TRUE(pump_until([&] { return mounted_widget(*window, "body") != nullptr; }));
    // A GtkTextBuffer takes valid UTF-8 only. Each of the three bad bytes has become one
    // replacement character, and the text around them, the link's included, is complete.
    EXPECT_EQ(buffer_text(text_view_in(mounted_widget(*window, "body"))),
              "caf\uFFFD o\uFFFDk"
              "link\uFFFD");
    window->close();
    ::velmor::test::pump_ready();
}

}  // namespace
}  // namespace velmor::ui::kit

namespace velmor::ui::kit {
namespace {

// The handle belongs to the view and not to the column, so the position survives while the column
// is not mounted.
struct Pane {
    ScrollHandle scroll;
    bool shown = true;
    std::size_t lines = 40;
    Element render(Window&, Context<Pane>&) {
        auto root = div().id("root").size_full();
        // Leaves the column out of the tree altogether, so its widget goes and a later render has
        // to build a new one.
        if (!shown) return std::move(root).child(text("another pane").id("other"));
        auto column = div().id("column").grow().min_h_0().overflow_y_scroll().track_scroll(scroll);
        for (std::size_t i = 0; i < lines; ++i)
            column.child(div().id("line", i).h_px(30).flex_none().child("line " + std::to_string(i)));
        return std::move(root).child(std::move(column));
    }
};

// The reader's case: a pane shown again takes up its handle's position, and an offset set in
// the same update as a longer content is kept within the new content.
TEST(MountedScroll, AColumnShownAgainTakesItsHandlesOffsetAndNewContentTakesTheOffsetSetWithIt) {
    VELMOR_REQUIRE_DISPLAY();
    GlibExecutor executor;
    App app(executor);
    init_native(app);
    auto view = app.make<Pane>([](auto&) { return Pane{}; });
    auto window = show_sized(app, view, 300, 300);
    // Looked up again on every call, because the column gets a new widget when it is shown again.
    // It is null while another pane is shown.
    auto adjustment = [&] {
        GtkWidget* column = mounted_widget(*window, "column");
        return column ? gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(column)) : nullptr;
    };
    // 40 lines of 30 px are 1,200 px. An offset set before the range is that long could be cut
    // short.
    ASSERT_TRUE(pump_until([&] { return adjustment() && gtk_adjustment_get_upper(adjustment()) >= 1200; }));
    gtk_adjustment_set_value(adjustment(), 200);
    EXPECT_EQ(view.read().scroll.offset(), 200);
    for (bool shown : {false, true}) {
        view.update([&](Pane& p, auto& cx) {
            p.shown = shown;
            cx.notify();
        });
        // Each change is rendered before the next one is made. Without this wait, hiding and
        // showing could fall into one render, and the column would not be unmounted at all.
        ASSERT_TRUE(pump_until([&] { return !window->render_scheduled(); }));
    }
    ASSERT_TRUE(pump_until([&] { return adjustment() && gtk_adjustment_get_value(adjustment()) == 200; }));
    view.update([](Pane& p, auto& cx) {
        // With 40 lines in a 300 px viewport the furthest offset is 1,200 − 300 = 900. With 80
        // lines it is 2,400 − 300 = 2,100, so 1500 is valid for the new content alone and would be
        // cut to 900 if it were applied before the lines are there.
        p.lines = 80;
        p.scroll.set_offset(1500);
        cx.notify();
    });
    // A busy loop: the next frame is due by the time the render's idle could run, and comes first.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(pump_until([&] { return gtk_adjustment_get_value(adjustment()) == 1500; }));
    ASSERT_TRUE(::velmor::test::pump_frames(GTK_WIDGET(native_window(*window)), 3));
    graphene_rect_t line;
    ASSERT_TRUE(
        gtk_widget_compute_bounds(mounted_widget(*window, "line-50"), mounted_widget(*window, "column"), &line));
    EXPECT_NEAR(line.origin.y, 0, 0.5);
    EXPECT_EQ(view.read().scroll.offset(), 1500);
    // Past the end: the end of the content.
    view.update([](Pane& p, auto&) { p.scroll.set_offset(1e6f); });
    // The handle holds the number asked for until it has been cut to the range, so the wait ends
    // when the offset is smaller than that.
    ASSERT_TRUE(pump_until([&] { return view.read().scroll.offset() < 1e6f; }));
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(adjustment()),
                     gtk_adjustment_get_upper(adjustment()) - gtk_adjustment_get_page_size(adjustment()));
    window->close();
    ::velmor::test::pump_ready();
}

}  // namespace
}  // namespace velmor::ui::kit

namespace velmor::ui::kit {
namespace {

// A pane whose next content is not ready: the one shown stays, untouched by the render.
struct Replaced {
    std::string shown = "first";
    bool keep = false;
    Element render(Window&, Context<Replaced>&) {
        // The pane has the same id in both branches, which is how a render that keeps the pane is
        // matched to the one on screen.
        auto pane = div().id("pane").size_full();
        // The child given here stands in for content that is not ready. It is mounted when the
        // pane has nothing to keep, and is left aside otherwise.
        if (keep) return div().id("root").size_full().child(std::move(pane).keep_shown().child(text("waiting")));
        return div().id("root").size_full().child(std::move(pane).child(text(shown).id("shown")));
    }
};

TEST(MountedKeep, AKeptPaneShowsWhatItShowedTakesNoPointerAndIsPatchedOnceReleased) {
    VELMOR_REQUIRE_DISPLAY();
    GlibExecutor executor;
    App app(executor);
    init_native(app);
    // Starts with `keep` set while nothing has been shown yet, which is the one case where the
    // kept pane has to mount its own child.
    auto view = app.make<Replaced>([](auto&) { return Replaced{.keep = true}; });
    auto window = app.open_window({});
    window->set_root(view);
    show_native(*window);
    auto rendered = [&] { return pump_until([&] { return !window->render_scheduled(); }); };
    // Changes both fields in one update, so there is one render for the pair, and gives false if
    // that render does not come in time.
    auto set = [&](std::string shown, bool keep) {
        view.update([&](Replaced& r, auto& cx) {
            r.shown = std::move(shown);
            r.keep = keep;
            cx.notify();
        });
        return rendered();
    };
    ASSERT_TRUE(rendered());
    using ::velmor::test::label_texts;
    EXPECT_EQ(label_texts(mounted_widget(*window, "pane")), "waiting") << "with nothing kept, the element is mounted";
    ASSERT_TRUE(set("first", false));
    // These two widgets are held on to, so the steps below can tell a patched pane from one that
    // was built again.
    GtkWidget* pane = mounted_widget(*window, "pane");
    GtkWidget* shown = mounted_widget(*window, "shown");
    ASSERT_EQ(label_texts(shown), "first");
    EXPECT_TRUE(gtk_widget_get_can_target(pane));

    // The view's text is already "second" here, but the label has to go on saying "first" until
    // the pane is released.
    ASSERT_TRUE(set("second", true));
    EXPECT_EQ(mounted_widget(*window, "pane"), pane);
    EXPECT_EQ(mounted_widget(*window, "shown"), shown);
    EXPECT_EQ(label_texts(shown), "first");
    // A widget that cannot be a target is passed over when GTK looks for what lies under the
    // pointer, so the outdated content takes no clicks.
    EXPECT_FALSE(gtk_widget_get_can_target(pane));

    // The text is the same as in the last step and only `keep` changes. The release alone has to
    // bring the label up to date, on the same widget, and let the pointer in again.
    ASSERT_TRUE(set("second", false));
    EXPECT_EQ(mounted_widget(*window, "shown"), shown);
    EXPECT_EQ(label_texts(shown), "second");
    EXPECT_TRUE(gtk_widget_get_can_target(pane));
    window->close();
    ::velmor::test::pump_ready();
}

}  // namespace
}  // namespace velmor::ui::kit
