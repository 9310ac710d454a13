// The widget kit: rendering and reconciling a 2,000-element tree after one text changed
// (headless, and mounted in GTK widgets when a display is there), re-rendering and laying out
// a wrapping row of 200 chips, binding the rows of a 100,000-item uniform list while it
// scrolls, and the first draw of a Markdown view of a 2 MiB display text.
#include <adwaita.h>
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "ui/kit/element.h"
#include "ui/kit/entity.h"
#include "text/display_markup.h"
#include "ui/kit/native.h"
#include "ui/kit/rich_text.h"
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
            auto row = kit::div()
                           .id("row", static_cast<std::size_t>(i))
                           .flex_row()
                           .h_px(34)
                           .px_rem(1)
                           .gap_px(8)
                           .items_center()
                           .hover_bg(theme.hover);
            row.child(
                kit::div().w_px(40).flex_none().text_xs().child(i == 0 ? std::to_string(tick) : std::string("12:00")));
            row.child(kit::div().max_w_px(150).flex_none().truncate().child("Ann Lee"));
            row.child(kit::div().grow().min_w_0().truncate().child(
                kit::styled_text("Subject — preview", {{7, 21, theme.muted_text, {}}})));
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

// Each step changes the view's `tick` and renders; `after` then runs on a mounted window.
template <class V>
void rerender_view(benchmark::State& state, bool mounted, const std::function<void(kit::Window&)>& after = {}) {
    if (mounted && !display()) {
        state.SkipWithError("no display");
        return;
    }
    kit::GlibExecutor executor;
    kit::App app(executor);
    if (mounted) kit::init_native(app);
    auto view = app.make<V>([](auto&) { return V{}; });
    auto window = app.open_window({});
    window->set_root(view);
    if (mounted) {
        kit::show_native(*window);
        pump();
    }
    for (auto _ : state) {
        view.update([](V& v, auto&) { ++v.tick; });
        window->render();
        if (mounted && after) after(*window);
    }
    window->close();
    pump();
}

void rerender(benchmark::State& state, bool mounted) {
    rerender_view<Tree>(state, mounted);
    state.counters["elements"] = 2001;
}

void BM_KitRerender2000Headless(benchmark::State& state) { rerender(state, false); }
void BM_KitRerender2000Mounted(benchmark::State& state) { rerender(state, true); }
BENCHMARK(BM_KitRerender2000Headless)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KitRerender2000Mounted)->Unit(benchmark::kMicrosecond);

// 200 sender chips of varied widths in a row that wraps; the first chip's text changes.
struct Chips {
    int tick = 0;
    kit::Element render(kit::Window&, kit::Context<Chips>& cx) {
        const auto& theme = cx.theme();
        auto row = kit::div().id("chips").flex_row().flex_wrap().items_center().gap_rem(0.25f).text_xs();
        for (std::size_t i = 0; i < 200; ++i) {
            std::string name = i == 0 ? "tick " + std::to_string(tick) : std::string(4 + i % 17, 'a') + "@example.org";
            row.child(kit::div()
                          .id("chip", i)
                          .flex_row()
                          .items_center()
                          .px_px(8)
                          .py_px(2)
                          .rounded_px(10)
                          .border_px(1)
                          .border_color(theme.border)
                          .child(name));
        }
        return kit::div().size_full().child(std::move(row));
    }
};

// One step: the view renders, the reconciler patches the row, and the mounted row lays its
// chips out into lines again at 600 px.
void wrap_rerender(benchmark::State& state, bool mounted) {
    rerender_view<Chips>(state, mounted, [&state](kit::Window& window) {
        GtkWidget* row = kit::mounted_widget(window, "chips");
        int height = 0;
        gtk_widget_measure(row, GTK_ORIENTATION_VERTICAL, 600, nullptr, &height, nullptr, nullptr);
        GtkAllocation a{0, 0, 600, height};
        gtk_widget_size_allocate(row, &a, -1);
        state.counters["height"] = height;
    });
}

void BM_KitWrapRow200ChipsHeadless(benchmark::State& state) { wrap_rerender(state, false); }
void BM_KitWrapRow200ChipsMounted(benchmark::State& state) { wrap_rerender(state, true); }
BENCHMARK(BM_KitWrapRow200ChipsHeadless)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KitWrapRow200ChipsMounted)->Unit(benchmark::kMicrosecond);

struct Rows {
    kit::UniformListScrollHandle scroll;
    kit::Element render(kit::Window&, kit::Context<Rows>& cx) {
        return kit::div().size_full().child(
            kit::uniform_list(
                "rows", 100000, 34, cx.processor([](Rows&, std::size_t begin, std::size_t end, kit::Window& w, auto&) {
                    std::vector<kit::Element> out;
                    const auto& theme = w.app().theme();
                    for (auto i = begin; i < end; ++i)
                        out.push_back(
                            kit::div()
                                .id("row", i)
                                .flex_row()
                                .h_px(34)
                                .px_rem(1)
                                .gap_px(8)
                                .items_center()
                                .hover_bg(theme.hover)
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
    state.counters["per_row_us"] =
        benchmark::Counter(static_cast<double>(bound), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    window->close();
    pump();
}
BENCHMARK(BM_KitListBindRowWhileScrolling)->Unit(benchmark::kMicrosecond);

// About 2 MiB of display markup made from a plain-text body as the reader makes it: prose,
// quoted lines and web addresses.
const std::string& two_mebibyte_markup() {
    static const std::string markup = [] {
        std::string body;
        for (std::size_t line = 0; body.size() < 1800 * 1024; ++line) {
            if (line % 12 == 0) body += "> ";
            body += "Line " + std::to_string(line) +
                    " of the report: the figures for the quarter (*see* the table) are ready_now.";
            if (line % 9 == 0) body += " https://example.org/reports/" + std::to_string(line) + "?view=full";
            body += '\n';
        }
        return velmor::text::plain_text_to_markdown(body);
    }();
    return markup;
}

void BM_KitMarkdownParse2MiB(benchmark::State& state) {
    const std::string& markup = two_mebibyte_markup();
    for (auto _ : state) benchmark::DoNotOptimize(kit::parse_display_markup(markup));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * markup.size()));
}
BENCHMARK(BM_KitMarkdownParse2MiB)->Unit(benchmark::kMillisecond);

struct Body {
    const std::string* markup = nullptr;
    bool in_column = false;  // a card's body in a scrolling column, at its full height
    kit::Element render(kit::Window&, kit::Context<Body>&) {
        auto root = kit::div().size_full();
        if (!in_column)
            return markup ? std::move(root).child(kit::markdown_view(*markup).id("body").size_full()) : std::move(root);
        root.overflow_y_scroll();
        return markup ? std::move(root).child(kit::div().p_px(12).child(kit::markdown_view(*markup).id("body")))
                      : std::move(root);
    }
};

// From the view's render to the end of the first frame that shows the body: parsing, the text
// buffer, layout and painting of what is visible.
void BM_KitMarkdownViewFirstDraw2MiB(benchmark::State& state) {
    if (!display()) {
        state.SkipWithError("no display");
        return;
    }
    const std::string& markup = two_mebibyte_markup();
    kit::GlibExecutor executor;
    kit::App app(executor);
    kit::init_native(app);
    auto body = app.make<Body>([&](auto&) { return Body{nullptr, state.range(0) == 1}; });
    kit::WindowOptions options;
    options.width = 900;
    options.height = 700;
    auto window = app.open_window(options);
    window->set_root(body);
    kit::show_native(*window);
    GtkWidget* native = GTK_WIDGET(kit::native_window(*window));
    for (int i = 0; i < 2000 && !gtk_widget_get_mapped(native); ++i) g_main_context_iteration(nullptr, TRUE);
    pump();
    GdkFrameClock* clock = gtk_widget_get_frame_clock(native);
    bool painted = false;
    const gulong handler = g_signal_connect(
        clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
        &painted);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body.update([&](Body& b, auto&) { b.markup = &markup; });
        window->render();
        GtkWidget* shown = nullptr;
        // The frame that paints the body with a size of its own.
        for (int i = 0; i < 10000; ++i) {
            painted = false;
            while (!painted) g_main_context_iteration(nullptr, TRUE);
            shown = kit::mounted_widget(*window, "body");
            if (shown && gtk_widget_get_mapped(shown) && gtk_widget_get_height(shown) > 100) break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        body.update([](Body& b, auto&) { b.markup = nullptr; });
        window->render();
        pump();
    }
    g_signal_handler_disconnect(clock, handler);
    state.counters["markup_bytes"] = static_cast<double>(markup.size());
    window->close();
    pump();
}
// 0: the view is given the window's height and scrolls itself; 1: the view of a card in a
// scrolling column takes the height of all its text.
BENCHMARK(BM_KitMarkdownViewFirstDraw2MiB)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
