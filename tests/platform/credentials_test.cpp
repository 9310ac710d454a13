/*
 * Checks the credential store through the in-memory backend that the tests share. An opened entry
 * is only a handle on a pair of service and user; each call goes to the backend, so two handles
 * with the same names see the same secret. Failures come back as errors with a kind, which lets a
 * caller tell a missing entry from an unreachable store.
 */
#include "platform/credentials.h"

#include <gtest/gtest.h>

#include "support/credentials.h"

namespace velmor::credentials {
namespace {

// The backend lives for the whole process, so it is emptied on both sides of each test to keep
// secrets from leaking into the next.
class Credentials : public ::testing::Test {
protected:
    void SetUp() override { test::memory_credentials()->clear(); }
    void TearDown() override { test::memory_credentials()->clear(); }
};

TEST_F(Credentials, TheMemoryBackendIsTheDefaultOnceAndForAll) {
    auto backend = default_backend();
    ASSERT_TRUE(backend);
    EXPECT_EQ(*backend, test::memory_credentials());
    // A later install is refused and leaves the first backend in place.
    EXPECT_FALSE(install_default_backend(std::make_shared<MemoryBackend>()));
    EXPECT_EQ(*default_backend(), test::memory_credentials());
}

TEST_F(Credentials, EntriesRoundTripAndTellAMissingEntryApart) {
    auto entry = open("svc", "me example.com");
    ASSERT_TRUE(entry);
    // Opening creates nothing, so reading and deleting both report a missing entry until a secret
    // is set.
    EXPECT_EQ((*entry)->get_secret().error().kind, ErrorKind::NoEntry);
    EXPECT_EQ((*entry)->delete_credential().error().kind, ErrorKind::NoEntry);

    // Blanks, the newline and the non-ASCII bytes must come back exactly, with no trimming.
    ASSERT_TRUE((*entry)->set_secret(" p\xC3\xA4ss \n"));
    EXPECT_EQ((*entry)->get_secret().value(), " p\xC3\xA4ss \n");
    ASSERT_TRUE((*entry)->set_secret("second"));
    EXPECT_EQ((*open("svc", "me example.com"))->get_secret().value(), "second");
    EXPECT_EQ((*open("svc", "other"))->get_secret().error().kind, ErrorKind::NoEntry);
    EXPECT_EQ((*open("other", "me example.com"))->get_secret().error().kind, ErrorKind::NoEntry);

    ASSERT_TRUE((*entry)->delete_credential());
    EXPECT_EQ((*entry)->get_secret().error().kind, ErrorKind::NoEntry);
    EXPECT_EQ(test::memory_credentials()->size(), 0u);
}

TEST_F(Credentials, NamesThatAreNotUtf8CannotBeOpened) {
    // The byte FF never occurs in UTF-8 and C0 80 is an overlong form. A NUL is refused too; the
    // explicit length 3 keeps it inside the view.
    for (std::string_view bad :
         {std::string_view("a\xff"), std::string_view("a\0b", 3), std::string_view("\xC0\x80")}) {
        auto entry = open("svc", bad);
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error().kind, ErrorKind::Invalid);
        EXPECT_FALSE(open(bad, "user"));
    }
    EXPECT_TRUE(open("svc", ""));
}

TEST_F(Credentials, FaultsReachTheCaller) {
    auto entry = *open("svc", "user");
    ASSERT_TRUE(entry->set_secret("kept"));
    Error locked{ErrorKind::NoStorageAccess, "the collection is locked"};
    test::memory_credentials()->set_faults({.get = locked, .set = locked, .remove = locked});
    EXPECT_EQ(entry->get_secret().error(), locked);
    EXPECT_EQ(entry->set_secret("new").error(), locked);
    EXPECT_EQ(entry->delete_credential().error(), locked);
    test::memory_credentials()->set_faults({});
    // The failed write and delete left the stored secret as it was.
    EXPECT_EQ(entry->get_secret().value(), "kept");
}

}  // namespace
}  // namespace velmor::credentials
