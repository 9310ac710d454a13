/*
 * Opens conversations and fetches whole messages. An open tries one chained request for small
 * threads and falls back to a Thread/get followed by an Email/get; it can also leave out the
 * bodies at first and fetch only those shown open. Later loads go through a shared batch loop that
 * stops at the first error. Answers are parsed and sorted oldest first in one place, and trimming,
 * counting and the choice of the newest message rely on that order.
 */
#include "jmap/messages.h"

#include <algorithm>
#include <iterator>
#include <thread>

#include "cache.h"
#include "jmap/request.h"
#include "jmap/responses.h"
#include "platform/json.h"

namespace velmor::jmap {

namespace bj = boost::json;

// Built once and handed out by reference. The call without bodies derives its list from this one,
// so a property added here reaches both.
const bj::array& full_message_properties() {
    static const bj::array properties = {"id",
                                         "threadId",
                                         "mailboxIds",
                                         "keywords",
                                         "from",
                                         "to",
                                         "cc",
                                         "replyTo",
                                         "subject",
                                         "preview",
                                         "receivedAt",
                                         "sentAt",
                                         "messageId",
                                         "references",
                                         "hasAttachment",
                                         "textBody",
                                         "htmlBody",
                                         "bodyValues",
                                         "attachments",
                                         "header:List-Unsubscribe:all",
                                         "header:List-Unsubscribe-Post:all",
                                         "header:Authentication-Results:all",
                                         "header:DKIM-Signature:all",
                                         "header:Disposition-Notification-To:asRaw"};
    return properties;
}

// The "partId" ties a body part to its text in "bodyValues", and the "blobId" is what a part's
// content is downloaded by.
const bj::array& body_part_properties() {
    static const bj::array properties = {"partId", "blobId", "size", "name", "type", "charset", "disposition", "cid"};
    return properties;
}

namespace {

Json thread_get_call(std::string_view account_id, std::string_view thread_id) {
    return method_call(account_id, "Thread/get", {{"ids", bj::array{thread_id}}}, "t");
}

// The "emailIds" of the first thread of a Thread/get answer when it is an array.
const bj::array* first_thread_email_ids(const Json& answer) {
    const auto threads = json::array_member(answer, "list");
    if (threads.empty()) return nullptr;
    const Json* ids = json::member(threads.front(), "emailIds");
    return ids ? ids->if_array() : nullptr;
}

// Takes the end of the list because a JMAP thread lists its emails oldest first: of 130 ids and a
// count of 100, the last 100. The result is a view, so the array must outlive it.
std::span<const Json> newest(const bj::array& ids, std::uint64_t count) {
    const std::span<const Json> all(ids.data(), ids.size());
    return all.size() > count ? all.last(static_cast<std::size_t>(count)) : all;
}

// Unsigned subtraction would wrap round to a huge number; 3 minus 5 gives 0 here.
std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The messages must come oldest first, since the surplus is cut from the front. If a thread
// believed to hold 90 messages has grown to 130, the chained request brings all 130; the newest
// 100 stay and 30 are reported as earlier.
LoadedThread loaded_thread(std::string_view thread_id, std::vector<model::MailMessage> messages, std::uint64_t listed) {
    if (messages.size() > thread_window)
        messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(thread_window));
    const std::uint64_t earlier = minus_or_zero(listed, messages.size());
    return {std::string(thread_id), std::move(messages), earlier};
}

// The Email/get of an open, with every body or with none.
Json open_email_call(const JmapClient& client, OpenBodies bodies, std::string_view selector_key, Json selector_value) {
    if (bodies == OpenBodies::all) return get_message(client, selector_key, std::move(selector_value), open_body_limit);
    return get_message_without_bodies(client, selector_key, std::move(selector_value));
}

// Thread/get and Email/get chained: nothing when the answers do not have the expected shape,
// or when a refusal, or an outage with the lone Thread/get cached, leaves it to the two-request path.
std::optional<std::expected<LoadedThread, JmapError>> open_thread_in_one_request(JmapClient& client,
                                                                                 std::string_view thread_id,
                                                                                 const Json& thread_call,
                                                                                 model::DisplayMarkup markup,
                                                                                 OpenBodies bodies) {
    MethodCalls calls(client.account_id);
    const CallRef thread = calls.add(thread_call);
    // The server fills in the ids from the Thread/get answer, so every message of the thread is
    // fetched, whatever size the caller expected.
    calls.add(open_email_call(client, bodies, "#ids", result_of(thread, "/list/0/emailIds")));
    auto answers = send_cached(client, calls.take());
    if (answers) {
        const bj::array* ids = answers->size() == 2 ? first_thread_email_ids((*answers)[0]) : nullptr;
        // A missing or empty thread is not judged here; the two-request path asks again and
        // decides on "notFound".
        if (!ids || ids->empty()) return std::nullopt;
        return loaded_thread(thread_id, read_full_messages((*answers)[1], markup), ids->size());
    }
    const JmapError& error = answers.error();
    if (error.kind() == JmapError::Kind::Refused) return std::nullopt;
    // The chained request and the lone Thread/get are separate cache entries. When the second is
    // held, the two-request path may still open the thread offline, so the outage is not reported
    // yet.
    if (error.kind() == JmapError::Kind::Unavailable && client.offline_cache &&
        client.offline_cache->get_array(bj::array{thread_call}))
        return std::nullopt;
    // An error inside the optional is final, while an empty optional asks for the other path.
    return std::unexpected(error);
}

std::expected<LoadedThread, JmapError> open_thread_in_two_requests(JmapClient& client, std::string_view thread_id,
                                                                   const Json& thread_call, model::DisplayMarkup markup,
                                                                   OpenBodies bodies) {
    auto thread = send_one_cached(client, thread_call);
    if (!thread) return std::unexpected(thread.error());
    const bj::array* listed = first_thread_email_ids(*thread);
    if (!listed || listed->empty()) return std::unexpected(JmapError::refused("notFound"));
    // Only ids inside the window are requested, but the full listing is passed on below, so 130
    // listed ids give 100 messages and 30 earlier ones.
    const auto ids = newest(*listed, thread_window);
    auto emails = send_one_cached(client, open_email_call(client, bodies, "ids", bj::array(ids.begin(), ids.end())));
    if (!emails) return std::unexpected(emails.error());
    return loaded_thread(thread_id, read_full_messages(*emails, markup), listed->size());
}

// How a batch of messages is fetched and read.
struct MessageLoad {
    // Passed on as "maxBodyValueBytes", so it caps each body value and not the message as a whole.
    std::uint64_t body_limit;
    model::DisplayMarkup markup;
};

// Appends the messages of one Email/get per batch of ids; the first failure drops them all.
std::optional<JmapError> fetch_messages(JmapClient& client, std::span<const Json> ids, std::size_t batch,
                                        const MessageLoad& load, std::vector<model::MailMessage>& out) {
    // With 120 ids and a batch of 50 the requests carry 50, 50 and 20. The batch must be at least
    // 1, or the loop would never advance; the callers see to that.
    for (std::size_t from = 0; from < ids.size(); from += batch) {
        const auto part = ids.subspan(from, std::min(batch, ids.size() - from));
        auto answer =
            send_one_cached(client, get_message(client, "ids", bj::array(part.begin(), part.end()), load.body_limit));
        if (!answer) {
            out.clear();
            return answer.error();
        }
        // Each batch arrives sorted on its own, so the whole is in order of time only if the
        // caller sorts it again.
        std::ranges::move(read_full_messages(*answer, load.markup), std::back_inserter(out));
    }
    return std::nullopt;
}

void sort_oldest_first(std::vector<model::MailMessage>& messages) {
    // A stable sort keeps messages with the same time in the order they came.
    std::ranges::stable_sort(messages, {}, [](const model::MailMessage& m) { return m.summary.received_at.instant; });
}

}  // namespace

Json get_message(const JmapClient& client, std::string_view selector_key, Json selector_value,
                 std::uint64_t body_limit) {
    bj::object arguments{{"properties", full_message_properties()},
                         {"bodyProperties", body_part_properties()},
                         {"fetchTextBodyValues", true},
                         {"fetchHTMLBodyValues", true},
                         {"maxBodyValueBytes", body_limit}};
    // The selector key decides whether the value is read as a list of ids or as a result
    // reference, so the two must match.
    arguments.emplace(selector_key, std::move(selector_value));
    return method_call(client.account_id, "Email/get", std::move(arguments), "g");
}

Json get_message_without_bodies(const JmapClient& client, std::string_view selector_key, Json selector_value) {
    static const bj::array properties = [] {
        bj::array all;
        // Without this property and the fetch flags the server sends no body text, yet the parts
        // and attachments are still described.
        for (const Json& name : full_message_properties())
            if (name != "bodyValues") all.push_back(name);
        return all;
    }();
    bj::object arguments{{"properties", properties}, {"bodyProperties", body_part_properties()}};
    arguments.emplace(selector_key, std::move(selector_value));
    return method_call(client.account_id, "Email/get", std::move(arguments), "g");
}

// Needs the list oldest first, since the last entry is taken as the newest. For read, unread, read
// it gives the second and third ids; an empty list gives none.
std::vector<std::string> shown_open_ids(const std::vector<model::MailMessage>& messages) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].summary.unread || i + 1 == messages.size()) ids.push_back(messages[i].id());
    return ids;
}

std::vector<model::MailMessage> read_full_messages(const Json& answer, model::DisplayMarkup markup) {
    const auto entries = json::array_member(answer, "list");
    std::vector<model::MailMessage> messages;
    // Without a chunk size the entries are read on the calling thread. Both ways end in the same
    // sort, so the caller sees one order.
    if (auto chunk = parallel_chunk_size(entries.size(), std::thread::hardware_concurrency()))
        messages = parse_emails_parallel(entries, *chunk, markup);
    else messages = model::collect_mail_messages(entries, markup);
    sort_oldest_first(messages);
    return messages;
}

std::expected<LoadedThread, JmapError> open_thread(JmapClient& client, std::string_view thread_id,
                                                   std::optional<std::uint64_t> known_count,
                                                   model::DisplayMarkup markup, OpenBodies bodies) {
    const Json thread_call = thread_get_call(client.account_id, thread_id);
    std::optional<std::expected<LoadedThread, JmapError>> opened;
    // An unknown size, 0 or more than 100 skips the chained request, which cannot limit itself to
    // the newest messages and would load the whole thread.
    if (known_count && *known_count >= 1 && *known_count <= thread_window)
        opened = open_thread_in_one_request(client, thread_id, thread_call, markup, bodies);
    // Runs only when the first path was skipped or gave up; an error it returned is kept and not
    // tried again.
    if (!opened) opened = open_thread_in_two_requests(client, thread_id, thread_call, markup, bodies);
    if (!*opened || bodies == OpenBodies::all) return std::move(*opened);
    // The same request cannot name the unread and the newest (Cyrus has no thread filter, and a
    // result reference gives a list, not one id of it): their bodies follow the first answer.
    LoadedThread& thread = **opened;
    // All are marked as held first, because only held messages are filled. Those shown open lose
    // the mark below, and the rest keep it until their bodies are fetched.
    for (auto& message : thread.messages) message.body_held = true;
    const std::vector<std::string> shown = shown_open_ids(thread.messages);
    auto filled = get_message_bodies(client, shown, markup);
    // A failure here fails the whole open, even though the headers have already arrived.
    if (!filled) return std::unexpected(std::move(filled.error()));
    fill_held_bodies(thread.messages, std::move(*filled));
    return std::move(*opened);
}

std::expected<ThreadMessages, JmapError> get_thread_messages(JmapClient& client, std::string_view thread_id,
                                                             std::uint64_t window,
                                                             const std::unordered_set<std::string>& loaded,
                                                             std::uint64_t body_limit, model::DisplayMarkup markup) {
    auto thread = send_one_cached(client, thread_get_call(client.account_id, thread_id));
    if (!thread) return std::unexpected(thread.error());
    const bj::array* listed = first_thread_email_ids(*thread);
    if (!listed || listed->empty()) return std::unexpected(JmapError::refused("notFound"));
    // The window is applied before the loaded ids are taken out. With 250 ids, a window of 200 and
    // the newest 100 loaded, the 100 before those are fetched.
    const auto wanted = collect_unseen_id_values(newest(*listed, window), loaded);
    // Large bodies go one message per request. Otherwise the client's chunk size applies, raised
    // to 1 if it is 0 so that the batch loop advances.
    const std::size_t batch =
        body_limit > open_body_limit ? 1 : static_cast<std::size_t>(std::max<std::uint64_t>(client.chunk_size, 1));
    // The total counts every id the thread lists, not just the messages fetched here.
    ThreadMessages result{{}, listed->size()};
    if (auto error = fetch_messages(client, wanted, batch, {body_limit, markup}, result.messages))
        return std::unexpected(*error);
    sort_oldest_first(result.messages);
    return result;
}

std::expected<std::vector<model::MailMessage>, JmapError> get_messages_by_id(JmapClient& client,
                                                                             std::span<const std::string> ids,
                                                                             std::uint64_t body_limit,
                                                                             model::DisplayMarkup markup) {
    const std::vector<Json> values(ids.begin(), ids.end());
    std::vector<model::MailMessage> messages;
    // A batch of 1 leaves the sort within each answer nothing to reorder, so the result follows
    // the ids as given.
    if (auto error = fetch_messages(client, values, 1, {body_limit, markup}, messages)) return std::unexpected(*error);
    return messages;
}

std::expected<std::vector<model::MailMessage>, JmapError> get_message_bodies(JmapClient& client,
                                                                             std::span<const std::string> ids,
                                                                             model::DisplayMarkup markup) {
    const std::vector<Json> values(ids.begin(), ids.end());
    const auto batch = static_cast<std::size_t>(std::max<std::uint64_t>(client.chunk_size, 1));
    std::vector<model::MailMessage> messages;
    // Messages are in time order only within each batch, so callers should match them by id and
    // not by position.
    if (auto error = fetch_messages(client, values, batch, {open_body_limit, markup}, messages))
        return std::unexpected(*error);
    return messages;
}

std::vector<std::string> fill_held_bodies(std::vector<model::MailMessage>& messages,
                                          std::vector<model::MailMessage> fetched) {
    std::vector<std::string> filled;
    for (auto& message : messages) {
        if (!message.body_held) continue;
        auto twin = std::ranges::find(fetched, message.id(), &model::MailMessage::id);
        // A message the server did not return stays held, and its id is left out of the result, so
        // it can be asked for again.
        if (twin == fetched.end()) continue;
        // The flags stay as loaded: a body fetched after the open is marked read already.
        message.text = std::move(twin->text);
        message.html = std::move(twin->html);
        message.markdown = std::move(twin->markdown);
        // Goes with the text just moved in, as it tells whether that text was cut at the limit.
        message.truncated = twin->truncated;
        message.body_held = false;
        filled.push_back(message.id());
    }
    return filled;
}

}  // namespace velmor::jmap
