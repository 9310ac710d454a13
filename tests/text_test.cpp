/*
 * Exercises the text helpers for mail: cleaning and shortening text, turning HTML into plain text,
 * and preparing file names, addresses, subjects and quotes. The tests share no state; most run a
 * table of inputs and print the input when a case fails. Several helpers work on UTF-8 and must
 * count or cut by character, so the samples mix ASCII with Chinese, Japanese and deliberately
 * broken bytes. Where a helper works in steps, the samples are chosen so that another order of
 * steps would give a different result.
 */
#include "text.h"

#include <gtest/gtest.h>

namespace velmor::text {
namespace {

TEST(NormalizeNewlines, CrLfPairsFirstThenLoneCr) {
    // The pair becomes one line break and the lone CR another. Replacing each CR first would turn
    // the pair into two and give three in all.
    EXPECT_EQ(normalize_newlines("a\r\n\rb"), "a\n\nb");
    EXPECT_EQ(normalize_newlines("a\r\r\nb\r"), "a\n\nb\n");
}

TEST(StripInvisibleChars, DropsInvisiblesAndKeepsJoinersOnlyBetweenVisibleCharacters) {
    // A joiner stays only if it has a neighbour on both sides and neither is white space.
    // Neighbours are judged in the input, before anything is dropped.
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"a\u200Bb\u00ADc\uFEFF\u2060\u180E", "abc"},
        {"\U0001F469\u200D\U0001F4BB", "\U0001F469\u200D\U0001F4BB"},  // emoji sequence keeps its joiner
        {"\u200Dab\u200D", "ab"},  // at either end
        {"a \u200Db", "a b"},  // next to a space
        {"a\t\u200Cb", "a\tb"},  // next to a tab
        {"a\u200B\u200Db", "ab"},  // the neighbour counts even though it is dropped too
        {"a\u034Fb", "a\u034Fb"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_invisible_chars(c.in), c.out) << c.in;
}

TEST(StripInvisibleChars, TextWithoutInvisiblesComesBackByteForByte) {
    // The sample holds valid characters, two bytes that are never valid in UTF-8 and a character
    // cut short. None may be replaced or removed, since there is nothing invisible to strip.
    std::string text = "caf\xC3\xA9 \xE2\x80\x94 \xFF\xFE broken \xE2\x80";
    EXPECT_EQ(strip_invisible_chars(text), text);
}

TEST(TidyPlainText, TrimsLineEndsAndMergesBlankRuns) {
    // Indentation at the start of a line is content and stays; white space at line ends goes, and
    // so do blank lines at both ends. Several blank lines in a row become one.
    EXPECT_EQ(tidy_plain_text("\r\n\r\n  first  \r\n\r\n\r\n\u200Bsecond\r\n\r\n"), "  first\n\nsecond");
    EXPECT_EQ(tidy_plain_text(" \n\t\n   \r\n"), "");
    EXPECT_EQ(tidy_plain_text(""), "");
    // The ideographic space and the no-break space count as white space at a line's end too.
    EXPECT_EQ(tidy_plain_text("a\u3000\n\n \n\nb\u00A0"), "a\n\nb");
}

TEST(HtmlToPlainText, ListsLinkTargetsAsFootnotes) {
    std::string text = html_to_plain_text("<p>Read <a href=\"https://example.com/x\">the news</a> today.</p>");
    EXPECT_EQ(text, "Read the news[1] today.\n\n[1]: https://example.com/x");
}

// At 2000 nested elements the renderer returns no text, so the result is the HTML source with its
// tags. It still goes through the tidying: the spaces after "deep" go and the blank lines merge
// into one.
TEST(HtmlToPlainText, TidiesTheHtmlItselfWhenTheRendererRefusesIt) {
    std::string html;
    for (int i = 0; i < 2000; ++i) html += "<div>";
    html += "deep  \r\n\r\n\r\nend";
    std::string expected;
    for (int i = 0; i < 2000; ++i) expected += "<div>";
    EXPECT_EQ(html_to_plain_text(html), expected + "deep\n\nend");
}

TEST(FormatSize, UsesPowersOf1024AndRoundsToTheShownPrecision) {
    // The unit is chosen from the byte count before rounding. 1048575 is one byte short of a
    // megabyte, so it is shown in KB and rounds up to "1024 KB". KB has no decimals (1536 is 1.5
    // and gives 2), MB and GB have one, and GB is the largest unit, so 5 × 2^40 bytes read "5120.0
    // GB".
    struct Case {
        std::uint64_t bytes;
        std::string_view text;
    } cases[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.0 GB"},
        {5ull << 40, "5120.0 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(TakeChars, CountsCharactersNotBytes) {
    // Each of these characters is three bytes long, so three characters are nine bytes; cutting by
    // bytes would return only the first.
    EXPECT_EQ(take_chars("日本語テキスト", 3), "日本語");
    EXPECT_EQ(take_chars("abc", 0), "");
    EXPECT_EQ(take_chars("abc", 10), "abc");
}

TEST(SafeFileName, ReplacesReservedCharactersAndLeadingDots) {
    // Leading dots and spaces are dropped before reserved characters are replaced one for one with
    // "_". In the first case the two dots go and the backslash becomes the first underscore. A
    // name with nothing left becomes "attachment"; a dot at the end stays once the space after it
    // is trimmed.
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"..\\report:final?.pdf", "_report_final_.pdf"},
        {" . .. ", "attachment"},
        {". .hidden", "hidden"},
        {"", "attachment"},
        {"a/b*c\"d<e>f|g\x01h\x7F.txt", "a_b_c_d_e_f_g_h_.txt"},
        {"  . notes.txt  ", "notes.txt"},
        {"name. ", "name."},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_file_name(c.in), c.out) << c.in;
}

TEST(SafeFileName, CutsToCharactersThenToWhatALinuxFileNameHolds) {
    std::string latin(300, 'x');
    EXPECT_EQ(safe_file_name(latin), std::string(180, 'x'));

    // 170 CJK characters are 510 bytes: the stem is cut at a character boundary, the
    // extension stays, and " (9999)" still fits in 255 bytes.
    std::string chinese;
    // With its extension this name has 174 characters, below the limit of 180 seen above, so only
    // the limit in bytes can shorten it.
    for (int i = 0; i < 170; ++i) chinese += "报";
    std::string name = safe_file_name(chinese + ".pdf");
    // The 7 is the length of " (9999)", the room kept for a number that tells equal names apart.
    EXPECT_LE(name.size() + 7, 255u);
    EXPECT_TRUE(name.ends_with("报.pdf")) << name;
    // Without the 4 bytes of ".pdf" the stem must be a multiple of three, or a character was cut
    // in half.
    EXPECT_EQ((name.size() - 4) % 3, 0u);
}

TEST(MimeTypeForName, LooksUpTheLastExtensionIgnoringAsciiCase) {
    EXPECT_EQ(mime_type_for_name("PHOTO.JPG"), "image/jpeg");
    EXPECT_EQ(mime_type_for_name("backup.tar.gz"), "application/gzip");
    EXPECT_EQ(mime_type_for_name("slides.pptx"),
              "application/vnd.openxmlformats-officedocument.presentationml.presentation");
    EXPECT_EQ(mime_type_for_name("invite.ics"), "text/calendar");
    // No extension, an empty one and an unknown one all fall back to the general binary type.
    EXPECT_EQ(mime_type_for_name("README"), "application/octet-stream");
    EXPECT_EQ(mime_type_for_name("file."), "application/octet-stream");
    EXPECT_EQ(mime_type_for_name("song.flac"), "application/octet-stream");
}

TEST(QuoteDisplayName, QuotesOnlyNamesWithSpecials) {
    EXPECT_EQ(quote_display_name("Ada Lovelace"), "Ada Lovelace");
    EXPECT_EQ(quote_display_name("Lovelace, Ada"), "\"Lovelace, Ada\"");
    // The dot counts as a special character, so an initial is enough to need quotes.
    EXPECT_EQ(quote_display_name("A. Lovelace"), "\"A. Lovelace\"");
    // The backslash is doubled before the quote gets its own, so that one is not doubled.
    EXPECT_EQ(quote_display_name("a\\b\"c"), "\"a\\\\b\\\"c\"");
}

TEST(IsValidAddress, ChecksTheShapeOnly) {
    // The part before the "@" must not be empty, and the domain needs a dot that is neither its
    // first nor its last character. White space, including the ideographic space, angle brackets,
    // quotes and semicolons are refused. Characters outside ASCII are accepted, as is a second
    // "@".
    struct Case {
        std::string_view text;
        bool valid;
    } cases[] = {
        {"ada@example.com", true},
        {"a@b@example.com", true},
        {"@example.com", false},
        {"ada@localhost", false},
        {"ada@.example.com", false},
        {"ada@example.com.", false},
        {"ada lovelace@example.com", false},
        {"ada@", false},
        {"ada", false},
        {"<ada@example.com>", false},
        {"a\"b@example.com", false},
        {"ada@exa;mple.com", false},
        {"ada\u3000@example.com", false},
        {"用户@例子.中国", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_address(c.text), c.valid) << c.text;
}

TEST(PrefixSubject, AddsThePrefixOnceInEnglishOrChinese) {
    // A subject already marked is returned with its own spelling, not rewritten to the prefix
    // asked for. "Fwd:" also recognises "FW:" and the Chinese forward mark, and "Re:" the Chinese
    // reply mark with either colon. A mark of the other kind doesn't count, so a forwarded reply
    // becomes "Fwd: Re: Lunch". A blank subject gives the prefix without a space after it.
    struct Case {
        std::string_view prefix, subject, out;
    } cases[] = {
        {"Re:", "  Lunch  ", "Re: Lunch"},       {"Re:", "RE: Lunch", "RE: Lunch"},
        {"Re:", "re:Lunch", "re:Lunch"},         {"Re:", "  ", "Re:"},
        {"Fwd:", "FW: Lunch", "FW: Lunch"},      {"Fwd:", "fwd: Lunch", "fwd: Lunch"},
        {"Fwd:", "转发：午饭", "转发：午饭"},    {"Re:", "回复：午饭", "回复：午饭"},
        {"Re:", "回复:午饭", "回复:午饭"},       {"Re:", "转发：午饭", "Re: 转发：午饭"},
        {"Fwd:", "Re: Lunch", "Fwd: Re: Lunch"}, {"Re:", "Fw: Lunch", "Re: Fw: Lunch"},
        {"Aw:", "AW: Essen", "AW: Essen"},  // full lower-casing, any prefix
        {"Sv:", "Fw: x", "Sv: Fw: x"},
    };
    for (const auto& c : cases) EXPECT_EQ(prefix_subject(c.prefix, c.subject), c.out) << c.subject;
}

TEST(QuoteText, QuotesEveryLine) {
    // A line that is already quoted gets ">" with no space, so levels stack as ">>". The last line
    // break ends a line and doesn't start another empty one.
    EXPECT_EQ(quote_text("a\r\n\r\n> b\r\n"), "> a\n> \n>> b\n");
    // A lone CR is not a line end here: it stays inside the quoted line, unlike in
    // `normalize_newlines`.
    EXPECT_EQ(quote_text("a\rb\nc"), "> a\rb\n> c\n");
    EXPECT_EQ(quote_text(""), "");
    EXPECT_EQ(quote_text("\n"), "> \n");
}

}  // namespace
}  // namespace velmor::text
