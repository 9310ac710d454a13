#pragma once
// Conversation lists: one page of a folder, the starred view or a search, and the unread counts of splits.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "jmap/session.h"
#include "model.h"

namespace velmor::jmap {

// One page of conversation rows.
struct FolderPage {
    std::optional<std::uint64_t> total;
    std::vector<model::MessageSummary> items;
    bool more = false;
};

inline constexpr std::uint64_t folder_page_size = 50;

// The Email/query filter of a listing of a folder, the starred view or a search, narrowed
// by a split filter (given only with the Inbox id); Trash and Junk (`left_out`) are left out
// of views that span folders. Nothing when every message matches.
std::optional<Json> folder_filter(const std::optional<std::string>& folder_id, const std::optional<std::string>& search,
                                  bool starred, std::span<const std::string> left_out,
                                  const std::optional<Json>& split_filter);
// One page from `position`: Email/query, Email/get and Thread/get chained in one request.
std::expected<FolderPage, JmapError> list_folder(JmapClient& client, const std::optional<std::string>& folder_id,
                                                 const std::optional<std::string>& search, bool starred,
                                                 std::span<const std::string> left_out, std::uint64_t position,
                                                 const std::optional<Json>& split_filter);

struct SplitCount {
    std::string key;
    std::uint64_t count = 0;
    bool operator==(const SplitCount&) const = default;
};

// The unread conversations of each split in the Inbox, in one request; none sent for no splits.
struct SplitFilter;
std::expected<std::vector<SplitCount>, JmapError> count_unread_in_splits(JmapClient& client, std::string_view inbox_id,
                                                                         std::span<const SplitFilter> splits);

}  // namespace velmor::jmap
