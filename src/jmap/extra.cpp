/*
 * Runs two read-only lookups, each as one batch in which an Email/query finds messages and an
 * Email/get takes their ids by back-reference, so no ids travel through the client.
 * harvest_correspondents sends two such pairs and collects the addresses from the answers;
 * check_new_mail sends one and then filters and sorts the rows locally. The answers are picked by
 * their position in the batch, so the order in which calls are added matters.
 */
#include "jmap/extra.h"

#include <algorithm>
#include <array>

#include "jmap/request.h"
#include "platform/json.h"

namespace velmor::jmap::extra {

namespace bj = boost::json;

namespace {

constexpr std::array<std::string_view, 3> recipient_properties{"to", "cc", "bcc"};
constexpr std::array<std::string_view, 1> sender_properties{"from"};

// The answers of a batch, or the first method-level error among them.
std::expected<std::vector<Json>, JmapError> batch_answers(JmapClient& client, const std::vector<Json>& calls) {
    auto entries = send_batch(client, calls);
    if (!entries) return std::unexpected(entries.error());
    std::vector<Json> answers;
    for (auto& entry : *entries) {
        if (!entry) return std::unexpected(entry.error());
        answers.push_back(std::move(*entry));
    }
    return answers;
}

// The span does not own its elements: the answers must outlive it. An index past the end gives an
// empty list.
std::span<const bj::value> listed_at(const std::vector<Json>& answers, std::size_t index) {
    if (answers.size() <= index) return {};
    return json::array_member(answers[index], "list");
}

bj::array property_names(std::span<const std::string_view> properties) {
    bj::array names;
    for (auto name : properties) names.emplace_back(name);
    return names;
}

}  // namespace

Json harvest_query_call(const JmapClient& client, bj::value filter, std::string_view call_id) {
    bj::object arguments{{"filter", std::move(filter)},
                         {"sort", bj::array{bj::object{{"property", "receivedAt"}, {"isAscending", false}}}},
                         {"limit", std::min(client.chunk_size, max_harvest_messages)}};
    return method_call(client.account_id, "Email/query", std::move(arguments), call_id);
}

Json harvest_get_call(const JmapClient& client, std::string_view query_id, std::string_view call_id,
                      std::span<const std::string_view> properties) {
    // The query must stand earlier in the same batch under exactly this id, because the server
    // resolves "#ids" from calls it has already answered.
    bj::object arguments{{"#ids", result_of(CallRef{std::string(query_id), "Email/query"}, "/ids")},
                         {"properties", property_names(properties)}};
    return method_call(client.account_id, "Email/get", std::move(arguments), call_id);
}

// Goes message by message and, within each, property by property; elements that read_email_address
// cannot read are left out. Repeats stay in, so a caller can still count how often an address
// occurs.
std::vector<model::EmailAddress> collect_correspondent_addresses(std::span<const bj::value> emails,
                                                                 std::span<const std::string_view> properties) {
    std::vector<model::EmailAddress> addresses;
    for (const auto& email : emails)
        for (auto property : properties)
            for (const auto& element : json::array_member(email, property))
                if (auto address = model::read_email_address(element)) addresses.push_back(std::move(*address));
    return addresses;
}

void retain_received_after(std::vector<model::MessageSummary>& rows, when::Instant after) {
    std::erase_if(rows, [&](const model::MessageSummary& row) { return row.received_at.instant <= after; });
}

std::expected<Correspondents, JmapError> harvest_correspondents(JmapClient& client,
                                                                const std::optional<std::string>& sent_id) {
    bj::value sent_side =
        sent_id ? bj::value(bj::object{{"inMailbox", *sent_id}}) : bj::value(bj::object{{"hasKeyword", "$answered"}});
    // Without a Sent folder the filter is an empty object, which sets no condition and so matches
    // messages in every folder.
    bj::value other_side =
        sent_id ? bj::value(bj::object{{"inMailboxOtherThan", bj::array{*sent_id}}}) : bj::value(bj::object{});
    MethodCalls calls(client.account_id);
    const CallRef sent_query = calls.add(harvest_query_call(client, std::move(sent_side), "qs"));
    calls.add(harvest_get_call(client, sent_query.id, "gs", recipient_properties));
    const CallRef other_query = calls.add(harvest_query_call(client, std::move(other_side), "qo"));
    calls.add(harvest_get_call(client, other_query.id, "go", sender_properties));
    auto answers = batch_answers(client, calls.take());
    if (!answers) return std::unexpected(answers.error());
    // The batch runs qs, gs, qo, go at positions 0 to 3, so the two Email/get answers are 1 and 3.
    // A call added in between would shift these numbers.
    return Correspondents{collect_correspondent_addresses(listed_at(*answers, 1), recipient_properties),
                          collect_correspondent_addresses(listed_at(*answers, 3), sender_properties)};
}

std::expected<std::vector<model::MessageSummary>, JmapError> check_new_mail(JmapClient& client,
                                                                            std::string_view folder_id,
                                                                            when::Instant after) {
    // The three conditions must hold together: in this folder, not yet seen, and received since
    // the given time.
    bj::object filter = filter_and(bj::array{bj::object{{"inMailbox", folder_id}}, bj::object{{"notKeyword", "$seen"}},
                                             bj::object{{"after", when::utc_text(after)}}});
    bj::object query{{"filter", std::move(filter)},
                     {"sort", bj::array{bj::object{{"property", "receivedAt"}, {"isAscending", false}}}},
                     {"limit", max_new_mail}};
    MethodCalls calls(client.account_id);
    const CallRef queried = calls.invoke("Email/query", std::move(query), "q");
    calls.invoke("Email/get",
                 {{"#ids", result_of(queried, "/ids")},
                  {"properties", bj::array{"id", "threadId", "mailboxIds", "keywords", "from", "to", "subject",
                                           "preview", "receivedAt", "hasAttachment"}}},
                 "g");
    auto answers = batch_answers(client, calls.take());
    if (!answers) return std::unexpected(answers.error());
    auto rows = model::collect_message_summaries(listed_at(*answers, 1));
    // The server's "after" also matches a message received at exactly that time. Dropping equal
    // times here keeps a message that was the newest at the last check from being reported again.
    // As this follows the limit, fewer than max_new_mail rows may remain.
    retain_received_after(rows, after);
    // Email/get need not keep the order of the ids it was given, so the query's sort is repeated
    // here; messages with equal times keep the order in which they arrived.
    std::ranges::stable_sort(
        rows, [](const auto& a, const auto& b) { return a.received_at.instant > b.received_at.instant; });
    return rows;
}

}  // namespace velmor::jmap::extra
