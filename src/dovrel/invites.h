#pragma once
// What WebMail knows of a message beyond JMAP: its calendar invitation and the answer to it,
// read-receipt requests and the receipts received, and the extras of an open conversation
// gathered in one pass. Every call blocks and belongs on a worker thread.
#include <boost/json.hpp>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dovrel.h"
#include "when.h"

namespace velmor::dovrel {

enum class InviteMethod : std::uint8_t { Request, Cancel, Reply, Publish, Other };

enum class ParticipationStatus : std::uint8_t { NeedsAction, Accepted, Tentative, Declined, Delegated };

struct Attendee {
    std::string name;
    std::string email;  // never empty
    ParticipationStatus status = ParticipationStatus::NeedsAction;

    bool operator==(const Attendee&) const = default;
};

// An event of the user's calendar that overlaps the invitation.
struct InviteConflict {
    std::string title;
    std::optional<when::WallTime> start;
    std::optional<when::WallTime> end;
    bool all_day = false;

    bool operator==(const InviteConflict&) const = default;
};

// An invitation as the service reads it. Its times are wall-clock times of the zone named in
// the request and carry no zone.
struct CalendarInvite {
    InviteMethod method = InviteMethod::Other;
    std::string title;
    std::string location;
    std::optional<when::WallTime> start;
    std::optional<when::WallTime> end;
    bool all_day = false;
    bool recurring = false;
    std::optional<Attendee> organizer;
    std::vector<Attendee> attendees;  // at most 50
    std::optional<Attendee> reply_from;
    std::optional<ParticipationStatus> my_status;
    bool in_calendar = false;
    bool outdated = false;
    std::vector<InviteConflict> conflicts;  // at most 3
    bool can_respond = false;
    bool verified = false;
    bool can_remove = false;
    bool calendar_available = false;
    std::uint32_t index = 0;  // the attachment it was read from, named again in an answer

    bool operator==(const CalendarInvite&) const = default;
};

enum class InviteAnswer : std::uint8_t { Accepted, Tentative, Declined, Remove };

// The message asks the user for a receipt.
struct ReceiptRequest {
    std::string address;  // contains "@"
    std::string name;
    bool automatic = false;  // the service wants it answered at once

    bool operator==(const ReceiptRequest&) const = default;
};

// A receipt received for the user's own message.
struct ReceiptStatus {
    std::string address;  // contains "@"
    std::string name;
    std::optional<when::Instant> at;
    bool deleted = false;

    bool operator==(const ReceiptStatus&) const = default;
};

struct ReadReceiptInfo {
    std::optional<ReceiptRequest> request;
    std::vector<ReceiptStatus> receipts;  // at most 20

    bool operator==(const ReadReceiptInfo&) const = default;
};

enum class ReceiptChoice : std::uint8_t { Send, SendAlways, Never };

// ---- Invitations ----

// 0 for "text/calendar", 1 for "application/ics" or a name ending ".ics"; nothing otherwise.
std::optional<unsigned> calendar_part_rank(std::string_view content_type, std::optional<std::string_view> file_name);

struct CalendarPart {
    unsigned rank = 0;
    std::uint32_t index = 0;

    bool operator==(const CalendarPart&) const = default;
};
// The calendar part an attachment entry is, when its index is usable.
std::optional<CalendarPart> first_calendar_part(const boost::json::value& entry);
// A lower rank wins, then a lower index.
CalendarPart better_calendar_part(CalendarPart so_far, const boost::json::value& entry);
std::optional<CalendarPart> choose_calendar_part(std::span<const boost::json::value> attachments);

// "%Y-%m-%dT%H:%M:%S" exactly.
std::optional<when::WallTime> parse_invite_time(const boost::json::value* value);
std::optional<ParticipationStatus> participation_status(const boost::json::value* value);
std::optional<Attendee> read_attendee(const boost::json::value& value);
std::vector<Attendee> collect_invite_attendees(std::span<const boost::json::value> elements, std::size_t limit = 50);
// Every element gives a conflict, whatever it holds.
std::vector<InviteConflict> collect_invite_conflicts(std::span<const boost::json::value> elements,
                                                     std::size_t limit = 3);
// Nothing unless the answer is an object with a text `method`.
std::optional<CalendarInvite> read_calendar_invite(std::uint32_t index, const boost::json::value& answer);

// Nothing when the message has no calendar part; an unreadable invitation is Unreachable.
Result<std::optional<CalendarInvite>> fetch_calendar_invite(const WebmailClient& client, std::string_view message_id,
                                                            std::optional<std::string_view> time_zone);
Result<void> answer_invite(const WebmailClient& client, std::string_view message_id, std::uint32_t index,
                           InviteAnswer answer);

// ---- Read receipts ----

std::optional<ReceiptStatus> read_receipt_status(const boost::json::value& value);
std::vector<ReceiptStatus> collect_receipts(std::span<const boost::json::value> elements, std::size_t limit = 20);
ReadReceiptInfo read_receipt_info(const boost::json::value& answer);

Result<ReadReceiptInfo> fetch_read_receipt(const WebmailClient& client, std::string_view message_id);
boost::json::object receipt_body(std::string_view message_id, ReceiptChoice choice);
Result<void> answer_read_receipt(const WebmailClient& client, std::string_view message_id, ReceiptChoice choice);

// ---- Extras of an open conversation ----

struct ExtrasRequest {
    // May ask for a receipt, newest first; absent ones are skipped and only the first 5 read.
    std::vector<std::optional<std::string>> candidates;
    std::optional<std::string> own_message;  // whose received receipts are shown
    std::optional<std::string> invitation_message;
};

struct MessageExtras {
    struct Invitation {
        std::string message_id;
        std::optional<CalendarInvite> invite;  // absent when reading it failed

        bool operator==(const Invitation&) const = default;
    };
    struct PendingReceipt {
        std::string message_id;
        ReceiptRequest request;

        bool operator==(const PendingReceipt&) const = default;
    };
    std::optional<Invitation> invitation;
    std::optional<PendingReceipt> receipt_request;  // the first request that is not automatic
    std::vector<ReceiptStatus> receipts;

    bool operator==(const MessageExtras&) const = default;
};

// Gathers the extras and answers automatic receipt requests on the way. A session that ended
// or a service out of reach ends the pass with what it has. `cancel` is read before every
// receipt read.
MessageExtras fetch_message_extras(const WebmailClient& client, const ExtrasRequest& request,
                                   std::optional<std::string_view> time_zone, const std::atomic<bool>& cancel);

// The system's IANA zone name, when `usable_time_zone` keeps it.
std::optional<std::string> local_time_zone();
// At most 64 bytes and containing "/".
std::optional<std::string> usable_time_zone(std::string_view name);

}  // namespace velmor::dovrel
