#pragma once
// Pure helpers of the mail operations over JMAP answers: lookups, the joins of chained
// calls, the method calls that repeat per element, and the parallel reading of long
// Email/get answers. Malformed input gives fewer elements, 0, false or nothing; nothing here
// fails. The list readers of single records (collect_folders, collect_message_summaries, ...)
// are in model.h.
#include <boost/json.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "jmap/session.h"
#include "model.h"

namespace velmor::jmap {

// Borrowed views of the string elements.
std::vector<std::string_view> collect_json_str_refs(std::span<const boost::json::value> items);

// The first object whose "id" is a string equal to `id`.
const boost::json::value* find_by_id(std::string_view id, std::span<const boost::json::value> items);

// The string elements of `object[name]` when it is an array.
std::vector<std::string> array_items(const boost::json::value& object, std::string_view name);

// Whether a /set call succeeded and its "updated" object names `id` (whatever the value).
bool is_updated(const std::expected<boost::json::value, JmapError>& result, std::string_view id);

// The error of the first method response that is one, in answer order; none when all succeeded.
const JmapError* first_method_error(std::span<const MethodEntry> entries);

// Nothing when `text` is the session's user name, ASCII case ignored.
std::optional<std::string> drop_if_own_username(std::optional<std::string> text, std::string_view session_username);

// The error of an upload whose answer is not JSON; the body is let go.
JmapError upload_json_error(std::string body);

// Thread id -> number of its "emailIds".
std::unordered_map<std::string, std::uint64_t> thread_sizes(std::span<const boost::json::value> threads);

// Email id -> its list row; a later element with the same id wins.
std::unordered_map<std::string, model::MessageSummary> index_summaries_by_id(
    std::span<const boost::json::value> emails);

// The rows in the order of the query's ids, each taken out of `summaries` (so a repeated id
// gives one row), with its conversation size from `sizes` (1 when the thread is missing).
std::vector<model::MessageSummary> collect_listed_summaries(
    std::span<const std::string_view> ids, std::unordered_map<std::string, model::MessageSummary>& summaries,
    const std::unordered_map<std::string, std::uint64_t>& sizes);

// Email id -> the Email object (borrowed); a later element with the same id wins.
model::EmailsById collect_item_ids(std::span<const boost::json::value> emails);

// The held submissions ("undoStatus" exactly "pending") still to be sent after `now`.
std::vector<model::ScheduledSend> collect_pending_scheduled_sends(std::span<const boost::json::value> submissions,
                                                                  const model::EmailsById& emails, when::Instant now);

// The string ids among the last `chunk_size` "emailIds" of each thread: the newest ones.
std::vector<std::string> collect_thread_email_ids(std::span<const boost::json::value> threads,
                                                  std::uint64_t chunk_size);

// Copies of the string ids that `loaded` does not hold, in order (repeats kept).
std::vector<boost::json::value> collect_unseen_id_values(std::span<const boost::json::value> ids,
                                                         const std::unordered_set<std::string>& loaded);

// A split's settings key and its Email/query filter.
struct SplitFilter {
    std::string key;
    boost::json::value filter;
};

// One Email/query per split counting the conversations with unread Inbox mail in it,
// call ids "split-0", "split-1", ...
boost::json::array unread_count_queries(std::span<const SplitFilter> splits, std::string_view account_id,
                                        std::string_view inbox_id);
// (key, "total") per split, paired by position up to the shorter list; 0 for a missing total.
std::vector<std::pair<std::string, std::uint64_t>> collect_query_totals(std::span<const SplitFilter> splits,
                                                                        std::span<const boost::json::value> answers);

// Starts one worker thread; throws std::system_error when the system refuses one.
using ThreadStarter = std::function<std::jthread(std::function<void()>)>;
std::jthread start_thread(std::function<void()> body);

// The chunk size at which `entries` Email/get entries are read in parallel on a machine of
// `processors` logical processors (0 counts as 1): at most 4 workers, and none below 4
// entries or 2 processors, when nothing is returned and the calling thread reads them all.
std::optional<std::size_t> parallel_chunk_size(std::size_t entries, unsigned processors);

// The messages of the entries read in consecutive chunks of `chunk_size`, each chunk on a
// worker of its own; every worker has ended when this returns. The records come in input
// order with the same entries skipped as a sequential read. A chunk whose worker cannot
// start is read on the calling thread. A fault in a chunk is raised again here.
std::vector<model::MailMessage> parse_emails_parallel(std::span<const boost::json::value> entries,
                                                      std::size_t chunk_size, model::DisplayMarkup markup,
                                                      const ThreadStarter& start = start_thread);

}  // namespace velmor::jmap
