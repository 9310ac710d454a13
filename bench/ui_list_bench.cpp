// The conversation list: one tick toggled on a 10,000-row list, then the list column's header
// and the rows a 760 px viewport shows rendered again (headless).
#include <benchmark/benchmark.h>
#include <glib.h>

#include <string>

#include "support/fake_jmap.h"
#include "support/ui/list_host.h"
#include "ui/kit/executor.h"
#include "ui/kit/uniform_list.h"
#include "ui/workspace.h"

namespace {

namespace kit = velmor::ui::kit;
using velmor::ui::Workspace;

// Builds `n` rows with fixed, repeatable content, newest first. Each row is 17 minutes older than
// the one before: row 0 is at midnight UTC on 9 March 2026, row 1 at 23:43 the day before. The
// thread size and the three flags cycle with periods 3, 4, 9 and 7, so neighbouring rows differ in
// what they have to draw.
std::vector<velmor::model::MessageSummary> rows_of(std::size_t n) {
    using namespace std::chrono_literals;
    const auto start = velmor::when::Instant{date::sys_days{date::year{2026} / 3 / 9}};
    std::vector<velmor::model::MessageSummary> rows(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& r = rows[i];
        r.id = "m" + std::to_string(i);
        r.thread_id = "t" + std::to_string(i);
        r.received_at =
            velmor::when::LocalDateTime::in_zone(start - std::chrono::minutes(17 * i), velmor::when::Zone::utc());
        r.time_text = velmor::when::hour_minute_text(r.received_at);
        r.from = {{"ann@example.test", "Ann Lee"}};
        r.subject = "Quarterly report " + std::to_string(i);
        r.preview = "The figures for the quarter are in and they look better than expected";
        r.thread_size = 1 + i % 3;
        r.unread = i % 4 == 0;
        r.flagged = i % 9 == 0;
        r.has_attachment = i % 7 == 0;
    }
    return rows;
}

void BM_ListAfterOneTick10000Rows(benchmark::State& state) {
    // A private main context is this thread's default while the objects in the inner block live.
    // The block ends before the pop, so they are also destroyed under it.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    {
        velmor::test::FakeJmapServer server;
        kit::ManualExecutor executor;
        kit::App app(executor);
        auto client = velmor::test::client_for(server);
        auto ws = app.make<Workspace>(
            [&](kit::Context<Workspace>& cx) { return Workspace(client, velmor::i18n::english_texts, cx); });
        auto host = app.make<velmor::test::ListHost>([&](auto&) { return velmor::test::ListHost{ws}; });
        auto window = app.open_window({});
        window->set_root(host);
        // The list state is written straight into the workspace, so the 10,000 rows do not come
        // from the fake server.
        ws.update_in(window.get(), [](Workspace& w, kit::Context<Workspace>&) {
            w.folders.list.resize(1);
            w.folders.list[0].id = "inbox";
            w.folders.list[0].name = "Inbox";
            w.folders.list[0].role = velmor::model::FolderRole::Inbox;
            w.list.current_folder = "inbox";
            w.list.list_loading = false;
            w.list.rows = rows_of(10000);
            w.list.total = 10000;
            w.list.more = true;
        });
        std::size_t tick = 0;
        std::size_t built = 0;
        for (auto _ : state) {
            ws.update_in(window.get(), [&](Workspace& w, kit::Context<Workspace>& cx) {
                // The index runs from 0 to 19 and starts over, so the twenty-first step passes 0
                // again and the clicks stay within the first twenty indices.
                velmor::ui::workspace::click_check(w, tick++ % 20, cx);
            });
            window->render();
            // No widget asks for rows here, so the step does it: it finds the list in the tree
            // just rendered, works out the range for 760 px and calls the row builder itself.
            const auto* list = kit::find_element(window->tree(), "conversations");
            const auto& data = *list->extras()->list;
            const auto range = kit::visible_range(data.scroll->offset, 760, data.item_height, data.count);
            auto items = data.build(range.begin, range.end, *window);
            built = items.size();
            benchmark::DoNotOptimize(items);
        }
        // The count from the last step, not a sum over the steps.
        state.counters["rows_built"] = static_cast<double>(built);
        window->close();
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}
BENCHMARK(BM_ListAfterOneTick10000Rows)->Unit(benchmark::kMicrosecond);

}  // namespace
