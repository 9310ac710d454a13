/*
 * Checks how HTML is laid out as text, both as one string from `render_plain` and as lines of
 * annotated pieces from `render_annotated`. The layout and style tests compare whole results,
 * mostly through the `render` helper, which turns a refusal into a failed comparison. The later
 * tests feed in very deep, broken or very large documents and look at whether the renderer answers
 * with text or with an error. Refusal is a normal result there: `too_deep` for nesting,
 * `too_costly` for style sheets that take too much matching.
 */
#include "text/html_render.h"

#include <gtest/gtest.h>

namespace velmor::text {
namespace {

using Kind = Annotation::Kind;

// The two sets differ only in `link_footnotes`: the first lists link targets below the text, the
// second leaves them out. A width of 1000 keeps line wrapping out of the comparisons; the wrapping
// test sets its own.
const RenderOptions plain{.width = 1000, .document_css = true, .link_footnotes = true, .strikeout_overlay = true};
const RenderOptions annotated{.width = 1000, .document_css = true, .link_footnotes = false, .strikeout_overlay = true};

// Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value. After an
// error the helper still returns "<error>", so the caller's comparison fails with a readable text.
std::string render(std::string_view html, const RenderOptions& options = plain) {
    auto text = render_plain(html, options);
    EXPECT_TRUE(text.has_value());
    return text.value_or("<error>");
}

TEST(RenderPlain, LaysOutBlocksListsQuotesAndFootnotes) {
    // The first link's target has a space before it and a line break after it; its footnote shows
    // neither. Footnotes are numbered in document order, the image gives only its alt text, and
    // the script and title give nothing. Runs of white space collapse except inside `pre`.
    std::string html = R"(<html><head><title>T</title><script>x()</script></head><body>
        <h2>Terms &amp; conditions</h2>
        <p>Hello   <b>bold</b>
           and <a href=" https://example.com/a
">the link</a>.</p>
        <ul><li>one</li><li>two<ul><li>nested</li></ul></li></ul>
        <ol start="3"><li>three</li><li>four</li></ol>
        <blockquote>quoted<br>lines</blockquote>
        <pre>  keep
   spaces</pre>
        <table><tr><td>cell a</td><td>cell b</td></tr></table>
        <p><img src="cid:logo" alt="Logo"> <a href="mailto:a@example.com">write</a> x<br><br>y</p>
        </body></html>)";
    EXPECT_EQ(render(html),
              "## Terms & conditions\n"
              "\n"
              "Hello bold and the link[1].\n"
              "\n"
              "* one\n"
              "* two\n"
              "  * nested\n"
              "\n"
              "3. three\n"
              "4. four\n"
              "\n"
              "> quoted\n"
              "> lines\n"
              "\n"
              "  keep\n"
              "   spaces\n"
              "\n"
              "cell a\n"
              "cell b\n"
              "\n"
              "Logo write[2] x\n"
              "\n"
              "y\n"
              "\n"
              "[1]: https://example.com/a\n"
              "[2]: mailto:a@example.com\n");
}

TEST(RenderPlain, WrapsAtTheWidthAndKeepsLongWordsWhole) {
    RenderOptions narrow = plain;
    narrow.width = 10;
    // "aaa bbb" takes 7 columns and " ccc" would make it 11, so the line breaks there. The long
    // word exceeds the width by itself and gets a line of its own instead of being split.
    EXPECT_EQ(render("<p>aaa bbb ccc dddddddddddddd e</p>", narrow), "aaa bbb\nccc\ndddddddddddddd\ne\n");
    EXPECT_EQ(render("<blockquote>aaa bbb ccc</blockquote>", narrow), "> aaa bbb\n> ccc\n");
}

TEST(RenderPlain, OverlaysStruckTextButNotControlCharacters) {
    // U+0336 combines with the character before it, so it follows each struck one, the space
    // included. The closing line break gets none.
    EXPECT_EQ(render("<s>a b</s><del>c</del>"), "a\u0336 \u0336b\u0336c\u0336\n");
    RenderOptions no_overlay = plain;
    no_overlay.strikeout_overlay = false;
    EXPECT_EQ(render("<s>a b</s>", no_overlay), "a b\n");
}

TEST(RenderAnnotated, PiecesCarryTheirAnnotationsOutermostFirst) {
    auto lines = render_annotated(
        "<h1>Title</h1><p><i>a</i><i> b</i> <a href='https://x.example'><b>bold link</b></a> <s>gone</s></p>"
        "<ul><li><em>item</em></li></ul>",
        annotated);
    ASSERT_TRUE(lines.has_value());
    Annotation link{Kind::link, "https://x.example"};
    // Neighbouring pieces with equal annotations are merged, so the two `i` elements give one
    // piece "a b". Within a piece the order is that of the nesting: the link comes before the bold
    // inside it. An empty entry is the blank line between two blocks.
    std::vector<AnnotatedLine> expected{
        {{"# Title", {}}},
        {},
        {{"a b", {{Kind::emphasis, ""}}},
         {" ", {}},
         {"bold link", {link, {Kind::strong, ""}}},
         {" ", {}},
         {"g\u0336o\u0336n\u0336e\u0336", {{Kind::strikeout, ""}}}},
        {},
        {{"* ", {}}, {"item", {{Kind::emphasis, ""}}}},
    };
    EXPECT_EQ(*lines, expected);
}

TEST(RenderAnnotated, SpaceBetweenWordsOfALinkBelongsToTheLink) {
    auto lines = render_annotated("<a href=x>two words</a>", annotated);
    ASSERT_TRUE(lines.has_value());
    ASSERT_EQ(lines->size(), 1u);
    // One piece is expected. A space without the link's annotation would split it into three and
    // leave a gap in the link.
    EXPECT_EQ((*lines)[0], (AnnotatedLine{{"two words", {{Kind::link, "x"}}}}));
}

TEST(RenderStyles, HidesWhatTheDocumentsOwnCssMarksDisplayNone) {
    // "X" marks text that must be hidden and "ok" text that must remain, so a wrong decision
    // either way changes the result. In the `div > p.x` case the second paragraph stays because a
    // span stands between it and the div. `p.x` wins over a later `.x` because it is more
    // specific.
    struct Case {
        std::string_view css, body, shown;
    } cases[] = {
        {".pre{display:none}", "<div class='a pre'>X</div>ok", "ok"},
        {"#p { DISPLAY : None !important }", "<div id=p>X</div>ok", "ok"},
        {"div > p.x { display: none }", "<div><p class=x>X</p></div><div><span><p class=x>ok</p></span></div>", "ok"},
        {"table td span { display:none }", "<table><tr><td><b><span>X</span></b></td></tr></table>ok", "ok"},
        {"[data-hide] , [title=\"t\"] {display:none}", "<p data-hide>X</p><p title=t>X</p>ok", "ok"},
        {"<!-- .x{display:none} -->", "<p class=x>X</p>ok", "ok"},
        // Later or more specific rules win; inline style beats sheets unless they are important.
        {".x{display:none} .x{display:block}", "<p class=x>ok</p>", "ok"},
        {"p.x{display:block} .x{display:none}", "<p class=x>ok</p>", "ok"},
        {".x{display:none}", "<p class=x style='display:block'>ok</p>", "ok"},
        {".x{display:none !important}", "<p class=x style='display:block'>X</p>ok", "ok"},
        // Other screens, pseudo-classes, siblings and comments hide nothing.
        {"@media (max-width:600px){.m{display:none}} .n{color:red}", "<p class=m>ok</p>", "ok"},
        {"a:hover{display:none} p + p{display:none} /* .c{display:none} */", "<p><a href=x class=c>ok</a></p>", "ok"},
    };
    // Footnotes are off here, or the case with a link would end in a list of targets. The copy is
    // needed because `document_css` is switched off for the last check.
    RenderOptions options = annotated;
    for (const auto& c : cases) {
        std::string html = "<style>" + std::string(c.css) + "</style>" + std::string(c.body);
        EXPECT_EQ(render(html, options), std::string(c.shown) + "\n") << c.css;
    }
    // An inline style and the `hidden` attribute hide text without any style sheet.
    EXPECT_EQ(render("<span style='display:none'>preview</span>ok", options), "ok\n");
    EXPECT_EQ(render("<p hidden>X</p>ok", options), "ok\n");
    options.document_css = false;
    EXPECT_EQ(render("<style>.x{display:none}</style><p class=x>shown</p>", options), "shown\n");
}

TEST(RenderHostile, RefusesDeepNestingBeforeParsing) {
    // The last sample closes its div but not its b. The parser reopens the b for the "x", and the
    // next div then goes inside it, so the tree still deepens with each round.
    for (std::string_view open : {"<div>", "<b>", "<span>", "<blockquote>", "<table><tr><td>", "<div><b></div>x"}) {
        std::string html;
        for (int i = 0; i < 100000; ++i) html += open;
        auto result = render_plain(html, plain);
        ASSERT_FALSE(result.has_value()) << open;
        EXPECT_EQ(result.error(), RenderError::too_deep);
    }
    // Unclosed formatting elements that differ are all reopened, one inside the other.
    std::string html;
    for (int i = 0; i < 100000; ++i) html += "<p><font face=" + std::to_string(i) + ">x</p>";
    EXPECT_FALSE(render_plain(html, plain).has_value());
}

TEST(RenderHostile, ManyFlatElementsAndSloppyHtmlAreNotTooDeep) {
    std::string html = "<table>";
    // Each new row closes the cell before it along with whatever was left open inside, so 5000
    // rows stand side by side and the depth stays that of a single row.
    for (int i = 0; i < 5000; ++i) html += "<tr><td><div><span>cell <p>para <li>item <font>x";
    html += "</table>";
    // Unclosed formatting is reopened in each paragraph, but the parser keeps three equal ones.
    for (int i = 0; i < 5000; ++i) html += "<p><font face=Arial><b>line</p>";
    EXPECT_TRUE(render_plain(html, plain).has_value());
}

TEST(RenderHostile, SurvivesBrokenBytesAndLargeInputs) {
    // The length is given because the text holds a zero byte, where a plain C string would end.
    // The 22 bytes also include invalid UTF-8 and a character cut off after two bytes.
    std::string nul("<p>a\0b</p>\xFF\xFE<b>\xC3</b>\xE2\x80", 22);
    EXPECT_TRUE(render_plain(nul, plain).has_value());

    std::string big;
    while (big.size() < 2 * 1024 * 1024)
        big += "<p>Some <a href='https://example.com/'>text</a> and <b>more</b>.</p>\n";
    auto text = render_plain(big, plain);
    ASSERT_TRUE(text.has_value());
    // A fifth of the input is a loose lower bound: the words in each paragraph come to more than
    // that, so a result cut short would fall below it.
    EXPECT_GT(text->size(), big.size() / 5);
}

TEST(RenderHostile, HugeStyleSheetsStayBounded) {
    std::string css;
    // The body has no element with these classes, so no rule can ever match, yet each leaves very
    // many ways to pick six divs out of 300 nested ones. That makes the cost, not the result, the
    // point.
    for (int i = 0; i < 400; ++i) css += ".c" + std::to_string(i) + " div div div div div div {display:none}";
    std::string body;
    // 300 levels are few enough to pass the depth check; the expected error is about cost, not
    // nesting.
    for (int i = 0; i < 300; ++i) body += "<div>";
    body += "text";
    auto result = render_plain("<style>" + css + "</style>" + body, plain);
    // The selector tests would run into billions: the renderer gives up at its budget.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), RenderError::too_costly);

    // Megabytes of simple rules are read (the first ten thousand kept) and applied.
    std::string sheet;
    for (int i = 0; i < 50000; ++i) sheet += ".h" + std::to_string(i) + "{display:none}";
    // Rule 5 is among those kept and hides its paragraph. Rule 15000 lies past the limit, so its
    // paragraph stays visible.
    EXPECT_EQ(render("<style>" + sheet + "</style><p class=h5>X</p><p class=h15000>ok</p>"), "ok\n");
}

}  // namespace
}  // namespace velmor::text
