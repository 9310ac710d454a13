#pragma once
// The pieces of JSON the client writes into Email objects and submission envelopes.
#include <boost/json.hpp>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "compose.h"
#include "model.h"

namespace velmor::jmap {

// [{"name": name or null, "email": address}, ...]: the value of "to", "cc" and "bcc".
boost::json::array addresses_json(std::span<const model::EmailAddress> addresses);

// The "attachments" of an outgoing message: a picture with a content id travels inline only
// when the message has an HTML body, otherwise as an ordinary attachment.
boost::json::array outgoing_attachments_json(std::span<const compose::DraftAttachment> attachments, bool has_html);

// {"blobId", "type", "name", "disposition": "inline", "cid"} for an attachment with a
// content id; nothing otherwise.
std::optional<boost::json::object> inline_part_json(const compose::DraftAttachment& attachment);
// A draft's attachments split into its inline pictures and its ordinary attachments.
boost::json::array collect_attachment_part_values(std::span<const compose::DraftAttachment> attachments);
boost::json::array collect_draft_part_values(std::span<const compose::DraftAttachment> attachments);

// The attachments of an opened draft as composer attachments; a part without a name gets
// "attachment".
std::vector<compose::DraftAttachment> copy_draft_attachments(std::span<const model::Attachment> attachments);

// The envelope's "rcptTo": {"email": address, "parameters": null} per address.
boost::json::array rcpt_to_entries(std::span<const std::string> addresses);

}  // namespace velmor::jmap
