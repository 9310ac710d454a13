/*
 * Works out which questions an open conversation raises and turns the answers into display text.
 * extras_request scans the messages from newest to oldest for receipt candidates, the user's own
 * newest message and an invitation; asks_nothing tells when that scan found none of them, and
 * extras_key names the state it was made for. The text half builds upwards: dates and clock times
 * make time ranges, ranges make conflict lines, and those join the status notices. Nothing is kept
 * between calls; a language number, passed alone or inside the texts, picks the wording.
 */
#include "mail_extras.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "platform/unicode.h"

namespace velmor::mail_extras {
namespace {

using dovrel::InviteMethod;
using dovrel::ParticipationStatus;

// Both separators carry their own spaces, so the format strings that use them add none.
constexpr std::string_view en_dash = " \u2013 ";
constexpr std::string_view middle_dot = " \u00B7 ";

// Language 1 is English; every other number takes the Chinese words and the numeric date.
bool is_english(std::uint8_t language) { return language == 1; }

date::year_month_day day_of(when::WallTime time) { return date::year_month_day{std::chrono::floor<date::days>(time)}; }

// Seconds are cut, not rounded: 09:05:59 gives "09:05". Flooring to the day keeps the remainder
// from going negative, also for times before the clock's epoch.
std::string clock_text(when::WallTime time) {
    const auto since_midnight = time - std::chrono::floor<date::days>(time);
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(since_midnight).count();
    return fmt::format("{:02}:{:02}", minutes / 60, minutes % 60);
}

std::string date_and_clock(when::WallTime time, std::uint8_t language) {
    return invite_date_text(time, language) + ", " + clock_text(time);
}

// The day an all-day event ends on: its end minus one second, so a midnight end belongs to
// the day before; an end too early to step back from stays as it is.
when::WallTime last_all_day_moment(when::WallTime end) {
    // The step is added to the minimum rather than taken from the end, since that subtraction is
    // the one that could overflow.
    constexpr auto step = std::chrono::seconds{1};
    if (end.time_since_epoch() < when::WallTime::min().time_since_epoch() + step) return end;
    return end - step;
}

// Any rank will do here; which part ranks best is not compared.
bool has_calendar_part(const model::MailMessage& message) {
    return std::ranges::any_of(message.attachments, [](const model::Attachment& attachment) {
        return dovrel::calendar_part_rank(attachment.type, attachment.name).has_value();
    });
}

std::string who_of(const dovrel::Attendee& attendee) { return attendee.name.empty() ? attendee.email : attendee.name; }

// The separator is added only once the result holds text, so empty items at the front leave no
// stray separator behind.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

// A missing status and NeedsAction both count as no answer; a true result also means the optional
// may be dereferenced.
bool answered(std::optional<ParticipationStatus> status) {
    return status && *status != ParticipationStatus::NeedsAction;
}

// At most one calendar notice comes out, so the order of the branches is their priority. An
// unverified invitation already in the calendar warns about the organizer even when it is outdated
// too, and the plain "in calendar" text is left for a verified, current one. The user's own answer
// is a separate notice that may follow any of them.
void add_request_notices(const dovrel::CalendarInvite& invite, const i18n::ExtraTexts& texts,
                         std::vector<InviteNotice>& notices) {
    if (!invite.calendar_available) notices.push_back({std::string(texts.invite_no_calendar), false});
    else if (invite.in_calendar && !invite.verified)
        notices.push_back({std::string(texts.invite_not_from_organizer), true});
    else if (invite.outdated) notices.push_back({std::string(texts.invite_outdated), true});
    else if (invite.in_calendar) notices.push_back({std::string(texts.invite_in_calendar), false});
    else if (invite.can_respond) notices.push_back({std::string(texts.invite_not_in_calendar), false});
    if (answered(invite.my_status)) {
        const auto word = state_word(*invite.my_status, texts.language);
        notices.push_back(
            {is_english(texts.language) ? fmt::format("Your answer: {}", word) : fmt::format("你的回复：{}", word),
             false});
    }
}

// The participant's answer comes first, then the warning, which is given even when the reply names
// no participant.
void add_reply_notices(const dovrel::CalendarInvite& invite, const i18n::ExtraTexts& texts,
                       std::vector<InviteNotice>& notices) {
    if (invite.reply_from) {
        const auto word = state_word(invite.reply_from->status, texts.language);
        const auto who = who_of(*invite.reply_from);
        notices.push_back(
            {is_english(texts.language) ? fmt::format("{}: {}", who, word) : fmt::format("{} {}", who, word), false});
    }
    if (!invite.verified) notices.push_back({std::string(texts.invite_reply_not_from_participant), true});
}

}  // namespace

// Duplicates may stay, since from_user only asks whether some entry matches. The sign-in address
// is added even when there are no identities, so the list is not empty.
std::vector<std::string> own_addresses(std::span<const model::Identity> identities, std::string_view sign_in) {
    std::vector<std::string> own;
    for (const auto& identity : identities) own.push_back(identity.email);
    own.emplace_back(sign_in);
    return own;
}

bool from_user(const model::MailMessage& message, std::span<const std::string> own) {
    return std::ranges::any_of(message.summary.from, [&](const model::EmailAddress& from) {
        return std::ranges::any_of(
            own, [&](const std::string& address) { return unicode::equal_ignoring_ascii_case(from.email, address); });
    });
}

// A thread "t" with the single message "m" gives "t|1|m|m", an empty one "t|0||". Only the count
// and the two ends enter the key, so a changed flag on a message leaves it the same.
std::string extras_key(std::string_view thread_id, std::span<const model::MailMessage> messages) {
    const std::string_view first = messages.empty() ? std::string_view() : messages.front().id();
    const std::string_view last = messages.empty() ? std::string_view() : messages.back().id();
    return fmt::format("{}|{}|{}|{}", thread_id, messages.size(), first, last);
}

bool receipt_request_filter(const model::MailMessage& message, std::span<const std::string> own,
                            const std::unordered_set<std::string>& expanded) {
    return message.receipt_requested && !from_user(message, own) && expanded.contains(message.id());
}

// Expects the messages oldest first, because each of the three searches runs backwards to meet the
// newest first.
dovrel::ExtrasRequest extras_request(std::span<const model::MailMessage> messages, std::span<const std::string> own,
                                     const std::unordered_set<std::string>& expanded) {
    dovrel::ExtrasRequest request;
    // The walk stops once five ids have passed, so older messages are not even tested.
    for (auto& id : collect_receipt_request_ids(
             messages, [&](const model::MailMessage& m) { return receipt_request_filter(m, own, expanded); },
             receipt_request_limit))
        request.candidates.emplace_back(std::move(id));
    const auto newest_own =
        std::ranges::find_if(messages.rbegin(), messages.rend(), [&](const auto& m) { return from_user(m, own); });
    // Only the user's newest message is considered. If it did not ask for receipts, an earlier one
    // that did is not taken in its place.
    if (newest_own != messages.rend() && newest_own->receipt_requested) request.own_message = newest_own->id();
    const auto invitation = std::ranges::find_if(messages.rbegin(), messages.rend(), has_calendar_part);
    if (invitation != messages.rend()) request.invitation_message = invitation->id();
    return request;
}

// The three parts are independent, so one of them is enough to make the request worth sending.
bool asks_nothing(const dovrel::ExtrasRequest& request) {
    return request.candidates.empty() && !request.own_message && !request.invitation_message;
}

std::string invite_date_text(when::WallTime time, std::uint8_t language) {
    const auto day = day_of(time);
    if (is_english(language)) return when::english_date_text(day);
    return fmt::format("{:04}-{:02}-{:02}", int(day.year()), unsigned(day.month()), unsigned(day.day()));
}

// An all-day event from 4 March 00:00 to 6 March 00:00 reads "2024-03-04 – 2024-03-05" and the
// all-day word, because its end is exclusive. A timed event within one day names the date once,
// "2024-03-04, 09:00 – 10:30"; one that crosses midnight names both dates.
std::string invitation_time_text(const std::optional<when::WallTime>& start, const std::optional<when::WallTime>& end,
                                 bool all_day, std::string_view all_day_word, std::uint8_t language) {
    if (!start) return {};
    const std::string start_date = invite_date_text(*start, language);
    if (all_day) {
        if (end) {
            const when::WallTime last = last_all_day_moment(*end);
            if (day_of(last) > day_of(*start))
                return fmt::format("{}{}{}{}{}", start_date, en_dash, invite_date_text(last, language), middle_dot,
                                   all_day_word);
        }
        // Reached without an end, with an end on the first day, or with one before the start: the
        // event shows as a single day.
        return fmt::format("{}{}{}", start_date, middle_dot, all_day_word);
    }
    if (end && day_of(*end) == day_of(*start) && *end > *start)
        return fmt::format("{}, {}{}{}", start_date, clock_text(*start), en_dash, clock_text(*end));
    if (end && day_of(*end) > day_of(*start))
        return fmt::format("{}{}{}", date_and_clock(*start, language), en_dash, date_and_clock(*end, language));
    // An end that is missing, equal to the start or before it is not shown.
    return date_and_clock(*start, language);
}

// The enumerator's value is the index, so both tables must follow the order of
// ParticipationStatus. A value beyond the fifth entry makes at() throw instead of reading past the
// table.
std::string_view state_word(ParticipationStatus status, std::uint8_t language) {
    static constexpr std::array<std::string_view, 5> english = {"Awaiting reply", "Accepted", "Tentative", "Declined",
                                                                "Delegated"};
    static constexpr std::array<std::string_view, 5> chinese = {"待回复", "已接受", "暂定", "已拒绝", "已委托他人"};
    const auto index = static_cast<std::size_t>(status);
    return is_english(language) ? english.at(index) : chinese.at(index);
}

// Indexed like state_word: a new InviteMethod needs an entry at its position in both tables.
std::string_view invite_kind_label(InviteMethod method, std::uint8_t language) {
    static constexpr std::array<std::string_view, 5> english = {
        "Invitation", "Event cancelled", "Reply to an invitation", "Event", "Calendar attachment"};
    static constexpr std::array<std::string_view, 5> chinese = {"会议邀请", "会议已取消", "邀请回复", "日程",
                                                                "日历附件"};
    const auto index = static_cast<std::size_t>(method);
    return is_english(language) ? english.at(index) : chinese.at(index);
}

std::vector<std::string> attendee_status_labels(std::span<const dovrel::Attendee> attendees, std::size_t count,
                                                const i18n::ExtraTexts& texts) {
    std::vector<std::string> labels;
    // first() requires a count within the span, hence the smaller of the two.
    for (const auto& attendee : attendees.first(std::min(count, attendees.size())))
        labels.push_back(fmt::format("{} ({})", who_of(attendee), state_word(attendee.status, texts.language)));
    return labels;
}

std::vector<std::string> conflict_lines(std::span<const dovrel::InviteConflict> conflicts,
                                        std::string_view all_day_word, std::uint8_t language) {
    std::vector<std::string> lines;
    // A conflict without a start has an empty time text and reads "title ()".
    for (const auto& conflict : conflicts)
        lines.push_back(
            fmt::format("{} ({})", conflict.title,
                        invitation_time_text(conflict.start, conflict.end, conflict.all_day, all_day_word, language)));
    return lines;
}

std::string invite_when_text(const dovrel::CalendarInvite& invite, const i18n::ExtraTexts& texts) {
    std::string text =
        invitation_time_text(invite.start, invite.end, invite.all_day, texts.invite_all_day, texts.language);
    if (invite.recurring) text += fmt::format("{}{}", middle_dot, texts.invite_repeating);
    return text;
}

// The count covers everyone while the labels stop at six: eight attendees give "8 participants: ",
// six labels and ", …".
std::string attendee_line(std::span<const dovrel::Attendee> attendees, const i18n::ExtraTexts& texts) {
    if (attendees.empty()) return {};
    auto items = attendee_status_labels(attendees, shown_attendees, texts);
    if (attendees.size() > shown_attendees) items.emplace_back("\u2026");
    const std::size_t n = attendees.size();
    const std::string count = !is_english(texts.language) ? fmt::format("{} 位参与者", n)
                              : n == 1                    ? std::string("1 participant")
                                                          : fmt::format("{} participants", n);
    return fmt::format("{}: {}", count, joined(items, ", "));
}

// The method decides which status notices apply, and Publish and Other have none of their own.
// Overlapping events are reported last for any method, as one warning that joins all conflicts
// with "; ".
std::vector<InviteNotice> invite_notices(const dovrel::CalendarInvite& invite, const i18n::ExtraTexts& texts) {
    std::vector<InviteNotice> notices;
    switch (invite.method) {
    case InviteMethod::Request: add_request_notices(invite, texts, notices); break;
    case InviteMethod::Cancel:
        // A cancellation is remarked on only when it is unverified and the event is still in the
        // calendar.
        if (!invite.verified && invite.in_calendar)
            notices.push_back({std::string(texts.invite_not_from_organizer), true});
        break;
    case InviteMethod::Reply: add_reply_notices(invite, texts, notices); break;
    case InviteMethod::Publish:
    case InviteMethod::Other: break;
    }
    if (!invite.conflicts.empty())
        notices.push_back(
            {fmt::format("{}: {}", texts.invite_overlaps,
                         joined(conflict_lines(invite.conflicts, texts.invite_all_day, texts.language), "; ")),
             true});
    return notices;
}

std::string person_text(std::string_view name, std::string_view address) {
    return name.empty() ? std::string(address) : fmt::format("{} <{}>", name, address);
}

std::string receipt_request_sentence(std::string_view name, std::string_view address, std::uint8_t language) {
    const std::string person = person_text(name, address);
    return is_english(language) ? fmt::format("The sender {} asked for a read receipt.", person)
                                : fmt::format("发件人 {} 请求已读回执。", person);
}

std::string receipts_never_sent_text(std::string_view address, std::uint8_t language) {
    return is_english(language) ? fmt::format("No read receipts will be sent to {}", address)
                                : fmt::format("不会再向 {} 发送已读回执", address);
}

}  // namespace velmor::mail_extras
