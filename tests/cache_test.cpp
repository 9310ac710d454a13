/*
 * Tests the offline cache against a temporary folder and an in-memory credential store. The first
 * fixture covers the path from mailbox name to account key, stored secret, folder and sealed
 * entry, along with damage, store faults, clearing and delayed writes. The second fills a bare
 * folder with files of chosen size and age to check which ones pruning removes, and finally runs
 * writers, readers and pruning side by side. Expected file names and paths are computed here from
 * hashes, so a change of the layout on disk shows up as a failure.
 */
#include "cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "platform/dirs.h"
#include "platform/json.h"
#include "platform/log.h"
#include "secrets.h"
#include "support/credentials.h"
#include "support/temp_dir.h"

namespace velmor::cache {
namespace {

namespace fs = std::filesystem;
using test::read_all;
using test::write_all;

constexpr std::string_view server = "mail.example.com";
// Mixed case on purpose: the account key below holds the lowercased form.
constexpr std::string_view email = "Me@Example.com";
constexpr std::string_view account = "me@example.com https://mail.example.com";

boost::json::value parse(std::string_view text) { return json::parse(text).value(); }

// Base64 of n equal bytes, which lets a test store a key of the right or the wrong length.
std::string base64_of(std::size_t n, std::uint8_t fill = 7) {
    return crypto::base64_encode(std::vector<std::uint8_t>(n, fill));
}

std::size_t entries_in(const fs::path& folder) {
    // A folder that cannot be opened yields the end iterator, so a missing one counts as 0 entries
    // instead of throwing.
    std::error_code ec;
    return std::distance(fs::directory_iterator(folder, ec), fs::directory_iterator());
}

class Cache : public ::testing::Test {
protected:
    // Clearing before and after each test keeps keys from passing from one test to the next.
    void SetUp() override { store->clear(); }
    void TearDown() override { store->clear(); }

    std::shared_ptr<OfflineCache> open(bool create) { return OfflineCache::open(server, email, create); }
    std::optional<std::string> stored_key() {
        auto secret = store->get(secrets::cache_service, account);
        return secret ? std::optional(*secret) : std::nullopt;
    }
    // The path the cache is expected to use: its last part is the first 32 hex digits of the hash
    // of the account key.
    fs::path folder() const {
        return temp / "local" / "velmor-mail" / "mail" / crypto::sha256_hex(account).substr(0, 32);
    }

    // Must be declared before the folder override, which builds its paths from it.
    test::TempDir temp;
    dirs::Override folders{temp / "roaming", temp / "local"};
    std::shared_ptr<credentials::MemoryBackend> store = test::memory_credentials();
    log::Capture logs;
};

TEST_F(Cache, AccountKeyAndFolderFollowTheMailbox) {
    // Spaces around either part, letter case and trailing slashes all disappear, so different
    // spellings reach one mailbox.
    EXPECT_EQ(cache_account_key(" https://MAIL.example.com// ", "  ME@example.COM "), std::string(account));
    EXPECT_EQ(cache_account_key(server, email), secrets::credential_user("https://mail.example.com/", email));
    EXPECT_FALSE(cache_account_key("http://mail.example.com", email));
    EXPECT_EQ(cache_dir(account), folder());
    EXPECT_EQ(session_file_name(), crypto::sha256_hex("session"));
    // Hides the fixture's folders for the rest of the test. With no local folder there is no cache
    // path, and opening fails even when creation is asked for.
    dirs::Override none{std::nullopt, std::nullopt};
    EXPECT_FALSE(cache_dir(account));
    EXPECT_FALSE(open(true));
}

TEST_F(Cache, AKeyIsMadeOnlyWhenAskedAndKeptInTheStore) {
    // Without the create flag a missing key stays missing: nothing is opened and nothing is
    // stored.
    EXPECT_FALSE(open(false));
    EXPECT_EQ(store->size(), 0u);

    auto cache = open(true);
    ASSERT_TRUE(cache);
    auto key = stored_key();
    ASSERT_TRUE(key);
    // 32 bytes take 44 base64 characters: eleven groups of four, the last one padded.
    EXPECT_EQ(key->size(), 44u);
    EXPECT_EQ(crypto::base64_decode(*key)->size(), 32u);
    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const auto call = parse(R"([["Email/get",{"ids":["a"]},"0"]])");
    cache->put(call, std::vector{parse(R"({"list":[]})")});
    // Opens without the create flag, because the key is in the store by now, and reads what the
    // first object wrote.
    auto again = open(false);
    ASSERT_TRUE(again);
    EXPECT_EQ(stored_key(), key);
    EXPECT_EQ(again->get_array(call), parse(R"([{"list":[]}])").as_array());
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Cache, EntriesRoundTripInSealedFiles) {
    auto cache = open(true);
    ASSERT_TRUE(cache);
    // The spaces are deliberate: the entry is read back below through the compact text, so the key
    // must not depend on how the call was spaced.
    const auto call = parse(R"([ ["Mailbox/get", {"accountId": "u1"}, "m"] ])");
    const std::vector values{parse(R"({"list":[{"id":"x","name":"Inbox \u00e9"}]})"), parse("[1,2]"), parse("null")};
    cache->put(call, values);

    const std::string key_text = R"([["Mailbox/get",{"accountId":"u1"},"m"]])";
    const std::string plain = R"([{"list":[{"id":"x","name":"Inbox é"}]},[1,2],null])";
    EXPECT_EQ(cache->get(key_text), parse(plain));
    EXPECT_EQ(cache->get_array(call), parse(plain).as_array());
    EXPECT_FALSE(cache->get_array(parse(R"([["Mailbox/get",{},"m"]])")));

    const fs::path file = folder() / crypto::sha256_hex(key_text);
    std::string sealed = read_all(file);
    // Twelve bytes of nonce stand before the text and sixteen bytes of tag after it; the text
    // itself keeps its length.
    EXPECT_EQ(sealed.size(), 12 + plain.size() + 16);
    EXPECT_EQ(sealed.find("Inbox"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries_in(folder()), 1u);  // no temporary file left behind

    cache->put(call, std::vector{parse("[]")});
    EXPECT_EQ(cache->get_array(call), parse("[[]]").as_array());
    EXPECT_NE(read_all(file).substr(0, 12), sealed.substr(0, 12));  // a fresh nonce for every write
}

TEST_F(Cache, DamagedOrForeignFilesReadAsAbsentAndStay) {
    // Two mailboxes sharing one key, so only the associated data tells their files apart.
    ASSERT_TRUE(store->set(secrets::cache_service, account, base64_of(32)));
    ASSERT_TRUE(store->set(secrets::cache_service, "you@example.com https://mail.example.com", base64_of(32)));
    auto mine = open(false);
    auto theirs = OfflineCache::open(server, "you@example.com", false);
    ASSERT_TRUE(mine && theirs);
    const auto call = parse(R"([["Email/get",{},"0"]])");
    // The name depends on the call alone, so both mailboxes use the same file name in different
    // folders.
    const std::string name = crypto::sha256_hex(json::write(call));
    theirs->put(call, std::vector{parse(R"({"secret":1})")});
    mine->put(call, std::vector{parse(R"({"mine":1})")});
    const std::string good = read_all(folder() / name);
    // Shows that the intact file reads well, so each failure below comes from the damage.
    ASSERT_TRUE(mine->get_array(call));

    // Offsets follow the file layout: byte 0 lies in the nonce, byte 14 in the ciphertext after
    // the 12 nonce bytes, and the last byte in the tag. 28 bytes is exactly nonce plus tag with no
    // text between them; 27 is one short of that.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"nonce flipped", std::string(1, char(good[0] ^ 1)) + good.substr(1)},
        {"ciphertext flipped", good.substr(0, 14) + char(good[14] ^ 0x40) + good.substr(15)},
        {"tag flipped", good.substr(0, good.size() - 1) + char(good.back() ^ 1)},
        {"last byte cut", good.substr(0, good.size() - 1)},
        {"27 bytes", good.substr(0, 27)},
        {"28 bytes", good.substr(0, 28)},
        {"empty", ""},
        {"sealed for another mailbox", read_all(theirs->folder() / name)},
    };
    for (const auto& c : cases) {
        write_all(folder() / name, c.bytes);
        EXPECT_FALSE(mine->get_array(call)) << c.what;
        // A failed read must leave the file as it was, neither deleting nor rewriting it.
        EXPECT_EQ(read_all(folder() / name), c.bytes) << c.what;
    }
    // A folder standing where the entry's file would be also reads as absent.
    fs::create_directory(folder() / crypto::sha256_hex("[\"dir\"]"));
    EXPECT_FALSE(mine->get("[\"dir\"]"));
}

TEST_F(Cache, AStoredKeyThatIsNotThirtyTwoBytesGivesNoCacheAndStays) {
    // The last value is a valid key's text with its final character cut off, 43 of 44.
    for (std::string bad :
         {base64_of(31), base64_of(33), std::string("not base64!"), std::string(""), base64_of(32).substr(0, 43)}) {
        ASSERT_TRUE(store->set(secrets::cache_service, account, bad));
        // Even with creation asked for, a bad key is not replaced by a new one; the next line
        // checks that it is still there.
        EXPECT_FALSE(open(true)) << bad;
        EXPECT_EQ(stored_key(), bad);
    }
    // White space around a good key is tolerated.
    ASSERT_TRUE(store->set(secrets::cache_service, account, " " + base64_of(32) + "\n"));
    EXPECT_TRUE(open(false));
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(Cache, StoreFailuresGiveNoCache) {
    // A store that cannot be read is no reason to make a new key: opening fails and leaves one
    // info record.
    store->set_faults({.get = credentials::Error{credentials::ErrorKind::NoStorageAccess, "the keyring is locked"}});
    EXPECT_FALSE(open(true));
    auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::info);
    EXPECT_EQ(records[0].target, "velmor_mail::cache");
    EXPECT_EQ(records[0].message, "no key for the mail kept offline: the keyring is locked");

    // The store can be read but refuses the new key, so there is no cache either.
    store->set_faults({.set = credentials::Error{credentials::ErrorKind::PlatformFailure, "full"}});
    EXPECT_FALSE(open(true));
    store->set_faults({});
    // The explicit length of 15 keeps the zero byte inside the name; without it the view would end
    // after "me".
    EXPECT_FALSE(OfflineCache::open(server, std::string_view("me\0@example.com", 15), true));  // refused name
    // Still the one record from the locked keyring: neither the refused write nor the refused name
    // added another.
    EXPECT_EQ(logs.records().size(), 1u);
    EXPECT_EQ(store->size(), 0u);
}

TEST_F(Cache, ANewKeyStartsFromAnEmptyFolder) {
    // The store is empty, so opening makes a new key, and what was sealed under an earlier one
    // could not be read with it. Both the file and the subfolder must go.
    fs::create_directories(folder() / "old");
    write_all(folder() / "stale", "sealed under a lost key");
    auto cache = open(true);
    ASSERT_TRUE(cache);
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_EQ(entries_in(folder()), 0u);
}

TEST_F(Cache, TheSessionNeedsItsPassword) {
    auto cache = open(true);
    ASSERT_TRUE(cache);
    const auto session = parse(R"({"apiUrl":"https://mail.example.com/jmap/","accounts":{"u1":{}}})");
    cache->put_session(session, "https://mail.example.com/.well-known/jmap", "pass word");
    auto read = cache->get_session("pass word");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->session, session);
    EXPECT_EQ(read->address, "https://mail.example.com/.well-known/jmap");
    // A single trailing space already makes it a different password.
    EXPECT_FALSE(cache->get_session("pass word "));
    EXPECT_FALSE(cache->get_session(""));

    auto stored = cache->get("session");
    ASSERT_TRUE(stored);
    // The entry holds a hash of the account key, a line feed and the password in its check field,
    // and not the password itself.
    const std::string check = crypto::sha256_hex(std::string(account) + "\npass word");
    EXPECT_EQ(json::write(*stored), R"({"session":)" + json::write(session) +
                                        R"(,"address":"https://mail.example.com/.well-known/jmap","check":")" + check +
                                        "\"}");
    EXPECT_TRUE(fs::exists(folder() / session_file_name()));
}

TEST_F(Cache, ClearTurnsTheCacheOffAndForgetRemovesAMailbox) {
    auto cache = open(true);
    ASSERT_TRUE(cache);
    const auto call = parse(R"([["Email/get",{},"0"]])");
    cache->put(call, std::vector{parse("1")});
    cache->put_session(parse("{}"), "", "pw");
    cache->clear();
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(stored_key());
    // The object is still usable after clear but switched off: writes do nothing and must not
    // bring the folder back.
    cache->put(call, std::vector{parse("1")});
    cache->put_session(parse("{}"), "", "pw");
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(cache->get_array(call));
    EXPECT_FALSE(cache->get_session("pw"));

    // A newly opened cache works again, with a key and a folder of its own, which gives forget
    // something to remove.
    ASSERT_TRUE(open(true));
    ASSERT_TRUE(stored_key());
    ASSERT_TRUE(fs::exists(folder()));
    OfflineCache::forget("http://mail.example.com", email);  // refused: nothing happens
    EXPECT_TRUE(stored_key());
    // Spelled differently from the constants above, yet it reaches the same mailbox, since both
    // give the same account key.
    OfflineCache::forget("https://mail.example.com/", "me@example.com");
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_FALSE(stored_key());
}

// A write killed between its temporary file and the rename leaves that file behind; the next
// start removes it.
TEST_F(Cache, TheNextStartRemovesTheTemporaryFileOfAKilledWrite) {
    ASSERT_TRUE(open(true));
    // 64 characters, the length of a SHA-256 in hex, so it looks like a real entry's name.
    const std::string entry(64, 'a');
    const std::string killed = entry + ".2147483647-3.tmp";  // no process has that id
    write_all(folder() / entry, "sealed");
    write_all(folder() / killed, std::string(24 * 1024, 's'));
    ASSERT_TRUE(open(false));
    // The removal may finish after open has returned, so the test polls for up to ten seconds
    // instead of checking once.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fs::exists(folder() / killed) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(folder() / killed));
    // The finished entry beside it must survive the clean-up.
    EXPECT_TRUE(fs::exists(folder() / entry));
}

// Writes asked for later land in the order asked; those still waiting at `clear` never land.
TEST_F(Cache, LaterWritesKeepTheirOrderAndNoneOutlivesClear) {
    auto cache = open(true);
    ASSERT_TRUE(cache);
    const auto call = parse(R"([["Email/get",{},"0"]])");
    // All twenty writes go to the same entry, so only the right order leaves 19 as the final
    // value.
    for (int i = 0; i < 20; ++i) cache->put_later(call, std::vector{parse(std::to_string(i))});
    cache->wait_for_writes();
    ASSERT_TRUE(cache->get_array(call));
    EXPECT_EQ(json::write(*cache->get_array(call)), "[19]");

    // One MiB for each answer keeps the writer busy, so that clear is likely to find some still
    // waiting.
    const std::string big(1 << 20, 'x');
    for (int i = 0; i < 50; ++i) cache->put_later(parse(std::to_string(i)), std::vector{boost::json::value(big)});
    cache->clear();
    // Waits before looking, so a late write that recreated the folder would be caught.
    cache->wait_for_writes();
    EXPECT_FALSE(fs::exists(folder()));
    cache->put_later(call, std::vector{parse("1")});
    cache->wait_for_writes();
    EXPECT_FALSE(fs::exists(folder()));
}

// A writer slower than the answers keeps the newest few: a ninth waiting answer drops the oldest.
TEST_F(Cache, AtMostEightAnswersWaitForTheWriter) {
    auto cache = open(true);
    ASSERT_TRUE(cache);
    // With the writer held, the answers pile up in the queue and the outcome does not depend on
    // timing.
    cache->hold_writer(true);
    // The loop includes its upper bound, so it queues one answer more than the limit and pushes
    // out number 0.
    for (std::size_t i = 0; i <= max_pending_writes; ++i)
        cache->put_later(parse(std::to_string(i)), std::vector{parse(std::to_string(i * 10))});
    cache->hold_writer(false);
    cache->wait_for_writes();
    EXPECT_FALSE(cache->get_array(parse("0")));
    for (std::size_t i = 1; i <= max_pending_writes; ++i) {
        auto stored = cache->get_array(parse(std::to_string(i)));
        ASSERT_TRUE(stored) << i;
        EXPECT_EQ(json::write(*stored), "[" + std::to_string(i * 10) + "]");
    }
}

// ---- Pruning ------------------------------------------------------------------------------

class Prune : public ::testing::Test {
protected:
    // A file of `size` bytes (sparse, so that hundreds of MiB cost nothing) written at `age`
    // seconds before a fixed point.
    void file(const std::string& name, std::uintmax_t size, int age) {
        write_all(temp / name, "");
        fs::resize_file(temp / name, size);
        // Set last, because writing and resizing would change the time again.
        fs::last_write_time(temp / name, base - std::chrono::seconds(age));
    }
    // Empty files, which add to the file count but not to the total size.
    void fillers(int count, int age) {
        for (int i = 0; i < count; ++i) file("filler" + std::to_string(i), 0, age);
    }
    bool exists(const std::string& name) const { return fs::exists(temp / name); }

    test::TempDir temp;
    // Taken once for each test, so files given the same age get exactly the same time and really
    // tie.
    fs::file_time_type base = fs::file_time_type::clock::now();
};

TEST_F(Prune, TheLimitsThemselvesAreKeptAndOnlyWhatIsNeededGoes) {
    // 299,800,000 bytes; the file named oldest takes up the rest, so the total lands exactly on
    // the size limit.
    const std::uintmax_t fillers_size = 2998 * 100'000;
    file(session_file_name(), 0, 100);
    file("oldest", max_total_bytes - fillers_size, 90);
    for (int i = 0; i < 2998; ++i) file("f" + std::to_string(i), 100'000, 50);
    prune_cache(temp.path());  // 3000 files, 512 MiB exactly
    EXPECT_EQ(entries_in(temp.path()), 3000u);

    // One more file of one byte breaks both limits at once, and removing the oldest cures both.
    // The session file is older still, but is spared.
    file("newest", 1, 0);
    prune_cache(temp.path());
    EXPECT_EQ(entries_in(temp.path()), 3000u);
    EXPECT_FALSE(exists("oldest"));
    EXPECT_TRUE(exists(session_file_name()));
    EXPECT_TRUE(exists("newest"));
}

TEST_F(Prune, TiesGoBySizeThenPath) {
    file("b", 5, 100);
    file("a", 5, 100);
    file("c", 9, 100);
    file("small", 1, 100);
    // With equal times the smaller file goes first, so "small" is removed. Then "a" and "b" tie at
    // 5 bytes, and the path decides for "a".
    fillers(2998, 10);  // 3002 files: two must go
    prune_cache(temp.path());
    EXPECT_FALSE(exists("small"));
    EXPECT_FALSE(exists("a"));
    EXPECT_TRUE(exists("b"));
    EXPECT_TRUE(exists("c"));
}

TEST_F(Prune, TheSessionEntrySurvivesButNotItsTemporaryFile) {
    file(session_file_name(), 10, 100);
    file(session_file_name() + ".tmp", 10, 90);
    fs::create_directory(temp / "a-folder");  // not a file: skipped
    // Session, temporary file and 2999 fillers make 3001 files, one too many. The session file is
    // the oldest but exempt, so the next oldest goes.
    fillers(2999, 10);
    prune_cache(temp.path());
    EXPECT_TRUE(exists(session_file_name()));
    EXPECT_FALSE(exists(session_file_name() + ".tmp"));
    EXPECT_TRUE(exists("a-folder"));
    // 3000 files plus the folder, which is counted here but not by the limit.
    EXPECT_EQ(entries_in(temp.path()), 3001u);
    // A folder that does not exist must be tolerated without an exception.
    prune_cache(temp / "missing");
}

TEST_F(Prune, OnlyTemporaryFilesOfWritersNoLongerRunningAreRemoved) {
    const std::string entry(64, 'a');
    const std::string gone = entry + ".2147483647-0.tmp";
    // Kept because the process is still running, or because the name does not have the full form:
    // "12x" is no process id, and a bare ".tmp" has none.
    const std::vector<std::string> kept{
        entry,
        entry + "." + std::to_string(::getpid()) + "-7.tmp",  // this process is writing it
        entry + ".1-2.tmp",  // a process that runs
        entry + ".12x-1.tmp",
        entry + ".tmp",
    };
    file(gone, 10, 100);
    for (const auto& name : kept) file(name, 10, 100);
    prune_cache(temp.path());
    EXPECT_FALSE(exists(gone));
    for (const auto& name : kept) EXPECT_TRUE(exists(name)) << name;
}

TEST_F(Prune, EverySixtyFourthWritePrunes) {
    std::array<std::uint8_t, 32> key_bytes{};
    // Built directly on the folder, without the credential store or the steps that open takes.
    OfflineCache cache(crypto::AesKey(key_bytes), temp.path(), std::string(account));
    fillers(3000, 1000);
    for (int i = 0; i < 63; ++i) cache.put(boost::json::value(i), std::vector{boost::json::value(i)});
    // 3000 fillers and 63 entries: already over the limit, but no write has pruned yet.
    EXPECT_EQ(entries_in(temp.path()), 3063u);
    cache.put(boost::json::value(63), std::vector{boost::json::value(63)});
    // The 64th write brings 3064 files down to 3000. The 64 that go are fillers, being far older,
    // and among equals filler0 has the first path.
    EXPECT_EQ(entries_in(temp.path()), 3000u);
    EXPECT_FALSE(exists("filler0"));
    EXPECT_EQ(cache.get_array(boost::json::value(63)), boost::json::array{63});
}

// Writers, readers and pruning at once: every read is either absent or one of the values
// written, never garbage.
TEST_F(Prune, ConcurrentWritesReadsAndPruningStayConsistent) {
    std::array<std::uint8_t, 32> key_bytes{1, 2, 3};
    OfflineCache cache(crypto::AesKey(key_bytes), temp.path(), std::string(account));
    constexpr int threads = 4, rounds = 150, keys = 6;
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                boost::json::value key(r % keys);
                // The padding grows with the round, so values differ in length and a mixture of
                // two writes would not pass for a whole one.
                boost::json::value value{{"t", t}, {"r", r}, {"pad", std::string(200 + r, 'x')}};
                cache.put(key, std::span(&value, 1));
                if (r % 7 == 0) cache.put_session(value, "", "pw");
                // Shifted by the thread number, so most threads read an entry other than the one
                // they have just written.
                auto read = cache.get_array(boost::json::value((r + t) % keys));
                if (read && (read->size() != 1 || !json::member((*read)[0], "pad"))) ++bad;
                auto session = cache.get_session("pw");
                if (session && !json::member(session->session, "pad")) ++bad;
            }
        });
    }
    // The folder stays far below the limits, so pruning has no finished entry to remove, and it
    // must leave alone the temporary files this process is writing.
    workers.emplace_back([&] {
        for (int i = 0; i < 50; ++i) prune_cache(temp.path());
    });
    for (auto& w : workers) w.join();
    EXPECT_EQ(bad.load(), 0);
    for (int k = 0; k < keys; ++k) EXPECT_TRUE(cache.get_array(boost::json::value(k))) << k;
    // Six entries and the session.
    EXPECT_EQ(entries_in(temp.path()), keys + 1u);  // no temporary file left
}

}  // namespace
}  // namespace velmor::cache
