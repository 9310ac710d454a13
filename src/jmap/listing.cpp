/*
 * Turns the choice of folder, search, star and split into one Email/query filter, and joins the
 * answers of three chained calls into a page of conversation rows. The query decides which rows
 * appear and in what order, Email/get supplies their content and Thread/get the conversation
 * sizes. Unread counts of splits take a separate request of their own.
 */
#include "jmap/listing.h"

#include "jmap/request.h"
#include "jmap/responses.h"
#include "platform/json.h"
#include "platform/unicode.h"
#include "search.h"

namespace velmor::jmap {

namespace bj = boost::json;

std::optional<Json> folder_filter(const std::optional<std::string>& folder_id, const std::optional<std::string>& search,
                                  bool starred, std::span<const std::string> left_out,
                                  const std::optional<Json>& split_filter) {
    bj::array conditions;
    if (folder_id) conditions.push_back(bj::object{{"inMailbox", *folder_id}});
    // A search of only blanks trims to nothing and counts as no search, so it neither adds a
    // condition nor brings in the exclusion of folders below.
    const std::string_view text = search ? unicode::trim(*search) : std::string_view{};
    const bool searching = !text.empty();
    if (searching) {
        if (auto parsed = search::parse_search(text); parsed.filter) conditions.push_back(std::move(*parsed.filter));
    }
    if (starred) conditions.push_back(bj::object{{"hasKeyword", "$flagged"}});
    // A named folder already limits the view, so the exclusion is added only without one, and only
    // when a star or search makes the view span folders.
    if (!folder_id && !left_out.empty() && (starred || searching))
        conditions.push_back(bj::object{{"inMailboxOtherThan", bj::array(left_out.begin(), left_out.end())}});
    std::optional<Json> filter;
    // A lone condition goes in unwrapped and two or more are joined with AND; with none the filter
    // stays empty and the query is sent without one.
    if (conditions.size() == 1) filter = std::move(conditions.front());
    else if (conditions.size() > 1) filter = filter_and(std::move(conditions));
    // A split filter alone narrows the whole mailbox.
    if (split_filter) filter = filter ? Json(filter_and(bj::array{std::move(*filter), *split_filter})) : *split_filter;
    return filter;
}

namespace {
std::vector<Json> list_page_calls(std::string_view account_id, std::uint64_t position, std::optional<Json> filter) {
    // Collapsing threads makes the position, limit and total count conversations instead of
    // messages, with the newest first.
    bj::object query{{"sort", bj::array{bj::object{{"property", "receivedAt"}, {"isAscending", false}}}},
                     {"collapseThreads", true},
                     {"position", position},
                     {"limit", folder_page_size},
                     {"calculateTotal", true}};
    if (filter) query.emplace("filter", std::move(*filter));
    MethodCalls calls{std::string(account_id)};
    // The order matters: a result reference can only point at an earlier call, so the query feeds
    // its ids to Email/get, whose thread ids feed Thread/get.
    const CallRef queried = calls.invoke("Email/query", std::move(query), "q");
    const CallRef got = calls.invoke("Email/get",
                                     {{"#ids", result_of(queried, "/ids")},
                                      {"properties", bj::array{"id", "threadId", "mailboxIds", "keywords", "from", "to",
                                                               "subject", "preview", "receivedAt", "hasAttachment"}}},
                                     "g");
    calls.invoke("Thread/get", {{"#ids", result_of(got, "/list/*/threadId")}}, "t");
    return calls.take();
}
}  // namespace

std::expected<FolderPage, JmapError> list_folder(JmapClient& client, const std::optional<std::string>& folder_id,
                                                 const std::optional<std::string>& search, bool starred,
                                                 std::span<const std::string> left_out, std::uint64_t position,
                                                 const std::optional<Json>& split_filter) {
    auto answers = send_cached(
        client,
        list_page_calls(client.account_id, position, folder_filter(folder_id, search, starred, left_out, split_filter)),
        answer_count(3));
    if (!answers) return std::unexpected(answers.error());
    const Json& query = (*answers)[0];
    FolderPage page;
    page.total = json::unsigned_member(query, "total");
    const auto ids = collect_json_str_refs(json::array_member(query, "ids"));
    // Indexed by id because Email/get need not answer in the order asked; the query's ids carry
    // the order of the page.
    auto rows = index_summaries_by_id(json::array_member((*answers)[1], "list"));
    const auto sizes = thread_sizes(json::array_member((*answers)[2], "list"));
    page.items = collect_listed_summaries(ids, rows, sizes);
    // With a total of 120, position 50 and 50 ids, 100 is below 120 and more follows. Without a
    // total a full page counts as a sign of more, so the next page may turn out empty.
    page.more = page.total ? position + ids.size() < *page.total : ids.size() == folder_page_size;
    return page;
}

std::expected<std::vector<SplitCount>, JmapError> count_unread_in_splits(JmapClient& client, std::string_view inbox_id,
                                                                         std::span<const SplitFilter> splits) {
    if (splits.empty()) return std::vector<SplitCount>{};
    const bj::array calls = unread_count_queries(splits, client.account_id, inbox_id);
    auto answers = send_cached(client, std::vector<Json>(calls.begin(), calls.end()));
    if (!answers) return std::unexpected(answers.error());
    std::vector<SplitCount> counts;
    // The totals are read with the same splits that built the calls, which gives each count its
    // key.
    for (auto& [key, total] : collect_query_totals(splits, *answers)) counts.push_back({std::move(key), total});
    return counts;
}

}  // namespace velmor::jmap
