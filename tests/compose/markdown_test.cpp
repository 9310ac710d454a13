/*
 * Checks the Markdown renderer by feeding it source text and comparing both results of one call,
 * the HTML and the plain text, with exact strings. Ordinary syntax goes through a table of named
 * cases, while separate tests push size and nesting until output is cut short or replaced by
 * escaped lines. Expected strings are put together from shared markup constants and a repeat
 * helper, so a change to the renderer's inline styles must be mirrored here. The deep nesting
 * inputs run on a thread with a small stack, which is joined before its result is read. The last
 * tests call the line escaper and the two address filters directly.
 */
#include "compose/markdown.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <string>

namespace velmor::compose {
namespace {

// Ends with a line feed because a quote's content starts on its own line; the closing tag is
// spelled out in each expectation.
const std::string quote_open =
    "<blockquote style=\"margin:0 0 0 0.8ex;border-left:1px solid;padding-left:1ex;opacity:.8\">\n";
// The cell tags carry no alignment: in the table case the column marked `:-:` expects the same
// style as the unmarked one.
const std::string th = "<th style=\"border:1px solid;padding:2px 6px\">";
const std::string td = "<td style=\"border:1px solid;padding:2px 6px\">";

// Joins the copies with no separator, so a piece has to bring its own space or line feed. Zero
// times gives an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// One input with its two expected outputs. The name also becomes the suffix of the generated
// test's name, so it must be unique and made of letters, digits and underscores.
struct RenderCase {
    const char* name;
    std::string markdown;
    std::string html;
    std::string text;
    // GoogleTest finds this overload by argument-dependent lookup and prints the name alone
    // instead of dumping the three strings.
    friend void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }
};

class RenderMarkdown : public ::testing::TestWithParam<RenderCase> {};

// Both forms come from a single call, so a case fails if either one drifts from the other's
// reading of the source.
TEST_P(RenderMarkdown, WritesBothForms) {
    const auto& c = GetParam();
    auto rendered = render_markdown(c.markdown);
    EXPECT_EQ(rendered.html, c.html);
    EXPECT_EQ(rendered.text, c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderMarkdown,
    ::testing::Values(
        RenderCase{"emphasis", "Hello *world*", "<p>Hello <em>world</em></p>", "Hello world"},
        RenderCase{"strong_and_struck", "**b** ~~s~~ ~t~", "<p><strong>b</strong> <s>s</s> <s>t</s></p>", "b s t"},
        RenderCase{"paragraphs", "a\n\nb", "<p>a</p>\n<p>b</p>", "a\n\nb"},
        RenderCase{"soft_break", "a\nb", "<p>a<br>\nb</p>", "a\nb"},
        RenderCase{"hard_breaks", "a  \nb\\\nc", "<p>a<br>\nb<br>\nc</p>", "a\nb\nc"},
        RenderCase{"line_ends_and_outer_blank_lines", "\r\n\r\na\r\nb\rc\n\n", "<p>a<br>\nb<br>\nc</p>", "a\nb\nc"},
        RenderCase{"tight_list", "- a\n- b", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>", "- a\n- b"},
        RenderCase{"ordered_list_start", "3. x\n4. y", "<ol start=\"3\">\n<li>x</li>\n<li>y</li>\n</ol>", "3. x\n4. y"},
        RenderCase{"ordered_list_from_one", "1. x", "<ol>\n<li>x</li>\n</ol>", "1. x"},
        RenderCase{"loose_list", "- a\n\n- b", "<ul>\n<li><p>a</p></li>\n<li><p>b</p></li>\n</ul>", "- a\n\n- b"},
        RenderCase{"item_continued_under_its_marker", "10. one\n\n    two",
                   "<ol start=\"10\">\n<li><p>one</p>\n<p>two</p></li>\n</ol>", "10. one\n\n    two"},
        RenderCase{"nested_list", "- a\n  - b\n- c", "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul></li>\n<li>c</li>\n</ul>",
                   "- a\n  - b\n- c"},
        RenderCase{"quote", "> q", quote_open + "<p>q</p>\n</blockquote>", "> q"},
        RenderCase{"nested_quote", "> a\n>\n> > b",
                   quote_open + "<p>a</p>\n" + quote_open + "<p>b</p>\n</blockquote>\n</blockquote>", "> a\n> \n>> b"},
        RenderCase{"https_link", "[site](https://example.com/a)", "<p><a href=\"https://example.com/a\">site</a></p>",
                   "site <https://example.com/a>"},
        RenderCase{"link_named_by_its_address", "[https://example.com](https://example.com)",
                   "<p><a href=\"https://example.com\">https://example.com</a></p>", "https://example.com"},
        RenderCase{"javascript_link", "[x](javascript:alert(1))", "<p>x</p>", "x"},
        RenderCase{"javascript_link_in_brackets", "[x](< JavaScript:alert(1)>)", "<p>x</p>", "x"},
        RenderCase{"empty_mailto", "[m](mailto:)", "<p>m</p>", "m"},
        RenderCase{"mailto_named_by_its_address", "[a@b.example](mailto:a@b.example)",
                   "<p><a href=\"mailto:a@b.example\">a@b.example</a></p>", "a@b.example"},
        RenderCase{"reference_link_first_definition_wins",
                   "[x][Ref]\n\n[ref]: https://a.example\n[REF]: https://b.example",
                   "<p><a href=\"https://a.example\">x</a></p>", "x <https://a.example>"},
        RenderCase{"link_target_escaped", "[x](https://a.example/?b=1&amp;c=\"d\")",
                   "<p><a href=\"https://a.example/?b=1&amp;c=&quot;d&quot;\">x</a></p>",
                   "x <https://a.example/?b=1&c=\"d\">"},
        RenderCase{"bare_addresses", "see www.example.com or a@b.example",
                   "<p>see <a href=\"http://www.example.com\">www.example.com</a> or "
                   "<a href=\"mailto:a@b.example\">a@b.example</a></p>",
                   "see www.example.com <http://www.example.com> or a@b.example"},
        RenderCase{"bare_address_ends", "see www.example.com. and (https://a.example/x_(y)) or www.x.y_z",
                   "<p>see <a href=\"http://www.example.com\">www.example.com</a>. and "
                   "(<a href=\"https://a.example/x_(y)\">https://a.example/x_(y)</a>) or www.x.y_z</p>",
                   "see www.example.com <http://www.example.com>. and (https://a.example/x_(y)) or www.x.y_z"},
        RenderCase{"bare_address_inside_link_text", "[go to https://b.example](https://a.example)",
                   "<p><a href=\"https://a.example\">go to https://b.example</a></p>",
                   "go to https://b.example <https://a.example>"},
        RenderCase{"cid_image", "![logo \"big\"](cid:img1@x)",
                   "<p><img src=\"cid:img1@x\" alt=\"logo &quot;big&quot;\" style=\"max-width:100%;height:auto\"></p>",
                   "[logo \"big\"]"},
        RenderCase{"remote_image_stays_text", "![p](https://x.example/p.png)", "<p>![p](https://x.example/p.png)</p>",
                   "![p](https://x.example/p.png)"},
        RenderCase{"raw_html_escaped", "<b>x</b>\n\n<div onclick=\"f()\">y</div>",
                   "<p>&lt;b&gt;x&lt;/b&gt;</p>\n<p>&lt;div onclick=&quot;f()&quot;&gt;y&lt;/div&gt;</p>",
                   "<b>x</b>\n\n<div onclick=\"f()\">y</div>"},
        RenderCase{"indented_line_is_a_paragraph", "a\n\n    four", "<p>a</p>\n<p>four</p>", "a\n\nfour"},
        RenderCase{"table", "| a | b |\n|---|:-:|\n| 1 | `2` |",
                   "<table style=\"border-collapse:collapse\">\n<tr>" + th + "a</th>" + th + "b</th></tr>\n<tr>" + td +
                       "1</td>" + td + "<code>2</code></td></tr>\n</table>",
                   "a | b\n1 | 2"},
        RenderCase{"heading_rule_and_code", "# T <1>\n\n---\n\n```js\ncode <x>\n\n  y\n```",
                   "<h1>T &lt;1&gt;</h1>\n<hr>\n<pre><code>code &lt;x&gt;\n\n  y</code></pre>",
                   "T <1>\n\n---\n\ncode <x>\n\n  y"},
        RenderCase{"character_references", "&copy; &amp; &#65; &bogus; &#0;",
                   "<p>\u00a9 &amp; A &amp;bogus; \ufffd</p>", "\u00a9 & A &bogus; \ufffd"},
        RenderCase{"task_marker_stays_text", "- [ ] milk", "<ul>\n<li>[ ] milk</li>\n</ul>", "- [ ] milk"}),
    [](const auto& info) { return std::string(info.param.name); });

// Blank goes beyond spaces, tabs and line ends: the ideographic space U+3000 counts too. Both
// forms must be empty, with no stray paragraph tag or line feed.
TEST(RenderMarkdown, EmptyAndBlankBodiesGiveNothing) {
    for (const char* body : {"", "\n\n", "\r\n", "   \n \t \n", "\u3000"}) {
        EXPECT_EQ(render_markdown(body), RenderedMarkdown{}) << body;
    }
}

// Forty quotes deep: quotes are written down to the depth limit, the rest as escaped text.
TEST(RenderMarkdown, DeepQuotesEndInEscapedText) {
    // The input nests 40 levels but 33 are expected in the output. The markers of the other seven
    // vanish and their text survives.
    auto rendered = render_markdown(repeat("> ", 40) + "deep <x>");
    // The innermost text has no paragraph tag, unlike an ordinary quote, because it is written as
    // escaped text at the limit.
    std::string html = repeat(quote_open, 33) + "deep &lt;x&gt;" + repeat("</blockquote>\n", 33);
    // Rendered HTML has no line feed at its end, while the repeated closing tag leaves one.
    html.pop_back();
    EXPECT_EQ(rendered.html, html);
    EXPECT_EQ(rendered.text, repeat(">", 33) + " deep <x>");
}

// Reference links repeat their target at every use; a body that would multiply its size that
// way is sent as plain lines.
TEST(RenderMarkdown, LinkTargetsThatMultiplyTheBodyFallBackToLines) {
    // The body is about 66 KiB, but 200 uses of a 64 KiB target would write some 12.5 MiB of
    // addresses into the HTML alone.
    std::string body = "[r]: https://a.example/" + std::string(64 * 1024, 'x') + "\n\n" + repeat("[r] <b>\n", 200);
    // Makes the body end in text, since both expectations below compare against it exactly, line
    // ends included.
    body.pop_back();
    auto rendered = render_markdown(body);
    EXPECT_EQ(rendered.html, text_to_html_lines(body));
    EXPECT_EQ(rendered.text, body);
}

// Runs the work to completion on a thread with a 128 KiB stack, so recursion that follows the
// input's depth would overflow here even if a default stack could hold it. It returns void because
// ASSERT_EQ needs that.
void run_with_small_stack(const std::function<void()>& work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 128 * 1024);
    pthread_t thread;
    // The lambda captures nothing, which lets it convert to the plain function pointer
    // pthread_create takes; the work travels through the void pointer instead.
    auto start = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    // The cast removes const just to fit the void pointer, and the thread restores it before
    // calling. A failed assertion leaves this helper but not the calling test.
    ASSERT_EQ(pthread_create(&thread, &attributes, start, const_cast<std::function<void()>*>(&work)), 0);
    // The thread uses the caller's function object and locals by reference, so it must finish
    // before this returns. Joining also makes its writes visible to the caller.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Checks that rendering finishes with something in both forms, not what the output looks like at
// such depth.
TEST(RenderMarkdown, DeepNestingRunsOnASmallStack) {
    // Covers block nesting (quotes, lists and the two alternating) and inline nesting (emphasis,
    // images, links). At 10000 levels a 128 KiB stack leaves about 13 bytes per level, too little
    // for a call frame each.
    const std::string bodies[] = {
        repeat(">", 10000) + " q",
        repeat("- ", 10000) + "x",
        repeat("> 1. ", 5000) + "x",
        repeat("*", 10000) + "x" + repeat("*", 10000),
        repeat("![", 10000) + "x" + repeat("](cid:a)", 10000),
        repeat("[", 10000) + "x" + repeat("](https://a.example)", 10000),
    };
    for (const auto& body : bodies) {
        // Declared inside the loop so that a thread that fails to start leaves empty strings,
        // which fail the checks, rather than the previous body's result.
        RenderedMarkdown rendered;
        run_with_small_stack([&] { rendered = render_markdown(body); });
        EXPECT_FALSE(rendered.html.empty()) << body.substr(0, 20);
        EXPECT_FALSE(rendered.text.empty()) << body.substr(0, 20);
    }
}

// md4c 0.4.8 reports this image's end twice; the tree stays whole and nothing falls back.
TEST(RenderMarkdown, UnbalancedParserEventsKeepTheTree) {
    auto rendered = render_markdown("![))](![))]()w");
    // The opening tag tells the two paths apart: falling back to plain lines would add line breaks
    // but no paragraph.
    EXPECT_TRUE(rendered.html.starts_with("<p>")) << rendered.html;
    EXPECT_TRUE(rendered.html.ends_with("w</p>")) << rendered.html;
}

TEST(RenderMarkdown, OneMegabyteLine) {
    // The shifts apply left to right, giving 32768 copies of a 41-byte piece, about 1.3 MB on one
    // line. Each copy spells out its own target, so output grows in step with input and the markup
    // is kept.
    std::string line = repeat("word *em* [l](https://a.example) `c` <&> ", 1 << 20 >> 5);
    auto rendered = render_markdown(line);
    EXPECT_TRUE(rendered.html.starts_with("<p>word <em>em</em> <a href=\"https://a.example\">l</a> <code>c</code>"));
    EXPECT_TRUE(rendered.html.ends_with("&lt;&amp;&gt;</p>"));
    EXPECT_TRUE(rendered.text.starts_with("word em l <https://a.example> c <&>"));
}

// A carriage return and line feed pair makes one break, and either alone makes one as well. A
// final line end still yields a break, and bytes outside ASCII pass through unchanged.
TEST(TextToHtmlLines, EscapesAndBreaksLines) {
    struct Case {
        const char* text;
        const char* html;
    } cases[] = {
        {"", ""},
        {"x < y & 'z'", "x &lt; y &amp; &#39;z&#39;"},
        {"\"q\" > p", "&quot;q&quot; &gt; p"},
        {"a\r\nb", "a<br>\nb"},
        {"a\n", "a<br>\n"},
        {"a\rb\n\nc", "a<br>\nb<br>\n<br>\nc"},
        {"\u00e9\u4e2d", "\u00e9\u4e2d"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_to_html_lines(c.text), c.html) << c.text;
}

// Schemes match in any letter case but come back as written, with surrounding blanks trimmed. A
// web address needs both slashes and something after them; `mailto:` needs at least one character.
TEST(SafeLinkUrl, KeepsWebAndMailAddressesOnly) {
    struct Case {
        const char* url;
        const char* kept;  // nullptr: refused
    } cases[] = {
        {"https://a.example", "https://a.example"},
        {" HTTP://a.example\t", "HTTP://a.example"},
        {"http://", nullptr},
        {"https:/a", nullptr},
        {"https:a.example", nullptr},
        {"mailto:", nullptr},
        {"mailto:a", "mailto:a"},
        {"MailTo:a@b.example", "MailTo:a@b.example"},
        {"javascript:alert(1)", nullptr},
        {" JavaScript://%0aalert(1)", nullptr},
        {"data:text/html,x", nullptr},
        {"ftp://a.example", nullptr},
        {":https://a", nullptr},
        {"a.example", nullptr},
    };
    for (const auto& c : cases) {
        auto kept = safe_link_url(c.url);
        // The null pointer has to be branched on first, because building a string_view from it is
        // undefined.
        if (c.kept) EXPECT_EQ(kept, std::optional<std::string_view>(c.kept)) << c.url;
        else EXPECT_EQ(kept, std::nullopt) << c.url;
    }
}

TEST(CidReference, AcceptsShortPlainContentIds) {
    // Sits exactly on the length limit: 200 characters after the prefix are accepted, and the list
    // below adds one more to see it refused.
    const std::string longest = "cid:" + std::string(200, 'a');
    EXPECT_EQ(cid_reference("cid:img1"), std::optional<std::string_view>("img1"));
    EXPECT_EQ(cid_reference(" CID:a.b_c-d@e$ "), std::optional<std::string_view>("a.b_c-d@e$"));
    EXPECT_EQ(cid_reference(longest), std::optional<std::string_view>(longest.substr(4)));
    // Refusals cover an empty id, one of 201 characters, a slash, an inner space, a non-ASCII
    // letter, and a prefix that is not at the very start.
    for (std::string url : {std::string("cid:"), longest + "a", std::string("cid:a/b"), std::string("cid:a b"),
                            std::string("cid:\u00e9"), std::string("xcid:a"), std::string("https://a/cid:a")}) {
        EXPECT_EQ(cid_reference(url), std::nullopt) << url;
    }
}

}  // namespace
}  // namespace velmor::compose
