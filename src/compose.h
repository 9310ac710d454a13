#pragma once
// The content of a message being written, handed to the draft and send operations.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dovrel/extra.h"
#include "model.h"

namespace velmor::compose {

struct ComposeMode {
    struct New {
        bool operator==(const New&) const = default;
    };
    // Reply and Forward carry the original Email's id.
    struct Reply {
        std::string original_id;
        bool operator==(const Reply&) const = default;
    };
    struct Forward {
        std::string original_id;
        bool operator==(const Forward&) const = default;
    };

    std::variant<New, Reply, Forward> kind;

    bool operator==(const ComposeMode&) const = default;
};

// One uploaded file of the message; a content id marks a picture placed in the formatted body.
struct DraftAttachment {
    std::string blob_id;
    std::string name;
    std::string type;
    std::optional<std::string> cid;
    std::uint64_t size = 0;

    bool operator==(const DraftAttachment&) const = default;
};

// The original message shown under the new text.
struct QuotedOriginal {
    std::string header;  // the attribution line, or the forwarded-message header block
    std::string text;    // the original's plain text
    bool forwarded = false;  // false: quoted line by line with "> "; true: the text unchanged

    bool operator==(const QuotedOriginal&) const = default;
};

// The block listing the shared links, in the two forms of the message's body.
struct LinkBlock {
    std::string plain;
    std::string html;

    bool operator==(const LinkBlock&) const = default;
};

// The content of one message being written: a plain value that owns all its data, so a copy is
// a deep copy. `attachments` and `shared_links` hold finished uploads only.
struct ComposeDraft {
    ComposeMode mode;
    std::vector<model::EmailAddress> to;  // duplicates kept; the envelope removes them
    std::vector<model::EmailAddress> cc;
    std::vector<model::EmailAddress> bcc;
    std::string subject;
    // Markdown source, or plain text when `plain_text` is set; with the signature block when one
    // was put in, never with the quoted original or the shared-link block.
    std::string body;
    std::vector<std::string> in_reply_to;  // Message-ID values
    std::vector<std::string> references;
    std::vector<DraftAttachment> attachments;
    std::vector<dovrel::SharedFile> shared_links;
    std::optional<QuotedOriginal> quote;
    // The saved draft Email this content replaces.
    std::optional<std::string> draft_id;
    // The address whose identity sends the message; none means the account's own.
    std::optional<std::string> from_address;
    // Set only on the copy handed to the send job, so that a saved draft never holds it.
    std::optional<LinkBlock> link_block;
    bool plain_text = false;
    bool request_receipt = false;
    // Ask WebMail to tell the sender when a shared file is first downloaded.
    bool notify_downloads = false;
    // The shared files now belong to a sent message or another composer: a composer that goes
    // away leaves them on WebMail.
    bool links_kept = false;

    bool operator==(const ComposeDraft&) const = default;
};

}  // namespace velmor::compose
