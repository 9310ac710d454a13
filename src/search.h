#pragma once
// The search box's query language: free words, "quoted phrases", a leading "-" that leaves
// something out, and operators (from:news, is:unread, larger:5M, in:archive). A query becomes
// an optional folder name and an optional JMAP Email/query filter; nothing in it is an error.
#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "when.h"

namespace velmor::search {

struct ParsedSearch {
    // The operand of the last `in:` or `folder:` as typed (quotes removed).
    std::optional<std::string> folder;
    // A condition object, or an AND of several.
    std::optional<boost::json::object> filter;
};

// One folder as `resolve_search_folder` sees it.
struct FolderSearchEntry {
    std::string id;
    // The display names from the top folder down, joined with " / ".
    std::string path;
    // The lower-case role word ("inbox", "trash", …); none for a custom folder.
    std::optional<std::string> role;
};

// Reads the clock; see `parse_search_at`.
ParsedSearch parse_search(std::string_view query);
// `now` is used only by the relative ages (newer_than:, older_than:).
ParsedSearch parse_search_at(std::string_view query, when::Instant now);

// The id of the folder an `in:` operand names: by role (with the aliases bin, deleted and
// spam), then by whole path, then by last path segment; first match in list order.
std::optional<std::string> resolve_search_folder(std::string_view name, std::span<const FolderSearchEntry> folders);

// The UTC instant of local midnight starting a day written "2026-11-01" or "2026/11/1";
// nothing for other text or a midnight that does not exist in the system zone.
std::optional<when::Instant> parse_search_date(std::string_view operand);
// A signed age such as "7d", "2w", "1m" (30 days), "1y" (365 days).
std::optional<std::chrono::seconds> parse_search_age(std::string_view operand);
// A byte count such as "5M", "200K", "1.5kb", "10"; at most 2^53 - 1.
std::optional<std::uint64_t> parse_search_size(std::string_view operand);

}  // namespace velmor::search
