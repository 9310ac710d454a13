// Signing in to the real Cyrus JMAP peer, through the loopback path shim and directly.
#include <gtest/gtest.h>

#include <cstdlib>

#include "jmap.h"
#include "platform/json.h"
#include "support/cyrus.h"

namespace velmor::jmap {
namespace {

using namespace std::chrono_literals;

class CyrusSignIn : public test::CyrusTest {
protected:
    std::expected<std::shared_ptr<JmapClient>, JmapError> sign_in(const std::string& password) {
        return try_sign_in("alice@example.test", password);
    }
};

TEST_F(CyrusSignIn, GivesAClientWithTheSessionLimits) {
    auto client = sign_in("alice-pass");
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_EQ((*client)->account_id, "alice@example.test");
    EXPECT_EQ((*client)->session_username, "alice@example.test");
    EXPECT_EQ((*client)->chunk_size, 4096u);
    EXPECT_EQ((*client)->set_chunk_size, 4096u);
    EXPECT_EQ((*client)->max_upload_size, 1073741824u);
    auto mailboxes = send_one(**client, *json::parse(R"(["Mailbox/get",{"accountId":"alice@example.test"},"0"])"));
    ASSERT_TRUE(mailboxes) << mailboxes.error().display();
    EXPECT_GE(mailboxes->at("list").as_array().size(), 6u);
}

TEST_F(CyrusSignIn, WrongPasswordIsUnauthorized) {
    auto client = sign_in("wrong");
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), JmapError::unauthorized());
}

// Cyrus as it stands: its session at /.well-known/jmap, its API at the session's apiUrl. Its
// event source answers 204 (built without push), so there is no stream to read.
TEST_F(CyrusSignIn, WithoutTheShimSignsInListsSendsAndFindsNoEventStream) {
    const char* direct = std::getenv("VELMOR_CYRUS_DIRECT_SERVER");
    if (!direct) GTEST_SKIP() << "the Cyrus peer is not running (VELMOR_CYRUS_DIRECT_SERVER)";
    server = direct;
    auto client = sign_in("alice-pass");
    ASSERT_TRUE(client) << client.error().display();
    auto mailboxes = send_one(**client, *json::parse(R"(["Mailbox/get",{"accountId":"alice@example.test"},"0"])"));
    ASSERT_TRUE(mailboxes) << mailboxes.error().display();
    EXPECT_GE(mailboxes->at("list").as_array().size(), 6u);
    auto identities = send_one(**client, *json::parse(R"(["Identity/get",{"accountId":"alice@example.test"},"0"])"));
    ASSERT_TRUE(identities) << identities.error().display();
    auto [events, receiver] = channel::unbounded<LiveEvent>();
    EXPECT_EQ(listen_events(**client, events).error(), JmapError::unavailable("no event stream"));
}

}  // namespace
}  // namespace velmor::jmap
