/*
 * Checks the rewriting that turns a mail body into a document the reader can show.
 * prepare_html_body puts the head of wrap_document in front, renames attributes that could
 * redirect or load something, points cid references at the inline part path and, only when remote
 * content is allowed, sends remote addresses through the reader origin. The helpers for URLs,
 * srcset lists, CSS and character references are tested alone first, then the whole. Tables of
 * input and expected text cover the single rules; random and repeated input covers their
 * interplay.
 */
#include "mail_web.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include "mail_web/reading.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace velmor::mail_web {
namespace {

const std::string origin(reader_origin);
// The message id in these tests is "m 1", whose space has to be encoded as %20 in a path.
const std::string remote = origin + "/remote/m%201?u=";
// Two short prefixes, P for images and S for style sheets, so the expected text shows which kind a
// reference was taken for.
const RemotePrefixes test_prefixes{"P?u=", "S?u="};
const std::string inline_part = origin + "/cid/m%201/";

struct Case {
    std::string input;
    std::string expected;
};

// The body of a document, after the head that `wrap_document` gives.
std::string body_of(const std::string& document, bool remote_allowed) {
    std::string head = wrap_document(origin, remote_allowed);
    EXPECT_TRUE(document.starts_with(head)) << document;
    // The check above does not stop the test, so the offset is limited to the document's size;
    // substr would throw beyond it.
    return document.substr(std::min(head.size(), document.size()));
}

TEST(WrapDocument, WritesThePolicyForEitherChoice) {
    const std::string sheet =
        "body{margin:16px;font:14px/1.6 system-ui,-apple-system,'Segoe UI',Roboto,'PingFang SC','Microsoft "
        "YaHei',sans-serif;color:#111;background:#fff;word-break:break-word}img{max-width:100%;height:auto}"
        "pre{white-space:pre-wrap}blockquote{margin:0 0 0 .5em;padding-left:.75em;border-left:2px solid "
        "#ccc;color:#555}";
    // Catches a slip in this literal before it shows up as two long mismatches below.
    ASSERT_EQ(sheet.size(), 307u);
    EXPECT_EQ(wrap_document("http://o.localhost", false),
              "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
              "content=\"default-src 'none'; script-src 'none'; img-src data: http://o.localhost; style-src "
              "'unsafe-inline'; font-src data:; base-uri 'none'; form-action 'none'\"><meta name=\"referrer\" "
              "content=\"no-referrer\"><style>" +
                  sheet + "</style>");
    // Allowing remote content adds the web schemes for images and the reader origin for styles and
    // fonts. Scripts, base and forms stay forbidden in both.
    EXPECT_EQ(wrap_document("http://o.localhost", true),
              "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
              "content=\"default-src 'none'; script-src 'none'; img-src data: http://o.localhost https: http:; "
              "style-src 'unsafe-inline' http://o.localhost; font-src data: http://o.localhost; base-uri 'none'; "
              "form-action 'none'\"><meta name=\"referrer\" content=\"no-referrer\"><style>" +
                  sheet + "</style>");
}

// The dark sheet differs from the light one only in its colours, under the same policy.
TEST(WrapDocument, DrawsABodyOfOurOwnInTheDarkTheme) {
    for (bool remote : {false, true}) {
        const std::string light = wrap_document(origin, remote);
        const std::string dark = wrap_document(origin, remote, true);
        // What stands before the style tag holds the policy and must match byte for byte; what
        // follows is compared with the whole dark sheet.
        const std::size_t sheet = light.find("<style>");
        ASSERT_NE(sheet, std::string::npos);
        EXPECT_EQ(dark.substr(0, sheet), light.substr(0, sheet));
        EXPECT_EQ(dark.substr(sheet),
                  "<style>:root{color-scheme:dark}body{margin:16px;font:14px/1.6 system-ui,-apple-system,'Segoe UI',"
                  "Roboto,'PingFang SC','Microsoft YaHei',sans-serif;color:rgba(240,240,234,1.000);background:rgba("
                  "37,37,32,1.000);word-break:break-word}img{max-width:100%;height:auto}pre{white-space:pre-wrap}"
                  "blockquote{margin:0 0 0 .5em;padding-left:.75em;border-left:2px solid rgba(166,166,156,1.000);"
                  "color:rgba(166,166,156,1.000)}a{color:rgba(232,184,90,1.000)}</style>");
    }
    // Plain text has no remote choice, so its head is the blocked one in either theme.
    EXPECT_TRUE(plain_text_to_html("x", origin, true).starts_with(wrap_document(origin, false, true)));
    EXPECT_TRUE(
        prepare_html_body("<p>x</p>", origin, "m 1", true, true).starts_with(wrap_document(origin, true, true)));
}

// Conservative: a word in the text that could be a colour keeps the light card too.
TEST(LeavesColorsToReader, OnlyMarkupThatSetsNoColourFollowsTheTheme) {
    // True means the markup sets no colour, so the body may follow the theme. Styles pass by a
    // list of known harmless properties and values: a dashed border passes, but adding red fails.
    // Escapes, comments, custom properties and style attributes without double quotes fail even
    // around a harmless margin, because they are not read further. Images fail too. The word
    // colour in a sentence passes while color does not, which is the caution meant above.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"<div dir=\"auto\"><p>Hi <b>there</b>, <a href=\"https://e.com/\">see</a></p><pre>x</pre></div>", true},
        {"<blockquote type=\"cite\" style=\"margin:0 0 0 0.8ex;border-left:1px solid;padding-left:1ex;opacity:.8\">",
         true},
        {"<td style=\"border : 1PX Dashed thin !important; padding:2px 6px;\">", true},
        {"<p STYLE = \"font-weight:600;text-align:center\">", true},
        {"<p style=\"color:red\">", false},
        {"<p style=\"c&#111;lor:red\">", false},
        {"<p style=\"c\\olor:red\">", false},
        {"<p style=\"border:1px solid red\">", false},
        {"<p style=\"border-left:1px solid #333\">", false},
        {"<p style=\"box-shadow:0 0 0 99px\">", false},
        {"<p style=\"--x:1\">", false},
        {"<p style=\"margin:0/**/\">", false},
        {"<p style='margin:0'>", false},
        {"<p style=margin:0>", false},
        {"<p style=\"margin:0>", false},
        {"<body bgcolor=\"#000\">", false},
        {"<body text=\"#fff\">", false},
        {"<body link = \"#fff\">", false},
        {"<table background=\"x.png\">", false},
        {"<FONT face=\"Arial\">", false},
        {"<STYLE>p{}</STYLE>", false},
        {"<link rel=\"stylesheet\" data-href=\"x.css\">", false},
        {"<img src=\"cid:a\">", false},
        {"<svg><text>x</text></svg>", false},
        {"<input type=\"image\" src=\"x\">", false},
        {"<p>What colour is it?</p>", true},
        {"<p>What color is it? A lifestyle.</p>", false},
    };
    for (const auto& [html, leaves] : cases) EXPECT_EQ(leaves_colors_to_reader(html), leaves) << html;
}

TEST(PlainTextToHtml, LinksWebAddressesAndEscapesTheRest) {
    const std::vector<Case> cases = {
        {"see https://example.com/a.", "see <a href=\"https://example.com/a\">https://example.com/a</a>."},
        {"(http://example.com/x?a=1&b=2), ok",
         "(<a href=\"http://example.com/x?a=1&amp;b=2\">http://example.com/x?a=1&amp;b=2</a>), ok"},
        {"http://a", "http://a"},
        {"http://ab", "<a href=\"http://ab\">http://ab</a>"},
        {"HTTP://EXAMPLE.COM/", "HTTP://EXAMPLE.COM/"},
        {"<https://example.com/x>", "&lt;<a href=\"https://example.com/x\">https://example.com/x</a>&gt;"},
        {"mailto:a@example.com www.example.com", "mailto:a@example.com www.example.com"},
        {"httpd https://e.com/\"q", "httpd <a href=\"https://e.com/\">https://e.com/</a>&quot;q"},
        {"https://e.com/a\xC2\xA0tail", "<a href=\"https://e.com/a\">https://e.com/a</a>\xC2\xA0tail"},
        {"https://e.com/a`b", "<a href=\"https://e.com/a\">https://e.com/a</a>`b"},
        {"x'\"<&>", "x&#39;&quot;&lt;&amp;&gt;"},
        {"bad \xFF https://e.com/\xFF", "bad \xFF <a href=\"https://e.com/\xFF\">https://e.com/\xFF</a>"},
    };
    // Plain text is shown in a pre element under the policy without remote content.
    const std::string head = wrap_document(origin, false) + "<pre style=\"font:inherit\">";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(plain_text_to_html(c.input, origin), head + c.expected + "</pre>");
    }
}

TEST(RewriteRemoteRefs, RewritesTheUrlsOfImagesAndStyles) {
    const std::string p = "P?u=";
    // A value is decoded, trimmed and percent-encoded as a whole: a?x=1 with an escaped ampersand
    // and y=2 ends in a%3Fx%3D1%26y%3D2. A rewritten attribute comes back in double quotes
    // whatever it had before, and untouched ones keep their spelling. Comments and end tags are
    // skipped, and an unclosed comment hides the rest. A tag cut off in the middle of a value is
    // still rewritten, with its quote closed.
    const std::vector<Case> cases = {
        {"<IMG SRC=\"HTTP://Example.com/A.png\">", "<IMG SRC=\"P?u=HTTP%3A%2F%2FExample.com%2FA.png\">"},
        {"<img src=\"https://e.com/a?x=1&amp;y=2\">", "<img src=\"P?u=https%3A%2F%2Fe.com%2Fa%3Fx%3D1%26y%3D2\">"},
        {"<img src=http://e.com/x alt=y>", "<img src=\"P?u=http%3A%2F%2Fe.com%2Fx\" alt=y>"},
        {"<img src = ' https://e.com/x '>", "<img src=\"P?u=https%3A%2F%2Fe.com%2Fx\">"},
        {"<img/src=\"http://e.com/x\">", "<img/src=\"P?u=http%3A%2F%2Fe.com%2Fx\">"},
        {"<img alt=\"a>b\" src=\"http://e.com/x\">", "<img alt=\"a>b\" src=\"P?u=http%3A%2F%2Fe.com%2Fx\">"},
        {"<td background=\"http://e.com/t\"><video poster=http://e.com/v>",
         "<td background=\"P?u=http%3A%2F%2Fe.com%2Ft\"><video poster=\"P?u=http%3A%2F%2Fe.com%2Fv\">"},
        {"<div style=\"background:url(&quot;https://e.com/b&quot;)\">",
         "<div style=\"background:url(&quot;P?u=https%3A%2F%2Fe.com%2Fb&quot;)\">"},
        {"<p style='color:red;  font:x'>", "<p style='color:red;  font:x'>"},
        {"<img srcset=\"https://e.com/a 1x,https://e.com/b  2x\">",
         "<img srcset=\"P?u=https%3A%2F%2Fe.com%2Fa 1x, P?u=https%3A%2F%2Fe.com%2Fb 2x\">"},
        {"<img srcset=\"  a.png 1x ,b.png\">", "<img srcset=\"a.png 1x, b.png\">"},
        {"<img srcset=\"a.png 1x\">", "<img srcset=\"a.png 1x\">"},
        {"<style>p{background:URL( http://e.com/s )} @import \"http://e.com/i.css\";</style><img "
         "src=\"http://e.com/x\">",
         "<style>p{background:URL(\"P?u=http%3A%2F%2Fe.com%2Fs\")} @import \"S?u=http%3A%2F%2Fe.com%2Fi.css\";</style>"
         "<img src=\"P?u=http%3A%2F%2Fe.com%2Fx\">"},
        {"<style>a{background:url('http://e.com/a')}", "<style>a{background:url(\"P?u=http%3A%2F%2Fe.com%2Fa\")}"},
        {"<!-- <img src=\"http://e.com/x\"> --><img src=\"http://e.com/y\">",
         "<!-- <img src=\"http://e.com/x\"> --><img src=\"P?u=http%3A%2F%2Fe.com%2Fy\">"},
        {"<!--><img src=\"http://e.com/y\">", "<!--><img src=\"P?u=http%3A%2F%2Fe.com%2Fy\">"},
        {"<!-- <img src=\"http://e.com/x\">", "<!-- <img src=\"http://e.com/x\">"},
        {"</img src=\"http://e.com/x\">", "</img src=\"http://e.com/x\">"},
        {"<link rel=stylesheet href=\"http://e.com/s.css\"><a href=\"http://e.com\">",
         "<link rel=stylesheet href=\"http://e.com/s.css\"><a href=\"http://e.com\">"},
        {"<link data-href=\"http://e.com/s.css\" REL=StyleSheet rel=icon>",
         "<link href=\"S?u=http%3A%2F%2Fe.com%2Fs.css\" REL=StyleSheet rel=icon>"},
        {"<link rel=\"stylesheet \" data-href=http://e.com/s.css><link rel=icon data-href=http://e.com/i>",
         "<link rel=\"stylesheet \" data-href=http://e.com/s.css><link rel=icon data-href=http://e.com/i>"},
        {"<link rel=stylesheet data-href=s.css><link rel=&#115;tylesheet data-href=&#104;ttp://e.com/s>",
         "<link rel=stylesheet data-href=s.css><link rel=&#115;tylesheet href=\"S?u=http%3A%2F%2Fe.com%2Fs\">"},
        {"<img src=\"data:image/png;base64,AAAA\"><img src=\"cid:x\">",
         "<img src=\"data:image/png;base64,AAAA\"><img src=\"cid:x\">"},
        {"a < b <3 <", "a < b <3 <"},
        {"<img src=\"http://e.com/x", "<img src=\"P?u=http%3A%2F%2Fe.com%2Fx\""},
        {"<img src=\"http://e.com/\"'x>", "<img src=\"P?u=http%3A%2F%2Fe.com%2F\"'x>"},
        {"<img src", "<img src"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // On a link only data-href is turned back into href, with the style sheet prefix, and only
        // if the first rel is exactly stylesheet in any case; a trailing space in rel or an icon
        // leaves it alone. A plain href is not touched here, since prepare_html_body has renamed
        // it before.
        EXPECT_EQ(rewrite_remote_refs(c.input, {p, "S?u="}), c.expected);
    }
}

TEST(RewriteRemoteUrl, TakesWhatTheUrlParserReadsAsAWebAddress) {
    // Refused are other schemes, an address without a scheme, one without a host and one with an
    // unclosed bracket. The em space in front counts too: only control characters and the plain
    // space are trimmed, so what follows it is no web address.
    for (std::string_view value : {"javascript:alert(1)", "//e.com/x", "ftp://e.com/x", "http://", "https://[::1",
                                   "\xE2\x80\x83http://e.com/", "httpx://e.com/", "cid:a", ""}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(rewrite_remote_url("P", value), std::nullopt);
    }
    // Tabs and line breaks are dropped anywhere, as a browser does, so a scheme split by a newline
    // is still recognised. Leading controls and spaces go, but DEL stays as %7F. Backslashes and
    // missing slashes are accepted and then encoded as they were written, with no repair of the
    // address.
    const std::vector<Case> cases = {
        {"HTTPS://E.com/\xC3\xA9", "PHTTPS%3A%2F%2FE.com%2F%C3%A9"},
        {" \x01\x1F http://e.com/a\t\x7F", "Phttp%3A%2F%2Fe.com%2Fa%7F"},
        {"ht\ntp://e.com/a\r\nb", "Phttp%3A%2F%2Fe.com%2Fab"},
        {"http:\\\\e.com\\p.gif", "Phttp%3A%5C%5Ce.com%5Cp.gif"},
        {"http:e.com/p.gif", "Phttp%3Ae.com%2Fp.gif"},
        {"http:/e.com", "Phttp%3A%2Fe.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(rewrite_remote_url("P", c.input), c.expected);
    }
}

TEST(CollectSrcsetCandidates, SplitsAsTheHtmlParserDoes) {
    // A comma ends a candidate only at the end of the address or after its descriptor. So a,b
    // stays one address while the commas behind it separate, and a data URL keeps its inner comma.
    // Commas in brackets do not split either. A no-break space is not white space here and belongs
    // to the address. A list of nothing but commas gives no candidates.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"http://e.com/a 1x,", {"Phttp%3A%2F%2Fe.com%2Fa 1x"}},
        {" a.png\xC2\xA0\xC2\xA0 2x ", {"a.png\xC2\xA0\xC2\xA0 2x"}},
        {"data:image/png;base64,iVBO+/= 1x,http://e.com/b 2x",
         {"data:image/png;base64,iVBO+/= 1x", "Phttp%3A%2F%2Fe.com%2Fb 2x"}},
        {"http://e.com/a,b,, ,c.png", {"Phttp%3A%2F%2Fe.com%2Fa%2Cb", "c.png"}},
        {"a.png (1x, 2x)  100w, b.png", {"a.png (1x, 2x)  100w", "b.png"}},
        {" , ,", {}},
    };
    for (const auto& [value, candidates] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(collect_srcset_candidates(value, "P"), candidates);
    }
}

TEST(DecodeHtmlReferences, DecodesAsTheHtmlParser) {
    // Zero, a surrogate, a number past 10FFFF and one too large to hold all become the replacement
    // character. Numbers 80 to 9F hexadecimal follow the HTML table: 80 is the euro sign and 150
    // an en dash, while 81 has no entry and stays. Names written without a semicolon work only for
    // the old ones: amp and not decode, hellip does not.
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        // text; as an attribute value; as text
        {"http&colon;//e.com", "http://e.com", "http://e.com"},
        {"&#104;ttp&#58//e&period;com", "http://e.com", "http://e.com"},
        {"&#x68;&#X74;&#x0074;p", "http", "http"},
        {"&#0;&#xD800;&#x110000;&#99999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"&#x80;&#x81;&#150;", "\u20AC\xC2\x81\u2013", "\u20AC\xC2\x81\u2013"},
        {"&#; &#x; &#a;", "&#; &#x; &#a;", "&#; &#x; &#a;"},
        {"a&amp;b&ampc&amp=d&amp e", "a&b&ampc&amp=d& e", "a&b&c&=d& e"},
        {"&notin; &notit; &not", "\u2209 &notit; \u00AC", "\u2209 \u00ACit; \u00AC"},
        {"&hellip &hellip; &Unknown; &", "&hellip \u2026 &Unknown; &", "&hellip \u2026 &Unknown; &"},
        {"&CounterClockwiseContourIntegral;", "\u2233", "\u2233"},
    };
    for (const auto& [input, attribute, text] : cases) {
        SCOPED_TRACE(input);
        // In an attribute, a name without its semicolon stays as written when a letter, digit or
        // equals sign follows, so that a query such as a&ampc is not altered. In text the same
        // name is decoded, and from notit the part not is taken.
        EXPECT_EQ(decode_html_references(input, true), attribute);
        EXPECT_EQ(decode_html_references(input, false), text);
    }
}

TEST(RewriteCssUrls, FindsTheUrlsTheCssTokenizerFinds) {
    // The first expected form is for images, the second, with the other prefix, for addresses
    // behind @import.
    const std::string u = "\"P?u=http%3A%2F%2Fe.com%2Fa\"";
    const std::string s = "\"S?u=http%3A%2F%2Fe.com%2Fa\"";
    // Names are compared after CSS escapes are resolved, so u\72 l is url and \3a is a colon. A
    // string is an address only inside url or image-set or directly after @import; in type, in
    // supports or as a plain value it is text. A comment between url and its bracket stops it from
    // being a function, and xurl or 1url are other names.
    const std::vector<Case> cases = {
        {"a{background:URL( http://e.com/a )}", "a{background:URL(" + u + ")}"},
        {"a{background:url( 'http://e.com/a' ) b}", "a{background:url(" + u + " ) b}"},
        {"b:u\\72 l(http://e.com/a)", "b:u\\72 l(" + u + ")"},
        {"b:\\75 RL(\"http://e.com/a\")", "b:\\75 RL(" + u + ")"},
        {"b:url(http\\3a //e.com/a)", "b:url(" + u + ")"},
        {"b:url('http\\\n://e.com/a')", "b:url(" + u + ")"},
        {"b:image-set('http://e.com/a' 1x, url(http://e.com/a) 2x, type('http://e.com/a'))",
         "b:image-set(" + u + " 1x, url(" + u + ") 2x, type('http://e.com/a'))"},
        {"b:-WEBKIT-image-set(\"http://e.com/a\" 1x)", "b:-WEBKIT-image-set(" + u + " 1x)"},
        {"@import 'http://e.com/a'; b:'http://e.com/a'", "@import " + s + "; b:'http://e.com/a'"},
        {"@\\69mport url(http://e.com/a) screen;@IMPORT/**/\"http://e.com/a\" layer(x)",
         "@\\69mport url(" + s + ") screen;@IMPORT/**/" + s + " layer(x)"},
        {"@import supports(a:'http://e.com/a') 'b'; @imports 'http://e.com/a'; @import;'http://e.com/a'",
         "@import supports(a:'http://e.com/a') 'b'; @imports 'http://e.com/a'; @import;'http://e.com/a'"},
        {"@font-face{src:url(http://e.com/a) format('woff2')}", "@font-face{src:url(" + u + ") format('woff2')}"},
        {"b:url(http://e.com/a b) c:url(http://e.com/a\"x)", "b:url(http://e.com/a b) c:url(http://e.com/a\"x)"},
        {"b:url/**/(http://e.com/a) /* url(http://e.com/a) */", "b:url/**/(http://e.com/a) /* url(http://e.com/a) */"},
        {"b:xurl(http://e.com/a) 1url(http://e.com/a) @url(x) #url(x)",
         "b:xurl(http://e.com/a) 1url(http://e.com/a) @url(x) #url(x)"},
        {"b:url('http://e.com/a\nb')", "b:url('http://e.com/a\nb')"},
        {"b:url(data:image/png;base64,AA) c:url(cid:x)", "b:url(data:image/png;base64,AA) c:url(cid:x)"},
        {"b:url(http://e.com/a", "b:url(" + u},
        {"b:url(\\", "b:url(\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // An unquoted address with a space or quote inside, and a string broken by a raw line
        // break, are invalid CSS that loads nothing, so they stay as they are. An address cut off
        // by the end of the sheet does load, so it is rewritten without adding the missing
        // bracket.
        EXPECT_EQ(rewrite_css_urls(c.input, test_prefixes), c.expected);
    }
}

// Spellings the web engine reads as images or styles to load, and markup whose reading
// decides what is an image: each must be caught as the engine will read it.
TEST(RewriteRemoteRefs, CatchesEverySpellingOfARemoteImage) {
    const std::string x = "\"P?u=http%3A%2F%2Fe.com%2Fx\"";
    // In SVG, image, feImage and use load what their href names, but the href of a link does not
    // and stays. The bogus comment opened by !x ends at its first closing bracket, although that
    // seems to lie inside a quoted alt, so the image after it is real.
    const std::vector<Case> cases = {
        {"<img src=\"http&colon;//e.com/x\">", "<img src=" + x + ">"},
        {"<img src=\"ht&#10;tp://e.com/x\">", "<img src=" + x + ">"},
        {"<img src='&#x68;ttp&#58//e.com/x'>", "<img src=" + x + ">"},
        {"<img src=\"http:\\\\e.com\\x\">", "<img src=\"P?u=http%3A%5C%5Ce.com%5Cx\">"},
        {"<img src=\"http:e.com/x\">", "<img src=\"P?u=http%3Ae.com%2Fx\">"},
        {"<img src=\"\x01 http://e.com/x\t\">", "<img src=" + x + ">"},
        {"<img srcset=\"data:image/png;base64,AA,BB 1x, http://e.com/x 2x\">",
         "<img srcset=\"data:image/png;base64,AA,BB 1x, P?u=http%3A%2F%2Fe.com%2Fx 2x\">"},
        {"<img srcset=\"data:image/png;base64,AA,BB 1x\">", "<img srcset=\"data:image/png;base64,AA,BB 1x\">"},
        {"<svg><image href=\"http://e.com/x\"/><feImage xlink:href=http://e.com/x /><use HREF='http://e.com/x'/>"
         "<a href=\"http://e.com/x\"></a></svg>",
         "<svg><image href=" + x + "/><feImage xlink:href=" + x + " /><use HREF=" + x +
             "/><a href=\"http://e.com/x\">"
             "</a></svg>"},
        {"<div style=\"background:u\\72 l(http://e.com/x)\">",
         "<div style=\"background:u\\72 l(&quot;P?u=http%3A%2F%2Fe.com%2Fx&quot;)\">"},
        {"<p style=\"b:image-set(&quot;http://e.com/x&quot; 1x)\">",
         "<p style=\"b:image-set(&quot;P?u=http%3A%2F%2Fe.com%2Fx&quot; 1x)\">"},
        // Quotes inside an unquoted value, comments closed by "--!>", bogus comments and raw
        // text end where the tokenizer ends them, not later.
        {"<p a=b\"c><img src=\"http://e.com/x\">", "<p a=b\"c><img src=" + x + ">"},
        {"<!-- a --!><img src=\"http://e.com/x\">", "<!-- a --!><img src=" + x + ">"},
        {"<!x <img alt=\" > <img src=http://e.com/x> \">", "<!x <img alt=\" > <img src=" + x + "> \">"},
        {"<textarea><img src=\"</textarea><img src=http://e.com/x>\">",
         "<textarea><img src=\"</textarea><img src=" + x + ">\">"},
        {"<title><img src=http://e.com/x></title ><img src=http://e.com/x>",
         "<title><img src=http://e.com/x></title ><img src=" + x + ">"},
        {"<style>a{}</styles></style/><img src=http://e.com/x>", "<style>a{}</styles></style/><img src=" + x + ">"},
        // Inside SVG and MathML a style element is markup; inside their HTML islands it is CSS.
        {"<svg><style><img src=\"http://e.com/x\"></style></svg>", "<svg><style><img src=" + x + "></style></svg>"},
        {"<math><style>a{b:url(&#104;ttp://e.com/x)}</style></math><style>a{b:url(&#104;ttp://e.com/x)}</style>",
         "<math><style>a{b:url(&quot;P?u=http%3A%2F%2Fe.com%2Fx&quot;)}</style></math>"
         "<style>a{b:url(&#104;ttp://e.com/x)}</style>"},
        {"<svg><foreignObject><style>a{b:url(http://e.com/x)}</style></foreignObject><style>x</style></svg>",
         "<svg><foreignObject><style>a{b:url(" + x + ")}</style></foreignObject><style>x</style></svg>"},
        {"<svg><style/><p><style>a{b:url(http://e.com/x)}</style>",
         "<svg><style/><p><style>a{b:url(" + x + ")}</style>"},
        {"<div><svg></div><style>a{b:url(http://e.com/x)}</style>",
         "<div><svg></div><style>a{b:url(" + x + ")}</style>"},
        {"<svg><![CDATA[<img src=\"http://e.com/x\">]]></svg><![CDATA[<img src=\"http://e.com/x\">]]>",
         "<svg><![CDATA[<img src=\"http://e.com/x\">]]></svg><![CDATA[<img src=\"http://e.com/x\">]]>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // Character references are decoded in a style element inside MathML and not in an HTML
        // one, so the same sheet is rewritten only in the first. A p tag or the end of the
        // surrounding div leaves the SVG, and the next style is CSS again. CDATA is text inside
        // SVG and a bogus comment outside, so neither image counts.
        EXPECT_EQ(rewrite_remote_refs(c.input, test_prefixes), c.expected);
    }
}

TEST(PrepareHtmlBody, RewritesRemoteReferencesOnlyWhenAllowed) {
    const std::string html = "<img src=\"http://e.com/x\"><img src=\"data:image/gif;base64,R0\">";
    // Without permission the body comes back unchanged, remote address included; the policy in the
    // head is what keeps it from loading.
    EXPECT_EQ(body_of(prepare_html_body(html, origin, "m 1", false), false), html);
    EXPECT_EQ(body_of(prepare_html_body(html, origin, "m 1", true), true),
              "<img src=\"" + remote + "http%3A%2F%2Fe.com%2Fx\"><img src=\"data:image/gif;base64,R0\">");
}

TEST(PrepareHtmlBody, PointsQuotedContentIdsAtTheInlinePartPath) {
    // A cid counts after a quote or in url with white space before it; bare in an attribute or in
    // running text it does not. The id ends at a quote, a closing bracket or white space, so of "a
    // b" only a is taken and the rest follows unencoded. The line separator ends it too, and an
    // empty id leaves just the path.
    const std::vector<Case> cases = {
        {"<img src=\"cid:logo@example.com\">", "<img src=\"" + inline_part + "logo%40example.com\">"},
        {"<img src='CID:a b'>", "<img src='" + inline_part + "a b'>"},
        {"<img src=cid:x>", "<img src=cid:x>"},
        {"<p style=\"background:url( \tcid:bg)\">", "<p style=\"background:url( \t" + inline_part + "bg)\">"},
        {"write to cid:x or \"cid:\"", "write to cid:x or \"" + inline_part + "\""},
        {"\"cid:a\"cid:b\"", "\"" + inline_part + "a\"" + inline_part + "b\""},
        {"\"cid:a\xE2\x80\xA8tail", "\"" + inline_part + "a\xE2\x80\xA8tail"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(body_of(prepare_html_body(c.input, origin, "m 1", false), false), c.expected);
    }
}

TEST(PrepareHtmlBody, NeutralisesMetaBaseAndInlineFrameDocuments) {
    // The name gets data- in front and keeps its spelling. Only whole names count, so hrefs, xhref
    // and href- stay, as does a name cut off by the end of the body. Tags are also read inside
    // comments and inside the quotes of another tag, which may rename too much but misses nothing.
    // In the case with two meta tags, only reading from the second one sees href as a name.
    const std::vector<Case> cases = {
        {"<meta http-equiv=\"refresh\" content=\"0;url=https://e.com\">",
         "<meta data-http-equiv=\"refresh\" content=\"0;url=https://e.com\">"},
        {"<BASE HREF=\"https://e.com/\" target=_top>", "<BASE data-HREF=\"https://e.com/\" data-target=_top>"},
        {"<meta/http-equiv=Content-Security-Policy content=x>",
         "<meta/data-http-equiv=Content-Security-Policy content=x>"},
        {"<meta name=\"x\" content=\"href=y\">", "<meta name=\"x\" content=\"href=y\">"},
        {"<metadata href=x><basement target=y><a href=z>", "<metadata href=x><basement target=y><a href=z>"},
        {"<base href>", "<base data-href>"},
        {"<base href", "<base href"},
        {"<meta a=\"<meta http-equiv=x>\">", "<meta a=\"<meta data-http-equiv=x>\">"},
        {"<!-- <base href=x> -->", "<!-- <base data-href=x> -->"},
        {"<meta hrefs=x xhref=y href-=z>", "<meta hrefs=x xhref=y href-=z>"},
        {"<meta a=b<meta/= = \"xx\"href=v>", "<meta a=b<meta/= = \"xx\"data-href=v>"},
        {"<iframe SRCDOC=\"&lt;link rel=preconnect href=http://e.com&gt;\" src=x>",
         "<iframe data-SRCDOC=\"&lt;link rel=preconnect href=http://e.com&gt;\" src=x>"},
        {"<iframes srcdoc=x>", "<iframes srcdoc=x>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        // None of these names comes back when remote content is allowed, so one expected text
        // serves both.
        for (bool allowed : {false, true})
            EXPECT_EQ(body_of(prepare_html_body(c.input, origin, "m 1", allowed), allowed), c.expected);
    }
}

// Hints lose their targets whatever a message may show; a style sheet's comes back, through
// the reader origin, only when remote content is allowed.
TEST(PrepareHtmlBody, NeutralisesEveryLinkButAnAllowedStyleSheet) {
    // An empty allowed text means the same result as blocked.
    struct LinkCase {
        std::string input;
        std::string blocked;
        std::string allowed;
    };
    // The address stands in an attribute, so the ampersand between the two parameters is written
    // as a reference.
    const std::string s = "\"" + origin + "/remote/m%201?d=1&amp;u=http%3A%2F%2Fe.com%2Fs.css\"";
    // Every href and imagesrcset of a link is renamed first; with permission, the href of a style
    // sheet with a web address is restored and pointed at the reader origin. An alternate style
    // sheet, a relative address, an icon and a link in a comment stay renamed, and so does
    // imagesrcset on a link whose href returns.
    const std::vector<LinkCase> cases = {
        {"<link rel=dns-prefetch href=//e.com>", "<link rel=dns-prefetch data-href=//e.com>", ""},
        {"<LINK rel=\"preconnect\" HREF=\"https://e.com\">", "<LINK rel=\"preconnect\" data-HREF=\"https://e.com\">",
         ""},
        {"<link/rel=preload as=image imagesrcset=\"http://e.com/a 1x\" href=http://e.com/a>",
         "<link/rel=preload as=image data-imagesrcset=\"http://e.com/a 1x\" data-href=http://e.com/a>", ""},
        {"<link rel=stylesheet href=http://e.com/s.css><link rel=icon href=http://e.com/i>",
         "<link rel=stylesheet data-href=http://e.com/s.css><link rel=icon data-href=http://e.com/i>",
         "<link rel=stylesheet href=" + s + "><link rel=icon data-href=http://e.com/i>"},
        {"<link href=http://e.com/s.css rel=STYLESHEET imagesrcset=http://e.com/a>",
         "<link data-href=http://e.com/s.css rel=STYLESHEET data-imagesrcset=http://e.com/a>",
         "<link href=" + s + " rel=STYLESHEET data-imagesrcset=http://e.com/a>"},
        {"<link rel=\"alternate stylesheet\" href=http://e.com/s.css>",
         "<link rel=\"alternate stylesheet\" data-href=http://e.com/s.css>", ""},
        {"<link rel=stylesheet href=s.css>", "<link rel=stylesheet data-href=s.css>", ""},
        {"<!-- <link rel=stylesheet href=http://e.com/s.css> -->",
         "<!-- <link rel=stylesheet data-href=http://e.com/s.css> -->", ""},
        {"<linked href=x><a href=y>", "<linked href=x><a href=y>", ""},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(body_of(prepare_html_body(c.input, origin, "m 1", false), false), c.blocked);
        EXPECT_EQ(body_of(prepare_html_body(c.input, origin, "m 1", true), true),
                  c.allowed.empty() ? c.blocked : c.allowed);
    }
}

// Reads every tag of `tags` in full, as the neutralisation must come out.
std::string neutralised_by_full_reading(std::string_view body, const std::vector<std::string>& tags) {
    // The states follow the HTML tokenizer's reading of attributes; dq and sq are inside double
    // and single quotes.
    enum { before_name, name, after_name, before_value, dq, sq, unquoted, after_quoted };
    auto space = [](char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; };
    auto folded = [](std::string_view s) {
        std::string out(s);
        for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return out;
    };
    std::vector<bool> marked(body.size(), false);
    // Every opening bracket is tried, even one inside a tag already read, so this takes quadratic
    // time at worst and suits only the short bodies below.
    for (std::size_t lt = 0; lt < body.size(); ++lt) {
        if (body[lt] != '<') continue;
        auto tag = std::find_if(tags.begin(), tags.end(), [&](const std::string& name) {
            // The tag name must end at white space, a slash, a closing bracket or the end of the
            // body, so metadata is not taken for meta.
            std::size_t after = lt + 1 + name.size();
            return folded(body.substr(lt + 1, name.size())) == name &&
                   (after >= body.size() || space(body[after]) || body[after] == '/' || body[after] == '>');
        });
        if (tag == tags.end()) continue;
        std::size_t at = lt + 1 + tag->size();
        int state = before_name;
        std::size_t start = 0;
        for (std::size_t i = at; i < body.size(); ++i) {
            char c = body[i];
            bool ends = space(c) || c == '/' || c == '=' || c == '>';
            // Looked at before the closing bracket ends the tag, so the href in a base tag without
            // a value counts. A name that runs to the end of the body never gets here and stays
            // unmarked.
            if (state == name && ends) {
                std::string n = folded(body.substr(start, i - start));
                if (n == "href" || n == "target" || n == "http-equiv" || n == "imagesrcset" || n == "srcdoc")
                    marked[start] = true;
            }
            // Inside quotes a closing bracket belongs to the value.
            if (c == '>' && state != dq && state != sq) break;
            switch (state) {
            case before_name:
            case after_quoted:
                // An equals sign here begins a name, as in the tokenizer, so an attribute name may
                // start with one.
                if (!space(c) && c != '/') state = name, start = i;
                else state = before_name;
                break;
            case name:
                if (ends) state = space(c) ? after_name : c == '/' ? before_name : before_value;
                break;
            case after_name:
                if (c == '/') state = before_name;
                else if (c == '=') state = before_value;
                else if (!space(c)) state = name, start = i;
                break;
            case before_value:
                if (c == '"') state = dq;
                else if (c == '\'') state = sq;
                else if (!space(c)) state = unquoted;
                break;
            case dq:
                if (c == '"') state = after_quoted;
                break;
            case sq:
                if (c == '\'') state = after_quoted;
                break;
            case unquoted:
                // Only white space ends an unquoted value before the tag does; a slash or a quote
                // is part of it.
                if (space(c)) state = before_name;
                break;
            }
        }
    }
    // Inserting only now keeps the marked positions valid while the tags are read.
    std::string out;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (marked[i]) out += "data-";
        out += body[i];
    }
    return out;
}

TEST(PrepareHtmlBody, NeutralisesAsIfEveryTagWereReadInFull) {
    // Overlapping tags full of quotes are where a reading that stops early could miss a name.
    const std::vector<std::string> pieces = {"<meta", "<base",      "<link",  "<iframe", " ",          "/",
                                             "=",     "\"",         "'",      ">",       "href",       "target",
                                             "x",     "http-equiv", "<META ", "srcdoc",  "imagesrcset"};
    // The seed is fixed and the generator's output is set by the standard, so a failing round
    // comes back on every run.
    std::mt19937 random(31);
    for (int round = 0; round < 20000; ++round) {
        std::string body;
        // One to sixteen pieces keep a failing body short enough to read while tags can still
        // overlap.
        std::size_t length = 1 + random() % 16;
        for (std::size_t i = 0; i < length; ++i) body += pieces[random() % pieces.size()];
        SCOPED_TRACE(body);
        // Stops at the first difference, so that one body is reported and not thousands.
        ASSERT_EQ(body_of(prepare_html_body(body, origin, "m 1", false), false),
                  neutralised_by_full_reading(body, {"meta", "base", "iframe", "link"}));
        // The pieces hold no rel and no web address, so allowing remote content must change
        // nothing here.
        ASSERT_EQ(body_of(prepare_html_body(body, origin, "m 1", true), true),
                  neutralised_by_full_reading(body, {"meta", "base", "iframe", "link"}));
    }
}

TEST(HasRemoteContent, CountsWhatWouldLoad) {
    // The answer comes from the text and not from parsed tags: an image in a comment counts, while
    // one with spaces around the equals sign does not. An address counts only where something
    // would load it, so links, running text and a bare quoted address do not, and neither do cid
    // and data images.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"<img src=\"http://e.com/x\">", true},
        {"<IMG SRC='HTTPS://E.COM/X'>", true},
        {"<img srcset=\"http://e.com/a 1x\"><video poster=https://e.com/v>", true},
        {"<td background=\"http://e.com/t\">", true},
        {"<p style=\"background: url ( 'http://e.com/b')\">", true},
        {"<style>@import \"https://e.com/s.css\";</style>", true},
        {"<link rel=stylesheet href=\"https://e.com/s.css\">", true},
        {"<!-- <img src=\"http://e.com/x\"> -->", true},
        {"<a href=\"http://e.com\">go</a>", false},
        {"<link><a href=\"http://e.com\">", false},
        {"<img src = \"http://e.com/x\">", false},
        {"http://e.com/x is a page", false},
        {"\"http://e.com\"", false},
        {"see http://e.com and httpsomething", false},
        {"<img src=\"cid:x\"><img src=\"data:image/png;base64,AA\">", false},
    };
    for (const auto& [html, remote_content] : cases) {
        SCOPED_TRACE(html);
        EXPECT_EQ(has_remote_content(html), remote_content);
    }
}

TEST(PercentCoding, EncodesAllButTheUnreservedAndDecodesToValidText) {
    // Text is encoded byte by byte with upper-case digits, so the two bytes of an accented e give
    // %C3%A9; a space is %20 and not a plus.
    EXPECT_EQ(percent_encode("aZ09-._~ /%+\xC3\xA9"), "aZ09-._~%20%2F%25%2B%C3%A9");
    // An incomplete or malformed escape stays as written, and a plus stays a plus. Bytes that are
    // not valid UTF-8 become replacement characters: E4 BD lacks its third byte and gives two of
    // them, one for each byte.
    const std::vector<Case> cases = {
        {"%41%62", "Ab"},
        {"%4", "%4"},
        {"%G1%", "%G1%"},
        {"%FF", "\xEF\xBF\xBD"},
        {"a+b", "a+b"},
        {"%e4%bd%a0", "\xE4\xBD\xA0"},
        {"%E4%BDx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(percent_decode(c.input), c.expected);
    }
}

TEST(IsListedAttachment, HidesOnlyPartsTheHtmlShows) {
    // Only the HTML decides what is hidden, so the cid named in the plain text leaves its part
    // listed. The match ignores case, and an id that merely begins like the one in the HTML is
    // another part.
    model::MailMessage message;
    message.text = "see cid:plain";
    message.html = "<img src=\"CID:Logo@Example\">";
    auto part = [](std::optional<std::string> cid) {
        model::Attachment attachment;
        attachment.cid = std::move(cid);
        return attachment;
    };
    EXPECT_TRUE(is_listed_attachment(message, part(std::nullopt)));
    EXPECT_TRUE(is_listed_attachment(message, part("plain")));
    EXPECT_FALSE(is_listed_attachment(message, part("logo@example")));
    EXPECT_TRUE(is_listed_attachment(message, part("logo@example.org")));
    // Without HTML nothing shows the part in place, so it has to be listed again.
    message.html.reset();
    EXPECT_TRUE(is_listed_attachment(message, part("logo@example")));
}

// Bodies no mail program would write: each must come back as a document, whatever is in it.
TEST(PrepareHtmlBody, TakesHostileInput) {
    std::mt19937 random(7);
    // Ten mebibytes of random bytes, zero bytes and broken UTF-8 included.
    std::string noise(10 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    auto repeated = [](std::string_view piece) {
        std::string out;
        while (out.size() < (1 << 20)) out += piece;
        return out;
    };
    // Most of these open something that is not closed before the next copy: a quote, a comment, a
    // url. Searching to the end from each opening would take time that grows with the square of
    // the length, over a mebibyte of them.
    const std::vector<std::string> bodies = {
        noise,
        repeated("\xC3\x28\xF0\x9F\x98"),
        repeated("<meta a=\""),
        repeated("<base '"),
        repeated("<meta/=\"'"),
        repeated("<img src=\"http://"),
        repeated("<!--"),
        repeated("<style>url("),
        repeated("url( &#x"),
        repeated("\"cid: "),
        repeated("href=http://"),
        repeated("<a srcset=\",,,"),
    };
    for (const std::string& body : bodies) {
        for (bool allowed : {false, true}) {
            std::string document = prepare_html_body(body, origin, "m", allowed);
            EXPECT_TRUE(document.starts_with(wrap_document(origin, allowed)));
            // The head is added in front and the body is not shortened, even where it is broken.
            EXPECT_GE(document.size(), body.size());
        }
        // The results do not matter here; both calls only have to return on such input.
        has_remote_content(body);
        plain_text_to_html(body, origin);
    }
}

// The hostile mails the reader tests show in the web view: none keeps a live refresh, policy,
// base or inline frame document once prepared, nor a link but to a style sheet of the reader
// origin, nor an @import of anything else.
TEST(PrepareHtmlBody, NeutralisesTheHostileMailFixtures) {
    // Matches what may stand between a tag's name and an attribute: complete quoted strings or
    // other characters, then a space, slash or quote. A renamed attribute has a hyphen before the
    // old name and so does not match.
    const std::string quoted_or_other = R"(([\s/](?:[^>"']|"[^"]*"|'[^']*')*)?[\s/"'])";
    const std::regex live("<(meta|base|iframe)" + quoted_or_other + "(http-equiv|href|target|srcdoc)\\s*=",
                          std::regex::icase);
    // The lookahead lets a link pass only if its address begins, in double quotes, with the remote
    // path of the reader origin.
    const std::regex live_link("<link" + quoted_or_other + "(href|imagesrcset)\\s*=(?!\"" + origin + "/remote/)",
                               std::regex::icase);
    // \69 is the CSS escape for i, so both spellings of import are found; the quote may be a
    // reference when the sheet stands in an attribute.
    const std::regex live_import("@(import|\\\\69mport)(?!\\s*(url\\()?(\"|&quot;)" + origin + "/remote/)",
                                 std::regex::icase);
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(test::data_dir() / "hostile_mail")) {
        if (entry.path().extension() != ".html") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        std::string html = test::read_all(entry.path());
        for (bool allowed : {false, true}) {
            std::string body = body_of(prepare_html_body(html, origin, "m 1", allowed), allowed);
            EXPECT_FALSE(std::regex_search(body, live)) << body;
            EXPECT_FALSE(std::regex_search(body, live_link)) << body;
            // With remote content blocked an import keeps its address, and the policy, which names
            // no source for style sheets, stops it.
            if (allowed) {
                EXPECT_FALSE(std::regex_search(body, live_import)) << body;
            }
            EXPECT_EQ(body.find("\"cid:"), std::string::npos);
        }
    }
    // A missing or moved fixture would otherwise let the loop pass without checking it.
    EXPECT_EQ(files, 10u);
}

// With remote content allowed, every picture of the spellings fixture is fetched through the
// reader origin, none left for the engine to load itself.
TEST(PrepareHtmlBody, PointsEverySpellingOfTheFixtureAtTheReaderOrigin) {
    std::string html = test::read_all(test::data_dir() / "hostile_mail" / "image_spellings.html");
    // Asks for the allowed form, since blocked images keep their addresses.
    std::string body = body_of(prepare_html_body(html, origin, "m 1", true), true);
    std::size_t rewritten = 0;
    for (std::size_t at = body.find(remote); at != std::string::npos; at = body.find(remote, at + 1)) ++rewritten;
    EXPECT_EQ(rewritten, 14u) << body;
    // Encoding turns slashes, backslashes and colons into percent codes, so these forms can remain
    // only where an address was not rewritten. Character references are decoded before that, so
    // none is left either.
    for (std::string_view left : {"//hostile", "\\hostile", ":hostile", "&#"})
        EXPECT_EQ(body.find(left), std::string::npos) << left;
}

}  // namespace
}  // namespace velmor::mail_web
