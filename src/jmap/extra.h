#pragma once
// Read-only queries beside the folder listing: the addresses the user writes to and hears
// from, for recipient suggestions, and the unread mail that arrived since the last check,
// for new-mail notifications. Neither is answered from the offline cache.
#include <boost/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jmap/session.h"
#include "model.h"
#include "when.h"

namespace velmor::jmap::extra {

// Messages each harvest query looks at, at most (fewer when the chunk size is smaller).
inline constexpr std::uint64_t max_harvest_messages = 300;
inline constexpr std::uint64_t max_new_mail = 20;

struct Correspondents {
    std::vector<model::EmailAddress> written_to;  // recipients of the sent-side messages
    std::vector<model::EmailAddress> heard_from;  // senders of the other messages

    bool operator==(const Correspondents&) const = default;
};

// The newest messages on both sides: in and outside the Sent folder, or without one, the
// answered messages and all messages. Repeats and the user's own addresses are kept.
std::expected<Correspondents, JmapError> harvest_correspondents(JmapClient& client,
                                                                const std::optional<std::string>& sent_id);
// The folder's unread messages received after `after`, newest first, at most `max_new_mail`.
std::expected<std::vector<model::MessageSummary>, JmapError> check_new_mail(JmapClient& client,
                                                                            std::string_view folder_id,
                                                                            when::Instant after);

// Email/query of the newest messages matching `filter`.
Json harvest_query_call(const JmapClient& client, boost::json::value filter, std::string_view call_id);
// Email/get of the ids that the query `query_id` found.
Json harvest_get_call(const JmapClient& client, std::string_view query_id, std::string_view call_id,
                      std::span<const std::string_view> properties);
// The readable addresses of the named properties of each Email, in order.
std::vector<model::EmailAddress> collect_correspondent_addresses(std::span<const boost::json::value> emails,
                                                                 std::span<const std::string_view> properties);
// The rows received strictly after `after`, in their order.
void retain_received_after(std::vector<model::MessageSummary>& rows, when::Instant after);

}  // namespace velmor::jmap::extra
