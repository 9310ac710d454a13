#pragma once
// Email/set patches of conversation moves, their undo and keyword changes, and the plan of
// a move: which mailboxes each message leaves.
#include <boost/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model.h"

namespace velmor::jmap {

// One message's part in a move: the mailboxes it leaves, in the order of its mailboxIds, and
// last the target when the message was in it already (the move keeps it there and so must its
// undo); the list of them is both the plan of the move and the record its undo restores.
struct MailboxUpdate {
    std::string email_id;
    std::vector<std::string> mailbox_ids;

    bool operator==(const MailboxUpdate&) const = default;
};

// What decides each message's change in a conversation move.
struct MoveContext {
    // The folder whose list the user acted in; none while search results are shown.
    std::optional<std::string> shown_folder;
    model::MoveTarget target;
    std::optional<std::string> inbox_id;
    std::optional<std::string> trash_id;
    // The folder the messages go to; none for a destroy.
    std::optional<std::string> target_id;
};

// RFC 6901 reference token: "~" becomes "~0" first, then "/" becomes "~1".
std::string pointer_token(std::string_view text);
// "mailboxIds/" and "keywords/" followed by the escaped id or keyword.
std::string mailbox_path(std::string_view mailbox_id);
std::string keyword_path(std::string_view keyword);

// Copies of the entries equal to `id`; none for an absent id.
std::vector<std::string> collect_matching_ids(std::span<const std::string> ids, std::string_view id);
std::vector<std::string> collect_matching_ids(std::span<const std::string> ids, const std::optional<std::string>& id);

// The mailboxes the message leaves, or nothing when it does not change.
std::optional<MailboxUpdate> plan_mailbox_change(const model::MessageFlags& message, const MoveContext& move);

// The entries that leave at least one mailbox, in order.
std::vector<const MailboxUpdate*> collect_nonempty_entries(std::span<const MailboxUpdate> entries);

// Adds id -> {path: value} for each id to an Email/set "update" object.
void same_patch_for_ids(std::span<const std::string> ids, std::string_view path, const boost::json::value& value,
                        boost::json::object& update);
// The move: each left mailbox (other than the target) set to null, then the target's path
// (`mailbox_path(target_id)`) set to true.
void move_patches(std::span<const MailboxUpdate* const> entries, std::string_view target_id,
                  std::string_view target_path, boost::json::object& update);
// Its undo: the target's path set to null unless the message left the target, then every
// left mailbox set to true.
void restore_patches(std::span<const MailboxUpdate* const> entries, std::string_view target_id,
                     std::string_view target_path, boost::json::object& update);

}  // namespace velmor::jmap
