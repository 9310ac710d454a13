/*
 * Converts between instants, wall-clock times and text. Zone answers offsets from the tz database
 * or from a fixed value, LocalDateTime pairs an instant with such an offset, and the formatters
 * read the wall clock from that pair. Parsers walk the text with a shared cursor through small
 * digit and separator readers, and check ranges before they build an instant. The zone and the
 * clock both look in a mutex-guarded override slot first, so replacing either changes every
 * function here that depends on them.
 */
#include "when.h"

#include <date/tz.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

#include "platform/unicode.h"

namespace velmor::when {
namespace {

using std::chrono::seconds;

// The tz database is read from /usr/share/zoneinfo on first use and throws when it is
// missing or unreadable; every look-up goes through these guards.
const date::time_zone* find_zone(std::string_view name) noexcept {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

const date::time_zone* current_zone() noexcept {
    try {
        return date::current_zone();
    } catch (const std::exception&) {
        return nullptr;
    }
}

// One replacement value for the type T; an empty optional means that no override is in force.
template <class T>
struct OverrideSlot {
    std::mutex mutex;
    std::optional<T> value;
};

template <class T>
OverrideSlot<T>& override_slot() {
    static OverrideSlot<T> slot;
    return slot;
}

// Returns a copy, so the caller works on it after the lock is gone.
template <class T>
std::optional<T> overridden() {
    auto& slot = override_slot<T>();
    std::lock_guard lock(slot.mutex);
    return slot.value;
}

// Writes the last two digits only: 5 gives "05" and 105 gives "05" too.
void append_two_digits(std::string& out, unsigned value) {
    out.push_back(char('0' + value / 10 % 10));
    out.push_back(char('0' + value % 10));
}

// The width counts digits and not the sign, so -5 at width 4 becomes "-0005"; a longer number is
// written whole.
void append_number(std::string& out, long long value, int width) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value < 0 ? -value : value);
    if (value < 0) out.push_back('-');
    for (int pad = width - int(end - buffer); pad > 0; --pad) out.push_back('0');
    out.append(buffer, end);
}

// "%Y-%m-%d".
void append_iso_date(std::string& out, date::year_month_day day) {
    append_number(out, int(day.year()), 4);
    out.push_back('-');
    append_two_digits(out, unsigned(day.month()));
    out.push_back('-');
    append_two_digits(out, unsigned(day.day()));
}

// Reads exactly `count` ASCII digits at `pos`.
std::optional<unsigned> digits(std::string_view text, std::size_t& pos, int count) {
    if (pos + count > text.size()) return std::nullopt;
    unsigned value = 0;
    for (int i = 0; i < count; ++i) {
        char c = text[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    // The cursor moves only once all the digits have been read; on failure it stays where it was.
    pos += count;
    return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

}  // namespace

// A null zone pointer marks a fixed offset, and the other methods branch on it.
Zone Zone::utc() { return Zone(nullptr, seconds{0}); }

Zone Zone::fixed(seconds offset) { return Zone(nullptr, offset); }

std::optional<Zone> Zone::named(std::string_view name) {
    const date::time_zone* tz = find_zone(name);
    if (!tz) return std::nullopt;
    // Read the zone's rules now so that a broken zone file is refused here, not later.
    try {
        (void)tz->get_info(std::chrono::sys_seconds{});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The offset is unused for a database zone; keeping it at zero makes the defaulted equality
    // depend on the pointer alone.
    return Zone(tz, seconds{0});
}

seconds Zone::offset_at(Instant instant) const {
    if (!tz_) return offset_;
    try {
        // Floor rather than truncation keeps times before 1970 in their own second: -0.5 s becomes
        // -1 s, not 0.
        return tz_->get_info(std::chrono::floor<seconds>(instant)).offset;
    } catch (const std::exception&) {
        // With unreadable rules the instant is shown as UTC, whereas instant_of returns nothing in
        // that case.
        return seconds{0};
    }
}

std::optional<Instant> Zone::instant_of(WallTime wall) const {
    // The offset is what local time runs ahead of UTC, so it is subtracted: 14:00 at +01:00 is
    // 13:00 UTC.
    if (!tz_) return Instant{wall.time_since_epoch() - offset_};
    date::local_info info;
    try {
        info = tz_->get_info(std::chrono::floor<seconds>(wall));
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (info.result == date::local_info::nonexistent) return std::nullopt;
    // For a doubled time `first` holds the offset before the change: the earlier instant.
    return Instant{wall.time_since_epoch() - info.first.offset};
}

std::string Zone::name() const {
    if (tz_) return tz_->name();
    if (offset_ == seconds{0}) return "UTC";
    std::string out;
    auto total = offset_.count();
    out.push_back(total < 0 ? '-' : '+');
    // The sign is already written, so the divisions below work on a positive count: -19800 gives
    // "-05:30".
    if (total < 0) total = -total;
    append_two_digits(out, unsigned(total / 3600));
    out.push_back(':');
    append_two_digits(out, unsigned(total / 60 % 60));
    // Seconds appear only when the offset has some, which keeps the usual form at "+08:00".
    if (total % 60) {
        out.push_back(':');
        append_two_digits(out, unsigned(total % 60));
    }
    return out;
}

Zone choose_zone(const char* tz_variable) {
    if (tz_variable && *tz_variable) {
        std::string_view name(tz_variable);
        if (name.front() == ':') name.remove_prefix(1);
        // An unknown name falls through to the system's zone and not straight to UTC.
        if (auto zone = Zone::named(name)) return *zone;
    }
    // Looked up again by name so that the system's zone passes the same check of its rules as a
    // named one.
    if (const date::time_zone* zone = current_zone())
        if (auto named = Zone::named(zone->name())) return *named;
    return Zone::utc();
}

Zone system_zone() {
    // Asked before the static below, so an override wins even when the process zone has already
    // been chosen. TZ is read once; changing it later has no effect.
    if (auto zone = overridden<Zone>()) return *zone;
    static const Zone process_zone = choose_zone(std::getenv("TZ"));
    return process_zone;
}

Instant now() {
    if (auto at = overridden<Instant>()) return *at;
    return std::chrono::system_clock::now();
}

// Keeps the value it replaces, which may itself be an override, so overrides can be nested.
template <class T>
Override<T>::Override(T value) {
    auto& slot = override_slot<T>();
    std::lock_guard lock(slot.mutex);
    previous_ = std::exchange(slot.value, std::move(value));
}

// Overrides must end in the reverse order of their making. If an outer one ended first, it would
// put back its older value while the inner one is still alive.
template <class T>
Override<T>::~Override() {
    auto& slot = override_slot<T>();
    std::lock_guard lock(slot.mutex);
    slot.value = previous_;
}

// The member bodies are defined in this source file, so other files can link only against the two
// instantiations made here.
template class Override<Zone>;
template class Override<Instant>;

LocalDateTime LocalDateTime::in_zone(Instant instant, const Zone& zone) { return {instant, zone.offset_at(instant)}; }

LocalDateTime LocalDateTime::local(Instant instant) { return in_zone(instant, system_zone()); }

// Reads the fields from left to right and gives up at the first that does not fit. The ranges of
// date and time are checked together after the whole text has been read.
std::optional<Instant> parse_rfc3339(std::string_view text) {
    std::size_t pos = 0;
    auto year = digits(text, pos, 4);
    if (!year || !expect(text, pos, '-')) return std::nullopt;
    auto month = digits(text, pos, 2);
    if (!month || !expect(text, pos, '-')) return std::nullopt;
    auto day = digits(text, pos, 2);
    // The length check guards the read of the separator on the next line.
    if (!day || pos >= text.size()) return std::nullopt;
    char separator = text[pos++];
    if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
    auto hour = digits(text, pos, 2);
    if (!hour || !expect(text, pos, ':')) return std::nullopt;
    auto minute = digits(text, pos, 2);
    if (!minute || !expect(text, pos, ':')) return std::nullopt;
    auto second = digits(text, pos, 2);
    if (!second) return std::nullopt;

    std::chrono::nanoseconds fraction{0};
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        long long nanos = 0;
        int kept = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // Digits past the ninth are read but dropped, so a longer fraction is cut and not
            // rounded.
            if (kept < 9) {
                nanos = nanos * 10 + (text[pos] - '0');
                ++kept;
            }
            ++pos;
        }
        // A point with no digit after it is refused.
        if (pos == start) return std::nullopt;
        // Scales what was read up to nanoseconds: ".25" leaves 25 with two digits kept, and seven
        // more tens make 250000000.
        for (; kept < 9; ++kept) nanos *= 10;
        fraction = std::chrono::nanoseconds{nanos};
    }

    // The zone is required: a text that ends after the seconds or the fraction is refused.
    if (pos >= text.size()) return std::nullopt;
    seconds offset{0};
    char zone = text[pos++];
    if (zone == '+' || zone == '-') {
        auto offset_hours = digits(text, pos, 2);
        if (!offset_hours || !expect(text, pos, ':')) return std::nullopt;
        auto offset_minutes = digits(text, pos, 2);
        if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
        // The cast comes before the sign, since multiplying the unsigned sum by -1 would wrap.
        // "+01:00" gives 3600, which is subtracted below, so 14:05 becomes 13:05 UTC.
        offset = seconds{(long long)(*offset_hours * 3600 + *offset_minutes * 60) * (zone == '-' ? -1 : 1)};
    } else if (zone != 'Z' && zone != 'z') {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;

    date::year_month_day ymd{date::year{int(*year)}, date::month{*month}, date::day{*day}};
    // A leap second (:60) counts as the first instant of the next minute.
    if (!ymd.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
    seconds utc = date::sys_days{ymd}.time_since_epoch() + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
                  seconds{*second} - offset;
    // An instant holds nanoseconds in 64 bits: about the years 1678 to 2261.
    constexpr auto limit = std::chrono::duration_cast<seconds>(std::chrono::nanoseconds::max()) - seconds{1};
    // Checked in whole seconds, before the conversion to nanoseconds could overflow. The second
    // held back in the limit leaves room for the fraction that is added last.
    if (utc > limit || utc < -limit) return std::nullopt;
    return Instant{std::chrono::duration_cast<std::chrono::nanoseconds>(utc) + fraction};
}

std::string utc_text(Instant instant) {
    // Floor drops the fraction towards the past, so half a second before 1970 prints as
    // 1969-12-31T23:59:59Z.
    auto whole = std::chrono::floor<seconds>(instant);
    auto day = std::chrono::floor<date::days>(whole);
    date::year_month_day ymd{day};
    date::hh_mm_ss time{whole - day};
    std::string out;
    append_iso_date(out, ymd);
    out.push_back('T');
    append_two_digits(out, unsigned(time.hours().count()));
    out.push_back(':');
    append_two_digits(out, unsigned(time.minutes().count()));
    out.push_back(':');
    append_two_digits(out, unsigned(time.seconds().count()));
    out.push_back('Z');
    return out;
}

std::string hour_minute_text(const LocalDateTime& time) {
    // Seconds are cut and not rounded: 14:05:59 shows as "14:05".
    auto wall = std::chrono::floor<seconds>(time.wall());
    auto day = std::chrono::floor<date::days>(wall);
    date::hh_mm_ss clock{wall - day};
    std::string out;
    append_two_digits(out, unsigned(clock.hours().count()));
    out.push_back(':');
    append_two_digits(out, unsigned(clock.minutes().count()));
    return out;
}

namespace {

// Indexed from zero, so look-ups subtract one from the month number.
constexpr std::array<std::string_view, 12> month_names = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December",
};
constexpr std::array<std::string_view, 12> month_abbreviations = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};
// Monday first, as ISO weekdays count.
constexpr std::array<std::string_view, 7> weekday_abbreviations = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Reads one to `most` ASCII digits at `pos`.
std::optional<unsigned> some_digits(std::string_view text, std::size_t& pos, std::size_t most) {
    std::size_t start = pos;
    unsigned value = 0;
    // A digit beyond the limit stays unread and trips the caller's next check: in "123:00" the
    // hour reads as 12, and then a colon is expected where the 3 stands.
    while (pos < text.size() && pos - start < most && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + unsigned(text[pos] - '0');
        ++pos;
    }
    if (pos == start) return std::nullopt;
    return value;
}

// Stops right after the day and leaves the rest of the text to the caller. On failure the cursor
// may already have moved.
std::optional<date::year_month_day> read_date(std::string_view text, std::size_t& pos, char separator) {
    auto year = some_digits(text, pos, 4);
    if (!year || !expect(text, pos, separator)) return std::nullopt;
    auto month = some_digits(text, pos, 2);
    if (!month || !expect(text, pos, separator)) return std::nullopt;
    auto day = some_digits(text, pos, 2);
    if (!day) return std::nullopt;
    date::year_month_day ymd{date::year{int(*year)}, date::month{*month}, date::day{*day}};
    // Instants count nanoseconds in 64 bits: about 292 years either side of 1970, less a day
    // for the zone offset.
    constexpr int instant_days = 106750;
    // ok() is tested first, so only real calendar dates, not 30 February, are turned into a day
    // count.
    if (!ymd.ok() || std::abs(date::sys_days{ymd}.time_since_epoch().count()) >= instant_days) return std::nullopt;
    return ymd;
}

date::year_month_day local_date(const LocalDateTime& time) {
    return date::year_month_day{std::chrono::floor<date::days>(time.wall())};
}

void append_unsigned(std::string& out, unsigned value) { append_number(out, value, 1); }

std::string chinese_date(date::year_month_day day, bool with_year) {
    std::string out;
    if (with_year) {
        append_number(out, int(day.year()), 1);
        out += "年";
    }
    append_unsigned(out, unsigned(day.month()));
    out += "月";
    append_unsigned(out, unsigned(day.day()));
    out += "日";
    return out;
}

}  // namespace

std::optional<date::year_month_day> parse_calendar_date(std::string_view text, char separator) {
    std::size_t pos = 0;
    auto day = read_date(text, pos, separator);
    if (!day || pos != text.size()) return std::nullopt;
    return day;
}

std::string day_label(const LocalDateTime& day, const LocalDateTime& now, bool english) {
    date::year_month_day shown = local_date(day);
    date::year_month_day today = local_date(now);
    if (shown == today) return english ? "Today" : "今天";
    // Compared as day counts, so 31 December is yesterday on 1 January, and so is 23:59 when it is
    // 00:01 now. Days after today get the plain date form.
    if (date::local_days{shown} == date::local_days{today} - date::days{1}) return english ? "Yesterday" : "昨天";
    bool same_year = shown.year() == today.year();
    if (!english) return chinese_date(shown, !same_year);
    std::string out(month_names[unsigned(shown.month()) - 1]);
    out.push_back(' ');
    append_unsigned(out, unsigned(shown.day()));
    if (!same_year) {
        out += ", ";
        append_number(out, int(shown.year()), 4);
    }
    return out;
}

std::string full_date_time(const LocalDateTime& time, bool english) {
    date::year_month_day day = local_date(time);
    std::string clock = hour_minute_text(time);
    if (!english) {
        std::string out;
        append_number(out, int(day.year()), 4);
        out += "年";
        out += chinese_date(day, false);
        out.push_back(' ');
        return out + clock;
    }
    return english_date_text(day) + ' ' + clock;
}

std::string full_date_time(Instant at, bool english) { return full_date_time(LocalDateTime::local(at), english); }

std::string english_date_text(date::year_month_day day) {
    // ISO weekdays run from Monday as 1 to Sunday as 7, hence the minus one for the table.
    date::weekday weekday{date::local_days{day}};
    std::string out(weekday_abbreviations[weekday.iso_encoding() - 1]);
    out += ", ";
    out += month_abbreviations[unsigned(day.month()) - 1];
    out.push_back(' ');
    append_unsigned(out, unsigned(day.day()));
    out += ", ";
    append_number(out, int(day.year()), 4);
    return out;
}

LocalDateTime local_at_hour(date::year_month_day day, unsigned hour) {
    Zone zone = system_zone();
    WallTime wall{date::local_days{day}.time_since_epoch() + std::chrono::hours{hour}};
    // Where clocks jump from 02:00 to 03:00, hour 2 has no instant, so the second candidate,
    // 03:00, is taken.
    for (WallTime candidate : {wall, wall + std::chrono::hours{1}}) {
        if (auto instant = zone.instant_of(candidate)) return LocalDateTime::in_zone(*instant, zone);
    }
    // Reached when neither candidate has an instant, because a gap covers both or the zone's rules
    // cannot be read.
    return LocalDateTime::in_zone(Instant{wall.time_since_epoch()}, zone);
}

LocalDateTime later_time(LaterChoice choice) { return later_time_at(choice, now()); }

LocalDateTime later_time_at(LaterChoice choice, Instant now) {
    using std::chrono::hours;
    date::year_month_day today = local_date(LocalDateTime::local(now));
    // Counts calendar days and not spans of 24 hours, so the chosen hour holds across a
    // daylight-saving change.
    auto days_ahead = [&](int count) { return date::year_month_day{date::local_days{today} + date::days{count}}; };
    switch (choice) {
    // Elapsed time, unlike the morning and afternoon choices: across a clock change the wall clock
    // moves by more or less than three hours.
    case LaterChoice::InThreeHours: return LocalDateTime::local(now + hours{3});
    case LaterChoice::TomorrowMorning: return local_at_hour(days_ahead(1), 8);
    case LaterChoice::TomorrowAfternoon: return local_at_hour(days_ahead(1), 13);
    case LaterChoice::NextMonday: {
        // Monday counts as 0 here, so on a Monday the choice is 7 days ahead and not today; on a
        // Sunday (6) it is 1 day ahead.
        int weekday = int(date::weekday{date::local_days{today}}.iso_encoding()) - 1;
        return local_at_hour(days_ahead(7 - weekday), 8);
    }
    case LaterChoice::InThreeDays: return LocalDateTime::local(now + hours{72});
    // Leaves the switch for the return below it: 168 hours are seven times 24.
    case LaterChoice::InAWeek: break;
    }
    return LocalDateTime::local(now + hours{168});
}

std::string later_time_example() { return later_time_example_at(now()); }

std::string later_time_example_at(Instant now) {
    const date::year_month_day today = local_date(LocalDateTime::local(now));
    const LocalDateTime at = local_at_hour(date::year_month_day{date::local_days{today} + date::days{1}}, 9);
    std::string out;
    // Written from the resulting local time and not from the hour asked for, so the example shows
    // the time actually chosen.
    append_iso_date(out, local_date(at));
    out.push_back(' ');
    return out + hour_minute_text(at);
}

std::optional<Instant> parse_later_time(std::string_view text) { return parse_later_time_at(text, now()); }

std::optional<Instant> parse_later_time_at(std::string_view typed, Instant now) {
    std::string text(unicode::trim(typed));
    // Rewrites the accepted spellings into one before reading: "2026/11/8T9:30" becomes "2026-11-8
    // 9:30". Only a capital T is replaced.
    for (char& c : text) {
        if (c == '/') c = '-';
        else if (c == 'T') c = ' ';
    }
    std::size_t pos = 0;
    auto day = read_date(text, pos, '-');
    // At least one space must follow the date; further ones are skipped.
    if (!day || !expect(text, pos, ' ')) return std::nullopt;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    auto hour = some_digits(text, pos, 2);
    if (!hour || !expect(text, pos, ':')) return std::nullopt;
    auto minute = some_digits(text, pos, 2);
    if (!minute) return std::nullopt;
    unsigned second = 0;
    if (pos < text.size()) {
        // Whatever follows the minutes must be a colon and one or two digits, up to the end of the
        // text.
        auto seconds_field = expect(text, pos, ':') ? some_digits(text, pos, 2) : std::nullopt;
        if (!seconds_field || pos != text.size()) return std::nullopt;
        second = *seconds_field;
    }
    // Second 60 is refused here, although parse_rfc3339 accepts it.
    if (*hour > 23 || *minute > 59 || second > 59) return std::nullopt;
    WallTime wall{date::local_days{*day}.time_since_epoch() + std::chrono::hours{*hour} +
                  std::chrono::minutes{*minute} + seconds{second}};
    // A time inside a daylight-saving gap gives nothing, and a doubled one gives its earlier
    // instant.
    auto instant = system_zone().instant_of(wall);
    // 31536000 is 365 times 86400 seconds. At 12:00:30 a typed 12:01 is only 30 seconds ahead and
    // is refused, while 12:02 is accepted.
    if (!instant || *instant < now + seconds{60} || *instant > now + seconds{31536000}) return std::nullopt;
    return instant;
}

}  // namespace velmor::when
