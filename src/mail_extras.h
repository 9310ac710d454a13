#pragma once
// What the reader asks WebMail about an open conversation (read-receipt requests, the receipts
// of the user's own message, a calendar invitation) and the display texts of the answers: the
// invitation's times, attendees, conflicts and notices, in the interface language.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "dovrel/invites.h"
#include "i18n.h"
#include "model.h"
#include "when.h"

namespace velmor::mail_extras {

// At most this many messages are asked whether they want a read receipt.
inline constexpr std::size_t receipt_request_limit = 5;
// The invitation card names this many attendees, then "…".
inline constexpr std::size_t shown_attendees = 6;

// The e-mail of every identity, then the sign-in address.
std::vector<std::string> own_addresses(std::span<const model::Identity> identities, std::string_view sign_in);
// Any From address equals an own address, ASCII case ignored.
bool from_user(const model::MailMessage& message, std::span<const std::string> own);

// Names the conversation state whose extras were asked for: thread id, message count, first
// and last message id, joined with "|".
std::string extras_key(std::string_view thread_id, std::span<const model::MailMessage> messages);

// A message the reader asks about: it wants a receipt, is not the user's, and its card is open.
bool receipt_request_filter(const model::MailMessage& message, std::span<const std::string> own,
                            const std::unordered_set<std::string>& expanded);
// The ids that pass, newest first, at most `limit`.
template <class Filter>
std::vector<std::string> collect_receipt_request_ids(std::span<const model::MailMessage> messages, Filter filter,
                                                     std::size_t limit) {
    std::vector<std::string> ids;
    for (auto it = messages.rbegin(); it != messages.rend() && ids.size() < limit; ++it)
        if (filter(*it)) ids.push_back(it->id());
    return ids;
}

// The receipt candidates, the user's newest message when it asked for receipts, and the newest
// message with a calendar part.
dovrel::ExtrasRequest extras_request(std::span<const model::MailMessage> messages, std::span<const std::string> own,
                                     const std::unordered_set<std::string>& expanded);
bool asks_nothing(const dovrel::ExtrasRequest& request);

// ---- Texts ----

// "Mon, Mar 4, 2024" for English (language 1), "2024-03-04" for any other language.
std::string invite_date_text(when::WallTime time, std::uint8_t language);
// The time range of an invitation or a conflicting event; empty without a start.
std::string invitation_time_text(const std::optional<when::WallTime>& start, const std::optional<when::WallTime>& end,
                                 bool all_day, std::string_view all_day_word, std::uint8_t language);
std::string_view state_word(dovrel::ParticipationStatus status, std::uint8_t language);
std::string_view invite_kind_label(dovrel::InviteMethod method, std::uint8_t language);
// who + " (" + state word + ")" for the first `count` attendees.
std::vector<std::string> attendee_status_labels(std::span<const dovrel::Attendee> attendees, std::size_t count,
                                                const i18n::ExtraTexts& texts);
// title + " (" + time text + ")" for each conflicting event.
std::vector<std::string> conflict_lines(std::span<const dovrel::InviteConflict> conflicts,
                                        std::string_view all_day_word, std::uint8_t language);
// The card's "When" value: the time text, with " · Repeating event" for a recurring one.
std::string invite_when_text(const dovrel::CalendarInvite& invite, const i18n::ExtraTexts& texts);
// The count of all attendees, ": ", the first six labels and "…" for more; empty for none.
std::string attendee_line(std::span<const dovrel::Attendee> attendees, const i18n::ExtraTexts& texts);

struct InviteNotice {
    std::string text;
    bool warning = false;

    bool operator==(const InviteNotice&) const = default;
};
// The card's status lines, in the order they are drawn.
std::vector<InviteNotice> invite_notices(const dovrel::CalendarInvite& invite, const i18n::ExtraTexts& texts);

// name + " <" + address + ">", or the address alone when the name is empty.
std::string person_text(std::string_view name, std::string_view address);
std::string receipt_request_sentence(std::string_view name, std::string_view address, std::uint8_t language);
std::string receipts_never_sent_text(std::string_view address, std::uint8_t language);

}  // namespace velmor::mail_extras
