#pragma once
// The WebMail calls beside the request path: the recipient directory, and the records of
// large files shared as links.
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dovrel.h"
#include "when.h"

namespace velmor::dovrel {

// A large file shared as a download link. `id` is always 15 characters of a-z and 0-9.
struct SharedFile {
    std::string id;
    std::string token;  // named again in the sent-files notice
    std::string url;    // begins "https://" or "http://"
    std::string filename;
    std::uint64_t size = 0;
    when::Instant expires_at{};

    bool operator==(const SharedFile&) const = default;
};

// Why sharing a file failed.
struct ShareError {
    enum class Kind : std::uint8_t {
        NotOffered,         // the account has no large-file sharing
        Unreadable,         // the file cannot be read, is empty, or the parts missed some of it
        TooLarge,           // above the largest file; `limit` holds it
        QuotaFull,          // the storage quota would be passed
        DailyLimit,         // the daily upload allowance would be passed
        Refused,            // the service refused; `web` is Changed or Refused
        Stopped,            // cancelled
        LinkGone,           // a link of the sent-files notice no longer exists
        ExpiresBeforeSend,  // a link expires before the message's send time
        Web,                // any other failure; `web` says which
    };
    Kind kind = Kind::Web;
    WebmailError web = WebmailError::Unreachable;
    std::uint64_t limit = 0;

    bool operator==(const ShareError&) const = default;
};

// One entry of the recipient directory.
struct Correspondent {
    std::string email;                // trimmed, contains "@"
    std::optional<std::string> name;  // trimmed; absent when empty or equal to the email
    bool from_directory = false;

    bool operator==(const Correspondent&) const = default;
};

std::optional<Correspondent> read_correspondent(const boost::json::value& entry);
std::vector<Correspondent> collect_directory_entries(std::span<const boost::json::value> items);

// The directory entries for at most the first 100 characters of `query` that are not control
// characters, trimmed; nothing is sent when that leaves nothing.
Result<std::vector<Correspondent>> search_recipients(const WebmailClient& client, std::string_view query);

}  // namespace velmor::dovrel
