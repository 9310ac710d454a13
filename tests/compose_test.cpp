/*
 * Checks how a ComposeDraft becomes outgoing mail: the plain and HTML bodies, the signature and
 * shared-file blocks, the envelope recipients, and the header value that marks a saved draft.
 * build_bodies puts the written body first, then the quote, then the links, and the quote,
 * signature and link helpers are also tested on their own. Expected HTML is assembled from shared
 * head, tail and blockquote strings and compared exactly, so line breaks matter. The header is
 * tested by parsing hand-written values and by reading back what draft_header wrote.
 */
#include "compose.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "i18n.h"
#include "support/printers.h"

namespace velmor::compose {
namespace {

using namespace std::string_literals;

// The frame around the formatted content. An empty draft yields exactly this head and the tail.
const std::string doc_head = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<div dir=\"auto\">\n";
const std::string doc_tail = "\n</div>\n</body></html>\n";
const std::string cite_open =
    "<blockquote type=\"cite\" style=\"margin:0 0 0 0.8ex;border-left:1px solid;padding-left:1ex;opacity:.8\">"
    "\n";

ComposeDraft draft_with(std::string body, bool plain_text) {
    ComposeDraft draft;
    draft.body = std::move(body);
    draft.plain_text = plain_text;
    return draft;
}

// The text has a blank line, a line that is already quoted and a final line break. It becomes ">
// a", "> " and ">>b": the older quote gets no space after the new mark, and the final break adds
// no extra quoted line.
const QuotedOriginal reply_quote{"On X, Y wrote:", "a\n\n>b\n", false};
const LinkBlock links{"Files shared as a link (2)\n• a", "<p><strong>Files</strong></p>"};

// Trailing blanks are cut from the body, CRLF becomes LF, the parts present are joined by one
// blank line, and the text ends in a single line break. A draft with nothing in it still gives
// "\n".
TEST(BuildBodies, PlainText) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<QuotedOriginal> quote;
        bool include_links;
        std::string text;
    } cases[] = {
        {"empty", "", std::nullopt, false, "\n"},
        {"trailing_space_and_blank_lines", "Hi  \r\n\r\n", std::nullopt, false, "Hi\n"},
        {"empty_body_starts_with_the_quote", " \n", reply_quote, false, "On X, Y wrote:\n> a\n> \n>>b\n"},
        {"body_then_quote", "Hi", reply_quote, false, "Hi\n\nOn X, Y wrote:\n> a\n> \n>>b\n"},
        {"links_left_out_when_saving", "Hi", std::nullopt, false, "Hi\n"},
        {"links_alone", "", std::nullopt, true, links.plain + "\n"},
        {"quote_then_links", "", reply_quote, true, "On X, Y wrote:\n> a\n> \n>>b\n\n" + links.plain + "\n"},
    };
    for (const Case& c : cases) {
        ComposeDraft draft = draft_with(c.body, true);
        draft.quote = c.quote;
        // The links are set in each case, so include_links alone decides whether they show up.
        draft.link_block = links;
        // A plain-text draft has no HTML body, which is the empty second member.
        EXPECT_EQ(build_bodies(draft, c.include_links), (Bodies{c.text, std::nullopt})) << c.name;
    }
}

TEST(BuildBodies, FormattedBodyWithQuoteAndLinks) {
    // The asterisks are Markdown, so they vanish from the text part and become <em> in the HTML
    // part.
    ComposeDraft draft = draft_with("Hi *there*  \n\n", false);
    draft.quote = reply_quote;
    draft.link_block = links;
    // In HTML the blockquote takes the place of the added ">" marks. The ">" that the original
    // already had is text and is escaped.
    std::string quote_html = "<div>On X, Y wrote:</div>\n" + cite_open + "a<br>\n<br>\n&gt;b\n</blockquote>";

    EXPECT_EQ(build_bodies(draft, true),
              (Bodies{"Hi there\n\nOn X, Y wrote:\n> a\n> \n>>b\n\n" + links.plain + "\n",
                      doc_head + "<p>Hi <em>there</em></p>\n<br>\n" + quote_html + "\n" + links.html + doc_tail}));
    // The same draft without its links differs at the end of both parts and nowhere else.
    EXPECT_EQ(build_bodies(draft, false),
              (Bodies{"Hi there\n\nOn X, Y wrote:\n> a\n> \n>>b\n",
                      doc_head + "<p>Hi <em>there</em></p>\n<br>\n" + quote_html + doc_tail}));
}

TEST(BuildBodies, FormattedEmptyBody) {
    EXPECT_EQ(build_bodies(draft_with(" \n ", false), true), (Bodies{"\n", doc_head + doc_tail}));

    // No separator before a quote that stands alone; a forward's header block keeps its lines.
    ComposeDraft draft = draft_with("", false);
    // The true flag selects the forward form: the text follows its header after a blank line and
    // without ">" marks. The angle brackets and the ampersand are escaped in the HTML part only.
    draft.quote = QuotedOriginal{"-- Fwd --\nFrom: <a@b>", "x & y \n\n", true};
    EXPECT_EQ(build_bodies(draft, false),
              (Bodies{"-- Fwd --\nFrom: <a@b>\n\nx & y\n", doc_head + "<div>-- Fwd --<br>\nFrom: &lt;a@b&gt;</div>\n" +
                                                               cite_open + "x &amp; y\n</blockquote>" + doc_tail}));
}

TEST(QuoteOriginalText, ReplyAndForwardForms) {
    EXPECT_EQ(quote_original_text(reply_quote), "On X, Y wrote:\n> a\n> \n>>b");
    // Old quote marks inside a forwarded text pass through unchanged, and the trailing line breaks
    // go.
    EXPECT_EQ(quote_original_text({"H", "line\n> old\n\n\n", true}), "H\n\nline\n> old");
    // An empty original still leaves the line break after the header line.
    EXPECT_EQ(quote_original_text({"H", "", false}), "H\n");
}

// The text signature wins if anything is left after trimming. Otherwise the HTML one is converted,
// with a blank line between its paragraphs.
TEST(SignatureText, TextFirstThenHtmlAsPlainText) {
    auto identity = [](std::string text, std::string html) {
        return model::Identity{"i1", "Jo", "jo@example.test", std::move(text), std::move(html)};
    };
    EXPECT_EQ(signature_text(identity("  Jo\r\nExample  \n", "<b>ignored</b>")), "Jo\nExample");
    EXPECT_EQ(signature_text(identity(" \r\n ", "<p>Jo <b>Bloggs</b></p><p>Example</p>")), "Jo Bloggs\n\nExample");
    EXPECT_EQ(signature_text(identity("", "  ")), "");
}

TEST(SignatureBlock, EscapesMarkdownOnlyInTheFormattedMode) {
    EXPECT_EQ(signature_block("   ", false), "");
    // A formatted body is read as Markdown, so the asterisks need backslashes to reach the reader
    // as asterisks. In a plain-text draft the backslashes themselves would show.
    EXPECT_EQ(signature_block("*Jo*", false), "\n\n-- \n\\*Jo\\*");
    EXPECT_EQ(signature_block("*Jo*", true), "\n\n-- \n*Jo*");
    // A leading "- " or "1." would start a list and an underscore could start emphasis, so these
    // get a backslash too.
    EXPECT_EQ(signature_block(" - Jo\r\n1. Co_op \n", false), "\n\n-- \n\\- Jo\n1\\. Co\\_op");
}

TEST(SignatureHtml, Paragraph) {
    EXPECT_EQ(signature_html("a\nb"), "<p>a<br>\nb</p>");
    EXPECT_EQ(signature_html(" <Jo> \n"), "<p>&lt;Jo&gt;</p>");
    EXPECT_EQ(signature_html(" \n "), "");
}

// The parsed expiry is dereferenced unchecked, so callers must pass a valid RFC 3339 time.
dovrel::SharedFile shared(std::string url, std::string name, std::uint64_t size, std::string_view expiry) {
    dovrel::SharedFile file;
    file.url = std::move(url);
    file.filename = std::move(name);
    file.size = size;
    file.expires_at = *when::parse_rfc3339(expiry);
    return file;
}

TEST(LargeFileLinks, BothLanguagesWithUtcTimesAndEscaping) {
    // No files gives no block at all, rather than a heading that counts zero.
    EXPECT_EQ(large_file_links({}, i18n::shared_links_heading_en, i18n::link_valid_until_en), std::nullopt);

    // 16:30:59 at +02:00 is 14:30 UTC, with the seconds cut off, and 3072 bytes are 3 KB. The name
    // and the ampersand in the address need escaping in the HTML form but stay as they are in the
    // plain one.
    std::vector<dovrel::SharedFile> one{
        shared("https://w.test/d?a=1&b=2", "<q>.pdf", 3072, "2026-05-01T16:30:59+02:00")};
    EXPECT_EQ(large_file_links(one, i18n::shared_links_heading_en, i18n::link_valid_until_en),
              (LinkBlock{"File shared as a link (1)\n• <q>.pdf · 3 KB · available until 2026-05-01 14:30 UTC\n"
                         "  https://w.test/d?a=1&b=2",
                         "<p><strong>File shared as a link (1)</strong></p>\n<ul>\n"
                         "<li><a href=\"https://w.test/d?a=1&amp;b=2\" rel=\"noopener noreferrer\">&lt;q&gt;.pdf</a>"
                         " · 3 KB · available until 2026-05-01 14:30 UTC</li>\n</ul>"}));

    // 3 << 20 is 3145728 bytes, shown as "3.0 MB", so megabytes get one decimal where bytes and
    // kilobytes get none.
    std::vector<dovrel::SharedFile> two{shared("https://w.test/1", "a", 10, "2026-01-02T03:04:05Z"),
                                        shared("https://w.test/2", "b", 3 << 20, "2026-12-31T23:59:00Z")};
    EXPECT_EQ(large_file_links(two, i18n::shared_links_heading_zh, i18n::link_valid_until_zh),
              (LinkBlock{"通过链接分享的文件（2 个）\n• a · 10 B · 有效期至 2026-01-02 03:04 UTC\n  https://w.test/1"
                         "\n• b · 3.0 MB · 有效期至 2026-12-31 23:59 UTC\n  https://w.test/2",
                         "<p><strong>通过链接分享的文件（2 个）</strong></p>\n<ul>\n"
                         "<li><a href=\"https://w.test/1\" rel=\"noopener noreferrer\">a</a> · 10 B · 有效期至 "
                         "2026-01-02 03:04 UTC</li>\n"
                         "<li><a href=\"https://w.test/2\" rel=\"noopener noreferrer\">b</a> · 3.0 MB · 有效期至 "
                         "2026-12-31 23:59 UTC</li>\n</ul>"}));
}

TEST(EnvelopeRecipients, EachAddressOnceFirstSpellingWins) {
    ComposeDraft draft;
    draft.to = {{"Ann@Example.test", "Ann"}, {"bob@example.test", std::nullopt}};
    draft.cc = {{"bob@example.test", "Bob again"}, {"carl@example.test", std::nullopt}};
    draft.bcc = {{"ann@example.test", std::nullopt}, {"dan@example.test", std::nullopt}};
    EXPECT_EQ(envelope_recipients(draft), (std::vector<std::string>{"Ann@Example.test", "bob@example.test",
                                                                    "carl@example.test", "dan@example.test"}));
}

// Pieces are split at semicolons and trimmed, but names and values are case-sensitive and allow no
// spaces around "=". Version 1 and a known mode are required; new must have no original, and the
// other modes need a valid one of at most 255 characters. A bad k or n is merely dropped. n counts
// only beside a valid k, and falls to 0 when it is not a number or overflows, as the 20-digit
// value does.
TEST(ParseDraftHeader, Cases) {
    using Mode = DraftMarker::Mode;
    struct Case {
        std::string value;
        std::optional<DraftMarker> marker;
    } cases[] = {
        {"v=1; mode=new", DraftMarker{Mode::New, std::nullopt}},
        {"v=1; mode=reply; original=M1", DraftMarker{Mode::Reply, "M1"}},
        {"v=1; mode=replyAll; original=M1", DraftMarker{Mode::ReplyAll, "M1"}},
        {"v=1;mode=forward;original=M-1_b", DraftMarker{Mode::Forward, "M-1_b"}},
        {"  original=M1 ;mode=reply; v=1 ", DraftMarker{Mode::Reply, "M1"}},
        {"v=1; mode=reply; original=a.b; original=M2", DraftMarker{Mode::Reply, "M2"}},  // a bad piece is passed over
        {"v=1; mode=reply; original=M1; original=M2", DraftMarker{Mode::Reply, "M2"}},  // the later one wins
        {"v=1; mode=reply; x; X=1; k=; =v; original=M1", DraftMarker{Mode::Reply, "M1"}},
        {"v=1; mode=new; k=Key-1_z; body=markdown", DraftMarker{Mode::New, std::nullopt, "Key-1_z", true}},
        {"v=1; mode=new; body=html; k=a.b", DraftMarker{Mode::New, std::nullopt, std::nullopt, false}},
        {"v=1; mode=new; k=K; n=42", DraftMarker{Mode::New, std::nullopt, "K", false, 42}},
        {"v=1; mode=new; k=K; n=4x", DraftMarker{Mode::New, std::nullopt, "K", false, 0}},
        {"v=1; mode=new; k=K; n=99999999999999999999", DraftMarker{Mode::New, std::nullopt, "K", false, 0}},
        {"v=1; mode=new; n=7", DraftMarker{Mode::New, std::nullopt, std::nullopt, false, 0}},
        {"v=1; mode=new; original=M1", std::nullopt},
        {"v=2; mode=reply; original=M1", std::nullopt},
        {"mode=reply; original=M1", std::nullopt},
        {"v=1; mode=Reply; original=M1", std::nullopt},
        {"v=1; mode=reply", std::nullopt},
        {"v=1; mode=reply; original=a.b", std::nullopt},
        {"v=1; mode=reply; original=" + std::string(256, 'x'), std::nullopt},
        {"v=1; mode = reply; original=M1", std::nullopt},
        {"", std::nullopt},
        {";;;", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_draft_header(c.value), c.marker) << c.value;
}

// What a composer writes reads back as its marker; the key stays off when it is no marker value.
TEST(DraftHeader, WritesTheModeKeyAndMarkdownPieces) {
    ComposeDraft reply;
    reply.mode.kind = ComposeMode::Reply{"M9"};
    reply.save_key = "0123abcd";
    EXPECT_EQ(draft_header(reply), "v=1; mode=reply; original=M9; k=0123abcd; body=markdown");
    EXPECT_EQ(parse_draft_header(draft_header(reply)), (DraftMarker{DraftMarker::Mode::Reply, "M9", "0123abcd", true}));
    // A generation of zero is left out of the header, as the value above shows; 3 is written as
    // n=3, directly after the key it belongs to.
    reply.save_generation = 3;
    EXPECT_EQ(draft_header(reply), "v=1; mode=reply; original=M9; k=0123abcd; n=3; body=markdown");
    EXPECT_EQ(parse_draft_header(draft_header(reply)),
              (DraftMarker{DraftMarker::Mode::Reply, "M9", "0123abcd", true, 3}));
    ComposeDraft plain;
    plain.plain_text = true;
    // Spaces are not allowed in a key, so writing this one would give a piece the parser rejects.
    plain.save_key = "not a key";
    EXPECT_EQ(draft_header(plain), "v=1; mode=new");
}

TEST(ParseDraftHeader, LengthLimitIs400Bytes) {
    std::string head = "v=1; mode=reply; original=";
    // The head is 26 bytes, the id 255 and "; " 2, so 117 semicolons fill the value up to 400.
    // They form empty pieces, which the parser skips.
    std::string at_limit = head + std::string(255, 'm') + "; " + std::string(400 - head.size() - 257, ';');
    ASSERT_EQ(at_limit.size(), 400u);
    EXPECT_EQ(parse_draft_header(at_limit), (DraftMarker{DraftMarker::Mode::Reply, std::string(255, 'm')}));
    // One more semicolon adds no content but makes 401 bytes, and the whole value is refused.
    EXPECT_EQ(parse_draft_header(at_limit + ";"), std::nullopt);
}

}  // namespace
}  // namespace velmor::compose
