#pragma once
// The content of a message being written, handed to the draft and send operations, and the
// pure functions that turn it into what goes on the wire: the message bodies, signatures, the
// shared-link block, the envelope's recipients and the marker every saved draft carries.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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
    std::string text;  // the original's plain text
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
    // Marks every copy one composer saves, so that copies whose save answer was lost are found.
    std::optional<std::string> save_key{};
    // Which of that composer's saves made the copy: of two copies under one key, the higher is
    // the newer. 0: none written.
    std::uint64_t save_generation = 0;
    // The address whose identity sends the message; none means the account's own.
    std::optional<std::string> from_address;
    // The Message-ID the sent message carries (without its angle brackets), given by the send so
    // that a send whose answer was lost can be found in Sent.
    std::optional<std::string> message_id{};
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

// The plain-text body and, in the formatted mode, the HTML document of a message.
struct Bodies {
    std::string text;
    std::optional<std::string> html;

    bool operator==(const Bodies&) const = default;
};

// The link block goes in only with `include_link_block` (sending, not saving).
Bodies build_bodies(const ComposeDraft& draft, bool include_link_block);

// The text part of a saved draft: in the formatted mode too the body as typed (its Markdown
// source), then the quoted original.
std::string draft_text(const ComposeDraft& draft);

// The one HTML document every HTML part is wrapped in.
std::string html_document(std::string_view fragment);

// The quoted original as plain text: the header, then the text quoted line by line (reply) or
// after a blank line unchanged (forward).
std::string quote_original_text(const QuotedOriginal& quote);

// The identity's text signature, else its HTML signature as plain text; trimmed.
std::string signature_text(const model::Identity& identity);
// "\n\n-- \n" and the signature (escaped line by line for Markdown unless `plain_text`); empty
// for an empty signature. The composer finds and replaces exactly this text.
std::string signature_block(std::string_view signature, bool plain_text);
// "<p>", the trimmed signature as HTML lines, "</p>"; empty for an empty signature.
std::string signature_html(std::string_view signature);

using LinkHeading = std::function<std::string(std::uint64_t count)>;
using LinkLabel = std::function<std::string(std::string_view expiry)>;
// The block that lists files shared as download links; none for no links. Expiry times are
// written in UTC.
std::optional<LinkBlock> large_file_links(std::span<const dovrel::SharedFile> links, const LinkHeading& heading,
                                          const LinkLabel& label);

// The addresses of To, Cc and Bcc in order, each once (ASCII case ignored; the first spelling
// wins).
std::vector<std::string> envelope_recipients(const ComposeDraft& draft);

// A new Message-ID, without angle brackets: a random token "@" the sender's domain, or
// "@velmor-mail" when the address has none that can stand there.
std::string new_message_id(std::string_view sender);

// The marker header "X-Dovrel-Draft" of a saved draft: "v=1; mode=…; original=…", then the
// saving composer's "k=…" with the save's "n=…" and, for a formatted draft whose text part is
// its Markdown source, "body=markdown".
struct DraftMarker {
    enum class Mode : std::uint8_t { New, Reply, ReplyAll, Forward };
    Mode mode = Mode::New;
    std::optional<std::string> original_id;  // absent exactly for New
    std::optional<std::string> save_key{};
    bool markdown_body{false};
    std::uint64_t save_generation{0};

    bool operator==(const DraftMarker&) const = default;
};

// Nothing for a missing, oversized or malformed marker: the draft then opens as a new message.
std::optional<DraftMarker> parse_draft_header(std::string_view value);
// The marker of a draft saved from `draft`.
std::string draft_header(const ComposeDraft& draft);

}  // namespace velmor::compose
