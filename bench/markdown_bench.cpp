/*
 * Compares the program's Markdown rendering with a bare md4c parse of identical text. Both
 * benchmarks build their body with the same helper at 100 KiB and 2 MiB, outside the timed loop,
 * and report bytes per second. The gap between the two at one size is therefore the time spent
 * beyond this parse.
 */
#include <benchmark/benchmark.h>
#include <md4c.h>

#include <string>

#include "compose/markdown.h"

namespace {

// A mail body of the usual mix, repeated to the wanted size.
std::string sample_body(std::size_t size) {
    const std::string piece =
        "Hello *team*,\n\n"
        "here are the **notes** from today's call, with the [agenda](https://intranet.example/agenda?id=42) "
        "and the figures at www.example.com/q3.\n"
        "Questions go to ops@example.com.\n\n"
        "1. Ship the `release-7` branch\n"
        "2. Review ~~old~~ new budget\n"
        "   - travel\n"
        "   - hardware\n\n"
        "> On Monday, Ana wrote:\n"
        "> Can we move the review to Thursday? <yes/no>\n\n"
        "| item | owner | due |\n|---|---|---|\n| slides | Ana | Fri |\n| budget | Li & Co | Mon |\n\n"
        "![chart](cid:chart1@example) and more &amp; more text.\n\n"
        "```\nmake release\n```\n\n---\n\n";
    std::string body;
    while (body.size() < size) body += piece;
    // Cuts the overshoot of the last copy, so the text may stop in the middle of a link, table or
    // code fence.
    body.resize(size);
    return body;
}

void BM_RenderMarkdown(benchmark::State& state) {
    const std::string body = sample_body(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(velmor::compose::render_markdown(body));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_RenderMarkdown)->Arg(100 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

// md4c alone over the same text with callbacks that do nothing: the floor of the rendering.
void BM_Md4cBareParse(benchmark::State& state) {
    const std::string body = sample_body(static_cast<std::size_t>(state.range(0)));
    MD_PARSER parser{};
    parser.flags = MD_FLAG_NOINDENTEDCODEBLOCKS | MD_FLAG_NOHTML | MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH |
                   MD_FLAG_PERMISSIVEEMAILAUTOLINKS;
    // md4c calls these pointers without a null check, so all five must be set. Returning 0 lets
    // the parse go on; any other value would abort it and shorten the measured work.
    parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
    parser.enter_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.leave_span = [](MD_SPANTYPE, void*, void*) { return 0; };
    parser.text = [](MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; };
    for (auto _ : state)
        benchmark::DoNotOptimize(md_parse(body.data(), static_cast<MD_SIZE>(body.size()), &parser, nullptr));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_Md4cBareParse)->Arg(100 << 10)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
