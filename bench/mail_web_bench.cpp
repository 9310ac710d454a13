/*
 * Times HTML preparation, the remote-content check and plain-text conversion on mail bodies of 200
 * KiB to 8 MiB. The inputs are built by repeating a fragment before the timed loop starts, so the
 * loop holds just the call under test, and DoNotOptimize keeps its unused result from being
 * dropped. Throughput is counted from the length of the string really built, which makes runs of
 * different sizes comparable.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "mail_web.h"

namespace {

// A newsletter of the usual mix: tables, inline styles, remote and inline images, links.
std::string newsletter(std::size_t size) {
    const std::string piece =
        "<table role=\"presentation\" width=\"100%\" style=\"background:#f4f4f4;font-family:Arial\"><tr>"
        "<td background=\"https://cdn.example.com/bg.png\" style=\"padding:12px;background-image:url('https://"
        "cdn.example.com/hero.jpg')\"><img src=\"https://cdn.example.com/logo.png?w=120&amp;h=40\" alt=\"Logo\" "
        "width=\"120\"><img srcset=\"https://cdn.example.com/a.jpg 1x, https://cdn.example.com/a@2x.jpg 2x\">"
        "<h1 style=\"color:#333;margin:0\">This week &amp; next</h1><p>Read the <a href=\"https://example.com/"
        "story?id=42&amp;utm_source=mail\">full story</a> and see <img src=\"cid:chart@example.com\"></p>"
        "<!-- tracking --><img src=\"https://t.example.com/open.gif\" width=\"1\" height=\"1\"></td></tr></table>\n"
        "<style>.btn{background:url(https://cdn.example.com/btn.png) no-repeat}</style>\n";
    std::string body;
    while (body.size() < size) body += piece;
    // The loop overshoots by less than one piece. The cut leaves exactly size bytes and may fall
    // inside a tag, so the body can end in incomplete markup.
    body.resize(size);
    return body;
}

void BM_PrepareHtmlBody(benchmark::State& state) {
    const std::string body = newsletter(static_cast<std::size_t>(state.range(0)));
    bool allowed = state.range(1) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            velmor::mail_web::prepare_html_body(body, velmor::mail_web::reader_origin, "M42", allowed));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
// 204,800 and 2,097,152 bytes, both with the flag at 1 and at 0: the two runs of one size differ
// only in the last argument.
BENCHMARK(BM_PrepareHtmlBody)
    ->Args({200 << 10, 1})
    ->Args({200 << 10, 0})
    ->Args({2 << 20, 1})
    ->Args({2 << 20, 0})
    ->Unit(benchmark::kMillisecond);

void BM_HasRemoteContent(benchmark::State& state) {
    const std::string body = newsletter(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(velmor::mail_web::has_remote_content(body));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_HasRemoteContent)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

// Markup made to defeat a scanner: overlapping meta and base tags with unclosed quotes; the
// time per byte must not grow with the size.
void BM_PrepareHostileHtml(benchmark::State& state) {
    // The fragment has 33 bytes and is not cut at the end: for 2 << 20 the loop stops after 63,551
    // copies, at 2,097,183 bytes.
    std::string body;
    while (body.size() < static_cast<std::size_t>(state.range(0))) body += "<meta a=\"<base '<img src=\"http://";
    for (auto _ : state)
        benchmark::DoNotOptimize(
            velmor::mail_web::prepare_html_body(body, velmor::mail_web::reader_origin, "M42", true));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
// The second size is four times the first, so linear work takes about four times as long at the
// same bytes per second.
BENCHMARK(BM_PrepareHostileHtml)->Arg(2 << 20)->Arg(8 << 20)->Unit(benchmark::kMillisecond);

void BM_PlainTextToHtml(benchmark::State& state) {
    std::string text;
    // Whole lines are added, so the text ends with a newline and may pass the wanted size by part
    // of a line.
    while (text.size() < static_cast<std::size_t>(state.range(0)))
        text += "See https://example.com/a/b?c=d, then <reply> & more text on the line.\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(velmor::mail_web::plain_text_to_html(text, velmor::mail_web::reader_origin));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PlainTextToHtml)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
