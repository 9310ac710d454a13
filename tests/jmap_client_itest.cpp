// Signing in to the real Cyrus JMAP peer (through the loopback path shim).
#include <gtest/gtest.h>

#include "jmap.h"
#include "platform/json.h"
#include "support/cyrus.h"

namespace velmor::jmap {
namespace {

using namespace std::chrono_literals;

class CyrusSignIn : public test::CyrusTest {
protected:
    // The account is fixed, so a test picks only the password; the result of try_sign_in is passed
    // on whole, error included.
    std::expected<std::shared_ptr<JmapClient>, JmapError> sign_in(const std::string& password) {
        return try_sign_in("alice@example.test", password);
    }
};

TEST_F(CyrusSignIn, GivesAClientWithTheSessionLimits) {
    auto client = sign_in("alice-pass");
    // Stops the test on failure, because the lines below dereference the client.
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_EQ((*client)->account_id, "alice@example.test");
    EXPECT_EQ((*client)->session_username, "alice@example.test");
    EXPECT_EQ((*client)->chunk_size, 4096u);
    EXPECT_EQ((*client)->set_chunk_size, 4096u);
    EXPECT_EQ((*client)->max_upload_size, 1073741824u);
    // A JMAP call is an array of method name, arguments and call id. The literal is known to
    // parse, so its result is dereferenced unchecked.
    auto mailboxes = send_one(**client, *json::parse(R"(["Mailbox/get",{"accountId":"alice@example.test"},"0"])"));
    ASSERT_TRUE(mailboxes) << mailboxes.error().display();
    // A lower bound, so further mailboxes in the account do not fail it.
    EXPECT_GE(mailboxes->at("list").as_array().size(), 6u);
}

TEST_F(CyrusSignIn, WrongPasswordIsUnauthorized) {
    auto client = sign_in("wrong");
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), JmapError::unauthorized());
}

}  // namespace
}  // namespace velmor::jmap
