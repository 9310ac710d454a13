// A native message card whose body is 2 MiB of display markup: its first draw (the element tree
// with the body parsed into formatted text) and a later render, which reuses the parsed body.
// range(1) is 1 for the first draw.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/credentials.h"
#include "platform/dirs.h"
#include "support/fake_jmap.h"
#include "support/temp_dir.h"
#include "ui/kit/executor.h"
#include "ui/kit/theme.h"
#include "ui/kit/window.h"
#include "ui/workspace/reading_view.h"

namespace {

using namespace velmor;

// Paragraphs with emphasis, a link and bullets, as a long mail's markup has them.
std::string markup_of(std::size_t bytes) {
    const std::string block =
        "A paragraph of a long message with **strong words**, *a stressed one* and a link to "
        "[the notes](https://example.org/notes).<br>\n- a point of the list\n- another point\n\n";
    std::string body;
    while (body.size() + block.size() <= bytes) body += block;
    return body;
}

void BM_DrawALargeCard(benchmark::State& state) {
    test::TempDir temp;
    dirs::Override folders{temp / "roaming", temp / "local"};
    credentials::install_default_backend(std::make_shared<credentials::MemoryBackend>());
    test::FakeJmapServer server;
    ui::kit::ManualExecutor executor;
    ui::kit::App app{executor};
    auto window = app.open_window({});
    auto client = test::client_for(server);
    ui::kit::App::WindowScope scope(app, window.get());
    auto ws = app.make<ui::Workspace>(
        [&](ui::kit::Context<ui::Workspace>& cx) { return ui::Workspace(client, i18n::english_texts, cx); });
    model::MailMessage message;
    message.summary.id = "m0";
    message.summary.from = {{.email = "ann@example.org", .name = "Ann"}};
    const std::string body = markup_of(static_cast<std::size_t>(state.range(0)) << 10);
    ws.update_in(window.get(), [&](ui::Workspace& w, auto&) {
        w.reading.expanded.insert("m0");
        w.reading.body_texts["m0"] = model::SharedText(body);
    });
    const bool first = state.range(1) == 1;
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            ws.update_in(window.get(), [](ui::Workspace& w, auto&) { w.reading.parsed_bodies.clear(); });
            state.ResumeTiming();
        }
        ws.update_in(window.get(), [&](ui::Workspace& w, auto& cx) {
            benchmark::DoNotOptimize(ui::workspace::render_message_card(w, message, ui::kit::Theme::light(), cx));
        });
    }
    if (first) state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DrawALargeCard)->Args({2048, 1})->Args({2048, 0})->Unit(benchmark::kMillisecond);

}  // namespace
