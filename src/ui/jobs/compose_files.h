#pragma once
// The composer's jobs beside its draft slot: uploading an attachment, sharing a large file
// through WebMail and withdrawing it, and looking up the WebMail directory. Each owns what it captured and runs on a
// "blocking" thread.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compose.h"
#include "dovrel.h"
#include "dovrel/extra.h"
#include "jmap/session.h"

namespace velmor::ui::jobs {

using AttachmentResult = std::expected<compose::DraftAttachment, jmap::JmapError>;
using ShareResult = std::expected<dovrel::SharedFile, dovrel::ShareError>;
using DirectoryResult = dovrel::Result<std::vector<dovrel::Correspondent>>;

// For `spawn_blocking_then` over the mailbox's client.
// The finished attachment: the upload's blob id and size with the captured name, type and id.
std::move_only_function<AttachmentResult(jmap::JmapClient&)> upload_attachment_job(std::filesystem::path path,
                                                                                   std::string name,
                                                                                   std::string media_type,
                                                                                   std::optional<std::string> cid);

// For `spawn_blocking_then` over the WebMail client. `sent` follows the bytes uploaded so far;
// `cancel` stops the upload between its parts.
std::move_only_function<ShareResult(const dovrel::WebmailClient&)> share_file_job(
    std::filesystem::path path, std::string name, std::string media_type, std::shared_ptr<std::atomic<bool>> cancel,
    std::shared_ptr<std::atomic<std::uint64_t>> sent);
std::move_only_function<DirectoryResult(const dovrel::WebmailClient&)> search_directory_job(std::string query);

// Withdraws a shared file, detached; the outcome is dropped.
void delete_shared_file_job(std::shared_ptr<const dovrel::WebmailClient> webmail, std::string file_id);

}  // namespace velmor::ui::jobs
