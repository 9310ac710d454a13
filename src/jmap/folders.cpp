/*
 * Lists, creates, changes and deletes folders, and marks a folder's messages as read. Deleting and
 * marking both begin with list_folder_ids, which gathers all ids before anything is changed;
 * deleting then moves the messages out chunk by chunk through move_out_chunk and move_out_patch,
 * and destroys the folder last. A set call can succeed as a whole and still refuse single objects,
 * so each change checks both the call's error and the refusals inside its answer.
 */
#include "jmap/folders.h"

#include <algorithm>
#include <span>

#include "jmap/changes.h"
#include "jmap/patches.h"
#include "jmap/request.h"
#include "platform/json.h"

namespace velmor::jmap::folders {

namespace bj = boost::json;

namespace {

// No id becomes an explicit null, which for "parentId" means the top level.
bj::value optional_id(const std::optional<std::string>& id) { return id ? bj::value(*id) : bj::value(nullptr); }

std::expected<void, JmapError> set_outcome(const Json& answer, std::string_view property) {
    if (auto refused = first_set_error(answer, property)) return std::unexpected(*refused);
    return {};
}

// Whether the Email's "mailboxIds" names no mailbox but the folder being deleted.
bool only_in(const bj::value& entry, std::string_view folder_id) {
    const bj::object* mailboxes = json::object_member(entry, "mailboxIds");
    // Without a readable "mailboxIds" the message counts as being nowhere else, so it gets the
    // target folder too rather than risk ending up in none.
    if (!mailboxes) return true;
    return std::ranges::all_of(*mailboxes, [&](const auto& member) { return member.key() == folder_id; });
}

// The memberships are fetched first because each patch depends on whether its message is in
// another folder. Messages that are gone by then do not appear in the list and get no patch.
std::expected<void, JmapError> move_out_chunk(JmapClient& client, std::span<const std::string> ids,
                                              std::string_view folder_id, std::string_view source_key,
                                              std::string_view target_key) {
    // Asking for "mailboxIds" alone is enough, since the server returns "id" with every object and
    // move_out_patch needs both.
    bj::object get{{"ids", bj::array(ids.begin(), ids.end())}, {"properties", bj::array{"mailboxIds"}}};
    auto listed = send_one(client, method_call(client.account_id, "Email/get", std::move(get), "g"));
    if (!listed) return std::unexpected(listed.error());
    bj::object update;
    for (const auto& entry : json::array_member(*listed, "list"))
        move_out_patch(update, entry, folder_id, source_key, target_key);
    auto changed = send_one(client, method_call(client.account_id, "Email/set", {{"update", std::move(update)}}, "s"));
    if (!changed) return std::unexpected(changed.error());
    return set_outcome(*changed, "notUpdated");
}

}  // namespace

std::expected<std::vector<model::Folder>, JmapError> fetch_folders(JmapClient& client) {
    bj::object arguments{{"properties", bj::array{"id", "name", "parentId", "role", "sortOrder", "totalEmails",
                                                  "unreadEmails", "totalThreads", "unreadThreads"}}};
    // The folder list goes through send_one_cached, while the listings that changes start from use
    // send_one.
    auto answer = send_one_cached(client, method_call(client.account_id, "Mailbox/get", std::move(arguments), "m"));
    if (!answer) return std::unexpected(answer.error());
    auto folders = model::collect_folders(json::array_member(*answer, "list"));
    model::arrange_folders(folders);
    return folders;
}

std::expected<std::string, JmapError> create_folder(JmapClient& client, std::string_view name,
                                                    const std::optional<std::string>& parent_id) {
    bj::object folder{{"name", name}, {"parentId", optional_id(parent_id)}};
    // "new" is a creation id that lives only within this call; the server's answer files the real
    // id under the same key, which is looked up below.
    bj::object arguments{{"create", bj::object{{"new", std::move(folder)}}}};
    auto answer = send_one(client, method_call(client.account_id, "Mailbox/set", std::move(arguments), "c"));
    if (!answer) return std::unexpected(answer.error());
    if (auto refused = first_set_error(*answer, "notCreated")) return std::unexpected(*refused);
    const bj::object* created = json::object_member(*answer, "created");
    const bj::value* entry = created ? created->if_contains("new") : nullptr;
    const bj::string* id = entry ? json::string_member(*entry, "id") : nullptr;
    if (!id) return std::unexpected(JmapError::unavailable("no folder id"));
    return std::string(*id);
}

std::expected<void, JmapError> update_folder(JmapClient& client, std::string_view folder_id, std::string_view name,
                                             const std::optional<std::string>& parent_id) {
    // Both properties are written every time, so a caller that only renames must pass the current
    // parent as well: no parent moves the folder to the top level.
    bj::object patch{{"name", name}, {"parentId", optional_id(parent_id)}};
    bj::object update;
    update[folder_id] = std::move(patch);
    bj::object arguments{{"update", std::move(update)}};
    auto answer = send_one(client, method_call(client.account_id, "Mailbox/set", std::move(arguments), "u"));
    if (!answer) return std::unexpected(answer.error());
    return set_outcome(*answer, "notUpdated");
}

std::expected<std::vector<std::string>, JmapError> list_folder_ids(JmapClient& client, std::string_view folder_id,
                                                                   const bj::object& extra) {
    std::vector<std::string> ids;
    for (std::uint64_t page = 0; page < max_listing_pages; ++page) {
        bj::object filter = filter_and(bj::array{bj::object{{"inMailbox", folder_id}}, extra});
        // The position counts the ids actually received, not pages times chunk size. If the server
        // returns 200 ids where 500 were asked for, the next request starts at 200 and skips
        // nothing.
        bj::object arguments{{"filter", std::move(filter)}, {"position", ids.size()}, {"limit", client.chunk_size}};
        auto answer = send_one(client, method_call(client.account_id, "Email/query", std::move(arguments), "q"));
        if (!answer) return std::unexpected(answer.error());
        const bj::value* listed = json::member(*answer, "ids");
        if (!listed || !listed->is_array()) break;
        auto taken = model::collect_json_strings(listed->get_array());
        // A short page does not end the listing, only an empty one does, so a complete listing
        // takes one request more than it has pages with ids.
        if (taken.empty()) break;
        ids.insert(ids.end(), std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end()));
    }
    return ids;
}

void move_out_patch(bj::object& update, const bj::value& entry, std::string_view folder_id, std::string_view source_key,
                    std::string_view target_key) {
    const bj::string* id = json::string_member(entry, "id");
    if (!id) return;
    // A message in the deleted folder and one other gets only the null that removes it; one that
    // is nowhere else also gets the target set to true in the same patch. An email must always be
    // in at least one mailbox, so the two cannot be separate steps.
    bj::object patch{{source_key, nullptr}};
    if (only_in(entry, folder_id)) patch[target_key] = true;
    update[*id] = std::move(patch);
}

std::expected<std::uint64_t, JmapError> delete_folder(JmapClient& client, std::string_view folder_id,
                                                      const std::optional<std::string>& target_id) {
    // All ids are collected before the first move, as moving messages while paging would shift the
    // positions of those still to be listed.
    auto ids = list_folder_ids(client, folder_id, bj::object{});
    if (!ids) return std::unexpected(ids.error());
    if (!ids->empty()) {
        // Uses the error name the server itself gives for a folder that still holds messages, and
        // returns before anything has changed.
        if (!target_id) return std::unexpected(JmapError::refused("mailboxHasEmail"));
        const std::string source_key = mailbox_path(folder_id);
        const std::string target_key = mailbox_path(*target_id);
        const std::span<const std::string> all(*ids);
        // At least 1, because a chunk of zero would never advance the loop. With a chunk of 100,
        // 250 ids go out as 100, 100 and 50.
        const std::size_t chunk = static_cast<std::size_t>(std::max<std::uint64_t>(client.set_chunk_size, 1));
        for (std::size_t start = 0; start < all.size(); start += chunk) {
            auto moved = move_out_chunk(client, all.subspan(start, std::min(chunk, all.size() - start)), folder_id,
                                        source_key, target_key);
            // Chunks already moved stay moved, but the folder still exists, so a later call
            // continues with what is left in it.
            if (!moved) return std::unexpected(moved.error());
        }
    }
    // With onDestroyRemoveEmails false the server refuses to destroy a folder that still holds
    // messages, so mail that arrived after the listing is not deleted along with it.
    bj::object arguments{{"destroy", bj::array{folder_id}}, {"onDestroyRemoveEmails", false}};
    auto answer = send_one(client, method_call(client.account_id, "Mailbox/set", std::move(arguments), "d"));
    if (!answer) return std::unexpected(answer.error());
    if (auto refused = first_set_error(*answer, "notDestroyed")) return std::unexpected(*refused);
    return ids->size();
}

std::expected<std::uint64_t, JmapError> mark_folder_read(JmapClient& client, std::string_view folder_id) {
    // Only unread messages are listed, so the count returned is of those that were unread. The
    // listing is finished before marking starts, because each marked message drops out of this
    // query and would shift its positions.
    auto ids = list_folder_ids(client, folder_id, bj::object{{"notKeyword", "$seen"}});
    if (!ids) return std::unexpected(ids.error());
    if (auto marked = set_keyword(client, *ids, "$seen", true); !marked) return std::unexpected(marked.error());
    return ids->size();
}

}  // namespace velmor::jmap::folders
