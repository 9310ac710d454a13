/*
 * Reads calendar invitations and read receipts out of WebMail's JSON answers and sends the user's
 * replies to them. The `read_*` and `collect_*` functions are pure: they take parsed JSON and
 * tolerate missing members, while the `fetch_*` and `answer_*` functions wrap them around a
 * blocking `send_request`. An invitation takes two requests: the message first, to pick its best
 * calendar attachment, then the invitation at that attachment's index. `fetch_message_extras` runs
 * these calls in a fixed order for one conversation and decides which failures stop the rest.
 * Nothing is kept between calls; a reply must name the message and attachment index again.
 */
#include "dovrel/invites.h"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>

#include "platform/json.h"
#include "platform/unicode.h"

namespace velmor::dovrel {
namespace {

constexpr std::string_view invite_path = "api/webmail/calendar/invite";
constexpr std::string_view receipt_path = "api/webmail/read-receipt";
// The pane asks for at most this many; more would only lengthen a pass.
constexpr std::size_t max_receipt_candidates = 5;

// A missing member, one that is not text and one of only white space all give the empty string, so
// callers need a single `empty()` or "@" test.
std::string trimmed_member(const boost::json::value& value, std::string_view key) {
    const auto* text = json::string_member(value, key);
    return text ? std::string(unicode::trim(*text)) : std::string();
}

// Nothing both when the member is absent and when it has no usable email, so an organizer with
// just a name is dropped.
std::optional<Attendee> attendee_member(const boost::json::value& value, std::string_view key) {
    const auto* member = json::member(value, key);
    return member ? read_attendee(*member) : std::nullopt;
}

// These two errors would meet the next request as well, so going on is pointless. Other errors are
// taken to concern one message and let the pass continue.
bool ends_the_pass(WebmailError error) {
    return error == WebmailError::SessionEnded || error == WebmailError::Unreachable;
}

// Reads two characters without a bounds check, so the caller must have checked the length first.
// "07" gives 7; a sign or a space in either place gives nothing.
std::optional<unsigned> two_digits(std::string_view text, std::size_t at) {
    char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return std::nullopt;
    return unsigned(a - '0') * 10 + unsigned(b - '0');
}

// Indexed by the enum's value, so the texts must stay in the declared order of `InviteAnswer`:
// `Declined` is 2 and gives "declined".
std::string_view invite_answer_text(InviteAnswer answer) {
    static constexpr std::array<std::string_view, 4> texts = {"accepted", "tentative", "declined", "remove"};
    return texts[static_cast<std::size_t>(answer)];
}

// The first `limit` elements that `read` accepts; the others do not count.
template <class Reader>
auto collect_readable(std::span<const boost::json::value> elements, std::size_t limit, Reader read) {
    // `Reader` returns an optional; its `value_type` is the element kept.
    std::vector<typename std::invoke_result_t<Reader, const boost::json::value&>::value_type> kept;
    for (const auto& element : elements) {
        // Tested before reading, so a limit of 0 keeps nothing and elements past the last one kept
        // are not looked at.
        if (kept.size() >= limit) break;
        if (auto item = read(element)) kept.push_back(std::move(*item));
    }
    return kept;
}

}  // namespace

// The type is compared without its parameters, trimmed and in lower case: "Text/Calendar;
// method=REQUEST" becomes "text/calendar" and ranks 0. Without a ";" `find` gives npos and the
// whole text is used.
std::optional<unsigned> calendar_part_rank(std::string_view content_type, std::optional<std::string_view> file_name) {
    std::string type = unicode::ascii_lower(unicode::trim(content_type.substr(0, content_type.find(';'))));
    if (type == "text/calendar") return 0;
    if (type == "application/ics") return 1;
    // Catches calendar files sent under a general type: "application/octet-stream" named
    // "Invite.ICS" ranks 1. It comes after the type tests, so a "text/calendar" part with such a
    // name keeps rank 0.
    if (file_name && unicode::ascii_lower(*file_name).ends_with(".ics")) return 1;
    return std::nullopt;
}

// An entry without a content type can still qualify by its file name, because the missing type is
// passed on as empty text.
std::optional<CalendarPart> first_calendar_part(const boost::json::value& entry) {
    const auto* type = json::string_member(entry, "contentType");
    const auto* name = json::string_member(entry, "filename");
    auto rank = calendar_part_rank(type ? std::string_view(*type) : std::string_view(),
                                   name ? std::optional<std::string_view>(*name) : std::nullopt);
    auto index = json::unsigned_member(entry, "index");
    // The range is checked before the cast below, which would turn 4294967296 into 0 and point at
    // another attachment.
    if (!rank || !index || *index > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return CalendarPart{*rank, static_cast<std::uint32_t>(*index)};
}

// An entry that is no calendar part leaves the choice alone. From {rank 1, index 0}, an entry of
// {0, 3} wins by rank; a following {0, 2} wins by index, and {1, 1} changes nothing.
CalendarPart better_calendar_part(CalendarPart so_far, const boost::json::value& entry) {
    auto part = first_calendar_part(entry);
    if (!part) return so_far;
    if (part->rank < so_far.rank || (part->rank == so_far.rank && part->index < so_far.index)) return *part;
    return so_far;
}

// Stays empty until the first entry that qualifies, then each later one is compared with the best
// so far. As rank and index decide, the order of the entries does not matter.
std::optional<CalendarPart> choose_calendar_part(std::span<const boost::json::value> attachments) {
    std::optional<CalendarPart> chosen;
    for (const auto& entry : attachments)
        chosen = chosen ? better_calendar_part(*chosen, entry) : first_calendar_part(entry);
    return chosen;
}

// Accepts a string such as "2024-02-29T09:30:00" and nothing looser: a trailing "Z", an offset or
// fractional seconds change the length and are refused. A null pointer, as for an absent member,
// gives nothing.
std::optional<when::WallTime> parse_invite_time(const boost::json::value* value) {
    const auto* text = value ? value->if_string() : nullptr;
    // The length must be settled first, since all the reads below use fixed positions up to 18.
    if (!text || text->size() != 19) return std::nullopt;
    std::string_view t = *text;
    if (t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':') return std::nullopt;
    auto high = two_digits(t, 0), low = two_digits(t, 2);
    auto month = two_digits(t, 5), day = two_digits(t, 8);
    auto hour = two_digits(t, 11), minute = two_digits(t, 14), second = two_digits(t, 17);
    if (!high || !low || !month || !day || !hour || !minute || !second) return std::nullopt;
    // Hours, minutes and seconds need their own limits because adding 24 hours below would
    // silently roll into the next day. A leap second, 60, is refused too.
    if (*hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
    // The year comes from two pairs, 20 and 24 giving 20 * 100 + 24 = 2024.
    date::year_month_day ymd{date::year{int(*high * 100 + *low)}, date::month{*month}, date::day{*day}};
    // Refuses dates the calendar lacks, such as month 0, month 13 or 30 February.
    if (!ymd.ok()) return std::nullopt;
    // `local_days` keeps this a time without a zone; converting to `sys_days` would claim UTC.
    auto wall = date::local_days{ymd} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
                std::chrono::seconds{*second};
    return when::WallTime{wall};
}

// The comparison is exact, including case. An unknown text gives nothing, and the callers differ
// on that: `read_attendee` falls back to `NeedsAction`, while `my_status` stays absent.
std::optional<ParticipationStatus> participation_status(const boost::json::value* value) {
    const auto* text = value ? value->if_string() : nullptr;
    if (!text) return std::nullopt;
    static constexpr std::array<std::string_view, 5> names = {"needs-action", "accepted", "tentative", "declined",
                                                              "delegated"};
    // The position in `names` is cast to the enum, so both must keep the same order: "declined" is
    // at 3, the value of `Declined`.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (*text == names[i]) return static_cast<ParticipationStatus>(i);
    return std::nullopt;
}

// Only the email is required, and it need not contain "@", unlike a receipt's address. A missing
// name is left empty.
std::optional<Attendee> read_attendee(const boost::json::value& value) {
    std::string email = trimmed_member(value, "email");
    if (email.empty()) return std::nullopt;
    return Attendee{trimmed_member(value, "name"), std::move(email),
                    participation_status(json::member(value, "status")).value_or(ParticipationStatus::NeedsAction)};
}

// Attendees without an email use up none of the limit: with 2 such among 60 elements, 50 can still
// be returned.
std::vector<Attendee> collect_invite_attendees(std::span<const boost::json::value> elements, std::size_t limit) {
    return collect_readable(elements, limit, read_attendee);
}

std::vector<InviteConflict> collect_invite_conflicts(std::span<const boost::json::value> elements, std::size_t limit) {
    std::vector<InviteConflict> conflicts;
    // Here the limit counts elements, not readable ones. The `min` is needed because `first` must
    // not be asked for more than the span holds.
    for (const auto& element : elements.first(std::min(limit, elements.size())))
        conflicts.push_back({trimmed_member(element, "title"), parse_invite_time(json::member(element, "start")),
                             parse_invite_time(json::member(element, "end")), json::true_member(element, "allDay")});
    return conflicts;
}

// Only a missing text `method` makes the answer unreadable. Any other absent or malformed member
// leaves an empty text, an absent value or false.
std::optional<CalendarInvite> read_calendar_invite(std::uint32_t index, const boost::json::value& answer) {
    const auto* method = json::string_member(answer, "method");
    if (!method) return std::nullopt;
    CalendarInvite invite;
    static constexpr std::array<std::string_view, 4> methods = {"REQUEST", "CANCEL", "REPLY", "PUBLISH"};
    // The order must match `InviteMethod`. A text not in the list, which includes "request" in
    // lower case, leaves the default `Other`.
    for (std::size_t i = 0; i < methods.size(); ++i)
        if (*method == methods[i]) invite.method = static_cast<InviteMethod>(i);
    invite.title = trimmed_member(answer, "title");
    invite.location = trimmed_member(answer, "location");
    invite.start = parse_invite_time(json::member(answer, "start"));
    invite.end = parse_invite_time(json::member(answer, "end"));
    invite.all_day = json::true_member(answer, "allDay");
    invite.recurring = json::true_member(answer, "recurring");
    invite.organizer = attendee_member(answer, "organizer");
    invite.attendees = collect_invite_attendees(json::array_member(answer, "attendees"));
    invite.reply_from = attendee_member(answer, "replyFrom");
    invite.my_status = participation_status(json::member(answer, "myStatus"));
    invite.in_calendar = json::true_member(answer, "inCalendar");
    invite.outdated = json::true_member(answer, "outdated");
    invite.conflicts = collect_invite_conflicts(json::array_member(answer, "conflicts"));
    invite.can_respond = json::true_member(answer, "canRespond");
    invite.verified = json::true_member(answer, "verified");
    invite.can_remove = json::true_member(answer, "canRemove");
    invite.calendar_available = json::true_member(answer, "calendarAvailable");
    // Kept so that `answer_invite` can name the same attachment without choosing again.
    invite.index = index;
    return invite;
}

Result<std::optional<CalendarInvite>> fetch_calendar_invite(const WebmailClient& client, std::string_view message_id,
                                                            std::optional<std::string_view> time_zone) {
    // The attachment list comes with the message itself, so this request is needed before the
    // invitation can be addressed.
    auto message = send_request(client, "GET", "api/webmail/message?id=" + form_value(message_id) + "&images=0");
    if (!message) return std::unexpected(message.error());
    auto part = choose_calendar_part(json::array_member(*message, "attachments"));
    // A success holding nothing: the message simply has no calendar part, and the second request
    // is not sent.
    if (!part) return std::optional<CalendarInvite>();
    std::string path = std::string(invite_path) + "?id=" + form_value(message_id);
    path += "&index=" + std::to_string(part->index);
    // An absent or empty zone leaves `tz` out of the request altogether.
    if (time_zone && !time_zone->empty()) path += "&tz=" + form_value(*time_zone);
    auto answer = send_request(client, "GET", path);
    if (!answer) return std::unexpected(answer.error());
    auto invite = read_calendar_invite(part->index, *answer);
    if (!invite) return std::unexpected(WebmailError::Unreachable);
    return invite;
}

// `message_id` and `index` must come from the same fetched invitation. Only success or the error
// is reported; the content of the service's answer is dropped, so a changed status has to be
// fetched again.
Result<void> answer_invite(const WebmailClient& client, std::string_view message_id, std::uint32_t index,
                           InviteAnswer answer) {
    boost::json::object body;
    body["id"] = message_id;
    body["index"] = index;
    body["action"] = invite_answer_text(answer);
    auto sent = send_request(client, "POST", invite_path, boost::json::value(std::move(body)));
    if (!sent) return std::unexpected(sent.error());
    return {};
}

// The address is the one required member. An `at` that is missing or does not parse leaves the
// time absent, and a disposition other than exactly "deleted" counts as not deleted.
std::optional<ReceiptStatus> read_receipt_status(const boost::json::value& value) {
    std::string address = trimmed_member(value, "address");
    if (address.find('@') == std::string::npos) return std::nullopt;
    const auto* at = json::string_member(value, "at");
    const auto* disposition = json::string_member(value, "disposition");
    return ReceiptStatus{std::move(address), trimmed_member(value, "name"),
                         at ? when::parse_rfc3339(*at) : std::nullopt, disposition && *disposition == "deleted"};
}

std::vector<ReceiptStatus> collect_receipts(std::span<const boost::json::value> elements, std::size_t limit) {
    return collect_readable(elements, limit, read_receipt_status);
}

ReadReceiptInfo read_receipt_info(const boost::json::value& answer) {
    ReadReceiptInfo info;
    if (const auto* request = json::member(answer, "request")) {
        std::string address = trimmed_member(*request, "address");
        // A request without a usable address is treated as no request, but the receipts below are
        // still read.
        if (address.find('@') != std::string::npos)
            info.request = ReceiptRequest{std::move(address), trimmed_member(*request, "name"),
                                          json::true_member(*request, "automatic")};
    }
    info.receipts = collect_receipts(json::array_member(answer, "receipts"));
    return info;
}

Result<ReadReceiptInfo> fetch_read_receipt(const WebmailClient& client, std::string_view message_id) {
    auto answer = send_request(client, "GET", std::string(receipt_path) + "?id=" + form_value(message_id));
    if (!answer) return std::unexpected(answer.error());
    return read_receipt_info(*answer);
}

// `Send` gives the action "send", `SendAlways` the same with `automatic` set to true, and `Never`
// gives "never". The `automatic` member is left out rather than sent as false.
boost::json::object receipt_body(std::string_view message_id, ReceiptChoice choice) {
    boost::json::object body;
    body["id"] = message_id;
    body["action"] = choice == ReceiptChoice::Never ? "never" : "send";
    if (choice == ReceiptChoice::SendAlways) body["automatic"] = true;
    return body;
}

Result<void> answer_read_receipt(const WebmailClient& client, std::string_view message_id, ReceiptChoice choice) {
    auto sent = send_request(client, "POST", receipt_path, boost::json::value(receipt_body(message_id, choice)));
    if (!sent) return std::unexpected(sent.error());
    return {};
}

MessageExtras fetch_message_extras(const WebmailClient& client, const ExtrasRequest& request,
                                   std::optional<std::string_view> time_zone, const std::atomic<bool>& cancel) {
    MessageExtras extras;
    if (request.invitation_message) {
        auto invite = fetch_calendar_invite(client, *request.invitation_message, time_zone);
        // A failure of this kind returns with no invitation recorded at all, which differs from
        // the entry without an `invite` that the next line stores for other errors.
        if (!invite && ends_the_pass(invite.error())) return extras;
        if (!invite) extras.invitation = MessageExtras::Invitation{*request.invitation_message, std::nullopt};
        else if (*invite)
            extras.invitation = MessageExtras::Invitation{*request.invitation_message, std::move(**invite)};
    }
    std::size_t read = 0;
    for (const auto& candidate : request.candidates) {
        if (!candidate) continue;
        // The count rises only for candidates that are present. The sixth of them finds `read` at
        // 5 and stops the loop before any request; it is a `break`, so the user's own message is
        // still looked at.
        if (read++ == max_receipt_candidates) break;
        if (cancel.load()) return extras;
        auto info = fetch_read_receipt(client, *candidate);
        if (!info && ends_the_pass(info.error())) return extras;
        // A failed read or a message that asks for nothing does not hold up the later candidates.
        if (!info || !info->request) continue;
        // Automatic requests are answered here and never reach `receipt_request`. The loop goes on
        // even after a pending request is found, because a later candidate may still need such an
        // answer.
        if (info->request->automatic) {
            auto answered = answer_read_receipt(client, *candidate, ReceiptChoice::SendAlways);
            if (!answered && ends_the_pass(answered.error())) return extras;
        } else if (!extras.receipt_request) {
            // Candidates come newest first, so the first one kept is the newest; later ones do not
            // replace it.
            extras.receipt_request = MessageExtras::PendingReceipt{*candidate, std::move(*info->request)};
        }
    }
    // Done last, so a failure here costs nothing already gathered and just leaves `receipts`
    // empty.
    if (request.own_message && !cancel.load()) {
        if (auto own = fetch_read_receipt(client, *request.own_message)) extras.receipts = std::move(own->receipts);
    }
    return extras;
}

// "Europe/Berlin" is kept, while "UTC" and an empty name have no "/" and give nothing.
std::optional<std::string> usable_time_zone(std::string_view name) {
    if (name.size() > 64 || name.find('/') == std::string_view::npos) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> local_time_zone() { return usable_time_zone(when::system_zone().name()); }

}  // namespace velmor::dovrel
