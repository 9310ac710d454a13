/*
 * Joins and filters decoded JMAP answers into list rows, scheduled sends, ids and messages, and
 * builds the unread count queries whose totals it also reads. The maps from index_summaries_by_id
 * and thread_sizes feed collect_listed_summaries, and the one from collect_item_ids feeds
 * collect_pending_scheduled_sends. Several results are views or pointers into the JSON passed in,
 * which must outlive them. Long Email/get answers are split into chunks, read on worker threads
 * and put together again in input order.
 */
#include "jmap/responses.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "jmap/request.h"
#include "platform/json.h"
#include "platform/unicode.h"

namespace velmor::jmap {
namespace bj = boost::json;
using json::member;
using json::string_member;

// Elements that are not strings are skipped, so positions in the result may differ from those in
// `items`.
std::vector<std::string_view> collect_json_str_refs(std::span<const bj::value> items) {
    std::vector<std::string_view> out;
    for (const bj::value& item : items)
        if (const bj::string* s = item.if_string()) out.emplace_back(*s);
    return out;
}

const bj::value* find_by_id(std::string_view id, std::span<const bj::value> items) {
    for (const bj::value& item : items)
        if (const bj::string* item_id = string_member(item, "id"); item_id && *item_id == id) return &item;
    return nullptr;
}

std::vector<std::string> array_items(const bj::value& object, std::string_view name) {
    return model::collect_json_strings(json::array_member(object, name));
}

bool is_updated(const std::expected<bj::value, JmapError>& result, std::string_view id) {
    if (!result) return false;
    const bj::object* updated = json::object_member(*result, "updated");
    // Only the key is tested, because a server may answer null for an object it updated without
    // further changes.
    return updated && updated->contains(id);
}

const JmapError* first_method_error(std::span<const MethodEntry> entries) {
    for (const MethodEntry& entry : entries)
        if (!entry) return &entry.error();
    return nullptr;
}

std::optional<std::string> drop_if_own_username(std::optional<std::string> text, std::string_view session_username) {
    if (text && unicode::equal_ignoring_ascii_case(*text, session_username)) return std::nullopt;
    return text;
}

JmapError upload_json_error(std::string) { return JmapError::unavailable("upload response is not JSON"); }

std::unordered_map<std::string, std::uint64_t> thread_sizes(std::span<const bj::value> threads) {
    std::unordered_map<std::string, std::uint64_t> sizes;
    for (const bj::value& thread : threads) {
        const bj::string* id = string_member(thread, "id");
        const bj::value* email_ids = member(thread, "emailIds");
        // A thread without a string id or an "emailIds" array is left out, which makes
        // collect_listed_summaries fall back to a size of 1.
        if (id && email_ids && email_ids->is_array()) sizes[std::string(*id)] = email_ids->get_array().size();
    }
    return sizes;
}

std::unordered_map<std::string, model::MessageSummary> index_summaries_by_id(std::span<const bj::value> emails) {
    std::unordered_map<std::string, model::MessageSummary> summaries;
    for (const bj::value& email : emails)
        if (auto summary = model::read_email_item(email)) {
            // The key is copied first because the summary is moved as a whole and must keep its
            // own id.
            std::string id = summary->id;
            summaries.insert_or_assign(std::move(id), std::move(*summary));
        }
    return summaries;
}

std::vector<model::MessageSummary> collect_listed_summaries(
    std::span<const std::string_view> ids, std::unordered_map<std::string, model::MessageSummary>& summaries,
    const std::unordered_map<std::string, std::uint64_t>& sizes) {
    std::vector<model::MessageSummary> rows;
    for (std::string_view id : ids) {
        // Extracting takes the row over without copying it and empties the caller's map of the
        // listed ids. An id that has no summary is passed over, so there can be fewer rows than
        // ids.
        auto node = summaries.extract(std::string(id));
        if (node.empty()) continue;
        model::MessageSummary row = std::move(node.mapped());
        auto size = sizes.find(row.thread_id);
        row.thread_size = size == sizes.end() ? 1 : size->second;
        rows.push_back(std::move(row));
    }
    return rows;
}

model::EmailsById collect_item_ids(std::span<const bj::value> emails) {
    model::EmailsById map;
    for (const bj::value& email : emails)
        if (const bj::string* id = string_member(email, "id")) map.insert_or_assign(std::string(*id), &email);
    // The map stores addresses of elements of `emails`, so that array must neither go away nor be
    // reallocated while the map is in use.
    return map;
}

std::vector<model::ScheduledSend> collect_pending_scheduled_sends(std::span<const bj::value> submissions,
                                                                  const model::EmailsById& emails, when::Instant now) {
    std::vector<model::ScheduledSend> out;
    for (const bj::value& submission : submissions) {
        const bj::string* status = string_member(submission, "undoStatus");
        if (!status || *status != "pending") continue;
        // A pending submission for which read_scheduled_send returns nothing is dropped.
        if (auto send = model::read_scheduled_send(now, emails, submission)) out.push_back(std::move(*send));
    }
    return out;
}

std::vector<std::string> collect_thread_email_ids(std::span<const bj::value> threads, std::uint64_t chunk_size) {
    std::vector<std::string> out;
    for (const bj::value& thread : threads) {
        const bj::value* email_ids = member(thread, "emailIds");
        if (!email_ids || !email_ids->is_array()) continue;
        auto all = json::elements(email_ids);
        // With five ids and a chunk size of 3, the last three are taken. The cast loses nothing,
        // since chunk_size is below all.size() on that branch. Elements that are not strings still
        // use up a place in this window.
        auto newest = all.size() > chunk_size ? all.last(std::size_t(chunk_size)) : all;
        for (const bj::value& id : newest)
            if (const bj::string* s = id.if_string()) out.emplace_back(*s);
    }
    return out;
}

std::vector<bj::value> collect_unseen_id_values(std::span<const bj::value> ids,
                                                const std::unordered_set<std::string>& loaded) {
    std::vector<bj::value> out;
    for (const bj::value& id : ids)
        if (const bj::string* s = id.if_string(); s && !loaded.contains(std::string(*s))) out.push_back(id);
    return out;
}

bj::array unread_count_queries(std::span<const SplitFilter> splits, std::string_view account_id,
                               std::string_view inbox_id) {
    bj::array calls;
    for (std::size_t i = 0; i < splits.size(); ++i) {
        bj::object unread_in_inbox{{"inMailbox", inbox_id}, {"notKeyword", "$seen"}};
        // A limit of 0 asks for no ids, only for the total, and collapseThreads makes that total
        // count conversations instead of messages.
        bj::object arguments{{"filter", filter_and(bj::array{std::move(unread_in_inbox), splits[i].filter})},
                             {"limit", 0},
                             {"calculateTotal", true},
                             {"collapseThreads", true}};
        calls.push_back(method_call(account_id, "Email/query", std::move(arguments), "split-" + std::to_string(i)));
    }
    return calls;
}

std::vector<std::pair<std::string, std::uint64_t>> collect_query_totals(std::span<const SplitFilter> splits,
                                                                        std::span<const bj::value> answers) {
    std::vector<std::pair<std::string, std::uint64_t>> totals;
    // Nothing but position links an answer to its split, so the answers must be in the order of
    // the queries, without gaps.
    for (std::size_t i = 0; i < splits.size() && i < answers.size(); ++i)
        totals.emplace_back(splits[i].key, json::unsigned_member(answers[i], "total").value_or(0));
    return totals;
}

std::jthread start_thread(std::function<void()> body) { return std::jthread(std::move(body)); }

std::optional<std::size_t> parallel_chunk_size(std::size_t entries, unsigned processors) {
    constexpr std::size_t fewest_entries = 4;
    constexpr std::size_t most_workers = 4;
    if (entries < fewest_entries) return std::nullopt;
    // There are never more threads than entries, and an unknown processor count of 0 is raised to
    // 1, which then ends in the sequential read.
    const std::size_t threads = std::min<std::size_t>(std::max(processors, 1u), entries);
    if (threads < 2) return std::nullopt;
    const std::size_t workers = std::min(threads, most_workers);
    // Rounding up keeps the number of chunks within the number of workers: 10 entries on 8
    // processors give 4 workers and a chunk size of 3, so chunks of 3, 3, 3 and 1. Rounding down
    // would give 2 and a fifth chunk.
    return (entries + workers - 1) / workers;
}

namespace {

// The input and result of one worker. Each chunk is written by a single thread and its results are
// read after the joins, so no lock is needed.
struct ParsedChunk {
    std::span<const bj::value> entries;
    model::DisplayMarkup markup;
    std::vector<model::MailMessage> messages;
    std::exception_ptr fault;
};

// One worker's body: nothing may escape a thread, so a fault waits in the chunk.
void chunk_thread(ParsedChunk& chunk) noexcept {
    try {
        chunk.messages = model::collect_mail_messages(chunk.entries, chunk.markup);
    } catch (...) {
        // Keeps the exception for collect_parsed_chunks, because one that left this noexcept
        // function would end the program.
        chunk.fault = std::current_exception();
    }
}

std::vector<model::MailMessage> collect_parsed_chunks(std::vector<ParsedChunk>& chunks) {
    std::size_t total = 0;
    for (const ParsedChunk& chunk : chunks) {
        // Of several faults, the one of the earliest chunk in input order is raised and the others
        // are dropped. This happens before any message is moved out.
        if (chunk.fault) std::rethrow_exception(chunk.fault);
        total += chunk.messages.size();
    }
    std::vector<model::MailMessage> out;
    out.reserve(total);
    for (ParsedChunk& chunk : chunks) std::ranges::move(chunk.messages, std::back_inserter(out));
    return out;
}

}  // namespace

std::vector<model::MailMessage> parse_emails_parallel(std::span<const bj::value> entries, std::size_t chunk_size,
                                                      model::DisplayMarkup markup, const ThreadStarter& start) {
    // A chunk size of 0 would keep the loop below from ever advancing.
    chunk_size = std::max<std::size_t>(chunk_size, 1);
    // The list is completed before the first worker starts, because workers hold references to its
    // elements and a growing vector would move them.
    std::vector<ParsedChunk> chunks;
    for (std::size_t from = 0; from < entries.size(); from += chunk_size)
        chunks.push_back({entries.subspan(from, std::min(chunk_size, entries.size() - from)), markup, {}, {}});
    {
        // Declared after `chunks` and in a scope of its own, so the threads are joined before the
        // chunks are read or destroyed, even when an exception leaves the block.
        std::vector<std::jthread> workers;
        // With the room reserved, storing a started worker or an unstarted chunk needs no
        // allocation that could fail halfway.
        workers.reserve(chunks.size());
        std::vector<ParsedChunk*> unstarted;
        unstarted.reserve(chunks.size());
        for (ParsedChunk& chunk : chunks) {
            try {
                // Only a std::system_error leads to the fallback; any other exception from `start`
                // goes on to the caller once the running workers are joined.
                workers.push_back(start([&chunk] { chunk_thread(chunk); }));
            } catch (const std::system_error&) {
                unstarted.push_back(&chunk);
            }
        }
        // The system is out of threads: read those chunks here while the others run.
        for (ParsedChunk* chunk : unstarted) chunk_thread(*chunk);
    }  // joins every worker
    return collect_parsed_chunks(chunks);
}

}  // namespace velmor::jmap
