#include "platform/url.h"

#include <gtest/gtest.h>

namespace velmor::url {
namespace {

struct HrefCase {
    const char* input;
    const char* href;  // nullptr: the parse fails
};

class UrlHref : public ::testing::TestWithParam<HrefCase> {};

TEST_P(UrlHref, SerialisesAsExpected) {
    const auto& c = GetParam();
    auto parsed = parse(c.input);
    if (!c.href) {
        EXPECT_FALSE(parsed.has_value()) << parsed->href();
        return;
    }
    ASSERT_TRUE(parsed.has_value()) << c.input;
    EXPECT_EQ(parsed->href(), c.href);
}

// These outputs name credentials and cache folders: they must never change.
INSTANTIATE_TEST_SUITE_P(
    Frozen, UrlHref,
    ::testing::Values(
        HrefCase{"https://Mail.Example.COM", "https://mail.example.com/"},
        HrefCase{"HTTPS://mail.example.com:443/a/b?c#d", "https://mail.example.com/a/b?c#d"},
        HrefCase{"http://mail.example.com:80", "http://mail.example.com/"},
        HrefCase{"https://mail.example.com:8443/", "https://mail.example.com:8443/"},
        HrefCase{"https://mail.example.com:65536/", nullptr}, HrefCase{"https://mail.example.com:12ab/", nullptr},
        HrefCase{"https://mail.example.com:/x", "https://mail.example.com/x"},
        HrefCase{"  https://a.test/\t\n ", "https://a.test/"},
        HrefCase{"https://a.test/x/../y/./z", "https://a.test/y/z"},
        HrefCase{"https://a.test/x/%2e%2E/y", "https://a.test/y"},
        HrefCase{"https://a.test/a b", "https://a.test/a%20b"},
        HrefCase{"https://a.test/?q=a b'", "https://a.test/?q=a%20b%27"},
        HrefCase{"https://a.test/#a b", "https://a.test/#a%20b"}, HrefCase{"https:\\\\a.test\\x", "https://a.test/x"},
        HrefCase{"https:a.test", "https://a.test/"}, HrefCase{"https://user:pw@a.test/", "https://user:pw@a.test/"},
        HrefCase{"https://b@c@a.test/", "https://b%40c@a.test/"},
        HrefCase{"https://[::1]:8080/", "https://[::1]:8080/"}, HrefCase{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
        HrefCase{"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/"},
        HrefCase{"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"}, HrefCase{"http://[1::2::3]/", nullptr},
        HrefCase{"http://127.1/", "http://127.0.0.1/"}, HrefCase{"http://0x7f.0.0.1/", "http://127.0.0.1/"},
        HrefCase{"http://256.0.0.1/", nullptr}, HrefCase{"https://bücher.example/", "https://xn--bcher-kva.example/"},
        HrefCase{"https://BÜCHER.example/", "https://xn--bcher-kva.example/"},
        HrefCase{"https://%41.test/", "https://a.test/"},
        // Every host name that IDNA2008 (the former mapping) accepted maps to the same name.
        HrefCase{"https://Faß.example/", "https://xn--fa-hia.example/"},
        HrefCase{"https://xn--bcher-kva.example/", "https://xn--bcher-kva.example/"},
        HrefCase{"https://%e2%98%83.example/", "https://xn--n3h.example/"}, HrefCase{"https://a<b.test/", nullptr},
        HrefCase{"https://a%25b.test/", nullptr}, HrefCase{"https:///", nullptr}, HrefCase{"https://", nullptr},
        HrefCase{"mailto:Someone@Example.com?subject=Hi", "mailto:Someone@Example.com?subject=Hi"},
        HrefCase{"ftp://files.test/", "ftp://files.test/"}, HrefCase{"javascript:alert(1)", "javascript:alert(1)"},
        HrefCase{"no scheme", nullptr}, HrefCase{"1http://a.test/", nullptr}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(Url, PartsOfAParsedUrl) {
    auto u = parse("https://user:pw@Example.com:8443/a/b?x=1#top");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->username, "user");
    EXPECT_EQ(u->password, "pw");
    EXPECT_EQ(u->host, "example.com");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->path_text(), "/a/b");
    EXPECT_EQ(u->query, "x=1");
    EXPECT_EQ(u->fragment, "top");
    EXPECT_EQ(u->effective_port(), 8443);
    EXPECT_EQ(parse("http://a.test/")->effective_port(), 80);
}

TEST(Url, ResolvesRelativeReferences) {
    auto base = parse("https://a.test/jmap/session?x=1#f");
    ASSERT_TRUE(base);
    struct Case {
        const char* ref;
        const char* href;
    } cases[] = {
        {"api/", "https://a.test/jmap/api/"},        {"/upload/{accountId}/", "https://a.test/upload/%7BaccountId%7D/"},
        {"//other.test/x", "https://other.test/x"},  {"?y=2", "https://a.test/jmap/session?y=2"},
        {"#g", "https://a.test/jmap/session?x=1#g"}, {"../../../x", "https://a.test/x"},
        {"http://b.test/", "http://b.test/"},        {"", "https://a.test/jmap/session?x=1"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.ref, &*base);
        ASSERT_TRUE(r) << c.ref;
        EXPECT_EQ(r->href(), c.href) << c.ref;
    }
}

TEST(Url, PercentEncodingSets) {
    EXPECT_EQ(percent_encode("a b/c?d", EncodeSet::component), "a%20b%2Fc%3Fd");
    EXPECT_EQ(percent_encode("a b+c", EncodeSet::form), "a+b%2Bc");
    EXPECT_EQ(percent_encode("é", EncodeSet::path), "%C3%A9");
    EXPECT_EQ(percent_decode("a%20b%zz%4"), "a b%zz%4");
    EXPECT_EQ(form_urlencode({{"q", "a&b c"}, {"n", "é"}}), "q=a%26b+c&n=%C3%A9");
}

}  // namespace
}  // namespace velmor::url
