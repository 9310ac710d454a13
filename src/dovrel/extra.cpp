/*
 * Shares a large file through the WebMail service as a link, tells the service when the mail
 * carrying such links is sent, and looks up recipients. A share runs in a fixed order: open the
 * file, check the service's limits, start the upload, PUT the parts one after another, then
 * complete it for the link's token and address. The open file and one upload record pass through
 * all these steps on the calling thread, which reads the caller's cancel flag between parts. Once
 * a start answer is accepted, a failure or a stop deletes the upload on the service before the
 * error is returned.
 */
#include "dovrel/extra.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/json.h"
#include "platform/unicode.h"

namespace velmor::dovrel {
namespace {

using Kind = ShareError::Kind;
using Shared = std::expected<SharedFile, ShareError>;

constexpr std::string_view large_files_path = "api/webmail/large-files";

ShareError share_error(Kind kind) { return ShareError{kind}; }

// A failed request of the share: the service's refusal, or another failure of the call.
ShareError from_request(WebmailError error) {
    if (error == WebmailError::Changed || error == WebmailError::Refused) return ShareError{Kind::Refused, error};
    return ShareError{Kind::Web, error};
}

ShareError web(WebmailError error) { return ShareError{Kind::Web, error}; }

bool is_success(long status) { return status >= 200 && status <= 299; }

// Stops at the largest value instead of wrapping. With a at 2^64 - 2 and b at 5, a plain sum would
// wrap to 3 and slip under a quota; here it stays at the maximum and is refused.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The file being shared, open for reading for the whole upload.
class OpenFile {
public:
    // O_NONBLOCK keeps the open itself from hanging on a FIFO that has no writer; the file type
    // can only be checked afterwards.
    explicit OpenFile(const std::filesystem::path& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {
        struct stat info {};
        // Only a regular file has a size to share; a FIFO or a device would block or never end.
        if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode))
            size_ = static_cast<std::uint64_t>(info.st_size);
    }
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time, perhaps after the number was given to
    // another file.
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool readable() const { return size_.has_value(); }
    // Call only after readable() returned true; the optional is dereferenced unchecked.
    std::uint64_t size() const { return *size_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    std::optional<std::uint64_t> size_;
};

// Streams one part into the request body straight from the file at the part's offset, through
// libcurl's own upload buffer, so a part costs no memory of its size.
struct PartReader {
    int fd;
    std::uint64_t offset;
    std::uint64_t left;
    bool failed = false;

    std::optional<std::size_t> read(std::span<char> buffer) {
        if (left == 0) return 0;
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
        ssize_t n;
        // pread takes an explicit offset and leaves the descriptor's own position alone, so a
        // second attempt can read the same part again. A signal that interrupts the read is no
        // failure and repeats it.
        do n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
        while (n < 0 && errno == EINTR);
        // A file that shrank ends early: the part cannot be read whole.
        if (n <= 0) {
            failed = true;
            return std::nullopt;
        }
        offset += static_cast<std::uint64_t>(n);
        left -= static_cast<std::uint64_t>(n);
        return static_cast<std::size_t>(n);
    }
};

struct Limits {
    bool available = false;
    std::uint64_t max_file = 0, quota = 0, active = 0, daily = 0, today = 0;
};

Limits read_limits(const boost::json::value& answer) {
    // Gives the reference below something to bind to when the answer has no "limits", so the
    // lookups need no separate path.
    static const boost::json::value none;
    const boost::json::value* limits = json::member(answer, "limits");
    const boost::json::value& in = limits ? *limits : none;
    // A missing number counts as 0, which for a maximum means that nothing fits: without
    // "maxFileBytes" every non-empty file is refused as too large.
    auto number = [&](std::string_view key) { return json::unsigned_member(in, key).value_or(0); };
    return Limits{json::true_member(in, "available"),
                  number("maxFileBytes"),
                  number("quotaBytes"),
                  number("activeBytes"),
                  number("dailyBytes"),
                  number("todayBytes")};
}

// Gives the first reason against the upload, or nothing when it may start. Reaching a limit
// exactly is allowed: with a quota of 100 and 70 active, 30 more bytes pass and 31 are refused.
std::optional<ShareError> refuse_by_limits(const Limits& limits, std::uint64_t size) {
    if (!limits.available) return share_error(Kind::NotOffered);
    if (size == 0) return share_error(Kind::Unreadable);
    // Only this refusal carries a number, the largest allowed size; the WebMail error merely fills
    // the field before it.
    if (limits.max_file < size) return ShareError{Kind::TooLarge, WebmailError::Unreachable, limits.max_file};
    if (limits.quota < saturating_add(limits.active, size)) return share_error(Kind::QuotaFull);
    if (limits.daily < saturating_add(limits.today, size)) return share_error(Kind::DailyLimit);
    return std::nullopt;
}

// The state of one upload after a valid start.
struct Upload {
    std::uint64_t part_count;
    const std::atomic<bool>& cancel;
    std::uint64_t part_size;
    std::uint64_t file_size;
    const OpenFile& file;
    const WebmailClient& client;
    std::string id;
    const ShareProgress& progress;
    std::string_view file_name;
};

// PUT of part `number` (from 1), two attempts; nothing on success.
std::optional<ShareError> upload_part(const Upload& upload, const http::Agent& agent, std::uint64_t number,
                                      std::uint64_t offset, std::uint64_t length) {
    auto target = api_url(upload.client.base,
                          std::string(large_files_path) + "/" + upload.id + "/parts/" + std::to_string(number));
    if (!target) return web(WebmailError::BadAddress);
    // Only an Unreachable outcome, from the transport or from the status mapping, earns the second
    // attempt; any other error is returned at once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A fresh reader starts again at the part's first byte, since the previous attempt may
        // have advanced its own.
        PartReader reader{upload.file.fd(), offset, length};
        http::Request request;
        request.method = "PUT";
        request.url = target->href();
        request.headers = api_headers(upload.client);
        request.headers.add("Content-Type", "application/octet-stream");
        request.reader = [&reader](std::span<char> buffer) { return reader.read(buffer); };
        request.body_size = length;
        auto answer = exchange(agent, std::move(request));
        // Tested before the answer: a failed read also breaks the request, and would otherwise be
        // retried and reported as a network failure.
        if (reader.failed) return share_error(Kind::Unreadable);
        if (!answer) continue;
        // The answer of a part is read within the limit and not used.
        if (is_success(answer->response.status)) return std::nullopt;
        WebmailError error = status_error(answer->response.status);
        if (error != WebmailError::Unreachable) return from_request(error);
    }
    return web(WebmailError::Unreachable);
}

// Token, address and expiry are required, and the address must begin with a lower-case http or
// https scheme. The name and size fall back to what was uploaded.
Shared read_complete(const boost::json::value& answer, const Upload& upload) {
    const auto* token = json::string_member(answer, "token");
    const auto* url = json::string_member(answer, "url");
    const auto* expires = json::string_member(answer, "expiresAt");
    if (!token || !url || !(url->starts_with("https://") || url->starts_with("http://")) || !expires)
        return std::unexpected(web(WebmailError::Unreachable));
    auto expires_at = when::parse_rfc3339(*expires);
    if (!expires_at) return std::unexpected(web(WebmailError::Unreachable));
    const auto* filename = json::string_member(answer, "filename");
    return SharedFile{upload.id,
                      std::string(*token),
                      std::string(*url),
                      filename ? std::string(*filename) : std::string(upload.file_name),
                      json::unsigned_member(answer, "size").value_or(upload.file_size),
                      *expires_at};
}

Shared upload_parts(const Upload& upload) {
    const http::Agent agent(part_request_timeouts(upload.client.agent.settings()));
    std::uint64_t sent = 0;
    for (std::uint64_t number = 1; number <= upload.part_count; ++number) {
        if (upload.cancel.load()) return std::unexpected(share_error(Kind::Stopped));
        // The last part takes the rest: 10 bytes in parts of 4 go out as 4, 4 and 2. As sent never
        // passes the file size, the subtraction cannot wrap.
        std::uint64_t length = std::min(upload.part_size, upload.file_size - sent);
        if (auto failed = upload_part(upload, agent, number, sent, length)) return std::unexpected(*failed);
        sent += length;
        // Reports the running total after a finished part, not the part's own length.
        if (upload.progress) upload.progress(sent);
    }
    // The part count comes from the service and may not cover the file. With 10 bytes, parts of 4
    // and a count of 2, only 8 are sent, and completing would share a cut file.
    if (sent != upload.file_size) return std::unexpected(share_error(Kind::Unreadable));
    if (upload.cancel.load()) return std::unexpected(share_error(Kind::Stopped));
    auto answer = send_request(upload.client, "POST", std::string(large_files_path) + "/" + upload.id + "/complete");
    if (!answer) return std::unexpected(from_request(answer.error()));
    return read_complete(*answer, upload);
}

// Maps statuses for the sent notice alone. Here 404 is a refusal while 409 and 410 mean a dead
// link, a difference the ordinary mapping would lose by giving Changed for all three.
ShareError notice_error(long status) {
    switch (status) {
    case 400:
    case 403:
    case 404:
    case 413:
    case 415:
    case 429: return ShareError{Kind::Refused, WebmailError::Refused};
    case 401: return web(WebmailError::SessionEnded);
    case 409:
    case 410: return share_error(Kind::LinkGone);
    case 422: return share_error(Kind::ExpiresBeforeSend);
    default: return web(WebmailError::Unreachable);
    }
}

}  // namespace

// Exactly 15 lower-case ASCII letters or digits. Ids are put into request paths unescaped, so this
// test also keeps out "/", "." and "?".
bool is_large_file_id(std::string_view id) {
    return id.size() == 15 &&
           std::ranges::all_of(id, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); });
}

Shared share_large_file(const WebmailClient& client, const std::filesystem::path& path, std::string_view file_name,
                        std::string_view media_type, const std::atomic<bool>& cancel, const ShareProgress& progress) {
    const OpenFile file(path);
    if (!file.readable()) return std::unexpected(share_error(Kind::Unreadable));
    auto limits = send_request(client, "GET", large_files_path);
    if (!limits) return std::unexpected(from_request(limits.error()));
    // Checked before the start request, so a file that cannot fit never creates an upload on the
    // service.
    if (auto refused = refuse_by_limits(read_limits(*limits), file.size())) return std::unexpected(*refused);

    boost::json::object start{{"filename", file_name}, {"size", file.size()}, {"type", media_type}};
    auto started = send_request(client, "POST", large_files_path, std::move(start));
    if (!started) return std::unexpected(from_request(started.error()));
    const auto* id = json::string_member(*started, "id");
    auto part_size = json::unsigned_member(*started, "partSize");
    auto part_count = json::unsigned_member(*started, "partCount");
    // The start answer is checked whole before use; a part size of 0 would send empty parts and
    // make no progress.
    if (!id || !is_large_file_id(*id) || !part_size || *part_size == 0 || !part_count)
        return std::unexpected(web(WebmailError::Unreachable));

    Upload upload{*part_count, cancel, *part_size, file.size(), file, client, std::string(*id), progress, file_name};
    auto shared = upload_parts(upload);
    // Covers a stop, a failed part and a failed completion alike. The result of the deletion is
    // dropped so that the caller gets the error that ended the share.
    if (!shared) (void)delete_large_file(client, upload.id);
    return shared;
}

Result<void> delete_large_file(const WebmailClient& client, std::string_view id) {
    if (!is_large_file_id(id)) return std::unexpected(WebmailError::Changed);
    auto answer = send_request(client, "DELETE", std::string(large_files_path) + "/" + std::string(id));
    // Changed from the service means the file is already gone, which is the wanted end, so
    // repeating a delete succeeds. A malformed id gives the same error above, but as a failure and
    // without a request.
    if (!answer && answer.error() != WebmailError::Changed) return std::unexpected(answer.error());
    return {};
}

boost::json::array sent_files_json(std::span<const SharedFile> files) {
    boost::json::array out;
    out.reserve(files.size());
    for (const auto& file : files) out.emplace_back(boost::json::object{{"id", file.id}, {"token", file.token}});
    return out;
}

std::expected<void, ShareError> notify_files_sent(const WebmailClient& client, std::span<const SharedFile> files,
                                                  bool notify, std::optional<when::Instant> send_at) {
    // With no shared files there is nothing to announce, so this succeeds without a request.
    if (files.empty()) return {};
    boost::json::object body{{"files", sent_files_json(files)}, {"notify", notify}};
    // The key is left out entirely when no send time is given.
    if (send_at) body["sendAt"] = when::utc_text(*send_at);
    auto answer = api_exchange(client, "POST", std::string(large_files_path) + "/sent", std::move(body));
    if (!answer) return std::unexpected(web(answer.error()));
    // A 2xx answer counts whatever its body.
    if (is_success(answer->response.status)) return {};
    return std::unexpected(notice_error(answer->response.status));
}

// An entry without an address, or whose trimmed address has no "@", gives nothing; no further
// address syntax is checked.
std::optional<Correspondent> read_correspondent(const boost::json::value& entry) {
    const auto* address = json::string_member(entry, "address");
    if (!address) return std::nullopt;
    std::string_view email = unicode::trim(*address);
    if (email.find('@') == std::string_view::npos) return std::nullopt;
    Correspondent correspondent{std::string(email), std::nullopt, false};
    if (const auto* name = json::string_member(entry, "name")) {
        std::string_view trimmed = unicode::trim(*name);
        // A name that is empty or merely repeats the address is left unset.
        if (!trimmed.empty() && trimmed != email) correspondent.name = std::string(trimmed);
    }
    const auto* source = json::string_member(entry, "source");
    correspondent.from_directory = source && *source == "directory";
    return correspondent;
}

// Keeps the service's order and skips unusable entries, so one bad entry does not spoil the list;
// duplicates stay.
std::vector<Correspondent> collect_directory_entries(std::span<const boost::json::value> items) {
    std::vector<Correspondent> entries;
    for (const auto& item : items)
        if (auto entry = read_correspondent(item)) entries.push_back(std::move(*entry));
    return entries;
}

Result<std::vector<Correspondent>> search_recipients(const WebmailClient& client, std::string_view query) {
    std::string kept = strip_control_chars(query, 100);
    // A view into kept, which must live until the path is built. Trimming follows the cut to 100
    // characters, so leading spaces count towards that limit.
    std::string_view text = unicode::trim(kept);
    if (text.empty()) return std::vector<Correspondent>{};
    auto answer = send_request(client, "GET", "api/webmail/recipients?q=" + form_value(text));
    if (!answer) return std::unexpected(answer.error());
    return collect_directory_entries(json::array_member(*answer, "items"));
}

}  // namespace velmor::dovrel
