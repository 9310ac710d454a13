// The widget kit: rendering and reconciling a 2,000-element tree after one text changed
// (headless, and mounted in GTK widgets when a display is there), and binding the rows of a
// 100,000-item uniform list while it scrolls.
#include <adwaita.h>
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "ui/kit/native.h"
#include "ui/kit/uniform_list.h"
#include "ui/kit/window.h"

namespace {

namespace kit = velmor::ui::kit;

// 200 rows of 10 elements: a row container, texts, an icon and nested containers.
struct Tree {
    int tick = 0;
    kit::Element render(kit::Window&, kit::Context<Tree>& cx) {
        const auto& theme = cx.theme();
        auto root = kit::div().id("root").size_full();
        for (int i = 0; i < 200; ++i) {
            auto row = kit::div().id("row", static_cast<std::size_t>(i)).flex_row().h_px(34).px_rem(1).gap_px(8).items_center().hover_bg(theme.hover);
            row.child(kit::div().w_px(40).flex_none().text_xs().child(i == 0 ? std::to_string(tick) : std::string("12:00")));
            row.child(kit::div().max_w_px(150).flex_none().truncate().child("Ann Lee"));
            row.child(kit::div().grow().min_w_0().truncate().child(kit::styled_text("Subject — preview", {{7, 21, theme.muted_text, {}}})));
            row.child(kit::icon("star").text_color(theme.star));
            root.child(std::move(row));
        }
        return root;
    }
};

bool display() {
    static const bool ok = [] {
        if (!std::getenv("DISPLAY")) return false;
        if (!gtk_init_check()) return false;
        adw_init();
        return true;
    }();
    return ok;
}

void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

void rerender(benchmark::State& state, bool mounted) {
    if (mounted && !display()) {
        state.SkipWithError("no display");
        return;
    }
    kit::GlibExecutor executor;
    kit::App app(executor);
    if (mounted) kit::init_native(app);
    auto tree = app.make<Tree>([](auto&) { return Tree{}; });
    auto window = app.open_window({});
    window->set_root(tree);
    if (mounted) {
        kit::show_native(*window);
        pump();
    }
    for (auto _ : state) {
        tree.update([](Tree& t, auto&) { ++t.tick; });
        window->render();
    }
    state.counters["elements"] = 2001;
    window->close();
    pump();
}

void BM_KitRerender2000Headless(benchmark::State& state) { rerender(state, false); }
void BM_KitRerender2000Mounted(benchmark::State& state) { rerender(state, true); }
BENCHMARK(BM_KitRerender2000Headless)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KitRerender2000Mounted)->Unit(benchmark::kMicrosecond);

struct Rows {
    kit::UniformListScrollHandle scroll;
    kit::Element render(kit::Window&, kit::Context<Rows>& cx) {
        return kit::div().size_full().child(
            kit::uniform_list("rows", 100000, 34, cx.processor([](Rows&, std::size_t begin, std::size_t end, kit::Window& w, auto&) {
                                 std::vector<kit::Element> out;
                                 const auto& theme = w.app().theme();
                                 for (auto i = begin; i < end; ++i)
                                     out.push_back(kit::div().id("row", i).flex_row().h_px(34).px_rem(1).gap_px(8).items_center().hover_bg(theme.hover)
                                                       .child(kit::div().w_px(40).flex_none().text_xs().child("12:00"))
                                                       .child(kit::div().max_w_px(150).flex_none().truncate().child("Ann Lee"))
                                                       .child(kit::div().grow().min_w_0().truncate().child("Subject " + std::to_string(i))));
                                 return out;
                             }),
                              scroll)
                .grow());
    }
};

// One step scrolls by one item: one row leaves, one is bound.
void BM_KitListBindRowWhileScrolling(benchmark::State& state) {
    if (!display()) {
        state.SkipWithError("no display");
        return;
    }
    kit::GlibExecutor executor;
    kit::App app(executor);
    kit::init_native(app);
    auto rows = app.make<Rows>([](auto&) { return Rows{}; });
    kit::WindowOptions options;
    options.width = 400;
    options.height = 700;
    auto window = app.open_window(options);
    window->set_root(rows);
    kit::show_native(*window);
    GtkWidget* list = nullptr;
    for (int i = 0; i < 2000 && !(list && gtk_widget_get_height(list) > 0); ++i) {
        g_main_context_iteration(nullptr, TRUE);
        list = kit::mounted_widget(*window, "rows");
    }
    GtkAdjustment* adj = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(list));
    const std::size_t before = kit::list_items_bound(*window, "rows");
    double offset = 0;
    for (auto _ : state) {
        offset += 34;
        if (offset > 34.0 * 99000) offset = 0;
        gtk_adjustment_set_value(adj, offset);
    }
    const std::size_t bound = kit::list_items_bound(*window, "rows") - before;
    state.counters["rows_bound"] = static_cast<double>(bound);
    state.counters["per_row_us"] = benchmark::Counter(static_cast<double>(bound), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    window->close();
    pump();
}
BENCHMARK(BM_KitListBindRowWhileScrolling)->Unit(benchmark::kMicrosecond);

}  // namespace
