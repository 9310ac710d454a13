#include <gtest/gtest.h>

#include "jmap.h"

namespace velmor::jmap {
namespace {

TEST(JmapError, DisplayTexts) {
    EXPECT_EQ(JmapError::unauthorized().display(), "unauthorized");
    EXPECT_EQ(JmapError::invalid_server().display(), "invalid server address");
    EXPECT_EQ(JmapError::unavailable("timed out").display(), "server unavailable: timed out");
    EXPECT_EQ(JmapError::refused("overQuota").display(), "refused: overQuota");
    EXPECT_EQ(JmapError::not_sent("noRecipients").display(), "not sent: noRecipients");
    EXPECT_EQ(JmapError::missing("mail account").display(), "missing mail account");
    EXPECT_EQ(JmapError::outcome_unknown().display(), "outcome unknown");
}

struct ServerCase {
    const char* typed;
    const char* normalised;  // nullptr: refused
};

class NormalizeServer : public ::testing::TestWithParam<ServerCase> {};

TEST_P(NormalizeServer, FollowsTheRule) {
    const auto& c = GetParam();
    auto result = normalize_server(c.typed);
    if (!c.normalised) {
        ASSERT_FALSE(result.has_value()) << result->href();
        EXPECT_EQ(result.error(), JmapError::invalid_server());
        return;
    }
    ASSERT_TRUE(result.has_value()) << c.typed;
    EXPECT_EQ(result->href(), c.normalised);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NormalizeServer,
    ::testing::Values(
        ServerCase{"mail.example.com", "https://mail.example.com/"},
        ServerCase{"  mail.example.com/  ", "https://mail.example.com/"},
        ServerCase{"\u3000mail.example.com\u00a0", "https://mail.example.com/"},
        ServerCase{"HTTPS://Mail.Example.COM:8443/jmap/session?x=1#frag", "https://mail.example.com:8443/"},
        ServerCase{"Mail.Example.com:443/path", "https://mail.example.com/"},
        ServerCase{"http://localhost", "http://localhost/"},
        ServerCase{"http://localhost:8080/x", "http://localhost:8080/"},
        ServerCase{"http://127.0.0.1:3000", "http://127.0.0.1:3000/"}, ServerCase{"http://[::1]", "http://[::1]/"},
        ServerCase{"http://[::1]:9000/", "http://[::1]:9000/"},
        ServerCase{"https://bücher.example", "https://xn--bcher-kva.example/"},
        ServerCase{"https://@mail.example.com", "https://mail.example.com/"}, ServerCase{"", nullptr},
        ServerCase{"   \t ", nullptr}, ServerCase{"http://mail.example.com", nullptr},
        ServerCase{"http://127.0.0.2", nullptr}, ServerCase{"http://localhost.example.com", nullptr},
        ServerCase{"ftp://mail.example.com", nullptr}, ServerCase{"file:///etc/passwd", nullptr},
        ServerCase{"https://user@mail.example.com", nullptr}, ServerCase{"https://:secret@mail.example.com", nullptr},
        ServerCase{"https://user:secret@mail.example.com", nullptr}, ServerCase{"https://", nullptr},
        ServerCase{"https://exa mple.com", nullptr}, ServerCase{"mailto:x@example.com", nullptr}),
    [](const auto& info) { return std::to_string(info.index); });

TEST(NormalizeServer, SameServerTypedDifferentlyNormalisesAlike) {
    const char* forms[] = {"mail.example.com", " MAIL.example.com/jmap ", "https://mail.example.com/",
                           "https://Mail.Example.Com:443/?q#f"};
    for (const char* form : forms) EXPECT_EQ(normalize_server(form)->href(), "https://mail.example.com/") << form;
}

}  // namespace
}  // namespace velmor::jmap
