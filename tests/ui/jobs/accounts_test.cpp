/*
 * Runs the account jobs directly and then looks at what they left behind: stored passwords,
 * offline cache folders and signed-in clients. Passwords go to a credential store in memory and
 * folders to a temporary directory, both set up by the fixture, while sign-ins talk to a fake mail
 * server. Most tests first save a known state through the same functions that the program uses,
 * run one job, and read the state back. Server and mailbox spellings vary on purpose, since
 * different spellings of one mailbox must reach the same entry.
 */
#include "ui/jobs/accounts.h"

#include <gtest/gtest.h>

#include "cache.h"
#include "platform/dirs.h"
#include "secrets.h"
#include "support/credentials.h"
#include "support/fake_jmap.h"
#include "support/temp_dir.h"

namespace velmor::ui::jobs {
namespace {

constexpr const char* server_a = "https://a.example.test";
constexpr const char* server_b = "https://b.example.test";

// The store is cleared before and after each test, so no password passes from one test to the
// next.
class AccountJobs : public ::testing::Test {
protected:
    void SetUp() override { store->clear(); }
    void TearDown() override { store->clear(); }

    static std::optional<std::string> password(std::string_view server, std::string_view email) {
        return secrets::load_mailbox_password(server, email);
    }

    std::shared_ptr<credentials::MemoryBackend> store = test::memory_credentials();
    test::TempDir temp;
    // Must stay below temp: members are built in order and destroyed in reverse, so the override
    // gets an existing directory and ends before that directory is removed.
    dirs::Override folders{temp / "roaming", temp / "local"};
};

TEST_F(AccountJobs, StoringAPasswordFollowsTheSignInsRules) {
    struct Case {
        const char* name;
        // In order: the previous server and address, the mailboxes still remembered, the new
        // server and address, the password, and whether to keep it.
        StorePassword record;
        std::optional<std::string> previous_after;  // what stays stored for the previous mailbox
        std::optional<std::string> new_after;
    };
    const Case cases[] = {
        {"the same mailbox, kept: only saved",
         {server_a, "Me@A.test", {}, "  a.example.test/ ", " me@a.test", "new pass ", true},
         "new pass ",
         "new pass "},
        {"the same mailbox, not kept: only deleted",
         {server_a, "me@a.test", {}, "a.example.test", "ME@a.test", "new", false},
         std::nullopt,
         std::nullopt},
        {"a new mailbox while the previous is no longer remembered: the previous goes",
         {server_a, "me@a.test", {{server_b, "me@b.test"}}, server_b, "me@b.test", "b-pass", true},
         std::nullopt,
         "b-pass"},
        {"a new mailbox while the previous is still remembered: the previous stays",
         {server_a, "me@a.test", {{"a.example.test/", "ME@A.TEST"}}, server_b, "me@b.test", "b-pass", true},
         "old",
         "b-pass"},
        {"a new mailbox, not kept: the new one's old password goes too",
         {server_a, "me@a.test", {{server_a, "me@a.test"}}, server_b, "me@b.test", "b-pass", false},
         "old",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store->clear();
        ASSERT_TRUE(secrets::save_mailbox_password(c.record.previous_server, c.record.previous_email, "old"));
        // When both records name the same mailbox, this overwrites "old" with "stale". The
        // expected result then shows that the job replaced or deleted the entry and did not just
        // leave it.
        ASSERT_TRUE(secrets::save_mailbox_password(c.record.server, c.record.email, "stale"));
        store_password_job(c.record);
        EXPECT_EQ(password(c.record.previous_server, c.record.previous_email), c.previous_after);
        EXPECT_EQ(password(c.record.server, c.record.email), c.new_after);
    }
}

TEST_F(AccountJobs, AnEmptyPreviousAddressForgetsNothingOfIt) {
    ASSERT_TRUE(secrets::save_mailbox_password(server_a, "", "kept"));
    store_password_job({server_a, "", {}, server_b, "me@b.test", "b-pass", true});
    EXPECT_EQ(password(server_a, ""), "kept");
    EXPECT_EQ(password(server_b, "me@b.test"), "b-pass");
}

TEST_F(AccountJobs, ForgettingAnAccountDeletesItsPasswordAndItsOfflineCache) {
    ASSERT_TRUE(secrets::save_mailbox_password(server_a, "me@a.test", "pass"));
    // With true a mailbox that had no cache gets one. With false, as used after the deletion, the
    // call succeeds only if there is still a cache to open.
    auto a = cache::OfflineCache::open(server_a, "me@a.test", true);
    auto b = cache::OfflineCache::open(server_b, "me@b.test", true);
    ASSERT_TRUE(a && b);
    // The paths are taken now for the checks after the deletion. Both cache objects stay alive
    // meanwhile, so the job has to delete the folder of a cache that is still open.
    const auto a_folder = a->folder(), b_folder = b->folder();
    ASSERT_TRUE(std::filesystem::exists(a_folder));

    forget_account_job(server_a, "me@a.test");
    EXPECT_EQ(password(server_a, "me@a.test"), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(a_folder));
    EXPECT_TRUE(std::filesystem::exists(b_folder));
    EXPECT_FALSE(cache::OfflineCache::open(server_a, "me@a.test", false)) << "its key went too";

    // An empty list deletes nothing. The next list names a mailbox that is already gone, which
    // must not stop the job from reaching the second one, found despite its "ME" spelling.
    forget_offline_caches_job({});
    EXPECT_TRUE(std::filesystem::exists(b_folder));
    forget_offline_caches_job({{server_a, "me@a.test"}, {server_b, "ME@b.test"}});
    EXPECT_FALSE(std::filesystem::exists(b_folder));
}

TEST_F(AccountJobs, ClearingAnOpenMailboxsCacheTurnsItOffAndDeletesItsFolder) {
    auto client = std::make_shared<jmap::JmapClient>();
    clear_offline_cache_job(client);  // a mailbox without a cache: nothing to do
    client->offline_cache = cache::OfflineCache::open(server_a, "me@a.test", true);
    ASSERT_TRUE(client->offline_cache);
    // Taken before the job runs, so that the check does not depend on the client still having its
    // cache.
    const auto folder = client->offline_cache->folder();
    clear_offline_cache_job(client);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_FALSE(cache::OfflineCache::open(server_a, "me@a.test", false));
}

TEST_F(AccountJobs, SignInsTypedAndWithTheStoredPassword) {
    test::FakeJmapServer server;
    server.add_user("me@example.test", "secret ");
    const auto address = server.server_address();

    auto typed = sign_in_job(address, "me@example.test", "secret ");
    ASSERT_TRUE(typed) << typed.error().display();
    EXPECT_EQ((*typed)->login_email, "me@example.test");
    // The account's password ends in a space, so the same word without it is refused: passwords
    // are compared as typed.
    EXPECT_EQ(sign_in_job(address, "me@example.test", "secret").error(), jmap::JmapError::unauthorized());

    EXPECT_FALSE(sign_in_saved_job(address, "me@example.test")) << "no stored password";
    EXPECT_EQ(read_saved_password_job(address, "me@example.test"), std::nullopt);
    // Each save replaces the previous password of this mailbox, so the saved sign-in meets no
    // password, a wrong one and the right one in turn. Reading the password does not ask the
    // server, signing in does.
    ASSERT_TRUE(secrets::save_mailbox_password(address, "me@example.test", "wrong"));
    EXPECT_FALSE(sign_in_saved_job(address, "me@example.test")) << "a refused password gives no client";
    ASSERT_TRUE(secrets::save_mailbox_password(address, "me@example.test", "secret "));
    EXPECT_EQ(read_saved_password_job(address, "me@example.test"), "secret ");
    EXPECT_TRUE(sign_in_saved_job(address, "me@example.test"));
    ASSERT_TRUE(secrets::save_mailbox_password(address, "me@example.test", ""));
    EXPECT_EQ(read_saved_password_job(address, "me@example.test"), std::nullopt) << "an empty password is none";
}

}  // namespace
}  // namespace velmor::ui::jobs
