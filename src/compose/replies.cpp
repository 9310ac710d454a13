/*
 * Builds the opening drafts of replies and forwards from a received or sent message, and chooses
 * the identity that mail goes out from. A reply gathers its recipients first, then drops the own
 * address, then the repeats, with To handled before Cc. Address comparisons ignore case, so
 * spelling differences neither hide the user's own mailbox nor let a recipient through twice. The
 * functions keep no state and make no server calls; they work on the message and the identity list
 * they are given.
 */
#include "compose/replies.h"

#include <algorithm>

#include "platform/unicode.h"
#include "text.h"

namespace velmor::compose {

namespace {

bool is_address(const model::EmailAddress& address, std::string_view email) {
    return unicode::equal_ignoring_ascii_case(address.email, email);
}

bool holds_address(std::span<const model::EmailAddress> addresses, std::string_view email) {
    return std::ranges::any_of(addresses, [&](const model::EmailAddress& a) { return is_address(a, email); });
}

// Keeps the thread chain in order and puts the original's own ids at its end. An id the chain
// already holds is not added again: chain a, b with id b stays a, b.
std::vector<std::string> reply_references(const model::MailMessage& original) {
    std::vector<std::string> references = original.references;
    for (const std::string& id : original.message_id)
        if (std::ranges::find(references, id) == references.end()) references.push_back(id);
    return references;
}

}  // namespace

ComposeDraft build_reply(const model::MailMessage& original, std::string_view own_address, bool reply_all,
                         std::string_view quote_header) {
    const model::MessageSummary& summary = original.summary;
    bool sent_by_me = holds_address(summary.from, own_address);
    // A reply to the user's own message continues to the people it was sent to. Otherwise
    // Reply-To, when it has entries, takes the place of From.
    const auto& primary = sent_by_me ? summary.to : !original.reply_to.empty() ? original.reply_to : summary.from;

    ComposeDraft draft;
    draft.mode.kind = ComposeMode::Reply{original.id()};
    draft.to = primary;
    if (reply_all) {
        for (const auto* list : {&summary.to, &original.cc})
            for (const model::EmailAddress& address : *list)
                if (!is_address(address, own_address)) draft.cc.push_back(address);
    }
    // The own address stays in To when the user wrote the original, so that a reply to a note sent
    // to oneself still has a recipient.
    remove_own_address(draft.to, own_address, sent_by_me);
    std::unordered_set<std::string> seen;
    // To goes first and both calls share `seen`, so an address in both lists stays in To and
    // leaves Cc. For an own message with reply all, this is what takes the To entries copied into
    // Cc back out.
    dedup_addresses_ignoring_case(draft.to, seen);
    dedup_addresses_ignoring_case(draft.cc, seen);
    draft.subject = text::prefix_subject("Re:", summary.subject);
    draft.in_reply_to = original.message_id;
    draft.references = reply_references(original);
    draft.quote = QuotedOriginal{std::string(quote_header), original.text, false};
    return draft;
}

ComposeDraft build_forward(const model::MailMessage& original, std::string_view header_block) {
    ComposeDraft draft;
    draft.mode.kind = ComposeMode::Forward{original.id()};
    draft.subject = text::prefix_subject("Fwd:", original.summary.subject);
    // A forward refers to the original alone, not to its earlier chain, and sets no in_reply_to.
    // Its recipients are left empty for the user to fill in.
    draft.references = original.message_id;
    draft.attachments = forward_attachments(original.attachments);
    draft.quote = QuotedOriginal{std::string(header_block), original.text, true};
    return draft;
}

std::optional<std::string> reply_from_address(std::span<const model::Identity> identities,
                                              const model::MailMessage& original, std::string_view own_address) {
    for (const auto* list : {&original.summary.to, &original.cc}) {
        for (const model::EmailAddress& address : *list) {
            auto alias = std::ranges::find_if(identities, [&](const model::Identity& identity) {
                return unicode::equal_ignoring_ascii_case(identity.email, address.email) &&
                       !unicode::equal_ignoring_ascii_case(identity.email, own_address);
            });
            if (alias == identities.end()) continue;
            // An alias was found, but a message that also names the mailbox itself in To or Cc is
            // answered from the default identity. The test does not depend on which alias matched,
            // so the first match settles the result.
            bool addressed_directly =
                holds_address(original.summary.to, own_address) || holds_address(original.cc, own_address);
            if (addressed_directly) return std::nullopt;
            return alias->email;
        }
    }
    return std::nullopt;
}

// The result points into `identities`, so the list must outlive it. A wanted address that matches
// no identity is not an error: the search goes on with the own address, then takes the first
// entry.
const model::Identity* pick_identity(std::span<const model::Identity> identities,
                                     std::optional<std::string_view> wanted, std::string_view own_address) {
    if (identities.empty()) return nullptr;
    auto find = [&](std::string_view email) -> const model::Identity* {
        auto found = std::ranges::find_if(identities, [&](const model::Identity& identity) {
            return unicode::equal_ignoring_ascii_case(identity.email, unicode::trim(email));
        });
        return found == identities.end() ? nullptr : &*found;
    };
    if (wanted)
        if (const model::Identity* identity = find(*wanted)) return identity;
    if (const model::Identity* identity = find(own_address)) return identity;
    return &identities.front();
}

void dedup_addresses_ignoring_case(std::vector<model::EmailAddress>& addresses, std::unordered_set<std::string>& seen) {
    std::erase_if(addresses, [&](const model::EmailAddress& address) {
        // Inserting fails for a key already present, which marks the entry as a repeat. The first
        // spelling survives: of "Ann" and "ann" only "Ann" is kept.
        return !seen.insert(unicode::lower(address.email)).second;
    });
}

void remove_own_address(std::vector<model::EmailAddress>& addresses, std::string_view own_address, bool keep) {
    if (keep) return;
    std::erase_if(addresses, [&](const model::EmailAddress& address) { return is_address(address, own_address); });
}

std::vector<DraftAttachment> forward_attachments(std::span<const model::Attachment> attachments) {
    std::vector<DraftAttachment> out;
    out.reserve(attachments.size());
    for (const model::Attachment& attachment : attachments) {
        // A name of blanks alone counts as unnamed; any other name is passed on untrimmed.
        bool named = attachment.name && !unicode::trim(*attachment.name).empty();
        out.push_back(DraftAttachment{attachment.blob_id, named ? *attachment.name : "attachment", attachment.type,
                                      std::nullopt, attachment.size});
    }
    return out;
}

}  // namespace velmor::compose
