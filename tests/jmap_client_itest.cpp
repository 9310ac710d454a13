// Signing in to the real Cyrus JMAP peer (through the loopback path shim).
#include <gtest/gtest.h>

#include <cstdlib>

#include "jmap.h"
#include "platform/credentials.h"
#include "platform/dirs.h"
#include "platform/json.h"
#include "support/temp_dir.h"

namespace velmor::jmap {
namespace {

using namespace std::chrono_literals;

class CyrusSignIn : public ::testing::Test {
protected:
    test::TempDir temp;
    dirs::Override folders{temp / "config", temp / "cache"};
    std::string server;

    void SetUp() override {
        const char* address = std::getenv("VELMOR_CYRUS_SERVER");
        if (!address) GTEST_SKIP() << "the Cyrus peer is not running (VELMOR_CYRUS_SERVER)";
        server = address;
        credentials::install_default_backend(std::make_shared<credentials::MemoryBackend>());
    }
    std::expected<std::shared_ptr<JmapClient>, JmapError> sign_in(const std::string& password) {
        Credentials c{server, "alice@example.test", password};
        return fetch_session(build_jmap_agent(), c, c.server, c.email, 4s);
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

}  // namespace
}  // namespace velmor::jmap
