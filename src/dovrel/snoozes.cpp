/*
 * Lists, creates and cancels the snoozes and reminders that WebMail keeps. Each call sends one
 * request at most, passes an error from send_request on unchanged and keeps no state for the next
 * call. Listing and creation both read entries through read_snooze, so they agree on what counts
 * as readable, but not on what follows: a list leaves a bad entry out, while a creation fails with
 * Unreachable. The body of a creation comes from snooze_body, which cuts lists and texts that are
 * too long.
 */
#include "dovrel/snoozes.h"

#include <algorithm>
#include <ranges>

#include "platform/json.h"
#include "text.h"

namespace velmor::dovrel {
namespace {

constexpr std::string_view snoozes_path = "api/webmail/snoozes";
constexpr std::size_t max_email_ids = 100;
constexpr std::size_t max_subject_chars = 300;

std::string string_or_empty(const boost::json::value& value, std::string_view key) {
    const auto* text = json::string_member(value, key);
    return text ? std::string(*text) : std::string();
}

// An unknown kind gives nullopt rather than a default, so read_snooze drops the entry instead of
// passing it off as a snooze.
std::optional<SnoozeKind> read_kind(const boost::json::value& value) {
    const auto* kind = json::string_member(value, "kind");
    if (!kind) return std::nullopt;
    if (*kind == "snooze") return SnoozeKind::Snooze;
    if (*kind == "followup") return SnoozeKind::Followup;
    return std::nullopt;
}

// The id goes into the path, so anything beyond letters and digits could address another call.
bool is_snooze_id(std::string_view id) {
    // An empty id would leave the path ending in a slash, naming no entry. The ranges are spelled
    // out so that the result does not depend on the locale.
    return !id.empty() && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

std::optional<Snooze> read_snooze(const boost::json::value& value) {
    const auto* id = json::string_member(value, "id");
    auto kind = read_kind(value);
    const auto* until_text = json::string_member(value, "until");
    // These three are required; a missing threadId or subject only becomes empty text.
    if (!id || !kind || !until_text) return std::nullopt;
    auto until = when::parse_rfc3339(*until_text);
    if (!until) return std::nullopt;
    return Snooze{std::string(*id),
                  string_or_empty(value, "threadId"),
                  string_or_empty(value, "subject"),
                  *until,
                  *kind,
                  json::true_member(value, "failed")};
}

std::vector<Snooze> collect_snoozes(std::span<const boost::json::value> elements) {
    std::vector<Snooze> snoozes;
    for (const auto& element : elements)
        if (auto snooze = read_snooze(element)) snoozes.push_back(std::move(*snooze));
    return snoozes;
}

Result<std::vector<Snooze>> list_snoozes(const WebmailClient& client) {
    auto answer = send_request(client, "GET", snoozes_path);
    if (!answer) return std::unexpected(answer.error());
    auto snoozes = collect_snoozes(json::array_member(*answer, "snoozes"));
    std::ranges::stable_sort(snoozes, {}, &Snooze::until);
    return snoozes;
}

boost::json::object snooze_body(const SnoozeRequest& request) {
    boost::json::array ids;
    // With 130 ids the last 30 are dropped without an error.
    for (const auto& id : request.email_ids | std::views::take(max_email_ids)) ids.emplace_back(id);
    boost::json::object body;
    body["kind"] = request.followup ? "followup" : "snooze";
    body["threadId"] = request.thread_id;
    body["emailIds"] = std::move(ids);
    body["folder"] = request.folder;
    body["subject"] = text::take_chars(request.subject, max_subject_chars);
    body["until"] = when::utc_text(request.until);
    // Without a time the key is left out altogether, not sent as null.
    if (request.sent_at) body["sentAt"] = when::utc_text(*request.sent_at);
    return body;
}

Result<Snooze> create_snooze(const WebmailClient& client, const SnoozeRequest& request) {
    auto answer = send_request(client, "POST", snoozes_path, boost::json::value(snooze_body(request)));
    if (!answer) return std::unexpected(answer.error());
    const auto* entry = json::member(*answer, "snooze");
    auto snooze = entry ? read_snooze(*entry) : std::nullopt;
    if (!snooze) return std::unexpected(WebmailError::Unreachable);
    return std::move(*snooze);
}

Result<void> cancel_snooze(const WebmailClient& client, std::string_view id) {
    if (!is_snooze_id(id)) return std::unexpected(WebmailError::Changed);
    auto answer = send_request(client, "DELETE", std::string(snoozes_path) + "/" + std::string(id));
    if (!answer) return std::unexpected(answer.error());
    return {};
}

}  // namespace velmor::dovrel
