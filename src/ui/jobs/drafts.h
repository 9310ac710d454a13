#pragma once
// The composer's draft and send jobs, and the program's count of running draft saves that
// quitting waits for.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compose.h"
#include "composer_send.h"
#include "jmap/outgoing.h"
#include "jmap/session.h"
#include "ui/jobs.h"

namespace velmor::ui::jobs {

// How long the program waits at quit for draft saves still running.
inline constexpr std::chrono::milliseconds draft_save_quit_limit{std::chrono::seconds(20)};

// How long the program waits at quit for a send still running: the JMAP requests' own limit
// (no byte moved for a minute).
inline constexpr std::chrono::milliseconds send_quit_limit{std::chrono::seconds(60)};

// The program's running detached draft saves.
PendingJobs& draft_saves();
// The program's running sends, each from its start until its work is dropped, with the
// after-send work.
PendingJobs& running_sends();

// Runs a draft save as a detached job that the program waits for at quit.
template <class Work>
requires std::invocable<Work&>
void spawn_draft_save(Work work) {
    spawn_detached([ticket = draft_saves().track(), work = std::move(work)]() mutable { work(); });
}

// The quit step: waits for the running draft saves, at most `limit`; false (and a warning)
// when some were abandoned.
bool wait_for_draft_saves(std::chrono::milliseconds limit = draft_save_quit_limit);
// The quit step before it: waits for the running sends, at most `limit`.
bool wait_for_sends(std::chrono::milliseconds limit = send_quit_limit);

// The composer's jobs over its draft slot. Every draft save, the autosave too, holds a ticket
// of `draft_saves()` from its start until its work is dropped, so quitting waits for it.
using DraftSaveResult = std::expected<std::optional<std::string>, jmap::JmapError>;
using ComposerSendResult = std::expected<composer_send::ComposerSent, composer_send::ComposerNotSent>;

// The autosave's work for `spawn_blocking_then`: the saved id, nothing when skipped, or the error.
std::move_only_function<DraftSaveResult(jmap::JmapClient&)> save_draft_job(
    std::shared_ptr<composer_send::DraftSlot> slot, compose::ComposeDraft draft, std::string drafts_id,
    std::uint64_t generation);
// The explicit save, detached; a failure is logged as one warning naming its kind only.
void save_draft_detached_job(std::shared_ptr<jmap::JmapClient> client, std::shared_ptr<composer_send::DraftSlot> slot,
                             compose::ComposeDraft draft, std::string drafts_id, std::uint64_t generation);
// Called on the worker once a detached job has removed drafts (or failed to), so that the
// folder counts are read after the removal; may be empty.
using DraftsRemoved = std::function<void()>;

// Closes the slot and removes its saved draft and its stray copies, detached.
void discard_draft_job(std::shared_ptr<jmap::JmapClient> client, std::shared_ptr<composer_send::DraftSlot> slot,
                       std::string drafts_id, DraftsRemoved removed = {});
// After sign-in: removes the stray copies in Drafts but those the open composers' slots name,
// detached; `removed` runs only when some went.
void remove_stray_copies_job(std::shared_ptr<jmap::JmapClient> client, std::string drafts_id,
                             std::vector<std::shared_ptr<composer_send::DraftSlot>> open_slots,
                             DraftsRemoved removed = {});
// Marks the original answered or forwarded and removes the last saved draft and, given
// `copies_key`, the stray copies saved under it, detached and counted among the running sends.
void after_send_job(std::shared_ptr<jmap::JmapClient> client, std::optional<jmap::OriginalMark> original,
                    std::optional<std::string> draft_id, std::optional<std::string> drafts_id,
                    std::optional<std::string> copies_key = std::nullopt, DraftsRemoved removed = {});
// The send's work for `spawn_blocking_then` over `client`: once sent, the after-send job is
// started. `notice` is given while WebMail is connected.
std::move_only_function<ComposerSendResult(jmap::JmapClient&)> send_job(
    std::shared_ptr<jmap::JmapClient> client, std::shared_ptr<composer_send::DraftSlot> slot,
    compose::ComposeDraft draft, std::optional<composer_send::FilesSentNotice> notice, jmap::SendTiming timing,
    std::optional<std::string> drafts_id, std::string sent_id, DraftsRemoved removed = {});

// After a send whose outcome was not told: its Email's id in Sent, or none when it was not sent
// (`jmap::find_sent_message`).
using SentLookupResult = std::expected<std::optional<std::string>, jmap::JmapError>;
std::move_only_function<SentLookupResult(jmap::JmapClient&)> find_sent_job(std::string message_id, std::string sent_id,
                                                                           std::string drafts_id);
// The send found in Sent after all, as Email `email_id`: the slot closes as after a confirmed
// send, and the after-send job starts.
std::move_only_function<ComposerSendResult(jmap::JmapClient&)> sent_after_all_job(
    std::shared_ptr<jmap::JmapClient> client, std::shared_ptr<composer_send::DraftSlot> slot, std::string email_id,
    compose::ComposeMode mode, std::string drafts_id, DraftsRemoved removed = {});

}  // namespace velmor::ui::jobs
