/*
 * Decides which mailboxes a message leaves in a move, and writes that decision as JSON patches
 * into an Email/set "update" object owned by the caller. plan_mailbox_change makes a record per
 * message, and move_patches and restore_patches both read such records, so what the plan stores
 * also fixes what an undo can put back. A patch replaces whatever the update object already held
 * for that email id; patches are not merged.
 */
#include "jmap/patches.h"

#include <algorithm>

namespace velmor::jmap {

std::string pointer_token(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Each source character is looked at once, so the "~" of a freshly written "~1" is not
        // escaped again: "a/b~c" becomes "a~1b~0c".
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out.push_back(c);
    }
    return out;
}

std::string mailbox_path(std::string_view mailbox_id) { return "mailboxIds/" + pointer_token(mailbox_id); }

std::string keyword_path(std::string_view keyword) { return "keywords/" + pointer_token(keyword); }

std::vector<std::string> collect_matching_ids(std::span<const std::string> ids, std::string_view id) {
    std::vector<std::string> out;
    for (const std::string& each : ids)
        if (each == id) out.push_back(each);
    return out;
}

std::vector<std::string> collect_matching_ids(std::span<const std::string> ids, const std::optional<std::string>& id) {
    if (!id) return {};
    return collect_matching_ids(ids, std::string_view(*id));
}

namespace {

std::vector<std::string> mailboxes_to_leave(const model::MessageFlags& message, const MoveContext& move) {
    const auto& ids = message.mailbox_ids;
    // A shown folder settles the matter whatever the target is: a message leaves that mailbox
    // alone, and one that is not in it gets an empty list, hence no change.
    if (move.shown_folder) return collect_matching_ids(ids, move.shown_folder);
    switch (move.target.kind) {
    case model::MoveTarget::Kind::Archive: return collect_matching_ids(ids, move.inbox_id);
    case model::MoveTarget::Kind::Trash:
    case model::MoveTarget::Kind::DeleteForever:
        // Without a shown folder, a message already in Trash stays as it is; any other leaves all
        // its mailboxes.
        if (move.trash_id && std::ranges::find(ids, *move.trash_id) != ids.end()) return {};
        return ids;
    case model::MoveTarget::Kind::Junk:
    case model::MoveTarget::Kind::Inbox:
    case model::MoveTarget::Kind::Folder: return ids;
    }
    return {};
}

}  // namespace

std::optional<MailboxUpdate> plan_mailbox_change(const model::MessageFlags& message, const MoveContext& move) {
    auto leave = mailboxes_to_leave(message, move);
    if (leave.empty()) return std::nullopt;
    const auto& ids = message.mailbox_ids;
    // For a message in A and T, shown in A and moved to T, the record becomes {A, T}. The move
    // then clears A and sets T, while the undo sets both. Without T in the record, restore_patches
    // would take the message out of T.
    if (move.target_id && std::ranges::find(ids, *move.target_id) != ids.end() &&
        std::ranges::find(leave, *move.target_id) == leave.end())
        leave.push_back(*move.target_id);
    return MailboxUpdate{message.id, std::move(leave)};
}

std::vector<const MailboxUpdate*> collect_nonempty_entries(std::span<const MailboxUpdate> entries) {
    std::vector<const MailboxUpdate*> out;
    for (const MailboxUpdate& entry : entries)
        if (!entry.mailbox_ids.empty()) out.push_back(&entry);
    return out;
}

void same_patch_for_ids(std::span<const std::string> ids, std::string_view path, const boost::json::value& value,
                        boost::json::object& update) {
    for (const std::string& id : ids) {
        boost::json::object patch;
        patch[path] = value;
        update[id] = std::move(patch);
    }
}

void move_patches(std::span<const MailboxUpdate* const> entries, std::string_view target_id,
                  std::string_view target_path, boost::json::object& update) {
    for (const MailboxUpdate* entry : entries) {
        boost::json::object patch;
        for (const std::string& id : entry->mailbox_ids)
            if (id != target_id) patch[mailbox_path(id)] = nullptr;
        patch[target_path] = true;
        update[entry->email_id] = std::move(patch);
    }
}

void restore_patches(std::span<const MailboxUpdate* const> entries, std::string_view target_id,
                     std::string_view target_path, boost::json::object& update) {
    for (const MailboxUpdate* entry : entries) {
        boost::json::object patch;
        // A record that lacks the target means the move added it, so the undo must remove it.
        if (std::ranges::find(entry->mailbox_ids, target_id) == entry->mailbox_ids.end()) patch[target_path] = nullptr;
        for (const std::string& id : entry->mailbox_ids) patch[mailbox_path(id)] = true;
        update[entry->email_id] = std::move(patch);
    }
}

}  // namespace velmor::jmap
