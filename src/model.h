#pragma once
// The records of the mail model that every other part passes around, and their tolerant
// readers over JMAP JSON: an element that lacks what a record cannot do without reads as
// nothing (its collector skips it); every other missing or mistyped member takes a default.
#include <boost/json.hpp>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "unsubscribe.h"
#include "when.h"

namespace velmor::model {

// An immutable text shared between copies of a record; compared by content.
class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}

    std::string_view view() const { return text_ ? std::string_view(*text_) : std::string_view(); }
    operator std::string_view() const { return view(); }
    bool empty() const { return view().empty(); }

    bool operator==(const SharedText& other) const { return view() == other.view(); }

private:
    std::shared_ptr<const std::string> text_;
};

struct EmailAddress {
    std::string email;  // trimmed; may be empty
    std::optional<std::string> name;  // trimmed; absent when empty

    bool operator==(const EmailAddress&) const = default;
};

// The numbering is also the first key of the folder order.
enum class FolderRole : std::uint8_t { Inbox, Drafts, Sent, Archive, Junk, Trash, Custom };

struct Folder {
    std::string id;
    std::string name;
    std::optional<std::string> parent_id;
    FolderRole role = FolderRole::Custom;
    std::uint64_t sort_order = 0;
    std::uint64_t total_threads = 0;
    std::uint64_t unread_threads = 0;
    std::uint64_t unread_emails = 0;
    std::uint64_t depth = 0;  // set by `arrange_folders`

    bool operator==(const Folder&) const = default;
};

// The folder and flag state of one message, for changes to whole conversations.
struct MessageFlags {
    std::string id;
    std::string thread_id;
    std::vector<std::string> mailbox_ids;
    bool unread = true;
    bool flagged = false;

    bool operator==(const MessageFlags&) const = default;
};

struct Identity {
    std::string id;
    std::string name;
    std::string email;
    std::string text_signature;
    std::string html_signature;

    bool operator==(const Identity&) const = default;
};

// One message as a list row; in folder listings it stands for its conversation.
struct MessageSummary {
    std::string id;
    std::string thread_id;
    std::vector<std::string> mailbox_ids;
    std::vector<EmailAddress> from;
    std::vector<EmailAddress> to;
    std::string subject;
    std::string preview;
    when::LocalDateTime received_at;
    SharedText time_text;  // "%H:%M" of received_at
    std::uint64_t thread_size = 1;
    bool unread = true;
    bool flagged = false;
    bool answered = false;
    bool has_attachment = false;

    bool operator==(const MessageSummary&) const = default;
};

// One attachment or inline part.
struct Attachment {
    std::string blob_id;
    std::optional<std::string> name;
    std::string type = "application/octet-stream";
    std::uint64_t size = 0;
    std::optional<std::string> cid;  // without angle brackets

    bool operator==(const Attachment&) const = default;
};

// One fully loaded message.
struct MailMessage {
    MessageSummary summary;
    std::vector<EmailAddress> cc;
    std::vector<EmailAddress> reply_to;
    std::optional<when::Instant> sent_at;
    std::vector<std::string> message_id;
    std::vector<std::string> references;
    std::string text;
    std::optional<std::string> html;
    SharedText markdown;  // display markup; empty when read without it
    bool truncated = false;
    bool body_held = false;  // read without its body values, which are still to be asked for
    std::vector<Attachment> attachments;
    std::vector<Attachment> inline_parts;
    unsubscribe::UnsubscribeMethod unsubscribe;
    bool receipt_requested = false;

    const std::string& id() const { return summary.id; }
    bool operator==(const MailMessage&) const = default;
};

// A submission the server still holds for later delivery, joined with its Email.
struct ScheduledSend {
    std::string id;
    std::optional<std::string> email_id;
    when::Instant send_at{};
    std::string subject;
    std::vector<EmailAddress> to;

    bool operator==(const ScheduledSend&) const = default;
};

// Where the workspace sends conversations: DeleteForever destroys them, every other target
// moves them to the folder it resolves to.
struct MoveTarget {
    enum class Kind : std::uint8_t { Archive, Trash, DeleteForever, Junk, Inbox, Folder };
    Kind kind = Kind::Archive;
    std::string folder_id;  // of Folder

    bool operator==(const MoveTarget&) const = default;
};

// Readers of one JSON element; nothing when a required member is not a string.
std::optional<EmailAddress> read_email_address(const boost::json::value& value);
std::optional<Folder> read_folder(const boost::json::value& value);
std::optional<MessageFlags> read_message_flags(const boost::json::value& value);
std::optional<Identity> read_identity(const boost::json::value& value);

// The keys whose value is exactly `true`, in object order.
std::vector<std::string> collect_true_keys(const boost::json::object& object);

// Tree order: sorted by role, sort order and lower-cased name, each folder followed by its
// subtree with `depth` set; orphans count as top-level; folders no walk reaches (cycles,
// self-parents and their descendants) go last, unchanged.
void arrange_folders(std::vector<Folder>& folders);
// The walk of `arrange_folders`: moves the folders under `parent` out of `pending` (which
// is in sort order) into `out`, each followed by its subtree. Iterative, so a hostile
// answer with a very deep chain cannot exhaust the stack.
void append_folder_subtree(const std::optional<std::string>& parent, std::uint64_t depth, std::vector<Folder>& pending,
                           const std::unordered_set<std::string>& known, std::vector<Folder>& out);

// Whether the first n elements of both lists are pairwise equal; the caller passes lists of
// at least n elements.
bool folders_equal(const std::vector<Folder>& a, const std::vector<Folder>& b, std::size_t n);
bool message_summaries_equal(const std::vector<MessageSummary>& a, const std::vector<MessageSummary>& b, std::size_t n);

// Whether a message's display markup is built as it is read. The web reader shows the bodies
// themselves: only the text cards and the message windows read the markup.
enum class DisplayMarkup : bool { left_out, built };

// Email and EmailSubmission readers.
std::optional<MessageSummary> read_email_item(const boost::json::value& email);
std::optional<MailMessage> read_email(const boost::json::value& email, DisplayMarkup markup = DisplayMarkup::built);
std::optional<Attachment> read_attachment(const boost::json::value& part);

// One body part of "textBody" or "htmlBody" with its body value.
struct BodyValue {
    const boost::json::value* part;
    std::string_view value;
};
// The parts of the list `list_name` that have a string "partId" with a string body value;
// sets `truncated` when one of those values is marked truncated (never clears it).
std::vector<BodyValue> read_body_values(const boost::json::value& email, std::string_view list_name, bool& truncated);

using EmailsById = std::unordered_map<std::string, const boost::json::value*>;
// Nothing when "sendAt" is not an RFC 3339 time strictly after `now`, or "id" is not a string.
std::optional<ScheduledSend> read_scheduled_send(when::Instant now, const EmailsById& emails,
                                                 const boost::json::value& submission);

// The room reserved for the records of a list of `items` elements: all of them for a page,
// but a hostile list of a million small elements that all get skipped must not cost a
// million records' memory.
inline std::size_t reserved_records(std::size_t items) { return std::min<std::size_t>(items, 4096); }

// The list readers: each element read with one reader, the ones it refuses skipped, the
// order of the rest kept.
template <class Reader>
auto collect_each(std::span<const boost::json::value> items, Reader read) {
    std::vector<typename decltype(read(items.front()))::value_type> out;
    out.reserve(reserved_records(items.size()));
    for (const boost::json::value& item : items)
        if (auto record = read(item)) out.push_back(std::move(*record));
    return out;
}
std::vector<EmailAddress> collect_email_addresses(std::span<const boost::json::value> items);
std::vector<Folder> collect_folders(std::span<const boost::json::value> items);
std::vector<Identity> collect_identities(std::span<const boost::json::value> items);
std::vector<MessageFlags> collect_message_flags(std::span<const boost::json::value> items);
std::vector<MessageSummary> collect_message_summaries(std::span<const boost::json::value> items);
std::vector<MailMessage> collect_mail_messages(std::span<const boost::json::value> items,
                                               DisplayMarkup markup = DisplayMarkup::built);
std::vector<Attachment> collect_attachments(std::span<const boost::json::value> items);
// Copies of the string elements.
std::vector<std::string> collect_json_strings(std::span<const boost::json::value> items);
// The inline parts of an Email: the parts of "htmlBody", then "textBody", that are not of a
// "text/" type and carry a content id; a part listed in both comes twice.
std::vector<Attachment> collect_inline_parts(const boost::json::value& email);

// One line of plain text made safe to put into a Markdown body: backslashes only where
// Markdown would read markup (its specials anywhere, a list, heading-underline or quote
// marker at the start, the full stop or parenthesis of a numbered-list marker).
std::string escape_markdown(std::string_view line);

}  // namespace velmor::model
