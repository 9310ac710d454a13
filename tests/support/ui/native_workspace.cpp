/*
 * Puts a workspace in a real window, scrolls it as a user would, and takes it all down again. The
 * constructor prepares the app and its look, opens the window, makes the workspace in the window's
 * scope and only then shows it. The helpers look controls up by id in that window, measure them in
 * the coordinates of the area around them and run the GLib loop after a scroll, so the next
 * measurement sees the new layout. The destructor goes the other way: window and workspace, the
 * client's last jobs, then the app and the executor it runs on.
 */
#include "support/ui/native_workspace.h"

#include <gtest/gtest.h>

#include <utility>

#include "support/ui/pump.h"
#include "support/ui/window_shapes.h"
#include "ui/actions.h"
#include "ui/icons.h"
#include "ui/kit/native.h"

namespace velmor::test {

NativeWorkspace::NativeWorkspace(std::shared_ptr<jmap::JmapClient> mailbox, std::string title, int width, int height,
                                 const i18n::Texts& texts, const std::function<void(NativeWorkspace&)>& set_root)
    : client(std::move(mailbox)),
      executor(std::make_unique<ui::kit::GlibExecutor>()),
      app(std::make_unique<ui::kit::App>(*executor)) {
    // Keys, icons and theme are in place before the window opens, so its first drawing already has
    // them.
    ui::kit::init_native(*app);
    ui::bind_default_keys(*app);
    ui::kit::set_asset_source(std::make_shared<ui::IconAssets>());
    ui::kit::force_appearance(*app, ui::kit::Appearance::light);
    // Chinese texts are set in Chinese, as the program sets them.
    if (!i18n::english(texts)) ui::kit::set_text_language("zh-cn");
    ui::kit::WindowOptions options;
    options.title = std::move(title);
    options.width = width;
    options.height = height;
    window = app->open_window(options);
    // The scope lasts to the end of the constructor, so it also covers what `set_root` makes.
    ui::kit::App::WindowScope scope(*app, window.get());
    // The lambda reads the member `client`: the parameter `mailbox` was already moved from in the
    // initializer list.
    ws =
        app->make<ui::Workspace>([&](ui::kit::Context<ui::Workspace>& cx) { return ui::Workspace(client, texts, cx); });
    // A given `set_root` finds `window` and `ws` filled in but nothing shown yet. It must set the
    // window's root itself, as the default is then skipped.
    if (set_root) set_root(*this);
    else window->set_root(ws);
    ui::kit::show_native(*window);
}

NativeWorkspace::~NativeWorkspace() {
    // Window and workspace go before the wait, since the client's count can only fall to 1 once
    // whatever they hold of it is gone. A test that keeps its own copy of the client makes the
    // wait run to its limit and fail.
    window->close();
    window.reset();
    ws = {};
    // The jobs still running hold the client; their requests must end before the server does.
    EXPECT_TRUE(pump_until([&] { return client.use_count() == 1; }));
    // The app was built on a reference to the executor, so it must go first.
    app.reset();
    executor.reset();
    pump_ready();
    ui::kit::set_text_language("");
}

GtkWidget* NativeWorkspace::widget(std::string_view id) const { return ui::kit::mounted_widget(*window, id); }

bool NativeWorkspace::frames(int n) const { return pump_render_and_frames(*window, n); }

bool NativeWorkspace::reveal(std::string_view scroll_id, GtkWidget* target) const {
    GtkWidget* scroller = widget(scroll_id);
    if (!scroller || !GTK_IS_SCROLLED_WINDOW(scroller) || !target) return false;
    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    graphene_rect_t box;
    // The bounds are relative to the scroller's visible area: y 0 is its top edge and `page` its
    // bottom, whatever the scroll position.
    if (!gtk_widget_compute_bounds(target, scroller, &box)) return false;
    const double page = gtk_adjustment_get_page_size(adj);
    if (box.origin.y < 0 || box.origin.y + box.size.height > page) {
        // Puts the target's top a third of the way down. With a page of 600, a value of 100 and a
        // target at y 900, the new value is 100 + 900 - 200 = 800, and the target then stands at y
        // 200. GTK clamps the value, so near either end of the content it may stand elsewhere.
        gtk_adjustment_set_value(adj, gtk_adjustment_get_value(adj) + box.origin.y - page / 3);
        if (!frames()) return false;
    }
    return reveal_across(target);
}

// Starts at the parent, so a target that is itself a scrolled window is not scrolled inside. A
// null target moves nothing and gives true.
bool NativeWorkspace::reveal_across(GtkWidget* target, bool end) const {
    bool moved = false;
    for (GtkWidget* area = target ? gtk_widget_get_parent(target) : nullptr; area; area = gtk_widget_get_parent(area)) {
        if (!GTK_IS_SCROLLED_WINDOW(area)) continue;
        GtkAdjustment* adj = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(area));
        graphene_rect_t box;
        if (!gtk_widget_compute_bounds(target, area, &box)) return false;
        const double page = gtk_adjustment_get_page_size(adj);
        const double start = box.origin.x, past_end = box.origin.x + box.size.width - page;
        double shift = 0;
        // `end` counts only for a target wider than the page. With a page of 300, a target 400
        // wide at x 0 shifts by 100 for its end and by 0 for its start; one 100 wide at x 250
        // shifts by 50 either way, just enough to show whole.
        if (box.size.width > page) shift = end ? past_end : start;
        else if (start < 0) shift = start;
        else if (past_end > 0) shift = past_end;
        if (shift == 0) continue;
        gtk_adjustment_set_value(adj, gtk_adjustment_get_value(adj) + shift);
        moved = true;
    }
    return !moved || frames();
}

::testing::AssertionResult NativeWorkspace::toast_on_strip(std::string text, std::string_view controls,
                                                           std::string_view strip) const {
    // Persistent, so that it cannot time out while it is being measured.
    ui::kit::Toast toast;
    toast.text = std::move(text);
    toast.persistent = true;
    window->push_toast(std::move(toast));
    GtkWidget* frame = GTK_WIDGET(ui::kit::native_window(*window));
    GtkWidget* pill = nullptr;
    // The pill is looked up anew on each turn, as it exists only once the toast has been rendered.
    // The 30 frames after that let the slide finish before its place is read.
    const bool slid_in = pump_until([&] {
        pill = descendant_named(frame, "toast");
        return pill && gtk_widget_get_mapped(pill) && gtk_widget_get_height(pill) > 0;
    });
    graphene_rect_t at{}, held{}, place{};
    if (!slid_in || !frames(30) || !gtk_widget_compute_bounds(pill, frame, &at))
        return ::testing::AssertionFailure() << "no toast showed";
    if (!gtk_widget_compute_bounds(widget(controls), frame, &held))
        return ::testing::AssertionFailure() << "no " << controls;
    if (graphene_rect_intersection(&at, &held, nullptr))
        return ::testing::AssertionFailure() << "the toast lies over " << controls << " at y " << at.origin.y
                                             << ", which ends at " << held.origin.y + held.size.height;
    if (!gtk_widget_compute_bounds(widget(strip), frame, &place))
        return ::testing::AssertionFailure() << "no " << strip;
    // Half a pixel for the rounding of a toast's place to whole pixels.
    const bool inside = at.origin.x >= place.origin.x && at.origin.y >= place.origin.y &&
                        at.origin.x + at.size.width <= place.origin.x + place.size.width + 0.5f &&
                        at.origin.y + at.size.height <= place.origin.y + place.size.height + 0.5f;
    // The slack is given at the right and bottom only: in a strip 100 wide at x 0, a pill may end
    // at 100.5 but not start at -0.2.
    if (!inside)
        return ::testing::AssertionFailure()
               << "the toast at " << at.origin.x << "," << at.origin.y << " (" << at.size.width << " x "
               << at.size.height << ") is off " << strip << " at " << place.origin.x << "," << place.origin.y << " ("
               << place.size.width << " x " << place.size.height << ")";
    return ::testing::AssertionSuccess();
}

// Depth first with nothing put between the texts: labels "Inbox" and "3" give "Inbox3".
std::string label_texts(GtkWidget* widget) {
    std::string out;
    if (GTK_IS_LABEL(widget)) out += gtk_label_get_text(GTK_LABEL(widget));
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
        out += label_texts(child);
    return out;
}

}  // namespace velmor::test
