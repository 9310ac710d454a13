// GTK's real frames while the conversation list scrolls: the workspace in a window of the main
// window's size, against a loopback JMAP server whose Inbox holds COUNT conversations, paged in
// through the list's own "load more" until the whole folder is listed. Then the list scrolls
// from top to bottom at a steady PX_PER_SECOND, its position set at each tick of the window's
// frame clock, and every frame's time is taken from that clock: from the start of the frame
// (before-paint) to the end of its last phase (after-paint). Prints the frames' median, p99 and
// maximum, the count over 16 ms, the slowest frames with where the list stood and how many rows
// they built, and the gaps between frame starts (a gap of one and a half refreshes or more is a
// frame missed between frames).
//
//     velmor_bench_list_scroll COUNT [PX_PER_SECOND]
//
// PX_PER_SECOND defaults to 4,800: a wheel spun at 60 notches a second.
// Runs under the current DISPLAY, with its own empty settings folders.
#include <adwaita.h>
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "i18n.h"
#include "startup/bench_inbox.h"
#include "support/fake_jmap.h"
#include "support/ui/pump.h"
#include "ui/icons.h"
#include "ui/kit/executor.h"
#include "ui/kit/native.h"
#include "ui/kit/uniform_list.h"
#include "ui/workspace.h"
#include "ui/workspace/list_loading.h"
#include "ui/workspace/select.h"

namespace {

namespace kit = velmor::ui::kit;
using velmor::test::pump_until;
using velmor::ui::Workspace;
using namespace std::chrono_literals;

constexpr double frame_budget_ms = 16;

// Empty settings, data and cache folders of the run's own, gone at its end.
class PrivateFolders {
public:
    PrivateFolders() {
        char* made = g_dir_make_tmp("velmor-bench-scroll-XXXXXX", nullptr);
        if (!made) return;
        top_ = made;
        g_free(made);
        for (const char* name : {"CONFIG", "DATA", "CACHE"})
            setenv(fmt::format("XDG_{}_HOME", name).c_str(), (top_ / name).c_str(), 1);
    }
    ~PrivateFolders() {
        std::error_code ignored;
        if (!top_.empty()) std::filesystem::remove_all(top_, ignored);
    }
    PrivateFolders(const PrivateFolders&) = delete;
    PrivateFolders& operator=(const PrivateFolders&) = delete;
    bool made() const { return !top_.empty(); }

private:
    std::filesystem::path top_;
};

struct Frame {
    gint64 begin = 0;  // µs, before-paint
    gint64 layout_end = 0;  // 0 when the frame had no layout
    gint64 paint_end = 0;  // 0 when it painted nothing
    gint64 end = 0;  // after-paint
    double offset = 0;  // the list's position, px
    std::size_t built = 0;  // list items built (or rebuilt) during the frame
};

// The frames of one window's clock, while `recording`.
struct FrameRecorder {
    kit::Window* window = nullptr;
    GtkAdjustment* list_position = nullptr;
    bool recording = false;
    Frame current;
    std::vector<Frame> frames;

    void connect(GdkFrameClock* clock) {
        g_signal_connect(clock, "before-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                             auto& r = *static_cast<FrameRecorder*>(self);
                             r.current = Frame{};
                             r.current.begin = g_get_monotonic_time();
                             r.current.built = r.items_built();
                         }),
                         this);
        // After every other handler of each phase, so that the phase's whole work is inside.
        g_signal_connect_after(clock, "layout", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                   static_cast<FrameRecorder*>(self)->current.layout_end = g_get_monotonic_time();
                               }),
                               this);
        g_signal_connect_after(clock, "paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                   static_cast<FrameRecorder*>(self)->current.paint_end = g_get_monotonic_time();
                               }),
                               this);
        g_signal_connect_after(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                   auto& r = *static_cast<FrameRecorder*>(self);
                                   if (!r.recording || r.current.begin == 0) return;
                                   r.current.end = g_get_monotonic_time();
                                   r.current.offset = gtk_adjustment_get_value(r.list_position);
                                   r.current.built = r.items_built() - r.current.built;
                                   r.frames.push_back(r.current);
                               }),
                               this);
    }
    void disconnect(GdkFrameClock* clock) { g_signal_handlers_disconnect_by_data(clock, this); }
    std::size_t items_built() const { return kit::list_items_bound(*window, "conversations"); }
};

// Moves the list down at a steady speed, by the frame clock's time, until it stands at the end.
struct SteadyScroll {
    GtkAdjustment* position = nullptr;
    double px_per_second = 0;
    gint64 start = 0;
    bool at_end = false;

    static gboolean tick(GtkWidget*, GdkFrameClock* clock, gpointer self) {
        auto& s = *static_cast<SteadyScroll*>(self);
        const gint64 now = gdk_frame_clock_get_frame_time(clock);
        if (s.start == 0) s.start = now;
        const double end = gtk_adjustment_get_upper(s.position) - gtk_adjustment_get_page_size(s.position);
        const double wanted = s.px_per_second * static_cast<double>(now - s.start) / 1e6;
        gtk_adjustment_set_value(s.position, std::min(wanted, end));
        s.at_end = wanted >= end;
        return s.at_end ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
    }
};

double ms(gint64 us) { return static_cast<double>(us) / 1000.0; }

// The nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) return 0;
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

std::vector<double> sorted(std::vector<double> values) {
    std::ranges::sort(values);
    return values;
}

void report(const std::vector<Frame>& frames, std::size_t items, double item_height) {
    std::vector<double> work, gaps;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        work.push_back(ms(frames[i].end - frames[i].begin));
        if (i > 0) gaps.push_back(ms(frames[i].begin - frames[i - 1].begin));
    }
    const auto w = sorted(work);
    const auto g = sorted(gaps);
    const auto over = std::ranges::count_if(w, [](double t) { return t > frame_budget_ms; });
    std::printf("frames: %zu; frame time: median %.2f ms, p99 %.2f ms, max %.2f ms; %td over %.0f ms\n", w.size(),
                percentile(w, 50), percentile(w, 99), w.empty() ? 0.0 : w.back(), over, frame_budget_ms);
    const double refresh = percentile(g, 50);
    const auto missed = std::ranges::count_if(g, [&](double t) { return t > 1.5 * refresh; });
    std::printf("between frame starts: median %.2f ms, p99 %.2f ms, max %.2f ms; %td gaps of 1.5 refreshes or more\n",
                refresh, percentile(g, 99), g.empty() ? 0.0 : g.back(), missed);

    std::vector<std::size_t> order(frames.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return work[a] > work[b]; });
    std::printf("slowest frames (of a list of %zu items):\n", items);
    for (std::size_t k = 0; k < std::min<std::size_t>(5, order.size()); ++k) {
        const Frame& f = frames[order[k]];
        const gint64 layout_end = f.layout_end ? f.layout_end : f.begin;
        const gint64 paint_end = f.paint_end ? f.paint_end : layout_end;
        std::printf(
            "  %.2f ms at item %.0f, %zu items built: update and layout %.2f ms, paint %.2f ms, after the "
            "paint %.2f ms\n",
            work[order[k]], f.offset / item_height, f.built, ms(layout_end - f.begin), ms(paint_end - layout_end),
            ms(f.end - paint_end));
    }
}

std::size_t number(std::string_view text) {
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    return ec == std::errc{} && end == text.data() + text.size() ? n : 0;
}

// Pages the whole Inbox in, as "load more" does, and waits for the list to be drawn.
bool list_whole_inbox(kit::Window& window, kit::Entity<Workspace>& ws, std::size_t count) {
    const auto read = [&]() -> const Workspace& { return ws.read(); };
    if (!pump_until([&] { return !read().folders.list.empty(); }, 30s)) return false;
    ws.update_in(&window, [](Workspace& w, kit::Context<Workspace>& cx) {
        if (!w.list.current_folder) w.open_inbox(cx);
    });
    if (!pump_until([&] { return !read().list.rows.empty() && !read().list.list_task(); }, 30s)) return false;
    while (read().list.more) {
        ws.update_in(&window,
                     [](Workspace& w, kit::Context<Workspace>& cx) { velmor::ui::workspace::load_more(w, cx); });
        if (!pump_until([&] { return !read().list.more_task; }, 30s)) return false;
    }
    return read().list.rows.size() == count && pump_until([&] { return !window.render_scheduled(); }) &&
           velmor::test::pump_frames(GTK_WIDGET(kit::native_window(window)), 10);
}

// Scrolls the listed folder of `count` from top to bottom and reports its frames; false when
// the list did not reach its last row.
bool scroll_to_the_end(kit::Window& window, std::size_t count, double px_per_second) {
    GtkWidget* scroller = kit::mounted_widget(window, "conversations");
    GtkWidget* native = GTK_WIDGET(kit::native_window(window));
    if (!scroller || !native) return false;
    GtkAdjustment* position = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
    // A list mounted late is laid out a frame or more after it shows the whole folder.
    const float item_height = velmor::ui::workspace::list_item_height;
    if (!pump_until([&] {
            return gtk_adjustment_get_page_size(position) > 0 &&
                   gtk_adjustment_get_upper(position) >= item_height * static_cast<double>(count);
        })) {
        std::fprintf(stderr, "the list was not laid out: %.0f px of %.0f shown, %s, %d px high\n",
                     gtk_adjustment_get_page_size(position), gtk_adjustment_get_upper(position),
                     gtk_widget_get_mapped(scroller) ? "mapped" : "not mapped", gtk_widget_get_height(scroller));
        return false;
    }
    GdkFrameClock* clock = gtk_widget_get_frame_clock(native);
    FrameRecorder recorder;
    recorder.window = &window;
    recorder.list_position = position;
    recorder.recording = true;
    recorder.connect(clock);
    SteadyScroll scroll{.position = position, .px_per_second = px_per_second};
    gtk_widget_add_tick_callback(scroller, &SteadyScroll::tick, &scroll, nullptr);
    const double length = gtk_adjustment_get_upper(position);
    const bool ended =
        pump_until([&] { return scroll.at_end; }, std::chrono::seconds(static_cast<int>(length / px_per_second) + 60));
    // The last rows are drawn in the frames after the list reached its end.
    const std::string last_row = fmt::format("row-{}", count - 1);
    const bool shown = ended && pump_until([&] { return kit::mounted_widget(window, last_row) != nullptr; }) &&
                       velmor::test::pump_frames(native, 3);
    recorder.recording = false;
    recorder.disconnect(clock);
    if (!shown) return false;
    std::printf("%zu conversations scrolled top to bottom at %.0f px/s:\n", count, px_per_second);
    report(recorder.frames, static_cast<std::size_t>(length / item_height), item_height);
    return true;
}

int run(std::size_t count, double px_per_second) {
    constexpr std::string_view me = "me@example.test";
    velmor::test::FakeJmapServer server;
    velmor::bench::fill_bench_mailbox(server, me, count);
    // The whole Inbox: the fake server does not read the header conditions of the splits.
    velmor::config::Settings::update([](velmor::config::Settings& s) { s.split = "all"; });
    auto client = velmor::test::client_for(server);
    client->session_username = me;
    client->login_email = me;

    kit::GlibExecutor executor;
    auto app = std::make_unique<kit::App>(executor);
    kit::init_native(*app);
    kit::set_asset_source(std::make_shared<velmor::ui::IconAssets>());
    kit::force_appearance(*app, kit::Appearance::light);
    kit::WindowOptions options;
    options.title = "Velmor Mail";
    options.width = 1280;
    options.height = 820;
    auto window = app->open_window(options);
    kit::Entity<Workspace> ws;
    {
        kit::App::WindowScope scope(*app, window.get());
        ws = app->make<Workspace>(
            [&](kit::Context<Workspace>& cx) { return Workspace(client, velmor::i18n::english_texts, cx); });
    }
    window->set_root(ws);
    kit::show_native(*window);

    int status = 0;
    if (!list_whole_inbox(*window, ws, count)) {
        std::fprintf(stderr, "the Inbox of %zu was not listed: %zu rows, %s\n", count, ws.read().list.rows.size(),
                     ws.read().list.list_error.value_or("no error").c_str());
        status = 1;
    } else if (!scroll_to_the_end(*window, count, px_per_second)) {
        std::fputs("the list did not reach its last row\n", stderr);
        status = 1;
    }
    window->close();
    window.reset();
    ws = {};
    // The jobs still running hold the client; their requests must end before the server does.
    pump_until([&] { return client.use_count() == 1; });
    app.reset();
    velmor::test::pump_ready();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t count = argc >= 2 ? number(argv[1]) : 0;
    const std::size_t speed = argc == 3 ? number(argv[2]) : 4800;
    if (argc < 2 || argc > 3 || count == 0 || speed == 0) {
        std::fputs("usage: velmor_bench_list_scroll COUNT [PX_PER_SECOND]\n", stderr);
        return 2;
    }
    PrivateFolders folders;
    if (!folders.made()) {
        std::fputs("could not make the settings folders\n", stderr);
        return 1;
    }
    if (!gtk_init_check()) {
        std::fputs("no display\n", stderr);
        return 1;
    }
    adw_init();
    return run(count, static_cast<double>(speed));
}
