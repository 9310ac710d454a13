/*
 * Writes the JSON for addresses, attachments and envelope recipients, and turns a stored message's
 * attachments back into composer ones. The functions that write attachments all meet in
 * attachment_part, which builds one body part; they differ in how they decide whether a part is
 * inline. Nothing here keeps state, and each result follows the order of its input.
 */
#include "jmap/email_json.h"

namespace velmor::jmap {
namespace bj = boost::json;

bj::array addresses_json(std::span<const model::EmailAddress> addresses) {
    bj::array out;
    out.reserve(addresses.size());
    for (const model::EmailAddress& address : addresses) {
        bj::object entry;
        if (address.name) entry["name"] = *address.name;
        else entry["name"] = nullptr;
        entry["email"] = address.email;
        out.push_back(std::move(entry));
    }
    return out;
}

namespace {

// With inline_picture set the attachment must have a content id, because cid is dereferenced
// unchecked; every caller tests it first.
bj::object attachment_part(const compose::DraftAttachment& attachment, bool inline_picture) {
    bj::object part{{"blobId", attachment.blob_id},
                    {"type", attachment.type},
                    {"name", attachment.name},
                    {"disposition", inline_picture ? "inline" : "attachment"}};
    if (inline_picture) part["cid"] = *attachment.cid;
    return part;
}

}  // namespace

bj::array outgoing_attachments_json(std::span<const compose::DraftAttachment> attachments, bool has_html) {
    bj::array out;
    out.reserve(attachments.size());
    // A picture with cid "p1" becomes inline with that cid when has_html is true; otherwise it
    // becomes an attachment and its cid is not written at all.
    for (const auto& attachment : attachments) out.push_back(attachment_part(attachment, has_html && attachment.cid));
    return out;
}

std::optional<bj::object> inline_part_json(const compose::DraftAttachment& attachment) {
    if (!attachment.cid) return std::nullopt;
    return attachment_part(attachment, true);
}

// Only the content id decides here, whatever body the draft has, so each attachment lands in
// exactly one of this array and that of collect_draft_part_values.
bj::array collect_attachment_part_values(std::span<const compose::DraftAttachment> attachments) {
    bj::array out;
    for (const auto& attachment : attachments)
        if (auto part = inline_part_json(attachment)) out.push_back(std::move(*part));
    return out;
}

bj::array collect_draft_part_values(std::span<const compose::DraftAttachment> attachments) {
    bj::array out;
    for (const auto& attachment : attachments)
        if (!attachment.cid) out.push_back(attachment_part(attachment, false));
    return out;
}

std::vector<compose::DraftAttachment> copy_draft_attachments(std::span<const model::Attachment> attachments) {
    std::vector<compose::DraftAttachment> out;
    out.reserve(attachments.size());
    for (const model::Attachment& a : attachments)
        out.push_back({a.blob_id, a.name.value_or("attachment"), a.type, a.cid, a.size});
    return out;
}

bj::array rcpt_to_entries(std::span<const std::string> addresses) {
    bj::array out;
    out.reserve(addresses.size());
    for (const std::string& address : addresses) out.push_back(bj::object{{"email", address}, {"parameters", nullptr}});
    return out;
}

}  // namespace velmor::jmap
