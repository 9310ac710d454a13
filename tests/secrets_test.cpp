/*
 * Checks how mailbox passwords and WebMail sessions are saved, loaded and deleted, using a
 * credential store in memory. Two things decide whether an entry is found again, the user string
 * built from address and email and the JSON text of a session, so both also have tests of their
 * own. The storage tests go through the public helpers and then look into the store directly, or
 * plant a value or a fault there first. They share one store, which has to be empty when a test
 * starts, and they check the log to tell expected misses from real failures.
 */
#include "secrets.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/credentials.h"

namespace velmor::secrets {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

Instant at(sys_days day, nanoseconds since_midnight = 0ns) { return Instant{day} + since_midnight; }

// Clearing on both sides of a test makes the entry counts exact and leaves nothing behind for
// other users of the same store.
class Secrets : public ::testing::Test {
protected:
    void SetUp() override { store->clear(); }
    void TearDown() override { store->clear(); }

    // Reads past the helpers under a literal service and user, so a test sees the exact key and
    // value that were written. A store error looks the same as a missing entry here.
    std::optional<std::string> stored(std::string_view service, std::string_view user) {
        auto secret = store->get(service, user);
        if (!secret) return std::nullopt;
        return *secret;
    }

    std::shared_ptr<credentials::MemoryBackend> store = test::memory_credentials();
    log::Capture logs;
};

TEST(CredentialUser, FoldsTheEmailAndDropsTrailingSlashes) {
    const struct {
        std::string_view address, email, user;
    } cases[] = {
        {"https://mail.example.com/", "  Me@Example.COM\t", "me@example.com https://mail.example.com"},
        {"https://mail.example.com///", "me@example.com", "me@example.com https://mail.example.com"},
        {"https://Web.Example.com/Mail/", "me@example.com", "me@example.com https://Web.Example.com/Mail"},
        {"", "\xE2\x80\x83\xC3\x84NNE@\xC3\x89XAMPLE.de\xC2\x85", "\xC3\xA4nne@\xC3\xA9xample.de "},
        {"https://x/", "\xC4\xB0stanbul@x", "i\xCC\x87stanbul@x https://x"},  // full lower-casing, not per byte
    };
    for (const auto& c : cases) EXPECT_EQ(credential_user(c.address, c.email), c.user) << c.email;
}

TEST_F(Secrets, OneMailboxEntryForEveryFormOfTheServer) {
    ASSERT_TRUE(save_mailbox_password("mail.example.com", " ME@example.com ", "pw 1 "));
    EXPECT_EQ(stored(mailbox_service, "me@example.com https://mail.example.com"), "pw 1 ");
    // The mailbox server is brought to one form before the user string is built: a missing scheme
    // becomes https and the host is lower-cased. All three spellings therefore read the one entry,
    // and a second save could not leave a stale password beside it.
    for (std::string_view server : {"mail.example.com", "https://mail.example.com/", "https://MAIL.example.com//"})
        EXPECT_EQ(load_mailbox_password(server, "me@example.com"), "pw 1 ") << server;
    EXPECT_EQ(store->size(), 1u);

    delete_mailbox_password("https://mail.example.com", "Me@Example.com");
    EXPECT_EQ(store->size(), 0u);
    delete_mailbox_password("https://mail.example.com", "me@example.com");  // a missing entry is no error
    EXPECT_TRUE(logs.records().empty());
}

// A server that is empty or not https gives no entry at all. The helpers then return nothing and
// leave the store and the log untouched, unlike a store that fails.
TEST_F(Secrets, RefusedServersHaveNoEntryAndLogNothing) {
    EXPECT_FALSE(mailbox_password_entry("http://mail.example.com", "me@example.com"));
    EXPECT_FALSE(save_mailbox_password("", "me@example.com", "pw"));
    EXPECT_FALSE(load_mailbox_password("ftp://x", "me@example.com"));
    EXPECT_EQ(store->size(), 0u);
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Secrets, AnEmptyOrUnreadablePasswordLoadsAsNone) {
    ASSERT_TRUE(store->set(mailbox_service, "me@example.com https://mail.example.com", ""));
    EXPECT_FALSE(load_mailbox_password("mail.example.com", "me@example.com"));
    // A good password has to be in place, or the next load would fail for want of one and not
    // because of the fault.
    ASSERT_TRUE(store->set(mailbox_service, "me@example.com https://mail.example.com", "pw"));
    // Only reading is set to fail. A failed read gives no password and, unlike a failed write, no
    // warning.
    store->set_faults({.get = credentials::Error{credentials::ErrorKind::NoStorageAccess, "locked"}});
    EXPECT_FALSE(load_mailbox_password("mail.example.com", "me@example.com"));
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Secrets, AStoreThatRefusesTheEntryIsLogged) {
    // A NUL is the one thing a Secret Service name cannot hold.
    const std::string_view email("me\0@example.com", 15);
    EXPECT_FALSE(save_mailbox_password("mail.example.com", email, "pw"));
    EXPECT_FALSE(load_webmail_session("https://web.example.com", email));
    auto warnings = logs.messages(log::Level::warn);
    // Saving a password and loading a session both need an entry first, so either one logs the
    // refusal, even the load.
    ASSERT_EQ(warnings.size(), 2u);
    for (const auto& w : warnings) EXPECT_EQ(w.rfind("no credential store: ", 0), 0u) << w;
    EXPECT_EQ(logs.records()[0].target, "velmor_mail::secrets");
}

TEST_F(Secrets, WriteFailuresAreLoggedWithoutTheSecret) {
    store->set_faults({.set = credentials::Error{credentials::ErrorKind::PlatformFailure, "disk full"}});
    EXPECT_FALSE(save_mailbox_password("mail.example.com", "me@example.com", "hunter2"));
    EXPECT_FALSE(
        save_webmail_session("https://web.example.com", "me@example.com", {"tok-secret", "mb1", at(2030y / 1 / 1)}));
    // Comparing the whole messages proves that neither the password nor the token gets into the
    // log; they name the kind of secret and the store's error.
    EXPECT_EQ(logs.messages(log::Level::warn),
              (std::vector<std::string>{"could not save the mailbox password: disk full",
                                        "could not save the WebMail token: disk full"}));
}

// The fraction is written in groups of three digits, as many as the value needs: 120 ms gives
// ".120", 1 us gives ".000001", and a whole second gives none. The parse at the end of the loop
// must return an equal session, which also covers the escaped quote in the token.
TEST(WebmailSession, WritesUtcWithOnlyTheFractionItNeeds) {
    const struct {
        nanoseconds since_midnight;
        std::string_view expires;
    } cases[] = {
        {13h + 5min + 9s, "2026-03-09T13:05:09+00:00"},
        {13h + 5min + 9s + 120ms, "2026-03-09T13:05:09.120+00:00"},
        {13h + 5min + 9s + 1us, "2026-03-09T13:05:09.000001+00:00"},
        {13h + 5min + 9s + 1ns, "2026-03-09T13:05:09.000000001+00:00"},
        {0ns, "2026-03-09T00:00:00+00:00"},
    };
    for (const auto& c : cases) {
        WebmailSession s{"t\"k", "mb-1", at(2026y / 3 / 9, c.since_midnight)};
        std::string expected = R"({"token":"t\"k","mailboxId":"mb-1","expiresAt":")" + std::string(c.expires) + "\"}";
        EXPECT_EQ(s.to_json(), expected);
        EXPECT_EQ(WebmailSession::parse(s.to_json()), s);
    }
}

// Offsets are taken off to reach UTC: 23:00 on the 8th at -13:00 is 12:00 on the 9th. Digits after
// the ninth are cut, so .1234567891234 counts as 123456789 ns, and second 60 runs on into the next
// minute. A small t or a blank may stand between date and time.
TEST(WebmailSession, ReadsAnyOffsetInUtc) {
    const Instant noon = at(2026y / 3 / 9, 12h);
    const struct {
        std::string_view expires;
        Instant instant;
    } cases[] = {
        {"2026-03-09T12:00:00Z", noon},           {"2026-03-09t12:00:00z", noon},
        {"2026-03-09 12:00:00+00:00", noon},      {"2026-03-09T14:30:00+02:30", noon},
        {"2026-03-09T07:00:00-05:00", noon},      {"2026-03-08T23:00:00-13:00", noon},
        {"2026-03-09T12:00:00.5Z", noon + 500ms}, {"2026-03-09T12:00:00.1234567891234Z", noon + 123456789ns},
        {"2026-03-09T11:59:60Z", noon},
    };
    for (const auto& c : cases) {
        // The unknown member "extra" comes first to show that it is skipped and does not spoil the
        // session.
        std::string text = R"({"extra":[1],"token":"t","mailboxId":"m","expiresAt":")" + std::string(c.expires) + "\"}";
        auto s = WebmailSession::parse(text);
        ASSERT_TRUE(s) << c.expires;
        EXPECT_EQ(s->expiresAt, c.instant) << c.expires;
    }
}

TEST(WebmailSession, RefusesIncompleteOrMalformedText) {
    // All three members must be present as strings, and the expiry needs a time, an offset with a
    // colon or Z, and a real calendar date. Nothing may follow it, not even a blank, and no text
    // may follow the JSON object.
    for (std::string_view text : {
             R"({"token":"t","expiresAt":"2026-03-09T12:00:00Z"})",
             R"({"token":"t","mailboxId":7,"expiresAt":"2026-03-09T12:00:00Z"})",
             R"({"token":null,"mailboxId":"m","expiresAt":"2026-03-09T12:00:00Z"})",
             R"({"token":"t","mailboxId":"m"})",
             R"({"token":"t","mailboxId":"m","expiresAt":1773057600})",
             R"({"token":"t","mailboxId":"m","expiresAt":"2026-03-09T12:00:00"})",
             R"({"token":"t","mailboxId":"m","expiresAt":"2026-03-09"})",
             R"({"token":"t","mailboxId":"m","expiresAt":"2026-02-30T12:00:00Z"})",
             R"({"token":"t","mailboxId":"m","expiresAt":"2026-03-09T24:00:00Z"})",
             R"({"token":"t","mailboxId":"m","expiresAt":"2026-03-09T12:00:00.Z"})",
             R"({"token":"t","mailboxId":"m","expiresAt":"2026-03-09T12:00:00+0200"})",
             R"({"token":"t","mailboxId":"m","expiresAt":"2026-03-09T12:00:00Z "})",
             R"({"token":"t","mailboxId":"m","expiresAt":"2026-03-09X12:00:00Z"})",
             R"(["t","m","2026-03-09T12:00:00Z"])",
             R"({"token":"t","mailboxId":"m","expiresAt":"2026-03-09T12:00:00Z"} x)",
             "",
         })
        EXPECT_FALSE(WebmailSession::parse(text)) << text;
}

TEST_F(Secrets, SessionsRoundTripAndAreReusedOnlyBeforeTheirExpiry) {
    // The odd nanosecond makes the equality checks below fail if the stored text loses any
    // precision.
    const Instant expiry = at(2026y / 3 / 9, 12h + 1ns);
    WebmailSession session{"tok", "mb", expiry};
    ASSERT_TRUE(save_webmail_session("https://Web.Example.com/x//", " Me@Example.com", session));
    EXPECT_EQ(stored(webmail_service, "me@example.com https://Web.Example.com/x"), session.to_json());
    EXPECT_EQ(load_webmail_session("https://Web.Example.com/x", "me@example.com"), session);
    // Unlike a mailbox server, a WebMail address keeps the case of its host in the user string, so
    // this spelling is a different entry and finds nothing.
    EXPECT_FALSE(load_webmail_session("https://web.example.com/x", "me@example.com"));

    auto base = url::parse("https://Web.Example.com/x");
    ASSERT_TRUE(base);
    // The span looks at the one URL held in base, so base has to stay alive during the call.
    auto keys = webmail_session_keys(std::span(&*base, 1), "me@example.com");
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].address, "https://web.example.com/x");
    // The key takes its address from the parsed URL, whose host is in lower case, but the session
    // was saved under the capitalised spelling. Without this line the lookup would miss it.
    keys[0].address = "https://Web.Example.com/x";

    // The expiry itself is already too late: one nanosecond before it the session is reused, at
    // that instant it is not.
    auto reused = reuse_webmail_session(keys[0], expiry - 1ns);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->first, *base);
    EXPECT_EQ(reused->second, session);
    EXPECT_FALSE(reuse_webmail_session(keys[0], expiry));
    EXPECT_FALSE(reuse_webmail_session(keys[0], expiry + 1ns));
    EXPECT_FALSE(reuse_webmail_session(keys[0]));  // that day has passed

    ASSERT_TRUE(store->set(webmail_service, "me@example.com https://Web.Example.com/x", "{not json"));
    EXPECT_FALSE(load_webmail_session("https://Web.Example.com/x", "me@example.com"));
    EXPECT_EQ(store->size(), 1u);  // an unreadable session is left alone
    // The address and email go through the same folding as on saving, so the extra slash and the
    // capitals still reach the entry.
    delete_webmail_session("https://Web.Example.com/x/", "ME@example.com");
    EXPECT_EQ(store->size(), 0u);
}

}  // namespace
}  // namespace velmor::secrets
