/*
 * Runs arbitrary text through the search query parser and through the readers of folders, dates,
 * ages, sizes and later times. Only a parsed filter has a property to check; the other calls just
 * have to return, so their results are dropped.
 */
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/json.h"
#include "platform/unicode.h"
#include "search.h"

namespace {

using namespace velmor;

const std::vector<search::FolderSearchEntry>& folders() {
    static const std::vector<search::FolderSearchEntry> list = {
        {"i", "Inbox", "inbox"},
        {"t", "Trash", "trash"},
        {"j", "Junk", "junk"},
        {"w", "Work", std::nullopt},
        {"p", "Work / Projects", std::nullopt},
        {"s", "ΣΧΟΛΕΊΟ / x", std::nullopt},
    };
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Zone and clock are pinned so that an input that traps once traps again on another day or
    // machine: 20000 days after the epoch is 2024-10-04.
    static const when::ZoneOverride zone(when::Zone::named("Europe/Berlin").value_or(when::Zone::utc()));
    const when::Instant now{std::chrono::sys_days{std::chrono::days{20000}}};
    std::string_view query(reinterpret_cast<const char*>(data), size);

    auto parsed = search::parse_search_at(query, now);
    if (parsed.filter) {
        // The filter goes to the server as JSON text: it must read back and be UTF-8.
        std::string text = json::write(*parsed.filter);
        if (!unicode::is_valid_utf8(text) || !json::parse(text)) __builtin_trap();
    }
    if (parsed.folder) (void)search::resolve_search_folder(*parsed.folder, folders());
    (void)search::resolve_search_folder(query, folders());
    (void)search::parse_search_date(query);
    (void)search::parse_search_age(query);
    (void)search::parse_search_size(query);
    (void)when::parse_later_time_at(query, now);
    return 0;
}
