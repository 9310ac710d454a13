#pragma once
// Uploads and downloads of blobs.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "jmap/session.h"
#include "model.h"
#include "platform/files.h"
#include "platform/http.h"

namespace velmor::jmap {

// Blob transfer: plain HTTP requests to the session's upload and download URLs where they lie
// on the server's origin, else to "jmap/upload/" and "jmap/download/" under it, outside the JMAP request envelope.
// Nothing here touches the offline cache or the last-failure instant: a transfer works or fails on the network alone.

struct UploadedBlob {
    std::string blob_id;
    std::uint64_t size = 0;  // the local file's length, not the server's answer

    bool operator==(const UploadedBlob&) const = default;
};

// The most of a blob any download reads.
inline constexpr std::uint64_t max_blob_bytes = 209'715'200;

JmapError unavailable_from(const http::Error& error);

// Streams a regular file to the upload address; files over the session's upload limit are
// refused before any request.
std::expected<UploadedBlob, JmapError> upload_blob(JmapClient& client, const std::filesystem::path& file,
                                                   std::string_view media_type);

// Hands the blob's body to `sink` as it arrives; only a successful answer's body reaches it.
// A sink that answers false ends the download with Unavailable, as does an `on_head` that
// refuses the answer's head.
std::expected<void, JmapError> download_blob(JmapClient& client, const model::Attachment& attachment,
                                             const http::BodySink& sink, const http::HeadCheck& on_head = {});

// Saves the blob in `folder` under `file_name` (a bare name, made by text::safe_file_name), or
// under "name (n).ext" when taken: written beside it under a temporary name and given its final
// name only once complete and on disk, so a broken download leaves nothing behind.
std::expected<std::filesystem::path, JmapError> download_to_file(JmapClient& client,
                                                                 const model::Attachment& attachment,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view file_name);

struct CreatedFile {
    std::filesystem::path path;
    files::UniqueFd file;  // open for writing
};

// Creates a new file (mode 0600) in `folder`: `file_name`, else "stem (1).ext" up to
// "stem (9999).ext"; an existing file is never opened. file_exists when all are taken.
std::expected<CreatedFile, std::error_code> create_unique_file(const std::filesystem::path& folder,
                                                               std::string_view file_name);

// The whole body in memory; `still_wanted` is asked before every read, the first one
// included, and ends the download with "no longer wanted".
std::expected<std::string, JmapError> download_blob_bytes(JmapClient& client, const model::Attachment& attachment,
                                                          const std::function<bool()>& still_wanted);

// The whole message as a downloadable part: "message.eml", "message/rfc822".
std::expected<model::Attachment, JmapError> message_as_attachment(JmapClient& client, std::string_view email_id);

// The message's raw bytes as the server stores them.
std::expected<std::string, JmapError> get_message_source(JmapClient& client, std::string_view email_id);

}  // namespace velmor::jmap
