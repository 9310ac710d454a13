/*
 * Pins down the exact Markdown that HTML and plain text become before the interface shows them.
 * Most tests convert a short sample and compare the whole string, closing line break included, so
 * a change in escaping, spacing or marker placement shows up. The last test goes the other way: it
 * feeds the markup to md4c through `raw_html_of` and checks that the only raw HTML reported is the
 * line break tag. Both directions matter, because the markup uses "<br>" itself while the same
 * text in a mail must stay text.
 */
#include "text/display_markup.h"

#include <gtest/gtest.h>
#include <md4c.h>

#include <string>

namespace velmor::text {
namespace {

// The "kept:" already in `out` must survive, since the function appends. The letters, the space,
// the é and the no-break space at the ends of the sample stay without a backslash.
TEST(EscapeMarkdownPunct, EscapesEveryAsciiPunctuationCharacterAndNothingElse) {
    std::string out = "kept:";
    escape_markdown_punct(out, "a!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~z é\u00A0");
    EXPECT_EQ(out,
              "kept:a\\!\\\"\\#\\$\\%\\&\\'\\(\\)\\*\\+\\,\\-\\.\\/"
              "\\:\\;\\<\\=\\>\\?\\@\\[\\\\\\]\\^\\_\\`\\{\\|\\}\\~z é\u00A0");
}

TEST(HtmlToDisplayMarkdown, GivesTheMarkupOfEachConstruct) {
    // Emphasis markers sit against letters, with punctuation moved outside: "(two words)" in bold
    // gives `\(**two words**\)`, because Markdown may not accept a marker that has punctuation
    // inside and a letter outside. Link targets are trimmed, have inner spaces written as %20 and
    // keep the case of their scheme. The javascript, cid and bare "https:" targets leave only the
    // link's text.
    struct Case {
        std::string_view html, markup;
    } cases[] = {
        {"<h2>Terms &amp; conditions</h2>", "**Terms \\& conditions**\n"},
        {"<ul><li>one</li></ul>", "\u2022 one\n"},
        {"<p><a href=' HTTPS://example.com/a b '>site</a></p>", "[site](<HTTPS://example.com/a%20b>)\n"},
        {"<p><a href='javascript:alert(1)'>click</a></p>", "click\n"},
        {"<p><a href='mailto:a@example.com?subject=two words'>mail</a></p>",
         "[mail](<mailto:a@example.com?subject=two%20words>)\n"},
        {"<p><a href='https:'>empty</a> <a href='cid:x'>cid</a></p>", "empty cid\n"},
        {"<p><b>(two words)</b></p>", "\\(**two words**\\)\n"},
        {"<p><b>!?</b></p>", "\\!\\?\n"},
        {"<p><i>a</i><i>b</i><i>c</i></p>", "*abc*\n"},
        // The overlay after the last letter is not alphanumeric, so it follows the marker.
        {"<p><s>gone</s></p>", "~~g\u0336o\u0336n\u0336e~~\u0336\n"},
        {"<p><i><s>x</s></i></p>", "*x*\u0336\n"},
        {"<p><b><i>both</i></b></p>", "***both***\n"},
        {"<p><b>\u0928\u092E\u0938\u094D\u0924\u0947!</b></p>", "**\u0928\u092E\u0938\u094D\u0924\u0947**\\!\n"},
        {"<p>a &lt;br&gt; b</p>", "a \\<br\\> b\n"},
        {"<p>first</p><p>second</p><br><br><br><p>third</p>", "first<br><br>second<br><br>third\n"},
        {"<p>one<br>two</p>", "one<br>two\n"},
        {"<p>   </p><p>\u200B</p>", "\n"},
        {"", "\n"},
        {"<p>####### seven</p>", "\\#\\#\\#\\#\\#\\#\\# seven\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(html_to_display_markdown(c.html), c.markup) << c.html;
}

TEST(HtmlToDisplayMarkdown, NestedListItemsKeepTheirIndentationBeforeTheBullet) {
    std::string markup = html_to_display_markdown("<ul><li>outer<ul><li>inner</li></ul></li></ul>");
    std::size_t inner = markup.find("\u2022 inner");
    ASSERT_NE(inner, std::string::npos) << markup;
    // Display lines are separated by "<br>", so the nearest one before the bullet marks where the
    // inner item's line begins. Adding 4 skips the tag, and what remains up to the bullet is the
    // indentation.
    std::size_t line_start = markup.rfind("<br>", inner);
    ASSERT_NE(line_start, std::string::npos) << markup;
    std::string indent = markup.substr(line_start + 4, inner - line_start - 4);
    ASSERT_FALSE(indent.empty()) << markup;
    // A no-break space is two bytes in UTF-8, hence the steps of two. Ordinary spaces would fail
    // here; Markdown drops them at the start of a line. An odd length fails too, as the last piece
    // is then a single byte.
    for (std::size_t i = 0; i < indent.size(); i += 2) EXPECT_EQ(indent.substr(i, 2), "\u00A0") << markup;
}

// The space inside the link is still needed between the two words, so it stays as plain text while
// the target is dropped.
TEST(HtmlToDisplayMarkdown, AWhiteSpaceLinkTextGetsNoLink) {
    EXPECT_EQ(html_to_display_markdown("<p>a<a href='https://x.example/'> </a>b</p>"), "a b\n");
}

// With 20000 open elements the renderer gives up on the nesting, and the HTML source itself is
// escaped and shown, tags included. The asterisks at the far end show that the escaping covers the
// whole input.
TEST(HtmlToDisplayMarkdown, HtmlTheRendererRefusesStillGivesEscapedMarkup) {
    std::string deep;
    for (int i = 0; i < 20000; ++i) deep += "<div>";
    deep += "deep *text*";
    std::string markup = html_to_display_markdown(deep);
    EXPECT_TRUE(markup.starts_with("\\<div\\>")) << markup.substr(0, 40);
    EXPECT_TRUE(markup.ends_with("deep \\*text\\*\n"));
}

TEST(PlainTextToMarkdown, JoinsLinesAndLinksAddresses) {
    struct Case {
        std::string_view text, markup;
    } cases[] = {
        {"\n\nfirst\n\nsecond  \n\n", "first<br><br>second\n"},
        {"  indented\r\n\tand tab", "\u00A0\u00A0indented<br>\u00A0and tab\n"},
        {"see (https://example.com/a_b*c).", "see \\(<https://example.com/a_b*c>\\)\\.\n"},
        {"http:/example.com and https://", "http\\:\\/example\\.com and https\\:\\/\\/\n"},
        {"http://ex.example/caf\u00E9", "<http://ex.example/caf>\u00E9\n"},
        {"a httpx http://x.example<b>", "a httpx <http://x.example>\\<b\\>\n"},
        {"*not emphasis* _nor this_", "\\*not emphasis\\* \\_nor this\\_\n"},
        {"a <br> b", "a \\<br\\> b\n"},
        {"", "\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(plain_text_to_markdown(c.text), c.markup) << c.text;
}

// What md4c makes of display markup when it reports raw HTML (the reader needs that to tell a
// "<br>" of the markup from an escaped one of the mail): nothing but "<br>" may come back
// as HTML, or a mail could put its own markup into the interface.
struct HtmlSpans {
    // Pieces are appended without a separator, so two line breaks in a row read "<br><br>".
    std::string raw;
    // md4c takes plain function pointers, so this is static and finds its object through `self`,
    // the last argument given to `md_parse`. Returning 0 lets parsing go on; another value would
    // stop it and leave `raw` incomplete.
    static int text(MD_TEXTTYPE type, const MD_CHAR* chars, MD_SIZE size, void* self) {
        if (type == MD_TEXT_HTML) static_cast<HtmlSpans*>(self)->raw.append(chars, size);
        return 0;
    }
    // md4c calls the block and span callbacks as it goes, so they must be set even though nothing
    // is collected from them. One function serves both entering and leaving.
    static int other(MD_BLOCKTYPE, void*, void*) { return 0; }
    static int span(MD_SPANTYPE, void*, void*) { return 0; }
};

std::string raw_html_of(const std::string& markup) {
    HtmlSpans spans;
    // The braces zero the structure, which also sets the `abi_version` of 0 that md4c requires.
    MD_PARSER parser{};
    // No flag here turns raw HTML off, so a tag left unescaped is reported as MD_TEXT_HTML and can
    // be caught.
    parser.flags = MD_FLAG_NOINDENTEDCODEBLOCKS | MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS |
                   MD_FLAG_PERMISSIVEAUTOLINKS;
    parser.enter_block = HtmlSpans::other;
    parser.leave_block = HtmlSpans::other;
    parser.enter_span = HtmlSpans::span;
    parser.leave_span = HtmlSpans::span;
    parser.text = HtmlSpans::text;
    md_parse(markup.data(), static_cast<MD_SIZE>(markup.size()), &parser, &spans);
    return spans.raw;
}

TEST(DisplayMarkup, ReadsBackWithNoRawHtmlButLineBreaks) {
    const char* hostile[] = {
        "<p>&lt;script&gt;alert(1)&lt;/script&gt; &lt;img src=x onerror=y&gt;</p>",
        "<p><a href='https://x.example/\"><script>'>link</a></p>",
        "<p><a href='https://x.example/>)<b'>t</a> <!-- c --> &lt;!-- c --&gt;</p>",
        "<p>line<br>&lt;br&gt;<br>end</p>",
    };
    for (const char* html : hostile) {
        std::string markup = html_to_display_markdown(html);
        std::string raw = raw_html_of(markup);
        // `at` is not moved on after an erase, because the text behind the tag has slid into its
        // place: "<br><br>" is found at 0 twice. Anything left over is HTML that came from the
        // mail.
        for (std::size_t at = 0; (at = raw.find("<br>", at)) != std::string::npos;) raw.erase(at, 4);
        EXPECT_EQ(raw, "") << markup;
    }
    // This text has no line end, so not even a "<br>" is expected and nothing is removed before
    // the comparison.
    std::string plain = plain_text_to_markdown("<script>x</script> <b>http://x.example/<i></i> <!-- -->");
    EXPECT_EQ(raw_html_of(plain), "") << plain;
}

}  // namespace
}  // namespace velmor::text
