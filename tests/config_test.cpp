/*
 * Checks the settings file from its exact text to its handling when it is absent, damaged or out
 * of reach. The SettingsFile fixture points the roaming and local folders into a temporary
 * directory, so the static Settings functions that take no path work on a file there. update,
 * record_sign_in and remove_account change that stored file, and the tests read the outcome back
 * through load or as raw text. Tests on plain Settings values cover parsing, the list of known
 * accounts and the matching of a mailbox by server and address.
 */
#include "config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/dirs.h"
#include "platform/log.h"
#include "support/temp_dir.h"

namespace velmor::config {
namespace {

using test::read_all;
using test::write_all;

// Compared byte for byte, so key order, indentation and the lack of a final line break all count.
// The order is also the one in which the array form of the file is read.
constexpr const char* default_file = R"({
  "server": "",
  "email": "",
  "webmail": "",
  "undo_seconds": 10,
  "plain_text": false,
  "split": "",
  "remote_images_ask": false,
  "signature_new": true,
  "signature_reply": true,
  "keep_signed_in": true,
  "notify_new_mail": true,
  "unread_badge": true,
  "check_updates": true,
  "keep_offline": true,
  "accounts": [],
  "proxy": "",
  "read_receipt_request": false
})";

class SettingsFile : public ::testing::Test {
protected:
    // Has to be declared before the members below, because their initialisers call temp.path() and
    // members are initialised in order of declaration.
    test::TempDir temp;
    dirs::Override folders{temp.path() / "roaming", temp.path() / "local"};
    std::filesystem::path path = temp.path() / "roaming" / "velmor-mail" / "settings.json";
    std::filesystem::path bad = temp.path() / "roaming" / "velmor-mail" / "settings.json.bad";
    // The name a save writes to before the real file is replaced; after a successful save it must
    // be gone.
    std::filesystem::path tmp = temp.path() / "roaming" / "velmor-mail" / "settings.json.tmp";

    void write_file(const std::string& text) {
        // The application's folder does not exist at the start of a test, and a write into it
        // would fail.
        std::filesystem::create_directories(path.parent_path());
        write_all(path, text);
    }
};

TEST_F(SettingsFile, PathIsInTheRoamingFolder) {
    EXPECT_EQ(settings_path(), path);
    // This override hides the fixture's folders. With no roaming folder there is no path, and load
    // falls back to defaults instead of failing.
    dirs::Override none{std::nullopt, std::nullopt};
    EXPECT_FALSE(settings_path());
    EXPECT_EQ(Settings::load(), Settings{});
}

TEST_F(SettingsFile, DefaultsAreWrittenExactlyWithPrivateModes) {
    // save returns an error, so false means that it worked.
    ASSERT_FALSE(Settings::save(Settings{}, path));
    EXPECT_EQ(read_all(path), default_file);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Masking with 0777 removes the file type bits. The file holds account names, so only the
    // owner may read it, and the folder is closed to others as well.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(tmp));
}

TEST_F(SettingsFile, AccountsAndEscapesAreWrittenAndReadBack) {
    Settings s;
    s.server = "https://mail.example.com/";
    s.email = "Zoë \"Z\" \\ <z@example.com>\n\x01";
    s.accounts = {{"a", "b"}, {"c", "d"}};
    // The value must be one the reader keeps. 15, for instance, would come back as 10 and break
    // the round trip.
    s.undo_seconds = 30;
    std::string text = Settings::to_file_text(s);
    EXPECT_NE(text.find(R"("email": "Zoë \"Z\" \\ <z@example.com>\n\u0001",)"), std::string::npos);
    EXPECT_NE(text.find("  \"accounts\": [\n    {\n      \"server\": \"a\",\n      \"email\": \"b\"\n    },\n"
                        "    {\n      \"server\": \"c\",\n      \"email\": \"d\"\n    }\n  ],\n"),
              std::string::npos);
    EXPECT_EQ(Settings::parse(text), s);
}

struct ReadCase {
    const char* text;
    bool loads;
};

class SettingsReader : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsReader, AcceptsOrRefuses) {
    EXPECT_EQ(Settings::parse(GetParam().text).has_value(), GetParam().loads) << GetParam().text;
}

// A known key must have the right type and appear once, while unknown keys are skipped even when
// repeated. undo_seconds must be a plain whole number that fits 32 bits: 10.0 and 1e1 are refused
// although they equal 10, and 4294967296 is one too large. A byte order mark, a comment or
// anything but whitespace after the value refuses the file. An array may hold up to 17 values, one
// for each setting; an 18th is refused.
INSTANTIATE_TEST_SUITE_P(
    Rules, SettingsReader,
    ::testing::Values(
        ReadCase{"{}", true}, ReadCase{"", false}, ReadCase{"null", false}, ReadCase{"\xEF\xBB\xBF{}", false},
        ReadCase{"{} \r\n\t", true}, ReadCase{" \n{}", true}, ReadCase{"{}{}", false}, ReadCase{"{} x", false},
        ReadCase{"{\"undo_seconds\": -1}", false}, ReadCase{"{\"undo_seconds\": 10.0}", false},
        ReadCase{"{\"undo_seconds\": 1e1}", false}, ReadCase{"{\"undo_seconds\": \"10\"}", false},
        ReadCase{"{\"undo_seconds\": 4294967296}", false}, ReadCase{"{\"proxy\": null}", false},
        ReadCase{"{\"plain_text\": 1}", false}, ReadCase{"{\"server\": 3}", false},
        ReadCase{"{\"server\": \"a\", \"server\": \"b\"}", false},
        ReadCase{"{\"other\": [1, {\"x\": 2}], \"other\": 5}", true},
        ReadCase{"{\"accounts\": [{\"server\": \"a\"}]}", false},
        ReadCase{"{\"accounts\": [{\"server\": \"a\", \"email\": \"b\", \"email\": \"c\"}]}", false},
        ReadCase{"{\"accounts\": [{\"server\": \"a\", \"email\": \"b\", \"x\": null}]}", true},
        ReadCase{"{\"accounts\": [[\"a\", \"b\"]]}", true}, ReadCase{"{\"accounts\": [[\"a\"]]}", false},
        ReadCase{"{\"accounts\": {}}", false}, ReadCase{"[]", true},
        ReadCase{"[\"\",\"\",\"\",10,false,\"\",false,true,true,true,true,true,true,true,[],\"\",false]", true},
        ReadCase{"[\"\",\"\",\"\",10,false,\"\",false,true,true,true,true,true,true,true,[],\"\",false,1]", false},
        ReadCase{"[1]", false}, ReadCase{"{\"a\": }", false}, ReadCase{"{\"undo_seconds\": 30 // c\n}", false}),
    [](const auto& info) { return std::to_string(info.index); });

// A number that is well formed but not an offered delay does not spoil the file. It is replaced by
// 10, as 7, 15 and 31 show, while 0, 5, 20 and 30 are kept.
TEST(SettingsReaderValues, UndoSecondsAndPositionalForm) {
    struct {
        const char* value;
        std::uint32_t read;
    } undo[] = {{"0", 0}, {"5", 5}, {"7", 10}, {"15", 10}, {"20", 20}, {"30", 30}, {"31", 10}, {"4294967295", 10}};
    for (auto c : undo) {
        auto s = Settings::parse(std::string("{\"undo_seconds\": ") + c.value + "}");
        ASSERT_TRUE(s) << c.value;
        Settings expected;
        expected.undo_seconds = c.read;
        EXPECT_EQ(*s, expected) << c.value;
    }
    // Three values fill the first three settings in file order, and the rest keep their defaults.
    auto positional = Settings::parse("[\"s\", \"e\", \"w\"]");
    ASSERT_TRUE(positional);
    EXPECT_EQ(positional->server, "s");
    EXPECT_EQ(positional->email, "e");
    EXPECT_EQ(positional->webmail, "w");
    EXPECT_EQ(positional->undo_seconds, 10u);
    EXPECT_TRUE(positional->keep_offline);
}

// load gives the same defaults for each kind of failure and leaves the file unchanged. read tells
// the kinds apart, which matters because a malformed file may be moved aside while an unreadable
// one must stay.
TEST_F(SettingsFile, LoadGivesDefaultsForBadFilesAndLeavesThemAlone) {
    for (const char* text : {"", "null", "\xEF\xBB\xBF{}", "{\"accounts\": [{\"server\": \"a\"}]}"}) {
        write_file(text);
        EXPECT_EQ(Settings::load(), Settings{});
        EXPECT_EQ(read_all(path), text);
        EXPECT_EQ(Settings::read(path).kind, SettingsReadKind::Malformed);
    }
    // The file has to go first, since a folder of the same name cannot be created over it.
    std::filesystem::remove(path);
    EXPECT_EQ(Settings::read(path).kind, SettingsReadKind::NotFound);
    std::filesystem::create_directories(path);
    EXPECT_EQ(Settings::read(path).kind, SettingsReadKind::Unreadable);
}

TEST_F(SettingsFile, UnknownKeysDisappearAtTheNextSave) {
    write_file("{\"extra\": [1, 2], \"undo_seconds\": 30}");
    // update reads the file, applies the change and writes the known settings back. The stored 30
    // therefore survives, and "extra" has nowhere to be kept.
    Settings::update([](Settings& s) { s.plain_text = true; });
    auto s = Settings::parse(read_all(path));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->undo_seconds, 30u);
    EXPECT_TRUE(s->plain_text);
    EXPECT_EQ(read_all(path).find("extra"), std::string::npos);
}

TEST_F(SettingsFile, UnchangedValueWritesNothingButMissingFileIsCreated) {
    // keep_offline is true by default, so this changes nothing, yet the file is created because
    // there was none.
    Settings::update([](Settings& s) { s.keep_offline = true; });
    EXPECT_EQ(read_all(path), default_file);
    auto before = std::filesystem::last_write_time(path);
    // Moving the time back an hour makes a rewrite visible even if both updates fall within one
    // clock tick of the file system.
    std::filesystem::last_write_time(path, before - std::chrono::hours(1));
    auto aged = std::filesystem::last_write_time(path);
    Settings::update([](Settings& s) { s.keep_offline = true; });
    EXPECT_EQ(std::filesystem::last_write_time(path), aged);
}

TEST_F(SettingsFile, MalformedFileIsQuarantinedAndReplacedByDefaultsPlusChange) {
    // An earlier quarantine file is put in place first, to show that the newer broken text
    // replaces it.
    write_file("older quarantine");
    std::filesystem::rename(path, bad);
    write_file("{broken");
    Settings::update([](Settings& s) { s.check_updates = false; });
    EXPECT_EQ(read_all(bad), "{broken");
    Settings expected;
    expected.check_updates = false;
    // The broken text yields no values, so the result is the defaults plus the one change.
    EXPECT_EQ(Settings::load(), expected);
}

TEST_F(SettingsFile, UnreadableFileWarnsAndIsNeverOverwritten) {
    std::filesystem::create_directories(path);  // a folder in the file's place cannot be read
    log::Capture capture;
    Settings::update([](Settings& s) { s.plain_text = true; });
    Settings::update([](Settings& s) { s.plain_text = false; });
    auto warnings = capture.messages(log::Level::warn);
    // Each update tries to read again and warns again, even the second one, whose value is the
    // default.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "could not read settings; leaving them as they are");
    EXPECT_EQ(capture.records()[0].target, "velmor_mail::config");
    EXPECT_TRUE(std::filesystem::is_directory(path));
    EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST_F(SettingsFile, FailedSaveWarnsKeepsOldFileAndLeavesNoTemporary) {
    if (::geteuid() == 0) {
        // Root writes through permissions; a temporary name that is a folder fails the save instead.
        write_file(default_file);
        // With a folder inside it, the temporary name can neither be opened as a file nor be
        // removed as an empty folder.
        std::filesystem::create_directories(tmp / "blocker");
    } else {
        write_file(default_file);
        // Without write permission on the folder no temporary file can be created, so the save
        // stops before it touches the old file.
        std::filesystem::permissions(path.parent_path(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    log::Capture capture;
    Settings::update([](Settings& s) { s.plain_text = true; });
    // Restored before the checks, so that a failed assertion cannot leave a folder that the
    // clean-up is unable to empty.
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all);
    auto warnings = capture.messages(log::Level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("could not save settings: ", 0), 0u) << warnings[0];
    EXPECT_EQ(read_all(path), default_file);
    // As root, the folder made above still occupies the temporary name, so this check would fail
    // there.
    if (::geteuid() != 0) {
        EXPECT_FALSE(std::filesystem::exists(tmp));
    }
}

TEST(SettingsSave, IntoAnUnwritableFolderReturnsTheError) {
    test::TempDir temp;
    // A regular file stands where a parent folder is needed. No permission gets round that, so the
    // save fails for root too.
    auto blocker = temp / "file";
    write_all(blocker, "x");
    EXPECT_TRUE(Settings::save(Settings{}, blocker / "velmor-mail" / "settings.json"));
}

// The current mailbox is added in front only if server and email are both non-empty and no saved
// entry matches.
TEST(KnownAccounts, PutsAMissingCurrentMailboxFirst) {
    Settings s;
    s.accounts = {{"a.test", "a@a.test"}, {"b.test", "b@b.test"}, {"c.test", "c@c.test"}};
    EXPECT_EQ(Settings::known_accounts(s), s.accounts);
    s.server = "c.test";
    EXPECT_EQ(Settings::known_accounts(s), s.accounts) << "email empty";
    s.server.clear();
    s.email = "c@c.test";
    EXPECT_EQ(Settings::known_accounts(s), s.accounts) << "server empty";
    // Matches the saved "c.test" once scheme and slash are set aside, so the list comes back
    // unchanged and the entry is not moved to the front.
    s.server = "https://c.test/";
    EXPECT_EQ(Settings::known_accounts(s), s.accounts) << "third entry keeps its place";
    // A single space is not empty, so it counts as a server here and is returned untrimmed.
    s.server = " ";
    s.email = "new@d.test";
    auto known = Settings::known_accounts(s);
    ASSERT_EQ(known.size(), 4u);
    EXPECT_EQ(known[0], (SavedAccount{" ", "new@d.test"}));
}

// Servers are compared after normalising, which ignores case, an https scheme and a final slash.
// Addresses are trimmed and compared without case.
TEST(SavedAccountMatches, Table) {
    SavedAccount account{"mail.example.com", " Me@Example.com "};
    EXPECT_TRUE(account.matches("https://MAIL.example.com/", "me@example.COM"));
    EXPECT_TRUE(account.matches("mail.example.com/", "\tme@example.com"));
    EXPECT_FALSE(account.matches("other.example.com", "me@example.com"));
    EXPECT_FALSE(account.matches("mail.example.com", "me2@example.com"));
    EXPECT_FALSE(account.matches("http://mail.example.com", "me@example.com")) << "one refused, one not";
    EXPECT_FALSE(account.matches("mail.example.com", "mé@example.com"));
    // Neither the empty name nor the ftp address can be normalised, so the servers count as equal.
    // If just one of them is refused, as with http above, there is no match.
    SavedAccount refused{"", "me@example.com"};
    EXPECT_TRUE(refused.matches("ftp://x", "ME@example.com")) << "both refused: the address decides";
}

// The current server and email are stored as typed, while the entry in the account list is
// trimmed.
TEST_F(SettingsFile, RecordSignInKeepsAMatchingEntryAndAppendsNewOnesTrimmed) {
    Settings::record_sign_in(" https://mail.example.com ", " Me@Example.com ", true);
    auto s = Settings::load();
    EXPECT_EQ(s.server, " https://mail.example.com ");
    EXPECT_EQ(s.email, " Me@Example.com ");
    ASSERT_EQ(s.accounts.size(), 1u);
    EXPECT_EQ(s.accounts[0], (SavedAccount{"https://mail.example.com", "Me@Example.com"}));

    // This is the saved mailbox in another spelling. The entry keeps its first form and no second
    // one is added, but the current email and the keep_signed_in choice follow the new sign-in.
    Settings::record_sign_in("mail.example.com/", "me@example.com", false);
    s = Settings::load();
    EXPECT_EQ(s.accounts.size(), 1u);
    EXPECT_EQ(s.accounts[0].email, "Me@Example.com");
    EXPECT_EQ(s.email, "me@example.com");
    EXPECT_FALSE(s.keep_signed_in);

    Settings::record_sign_in("other.test", "x@other.test", true);
    s = Settings::load();
    ASSERT_EQ(s.accounts.size(), 2u);
    EXPECT_EQ(s.accounts[1], (SavedAccount{"other.test", "x@other.test"}));
}

TEST_F(SettingsFile, RemoveAccountMovesTheCurrentMailbox) {
    Settings::record_sign_in("a.test", "a@a.test", true);
    Settings::record_sign_in("b.test", "b@b.test", true);
    // Makes a.test current again without adding an entry, so the list is still a, b.
    Settings::record_sign_in("a.test", "a@a.test", true);
    // Added through update because record_sign_in would recognise the mailbox and keep a single
    // entry.
    Settings::update([](Settings& s) { s.accounts.push_back({"https://a.test/", "A@a.test"}); });

    Settings::remove_account("b.test", "b@b.test");  // another mailbox: the current one stays
    auto s = Settings::load();
    EXPECT_EQ(s.email, "a@a.test");
    // Removing b leaves both spellings of a.
    ASSERT_EQ(s.accounts.size(), 2u);

    Settings::record_sign_in("c.test", "c@c.test", true);
    Settings::record_sign_in("a.test", "a@a.test", true);
    Settings::remove_account("a.test", "a@a.test");  // the current one, duplicates included
    s = Settings::load();
    // Both spellings of a are removed in one call. c is what remains, so it becomes the current
    // mailbox.
    ASSERT_EQ(s.accounts.size(), 1u);
    EXPECT_EQ(s.server, "c.test");
    EXPECT_EQ(s.email, "c@c.test");

    Settings::remove_account("c.test", "c@c.test");  // the last one: the names stay
    s = Settings::load();
    EXPECT_TRUE(s.accounts.empty());
    EXPECT_EQ(s.email, "c@c.test");
}

// Setting and saving do not check the delay, so 15 reaches the file as it is; the mapping to 10
// happens when the file is read.
TEST_F(SettingsFile, UndoDelayIsWrittenUncheckedAndReadMapped) {
    Settings::update([](Settings& s) { s.undo_seconds = 15; });
    EXPECT_NE(read_all(path).find("\"undo_seconds\": 15,"), std::string::npos);
    EXPECT_EQ(Settings::load().undo_seconds, 10u);
}

}  // namespace
}  // namespace velmor::config
