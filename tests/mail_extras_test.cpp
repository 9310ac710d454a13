// Which messages the reader asks WebMail about, and the invitation card's texts: times,
// attendees, conflicts and notices in both languages.
#include "mail_extras.h"

#include <gtest/gtest.h>

namespace velmor::mail_extras {
namespace {

using dovrel::Attendee;
using dovrel::CalendarInvite;
using dovrel::InviteMethod;
using dovrel::ParticipationStatus;

const auto& en = i18n::english_extra_texts;
const auto& zh = i18n::chinese_extra_texts;

// Counts local days from the epoch and adds the time of day, with no time zone involved. Left out,
// hour and minute give midnight, the form the all-day cases below use.
when::WallTime at(int year, unsigned month, unsigned day, int hour = 0, int minute = 0) {
    return when::WallTime{date::local_days{date::year{year} / month / day}.time_since_epoch() +
                          std::chrono::hours{hour} + std::chrono::minutes{minute}};
}

// Gives one sender without a display name and no attachments; asks becomes the receipt request.
// The tests select messages by these fields and recognise them by id.
model::MailMessage message(std::string id, std::string from, bool asks = false) {
    model::MailMessage m;
    m.summary.id = std::move(id);
    m.summary.from = {{.email = std::move(from), .name = std::nullopt}};
    m.receipt_requested = asks;
    return m;
}

TEST(ExtrasRequest, AsksAboutTheNewestFiveOpenForeignRequestsTheOwnNewestAndTheNewestInvitation) {
    // Order is age, oldest first, and the indexes matter below: 0 is old-own, 1 to 7 are r0 to r6,
    // 8 is closed, 9 is mine and 10 is no-ask.
    std::vector<model::MailMessage> messages;
    messages.push_back(message("old-own", "ME@Example.test", true));
    for (int i = 0; i < 7; ++i) messages.push_back(message("r" + std::to_string(i), "ann@example.com", true));
    messages.push_back(message("closed", "ann@example.com", true));
    messages.push_back(message("mine", "alias@example.test", true));
    messages.push_back(message("no-ask", "bob@example.com"));
    messages[1].attachments = {
        {.blob_id = "b1", .name = "a.ics", .type = "application/octet-stream", .size = 0, .cid = std::nullopt}};
    // This is r2, whose type alone marks a calendar part. It is newer than r0 with its a.ics,
    // while the still newer r3 has only a plain text file, so r2 is the invitation expected below.
    messages[3].attachments = {
        {.blob_id = "b2", .name = std::nullopt, .type = "text/calendar", .size = 0, .cid = std::nullopt}};
    messages[4].attachments = {
        {.blob_id = "b3", .name = "notes.txt", .type = "text/plain", .size = 0, .cid = std::nullopt}};
    // The message closed is left out on purpose: it asks for a receipt and is newer than r6, so
    // only its absence from this set keeps it from being a candidate.
    std::unordered_set<std::string> expanded{"old-own", "mine", "no-ask"};
    for (int i = 0; i < 7; ++i) expanded.insert("r" + std::to_string(i));
    const auto own = own_addresses(
        std::vector<model::Identity>{
            {.id = "i", .name = "", .email = "alias@example.test", .text_signature = "", .html_signature = ""}},
        "me@example.test");

    auto request = extras_request(messages, own, expanded);
    // Read from the newest back: no-ask wants no receipt, mine is the user's own, closed is not
    // expanded, then r6 to r2 fill the five places, so r1 and r0 fall away.
    EXPECT_EQ(request.candidates, (std::vector<std::optional<std::string>>{"r6", "r5", "r4", "r3", "r2"}));
    EXPECT_EQ(request.own_message, "mine");
    EXPECT_EQ(request.invitation_message, "r2");

    // The own newest message without a request gives no receipt lines, whatever older ones asked.
    messages[9].receipt_requested = false;
    EXPECT_EQ(extras_request(messages, own, expanded).own_message, std::nullopt);
    // Nothing open, nothing asked about.
    auto closed = extras_request(messages, own, {});
    EXPECT_TRUE(closed.candidates.empty());
    // No candidate is left and the own newest message no longer asks, yet the request is not
    // empty: the invitation does not depend on what is expanded.
    EXPECT_FALSE(asks_nothing(closed));
    // The last message alone is no-ask, a foreign one without a receipt request or attachment, so
    // none of the three parts is filled.
    EXPECT_TRUE(asks_nothing(extras_request(std::span(messages).last(1), own, expanded)));
}

TEST(ExtrasKey, NamesThreadCountAndEnds) {
    std::vector<model::MailMessage> messages{message("a", "x@y"), message("b", "x@y"), message("c", "x@y")};
    // The key is thread id, count, first id and last id. The middle message b does not appear, so
    // swapping it for another with the same count and ends would give the same key.
    EXPECT_EQ(extras_key("T1", messages), "T1|3|a|c");
    // Without messages both ends are empty but the separators stay.
    EXPECT_EQ(extras_key("T1", {}), "T1|0||");
}

TEST(InvitationTime, EveryFormInBothLanguages) {
    using W = std::optional<when::WallTime>;
    // Language 1 is English and 0 is Chinese, here and in the other functions that take a number.
    struct Case {
        W start, end;
        bool all_day;
        std::uint8_t language;
        std::string text;
    } cases[] = {
        {at(2024, 3, 4), at(2024, 3, 5), true, 1, "Mon, Mar 4, 2024 \u00B7 All day"},
        {at(2024, 3, 4), at(2024, 3, 5), true, 0, "2024-03-04 \u00B7 全天"},
        {at(2024, 3, 4), at(2024, 3, 7), true, 1, "Mon, Mar 4, 2024 \u2013 Wed, Mar 6, 2024 \u00B7 All day"},
        {at(2024, 3, 4), std::nullopt, true, 1, "Mon, Mar 4, 2024 \u00B7 All day"},
        {at(2024, 3, 4, 9, 30), at(2024, 3, 4, 10, 15), false, 1, "Mon, Mar 4, 2024, 09:30 \u2013 10:15"},
        {at(2024, 3, 4, 9, 30), at(2024, 3, 4, 10, 15), false, 0, "2024-03-04, 09:30 \u2013 10:15"},
        {at(2024, 3, 4, 22), at(2024, 3, 5, 1), false, 1, "Mon, Mar 4, 2024, 22:00 \u2013 Tue, Mar 5, 2024, 01:00"},
        {at(2024, 3, 4, 9, 30), at(2024, 3, 4, 9, 30), false, 1, "Mon, Mar 4, 2024, 09:30"},
        {at(2024, 3, 4, 9, 30), at(2024, 3, 4, 8), false, 1, "Mon, Mar 4, 2024, 09:30"},
        {at(2024, 3, 4, 9, 30), at(2024, 3, 3, 11), false, 1, "Mon, Mar 4, 2024, 09:30"},
        {at(2024, 3, 4, 9, 30), std::nullopt, false, 1, "Mon, Mar 4, 2024, 09:30"},
        {std::nullopt, at(2024, 3, 4), false, 1, ""},
        {at(2024, 3, 4), when::WallTime::min(), true, 1, "Mon, Mar 4, 2024 \u00B7 All day"},
    };
    // An all-day end is exclusive: March 4 to 7 prints up to March 6, and March 4 to 5 prints one
    // day. A timed end on the same day prints only its time, on a later day its date too. An end
    // at or before the start is dropped, and without a start the text is empty. The minimum time
    // as an all-day end must also fall back to the start, since taking a day off it would leave
    // the range of the type.
    for (const auto& c : cases)
        EXPECT_EQ(invitation_time_text(c.start, c.end, c.all_day,
                                       c.language == 1 ? en.invite_all_day : zh.invite_all_day, c.language),
                  c.text);
}

TEST(InvitationTexts, AttendeesConflictsAndRepeats) {
    std::vector<Attendee> seven;
    for (int i = 0; i < 7; ++i) seven.push_back({"P" + std::to_string(i), "p@x", ParticipationStatus::Accepted});
    // An empty name makes the line show the address instead.
    seven[1] = {"", "tent@example.com", ParticipationStatus::Tentative};
    // The number counts all seven, but only six are written out before the ellipsis.
    EXPECT_EQ(attendee_line(seven, en),
              "7 participants: P0 (Accepted), tent@example.com (Tentative), P2 (Accepted), P3 (Accepted), "
              "P4 (Accepted), P5 (Accepted), \u2026");
    EXPECT_EQ(attendee_line(std::span(seven).first(1), en), "1 participant: P0 (Accepted)");
    EXPECT_EQ(attendee_line(std::span(seven).first(1), zh), "1 位参与者: P0 (已接受)");
    // No attendees give no line at all, not one that counts zero.
    EXPECT_EQ(attendee_line({}, en), "");

    // There is no start time, so the time text is empty and what remains is the suffix with its
    // separator in front.
    CalendarInvite repeating;
    repeating.recurring = true;
    EXPECT_EQ(invite_when_text(repeating, en), " \u00B7 Repeating event");
    EXPECT_EQ(conflict_lines(std::vector<dovrel::InviteConflict>{{"Offsite", at(2024, 3, 4), std::nullopt, true}},
                             en.invite_all_day, 1),
              std::vector<std::string>{"Offsite (Mon, Mar 4, 2024 \u00B7 All day)"});
}

TEST(InvitationNotices, FollowTheMethodAndState) {
    // Each case starts from a verified request with a calendar available and changes only what it
    // is about, so the notices expected follow from those changes.
    const auto request = [](auto change) {
        CalendarInvite invite;
        invite.method = InviteMethod::Request;
        invite.calendar_available = true;
        invite.verified = true;
        change(invite);
        return invite;
    };
    using N = std::vector<InviteNotice>;
    const std::string not_organizer(en.invite_not_from_organizer);
    // The flag of a notice is true in the cases that caution the reader, such as an outdated
    // event, a doubtful sender or an overlap, and false for plain status.
    struct Case {
        CalendarInvite invite;
        N notices;
    } cases[] = {
        {request([](auto& i) { i.calendar_available = false; }), {{std::string(en.invite_no_calendar), false}}},
        {request([](auto& i) { i.in_calendar = true, i.verified = false, i.outdated = true; }),
         {{not_organizer, true}}},
        {request([](auto& i) { i.in_calendar = true, i.outdated = true; }), {{std::string(en.invite_outdated), true}}},
        {request([](auto& i) { i.in_calendar = true, i.my_status = ParticipationStatus::NeedsAction; }),
         {{std::string(en.invite_in_calendar), false}}},
        {request([](auto& i) { i.can_respond = true, i.my_status = ParticipationStatus::Tentative; }),
         {{std::string(en.invite_not_in_calendar), false}, {"Your answer: Tentative", false}}},
        {request([](auto& i) { i.method = InviteMethod::Cancel, i.in_calendar = true, i.verified = false; }),
         {{not_organizer, true}}},
        {request([](auto& i) {
             // An unverified reply still shows its answer and adds a warning about the
             // participant, where an unverified request or cancellation gives only the one about
             // the organizer.
             i.method = InviteMethod::Reply, i.verified = false;
             i.reply_from = Attendee{"", "bob@example.com", ParticipationStatus::Declined};
         }),
         {{"bob@example.com: Declined", false}, {std::string(en.invite_reply_not_from_participant), true}}},
        {request([](auto& i) {
             i.method = InviteMethod::Publish;
             // The second conflict has no times, so its brackets stay empty; both are joined into
             // one notice with a semicolon.
             i.conflicts = {{"A", at(2024, 3, 4, 9), at(2024, 3, 4, 10), false},
                            {"B", std::nullopt, std::nullopt, false}};
         }),
         {{"Overlaps with: A (Mon, Mar 4, 2024, 09:00 \u2013 10:00); B ()", true}}},
    };
    // Notices displace one another: a missing calendar or an unverified organizer stands alone,
    // and outdated replaces the in-calendar line. An answer of NeedsAction adds no line, while
    // Tentative adds one after the calendar state. The index is printed because the cases have no
    // names.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(invite_notices(cases[i].invite, en), cases[i].notices) << i;

    auto reply = request([](auto& i) {
        i.method = InviteMethod::Reply;
        i.reply_from = Attendee{"", "bob@example.com", ParticipationStatus::Accepted};
    });
    EXPECT_EQ(invite_notices(reply, zh), (N{{"bob@example.com 已接受", false}}));
    // The answer comes last, so back() reads it whatever notices stand before it.
    EXPECT_EQ(invite_notices(request([](auto& i) { i.my_status = ParticipationStatus::Declined; }), zh).back().text,
              "你的回复：已拒绝");
}

TEST(ReceiptTexts, NameOrBareAddressInBothLanguages) {
    // With a name the address goes in angle brackets; with an empty name the address stands bare,
    // without brackets or a leading space.
    EXPECT_EQ(receipt_request_sentence("Ann", "ann@example.com", 1),
              "The sender Ann <ann@example.com> asked for a read receipt.");
    EXPECT_EQ(receipt_request_sentence("", "ann@example.com", 1),
              "The sender ann@example.com asked for a read receipt.");
    EXPECT_EQ(receipt_request_sentence("", "ann@example.com", 0), "发件人 ann@example.com 请求已读回执。");
    EXPECT_EQ(receipts_never_sent_text("ann@example.com", 1), "No read receipts will be sent to ann@example.com");
    EXPECT_EQ(receipts_never_sent_text("ann@example.com", 0), "不会再向 ann@example.com 发送已读回执");
    EXPECT_EQ(invite_kind_label(InviteMethod::Cancel, 1), "Event cancelled");
    EXPECT_EQ(invite_kind_label(InviteMethod::Other, 0), "日历附件");
}

}  // namespace
}  // namespace velmor::mail_extras
