/*
 * Packs the composer's file and directory requests into move-only callables that own their inputs,
 * so they can outlive the caller's variables. Uploading, sharing and searching start nothing by
 * themselves: the request is made when the returned callable is invoked with a client. Withdrawing
 * a shared file starts its own detached work instead.
 */
#include "ui/jobs/compose_files.h"

#include <utility>

#include "jmap/blobs.h"
#include "jmap/outgoing.h"
#include "ui/jobs.h"

namespace velmor::ui::jobs {

std::move_only_function<AttachmentResult(jmap::JmapClient&)> upload_attachment_job(std::filesystem::path path,
                                                                                   std::string name,
                                                                                   std::string media_type,
                                                                                   std::optional<std::string> cid) {
    return [path = std::move(path), name = std::move(name), media_type = std::move(media_type),
            cid = std::move(cid)](jmap::JmapClient& client) -> AttachmentResult {
        auto blob = jmap::upload_blob(client, path, media_type);
        if (!blob) return std::unexpected(blob.error());
        // Only the blob id is moved, out of the local upload result. The captures are const in a
        // lambda that is not mutable, so name, type and cid are copied.
        return compose::DraftAttachment{std::move(blob->blob_id), name, media_type, cid, blob->size};
    };
}

std::move_only_function<ShareResult(const dovrel::WebmailClient&)> share_file_job(
    std::filesystem::path path, std::string name, std::string media_type, std::shared_ptr<std::atomic<bool>> cancel,
    std::shared_ptr<std::atomic<std::uint64_t>> sent) {
    return [path = std::move(path), name = std::move(name), media_type = std::move(media_type),
            cancel = std::move(cancel), sent = std::move(sent)](const dovrel::WebmailClient& webmail) {
        // Both `cancel` and `sent` must be non-null. Each progress report overwrites the counter,
        // so `bytes` has to be a running total, not an increment.
        return dovrel::share_large_file(webmail, path, name, media_type, *cancel,
                                        [sent](std::uint64_t bytes) { sent->store(bytes); });
    };
}

std::move_only_function<DirectoryResult(const dovrel::WebmailClient&)> search_directory_job(std::string query) {
    return [query = std::move(query)](const dovrel::WebmailClient& webmail) {
        return dovrel::search_recipients(webmail, query);
    };
}

void delete_shared_file_job(std::shared_ptr<const dovrel::WebmailClient> webmail, std::string file_id) {
    spawn_detached([webmail = std::move(webmail), file_id = std::move(file_id)] {
        (void)dovrel::delete_large_file(*webmail, file_id);
    });
}

}  // namespace velmor::ui::jobs
