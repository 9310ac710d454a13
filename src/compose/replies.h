#pragma once
// The drafts a reply and a forward open with, the address a reply is sent from, and the
// sending identity for an address.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "compose.h"
#include "model.h"

namespace velmor::compose {

// A reply to `original` as the mailbox `own_address`: to its Reply-To or From (or, for the
// user's own message, to its To), with reply all the other recipients in Cc, own address and
// repeats left out; `quote_header` introduces the quoted original.
ComposeDraft build_reply(const model::MailMessage& original, std::string_view own_address, bool reply_all,
                         std::string_view quote_header);

// A forward of `original` with its attachments (reused blobs) and the original below
// `header_block`.
ComposeDraft build_forward(const model::MailMessage& original, std::string_view header_block);

// The alias identity a reply goes out from when the message was addressed to one and not to
// the mailbox itself; none means the default identity.
std::optional<std::string> reply_from_address(std::span<const model::Identity> identities,
                                              const model::MailMessage& original, std::string_view own_address);

// The identity for `wanted`, else for the own address, else the first; null for no identities.
const model::Identity* pick_identity(std::span<const model::Identity> identities,
                                     std::optional<std::string_view> wanted, std::string_view own_address);

// Drops every entry whose lower-cased address is in `seen` or came earlier; adds the keys of
// the survivors to `seen`.
void dedup_addresses_ignoring_case(std::vector<model::EmailAddress>& addresses, std::unordered_set<std::string>& seen);

// Without `keep`, drops every entry equal to `own_address` ignoring ASCII case.
void remove_own_address(std::vector<model::EmailAddress>& addresses, std::string_view own_address, bool keep);

// The original's attachments as parts of the forward: unnamed ones called "attachment", and
// without content ids, so a picture of the original becomes a plain attachment.
std::vector<DraftAttachment> forward_attachments(std::span<const model::Attachment> attachments);

}  // namespace velmor::compose
