/*
 * Runs a composer's saves, send and discard against the server, each under the slot's mutex so
 * that they cannot overlap. A save records the id of the stored draft in the slot, and the next
 * save passes that id on as the draft to replace. When a save fails or leaves its predecessor
 * behind, the slot's flag is raised and later operations look for copies by the slot's key.
 * Sending or discarding closes the slot, after which a late save is skipped. A separate cleanup
 * removes stray drafts while sparing those that open slots name.
 */
#include "composer_send.h"

#include <utility>

#include "compose/replies.h"
#include "jmap/changes.h"
#include "jmap/identities.h"

namespace velmor::composer_send {

namespace {

// Removes the copies saved under the slot's key but `keep`. Kept up after a removal: a copy
// the server's search did not index yet goes at a later save; a search that finds none ends it.
std::expected<void, jmap::JmapError> remove_unnamed_copies(DraftSlot& slot, jmap::JmapClient& client,
                                                           std::string_view drafts_id,
                                                           const std::optional<std::string>& keep) {
    // The caller holds the slot's mutex. On an error the flag stays raised, so a later call
    // searches again.
    auto removed = jmap::remove_draft_copies(client, drafts_id, slot.key, keep);
    if (!removed) return std::unexpected(removed.error());
    if (*removed == 0) slot.unnamed_copies = false;
    return {};
}

}  // namespace

std::expected<std::optional<std::string>, jmap::JmapError> save_composer_draft(DraftSlot& slot,
                                                                               jmap::JmapClient& client,
                                                                               compose::ComposeDraft draft,
                                                                               std::string_view drafts_id,
                                                                               std::uint64_t generation) {
    // Fetched before the lock is taken, so a slow answer here does not hold up a send or discard.
    auto identities = jmap::get_identities(client);
    if (!identities) return std::unexpected(identities.error());
    const model::Identity* identity = compose::pick_identity(*identities, draft.from_address, client.session_username);
    if (!identity) return std::unexpected(jmap::JmapError::missing("identity"));
    std::lock_guard lock(slot.mutex);
    // Saves may reach the lock out of order. If generation 3 is already stored, a waiting
    // generation 2 is dropped here rather than overwriting newer text.
    if (slot.closed || generation < slot.saved_generation) return std::nullopt;
    draft.draft_id = slot.draft_id;
    draft.save_key = slot.key;
    draft.save_generation = generation;
    auto saved = jmap::save_draft(client, draft, drafts_id, *identity);
    if (!saved) {
        // The server may have stored the draft although no good answer came back. The slot keeps
        // its former id and generation, so the same generation can be tried again.
        slot.unnamed_copies = true;
        return std::unexpected(saved.error());
    }
    slot.draft_id = saved->id;
    slot.saved_generation = generation;
    if (saved->previous_left) slot.unnamed_copies = true;
    // The new draft is stored by now, so a failed cleanup does not fail the save. The current id
    // is passed as the one to keep, because that draft carries the same key.
    if (slot.unnamed_copies) (void)remove_unnamed_copies(slot, client, drafts_id, slot.draft_id);
    return std::move(saved->id);
}

namespace {

// Once sent: no save is made any more, and the draft and stray copies are taken out to remove.
ComposerSent close_locked_after_send(DraftSlot& slot, jmap::SendOutcome outcome) {
    slot.closed = true;
    std::optional<std::string> copies_key;
    if (std::exchange(slot.unnamed_copies, false)) copies_key = slot.key;
    return ComposerSent{std::move(outcome), std::exchange(slot.draft_id, std::nullopt), std::move(copies_key)};
}

}  // namespace

std::expected<ComposerSent, ComposerNotSent> send_composer_message(
    DraftSlot& slot, jmap::JmapClient& client, const compose::ComposeDraft& draft, const FilesSentNotice* notice,
    const jmap::SendTiming& timing, const std::optional<std::string>& drafts_id, std::string_view sent_id) {
    std::lock_guard lock(slot.mutex);
    // Takes either error type, from the mail server or from the notice. The id is copied, not
    // taken, and the slot stays open, so the draft can still be saved or sent again.
    auto fail = [&](auto error) {
        return std::unexpected(ComposerNotSent{SendJobError{std::move(error)}, slot.draft_id});
    };
    auto identities = jmap::get_identities(client);
    if (!identities) return fail(identities.error());
    const model::Identity* identity = compose::pick_identity(*identities, draft.from_address, client.session_username);
    if (!identity) return fail(jmap::JmapError::missing("identity"));
    // Both the pointer and the function it points to are tested, as calling an empty function
    // would throw. A notice that fails stops the send; the time is passed on only for a message
    // held until a set instant.
    if (notice && *notice && !draft.shared_links.empty()) {
        std::optional<when::Instant> send_at;
        if (auto until = std::get_if<jmap::SendTiming::HoldUntil>(&timing.kind)) send_at = until->at;
        if (auto posted = (*notice)(draft.shared_links, draft.notify_downloads, send_at); !posted)
            return fail(posted.error());
    }
    auto sent = jmap::send_message(client, draft, drafts_id, sent_id, *identity, timing);
    if (!sent) return fail(sent.error());
    return close_locked_after_send(slot, std::move(*sent));
}

ComposerSent close_after_send(DraftSlot& slot, jmap::SendOutcome outcome) {
    std::lock_guard lock(slot.mutex);
    return close_locked_after_send(slot, std::move(outcome));
}

std::expected<void, jmap::JmapError> discard_composer_draft(DraftSlot& slot, jmap::JmapClient& client,
                                                            std::string_view drafts_id) {
    std::lock_guard lock(slot.mutex);
    // Closed before any server call, so even a discard that fails lets no later save bring the
    // draft back.
    slot.closed = true;
    if (auto id = std::exchange(slot.draft_id, std::nullopt)) {
        // Not removed, it is one more copy under the key, tried again with the others.
        if (!jmap::discard_draft_if_unchanged(client, *id, drafts_id)) slot.unnamed_copies = true;
    }
    if (!slot.unnamed_copies) return {};
    // Nothing is spared this time, as the slot no longer names a draft. After an error the flag is
    // still set, so a repeated discard searches by key again.
    return remove_unnamed_copies(slot, client, drafts_id, std::nullopt);
}

std::expected<std::size_t, jmap::JmapError> remove_stray_copies(
    jmap::JmapClient& client, std::string_view drafts_id, std::span<const std::shared_ptr<DraftSlot>> open_slots) {
    auto stray = jmap::stray_draft_copies(client, drafts_id);
    if (!stray) return std::unexpected(stray.error());
    // Read after the search: a save that ran meanwhile names its newer copy.
    for (const auto& slot : open_slots) {
        std::lock_guard lock(slot->mutex);
        // Taking the lock waits for a save in progress, so the id read is the settled one. If the
        // search found A and B and an open slot names B, only A is destroyed.
        if (slot->draft_id) std::erase(*stray, *slot->draft_id);
    }
    if (stray->empty()) return 0;
    if (auto destroyed = jmap::destroy_emails(client, *stray); !destroyed) return std::unexpected(destroyed.error());
    return stray->size();
}

}  // namespace velmor::composer_send
