#include "dovrel/extra.h"

#include "platform/json.h"
#include "platform/unicode.h"

namespace velmor::dovrel {

std::optional<Correspondent> read_correspondent(const boost::json::value& entry) {
    const auto* address = json::string_member(entry, "address");
    if (!address) return std::nullopt;
    std::string_view email = unicode::trim(*address);
    if (email.find('@') == std::string_view::npos) return std::nullopt;
    Correspondent correspondent{std::string(email), std::nullopt, false};
    if (const auto* name = json::string_member(entry, "name")) {
        std::string_view trimmed = unicode::trim(*name);
        if (!trimmed.empty() && trimmed != email) correspondent.name = std::string(trimmed);
    }
    const auto* source = json::string_member(entry, "source");
    correspondent.from_directory = source && *source == "directory";
    return correspondent;
}

std::vector<Correspondent> collect_directory_entries(std::span<const boost::json::value> items) {
    std::vector<Correspondent> entries;
    for (const auto& item : items)
        if (auto entry = read_correspondent(item)) entries.push_back(std::move(*entry));
    return entries;
}

Result<std::vector<Correspondent>> search_recipients(const WebmailClient& client, std::string_view query) {
    std::string kept = strip_control_chars(query, 100);
    std::string_view text = unicode::trim(kept);
    if (text.empty()) return std::vector<Correspondent>{};
    auto answer = send_request(client, "GET", "api/webmail/recipients?q=" + form_value(text));
    if (!answer) return std::unexpected(answer.error());
    return collect_directory_entries(json::array_member(*answer, "items"));
}

}  // namespace velmor::dovrel
