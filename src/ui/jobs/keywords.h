#pragma once
// The keyword jobs: the worker side of marking conversations read or unread and starred or
// unstarred, and of marking an opened conversation read. Read and unstar reach every message
// of the conversations (in any folder); unread and star only the message that stands for each
// conversation in the list. Each runs on a "blocking" thread; none logs or retries, and each
// ends with nothing or the error of the first request that failed.
#include <expected>
#include <string>
#include <vector>

#include "jmap/session.h"
#include "model.h"

namespace velmor::ui::jobs {

using KeywordResult = std::expected<void, jmap::JmapError>;

inline constexpr std::string_view seen_keyword = "$seen";
inline constexpr std::string_view flagged_keyword = "$flagged";

// The ids of the records that are unread, flagged, or in the folder (compared exactly), in
// the records' order.
std::vector<std::string> ids_unread(std::vector<model::MessageFlags> records);
std::vector<std::string> ids_flagged(std::vector<model::MessageFlags> records);
std::vector<std::string> ids_in_mailbox(std::vector<model::MessageFlags> records, const std::string& folder_id);

// One conversation: read sets "$seen" on its unread messages, unread clears it on the row's
// message alone.
KeywordResult mark_read_job(jmap::JmapClient& client, const std::string& thread_id, const std::string& message_id,
                            bool read);
// One conversation: star sets "$flagged" on the row's message alone, unstar clears it on
// every flagged message.
KeywordResult flag_job(jmap::JmapClient& client, const std::string& message_id, const std::string& thread_id,
                       bool star);
// The same for ticked conversations, with one expansion for all of them.
KeywordResult mark_read_selected_job(jmap::JmapClient& client, const std::vector<std::string>& thread_ids,
                                     const std::vector<std::string>& message_ids, bool read);
KeywordResult flag_selected_job(jmap::JmapClient& client, const std::vector<std::string>& message_ids,
                                const std::vector<std::string>& thread_ids, bool star);
// The messages the reader loaded unread.
KeywordResult mark_messages_read_job(jmap::JmapClient& client, const std::vector<std::string>& message_ids);

}  // namespace velmor::ui::jobs
