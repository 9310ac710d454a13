#include <gtest/gtest.h>

#include "when.h"

namespace velmor::when {
namespace {

using namespace std::chrono;

Instant utc(int y, unsigned m, unsigned d, int hh, int mm, int ss = 0) {
    return Instant{date::sys_days{date::year{y} / date::month{m} / date::day{d}} + hours{hh} + minutes{mm} +
                   seconds{ss}};
}

Zone named(const char* name) {
    auto zone = Zone::named(name);
    EXPECT_TRUE(zone) << name;
    return zone ? *zone : Zone::utc();
}

// Wall-clock readings in a zone eight hours ahead of UTC.
class EastZone : public ::testing::Test {
protected:
    ZoneOverride zone_{Zone::fixed(hours{8})};
    static LocalDateTime local(int y, unsigned m, unsigned d, int hh, int mm) {
        return LocalDateTime::local(utc(y, m, d, hh, mm) - hours{8});
    }
};

TEST_F(EastZone, DayLabels) {
    struct Case {
        LocalDateTime day, now;
        const char* english;
        const char* chinese;
    };
    const Case cases[] = {
        {local(2026, 3, 10, 0, 0), local(2026, 3, 10, 9, 0), "Today", "今天"},
        {local(2026, 3, 9, 23, 59), local(2026, 3, 10, 0, 0), "Yesterday", "昨天"},
        {local(2026, 3, 9, 0, 1), local(2026, 3, 10, 23, 59), "Yesterday", "昨天"},
        {local(2026, 3, 8, 23, 59), local(2026, 3, 10, 0, 0), "March 8", "3月8日"},
        {local(2025, 12, 31, 12, 0), local(2026, 1, 1, 8, 0), "Yesterday", "昨天"},
        {local(2026, 1, 1, 12, 0), local(2026, 12, 31, 8, 0), "January 1", "1月1日"},
        {local(2025, 12, 31, 12, 0), local(2026, 12, 31, 8, 0), "December 31, 2025", "2025年12月31日"},
        {local(2025, 12, 30, 12, 0), local(2026, 1, 1, 8, 0), "December 30, 2025", "2025年12月30日"},
        {local(2027, 1, 5, 12, 0), local(2026, 12, 31, 8, 0), "January 5, 2027", "2027年1月5日"},
        {local(2026, 12, 31, 12, 0), local(2026, 12, 30, 8, 0), "December 31", "12月31日"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(day_label(c.day, c.now, true), c.english);
        EXPECT_EQ(day_label(c.day, c.now, false), c.chinese);
    }
}

TEST_F(EastZone, FullDateTimes) {
    EXPECT_EQ(full_date_time(local(2026, 3, 9, 14, 5), true), "Mon, Mar 9, 2026 14:05");
    EXPECT_EQ(full_date_time(local(2026, 3, 9, 14, 5), false), "2026年3月9日 14:05");
    EXPECT_EQ(full_date_time(local(2026, 11, 22, 0, 7), true), "Sun, Nov 22, 2026 00:07");
    EXPECT_EQ(full_date_time(local(2026, 11, 22, 0, 7), false), "2026年11月22日 00:07");
    // Seconds and fractions are dropped, never rounded up.
    EXPECT_EQ(full_date_time(LocalDateTime::local(utc(2026, 12, 31, 15, 59, 59) + milliseconds{999}), true),
              "Thu, Dec 31, 2026 23:59");
}

TEST(LocalAtHour, DoubledAndMissingTimes) {
    ZoneOverride berlin(named("Europe/Berlin"));
    EXPECT_EQ(local_at_hour(date::year{2026} / 3 / 28, 8).instant, utc(2026, 3, 28, 7, 0));
    // 02:00 does not exist on the day clocks go forward: the hour after is taken.
    EXPECT_EQ(local_at_hour(date::year{2026} / 3 / 29, 2).instant, utc(2026, 3, 29, 1, 0));
    EXPECT_EQ(local_at_hour(date::year{2026} / 3 / 29, 2).offset, hours{2});
    // 02:00 happens twice when they go back: the earlier one.
    EXPECT_EQ(local_at_hour(date::year{2026} / 10 / 25, 2).instant, utc(2026, 10, 25, 0, 0));

    // Samoa skipped 30 December 2011 altogether: neither 08:00 nor 09:00 exist.
    ZoneOverride apia(named("Pacific/Apia"));
    EXPECT_EQ(local_at_hour(date::year{2011} / 12 / 30, 8).instant, utc(2011, 12, 30, 8, 0));
}

TEST(LaterTime, Presets) {
    ZoneOverride berlin(named("Europe/Berlin"));
    const Instant sunday = utc(2026, 3, 15, 9, 0);  // 10:00 local
    const Instant monday = utc(2026, 3, 16, 5, 0);  // 06:00 local, before 08:00
    EXPECT_EQ(later_time_at(LaterChoice::NextMonday, sunday).instant, utc(2026, 3, 16, 7, 0));
    EXPECT_EQ(later_time_at(LaterChoice::NextMonday, monday).instant, utc(2026, 3, 23, 7, 0));
    EXPECT_EQ(later_time_at(LaterChoice::TomorrowMorning, sunday).instant, utc(2026, 3, 16, 7, 0));
    EXPECT_EQ(later_time_at(LaterChoice::TomorrowAfternoon, sunday).instant, utc(2026, 3, 16, 12, 0));
    EXPECT_EQ(later_time_at(LaterChoice::InThreeHours, sunday).instant, sunday + hours{3});
    EXPECT_EQ(later_time_at(LaterChoice::InThreeDays, sunday).instant, sunday + seconds{259200});
    EXPECT_EQ(later_time_at(LaterChoice::InAWeek, sunday).instant, sunday + seconds{604800});

    // Across the change to summer time the wall clock moves on by four hours.
    auto night = later_time_at(LaterChoice::InThreeHours, utc(2026, 3, 28, 23, 30));
    EXPECT_EQ(night.instant, utc(2026, 3, 29, 2, 30));
    EXPECT_EQ(hour_minute_text(night), "04:30");
    // Half past midnight on a Sunday (local): the Monday after is the next day.
    EXPECT_EQ(later_time_at(LaterChoice::NextMonday, utc(2026, 3, 28, 23, 30)).instant, utc(2026, 3, 30, 6, 0));

    ZoneOverride apia(named("Pacific/Apia"));
    EXPECT_EQ(later_time_at(LaterChoice::TomorrowMorning, utc(2011, 12, 29, 20, 0)).instant, utc(2011, 12, 30, 8, 0));
}

TEST(ParseLaterTime, FormsAndWindow) {
    ZoneOverride berlin(named("Europe/Berlin"));
    const Instant now = utc(2026, 11, 1, 12, 0);  // 13:00 local
    const Instant nov8 = utc(2026, 11, 8, 8, 30);
    struct Case {
        const char* text;
        std::optional<Instant> expected;
    };
    const Case cases[] = {
        {"2026-11-08 09:30", nov8},
        {"2026-11-08T09:30", nov8},
        {"2026/11/08 09:30", nov8},
        {"2026-11-08 09:30:00", nov8},
        {"2026-11-8 9:30", nov8},
        {"  2026-11-08   09:30 \u3000", nov8},
        {"2026-11-08 09:30:15", nov8 + seconds{15}},
        {"2026-11-08t09:30", std::nullopt},
        {"2026-11-08", std::nullopt},
        {"09:30", std::nullopt},
        {"2026-11-08 09:30:", std::nullopt},
        {"2026-11-08 9", std::nullopt},
        {"2026-02-30 10:00", std::nullopt},
        {"2026-11-08 24:00", std::nullopt},
        {"2026-11-08 09:60", std::nullopt},
        {"2026-11-08 09:30 pm", std::nullopt},
        {"26-11-08 09:30", std::nullopt},
        {"2026-11-01 13:00:59", std::nullopt},  // 59 s ahead
        {"2026-11-01 13:01:00", now + seconds{60}},  // one minute ahead
        {"2027-11-01 13:00:00", now + seconds{31536000}},  // 365 days ahead
        {"2027-11-01 13:00:01", std::nullopt},
        {"2025-11-08 09:30", std::nullopt},  // in the past
        {"2027-03-28 02:30", std::nullopt},  // clocks go forward over it
        {"2027-10-31 02:30", utc(2027, 10, 31, 0, 30)},  // happens twice: the earlier
    };
    for (const auto& c : cases) EXPECT_EQ(parse_later_time_at(c.text, now), c.expected) << c.text;
}

// The example of the typed-time fields is one they take, whatever the hour, the zone or the
// day: late at night, at the year's end, and where the next day was skipped.
TEST(LaterTimeExample, AlwaysATimeTheFieldTakes) {
    struct Case {
        const char* zone;
        Instant now;
        const char* expected;
    };
    const Case cases[] = {
        {"Europe/Berlin", utc(2026, 12, 19, 8, 41), "2026-12-20 09:00"},
        {"Europe/Berlin", utc(2026, 12, 19, 22, 59), "2026-12-20 09:00"},  // 23:59 local
        {"Europe/Berlin", utc(2026, 12, 19, 23, 0), "2026-12-21 09:00"},  // midnight local
        {"Asia/Shanghai", utc(2026, 12, 31, 17, 0), "2027-01-02 09:00"},  // already New Year's Day there
        {"America/New_York", utc(2027, 3, 13, 15, 0), "2027-03-14 09:00"},  // clocks go forward that night
        // Samoa skipped 30 December 2011: the example falls back to a time that exists.
        {"Pacific/Apia", utc(2011, 12, 29, 20, 0), "2011-12-29 23:00"},
    };
    for (const auto& c : cases) {
        ZoneOverride zone(named(c.zone));
        const std::string example = later_time_example_at(c.now);
        EXPECT_EQ(example, c.expected) << c.zone;
        const auto read = parse_later_time_at(example, c.now);
        ASSERT_TRUE(read) << c.zone << " " << example;
        EXPECT_GT(*read, c.now) << c.zone << " " << example;
    }
}

TEST(CalendarDates, WholeTextOnly) {
    EXPECT_EQ(parse_calendar_date("2026-11-01", '-'), date::year{2026} / 11 / 1);
    EXPECT_EQ(parse_calendar_date("2026/1/9", '/'), date::year{2026} / 1 / 9);
    EXPECT_FALSE(parse_calendar_date("2026-11-01", '/'));
    EXPECT_FALSE(parse_calendar_date("2026-11-01x", '-'));
    EXPECT_FALSE(parse_calendar_date("2026-11-", '-'));
    EXPECT_FALSE(parse_calendar_date("20261-11-01", '-'));
    EXPECT_FALSE(parse_calendar_date("2026-011-01", '-'));
    EXPECT_FALSE(parse_calendar_date("2025-02-29", '-'));
    EXPECT_FALSE(parse_calendar_date("", '-'));
    // Only days an instant can hold.
    EXPECT_EQ(parse_calendar_date("1678-01-01", '-'), date::year{1678} / 1 / 1);
    EXPECT_EQ(parse_calendar_date("2262-01-01", '-'), date::year{2262} / 1 / 1);
    EXPECT_FALSE(parse_calendar_date("26/1/9", '/'));
    EXPECT_FALSE(parse_calendar_date("0-1-1", '-'));
    EXPECT_FALSE(parse_calendar_date("9999-12-31", '-'));
}

}  // namespace
}  // namespace velmor::when
