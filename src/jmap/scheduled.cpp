#include "jmap/scheduled.h"

#include <algorithm>

#include "jmap/changes.h"
#include "jmap/responses.h"
#include "platform/json.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;

constexpr std::uint64_t max_listed = 100;

bj::object result_of(std::string_view call_id, std::string_view method, std::string_view path) {
    return bj::object{{"resultOf", call_id}, {"name", method}, {"path", path}};
}

std::vector<Json> list_calls(std::string_view account_id, when::Instant now) {
    bj::object query{{"accountId", account_id},
                     {"filter", bj::object{{"undoStatus", "pending"}, {"after", when::utc_text(now)}}},
                     {"limit", max_listed}};
    bj::object submissions{{"accountId", account_id},
                           {"#ids", result_of("q", "EmailSubmission/query", "/ids")},
                           {"properties", bj::array{"emailId", "sendAt", "undoStatus"}}};
    bj::object emails{{"accountId", account_id},
                      {"#ids", result_of("g", "EmailSubmission/get", "/list/*/emailId")},
                      {"properties", bj::array{"subject", "to"}}};
    return {bj::array{"EmailSubmission/query", std::move(query), "q"},
            bj::array{"EmailSubmission/get", std::move(submissions), "g"},
            bj::array{"Email/get", std::move(emails), "e"}};
}

std::vector<Json> cancel_calls(std::string_view account_id, std::string_view submission_id) {
    bj::object get{{"accountId", account_id}, {"ids", bj::array{submission_id}}, {"properties", bj::array{"emailId"}}};
    bj::object update;
    update[submission_id] = bj::object{{"undoStatus", "canceled"}};
    bj::object set{{"accountId", account_id}, {"update", std::move(update)}};
    return {bj::array{"EmailSubmission/get", std::move(get), "g"}, bj::array{"EmailSubmission/set", std::move(set), "c"}};
}

// The message becomes a draft in that folder alone; its other keywords stay.
bool move_to_drafts(JmapClient& client, std::string_view email_id, std::string_view drafts_id) {
    bj::object patch{{"mailboxIds", bj::object{{drafts_id, true}}}, {"keywords/$draft", true}};
    bj::object update;
    update[email_id] = std::move(patch);
    auto answer = send_one(
        client, bj::array{"Email/set", bj::object{{"accountId", client.account_id}, {"update", std::move(update)}}, "m"});
    return is_updated(answer, email_id);
}

bool apply_after_cancel(JmapClient& client, std::string_view email_id, const AfterCancel& after) {
    switch (after.kind) {
    case AfterCancel::Kind::ToDrafts:
        return move_to_drafts(client, email_id, after.drafts_id);
    case AfterCancel::Kind::Destroy: {
        const std::string id(email_id);
        return destroy_emails(client, std::span<const std::string>(&id, 1)).has_value();
    }
    case AfterCancel::Kind::Leave:
        return true;
    }
    return true;
}

}  // namespace

std::expected<std::vector<model::ScheduledSend>, JmapError> list_scheduled(JmapClient& client, when::Instant now) {
    auto entries = send_batch(client, list_calls(client.account_id, now));
    if (!entries) return std::unexpected(entries.error());
    if (const JmapError* failed = first_method_error(*entries)) return std::unexpected(*failed);
    const auto& answers = *entries;
    model::EmailsById emails;
    if (answers.size() >= 3) emails = collect_item_ids(json::array_member(*answers[2], "list"));
    std::vector<model::ScheduledSend> sends;
    if (answers.size() >= 2) sends = collect_pending_scheduled_sends(json::array_member(*answers[1], "list"), emails, now);
    std::ranges::stable_sort(sends, {}, &model::ScheduledSend::send_at);
    return sends;
}

std::expected<bool, JmapError> cancel_scheduled(JmapClient& client, std::string_view submission_id,
                                                const AfterCancel& after) {
    auto entries = send_batch(client, cancel_calls(client.account_id, submission_id));
    if (!entries) return std::unexpected(entries.error());
    if (const JmapError* failed = first_method_error(*entries)) return std::unexpected(*failed);
    const auto& answers = *entries;
    const Json* found = answers.empty() ? nullptr : find_by_id(submission_id, json::array_member(*answers[0], "list"));
    if (!found) return std::unexpected(JmapError::refused("notFound"));
    if (answers.size() < 2 || !is_updated(answers[1], submission_id)) return std::unexpected(JmapError::refused("tooLate"));
    const bj::string* email_id = json::string_member(*found, "emailId");
    if (!email_id) return true;
    return apply_after_cancel(client, *email_id, after);
}

}  // namespace velmor::jmap
