/*
 * Changes messages on the server in bulk: keywords, mailboxes and destruction, and expands threads
 * into the flags of their messages. The Email/set operations here run through set_in_chunks, which
 * splits the work to the client's limit and stops at the first failure; callers supply only the
 * member name and a function that fills it. Moving and restoring take the plans made by
 * collect_mailbox_updates and differ only in the patch writer. The last two functions send nothing
 * themselves: one builds a call, the other turns a fetched email into a patch.
 */
#include "jmap/changes.h"

#include <algorithm>
#include <iterator>

#include "jmap/request.h"
#include "jmap/responses.h"
#include "platform/json.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;

// Bounds the query-and-destroy rounds of empty_folder, so a folder that keeps yielding ids cannot
// hold it forever.
constexpr std::uint64_t max_empty_passes = 200;

// A hand-made client may carry 0; the session reader never gives it.
std::size_t chunk_of(std::uint64_t limit) { return static_cast<std::size_t>(std::max<std::uint64_t>(limit, 1)); }

bj::array string_array(std::span<const std::string> ids) {
    bj::array out;
    out.reserve(ids.size());
    for (const std::string& id : ids) out.emplace_back(std::string_view(id));
    return out;
}

// Shared by the chained and the two-step expansion, so both ask for the same properties. The array
// is built once, on first use.
const bj::array& flag_properties() {
    static const bj::array properties{"id", "threadId", "mailboxIds", "keywords"};
    return properties;
}

// One Email/set per chunk of `items`, its `member` filled by `fill`; the first refusal under
// `failure` ends the run.
template <class Item, class Fill>
std::expected<void, JmapError> set_in_chunks(JmapClient& client, std::span<const Item> items, std::string_view member,
                                             std::string_view failure, Fill fill) {
    // chunk_of raises 0 to 1; a step of 0 would never advance `start`. With a size of 500, 1,200
    // items go out as 500, 500 and 200, and no items means no request and success.
    const std::size_t size = chunk_of(client.set_chunk_size);
    for (std::size_t start = 0; start < items.size(); start += size) {
        bj::object arguments;
        arguments.emplace(member, fill(items.subspan(start, std::min(size, items.size() - start))));
        auto answer = send_one(client, method_call(client.account_id, "Email/set", std::move(arguments), "s"));
        if (!answer) return std::unexpected(answer.error());
        // Chunks already sent stay applied: an error means that part of the work may be done, not
        // that nothing changed.
        if (auto refused = first_set_error(*answer, failure)) return std::unexpected(std::move(*refused));
    }
    return {};
}

using PatchWriter = void (*)(std::span<const MailboxUpdate* const>, std::string_view, std::string_view, bj::object&);

std::expected<void, JmapError> send_mailbox_patches(JmapClient& client, std::span<const MailboxChange> changes,
                                                    std::string_view target_id, PatchWriter write) {
    // The entries are gathered before chunking, so the chunk size counts single updates and not
    // whole changes. They are pointers, so what they point to must last until the last request is
    // answered.
    const auto entries = collect_nonempty_entries(changes);
    const std::string target_path = mailbox_path(target_id);
    return set_in_chunks(client, std::span<const MailboxUpdate* const>(entries), "update", "notUpdated",
                         [&](std::span<const MailboxUpdate* const> chunk) {
                             bj::object update;
                             write(chunk, target_id, target_path, update);
                             return update;
                         });
}

bj::value email_flags_get(std::string_view account_id, bj::array ids) {
    return method_call(account_id, "Email/get", {{"ids", std::move(ids)}, {"properties", flag_properties()}}, "g");
}

// The two-step expansion of a server that does not resolve the chained call.
std::expected<std::vector<model::MessageFlags>, JmapError> expand_in_two_steps(JmapClient& client,
                                                                               bj::value thread_get) {
    auto threads = send_one(client, std::move(thread_get));
    if (!threads) return std::unexpected(threads.error());
    // The ids of all threads are pooled first and then fetched in chunks, so one thread's messages
    // may be spread over two requests. With no ids the loop is skipped and the result is empty.
    const std::vector<std::string> ids =
        collect_thread_email_ids(json::array_member(*threads, "list"), client.chunk_size);
    const std::span<const std::string> all(ids);
    const std::size_t size = chunk_of(client.chunk_size);
    std::vector<model::MessageFlags> out;
    for (std::size_t start = 0; start < all.size(); start += size) {
        auto answer = send_one(
            client,
            email_flags_get(client.account_id, string_array(all.subspan(start, std::min(size, all.size() - start)))));
        if (!answer) return std::unexpected(answer.error());
        auto flags = model::collect_message_flags(json::array_member(*answer, "list"));
        out.insert(out.end(), std::make_move_iterator(flags.begin()), std::make_move_iterator(flags.end()));
    }
    return out;
}

}  // namespace

std::expected<void, JmapError> set_keyword(JmapClient& client, std::span<const std::string> email_ids,
                                           std::string_view keyword, bool on) {
    const std::string path = keyword_path(keyword);
    // In a JMAP patch null removes the entry at the path, so switching a keyword off deletes it
    // and does not store false.
    const bj::value value = on ? bj::value(true) : bj::value(nullptr);
    return set_in_chunks(client, email_ids, "update", "notUpdated", [&](std::span<const std::string> chunk) {
        bj::object update;
        same_patch_for_ids(chunk, path, value, update);
        return update;
    });
}

std::expected<std::vector<model::MessageFlags>, JmapError> expand_threads(JmapClient& client,
                                                                          std::span<const std::string> thread_ids) {
    if (thread_ids.empty()) return std::vector<model::MessageFlags>{};
    MethodCalls calls(client.account_id);
    const CallRef threads = calls.invoke("Thread/get", {{"ids", string_array(thread_ids)}}, "t");
    // "#ids" makes the server fill in the ids from the Thread/get answer in the same batch, which
    // saves a round trip.
    calls.invoke("Email/get", {{"#ids", result_of(threads, "/list/*/emailIds")}, {"properties", flag_properties()}},
                 "g");
    // Copied before take() hands the calls over, so that the two-step way can send the same
    // Thread/get again.
    const bj::value thread_get = calls.calls().front();
    auto entries = send_batch(client, calls.take());
    if (!entries) return std::unexpected(entries.error());
    if (const JmapError* failed = first_method_error(*entries)) {
        // Only a refusal leads on to the two-step way; other kinds of failure are returned. A
        // batch without a method error but with other than two answers falls through as well.
        if (failed->kind() != JmapError::Kind::Refused) return std::unexpected(*failed);
    } else if (entries->size() == 2) {
        return model::collect_message_flags(json::array_member(*(*entries)[1], "list"));
    }
    return expand_in_two_steps(client, thread_get);
}

std::vector<MailboxChange> collect_mailbox_updates(std::span<const model::MessageFlags> messages,
                                                   const MoveContext& move) {
    std::vector<MailboxChange> out;
    // Messages for which plan_mailbox_change gives nothing are left out, so the result can be
    // shorter than the input; the order is kept.
    for (const model::MessageFlags& message : messages)
        if (auto change = plan_mailbox_change(message, move)) out.push_back(std::move(*change));
    return out;
}

std::expected<void, JmapError> move_messages_to(JmapClient& client, std::span<const MailboxChange> changes,
                                                std::string_view target_id) {
    return send_mailbox_patches(client, changes, target_id, &move_patches);
}

std::expected<void, JmapError> restore_mailboxes(JmapClient& client, std::span<const MailboxChange> changes,
                                                 std::string_view target_id) {
    return send_mailbox_patches(client, changes, target_id, &restore_patches);
}

std::expected<void, JmapError> destroy_emails(JmapClient& client, std::span<const std::string> email_ids) {
    // "destroy" takes a plain list of ids where "update" takes an object keyed by id, so
    // string_array serves as the filler as it is.
    return set_in_chunks(client, email_ids, "destroy", "notDestroyed", &string_array);
}

std::expected<std::uint64_t, JmapError> empty_folder(JmapClient& client, std::string_view folder_id) {
    std::uint64_t destroyed = 0;
    for (std::uint64_t pass = 0; pass < max_empty_passes; ++pass) {
        // Each pass asks from the start without a position, because the messages destroyed before
        // no longer match. With 1,200 messages and a limit of 500, passes remove 500, 500 and 200,
        // and the fourth finds none and ends the loop.
        bj::object arguments{{"filter", bj::object{{"inMailbox", folder_id}}}, {"limit", client.chunk_size}};
        auto answer = send_one(client, method_call(client.account_id, "Email/query", std::move(arguments), "q"));
        if (!answer) return std::unexpected(answer.error());
        const std::vector<std::string> ids = model::collect_json_strings(json::array_member(*answer, "ids"));
        if (ids.empty()) break;
        if (auto done = destroy_emails(client, ids); !done) return std::unexpected(done.error());
        // Counted only after the whole page was destroyed; an error returns without the count so
        // far. Reaching the pass limit returns the count as a success.
        destroyed += ids.size();
    }
    return destroyed;
}

bj::value email_state_get_call(const JmapClient& client, std::string_view email_id) {
    return method_call(client.account_id, "Email/get",
                       {{"ids", bj::array{email_id}}, {"properties", bj::array{"id", "mailboxIds", "keywords"}}}, "g");
}

void move_out_patch(const FolderDeletion& deletion, const bj::value& email) {
    const bj::string* id = json::string_member(email, "id");
    // Without an id there is no key to file the patch under, so the email is skipped.
    if (!id) return;
    std::size_t elsewhere = 0;
    if (const bj::object* mailboxes = json::object_member(email, "mailboxIds"))
        elsewhere = std::ranges::count_if(
            *mailboxes, [&](const bj::key_value_pair& entry) { return entry.key() != deletion.folder_id; });
    bj::object patch{{deletion.folder_path, nullptr}};
    // JMAP requires an email to be in at least one mailbox, so the receiving folder is added only
    // when no other is left. An email in the deleted folder and one more just loses the deleted
    // one; an email in that folder alone gets both entries. Missing mailboxIds count as no other
    // folder.
    if (elsewhere == 0) patch.emplace(deletion.receiving_path, true);
    // Assigning by key means that a second email with the same id replaces the earlier patch.
    deletion.update[*id] = std::move(patch);
}

}  // namespace velmor::jmap
