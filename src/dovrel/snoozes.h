#pragma once
// Snoozes and follow-up reminders kept by WebMail: listing, creating and cancelling them.
// Every call blocks and belongs on a worker thread.
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dovrel.h"
#include "when.h"

namespace velmor::dovrel {

enum class SnoozeKind : std::uint8_t {
    Snooze = 0,  // "snooze"
    Followup = 1,  // "followup"
};

// A snooze (the conversation comes back at `until`) or a reminder (due at `until`).
struct Snooze {
    std::string id;
    std::string thread_id;  // empty when the service sent none
    std::string subject;
    when::Instant until{};
    SnoozeKind kind = SnoozeKind::Snooze;
    bool failed = false;  // the conversation did not come back on time

    bool operator==(const Snooze&) const = default;
};

struct SnoozeRequest {
    std::string thread_id;
    std::vector<std::string> email_ids;  // the first 100 are sent
    std::string folder;  // empty for a reminder
    std::string subject;  // the first 300 characters are sent
    when::Instant until{};
    std::optional<when::Instant> sent_at;  // a reminder's message sent time
    bool followup = false;
};

std::optional<Snooze> read_snooze(const boost::json::value& value);
std::vector<Snooze> collect_snoozes(std::span<const boost::json::value> elements);

// Earliest first; entries of one time keep the service's order.
Result<std::vector<Snooze>> list_snoozes(const WebmailClient& client);
// The body of a creation, keys in the service's order.
boost::json::object snooze_body(const SnoozeRequest& request);
// Unreachable when the answer carries no readable entry, even if the service stored one.
Result<Snooze> create_snooze(const WebmailClient& client, const SnoozeRequest& request);
// The id must be ASCII letters and digits, else Changed and nothing is sent.
Result<void> cancel_snooze(const WebmailClient& client, std::string_view id);

}  // namespace velmor::dovrel
