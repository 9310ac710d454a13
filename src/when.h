#pragma once
// Instants, the system time zone and local date-times. Wall-clock reasoning always goes
// through a `Zone`; the process zone is chosen once (TZ, then the system zone, then UTC)
// and tests replace it with `ZoneOverride`.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>

namespace date {
class time_zone;
}

namespace velmor::when {

// A UTC instant with nanoseconds.
using Instant = std::chrono::sys_time<std::chrono::nanoseconds>;
// A wall-clock reading of some zone.
using WallTime = date::local_time<std::chrono::nanoseconds>;

// A time zone: a zone of the tz database, or a fixed offset (UTC is offset 0).
class Zone {
public:
    static Zone utc();
    static Zone fixed(std::chrono::seconds offset);
    // A tz database zone such as "Europe/Berlin"; nothing when the database lacks it.
    static std::optional<Zone> named(std::string_view name);

    std::chrono::seconds offset_at(Instant instant) const;
    // The instant a wall-clock time stands for: the earlier one when it occurs twice,
    // nothing when it does not exist (a daylight-saving gap).
    std::optional<Instant> instant_of(WallTime wall) const;
    // "UTC", "+08:00" or the tz database name.
    std::string name() const;

    bool operator==(const Zone&) const = default;

private:
    Zone(const date::time_zone* tz, std::chrono::seconds offset) : tz_(tz), offset_(offset) {}
    const date::time_zone* tz_;
    std::chrono::seconds offset_;
};

// The zone of this process: `choose_zone` of the TZ variable, chosen on first use.
Zone system_zone();
// TZ (a tz database name, with or without a leading ":") when it names a known zone, else the
// system's zone (/etc/localtime), else UTC.
Zone choose_zone(const char* tz_variable);

// The wall clock: the system's, or the instant a `NowOverride` holds (tests).
Instant now();

// While alive, the process reads `value` for its zone or its clock (tests); at its end the
// value it replaced comes back. Made for `Zone` and `Instant` only.
template <class T>
class Override {
public:
    explicit Override(T value);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;

private:
    std::optional<T> previous_;
};

// While alive, `system_zone` answers the zone given.
using ZoneOverride = Override<Zone>;
// While alive, `now` answers the instant given.
using NowOverride = Override<Instant>;

// An instant together with a zone's offset at that instant; its wall clock is what is shown.
struct LocalDateTime {
    Instant instant{};
    std::chrono::seconds offset{};

    static LocalDateTime in_zone(Instant instant, const Zone& zone);
    // In the system zone.
    static LocalDateTime local(Instant instant);

    WallTime wall() const { return WallTime{instant.time_since_epoch() + offset}; }

    // Instants first, so lists sort by time.
    auto operator<=>(const LocalDateTime&) const = default;
};

// An RFC 3339 date-time ("2026-03-09T14:05:00.25+01:00"; T, t or a space between date and
// time; Z, z or a numeric offset) as its UTC instant; nothing for anything else.
std::optional<Instant> parse_rfc3339(std::string_view text);

// "%Y-%m-%dT%H:%M:%SZ" in whole seconds, the form servers are sent.
std::string utc_text(Instant instant);

// The wall-clock time of day as "%H:%M".
std::string hour_minute_text(const LocalDateTime& time);

// A calendar date written as year, month and day with `separator` between them (a year of
// one to four digits, a month and a day of one or two); the whole text must be read, and the
// date must lie where an `Instant` reaches (1678 to 2262).
std::optional<date::year_month_day> parse_calendar_date(std::string_view text, char separator);

// The text of a day-header row: "Today", "Yesterday" (the calendar day before), "March 9"
// within the year of `now`, "March 9, 2025" otherwise; in Chinese "今天", "昨天", "3月9日",
// "2025年3月9日".
std::string day_label(const LocalDateTime& day, const LocalDateTime& now, bool english);
// "Mon, Mar 9, 2026 14:05" in English, "2026年3月9日 14:05" in Chinese.
std::string full_date_time(const LocalDateTime& time, bool english);
// The same of an instant, in the local zone.
std::string full_date_time(Instant at, bool english);
// "Mon, Mar 9, 2026".
std::string english_date_text(date::year_month_day day);

// hour:00 (0 to 22) on `day` in the system zone: the earlier instant of a doubled time; in a
// daylight-saving gap the hour after; when that is missing too, the time read as UTC.
LocalDateTime local_at_hour(date::year_month_day day, unsigned hour);

// The presets of the send-later and snooze menus.
enum class LaterChoice : std::uint8_t {
    InThreeHours,
    TomorrowMorning,
    TomorrowAfternoon,
    NextMonday,
    InThreeDays,
    InAWeek,
};

// Reads the clock; see `later_time_at`.
LocalDateTime later_time(LaterChoice choice);
LocalDateTime later_time_at(LaterChoice choice, Instant now);

// A typed send-later or snooze time, "2026-11-08 09:30", "2026/11/8 9:30",
// "2026-11-08T09:30:00", in local time; nothing unless it is a real local time from one
// minute to 365 days ahead (both ends included). Reads the clock.
std::optional<Instant> parse_later_time(std::string_view text);
std::optional<Instant> parse_later_time_at(std::string_view text, Instant now);
// An example of such a typed time that is always ahead: tomorrow at 09:00, "2026-11-09 09:00"
// (the hour after when clocks skip 09:00). Reads the clock.
std::string later_time_example();
std::string later_time_example_at(Instant now);

}  // namespace velmor::when
