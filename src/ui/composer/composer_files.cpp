// The composer's files: attachments uploaded as blobs the moment they are added, inline
// pictures referenced from the body by content id, and large files shared as WebMail links.
#include <algorithm>
#include <chrono>
#include <system_error>

#include "compose/pictures.h"
#include "text.h"
#include "ui/composer/composer.h"
#include "ui/jobs.h"
#include "ui/kit/files.h"

namespace velmor::ui::composer {

namespace {

using Cx = kit::Context<Composer>;
using Path = std::filesystem::path;

// Files only, several at once, no prompt of its own.
const kit::FilePickRequest files_request{};

// A clock set before 1970 gives 0, since casting a negative count to the unsigned type would wrap
// to a huge number.
std::uint64_t nanoseconds_now() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
}

// A dropped path is attached when it can be examined and is neither a folder nor a link.
bool may_attach_dropped(const Path& path) {
    // The status is read without following links, so a link shows up as a link and can be refused;
    // following it would report its target instead. The error code keeps an unreadable path from
    // throwing.
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    if (error || !std::filesystem::exists(status)) return false;
    return !std::filesystem::is_directory(status) && !std::filesystem::is_symlink(status);
}

// Finds an entry by id because its index shifts when earlier entries are removed. The result is
// end() once the entry is gone or already ready, so callers must test for that before using it.
template <class Slot>
typename std::vector<Slot>::iterator uploading_slot(std::vector<Slot>& slots, std::uint64_t local_id) {
    return std::ranges::find_if(slots, [&](const Slot& s) { return s.uploading() && s.local_id == local_id; });
}

// A link that leaves the composer: its upload stops, or its file is withdrawn from WebMail
// unless the message took it.
void let_go(const SharedLinkSlot& slot, bool links_kept, const std::shared_ptr<const dovrel::WebmailClient>& webmail) {
    if (slot.uploading()) {
        // The upload job holds the same flag, so raising it reaches the job even after the slot
        // itself is destroyed.
        if (slot.cancel) slot.cancel->store(true);
    } else if (!links_kept && webmail) {
        jobs::delete_shared_file_job(webmail, slot.ready->id);
    }
}

}  // namespace

// ---- Attachments ----

void Composer::pick_attachments(Cx& cx) {
    kit::pick_files_then(cx, files_request,
                         [](Composer& c, std::vector<Path> paths, Cx& ccx) { c.attach_picked_files(paths, ccx); });
}

void Composer::attach_picked_files(const std::vector<Path>& paths, Cx& cx) {
    for (const auto& path : paths) attach_files(path, std::nullopt, cx);
}

void Composer::on_files_dropped(const std::vector<Path>& paths, Cx& cx) {
    if (sending()) return;
    for (const auto& path : paths)
        if (may_attach_dropped(path)) attach_files(path, std::nullopt, cx);
}

// Adds the uploading slot first, which fixes the file's place in the list, then starts the job.
// The callback carries only the slot's id and hands the result to apply_attachment_upload, which
// looks the slot up again. A content id marks an inline picture; nullopt makes an ordinary
// attachment.
void Composer::attach_files(const Path& path, std::optional<std::string> content_id, Cx& cx) {
    const std::uint64_t local_id = next_attachment_id++;
    std::string name = compose::file_name_of(path).value_or("attachment");
    attachments.push_back({.local_id = local_id, .name = name});
    // Has to be worked out before the name is moved into the job below.
    std::string media_type(text::mime_type_for_name(name));
    upload_tasks.push_back(spawn_blocking_then(
        client, cx.window_handle(), cx,
        jobs::upload_attachment_job(path, std::move(name), std::move(media_type), std::move(content_id)),
        [local_id](Composer& c, jobs::AttachmentResult result, kit::Window&, Cx& ccx) {
            c.apply_attachment_upload(local_id, std::move(result), ccx);
        }));
    cx.notify();
}

void Composer::apply_attachment_upload(std::uint64_t local_id, jobs::AttachmentResult result, Cx& cx) {
    const auto slot = uploading_slot(attachments, local_id);
    // An attachment removed during its upload has no slot left, so its late result, good or bad,
    // is dropped.
    if (slot != attachments.end()) {
        if (result) {
            slot->ready = std::move(*result);
            // Counted on completion, not when the slot was added, because the draft holds finished
            // uploads only.
            ++change_count;
            last_edit = cx.executor().now();
        } else {
            attachments.erase(slot);
            const bool unreadable = result.error() == jmap::JmapError::missing("file");
            notice = std::string(unreadable ? texts->error_file : texts->error_message(result.error()));
        }
    }
    cx.notify();
}

void Composer::remove_attachment(std::size_t index, Cx& cx) {
    if (index >= attachments.size()) return;
    // Taken out before the erase because its content id is still needed to find the reference in
    // the body. An unfinished upload has no record yet.
    const AttachmentSlot removed = std::move(attachments[index]);
    attachments.erase(attachments.begin() + static_cast<std::ptrdiff_t>(index));
    if (removed.ready && removed.ready->cid) remove_picture_reference(body_editor, *removed.ready->cid);
    count_change(cx);
}

// ---- Inline pictures ----

void Composer::pick_pictures(Cx& cx) {
    if (plain_text || sending()) return;
    kit::pick_files_then(cx, files_request,
                         [](Composer& c, std::vector<Path> paths, Cx& ccx) { c.insert_pictures(paths, ccx); });
}

void Composer::insert_pictures(const std::vector<Path>& paths, Cx& cx) {
    for (const auto& path : paths) {
        const auto name = compose::file_name_of(path);
        // Files not named like a picture still go along, as ordinary attachments without a
        // reference in the body.
        if (!name || !compose::is_picture_name(*name)) {
            attach_files(path, std::nullopt, cx);
            continue;
        }
        // The counter is read before attach_files advances it, so pictures of one pick differ even
        // if the clock does not move: with the counter at 4, the first uses 4 and the next 5.
        std::string content_id = compose::picture_content_id(next_attachment_id, nanoseconds_now());
        preview = false;
        insert_at_cursor(body_editor,
                         "\n" + compose::picture_reference(compose::image_alt_text(*name), content_id) + "\n");
        // The id is moved only now, after the reference was built from it; both must carry the
        // same id for the body to show this attachment.
        attach_files(path, std::move(content_id), cx);
    }
}

// ---- Shared links ----

void Composer::pick_files_to_share(Cx& cx) {
    kit::pick_files_then(cx, files_request,
                         [](Composer& c, std::vector<Path> paths, Cx& ccx) { c.on_share_files_picked(paths, ccx); });
}

void Composer::on_share_files_picked(const std::vector<Path>& paths, Cx& cx) {
    const auto& extra = i18n::extra_texts(*texts);
    for (const auto& path : paths) {
        // Unfinished uploads count towards the limit too. With 19 links and three files picked,
        // the first becomes the 20th and the other two are refused with the notice.
        if (!webmail_client || shared_links.size() >= max_shared_links) {
            notice = std::string(webmail_client ? extra.share_limit : extra.share_needs_webmail);
            cx.notify();
            continue;
        }
        // Drawn from the counter that attachments use, so an id is never repeated across the two
        // lists.
        const std::uint64_t local_id = next_attachment_id++;
        std::string name = compose::file_name_of(path).value_or("file");
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        auto sent = std::make_shared<std::atomic<std::uint64_t>>(0);
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        // The slot takes copies of both pointers before they are moved into the job, so the two
        // sides share one counter and one cancel flag. A size that cannot be read is stored as 0,
        // because file_size returns the largest possible value on failure.
        shared_links.push_back(
            {.local_id = local_id, .name = name, .size = error ? 0 : size, .sent = sent, .cancel = cancel});
        notice.reset();
        std::string media_type(text::mime_type_for_name(name));
        share_tasks.push_back(spawn_blocking_then(
            webmail_client, cx.window_handle(), cx,
            jobs::share_file_job(path, std::move(name), std::move(media_type), std::move(cancel), std::move(sent)),
            [local_id](Composer& c, jobs::ShareResult result, kit::Window&, Cx& ccx) {
                c.on_share_upload_done(std::move(result), local_id, ccx);
            }));
        cx.notify();
    }
}

void Composer::on_share_upload_done(jobs::ShareResult result, std::uint64_t local_id, Cx& cx) {
    const auto slot = uploading_slot(shared_links, local_id);
    if (result) {
        if (slot != shared_links.end()) {
            slot->ready = std::move(*result);
            ++change_count;
            last_edit = cx.executor().now();
        } else if (webmail_client) {
            // Its link was removed while it uploaded: nothing refers to the file any more.
            jobs::delete_shared_file_job(webmail_client, result->id);
        }
    } else if (result.error().kind != dovrel::ShareError::Kind::Stopped) {
        // A stopped upload does not come here: it was given up on purpose, so it leaves no notice.
        if (slot != shared_links.end()) shared_links.erase(slot);
        notice = i18n::extra_texts(*texts).share_error_message(result.error());
    }
    cx.notify();
}

void Composer::remove_shared_link(std::size_t index, Cx& cx) {
    if (index >= shared_links.size()) return;
    // Moved out before the erase, since let_go needs the cancel flag or the file's id afterwards.
    SharedLinkSlot removed = std::move(shared_links[index]);
    shared_links.erase(shared_links.begin() + static_cast<std::ptrdiff_t>(index));
    let_go(removed, links_kept, webmail_client);
    count_change(cx);
}

void Composer::release_shared_links() {
    // The list is emptied before the loop, so a second call finds nothing and no file is withdrawn
    // twice.
    for (const auto& slot : std::exchange(shared_links, {})) let_go(slot, links_kept, webmail_client);
}

// A composer that was moved from has an empty list, so destroying it does not touch the links its
// successor now holds.
Composer::~Composer() { release_shared_links(); }

}  // namespace velmor::ui::composer
