// The WebMail session through a real GNOME Keyring (VELMOR_TEST_KEYRING_BUS, started by
// scripts/test): stored by a connect, reused by the next, deleted by the disconnect.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "dovrel.h"
#include "platform/credentials.h"
#include "secrets.h"
#include "support/fake_webmail.h"

namespace velmor::dovrel {
namespace {

// Runs connect, a second connect and a disconnect against a real keyring, with the service itself
// faked. The bus address goes into the environment before the backend is asked for. The second
// connect has to find its token in the keyring, which shows as the same token and a single sign-in
// request.
TEST(WebmailKeyring, SessionStoredReusedAndDeleted) {
    const char* bus = std::getenv("VELMOR_TEST_KEYRING_BUS");
    if (!bus || !*bus) GTEST_SKIP() << "VELMOR_TEST_KEYRING_BUS is not set (scripts/test starts GNOME Keyring)";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
    ASSERT_TRUE(credentials::default_backend());

    test::FakeWebmail fake;
    const std::string email = "keyring@example.com";
    fake.add_account(email, {.password = "pw"});
    // An entry left under the same key by an earlier run could be picked up by the first connect,
    // which is meant to sign in.
    secrets::delete_webmail_session(fake.address(), email);
    ConnectInput input{.agent = signin_agent(),
                       .base = fake.base(),
                       .email = email,
                       .mailbox_password = "pw",
                       .key_address = fake.address()};
    std::atomic<bool> cancel{false};

    auto first = connect_webmail(input, cancel);
    ASSERT_TRUE(first) << error_name(first.error());
    EXPECT_TRUE(first->stored);
    auto second = connect_webmail(input, cancel);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->client.token, first->client.token);
    EXPECT_EQ(fake.requests("POST", "native/session").size(), 1u);

    auto targets = secrets::webmail_session_keys(webmail_disconnect_urls("", fake.base()), email);
    // With a null client the token to end can come only from the keyring entry, so the entry has
    // to be read before it is deleted.
    end_webmail_sessions(nullptr, targets);
    EXPECT_EQ(secrets::load_webmail_session(fake.address(), email), std::nullopt);
    EXPECT_FALSE(fake.session_live(first->client.token));
}

}  // namespace
}  // namespace velmor::dovrel
