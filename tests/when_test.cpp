/*
 * Checks the reading and writing of UTC timestamps, the offset and wall-clock lookups of zones,
 * and the choice and temporary replacement of the system zone. Expected instants are built from
 * UTC fields by one helper, so a parsed or converted value is compared with a point in time and
 * not with text. The named zones come from the tz database, which has to be present on the
 * machine. The system zone is state shared across the process, so the override tests also check
 * that it is put back.
 */
#include <gtest/gtest.h>

#include "when.h"

namespace velmor::when {
namespace {

using namespace std::chrono;

// Takes the fields as UTC and adds the time of day as durations, so nothing here rejects or wraps
// an hour or second out of range.
Instant at(int y, unsigned m, unsigned d, int hh, int mm, int ss) {
    return Instant{date::sys_days{date::year{y} / date::month{m} / date::day{d}} + hours{hh} + minutes{mm} +
                   seconds{ss}};
}

struct Rfc3339Case {
    const char* text;
    // Empty means the parser must refuse the text.
    std::optional<Instant> instant;
};

TEST(Rfc3339, ReadsTheFormsOfTheStandard) {
    // An offset is subtracted to reach UTC: 00:30 at -02:30 is 03:00Z. Fraction digits past the
    // ninth are dropped, and second 60 runs on into the next minute, here the new year.
    const Rfc3339Case cases[] = {
        {"2026-03-09T14:05:00Z", at(2026, 3, 9, 14, 5, 0)},
        {"2026-03-09t14:05:00z", at(2026, 3, 9, 14, 5, 0)},
        {"2026-03-09 14:05:00Z", at(2026, 3, 9, 14, 5, 0)},
        {"2026-03-09T14:05:00+01:00", at(2026, 3, 9, 13, 5, 0)},
        {"2026-03-09T00:30:00-02:30", at(2026, 3, 9, 3, 0, 0)},
        {"2026-03-09T14:05:00.25Z", at(2026, 3, 9, 14, 5, 0) + milliseconds{250}},
        {"2026-03-09T14:05:00.1234567891Z", at(2026, 3, 9, 14, 5, 0) + nanoseconds{123456789}},
        {"2016-12-31T23:59:60Z", at(2017, 1, 1, 0, 0, 0)},
        {"2024-02-29T00:00:00Z", at(2024, 2, 29, 0, 0, 0)},
        {"2025-02-29T00:00:00Z", std::nullopt},
        // Outside what 64-bit nanoseconds hold.
        {"0226-03-09 14:05:00.0520+23:59", std::nullopt},
        {"9999-12-31T23:59:59Z", std::nullopt},
        {"2200-01-01T00:00:00Z", at(2200, 1, 1, 0, 0, 0)},
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-03-09T24:00:00Z", std::nullopt},
        {"2026-03-09T14:05Z", std::nullopt},
        {"2026-03-09T14:05:00", std::nullopt},
        {"2026-03-09T14:05:00.Z", std::nullopt},
        {"2026-03-09T14:05:00+0100", std::nullopt},
        {"2026-03-09T14:05:00Z ", std::nullopt},
        {"2026-03-09", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_rfc3339(c.text), c.instant) << c.text;
}

TEST(UtcText, WholeSecondsWithZ) {
    // The 999 ms are cut off; rounding would give 14:05:08.
    EXPECT_EQ(utc_text(at(2026, 3, 9, 14, 5, 7) + milliseconds{999}), "2026-03-09T14:05:07Z");
    EXPECT_EQ(utc_text(Instant{}), "1970-01-01T00:00:00Z");
}

TEST(Zone, OffsetsAndDaylightSavingLookups) {
    auto berlin = Zone::named("Europe/Berlin");
    // Stops the test here, since the lines below dereference the optional.
    ASSERT_TRUE(berlin) << "tzdata is missing";
    EXPECT_EQ(berlin->name(), "Europe/Berlin");
    EXPECT_EQ(berlin->offset_at(at(2026, 1, 15, 12, 0, 0)), hours{1});
    EXPECT_EQ(berlin->offset_at(at(2026, 7, 15, 12, 0, 0)), hours{2});
    // 2026-03-29 02:30 does not exist in Berlin; 2026-10-25 02:30 occurs twice.
    auto wall = [](Instant i) { return WallTime{i.time_since_epoch()}; };
    // The helper above relabels the UTC fields as a wall-clock reading, with no conversion.
    EXPECT_EQ(berlin->instant_of(wall(at(2026, 3, 29, 2, 30, 0))), std::nullopt);
    // The earlier 02:30 still has the summer offset of two hours, hence 00:30Z.
    EXPECT_EQ(berlin->instant_of(wall(at(2026, 10, 25, 2, 30, 0))), at(2026, 10, 25, 0, 30, 0));
    EXPECT_EQ(berlin->instant_of(wall(at(2026, 7, 1, 8, 0, 0))), at(2026, 7, 1, 6, 0, 0));

    Zone plus8 = Zone::fixed(hours{8});
    EXPECT_EQ(plus8.name(), "+08:00");
    // The sign covers hours and minutes together: -150 minutes is -(2 h 30 min).
    EXPECT_EQ(Zone::fixed(-minutes{150}).name(), "-02:30");
    EXPECT_EQ(Zone::utc().name(), "UTC");
    EXPECT_EQ(plus8.instant_of(wall(at(2026, 7, 1, 8, 0, 0))), at(2026, 7, 1, 0, 0, 0));
    EXPECT_FALSE(Zone::named("Nowhere/Atlantis"));
}

TEST(Zone, ChoiceFromTheTzVariable) {
    EXPECT_EQ(choose_zone("Asia/Tokyo").name(), "Asia/Tokyo");
    EXPECT_EQ(choose_zone(":America/New_York").name(), "America/New_York");
    // Anything else falls back to the system's zone, whatever it is here.
    const std::string system = choose_zone(nullptr).name();
    EXPECT_EQ(choose_zone("").name(), system);
    // A POSIX rule string is not taken as a zone, even though it is a valid form for TZ.
    EXPECT_EQ(choose_zone("CET-1CEST,M3.5.0,M10.5.0/3").name(), system);
    EXPECT_EQ(choose_zone("../../etc/passwd").name(), system);
}

TEST(Zone, OverrideReplacesTheSystemZoneWhileAlive) {
    Zone before = system_zone();
    {
        ZoneOverride shanghai(Zone::fixed(hours{8}));
        auto local = LocalDateTime::local(at(2026, 3, 9, 23, 30, 0));
        EXPECT_EQ(local.offset, hours{8});
        // 23:30Z plus eight hours passes midnight, to 07:30 on 10 March.
        EXPECT_EQ(hour_minute_text(local), "07:30");
        {
            ZoneOverride utc(Zone::utc());
            EXPECT_EQ(system_zone(), Zone::utc());
        }
        // Ending the inner override brings back the outer one, not the original zone.
        EXPECT_EQ(system_zone(), Zone::fixed(hours{8}));
    }
    EXPECT_EQ(system_zone(), before);
}

TEST(LocalDateTime, OrdersByInstant) {
    // The wall clocks read 19:00 and 11:00, the reverse of the true order, so comparing local
    // readings would fail here.
    auto early = LocalDateTime::in_zone(at(2026, 1, 1, 10, 0, 0), Zone::fixed(hours{9}));
    auto late = LocalDateTime::in_zone(at(2026, 1, 1, 11, 0, 0), Zone::utc());
    EXPECT_LT(early, late);
    EXPECT_EQ(hour_minute_text(early), "19:00");
}

}  // namespace
}  // namespace velmor::when
