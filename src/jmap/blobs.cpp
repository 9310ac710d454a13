/*
 * Moves blobs between the mail server and local files or memory over plain HTTP. An upload checks
 * the opened file, streams it and takes the blob id from the JSON answer; a download builds its
 * address and passes the body on in chunks. Saving to a file and reading into memory both go
 * through download_blob and differ in their sink, which can stop the transfer by answering false.
 * Both ways of giving a local file its name share claim_free_name, which offers candidate names to
 * a callback until one is free.
 */
#include "jmap/blobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>

#include <fmt/format.h>

#include "jmap/request.h"
#include "jmap/responses.h"
#include "platform/json.h"
#include "text.h"

namespace velmor::jmap {

namespace bj = boost::json;

namespace {

// Caps the JSON answer to an upload at 10 MiB (10 * 1,048,576 bytes); the file being sent is held
// to the session's own limit instead.
constexpr std::uint64_t max_upload_answer_bytes = 10'485'760;
constexpr int max_name_suffix = 9999;

// One path segment: form-urlencoded bytes with spaces as "%20", and the dot segments written
// so that neither the URL parser nor libcurl folds them into the parent.
std::string path_segment(std::string_view value) {
    if (value == ".") return "%2E";
    if (value == "..") return "%2E%2E";
    std::string encoded = url::percent_encode(value, url::EncodeSet::form);
    std::string out;
    out.reserve(encoded.size());
    for (char c : encoded) {
        // Form encoding writes a literal plus as "%2B", so a '+' found here stands for a space:
        // "a+b c" becomes "a%2Bb+c" and then "a%2Bb%20c".
        if (c == '+') out += "%20";
        else out += c;
    }
    return out;
}

// `prefix` under the server address followed by the encoded segments, each closed by "/"
// except the last when `closed` is false.
std::expected<std::string, JmapError> blob_address(const JmapClient& client, std::string_view prefix,
                                                   std::initializer_list<std::string_view> segments, bool closed) {
    auto base = url::parse(prefix, &client.server_url);
    if (!base) return std::unexpected(JmapError::invalid_server());
    std::string address = base->href();
    std::size_t left = segments.size();
    for (std::string_view segment : segments) {
        address += path_segment(segment);
        // With three segments and `closed` false the address ends in "a/b/c"; with one segment and
        // `closed` true it ends in "a/".
        if (--left > 0 || closed) address += '/';
    }
    // The segments were joined as text, so the whole is parsed once more as a check; the text
    // itself is returned as built.
    if (!url::parse(address)) return std::unexpected(JmapError::invalid_server());
    return address;
}

// The session's download template filled in, else "jmap/download/" with the type asked for.
std::expected<std::string, JmapError> download_address(const JmapClient& client, const model::Attachment& attachment) {
    const std::string name = attachment.name.value_or("attachment");
    auto named = session_endpoint(
        client, client.download_template,
        {{"accountId", client.account_id}, {"blobId", attachment.blob_id}, {"type", attachment.type}, {"name", name}});
    if (named) return named->href();
    auto address = blob_address(client, "jmap/download/", {client.account_id, attachment.blob_id, name}, false);
    if (!address) return address;
    // The fallback path holds only account, blob and name, so the type travels in the query:
    // "image/png" becomes "?accept=image%2Fpng".
    return *address + "?accept=" + url::percent_encode(attachment.type, url::EncodeSet::form);
}

std::string errno_text(int error) { return std::strerror(error); }

// write may take fewer bytes than offered, so the loop drops what was taken and offers the rest.
// On false, errno holds the reason, which download_to_file reads at once for its error text.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO replaces whatever an earlier call left there.
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A "/" could lead out of the folder the name is joined to, and an embedded NUL would cut the name
// short in the system call.
bool is_bare_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Tries `claim` on `name` in `folder`, then on "stem (n).ext" for n = 1 to 9999, until one is
// not taken; `claim` answers 0 or an errno value, EEXIST meaning taken.
std::expected<std::filesystem::path, std::error_code> claim_free_name(
    const std::filesystem::path& folder, std::string_view name,
    const std::function<int(const std::filesystem::path&)>& claim) {
    if (!is_bare_file_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // The last dot splits the name, and a leading dot does not count: "archive.tar.gz" becomes
    // "archive.tar (1).gz", while ".profile" becomes ".profile (1)".
    const std::size_t dot = name.rfind('.');
    const bool has_extension = dot != std::string_view::npos && dot > 0;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view{};
    for (int n = 0; n <= max_name_suffix; ++n) {
        std::filesystem::path candidate =
            folder / (n == 0 ? std::string(name) : fmt::format("{} ({}){}", stem, n, extension));
        const int error = claim(candidate);
        if (error == 0) return candidate;
        // Only a taken name is worth another number; an error such as a missing folder would meet
        // the next candidates too.
        if (error != EEXIST) return std::unexpected(std::error_code(error, std::generic_category()));
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Gives a finished file a name that nothing holds yet, never replacing a file. Where the file
// system cannot rename without replacing, an empty placeholder claims the name first.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    // These three errors lead to the placeholder below. Others go back to claim_free_name, where
    // EEXIST brings up the next number.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // O_EXCL refuses a name that exists, which matters because the plain rename below replaces its
    // target.
    int placeholder = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (placeholder < 0) return errno;
    ::close(placeholder);
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    // Saved before unlink, which may overwrite errno. The placeholder goes so that a failed move
    // leaves no empty file under the final name.
    const int error = errno;
    ::unlink(to.c_str());
    return error;
}

// A download's file under a temporary name in the target folder, created with its first
// bytes; removed unless it was given its final name.
class PartialDownload {
public:
    explicit PartialDownload(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~PartialDownload() {
        // A set fd_ means that path_ names a file made by open(). Once placed, the temporary name
        // is gone and there is nothing to remove.
        if (fd_ && !placed_) ::unlink(path_.c_str());
    }
    // Two copies would both try to remove the same temporary file.
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    // Runs for each chunk and again after the download; once it has succeeded, further calls
    // change nothing.
    bool open() {
        if (fd_) return true;
        std::string pattern = (folder_ / ".velmor-download-XXXXXX").string();
        // mkostemp replaces the X's inside `pattern` itself, so path_ is copied from it only
        // afterwards. Creating the file in the target folder lets the final move be a rename there
        // rather than a copy.
        fd_.reset(::mkostemp(pattern.data(), O_CLOEXEC));
        if (fd_) path_ = pattern;
        return static_cast<bool>(fd_);
    }
    int fd() const { return fd_.get(); }

    // Needs a successful open() first, as path_ is empty until then. On failure placed_ stays
    // false and the destructor removes the temporary file.
    std::expected<std::filesystem::path, std::error_code> place(std::string_view name) {
        auto target = claim_free_name(folder_, name, [&](const std::filesystem::path& candidate) {
            return move_without_replacing(path_, candidate);
        });
        placed_ = target.has_value();
        return target;
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
    files::UniqueFd fd_;
    bool placed_ = false;
};

}  // namespace

JmapError unavailable_from(const http::Error& error) { return JmapError::unavailable(error.display()); }

std::expected<UploadedBlob, JmapError> upload_blob(JmapClient& client, const std::filesystem::path& file,
                                                   std::string_view media_type) {
    // Opened without waiting: a FIFO would otherwise block until something writes to it.
    files::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    // fstat looks at the open descriptor, not the path, so the file checked is the one streamed
    // even if the path is replaced meanwhile.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(JmapError::missing("file"));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > client.max_upload_size) return std::unexpected(JmapError::refused("tooLarge"));
    auto named = session_endpoint(client, client.upload_template, {{"accountId", client.account_id}});
    auto address = named ? named->href() : blob_address(client, "jmap/upload/", {client.account_id}, true);
    if (!address) return std::unexpected(address.error());

    http::Request request;
    request.method = "POST";
    request.url = std::move(*address);
    request.path_as_is = true;
    request.headers = {{"Authorization", client.authorization}, {"Content-Type", std::string(media_type)}};
    // `fd` outlives the send below, so the descriptor stays open while the body is read. The
    // length sent is the one fstat gave.
    request.reader = http::file_reader(fd.get(), size);
    request.body_size = size;
    request.body_limit = max_upload_answer_bytes;
    // Taken before the request goes out and handed to check_status with the answer's status;
    // download_blob keeps the same order.
    const std::uint64_t number = client.unauthorized->begin_request();
    auto response = client.http_agent.send(request);
    if (!response) {
        // An answer over the size limit is reported like one that is not JSON, but with no body
        // text to show.
        if (response.error().kind == http::ErrorKind::TooLarge) return std::unexpected(upload_json_error({}));
        return std::unexpected(unavailable_from(response.error()));
    }
    if (auto status = check_status(client, number, response->status); !status) return std::unexpected(status.error());
    auto answer = json::parse(response->body);
    if (!answer) return std::unexpected(upload_json_error(std::move(response->body)));
    auto blob_id = json::string_member(*answer, "blobId");
    if (!blob_id) return std::unexpected(JmapError::unavailable("upload has no blobId"));
    return UploadedBlob{std::string(*blob_id), size};
}

std::expected<void, JmapError> download_blob(JmapClient& client, const model::Attachment& attachment,
                                             const http::BodySink& sink, const http::HeadCheck& on_head) {
    auto address = download_address(client, attachment);
    if (!address) return std::unexpected(address.error());
    http::Request request;
    request.url = std::move(*address);
    request.path_as_is = true;
    request.headers = {{"Authorization", client.authorization}};
    request.sink = sink;
    request.sink_success_only = true;
    request.on_head = on_head;
    request.body_limit = max_blob_bytes;
    const std::uint64_t number = client.unauthorized->begin_request();
    auto response = client.http_agent.send(request);
    // Only a request that brought no usable response becomes Unavailable here; the status of one
    // that did is left to check_status.
    if (!response) return std::unexpected(unavailable_from(response.error()));
    return check_status(client, number, response->status);
}

std::expected<std::filesystem::path, JmapError> download_to_file(JmapClient& client,
                                                                 const model::Attachment& attachment,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view file_name) {
    // Checked before any request, so an unusable name costs no transfer.
    if (!is_bare_file_name(file_name)) return std::unexpected(JmapError::missing("file"));
    PartialDownload partial(folder);
    std::optional<JmapError> failure;
    auto sink = [&](std::string_view chunk) {
        // The file is created with the first chunk, so an answer that delivers no body to the sink
        // makes none at this point.
        if (!partial.open()) failure = JmapError::missing("file");
        else if (!write_all(partial.fd(), chunk)) failure = JmapError::unavailable(errno_text(errno));
        return !failure;
    };
    auto downloaded = download_blob(client, attachment, sink);
    // Looked at first: a false from the sink also makes download_blob fail, and that general error
    // would hide the local cause.
    if (failure) return std::unexpected(*failure);
    if (!downloaded) return std::unexpected(downloaded.error());
    // An empty blob never reaches the sink, so this open() creates its empty file. The fsync must
    // come before place(), which makes the file visible under its final name.
    if (!partial.open() || ::fsync(partial.fd()) != 0) return std::unexpected(JmapError::missing("file"));
    auto placed = partial.place(file_name);
    if (!placed) return std::unexpected(JmapError::missing("file"));
    return std::move(*placed);
}

std::expected<CreatedFile, std::error_code> create_unique_file(const std::filesystem::path& folder,
                                                               std::string_view file_name) {
    files::UniqueFd created;
    auto path = claim_free_name(folder, file_name, [&](const std::filesystem::path& candidate) {
        // O_EXCL makes testing and taking the name one step, so two callers cannot both create the
        // same file. The descriptor of the successful try is kept in `created`.
        created.reset(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        return created ? 0 : errno;
    });
    if (!path) return std::unexpected(path.error());
    return CreatedFile{std::move(*path), std::move(created)};
}

std::expected<std::string, JmapError> download_blob_bytes(JmapClient& client, const model::Attachment& attachment,
                                                          const std::function<bool()>& still_wanted) {
    std::string bytes;
    bool unwanted = false;
    // Asked once the head is in, before the first read of a body; an answer outside 2xx
    // has none to read and keeps its own error.
    auto before_first_read = [&](long status, const http::Headers&) {
        if (status < 200 || status > 299) return true;
        unwanted = !still_wanted();
        return !unwanted;
    };
    auto downloaded = download_blob(
        client, attachment,
        [&](std::string_view chunk) {
            // Asked before appending, so a chunk that arrives after interest is lost is dropped.
            unwanted = !still_wanted();
            if (!unwanted) bytes.append(chunk);
            return !unwanted;
        },
        before_first_read);
    // The read that finds the end is a read too.
    if (unwanted || (downloaded && !still_wanted())) return std::unexpected(JmapError::unavailable("no longer wanted"));
    if (!downloaded) return std::unexpected(downloaded.error());
    return bytes;
}

std::expected<model::Attachment, JmapError> message_as_attachment(JmapClient& client, std::string_view email_id) {
    bj::object arguments{{"ids", bj::array{bj::string(email_id)}}, {"properties", bj::array{"blobId", "size"}}};
    auto answer = send_one(client, method_call(client.account_id, "Email/get", std::move(arguments), "g"));
    if (!answer) return std::unexpected(answer.error());
    auto list = json::array_member(*answer, "list");
    // An unknown message gives an empty list, where front() must not be called; it ends as
    // "notFound", as does an entry without a blobId.
    const bj::string* blob_id = list.empty() ? nullptr : json::string_member(list.front(), "blobId");
    if (!blob_id) return std::unexpected(JmapError::refused("notFound"));
    model::Attachment attachment;
    attachment.blob_id = std::string(*blob_id);
    attachment.name = "message.eml";
    attachment.type = "message/rfc822";
    // A missing size becomes 0 and does not fail the call.
    attachment.size = json::unsigned_member(list.front(), "size").value_or(0);
    return attachment;
}

std::expected<std::string, JmapError> get_message_source(JmapClient& client, std::string_view email_id) {
    auto message = message_as_attachment(client, email_id);
    if (!message) return std::unexpected(message.error());
    // Nothing cancels this download, so its length is bounded only by max_blob_bytes.
    return download_blob_bytes(client, *message, [] { return true; });
}

}  // namespace velmor::jmap
