/*
 * Runs draft saves and sends as jobs whose tickets register them in one of two program-wide sets,
 * which the quit steps wait on. A ticket is a capture of the job, so it lives exactly as long as
 * the callable. A successful send, or one found in Sent later, hands over to the after-send job,
 * which takes a ticket of its own. Discarding a draft, removing stray copies and looking up a sent
 * message hold no ticket, so quitting does not wait for them.
 */
#include "ui/jobs/drafts.h"

#include <fmt/format.h>

#include "platform/log.h"

namespace velmor::ui::jobs {

PendingJobs& draft_saves() {
    // Never destroyed: an abandoned save may still end after the program's statics are gone.
    static auto* jobs = new PendingJobs;
    return *jobs;
}

PendingJobs& running_sends() {
    // Allocated on first use and never freed, as in draft_saves(), so a ticket released during
    // program exit still finds its set.
    static auto* jobs = new PendingJobs;
    return *jobs;
}

bool wait_for_sends(std::chrono::milliseconds limit) {
    if (running_sends().wait_all(limit)) return true;
    // The count is read after the wait has given up, so a send that ends in between makes the
    // logged number smaller, possibly 0.
    log::warn(jobs_log_target, fmt::format("quitting with {} sends still running", running_sends().count()));
    return false;
}

bool wait_for_draft_saves(std::chrono::milliseconds limit) {
    if (draft_saves().wait_all(limit)) return true;
    log::warn(jobs_log_target, fmt::format("quitting with {} draft saves still running", draft_saves().count()));
    return false;
}

std::move_only_function<DraftSaveResult(jmap::JmapClient&)> save_draft_job(
    std::shared_ptr<composer_send::DraftSlot> slot, compose::ComposeDraft draft, std::string drafts_id,
    std::uint64_t generation) {
    // The ticket is taken when the job is built, not when it runs, so a save still queued already
    // holds up quitting. The call moves the draft out, so the callable is good for one run.
    return [ticket = draft_saves().track(), slot = std::move(slot), draft = std::move(draft),
            drafts_id = std::move(drafts_id), generation](jmap::JmapClient& client) mutable {
        return composer_send::save_composer_draft(*slot, client, std::move(draft), drafts_id, generation);
    };
}

void save_draft_detached_job(std::shared_ptr<jmap::JmapClient> client, std::shared_ptr<composer_send::DraftSlot> slot,
                             compose::ComposeDraft draft, std::string drafts_id, std::uint64_t generation) {
    // No ticket is captured here because spawn_draft_save adds one around this work.
    spawn_draft_save([client = std::move(client), slot = std::move(slot), draft = std::move(draft),
                      drafts_id = std::move(drafts_id), generation]() mutable {
        auto saved = composer_send::save_composer_draft(*slot, *client, std::move(draft), drafts_id, generation);
        // Nobody waits for this result: the failure is told once, by kind only, never with
        // what the draft holds.
        if (!saved) log::warn(jobs_log_target, fmt::format("a draft save failed: {}", saved.error().kind_name()));
    });
}

void discard_draft_job(std::shared_ptr<jmap::JmapClient> client, std::shared_ptr<composer_send::DraftSlot> slot,
                       std::string drafts_id, DraftsRemoved removed) {
    spawn_detached([client = std::move(client), slot = std::move(slot), drafts_id = std::move(drafts_id),
                    removed = std::move(removed)] {
        (void)composer_send::discard_composer_draft(*slot, *client, drafts_id);
        // The discard's result is ignored, so this runs after a failure too. The test is needed
        // because calling an empty std::function throws.
        if (removed) removed();
    });
}

void remove_stray_copies_job(std::shared_ptr<jmap::JmapClient> client, std::string drafts_id,
                             std::vector<std::shared_ptr<composer_send::DraftSlot>> open_slots, DraftsRemoved removed) {
    spawn_detached([client = std::move(client), drafts_id = std::move(drafts_id), open_slots = std::move(open_slots),
                    removed = std::move(removed)] {
        // A failure leaves them for the next sign-in.
        auto gone = composer_send::remove_stray_copies(*client, drafts_id, open_slots);
        // Two copies removed give one call; zero copies or a failure give none.
        if (gone && *gone > 0 && removed) removed();
    });
}

void after_send_job(std::shared_ptr<jmap::JmapClient> client, std::optional<jmap::OriginalMark> original,
                    std::optional<std::string> draft_id, std::optional<std::string> drafts_id,
                    std::optional<std::string> copies_key, DraftsRemoved removed) {
    // Part of the send for the quit: a message that has gone leaves no draft behind.
    spawn_detached([ticket = running_sends().track(), client = std::move(client), original = std::move(original),
                    draft_id = std::move(draft_id), drafts_id = std::move(drafts_id),
                    copies_key = std::move(copies_key), removed = std::move(removed)] {
        jmap::finish_sent_message(*client, original, draft_id, drafts_id);
        // Needs both the key and the Drafts id. With a key but no Drafts id this step is skipped,
        // and `removed` still runs.
        if (copies_key && drafts_id) (void)jmap::remove_draft_copies(*client, *drafts_id, *copies_key, std::nullopt);
        if (removed) removed();
    });
}

std::move_only_function<ComposerSendResult(jmap::JmapClient&)> send_job(
    std::shared_ptr<jmap::JmapClient> client, std::shared_ptr<composer_send::DraftSlot> slot,
    compose::ComposeDraft draft, std::optional<composer_send::FilesSentNotice> notice, jmap::SendTiming timing,
    std::optional<std::string> drafts_id, std::string sent_id, DraftsRemoved removed) {
    // The shared client is kept for the after-send job, which may outlive this call; the send
    // itself goes through the `mailbox` reference.
    return
        [ticket = running_sends().track(), client = std::move(client), slot = std::move(slot), draft = std::move(draft),
         notice = std::move(notice), timing = std::move(timing), drafts_id = std::move(drafts_id),
         sent_id = std::move(sent_id), removed = std::move(removed)](jmap::JmapClient& mailbox) -> ComposerSendResult {
            // The notice pointer refers to this callable's own capture, so it is valid only while
            // the callable exists. The draft is passed without a move because its mode is read
            // again below.
            auto sent = composer_send::send_composer_message(*slot, mailbox, draft, notice ? &*notice : nullptr, timing,
                                                             drafts_id, sent_id);
            // The after-send job takes its ticket while this callable still holds one, so
            // running_sends() goes from 1 to 2 and back to 1, without reaching 0 between the send
            // and its clean-up. After a failed send no clean-up starts.
            if (sent)
                after_send_job(client, jmap::original_mark(draft.mode), sent->draft_id, drafts_id, sent->copies_key,
                               removed);
            return sent;
        };
}

std::move_only_function<SentLookupResult(jmap::JmapClient&)> find_sent_job(std::string message_id, std::string sent_id,
                                                                           std::string drafts_id) {
    // The callable owns all three ids, and the client is borrowed for the call only.
    return [message_id = std::move(message_id), sent_id = std::move(sent_id), drafts_id = std::move(drafts_id)](
               jmap::JmapClient& client) { return jmap::find_sent_message(client, message_id, sent_id, drafts_id); };
}

std::move_only_function<ComposerSendResult(jmap::JmapClient&)> sent_after_all_job(
    std::shared_ptr<jmap::JmapClient> client, std::shared_ptr<composer_send::DraftSlot> slot, std::string email_id,
    compose::ComposeMode mode, std::string drafts_id, DraftsRemoved removed) {
    return [ticket = running_sends().track(), client = std::move(client), slot = std::move(slot),
            email_id = std::move(email_id), mode = std::move(mode), drafts_id = std::move(drafts_id),
            removed = std::move(removed)](jmap::JmapClient&) -> ComposerSendResult {
        // The slot must be closed first, because the draft id and copies key for the clean-up come
        // from its result. That result is a plain value, so this job always reports success.
        auto sent = composer_send::close_after_send(*slot, {email_id, std::nullopt});
        after_send_job(client, jmap::original_mark(mode), sent.draft_id, drafts_id, sent.copies_key, removed);
        return sent;
    };
}

}  // namespace velmor::ui::jobs
