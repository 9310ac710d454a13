/*
 * Lists pending submissions and cancels one of them by sending small JMAP batches through
 * send_batch and reading the answers by position. Listing chains three calls with back references,
 * so one round trip brings the submissions together with their messages. Canceling reads the
 * submission and updates it in one batch, and a second request then deals with the message. A
 * failed method in a batch becomes the error of the whole operation, while a failure in that
 * second request only turns the result into false.
 */
#include "jmap/scheduled.h"

#include <algorithm>

#include "jmap/changes.h"
#include "jmap/request.h"
#include "jmap/responses.h"
#include "platform/json.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;

constexpr std::uint64_t max_listed = 100;

// The order of the calls is fixed: list_scheduled reads the submissions from answer 1 and the
// messages from answer 2, after the query at 0.
std::vector<Json> list_calls(std::string_view account_id, when::Instant now) {
    MethodCalls calls{std::string(account_id)};
    const CallRef queried = calls.invoke(
        "EmailSubmission/query",
        {{"filter", bj::object{{"undoStatus", "pending"}, {"after", when::utc_text(now)}}}, {"limit", max_listed}},
        "q");
    const CallRef submissions = calls.invoke(
        "EmailSubmission/get",
        {{"#ids", result_of(queried, "/ids")}, {"properties", bj::array{"emailId", "sendAt", "undoStatus"}}}, "g");
    // The star in the path gathers the emailId of each listed submission into one id list.
    calls.invoke("Email/get",
                 {{"#ids", result_of(submissions, "/list/*/emailId")}, {"properties", bj::array{"subject", "to"}}},
                 "e");
    return calls.take();
}

// The get comes first, so answer 0 tells whether the submission exists and which message it sends,
// and answer 1 tells whether the update took.
std::vector<Json> cancel_calls(std::string_view account_id, std::string_view submission_id) {
    MethodCalls calls{std::string(account_id)};
    calls.invoke("EmailSubmission/get", {{"ids", bj::array{submission_id}}, {"properties", bj::array{"emailId"}}}, "g");
    bj::object update;
    update[submission_id] = bj::object{{"undoStatus", "canceled"}};
    calls.invoke("EmailSubmission/set", {{"update", std::move(update)}}, "c");
    return calls.take();
}

// The message becomes a draft in that folder alone; its other keywords stay.
bool move_to_drafts(JmapClient& client, std::string_view email_id, std::string_view drafts_id) {
    // Giving mailboxIds as a whole replaces the folder set, while the path "keywords/$draft"
    // patches a single keyword.
    bj::object patch{{"mailboxIds", bj::object{{drafts_id, true}}}, {"keywords/$draft", true}};
    bj::object update;
    update[email_id] = std::move(patch);
    auto answer = send_one(client, method_call(client.account_id, "Email/set", {{"update", std::move(update)}}, "m"));
    return is_updated(answer, email_id);
}

bool apply_after_cancel(JmapClient& client, std::string_view email_id, const AfterCancel& after) {
    switch (after.kind) {
    case AfterCancel::Kind::ToDrafts: return move_to_drafts(client, email_id, after.drafts_id);
    case AfterCancel::Kind::Destroy: {
        // The span below points at this string, so it has to be a named local that lives through
        // the call.
        const std::string id(email_id);
        return destroy_emails(client, std::span<const std::string>(&id, 1)).has_value();
    }
    case AfterCancel::Kind::Leave: return true;
    }
    return true;
}

}  // namespace

std::expected<std::vector<model::ScheduledSend>, JmapError> list_scheduled(JmapClient& client, when::Instant now) {
    auto entries = send_batch(client, list_calls(client.account_id, now));
    if (!entries) return std::unexpected(entries.error());
    // The dereferences of single answers below rely on no entry holding an error.
    if (const JmapError* failed = first_method_error(*entries)) return std::unexpected(*failed);
    const auto& answers = *entries;
    model::EmailsById emails;
    if (answers.size() >= 3) emails = collect_item_ids(json::array_member(*answers[2], "list"));
    std::vector<model::ScheduledSend> sends;
    if (answers.size() >= 2)
        sends = collect_pending_scheduled_sends(json::array_member(*answers[1], "list"), emails, now);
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
    // The submission was found by the get before it, so an update that is not confirmed means it
    // was past canceling.
    if (answers.size() < 2 || !is_updated(answers[1], submission_id))
        return std::unexpected(JmapError::refused("tooLate"));
    const bj::string* email_id = json::string_member(*found, "emailId");
    // The cancellation already stands, and without a message id there is nothing to apply `after`
    // to.
    if (!email_id) return true;
    return apply_after_cancel(client, *email_id, after);
}

}  // namespace velmor::jmap
