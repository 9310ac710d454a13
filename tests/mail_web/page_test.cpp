/*
 * Checks the HTML page that shows a conversation, from its colours to the script that later fills
 * in a message body. A palette goes through theme_css to become CSS colours, which
 * conversation_page_html writes into the head together with a policy and a nonce, followed by the
 * articles and the page's script. The tests compare exact text, since the page's script and style
 * sheet rely on these attributes and classes. set_body_script gives the call that hands a body to
 * a page already loaded.
 */
#include "mail_web/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmor::mail_web {
namespace {

TEST(ThemeCss, GivesTheReaderPaletteOfEitherTheme) {
    // The order is that of the page's variables: background, text, secondary, border, accent,
    // hover, highlight. A colour moved in the palette would silently land in another variable.
    const std::array<std::string, page_color_count> light{
        "rgba(247,247,244,1.000)", "rgba(20,20,18,1.000)",    "rgba(92,92,85,1.000)",   "rgba(227,227,220,1.000)",
        "rgba(112,72,0,1.000)",    "rgba(236,236,230,1.000)", "rgba(255,225,77,1.000)",
    };
    const std::array<std::string, page_color_count> dark{
        "rgba(20,20,18,1.000)",   "rgba(240,240,234,1.000)", "rgba(166,166,156,1.000)", "rgba(46,46,41,1.000)",
        "rgba(232,184,90,1.000)", "rgba(37,37,32,1.000)",    "rgba(255,225,77,1.000)",
    };
    EXPECT_EQ(theme_css(reader_palette(false), false), (PageTheme{light, false}));
    EXPECT_EQ(theme_css(reader_palette(true), true), (PageTheme{dark, true}));
}

TEST(ThemeCss, ConvertsEverySectorAndKeepsThreeDecimalsOfAlpha) {
    // Each row is hue as a fraction of a turn, saturation, lightness and alpha. Steps of a sixth
    // visit red, yellow, green, cyan, blue and magenta, so each branch of the conversion runs
    // once. Alpha 0.1236 is rounded to 0.124, and lightness 1.5 comes out as white, with no
    // channel above 255.
    PagePalette colors{{
        {0, 1, 0.5f, 0.5f},
        {1 / 6.0f, 1, 0.5f, 1},
        {2 / 6.0f, 1, 0.5f, 0},
        {3 / 6.0f, 1, 0.5f, 0.1236f},
        {4 / 6.0f, 1, 0.5f, 1},
        {5 / 6.0f, 1, 0.5f, 1},
        {1, 0.5f, 1.5f, 1},
    }};
    EXPECT_EQ(theme_css(colors, false).colors,
              (std::array<std::string, page_color_count>{
                  "rgba(255,0,0,0.500)", "rgba(255,255,0,1.000)", "rgba(0,255,0,0.000)", "rgba(0,255,255,0.124)",
                  "rgba(0,0,255,1.000)", "rgba(255,0,255,1.000)", "rgba(255,255,255,1.000)"}));
}

TEST(PageNonce, IsFreshHexadecimal) {
    std::string first = page_nonce();
    // 32 hexadecimal digits carry 128 bits.
    EXPECT_EQ(first.size(), 32u);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(),
                            [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
    EXPECT_NE(page_nonce(), first);
}

// Leaves the other fields at their defaults, so the article is closed and has no address,
// recipients or attachments; tests switch on what they need.
PageArticle article(std::string id) {
    PageArticle a;
    a.id = std::move(id);
    a.sender = "Ana";
    a.date = "Mon 3";
    a.preview = "Hello";
    a.body = "<p>Hi</p>";
    return a;
}

TEST(ConversationPageHtml, WritesTheHeadThemeArticlesAndScript) {
    PageTheme theme = theme_css(reader_palette(true), true);
    std::vector<PageArticle> articles{article("a"), article("b")};
    // Article a stays closed and b is open, so one page shows both ways a body is written.
    articles[1].open = true;
    std::string page = conversation_page_html(articles, i18n::english_texts, theme, "0123456789abcdef0123456789abcdef");
    // The nonce in the policy must be the one on the script tag at the end of the page, or the
    // browser refuses to run that script.
    EXPECT_TRUE(page.starts_with(
        "<!doctype html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"Content-Security-Policy\" "
        "content=\"default-src 'none'; script-src 'nonce-0123456789abcdef0123456789abcdef'; style-src "
        "'self' 'unsafe-inline'; img-src * data:; font-src 'self' data:; frame-src 'self' about:; base-uri "
        "'none'; form-action 'none'\"><meta name=\"referrer\" content=\"no-referrer\"><meta "
        "name=\"color-scheme\" content=\"dark\"><style>:root{--bg:rgba(20,20,18,1.000);--text:rgba(240,240,"
        "234,1.000);--secondary:rgba(166,166,156,1.000);--border:rgba(46,46,41,1.000);--accent:rgba(232,184,"
        "90,1.000);--hover:rgba(37,37,32,1.000);--highlight:rgba(255,225,77,1.000)}\n*{box-sizing:border-box}\n"))
        << page.substr(0, 900);
    std::size_t sheet_end = page.find("</style></head><body><article data-id=\"a\">");
    // The offset is used for iterator arithmetic below, so a missing mark has to stop the test
    // here.
    ASSERT_NE(sheet_end, std::string::npos);
    // The first closing brace ends the root rule with the colours; the fixed part of the style
    // sheet begins right after it.
    std::size_t sheet_start = page.find('}') + 1;
    EXPECT_EQ(std::count(page.begin() + sheet_start, page.begin() + sheet_end, '\n'), 36);
    EXPECT_NE(page.find("<article data-id=\"b\" class=\"open\">"), std::string::npos);
    // The closed article's frame carries data-held in place of a srcdoc, and sits in a template so
    // that it is not rendered.
    EXPECT_NE(page.find("title=\"Ana\" data-held></iframe></template>"), std::string::npos)
        << "the closed article's body stays with the program";
    EXPECT_NE(page.find("<template><iframe sandbox="), std::string::npos);
    EXPECT_EQ(page.find("<template>"), page.rfind("<template>")) << "only the closed article's frame waits";
    // The nine characters are a space, srcdoc, the equals sign and the quote. First and last match
    // agree, so the body occurs once in the page, in the open article.
    EXPECT_EQ(page.find(" srcdoc=\"&lt;p&gt;Hi&lt;/p&gt;\""), page.rfind("&lt;p&gt;Hi&lt;/p&gt;") - 9);
    EXPECT_NE(page.find("</article><script nonce=\"0123456789abcdef0123456789abcdef\">(function () {"),
              std::string::npos);
    EXPECT_TRUE(page.ends_with("})();</script></body></html>"));
}

TEST(ConversationPageHtml, WritesAnArticleWithEveryPart) {
    PageArticle a = article("m1");
    a.sender_address = "ana@example.com";
    a.to = "Bo <bo@example.com>";
    a.cc = "cy@example.com";
    a.attachments = {{"report.pdf", "2 KB", 1}};
    a.starred = true;
    a.open = true;
    a.images_blocked = true;
    a.remote_allowed = true;
    a.truncated = true;
    std::string page =
        conversation_page_html(std::span(&a, 1), i18n::english_texts, theme_css(reader_palette(false), false), "n");
    std::size_t begin = page.find("<article");
    // Adds the ten characters of the closing tag, so the comparison covers the whole article.
    std::size_t end = page.find("</article>") + 10;
    // Blocked images show the bar with its button, and remote_allowed marks the frame with
    // data-remote; the two are independent. The number in data-download is the third field of the
    // attachment, not its place in the list.
    EXPECT_EQ(page.substr(begin, end - begin),
              "<article data-id=\"m1\" class=\"open\"><header><b class=\"sender\">Ana</b><span "
              "class=\"address\">ana@example.com</span><span class=\"spacer\"></span><span class=\"star\" "
              "aria-label=\"★\">★</span><span class=\"date\">Mon 3</span></header><div "
              "class=\"preview\">Hello</div><div class=\"details\"><div class=\"meta\">To: Bo "
              "&lt;bo@example.com&gt;</div><div class=\"meta\">Cc: cy@example.com</div><div "
              "class=\"images\"><span>Remote images in this message are not shown.</span><button type=\"button\" "
              "data-images>Load images</button></div><iframe sandbox=\"allow-same-origin allow-scripts "
              "allow-popups allow-popups-to-escape-sandbox\" referrerpolicy=\"no-referrer\" data-remote "
              "title=\"Ana\" srcdoc=\"&lt;p&gt;Hi&lt;/p&gt;\"></iframe><div class=\"note\">This message is too "
              "long; only its beginning is shown. Read the rest in another mail client.</div><div "
              "class=\"files\"><span class=\"file\"><span class=\"name\" title=\"report.pdf\">report.pdf</span><span "
              "class=\"size\">2 KB</span><button type=\"button\" data-download=\"1\">Download</button></span></div>"
              "</div></article>");
}

TEST(ConversationPageHtml, EscapesEveryText) {
    // Holds every character that must be escaped: both quotes, both angle brackets and the
    // ampersand.
    const std::string hostile = "\"><script>x('&')</script>";
    PageArticle a;
    a.id = a.sender = a.date = a.to = a.cc = a.preview = a.body = hostile;
    a.sender_address = hostile;
    a.attachments = {{hostile, hostile, 0}};
    i18n::Texts texts = i18n::english_texts;
    texts.to_label = texts.cc_label = texts.download = texts.body_truncated = texts.remote_images_hidden =
        texts.load_images = hostile;
    a.truncated = true;
    a.open = true;
    std::string page = conversation_page_html(std::span(&a, 1), texts, theme_css(reader_palette(false), false), "n");
    // The only script tag in the page must be its own.
    std::size_t script = page.find("<script");
    EXPECT_EQ(page.find("<script", script + 1), std::string::npos);
    EXPECT_EQ(page.find(hostile), std::string::npos);
    const std::string escaped = "&quot;&gt;&lt;script&gt;x(&#39;&amp;&#39;)&lt;/script&gt;";
    std::size_t count = 0;
    for (std::size_t at = page.find(escaped); at != std::string::npos; at = page.find(escaped, at + 1)) ++count;
    // The sender, which is also the frame's title, and the file name, which is also its own title,
    // occur twice, giving four. Id, address, date, preview, To, Cc, body and file size add eight,
    // and the six replaced texts make eighteen. The texts of the images bar count although the bar
    // is hidden here.
    EXPECT_EQ(count, 18u);
}

TEST(ConversationPageHtml, ShowsAnAddressOnlyBesideAName) {
    PageArticle a = article("m");
    std::string page =
        conversation_page_html(std::span(&a, 1), i18n::english_texts, theme_css(reader_palette(false), false), "n");
    EXPECT_EQ(page.find("class=\"address\""), std::string::npos);
    EXPECT_EQ(page.find("class=\"meta\""), std::string::npos);
    // The bar is written even when nothing is blocked, only hidden, so it can be shown later
    // without building the page again.
    EXPECT_NE(page.find("<div class=\"images\" hidden>"), std::string::npos);
    EXPECT_EQ(page.find("class=\"files\""), std::string::npos);
}

TEST(SetBodyScript, WritesJsonStringLiterals) {
    // The guard before the call makes the script do nothing in a page that has not defined the
    // function. Control characters use the short JSON escapes where they exist and a four-digit
    // one otherwise, so byte 1 becomes u0001; the line separator U+2028 passes unchanged.
    EXPECT_EQ(
        set_body_script("a\"b", "<p>\\\b\t\n\f\r\x01\x1f\xE2\x80\xA8</p>", true, false, false),
        "window.__setBody && window.__setBody(\"a\\\"b\", \"<p>\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\xE2\x80\xA8</p>\", "
        "true, false, false)");
    EXPECT_EQ(set_body_script("", "", false, true, true),
              "window.__setBody && window.__setBody(\"\", \"\", false, true, true)");
}

}  // namespace
}  // namespace velmor::mail_web
