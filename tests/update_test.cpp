/*
 * Exercises the updater: how version strings are parsed and ranked, how the release feed's JSON
 * becomes a Manifest or an exact error text, and which listed file is picked and accepted as a
 * download. The cases are largely table rows or short sequences fed to one free function, so a new
 * rule usually needs just a new row. Manifest::deserialize yields the ReleaseFile entries that
 * pick_release_file and matches_release work on. The tests share no state but the constant
 * file_json; the one for the feed address also changes the process environment and clears its
 * variable again at the end.
 */
#include "update.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace velmor::update {
namespace {

// An unreadable version loses on both sides of the comparison, so it can neither be offered as an
// update nor make 99.0.0 look like one. The rows hold a capital V, two or four parts, empty parts,
// build metadata, a number one past the 64-bit range, a minus sign, an inner blank, and a bare or
// doubled plus.
TEST(Versions, UnusableFormsAreNeverNewerNorOlder) {
    for (const char* bad : {"V0.12.0", "0.12", "0.12.0.1", "0.12.0.", "0..12", "", "0.12.0+build.5",
                            "18446744073709551616.0.0", "1.2.-3", "1.2.3 4", "+.1.1", "1.2.++3"}) {
        EXPECT_FALSE(parse_version(bad)) << bad;
        EXPECT_FALSE(is_newer_version(bad, "0.11.1")) << bad;
        EXPECT_FALSE(is_newer_version("99.0.0", bad)) << bad;
    }
}

// Blanks around the version, leading zeros and a single plus are accepted in the three numbers. A
// trailing dash makes a pre-release with one empty text piece: below the release 1.0.0 and below
// "a", but above the numeric 0. Text ranks by byte value, so "alpha" beats "Beta" ('a' is 97, 'B'
// is 66). Equal numbers written differently, 01 and 1, are newer in neither direction.
TEST(Versions, RankingTable) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    } cases[] = {
        {" 0.12.0\n", "0.11.1", true},       {"0.11.1", "0.11.1", false},
        {"0.11.0", "0.11.1", false},         {"0.10.9", "0.11.1", false},
        {"1.0.0", "0.11.1", true},           {"0.11.2-beta.1", "0.11.1", true},
        {"0.11.1-beta.1", "0.11.1", false},  {"0.11.1", "0.11.1-beta.1", true},
        {"00.012.0000", "0.11.1", true},     {"+0.+12.+0", "0.11.1", true},
        {"1.0.0-01", "1.0.0-1", false},      {"1.0.0-1", "1.0.0-01", false},
        {"1.0.0", "1.0.0-", true},           {"1.0.0-a", "1.0.0-", true},
        {"1.0.0-", "1.0.0-0", true},         {"1.0.0-rc", "1.0.0-RC", true},
        {"1.0.0-alpha", "1.0.0-Beta", true}, {"1.0.0-18446744073709551616", "1.0.0-18446744073709551615", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_newer_version(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

// Each chain runs from oldest to newest. Numbers compare by value, so 2 comes before 10, and
// "beta.2" before "beta.11"; a number ranks below text, and a chain that goes on ranks above its
// own beginning.
TEST(Versions, PrereleaseChainsAscend) {
    const std::vector<std::vector<const char*>> chains = {
        {"1.0.0-1", "1.0.0-2", "1.0.0-10", "1.0.0-a"},
        {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
         "1.0.0-rc.1", "1.0.0"},
    };
    for (const auto& chain : chains)
        for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
            // Both directions are checked, since a comparison that said yes to everything would
            // pass the first line alone.
            EXPECT_TRUE(is_newer_version(chain[i + 1], chain[i])) << chain[i + 1] << " > " << chain[i];
            EXPECT_FALSE(is_newer_version(chain[i], chain[i + 1])) << chain[i] << " < " << chain[i + 1];
        }
}

// The pre-release is split at its dots and empty pieces are kept: "rc..1" gives "rc", an empty
// text piece and the number 1.
TEST(Versions, PrereleasePieces) {
    auto v = parse_version("1.0.0-rc..1");
    // Asserted because the lines below dereference both the version and its pre-release.
    ASSERT_TRUE(v && v->pre);
    ASSERT_EQ(v->pre->size(), 3u);
    EXPECT_EQ((*v->pre)[0].text, "rc");
    EXPECT_FALSE((*v->pre)[1].numeric);
    EXPECT_EQ((*v->pre)[1].text, "");
    EXPECT_TRUE((*v->pre)[2].numeric);
    // The first dash alone starts the pre-release; the second belongs to the text, so "rc-1" stays
    // one piece.
    auto dashed = parse_version("1.0.0-rc-1");
    ASSERT_TRUE(dashed && dashed->pre);
    ASSERT_EQ(dashed->pre->size(), 1u);
    EXPECT_EQ((*dashed->pre)[0].text, "rc-1");
    // Pins the program's own version: whoever raises running_version has to change this line too.
    EXPECT_EQ(running_version, "0.11.1");
}

// One complete, valid entry. The size cases below cut into this text by looking for "size":5, so
// that spelling and the single digit must stay.
constexpr const char* file_json =
    R"({"platform":"linux","arch":"x64","kind":"deb","name":"v.deb","url":"https://h/v.deb","sha256":"ab","size":5})";

TEST(ReleaseFeed, ReaderTable) {
    // Puts the text inside the files array of a version 1.0.0 manifest. It may be several entries
    // joined by commas, as in the row whose second entry lacks its url.
    auto with_file = [](std::string file) { return std::string(R"({"version":"1.0.0","files":[)") + file + "]}"; };
    // Unknown fields are skipped and files may be left out, but not null. Field names are matched
    // exactly, so "Platform" counts as a missing `platform`. With platform and url both absent,
    // platform is the one reported. Blanks may follow the closing brace, another value may not.
    struct Case {
        std::string text;
        std::string error;  // empty: read
    } cases[] = {
        {R"({"version":"1.0.0"})", ""},
        {R"({"version":"1.0.0","files":[]})", ""},
        {R"({"files":[],"notes":{"a":[1,2]},"version":"1.0.0","date":null})", ""},
        {with_file(file_json), ""},
        {with_file(R"({"size":0,"sha256":"","url":"","name":"","kind":"","arch":"","platform":"","extra":1})"), ""},
        {with_file(
             R"({"platform":"l","arch":"x","kind":"k","name":"n","url":"u","sha256":"s","size":18446744073709551615})"),
         ""},
        {R"({"version":"1.0.0"}  )"
         "\r\n\t",
         ""},
        {R"({"files":[]})", "missing field `version`"},
        {R"({"version":"1.0.0","files":null})", "invalid type or value for `files`"},
        {R"({"version":1})", "invalid type or value for `version`"},
        {R"({"version":"1","version":"1"})", "duplicate field `version`"},
        {R"({"version":"1","files":[],"files":[]})", "duplicate field `files`"},
        {with_file(R"({"platform":"l","arch":"x","kind":"k","name":"n","url":"u","size":1})"),
         "missing field `sha256`"},
        {with_file(R"({"Platform":"l","arch":"x","kind":"k","name":"n","url":"u","sha256":"s","size":1})"),
         "missing field `platform`"},
        {with_file(R"({"arch":"x","kind":"k","name":"n","sha256":"s","size":1})"), "missing field `platform`"},
        {with_file(std::string(file_json) + "," +
                   R"({"platform":"l","arch":"x","kind":"k","name":"n","sha256":"s","size":1})"),
         "missing field `url`"},
        {with_file(
             R"({"platform":"l","platform":"l","arch":"x","kind":"k","name":"n","url":"u","sha256":"s","size":1})"),
         "duplicate field `platform`"},
        {R"({"version":"1"} {})", "syntax error or trailing characters"},
        {R"({"version":"1"} x)", "syntax error or trailing characters"},
    };
    // A size must be written as a plain unsigned 64-bit integer: 1e3 is refused though its value
    // is whole, and so is 18446744073709551616, one past the largest, which a row above accepts.
    for (const char* size : {"-1", "1.5", "1e3", "\"5\"", "null", "18446744073709551616"}) {
        std::string f = file_json;
        // The key with its quotes and colon is 7 characters long, so the position found plus 7 is
        // the digit 5, which is replaced: "1.5" gives "size":1.5.
        f.replace(f.find("\"size\":5") + 7, 1, size);
        auto result = Manifest::deserialize(with_file(f));
        ASSERT_FALSE(result) << size;
        EXPECT_EQ(result.error(), "invalid type or value for `size`") << size;
    }
    for (const auto& c : cases) {
        auto result = Manifest::deserialize(c.text);
        if (c.error.empty()) {
            EXPECT_TRUE(result) << c.text << ": " << (result ? "" : result.error());
        } else {
            ASSERT_FALSE(result) << c.text;
            EXPECT_EQ(result.error(), c.error) << c.text;
        }
    }
    auto read = Manifest::deserialize(with_file(file_json));
    ASSERT_TRUE(read);
    // The order of the fields in this initializer follows the struct, not the JSON, and comparing
    // whole entries shows that no two fields were swapped.
    EXPECT_EQ(read->files.at(0), (ReleaseFile{"linux", "x64", "deb", "v.deb", "https://h/v.deb", "ab", 5}));
}

// The machine names x86_64 and aarch64 stand for x64 and arm64 in the feed, and "universal" fits
// any machine. No match gives a null pointer.
TEST(ReleaseFiles, PickForThisSystem) {
    std::vector<ReleaseFile> files = {
        {"linux", "x64", "deb", "a", "http://h/a", "", 1},  // plain http is never picked
        {"Linux", "x64", "deb", "b", "https://h/b", "", 1},  // case matters
        {"linux", "x64", "DEB", "c", "https://h/c", "", 1},
        {"linux", "universal", "AppImage", "d", "https://h/d", "", 1},
        {"linux", "x64", "deb", "e", "https://h/e", "", 1},
        {"linux", "arm64", "deb", "f", "https://h/f", "", 1},
    };
    // Of the first five entries only e fits: a is plain http, b and c differ in case, and d is of
    // another kind.
    EXPECT_EQ(pick_release_file(files, "linux", "x86_64", false)->name, "e");
    EXPECT_EQ(pick_release_file(files, "linux", "x86_64", true)->name, "d");
    EXPECT_EQ(pick_release_file(files, "linux", "aarch64", false)->name, "f");
    // The universal entry d does not help here, because it is an AppImage and the last argument
    // asks for none.
    EXPECT_EQ(pick_release_file(files, "linux", "riscv64", false), nullptr);
    EXPECT_EQ(pick_release_file(files, "plan9", "x86_64", false), nullptr);
    // The exact x64 entry has the kind "EXE", which is not "exe", so the universal one is left.
    // The last argument, true here, does not turn the choice to an AppImage on this platform.
    files = {{"windows", "universal", "exe", "w", "https://h/w", "", 1},
             {"windows", "x64", "EXE", "W", "https://h/W", "", 1}};
    EXPECT_EQ(pick_release_file(files, "windows", "x86_64", true)->name, "w");
}

TEST(ReleaseFiles, BodyMustMatchSizeAndHash) {
    // SHA-256 of "hello"
    const std::string hash = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
    ReleaseFile file{"linux", "x64", "deb", "n", "https://h/n", hash, 5};
    EXPECT_TRUE(matches_release("hello", file));
    std::string upper = hash;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The hash is compared without regard to letter case or to blanks around it.
    file.sha256 = upper + "\n";
    EXPECT_TRUE(matches_release("hello", file));
    // 63 digits: a shortened hash never counts as a match.
    file.sha256 = hash.substr(1);
    EXPECT_FALSE(matches_release("hello", file));
    file.sha256 = hash;
    EXPECT_FALSE(matches_release("hello!", file));
    EXPECT_FALSE(matches_release("hell", file));
}

TEST(ReleaseFeed, AddressFromTheEnvironment) {
    ::unsetenv("VELMOR_MAIL_UPDATES_URL");
    // Read while the variable is unset, so that the blank values below can be compared with it.
    const std::string fallback = feed_address();
    EXPECT_TRUE(fallback.starts_with("https://"));
    EXPECT_TRUE(fallback.ends_with("/desktop/latest.json"));
    for (const char* blank : {"", "  \t "}) {
        ::setenv("VELMOR_MAIL_UPDATES_URL", blank, 1);
        EXPECT_EQ(feed_address(), fallback);
    }
    ::setenv("VELMOR_MAIL_UPDATES_URL", " http://127.0.0.1:9/feed ", 1);
    // A value that is not blank is taken as it stands, with the spaces around it.
    EXPECT_EQ(feed_address(), " http://127.0.0.1:9/feed ");
    ::unsetenv("VELMOR_MAIL_UPDATES_URL");
}

}  // namespace
}  // namespace velmor::update
