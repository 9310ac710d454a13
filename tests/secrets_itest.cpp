// Round trips through a real GNOME Keyring on the private bus that scripts/test starts
// (VELMOR_TEST_KEYRING_BUS); skipped without it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cache.h"
#include "platform/credentials.h"
#include "platform/dirs.h"
#include "platform/json.h"
#include "platform/log.h"
#include "secrets.h"
#include "support/temp_dir.h"

namespace velmor::secrets {
namespace {

using namespace std::chrono_literals;

// Points the process at the private bus before asking for the backend, so the entries written here
// go to that keyring and not to the session's own.
class Keyring : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = std::getenv("VELMOR_TEST_KEYRING_BUS");
        // A skip in SetUp keeps GoogleTest from running the test body, so the tests themselves
        // need no check for the bus.
        if (!bus || !*bus) GTEST_SKIP() << "VELMOR_TEST_KEYRING_BUS is not set (scripts/test starts GNOME Keyring)";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus, 1);
        auto backend = credentials::default_backend();
        ASSERT_TRUE(backend) << backend.error().text;
    }
};

TEST_F(Keyring, TheFacilityRoundTripsSecrets) {
    auto entry = credentials::open("com.tamsel.mail.test", "me@example.com https://mail.example.com");
    ASSERT_TRUE(entry) << entry.error().text;
    (void)(*entry)->delete_credential();
    EXPECT_EQ((*entry)->get_secret().error().kind, credentials::ErrorKind::NoEntry);

    // Leading and trailing blanks, a line end and multi-byte characters must come back byte for
    // byte, with nothing trimmed.
    const std::string secret = " p\xC3\xA4ss:w\xE2\x80\x83rd \n";
    ASSERT_TRUE((*entry)->set_secret(secret));
    EXPECT_EQ((*entry)->get_secret().value(), secret);
    ASSERT_TRUE((*entry)->set_secret("replaced"));
    EXPECT_EQ((*entry)->get_secret().value(), "replaced");
    // The server is part of the user string, so the same mailbox on another server must not see
    // this secret.
    auto neighbour = credentials::open("com.tamsel.mail.test", "me@example.com https://other.example.com");
    EXPECT_EQ((*neighbour)->get_secret().error().kind, credentials::ErrorKind::NoEntry);

    ASSERT_TRUE((*entry)->delete_credential());
    EXPECT_EQ((*entry)->get_secret().error().kind, credentials::ErrorKind::NoEntry);
    // At this level a second delete reports NoEntry.
    EXPECT_EQ((*entry)->delete_credential().error().kind, credentials::ErrorKind::NoEntry);
}

TEST_F(Keyring, PasswordAndSessionRoundTrip) {
    log::Capture logs;
    // Saved under a bare host and an address with a blank and a capital, then loaded with a
    // scheme, extra slashes and lower case: both must lead to the same entry. The blank at the end
    // of the password is kept.
    ASSERT_TRUE(save_mailbox_password("mail.example.com", " Me@Example.com", "pw with blanks "));
    EXPECT_EQ(load_mailbox_password("https://mail.example.com//", "me@example.com"), "pw with blanks ");
    delete_mailbox_password("https://mail.example.com", "me@example.com");
    EXPECT_FALSE(load_mailbox_password("mail.example.com", "me@example.com"));

    // The quarter second makes sure that the fraction of the expiry survives the trip through the
    // stored text.
    WebmailSession session{"tok", "mb-7", Instant{std::chrono::sys_days{2031y / 5 / 6}} + 8h + 250ms};
    ASSERT_TRUE(save_webmail_session("https://web.example.com/", "me@example.com", session));
    EXPECT_EQ(load_webmail_session("https://web.example.com", "me@example.com"), session);
    delete_webmail_session("https://web.example.com", "me@example.com");
    EXPECT_FALSE(load_webmail_session("https://web.example.com", "me@example.com"));
    // The loads after the deletes found nothing, and that must not be logged.
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Keyring, TheCacheKeyRoundTrips) {
    test::TempDir temp;
    // Sends the program's folders to a temporary directory for the length of the test. The keyring
    // is not covered by this, hence the forget that follows.
    dirs::Override folders{temp / "roaming", temp / "local"};
    cache::OfflineCache::forget("mail.example.com", "me@example.com");
    // With false as the last argument, open does not create a cache, so it fails once the old one
    // is forgotten; the next call passes true to create it.
    EXPECT_FALSE(cache::OfflineCache::open("mail.example.com", "me@example.com", false));

    auto cache = cache::OfflineCache::open("mail.example.com", "me@example.com", true);
    ASSERT_TRUE(cache);
    const auto call = json::parse(R"([["Mailbox/get",{},"0"]])").value();
    cache->put(call, std::vector{json::parse(R"({"list":[]})").value()});
    // Another spelling of the server and mailbox must find the same key and the same data, which
    // the stored array proves.
    auto reopened = cache::OfflineCache::open("https://mail.example.com/", "Me@Example.com", false);
    ASSERT_TRUE(reopened);
    EXPECT_TRUE(reopened->get_array(call));

    cache::OfflineCache::forget("mail.example.com", "me@example.com");
    EXPECT_FALSE(cache::OfflineCache::open("mail.example.com", "me@example.com", false));
}

// Without a reachable bus the program has no store: a warning, and no saved secrets.
TEST(NoKeyring, AMissingStoreIsLoggedAndSecretsAreNotKept) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmor-test-bus", 1);
    // A backend that is already available would defeat the test, as the address set above is then
    // not the one in use.
    if (credentials::default_backend())
        GTEST_SKIP() << "this process reached a store earlier; ctest runs each test on its own";
    log::Capture logs;
    EXPECT_FALSE(save_mailbox_password("mail.example.com", "me@example.com", "pw"));
    EXPECT_FALSE(load_mailbox_password("mail.example.com", "me@example.com"));
    auto warnings = logs.messages(log::Level::warn);
    // The save and the load log one warning each. Just the beginning is compared, since the text
    // after it describes the bus failure.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rfind("no credential store: ", 0), 0u) << warnings[0];
}

}  // namespace
}  // namespace velmor::secrets
