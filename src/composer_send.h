#pragma once
// The composer's use case above JMAP and WebMail: its saves, its send (with the WebMail
// notice of shared files) and its discard, ordered by its slot.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "compose.h"
#include "dovrel.h"
#include "dovrel/extra.h"
#include "jmap/outgoing.h"
#include "jmap/session.h"
#include "platform/crypto.h"
#include "when.h"

namespace velmor::composer_send {

// One composer's record that orders its saves, its send and its discard.
struct DraftSlot {
    std::mutex mutex;
    // Marks every copy this slot saves, so that the copies it cannot name are found.
    const std::string key = crypto::random_token();
    std::optional<std::string> draft_id;  // the Email now holding the draft
    std::uint64_t saved_generation = 0;
    bool closed = false;  // sent or discarded: no save is made any more
    // A save gave no answer, or a copy it replaced was not removed: Drafts may hold a copy
    // that `draft_id` does not name.
    bool unnamed_copies = false;
    std::atomic<std::uint64_t> next_generation{0};

    // The generation of a save about to start: 1, 2, ...
    std::uint64_t draw_generation() { return next_generation.fetch_add(1) + 1; }
};

// The new draft's id, nothing when skipped (the slot is closed or a newer save was stored).
// After a failed save, or one that left the copy it replaced, the saves that the server answers
// remove the copies under the slot's key until a search finds none.
std::expected<std::optional<std::string>, jmap::JmapError> save_composer_draft(DraftSlot& slot,
                                                                               jmap::JmapClient& client,
                                                                               compose::ComposeDraft draft,
                                                                               std::string_view drafts_id,
                                                                               std::uint64_t generation);

// The WebMail notice that shared files are being sent, posted before the message goes.
using FilesSentNotice = std::function<std::expected<void, dovrel::ShareError>(
    std::span<const dovrel::SharedFile> files, bool notify, std::optional<when::Instant> send_at)>;

struct SendJobError {
    std::variant<jmap::JmapError, dovrel::ShareError> error;
    bool operator==(const SendJobError&) const = default;
};

struct ComposerSent {
    jmap::SendOutcome outcome;
    std::optional<std::string> draft_id;  // taken out of the slot: the draft to remove now
    // The slot's key when failed saves may have left copies under it, to remove now as well.
    std::optional<std::string> copies_key;
};

struct ComposerNotSent {
    SendJobError error;
    std::optional<std::string> draft_id;  // still the slot's
};

// Sends under the slot's lock; `notice` is given only while WebMail is connected.
std::expected<ComposerSent, ComposerNotSent> send_composer_message(
    DraftSlot& slot, jmap::JmapClient& client, const compose::ComposeDraft& draft, const FilesSentNotice* notice,
    const jmap::SendTiming& timing, const std::optional<std::string>& drafts_id, std::string_view sent_id);

// A send whose outcome was not told turned out sent: the slot closes as after a confirmed send.
ComposerSent close_after_send(DraftSlot& slot, jmap::SendOutcome outcome);

// Closes the slot and removes its draft, and every copy saved under its key, while untouched;
// a draft whose removal failed is looked for by its key with the copies.
std::expected<void, jmap::JmapError> discard_composer_draft(DraftSlot& slot, jmap::JmapClient& client,
                                                            std::string_view drafts_id);

// After sign-in: removes the stray copies left in Drafts (`jmap::stray_draft_copies`), but
// never one that an open composer's slot names. How many went.
std::expected<std::size_t, jmap::JmapError> remove_stray_copies(jmap::JmapClient& client, std::string_view drafts_id,
                                                                std::span<const std::shared_ptr<DraftSlot>> open_slots);

}  // namespace velmor::composer_send
