/*
 * Checks how a typed search line turns into a mail filter and a folder name, and how the readers
 * for dates, ages and sizes and the folder lookup behave on their own. Most tests walk a table of
 * inputs and expected results. Filters are compared as JSON text, so the order of conditions
 * matters as well as their content. The current time is passed in and the time zone is overridden,
 * which keeps the expected instants independent of the machine. An operand that its reader refuses
 * is no error in a query: the token is searched as plain text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/json.h"
#include "search.h"

namespace velmor::search {
namespace {

using namespace std::chrono;

// Relative ages count back from this very instant and not from a midnight, so newer_than:7d gives
// 2026-11-03 at the same 06:00 UTC.
const when::Instant now = when::Instant{date::sys_days{date::year{2026} / 11 / 10} + hours{6}};

// "none" stands for a query without a filter, such as a blank one or one that holds nothing but
// in: tokens.
std::string filter_of(std::string_view query) {
    auto parsed = parse_search_at(query, now);
    return parsed.filter ? json::write(*parsed.filter) : "none";
}

// With a fixed zone eight hours ahead of UTC, a typed date starts at 16:00 UTC on the day before:
// after:2026-11-01 becomes 2026-10-31T16:00:00Z.
class SearchParser : public ::testing::Test {
protected:
    when::ZoneOverride zone_{when::Zone::fixed(hours{8})};
};

TEST_F(SearchParser, Filters) {
    struct Case {
        const char* query;
        const char* filter;
    };
    // Plain words are gathered into one text condition that comes first wherever they were typed;
    // the other conditions follow in typed order. In "-a is:unread b -c in:x d" that gives "b d",
    // then the unread test, then a NOT for a and another for c, while in:x adds nothing. A single
    // condition is not wrapped in an AND. Quotes join rather than split, so a"b c"d reads as "ab
    // cd".
    const Case cases[] = {
        {"", "none"},
        {" \t\u3000 ", "none"},
        {R"("")", "none"},
        {"hello world", R"({"text":"hello world"})"},
        {"hello\u3000world", R"({"text":"hello world"})"},
        {R"("hello world")", R"({"text":"hello world"})"},
        {R"("abc def)", R"({"text":"abc def"})"},
        {R"(a"b c"d)", R"({"text":"ab cd"})"},
        {"FROM:News", R"({"from":"News"})"},
        {"to:a cc:b bcc:c Subject:d body:e",
         R"({"operator":"AND","conditions":[{"to":"a"},{"cc":"b"},{"bcc":"c"},{"subject":"d"},{"body":"e"}]})"},
        {"-", R"({"text":"-"})"},
        {"from:", R"({"text":"from:"})"},
        {":x", R"({"text":":x"})"},
        {"label:x", R"({"text":"label:x"})"},
        {"subject:re:hello", R"({"subject":"re:hello"})"},
        {"-from:news", R"({"operator":"NOT","conditions":[{"from":"news"}]})"},
        {"--x", R"({"operator":"NOT","conditions":[{"text":"-x"}]})"},
        {"-from:", R"({"operator":"NOT","conditions":[{"text":"from:"}]})"},
        {"is:UNREAD", R"({"notKeyword":"$seen"})"},
        {"is:read", R"({"hasKeyword":"$seen"})"},
        {"is:Seen", R"({"hasKeyword":"$seen"})"},
        {"is:flagged", R"({"hasKeyword":"$flagged"})"},
        {"is:starred", R"({"hasKeyword":"$flagged"})"},
        {"is:replied", R"({"hasKeyword":"$answered"})"},
        {"is:answered", R"({"hasKeyword":"$answered"})"},
        {"is:draft", R"({"hasKeyword":"$draft"})"},
        {"-is:read", R"({"operator":"NOT","conditions":[{"hasKeyword":"$seen"}]})"},
        {"is:pinned", R"({"text":"is:pinned"})"},
        {"has:Attachments", R"({"hasAttachment":true})"},
        {"has:file", R"({"hasAttachment":true})"},
        {"has:pdf", R"({"text":"has:pdf"})"},
        {"larger:5M", R"({"minSize":5242880})"},
        {"size:1.5kb", R"({"minSize":1536})"},
        {"smaller:200K", R"({"maxSize":204800})"},
        {"size:-1", R"({"text":"size:-1"})"},
        {"larger:nan", R"({"text":"larger:nan"})"},
        {"newer_than:7d", R"({"after":"2026-11-03T06:00:00Z"})"},
        {"newer:1w", R"({"after":"2026-11-03T06:00:00Z"})"},
        {"older_than:1m", R"({"before":"2026-10-11T06:00:00Z"})"},
        {"older:-1d", R"({"before":"2026-11-11T06:00:00Z"})"},
        {"newer_than:7", R"({"text":"newer_than:7"})"},
        {"older_than:300y", R"({"before":"1727-01-22T06:00:00Z"})"},
        {"newer_than:-200y", R"({"after":"2226-09-23T06:00:00Z"})"},
        // Beyond the range of an instant (1678 to 2262) the token is searched as text.
        {"older_than:400y", R"({"text":"older_than:400y"})"},
        {"newer_than:-300y", R"({"text":"newer_than:-300y"})"},
        {"older_than:106751991167d", R"({"text":"older_than:106751991167d"})"},
        {"after:2026-11-01", R"({"after":"2026-10-31T16:00:00Z"})"},
        {"after:2026-11-1", R"({"after":"2026-10-31T16:00:00Z"})"},
        {"since:2026/11/01", R"({"after":"2026-10-31T16:00:00Z"})"},
        {"before:2026-11-08", R"({"before":"2026-11-07T16:00:00Z"})"},
        {"after:yesterday", R"({"text":"after:yesterday"})"},
        {"after:2026-02-30", R"({"text":"after:2026-02-30"})"},
        {"in:a in:b", "none"},
        {"-in:trash", R"({"operator":"NOT","conditions":[{"text":"in:trash"}]})"},
        {"from:news report -draft", R"({"operator":"AND","conditions":[{"text":"report"},{"from":"news"},)"
                                    R"({"operator":"NOT","conditions":[{"text":"draft"}]}]})"},
        {"-a is:unread b -c in:x d",
         R"({"operator":"AND","conditions":[{"text":"b d"},{"notKeyword":"$seen"},)"
         R"({"operator":"NOT","conditions":[{"text":"a"}]},{"operator":"NOT","conditions":[{"text":"c"}]}]})"},
        {"a\xff b", "{\"text\":\"a\xEF\xBF\xBD b\"}"},
    };
    // The last case holds a byte that is not valid UTF-8; it must come out as the replacement
    // character U+FFFD for the filter to be valid JSON text.
    for (const auto& c : cases) EXPECT_EQ(filter_of(c.query), c.filter) << c.query;
}

TEST_F(SearchParser, Folders) {
    // When several folders are given, the last one wins.
    EXPECT_EQ(parse_search_at("in:a in:b", now).folder, "b");
    EXPECT_EQ(parse_search_at(R"(in:"Work / Projects" report)", now).folder, "Work / Projects");
    EXPECT_EQ(parse_search_at("FOLDER:Archive", now).folder, "Archive");
    // A negated in: selects no folder. The Filters table shows the same query becoming a NOT
    // around the text "in:trash".
    EXPECT_EQ(parse_search_at("-in:trash", now).folder, std::nullopt);
    EXPECT_EQ(parse_search_at("in:", now).folder, std::nullopt);
    EXPECT_EQ(parse_search_at("hello", now).folder, std::nullopt);
}

TEST(SearchOperands, Dates) {
    when::ZoneOverride zone(when::Zone::fixed(hours{8}));
    const when::Instant start = when::Instant{date::sys_days{date::year{2026} / 10 / 31} + hours{16}};
    // Month and day may have one digit, slashes may replace hyphens, and blanks around the date
    // are ignored. A time of day, a missing day or a two-digit year is refused.
    for (const char* text : {"2026-11-01", "2026-11-1", "2026/11/01", "2026/11/1", " 2026-11-01 "}) {
        EXPECT_EQ(parse_search_date(text), start) << text;
    }
    for (const char* text : {"2026-11-01 10:00", "2026-11", "yesterday", "2026.11.01", "", "2026-13-01", "26/1/9"}) {
        EXPECT_FALSE(parse_search_date(text)) << text;
    }
    // Chile moves its clocks from 00:00 to 01:00: that midnight does not exist.
    auto santiago = when::Zone::named("America/Santiago");
    ASSERT_TRUE(santiago);
    when::ZoneOverride chile(*santiago);
    EXPECT_FALSE(parse_search_date("2026-09-06"));
    // On the day before the change Chile is four hours behind UTC, so local midnight is 04:00 UTC.
    EXPECT_EQ(parse_search_date("2026-09-05"), when::Instant{date::sys_days{date::year{2026} / 9 / 5} + hours{4}});
}

// An age is a whole number with an optional sign, directly followed by one unit letter in either
// case. Units have fixed lengths: a month is 30 days (2592000 seconds) and a year 365 days
// (31536000 seconds), whatever the calendar says.
TEST(SearchOperands, Ages) {
    struct Case {
        const char* text;
        std::optional<long long> seconds;
    };
    // The limit comes from milliseconds in 64 bits: 106751991167 days are 9223372036828800000 ms,
    // which still fits, and one more day does not. Fitting here is not enough for a query, where
    // the same age is searched as text because the resulting instant would be out of range.
    const Case cases[] = {
        {"7d", 604800},
        {"2W", 1209600},
        {"1m", 2592000},
        {"1y", 31536000},
        {" 3d ", 259200},
        {"+2d", 172800},
        {"-1d", -86400},
        {"0d", 0},
        {"7", {}},
        {"7 d", {}},
        {"7days", {}},
        {"d", {}},
        {"+d", {}},
        {"-d", {}},
        {"+-1d", {}},
        {"1.5d", {}},
        {"", {}},
        {"0x10d", {}},
        {"9223372036854775807d", {}},
        {"106751991167d", 106751991167LL * 86400},  // the last day count a millisecond span holds
        {"106751991168d", {}},
        {"-106751991168d", {}},
    };
    for (const auto& c : cases) {
        auto age = parse_search_age(c.text);
        if (c.seconds) {
            // ASSERT ends the test on a missing age, so the next line does not dereference an
            // empty optional.
            ASSERT_TRUE(age) << c.text;
            EXPECT_EQ(age->count(), *c.seconds) << c.text;
        } else {
            EXPECT_FALSE(age) << c.text;
        }
    }
}

// Units are powers of 1024, so "1.5kb" is 1.5 * 1024 = 1536, and a fraction of a byte is cut off:
// "0.9" gives 0. Unlike an age, a size may have no unit or a blank before it.
TEST(SearchOperands, Sizes) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> bytes;
    };
    // Results must stay below 2^53 = 9007199254740992, and the limit applies after the unit:
    // 8388608G is 2^23 * 2^30 = 2^53 and is refused.
    const Case cases[] = {
        {"5M", 5242880},
        {"200K", 204800},
        {"1.5kb", 1536},
        {"10", 10},
        {"10b", 10},
        {"2G", 2147483648},
        {"1e3", 1000},
        {"1e3K", 1024000},
        {"5 M", 5242880},
        {"+5", 5},
        {"0.9", 0},
        {"-0", 0},
        {"B", {}},
        {"", {}},
        {"M", {}},
        {"-1", {}},
        {"nan", {}},
        {"inf", {}},
        {"5X", {}},
        {"0x10", {}},
        {"9007199254740991", 9007199254740991},
        {"9007199254740992", {}},
        {"8388608G", {}},
        {"1 2", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_search_size(c.text), c.bytes) << c.text;
}

// A folder is found by a word for its role, by its path or by the last segment of its path.
// Entries hold the id, the path as displayed and the role, so "DELETED" finds the folder with the
// role trash although it is called Papierkorb.
TEST(ResolveSearchFolder, RolesPathsAndSegments) {
    const std::vector<FolderSearchEntry> folders = {
        {"inbox", "Inbox", "inbox"},
        {"spam-named", "Spam", std::nullopt},
        {"work", "Work", std::nullopt},
        {"projects", "Work / Projects", std::nullopt},
        {"junk", "Bulk Mail", "junk"},
        {"bin", "Papierkorb", "trash"},
        {"other-projects", "Clients / Projects", std::nullopt},
        {"greek", "ΣΧΟΛΕΊΟ", std::nullopt},
        {"slash", "a/b", std::nullopt},
    };
    struct Case {
        const char* name;
        std::optional<std::string> id;
    };
    // Paths compare without regard to case or to blanks around the slash, which is why
    // "work/projects" finds "Work / Projects". The Greek name needs case folding beyond ASCII.
    const Case cases[] = {
        {"Trash", "bin"},
        {"bin", "bin"},
        {"DELETED", "bin"},
        {"papierkorb", "bin"},
        {"spam", "junk"},  // a role beats a folder named Spam
        {"Junk", "junk"},
        {"bulk mail", "junk"},
        {"Work / Projects", "projects"},
        {"work/projects", "projects"},
        {"  WORK / PROJECTS ", "projects"},
        {"projects", "projects"},  // the first of two equal last segments
        {"clients/projects", "other-projects"},
        {"σχολείο", "greek"},
        {"a/b", "slash"},
        {"inbox", "inbox"},
        {"archive", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_search_folder(c.name, folders), c.id) << c.name;
    // Without folders even a role word resolves to nothing; no id is made up from the role.
    EXPECT_EQ(resolve_search_folder("inbox", {}), std::nullopt);
}

}  // namespace
}  // namespace velmor::search
