#pragma once
// Changes to messages that exist on the server: keywords, moves and their undo, destroying
// messages and emptying a folder, and the conversation expansion that these start from.
// Every operation asks the server (never the offline cache), sends its lists in chunks of
// the client's limits one request after another, and stops at the first failing chunk:
// earlier chunks stay applied and only the error is returned.
#include <boost/json.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jmap/session.h"
#include "jmap/patches.h"
#include "model.h"

namespace velmor::jmap {

// The record a conversation move returns and its undo takes back.
using MailboxChange = MailboxUpdate;

// Sets (`on`) or clears the keyword on every message; nothing is sent for no ids.
std::expected<void, JmapError> set_keyword(JmapClient& client, std::span<const std::string> email_ids,
                                           std::string_view keyword, bool on);

// The folders and flags of every message of the conversations, in one request when the server
// resolves the chained Email/get; otherwise the newest chunk of each conversation, fetched in
// two steps.
std::expected<std::vector<model::MessageFlags>, JmapError> expand_threads(JmapClient& client,
                                                                          std::span<const std::string> thread_ids);

// The change of each message of a conversation move; messages that do not change are left out.
std::vector<MailboxChange> collect_mailbox_updates(std::span<const model::MessageFlags> messages,
                                                   const MoveContext& move);

// Takes each message out of the folders its change names and into the target folder.
std::expected<void, JmapError> move_messages_to(JmapClient& client, std::span<const MailboxChange> changes,
                                                std::string_view target_id);
// The undo of `move_messages_to` with the same changes and target.
std::expected<void, JmapError> restore_mailboxes(JmapClient& client, std::span<const MailboxChange> changes,
                                                 std::string_view target_id);

std::expected<void, JmapError> destroy_emails(JmapClient& client, std::span<const std::string> email_ids);

// Destroys what the folder holds, a chunk per pass and at most 200 passes; the number of
// messages destroyed.
std::expected<std::uint64_t, JmapError> empty_folder(JmapClient& client, std::string_view folder_id);

// The Email/get call (id "g") of one message's folders and keywords, for a caller's own request.
boost::json::value email_state_get_call(const JmapClient& client, std::string_view email_id);

// What the deletion of a folder needs to take one of its messages out of it.
struct FolderDeletion {
    std::string_view folder_id;
    std::string folder_path;  // mailbox_path(folder_id)
    std::string receiving_path;  // mailbox_path of the folder that takes messages found nowhere else
    boost::json::object& update;  // the Email/set "update" being filled
};
// Adds the patch of one element of an Email/get "list" (fetched with "mailboxIds"): the message
// leaves the deleted folder and, when it is in no other folder, goes to the receiving one.
void move_out_patch(const FolderDeletion& deletion, const boost::json::value& email);

}  // namespace velmor::jmap
