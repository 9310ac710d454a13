/*
 * Times the conversion of mail bodies to text on synthetic messages built in memory, so a run
 * needs no mail files and gets the same input each time. Three generators repeat a fixed fragment
 * up to a requested size. The plain-text benchmark builds its body itself, while the HTML
 * conversion and the bare parse share the documents that `fixture` hands out, so their times for
 * the same argument can be divided. Each benchmark prepares its input before the timed loop and
 * reports throughput over the input's real size.
 */
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <string>

#include "text.h"
#include "text/display_markup.h"
#include "text/html_render.h"

namespace {

// A marketing newsletter: a style sheet with mobile rules and a hidden preheader, nested layout
// tables, and repeated stories with headings, links and images.
std::string styled_newsletter(std::size_t size) {
    std::string html = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body{margin:0;padding:0} table{border-collapse:collapse} .preheader{display:none !important}
.wrapper td.story h2{font-size:20px} .footer a{color:#999} img{border:0}
@media only screen and (max-width:600px){ .desktop{display:none} .col{width:100%!important} }
</style></head><body><span class="preheader">This week's best stories, picked for you.</span>
<table class="wrapper" width="100%"><tr><td align="center"><table width="600"><tr><td>)";
    // The size is tested before a story is added, so the page ends up past `size` by at most one
    // story, plus the footer below.
    for (int n = 0; html.size() < size; ++n) {
        html += R"(<table class="story-table" width="100%"><tr><td class="story" style="padding:12px">)"
                R"(<h2><a href="https://news.example.com/story/)" +
                std::to_string(n) + R"(?utm_source=mail">Story )" + std::to_string(n) +
                R"(: what happened this week</a></h2>)"
                R"(<img src="https://img.example.com/)" +
                std::to_string(n) +
                R"(.jpg" alt="Picture" width="560">)"
                R"(<p style="font-family:Arial,sans-serif;line-height:1.5">Lorem ipsum dolor sit amet, <b>consectetur)"
                R"( adipiscing</b> elit, sed do eiusmod tempor <i>incididunt</i> ut labore et dolore magna aliqua.)"
                R"( Ut enim ad minim veniam&nbsp;&mdash; quis nostrud exercitation.</p>)"
                R"(<p><a href="https://news.example.com/more/)" +
                std::to_string(n) +
                R"(" class="button">Read more</a></p>)"
                R"(</td></tr></table>)";
    }
    // Closes the inner and then the outer layout table left open by the head; the stories close
    // their own.
    html += R"(<div class="footer"><a href="https://news.example.com/unsubscribe">Unsubscribe</a></div>)"
            "</td></tr></table></td></tr></table></body></html>";
    return html;
}

// A long reply thread: quoted levels, paragraphs and line breaks.
std::string long_message(std::size_t size) {
    std::string html = "<html><body>";
    // Each pass closes both of its quote levels, so a larger `size` gives a longer document, not a
    // deeper one.
    for (int n = 0; html.size() < size; ++n) {
        html +=
            "<div>On Monday someone wrote:</div><blockquote type=\"cite\"><p>Thanks for the update number " +
            std::to_string(n) +
            ".<br>The figures look fine, but could you check the totals in the second table?</p>"
            "<ul><li>first point</li><li>second point with <a href=\"mailto:team@example.com\">the team</a></li></ul>"
            "<blockquote><p>Earlier message text, kept as it was quoted.</p></blockquote></blockquote>";
    }
    return html + "</body></html>";
}

// A plain message of `size` bytes with Windows line ends, as a conversation's bodies come.
std::string plain_message(std::size_t size) {
    const std::string line = "A line of a long message body, as people write them, with a few words more.\r\n";
    std::string text;
    while (text.size() + line.size() <= size) text += line;
    // Whole lines only, so the text never exceeds `size` and is empty when `size` is under one
    // line: for 65,536 bytes, 851 lines of 77 bytes make 65,527.
    return text;
}

// What reading one plain body costs at an open: its tidied text and its display markup.
void BM_PlainBodyToDisplayMarkup(benchmark::State& state) {
    // The argument is in KiB: 64 << 10 is 65,536 bytes.
    const std::string body = plain_message(static_cast<std::size_t>(state.range(0)) << 10);
    for (auto _ : state)
        benchmark::DoNotOptimize(velmor::text::plain_text_to_markdown(velmor::text::tidy_plain_text(body)));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(body.size()));
}
BENCHMARK(BM_PlainBodyToDisplayMarkup)->Arg(64)->Unit(benchmark::kMicrosecond);

// Both documents are built at the first call and live until the program ends, so the returned
// reference stays valid. Callers take it before their timed loop, which keeps the building out of
// the measurement. Argument 0 picks the newsletter, any other the long message.
const std::string& fixture(benchmark::State& state) {
    static const std::string small = styled_newsletter(200 * 1024), large = long_message(2 * 1024 * 1024);
    state.SetLabel(state.range(0) == 0 ? "200 KiB newsletter" : "2 MiB message");
    return state.range(0) == 0 ? small : large;
}

void BM_HtmlToPlainText(benchmark::State& state) {
    const std::string& html = fixture(state);
    for (auto _ : state) benchmark::DoNotOptimize(velmor::text::html_to_plain_text(html));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_HtmlToPlainText)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The parse alone, with gumbo's own allocation and destroy, for the ratio.
void BM_GumboParseOnly(benchmark::State& state) {
    const std::string& html = fixture(state);
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
        benchmark::DoNotOptimize(output->root);
        // Destroyed inside the loop, so freeing the tree is timed too and memory does not grow
        // with the iterations. The options must be those of the parse, since they carry the
        // deallocator.
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(html.size()));
}
BENCHMARK(BM_GumboParseOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
