/*
 * Checks how the headers of a newsletter become one way to unsubscribe: a one-click link, a mail,
 * a page or none, preferred in that order. Many cases start from headers that yield the one-click
 * link and change a single part; because those headers also hold a mailto entry, a lost one-click
 * link shows up as the mail. The other tests cover the link check, the unfolding of raw values,
 * the reading of the headers from an email's JSON and the message that carries the result.
 */
#include "unsubscribe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model.h"
#include "platform/json.h"
#include "support/printers.h"

namespace velmor::unsubscribe {
namespace {

using M = UnsubscribeMethod;

const std::string link = "https://news.example.com/u?id=7";
const std::string mail_entry = "mailto:leave@news.example.com?subject=Stop";
const M one_click{M::OneClick{link}};
const M mail{M::Mailto{"leave@news.example.com", "Stop", ""}};

// A newsletter whose one-click link a verified signature of its own domain vouches for.
UnsubscribeHeaders vouched() {
    // The four lists are List-Unsubscribe, List-Unsubscribe-Post, Authentication-Results and
    // DKIM-Signature. They fit together: header.d and header.s equal the d and s tags,
    // header.b=AbC+ is the beginning of b=AbC+/def=, and the h tag names both unsubscribe fields.
    // A mismatch in one of these costs the one-click method and leaves the mail.
    return {{"<" + link + ">, <" + mail_entry + ">"},
            {"List-Unsubscribe=One-Click"},
            {"mx.example.test; spf=pass smtp.mailfrom=news.example.com; dkim=pass header.d=news.example.com "
             "header.s=sel header.b=AbC+"},
            {"v=1; a=rsa-sha256; d=news.example.com; s=sel; h=From:Subject:List-Unsubscribe:List-Unsubscribe-Post; "
             "bh=x; b=AbC+/def="}};
}

// Each call works on a fresh copy, so a case differs from the good headers in just what its change
// does.
template <class Change>
UnsubscribeHeaders vouched_but(Change change) {
    UnsubscribeHeaders headers = vouched();
    change(headers);
    return headers;
}

TEST(ParseListUnsubscribe, TheListUnsubscribeField) {
    // Builds a value of an exact length by padding a comment after the link. With the 31-byte link
    // the start takes 35 bytes, so 4000 needs 3964 times x and the closing bracket.
    auto padded = [](std::size_t bytes) {
        std::string value = "<" + link + "> (";
        value.append(bytes - value.size() - 1, 'x');
        return value + ")";
    };
    // The limit of 4000 bytes is inclusive. Beyond it, and with a doubled field, the outcome is no
    // method at all, not the mail, although the entries are good. After an unclosed bracket
    // reading starts anew at the next one, so the broken mailto is dropped and the link behind it
    // still counts.
    struct Case {
        const char* what;
        UnsubscribeHeaders headers;
        M expected;
    } cases[] = {
        {"vouched", vouched(), one_click},
        {"no field", vouched_but([](auto& h) { h.list_unsubscribe.clear(); }), M{}},
        {"two fields with good entries",
         vouched_but([](auto& h) { h.list_unsubscribe.push_back(h.list_unsubscribe.front()); }), M{}},
        {"exactly 4000 bytes", vouched_but([&](auto& h) { h.list_unsubscribe = {padded(4000)}; }), one_click},
        {"4001 bytes", vouched_but([&](auto& h) { h.list_unsubscribe = {padded(4001)}; }), M{}},
        {"spaces inside the brackets are no entry", vouched_but([](auto& h) {
             h.list_unsubscribe = {"<https://news.example.com/u ?id=7>, <" + mail_entry + ">"};
         }),
         mail},
        {"an unclosed bracket restarts at the next one",
         vouched_but([](auto& h) { h.list_unsubscribe = {"<mailto:x@y.example <" + link + ">"}; }), one_click},
        {"empty brackets and text outside them",
         vouched_but([](auto& h) { h.list_unsubscribe = {"<>, junk, " + link + " <" + mail_entry + ">"}; }), mail},
        {"nothing in brackets", vouched_but([](auto& h) { h.list_unsubscribe = {link}; }), M{}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_list_unsubscribe(c.headers), c.expected) << c.what;
}

TEST(ParseListUnsubscribe, TheOneClickAnnouncement) {
    struct Case {
        // One inner list is the set of List-Unsubscribe-Post fields in a message. Exactly one is
        // needed; case and outer blanks are forgiven, blanks around the equals sign or further
        // text are not. A failure costs only one-click, so the mail remains.
        std::vector<std::string> post;
        M expected;
    } cases[] = {
        {{"list-unsubscribe=ONE-CLICK"}, one_click},
        {{"  List-Unsubscribe=One-Click \t"}, one_click},
        {{}, mail},
        {{"List-Unsubscribe=One-Click", "List-Unsubscribe=One-Click"}, mail},
        {{"List-Unsubscribe = One-Click"}, mail},
        {{"List-Unsubscribe=One-Click; x"}, mail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_list_unsubscribe(vouched_but([&](auto& h) { h.list_unsubscribe_post = c.post; })), c.expected)
            << ::testing::PrintToString(c.post);
}

TEST(ParseListUnsubscribe, OnlyTheFirstSafeLinkIsTriedAndAFailedOneCanStillBeAPage) {
    // The first link carries a user name and is unfit for one-click; /b is the first fit one, and
    // /c is not considered.
    const std::string entries =
        "<https://user@news.example.com/a>, <https://news.example.com/b>, "
        "<https://news.example.com/c>";
    auto headers = vouched_but([&](auto& h) { h.list_unsubscribe = {entries}; });
    EXPECT_EQ(parse_list_unsubscribe(headers), M{M::OneClick{"https://news.example.com/b"}});

    // Without a signature nobody vouches for /b. The page rule is looser and takes the first web
    // link in the list, the one with the user name.
    headers.dkim_signature.clear();
    EXPECT_EQ(parse_list_unsubscribe(headers), M{M::Page{"https://user@news.example.com/a"}});
    // The mail stands last in the list, so its win comes from the kind of entry, not from its
    // position.
    headers.list_unsubscribe = {entries + ", <" + mail_entry + ">"};
    EXPECT_EQ(parse_list_unsubscribe(headers), mail) << "a mail wins over a page";
}

TEST(IsSafeOneClickUrl, OnlyHttpsLinksOfPublicLookingNames) {
    // The part before the path letters is 25 bytes, so 1975 letters give 2000, the longest length
    // accepted; one letter more is refused below.
    const std::string long_path = "https://news.example.com/" + std::string(2000 - 25, 'a');
    ASSERT_EQ(long_path.size(), 2000u);
    // Port 443 written out, capitals and a dot at the end change nothing. The word lan is harmless
    // as the first label, since the ending of the name is what is judged.
    for (const std::string& safe :
         {std::string("https://news.example.com/u"), std::string("https://news.example.com:443/u"),
          std::string("HTTPS://News.Example.COM/u"), std::string("https://news.example.com./u"),
          std::string("https://lan.example.com/"), long_path})
        EXPECT_TRUE(is_safe_one_click_url(safe)) << safe;
    for (const std::string& unsafe : {long_path + "a",
                                      std::string("http://news.example.com/u"),
                                      std::string("https://user@news.example.com/"),
                                      std::string("https://:secret@news.example.com/"),
                                      std::string("https://news.example.com:8443/"),
                                      std::string("https://192.0.2.7/"),
                                      std::string("https://0x7f.1/"),
                                      std::string("https://[2001:db8::1]/"),
                                      std::string("https://intranet/"),
                                      std::string("https://localhost./"),
                                      std::string("https://./"),
                                      std::string("https://a.localhost/"),
                                      std::string("https://printer.lan/"),
                                      std::string("https://nas.local/"),
                                      std::string("https://wiki.internal/"),
                                      std::string("https://hr.intranet/"),
                                      std::string("https://mail.corp/"),
                                      std::string("https://router.home.arpa/"),
                                      std::string("https://ROUTER.HOME.ARPA./"),
                                      std::string("https://[bad/"),
                                      std::string("mailto:a@news.example.com"),
                                      std::string("")})
        EXPECT_FALSE(is_safe_one_click_url(unsafe)) << unsafe;
}

TEST(ParseListUnsubscribe, TheDkimTest) {
    // Replaces only Authentication-Results; the signature keeps d=news.example.com, s=sel and
    // b=AbC+/def=. So header.b=XbC and header.b=abc fail as beginnings of that b tag. The value is
    // captured by copy because the returned function outlives the parameter.
    auto results = [](std::string value) { return [value](auto& h) { h.authentication_results = {value}; }; };
    // Replaces only the signature; Authentication-Results still says header.b=AbC+, so a b tag
    // must begin with AbC+ for the case to succeed.
    auto signature = [](std::string value) { return [value](auto& h) { h.dkim_signature = {value}; }; };
    const std::string covered = "; h=list-unsubscribe:list-unsubscribe-post";
    // An Authentication-Results value is read in pieces between semicolons. The first piece names
    // the service and is skipped, so a dkim=pass there has no effect; in later pieces the method
    // and result must match as whole words. The domain comes from header.d or from what follows
    // the @ in header.i.
    struct Case {
        const char* what;
        // White space inside tag values is removed before comparing: s=s el becomes sel, and b=A
        // bC +x becomes AbC+x, which begins with AbC+.
        UnsubscribeHeaders headers;
        bool one_click;
    } cases[] = {
        {"header.d and header.s in capitals",
         vouched_but(results("mx; dkim=pass header.d=NEWS.Example.COM header.s=SEL")), true},
        {"d and s tags in capitals", vouched_but(signature("d=News.Example.Com; s=Sel; b=AbC+x" + covered)), true},
        {"no header.b: the prefix test is skipped", vouched_but([&](auto& h) {
             h.authentication_results = {"mx; dkim=pass header.d=news.example.com header.s=sel"};
             h.dkim_signature = {"d=news.example.com; s=sel" + covered};
         }),
         true},
        {"header.b quoted and cut at the first non-base64 character",
         vouched_but(results("mx; dkim=pass header.d=news.example.com header.s=sel header.b=\"\"AbC+...")), true},
        {"a b tag not beginning with the header.b run",
         vouched_but(results("mx; dkim=pass header.d=news.example.com header.s=sel header.b=XbC")), false},
        {"prefix compared with case",
         vouched_but(results("mx; dkim=pass header.d=news.example.com header.s=sel header.b=abc")), false},
        {"a header.b run but no b tag", vouched_but(signature("d=news.example.com; s=sel" + covered)), false},
        {"no selector", vouched_but(results("mx; dkim=pass header.d=news.example.com")), false},
        {"another domain's signature", vouched_but(results("mx; dkim=pass header.d=example.net header.s=sel")), false},
        {"a result word longer than pass",
         vouched_but(results("mx; dkim=passed header.d=news.example.com header.s=sel")), false},
        {"pass_ is one word", vouched_but(results("mx; dkim=pass_x header.d=news.example.com header.s=sel")), false},
        {"a method that only begins with dkim",
         vouched_but(results("mx; dkim-adsp=pass header.d=news.example.com header.s=sel")), false},
        {"fail", vouched_but(results("mx; dkim=fail header.d=news.example.com header.s=sel")), false},
        {"spaces, capitals and a comment after pass",
         vouched_but(results("mx;  DKIM = Pass(good) header.d = news.example.com header.s=sel")), true},
        {"a pass in the service identifier is ignored",
         vouched_but(results("dkim=pass header.d=news.example.com header.s=sel")), false},
        {"a later pass piece counts",
         vouched_but(
             results("mx; dkim=fail header.d=news.example.com header.s=sel; dkim=pass header.d=news.example.com "
                     "header.s=sel")),
         true},
        {"a property name inside a longer word does not count",
         vouched_but(results("mx; dkim=pass xheader.d=news.example.com header.s=sel")), false},
        {"an empty property value is skipped for a later one",
         vouched_but(results("mx; dkim=pass header.d= (none) header.d=news.example.com header.s=sel")), true},
        {"header.i after its @", vouched_but(results("mx; dkim=pass header.i=@news.example.com header.s=sel")), true},
        {"header.i of a user", vouched_but(results("mx; dkim=pass header.i=list@NEWS.example.com header.s=sel")), true},
        {"header.i without @", vouched_but(results("mx; dkim=pass header.i=news.example.com header.s=sel")), false},
        {"header.i ending in @", vouched_but(results("mx; dkim=pass header.i=news@ header.s=sel")), false},
        {"only the topmost Authentication-Results counts", vouched_but([](auto& h) {
             // Put in front, this field becomes the topmost one and decides; the pass below it is
             // not looked at.
             h.authentication_results.insert(h.authentication_results.begin(), "mx; dkim=none");
         }),
         false},
        {"a later Authentication-Results field is not read",
         vouched_but([](auto& h) { h.authentication_results.push_back("mx; dkim=none"); }), true},
        {"an Authentication-Results value over 4000 bytes",
         vouched_but([](auto& h) { h.authentication_results.front() += "; x=" + std::string(4000, 'y'); }), false},
        {"two signatures of the same domain and selector are ambiguous", vouched_but([&](auto& h) {
             // No header.b here, so domain and selector fit both signatures. Both cover the
             // fields, yet it is unclear which one was verified, and the link is refused.
             h.authentication_results = {"mx; dkim=pass header.d=news.example.com header.s=sel"};
             h.dkim_signature = {"d=news.example.com; s=sel; b=one" + covered,
                                 "d=news.example.com; s=sel; b=two" + covered};
         }),
         false},
        {"header.b tells the two signatures apart", vouched_but([&](auto& h) {
             h.authentication_results = {"mx; dkim=pass header.d=news.example.com header.s=sel header.b=two"};
             h.dkim_signature = {"d=news.example.com; s=sel; b=one" + covered,
                                 "d=news.example.com; s=sel; b=two" + covered};
         }),
         true},
        {"the h tag must name List-Unsubscribe-Post too",
         vouched_but(signature("d=news.example.com; s=sel; b=AbC+; h=from:list-unsubscribe")), false},
        {"and List-Unsubscribe",
         vouched_but(signature("d=news.example.com; s=sel; b=AbC+; h=from:list-unsubscribe-post")), false},
        {"no h tag", vouched_but(signature("d=news.example.com; s=sel; b=AbC+")), false},
        {"the h tag in any case, folded with blanks",
         vouched_but(
             signature("d=news.example.com; s=sel; b=AbC+; H = From : LIST-Unsubscribe :\t List-Unsubscribe-POST")),
         true},
        {"tags and values lose their white space",
         vouched_but(signature(" d = news. example.com ; s=s el; b=A bC +x; h=list-unsubscribe:list-unsubscribe-post")),
         true},
        {"only the first d tag counts",
         vouched_but(signature("d=example.net; d=news.example.com; s=sel; b=AbC" + covered)), false},
        {"the first matching pass without coverage does not end the search", vouched_but([&](auto& h) {
             // The example.net pass finds its signature, but that covers only From. The search
             // must go on to the next pass, whose signature covers both fields.
             h.authentication_results = {
                 "mx; dkim=pass header.d=example.net header.s=k; dkim=pass "
                 "header.d=news.example.com header.s=sel"};
             h.dkim_signature = {"d=example.net; s=k; h=from", "d=news.example.com; s=sel" + covered};
         }),
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_list_unsubscribe(c.headers), c.one_click ? one_click : mail) << c.what;
}

TEST(ParseListUnsubscribe, MailtoEntries) {
    // Fills List-Unsubscribe alone and leaves the other three lists empty, which rules out
    // one-click, so the results depend on the mailto rules.
    auto only = [](std::string entry) { return UnsubscribeHeaders{{"<" + entry + ">"}, {}, {}, {}}; };
    const std::string to = "leave@news.example.com";
    // Each %E9%80%80 is one character of three bytes. 300 of them are cut to 200 characters, 600
    // bytes, which shows that the subject limit counts characters and does not split one.
    const std::string chinese_300 = [] {
        std::string out;
        for (int i = 0; i < 300; ++i) out += "%E9%80%80";
        return out;
    }();
    std::string chinese_200;
    for (int i = 0; i < 200; ++i) chinese_200 += "退";
    // In subjects plus becomes a blank, and CR and LF one blank each, so %0D%0A gives two; %01 and
    // %7F vanish, and a subject left blank falls back to unsubscribe. Bodies keep their line
    // breaks and lose the NUL. Parameter names are matched with case, and the first subject wins.
    struct Case {
        std::string entry;
        // The address is judged after decoding: %20 around it is trimmed, while a decoded comma,
        // angle bracket or inner blank gives no method. A broken percent code such as %zz stays as
        // text in a body but ruins an address.
        M expected;
    } cases[] = {
        {"mailto:" + to, M{M::Mailto{to, "unsubscribe", ""}}},
        {"MAILTO:" + to + "?subject=stop+it%21&body=please+remove+me",
         M{M::Mailto{to, "stop it!", "please remove me"}}},
        {"mailto:%6Ceave@news.example.com", M{M::Mailto{to, "unsubscribe", ""}}},
        {"mailto:" + to + "?subject=two%0Awords", M{M::Mailto{to, "two words", ""}}},
        {"mailto:" + to + "?subject=two%0D%0Awords", M{M::Mailto{to, "two  words", ""}}},
        {"mailto:" + to + "?subject=%0D%0A+%09", M{M::Mailto{to, "unsubscribe", ""}}},
        {"mailto:" + to + "?subject=", M{M::Mailto{to, "unsubscribe", ""}}},
        {"mailto:" + to + "?subject=a%01%7F%C2%85b&body=x%00y%0D%0Az", M{M::Mailto{to, "ab", "xy\r\nz"}}},
        {"mailto:" + to + "?subject=" + std::string(300, 's'), M{M::Mailto{to, std::string(200, 's'), ""}}},
        {"mailto:" + to + "?subject=" + chinese_300, M{M::Mailto{to, chinese_200, ""}}},
        {"mailto:" + to + "?body=" + std::string(2500, 'b'), M{M::Mailto{to, "unsubscribe", std::string(2000, 'b')}}},
        {"mailto:" + to + "?subject=one&subject=two&Subject=three", M{M::Mailto{to, "one", ""}}},
        {"mailto:" + to + "?Subject=three&body", M{M::Mailto{to, "unsubscribe", ""}}},
        {"mailto:" + to + "#?subject=fragment", M{M::Mailto{to, "unsubscribe", ""}}},
        {"mailto:" + to + "?subject=100%25&body=%zz", M{M::Mailto{to, "100%", "%zz"}}},
        {"mailto:leave@news.example.com%", M{}},
        {"mailto:leave@news.example.co%6", M{}},
        {"mailto:leave@news.example.com%zz", M{}},
        {"mailto:%FF" + to, M{}},
        {"mailto:leave", M{}},
        {"mailto:leave@localhost", M{}},
        {"mailto:a%2Cb@news.example.com", M{}},
        {"mailto:%3Cleave@news.example.com%3E", M{}},
        {"mailto:leave%20x@news.example.com", M{}},
        {"mailto:" + to + "%2C" + to, M{}},
        {"mailto:%20" + to + "%20", M{M::Mailto{to, "unsubscribe", ""}}},
        {"mailtox:" + to, M{}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_list_unsubscribe(only(c.entry)), c.expected) << c.entry;

    // The first usable mailto entry, whatever stands before it.
    EXPECT_EQ(parse_list_unsubscribe({{"<https://news.example.com/p>, <mailto:bad>, <mailto:" + to + ">"}, {}, {}, {}}),
              (M{M::Mailto{to, "unsubscribe", ""}}));
}

TEST(ParseListUnsubscribe, Pages) {
    auto only = [](std::string value) { return UnsubscribeHeaders{{value}, {}, {}, {}}; };
    const std::string long_page = "http://news.example.com/" + std::string(2000 - 24, 'p');
    // A page link is kept as written, capitals and %41 included. It may use http, another port or
    // an IP address, which a one-click link may not, but it needs a host that can be read.
    struct Case {
        std::string value;
        M expected;
    } cases[] = {
        {"<HTTPS://News.Example.com/Page?a=%41>", M{M::Page{"HTTPS://News.Example.com/Page?a=%41"}}},
        {"<Http://news.example.com:8080/p>", M{M::Page{"Http://news.example.com:8080/p"}}},
        {"<mailto:bad>, <http://192.0.2.1/p>", M{M::Page{"http://192.0.2.1/p"}}},
        {"<" + long_page + ">", M{M::Page{long_page}}},
        {"<" + long_page + "p>", M{}},
        {"<ftp://news.example.com/>, <news.example.com/p>", M{}},
        {"<https://>, <http://[bad/>", M{}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_list_unsubscribe(only(c.value)), c.expected) << c.value;
}

TEST(UnfoldHeader, LineBreaksAndTheirBlanksBecomeOneSpace) {
    // Each line break together with the blanks after it becomes one space, so two breaks in a row
    // give two. A CR without LF is no break and stays. Outer blanks are trimmed, even the wide
    // U+3000.
    struct Case {
        std::string raw, unfolded;
    } cases[] = {
        {"a\r\n b", "a b"},       {"a\n\t \tb", "a b"},    {"a\r\nb", "a b"},      {"a\rb", "a\rb"},
        {"a\r\n \r\n b", "a  b"}, {" \r\n a \u3000", "a"}, {"a\r\r\n b", "a\r b"}, {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(unfold_header(c.raw), c.unfolded) << ::testing::PrintToString(c.raw);
}

TEST(UnsubscribeHeaderProperties, StringElementsUnfolded) {
    // Only strings within arrays count: the 7, the null and the object are passed over, and
    // List-Unsubscribe-Post, a bare string instead of an array, gives an empty list.
    auto email =
        json::parse(R"({"header:List-Unsubscribe:all": [" <https://a.example/u>,\r\n <mailto:x@a.example>", 7, null],
                                "header:List-Unsubscribe-Post:all": "List-Unsubscribe=One-Click",
                                "header:Authentication-Results:all": ["mx; dkim=pass", "second"],
                                "header:DKIM-Signature:all": [{"d": "x"}, "d=a.example;\n\ts=sel"]})");
    ASSERT_TRUE(email);
    EXPECT_EQ(
        unsubscribe_header_properties(*email),
        (UnsubscribeHeaders{
            {"<https://a.example/u>, <mailto:x@a.example>"}, {}, {"mx; dkim=pass", "second"}, {"d=a.example; s=sel"}}));
    EXPECT_EQ(unsubscribe_header_properties(boost::json::value(7)), UnsubscribeHeaders{});
}

TEST(ReadEmail, CarriesTheUnsubscribeMethod) {
    // Only List-Unsubscribe is present here, so the reader has to cope with the other header
    // properties missing.
    auto email = json::parse(R"({"id": "m1", "threadId": "t1", "mailboxIds": {"i": true},
                                "header:List-Unsubscribe:all": [" <mailto:leave@news.example.com?subject=bye>"]})");
    ASSERT_TRUE(email);
    auto message = model::read_email(*email);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->unsubscribe, (M{M::Mailto{"leave@news.example.com", "bye", ""}}));
}

}  // namespace
}  // namespace velmor::unsubscribe
