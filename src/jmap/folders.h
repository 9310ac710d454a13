#pragma once
// The folder operations over JMAP: the folder list, creating, renaming and moving a folder,
// deleting it with its mail moved out, and marking all its mail read. Each change is sent
// straight to the server, never answered from the offline cache.
#include <boost/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "jmap/session.h"
#include "model.h"

namespace velmor::jmap::folders {

// Listing pages asked for at most; a folder yields at most this many times the chunk size ids.
inline constexpr std::uint64_t max_listing_pages = 200;

// Every folder in tree order with its depth set.
std::expected<std::vector<model::Folder>, JmapError> fetch_folders(JmapClient& client);

// The new folder's id; a folder without a parent is top-level.
std::expected<std::string, JmapError> create_folder(JmapClient& client, std::string_view name,
                                                    const std::optional<std::string>& parent_id);
// Renames and moves in one: both the name and the parent are always sent.
std::expected<void, JmapError> update_folder(JmapClient& client, std::string_view folder_id, std::string_view name,
                                             const std::optional<std::string>& parent_id);
// Moves the folder's mail to `target_id` (a message also filed elsewhere only leaves the
// folder), then destroys the folder; Refused "mailboxHasEmail" for mail without a target.
// The number of messages moved out.
std::expected<std::uint64_t, JmapError> delete_folder(JmapClient& client, std::string_view folder_id,
                                                      const std::optional<std::string>& target_id);
// Sets "$seen" on every unread message of the folder; the number of messages marked.
std::expected<std::uint64_t, JmapError> mark_folder_read(JmapClient& client, std::string_view folder_id);
// The ids of the folder's messages that also meet `extra`, page by page in the server's order.
std::expected<std::vector<std::string>, JmapError> list_folder_ids(JmapClient& client, std::string_view folder_id,
                                                                   const boost::json::object& extra);

// Adds the patch of one Email/get entry of a folder being deleted to `update`: it leaves the
// folder (`source_key`), and goes to the target (`target_key`) when it was in no other folder.
void move_out_patch(boost::json::object& update, const boost::json::value& entry, std::string_view folder_id,
                    std::string_view source_key, std::string_view target_key);

}  // namespace velmor::jmap::folders
