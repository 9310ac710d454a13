#pragma once
// The WebMail calls beside the request path: the recipient directory, and large files shared
// as download links (limits, start, part uploads, completion, deletion, the sent-files notice).
#include <boost/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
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
    std::string url;  // begins "https://" or "http://"
    std::string filename;
    std::uint64_t size = 0;
    when::Instant expires_at{};

    bool operator==(const SharedFile&) const = default;
};

// Why sharing a file failed.
struct ShareError {
    enum class Kind : std::uint8_t {
        NotOffered,  // the account has no large-file sharing
        Unreadable,  // the file cannot be read, is empty, or the parts missed some of it
        TooLarge,  // above the largest file; `limit` holds it
        QuotaFull,  // the storage quota would be passed
        DailyLimit,  // the daily upload allowance would be passed
        Refused,  // the service refused; `web` is Changed or Refused
        Stopped,  // cancelled
        LinkGone,  // a link of the sent-files notice no longer exists
        ExpiresBeforeSend,  // a link expires before the message's send time
        Web,  // any other failure; `web` says which
    };
    Kind kind = Kind::Web;
    WebmailError web = WebmailError::Unreachable;
    std::uint64_t limit = 0;

    bool operator==(const ShareError&) const = default;
};

// Exactly 15 bytes, each a-z or 0-9.
bool is_large_file_id(std::string_view id);

// Called on the uploading thread after each part with the bytes uploaded so far.
using ShareProgress = std::function<void(std::uint64_t sent)>;

// Shares the file at `path` under `file_name`: checks the account's limits, starts the shared
// file, uploads its parts (each streamed from the file at its offset, two attempts each) and
// completes it. `cancel` is read before each part and before the completion. Every failure
// after a valid start deletes the shared file again.
std::expected<SharedFile, ShareError> share_large_file(const WebmailClient& client, const std::filesystem::path& path,
                                                       std::string_view file_name, std::string_view media_type,
                                                       const std::atomic<bool>& cancel, const ShareProgress& progress);

// A file already gone counts as deleted. An id of another form: Changed, nothing sent.
Result<void> delete_large_file(const WebmailClient& client, std::string_view id);

// [{"id", "token"}] in the files' order.
boost::json::array sent_files_json(std::span<const SharedFile> files);

// Tells WebMail which shared files go out with a message, before it is sent; `send_at` only for
// a message held until a set time. Nothing is sent for no files. A refusal maps to LinkGone
// (409, 410) or ExpiresBeforeSend (422) where the notice can tell.
std::expected<void, ShareError> notify_files_sent(const WebmailClient& client, std::span<const SharedFile> files,
                                                  bool notify, std::optional<when::Instant> send_at);

// One entry of the recipient directory.
struct Correspondent {
    std::string email;  // trimmed, contains "@"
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
