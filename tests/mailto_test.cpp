/*
 * Runs links through parse_mailto and compares the draft that comes back with the expected
 * recipients, subject and body. The result is empty when the text is not a mailto link. A mailto
 * link gives a draft even when its contents are unusable, so rejected pieces show up as missing
 * values. Most tests are tables walked by a loop that prints the link or query on failure, and no
 * state passes between tests.
 */
#include "mailto.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::mailto {
namespace {

// Drops the display names so that the tables can list plain strings. Order and duplicates stay, so
// a comparison also checks the order in which recipients were added.
std::vector<std::string> emails(const std::vector<model::EmailAddress>& addresses) {
    std::vector<std::string> out;
    for (const auto& a : addresses) out.push_back(a.email);
    return out;
}

// The scheme matches in any letter case and white space around the whole link is ignored.
// "mailto:" with nothing after it still counts as a link.
TEST(ParseMailto, OnlyMailtoLinks) {
    EXPECT_TRUE(parse_mailto("MAILTO:a@example.test"));
    EXPECT_TRUE(parse_mailto("  MailTo:a@example.test \n"));
    EXPECT_TRUE(parse_mailto("mailto:"));
    // The colon must come directly after the scheme, and nothing but white space may come before
    // it.
    for (std::string_view text : {"mailto", "mailto a@example.test", "xmailto:a@example.test", "mail", "",
                                  "https://example.test", "mailto;a@example.test"})
        EXPECT_FALSE(parse_mailto(text)) << text;
}

TEST(ParseMailto, Recipients) {
    struct Case {
        std::string link;
        std::vector<std::string> to, cc, bcc;
    } cases[] = {
        {"mailto:a@example.test", {"a@example.test"}, {}, {}},
        {"mailto:?to=b@example.test", {"b@example.test"}, {}, {}},
        {"mailto:a@example.test%2Cb@example.test", {"a@example.test", "b@example.test"}, {}, {}},
        {"mailto:a@example.test,not an address,c@example.test", {"a@example.test", "c@example.test"}, {}, {}},
        {"mailto:%22Ann%2C%20Smith%22%20%3Cann@example.test%3E", {"ann@example.test"}, {}, {}},
        {"mailto:a@example.test?to=b@example.test&TO=c@example.test",
         {"a@example.test", "b@example.test", "c@example.test"},
         {},
         {}},
        {"mailto:?cc=x@example.test&cc=y@example.test&bcc=z@example.test;bad",
         {},
         {"x@example.test", "y@example.test"},
         {}},
        {"mailto:?bcc=z@example.test&%63c=w@example.test", {}, {"w@example.test"}, {"z@example.test"}},
        {"mailto:%20?to=", {}, {}, {}},
        {"mailto:a@x.com;b@y.com", {"a@x.com", "b@y.com"}, {}, {}},
        {"mailto:a@x.com%EF%BC%8Cb@y.com%EF%BC%9Bc@z.com", {"a@x.com", "b@y.com", "c@z.com"}, {}, {}},
        {"mailto:a@x.com%0Ab@y.com,c@z.com", {"c@z.com"}, {}, {}},
        {"mailto:a@x.com;not one,b@y.com", {"b@y.com"}, {}, {}},
        {"mailto:?cc=a@x.com;%20;b@y.com;", {}, {"a@x.com", "b@y.com"}, {}},
    };
    for (const Case& c : cases) {
        auto draft = parse_mailto(c.link);
        // Guards the dereferences below. "mailto:%20?to=" must pass it too, with three empty
        // lists.
        ASSERT_TRUE(draft) << c.link;
        EXPECT_EQ(emails(draft->to), c.to) << c.link;
        EXPECT_EQ(emails(draft->cc), c.cc) << c.link;
        EXPECT_EQ(emails(draft->bcc), c.bcc) << c.link;
    }
    // Compares whole addresses, as the table above ignores names. The comma inside the quoted name
    // does not split the piece, and the quotes are not part of the name.
    EXPECT_EQ(parse_mailto("mailto:Ann%20%3Cann@example.test%3E;%22Smith%2C%20Bo%22%20%3Cbo@example.test%3E")->to,
              (std::vector<model::EmailAddress>{{"ann@example.test", "Ann"}, {"bo@example.test", "Smith, Bo"}}));
}

// RFC 6068 section 6. Its addresses are read as a typed address field is, which takes no
// quoted local part.
TEST(ParseMailto, TheExamplesOfTheRfc) {
    // Splitting comes before decoding: "%3F" and "%26" end up as characters of the address instead
    // of starting a query or a field. Decoding happens once, so "%25" becomes a plain "%". Fields
    // such as In-Reply-To and blat are ignored. A byte that is not UTF-8, as in "caf%E9", becomes
    // U+FFFD, and a domain in UTF-8 is kept as it is.
    struct Case {
        std::string link;
        std::vector<std::string> to, cc;
        std::string subject, body;
    } cases[] = {
        {"mailto:chris@example.com", {"chris@example.com"}, {}, "", ""},
        {"mailto:infobot@example.com?subject=current-issue", {"infobot@example.com"}, {}, "current-issue", ""},
        {"mailto:infobot@example.com?body=send%20current-issue", {"infobot@example.com"}, {}, "", "send current-issue"},
        {"mailto:infobot@example.com?body=send%20current-issue%0D%0Asend%20index",
         {"infobot@example.com"},
         {},
         "",
         "send current-issue\nsend index"},
        {"mailto:list@example.org?In-Reply-To=%3C3469A91.D10AF4C@example.com%3E", {"list@example.org"}, {}, "", ""},
        {"mailto:majordomo@example.com?body=subscribe%20bamboo-l",
         {"majordomo@example.com"},
         {},
         "",
         "subscribe bamboo-l"},
        {"mailto:joe@example.com?cc=bob@example.com&body=hello", {"joe@example.com"}, {"bob@example.com"}, "", "hello"},
        {"mailto:gorby%25kremvax@example.com", {"gorby%kremvax@example.com"}, {}, "", ""},
        {"mailto:unlikely%3Faddress@example.com?blat=foop", {"unlikely?address@example.com"}, {}, "", ""},
        {"mailto:Mike%26family@example.org", {"Mike&family@example.org"}, {}, "", ""},
        {"mailto:%22not%40me%22@example.org", {}, {}, "", ""},
        {"mailto:%22oh%5C%5Cno%22@example.org", {}, {}, "", ""},
        {"mailto:%22%5C%5C%5C%22it's%5C%20ugly%5C%5C%5C%22%22@example.org", {}, {}, "", ""},
        {"mailto:user@example.org?subject=caf%C3%A9", {"user@example.org"}, {}, "caf\u00e9", ""},
        {"mailto:user@example.org?subject=caf%E9", {"user@example.org"}, {}, "caf\uFFFD", ""},
        {"mailto:user@%E7%B4%8D%E8%B1%86.example.org?subject=Test&body=NATTO",
         {"user@\u7d0d\u8c46.example.org"},
         {},
         "Test",
         "NATTO"},
        {"mailto:addr1@an.example,addr2@an.example", {"addr1@an.example", "addr2@an.example"}, {}, "", ""},
        {"mailto:?to=addr1@an.example,addr2@an.example", {"addr1@an.example", "addr2@an.example"}, {}, "", ""},
        {"mailto:addr1@an.example?to=addr2@an.example", {"addr1@an.example", "addr2@an.example"}, {}, "", ""},
    };
    for (const Case& c : cases) {
        auto draft = parse_mailto(c.link);
        ASSERT_TRUE(draft) << c.link;
        EXPECT_EQ(emails(draft->to), c.to) << c.link;
        EXPECT_EQ(emails(draft->cc), c.cc) << c.link;
        EXPECT_EQ(draft->subject, c.subject) << c.link;
        EXPECT_EQ(draft->body, c.body) << c.link;
    }
}

// A piece holding CR or LF, or an unquoted local part with a character outside atext, dots
// and UTF-8, is no recipient: a link cannot pass a header line off as one.
TEST(ParseMailto, PiecesThatCouldCarryAHeaderAreNoRecipients) {
    for (std::string link : {
             "mailto:a@example.com%0D%0ABcc:evil@attacker.example",
             "mailto:a@example.com%0ABcc:evil@attacker.example",
             "mailto:?cc=a@example.com%0D%0ABcc:evil@attacker.example",
             "mailto:Bcc:evil@attacker.example",
             "mailto:%22Evil%0D%0ABcc:%20x%22%20%3Ca@example.com%3E",
             "mailto:%22Evil%0ABcc:%20x%22%20%3Ca@example.com%3E",
             "mailto:Ann%20%3Ca@example.com%0D%0A%3E",
             "mailto:%3Ca@example.com%0Db@example.com%3E",
             "mailto:a@example.com%0D%0A",
             "mailto:%22a%0D%0Ab%22@example.com",
             "mailto:a(b)@example.com",
             "mailto:a@b@example.com",
             "mailto:a%5Bb%5D@example.com",
             "mailto:Ann%20%3Ca%5Cb@example.com%3E",
         }) {
        auto draft = parse_mailto(link);
        ASSERT_TRUE(draft) << link;
        // Both lists are checked because one of the links puts its piece in cc.
        EXPECT_EQ(draft->to, std::vector<model::EmailAddress>{}) << link;
        EXPECT_EQ(draft->cc, std::vector<model::EmailAddress>{}) << link;
    }
    // The other pieces stay recipients; atext, dots and UTF-8 make one.
    EXPECT_EQ(emails(parse_mailto("mailto:ok@example.com,a@example.com%0D%0ABcc:evil@attacker.example")->to),
              std::vector<std::string>{"ok@example.com"});
    EXPECT_EQ(emails(parse_mailto("mailto:Bcc:evil@attacker.example;ok@example.com,b@example.com")->to),
              std::vector<std::string>{"b@example.com"});
    // "?" must be encoded here because a raw one would start the query. The raw "&" is harmless
    // before the query begins.
    EXPECT_EQ(
        emails(parse_mailto("mailto:a.b!%23$%25&'*+-/=%3F%5E_%60%7B%7C%7D~@example.com,%C3%BCser@example.com")->to),
        (std::vector<std::string>{"a.b!#$%&'*+-/=?^_`{|}~@example.com", "\u00fcser@example.com"}));
}

TEST(ParseMailto, SubjectAndBody) {
    // The first subject that is not empty wins, and CR and LF each become one space, so CR LF
    // gives two. Bodies are joined with LF, and an empty one counts: "body=&body=x" gives "\nx".
    // In a body CR LF and a lone CR become LF. "+" is not a space, a broken escape such as "%zz"
    // stays as typed, and a value runs on past its second "=".
    struct Case {
        std::string query, subject, body;
    } cases[] = {
        {"subject=Hello%20World", "Hello World", ""},
        {"Subject=a&subject=b", "a", ""},
        {"subject=&subject=b", "b", ""},
        {"subject=a%0D%0Ab", "a  b", ""},
        {"subject=a%0Ab%0Dc", "a b c", ""},
        {"subject=a+b", "a+b", ""},
        {"subject=100%zz%4", "100%zz%4", ""},
        {"subject=%FF%C3", "\uFFFD\uFFFD", ""},
        {"subject=x=y", "x=y", ""},
        {"body=one&body=two", "", "one\ntwo"},
        {"body=a%0D%0Ab%0Dc", "", "a\nb\nc"},
        {"body=&body=x", "", "\nx"},
        {"BODY=a+b%zz", "", "a+b%zz"},
        {"foo=bar&justakey&=x&&", "", ""},
    };
    for (const Case& c : cases) {
        auto draft = parse_mailto("mailto:a@example.test?" + c.query);
        ASSERT_TRUE(draft) << c.query;
        EXPECT_EQ(draft->subject, c.subject) << c.query;
        EXPECT_EQ(draft->body, c.body) << c.query;
    }
}

TEST(ParseMailto, TakesOnlyRecipientsSubjectAndBody) {
    auto draft = parse_mailto(
        "mailto:a@example.test?attach=/etc/passwd&attachment=file:///home/u/.ssh/id_rsa&in-reply-to=%3Cx@y%3E"
        "&from=boss@example.test&references=r");
    ASSERT_TRUE(draft);
    // Comparing whole drafts instead of chosen fields makes the test fail if an ignored field,
    // such as a file path in attach, ends up somewhere else in the draft.
    compose::ComposeDraft expected;
    // A bare address has no name at all, which differs from an empty name.
    expected.to = {{"a@example.test", std::nullopt}};
    EXPECT_EQ(*draft, expected);
}

TEST(ParseMailto, CapsCutAtCharacterBoundaries) {
    std::string subject(999, 's');
    // The two bytes of "é" are bytes 1000 and 1001. The cut drops both, and the text after them
    // does not move up to fill the free byte.
    auto draft = parse_mailto("mailto:?subject=" + subject + "%C3%A9" + std::string(500, 't'));
    EXPECT_EQ(draft->subject, subject);  // byte 1000 is inside "é"

    draft = parse_mailto("mailto:?subject=" + std::string(1500, 'x'));
    EXPECT_EQ(draft->subject, std::string(1000, 'x'));

    // The cap counts the body after CR LF pairs became LF.
    std::string lines;
    // This is 80000 bytes once decoded but 40000 after the line ends are converted, so nothing may
    // be cut.
    for (int i = 0; i < 40000; ++i) lines += "%0D%0A";
    draft = parse_mailto("mailto:?body=" + lines);
    EXPECT_EQ(draft->body, std::string(40000, '\n'));

    // The three-byte character would end at byte 65538, past the cap, so it goes as a whole. The
    // second body must not be added behind the cut.
    draft = parse_mailto("mailto:?body=" + std::string(65535, 'b') + "%E4%B8%AD" + "&body=more");
    EXPECT_EQ(draft->body, std::string(65535, 'b'));
}

}  // namespace
}  // namespace velmor::mailto
