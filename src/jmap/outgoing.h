#pragma once
// Outgoing mail: drafts on the server and sending.
#include <boost/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "compose.h"
#include "jmap/session.h"
#include "model.h"
#include "when.h"

namespace velmor::jmap {

// Outgoing mail: the Email objects of drafts and of messages to send, drafts on the server,
// and sending now, after the undo delay or at a chosen time.

// When a submitted message is released.
struct SendTiming {
    struct Now {
        bool operator==(const Now&) const = default;
    };
    struct HoldFor {
        std::uint32_t seconds = 0;
        bool operator==(const HoldFor&) const = default;
    };
    struct HoldUntil {
        when::Instant at{};
        bool operator==(const HoldUntil&) const = default;
    };

    std::variant<Now, HoldFor, HoldUntil> kind;

    bool operator==(const SendTiming&) const = default;
};

struct SendOutcome {
    std::string email_id;
    // Only for a held send: the submission that cancels it.
    std::optional<std::string> submission_id;

    bool operator==(const SendOutcome&) const = default;
};

// The draft Email: an explicit MIME tree with both a text and an HTML body, and the
// "X-Dovrel-Draft" header that records its mode and original.
Json build_draft_email(const compose::ComposeDraft& draft, std::string_view drafts_id, const model::Identity& identity);
// The Email to send, created in `folder_id` (Drafts when `in_drafts`, else Sent).
Json build_outgoing_email(const compose::ComposeDraft& draft, std::string_view folder_id, bool in_drafts,
                          const model::Identity& identity, const SendTiming& timing);
// FUTURERELEASE parameters of the envelope's mailFrom; none for a send now.
std::optional<boost::json::object> future_release_params(const SendTiming& timing);

struct SavedDraft {
    std::string id;
    // The copy it replaces may still be in Drafts: its state could not be read, or its destroy
    // failed.
    bool previous_left = false;

    bool operator==(const SavedDraft&) const = default;
};

// Stores the draft as a new Email in Drafts and destroys the one it replaces (its saved-draft
// id) while that is still an untouched draft there.
std::expected<SavedDraft, JmapError> save_draft(JmapClient& client, const compose::ComposeDraft& draft,
                                                std::string_view drafts_id, const model::Identity& identity);
// Destroys the Email only while it is in Drafts with "$draft".
std::expected<void, JmapError> discard_draft_if_unchanged(JmapClient& client, std::string_view id,
                                                          std::string_view drafts_id);
// Destroys every Drafts message saved under `key` (the marker's "k") but `keep`, each only
// while it is an untouched draft there. The copies are found with a header filter, or, where
// the server refuses that filter, by reading the markers of every Drafts message. How many
// were found and destroyed.
std::expected<std::size_t, JmapError> remove_draft_copies(JmapClient& client, std::string_view drafts_id,
                                                          std::string_view key, const std::optional<std::string>& keep);
// The copies that a composer's lost save answers, or a quit or kill during its saves, left in
// Drafts: of each key with more than one untouched draft there, all but the newest (the highest
// save in its marker, then the latest arrival; copies tied for newest are all kept).
std::expected<std::vector<std::string>, JmapError> stray_draft_copies(JmapClient& client, std::string_view drafts_id);
// Whether the Email/get answer shows `id` in Drafts with "$draft".
bool is_draft_in_drafts(const Json& answer, std::string_view id, std::string_view drafts_id);
// A saved draft back as content to edit, in the mode its marker records, with its reply or
// forward threading.
std::expected<compose::ComposeDraft, JmapError> open_draft(JmapClient& client, std::string_view id,
                                                           std::string_view drafts_id);

// Creates the Email and its submission in one request. NotSent when the server certainly did
// not send, OutcomeUnknown when it may have.
std::expected<SendOutcome, JmapError> send_message(JmapClient& client, const compose::ComposeDraft& draft,
                                                   const std::optional<std::string>& drafts_id,
                                                   std::string_view sent_id, const model::Identity& identity,
                                                   const SendTiming& timing);
// After a send whose outcome was not told, created in Drafts with `message_id`: the id of its
// Email in Sent, where only a made submission moves it, looked for among the newest there; none
// when it was not sent. A copy of it still a draft in Drafts (its submission refused) is
// destroyed, as a refused send's is.
std::expected<std::optional<std::string>, JmapError> find_sent_message(JmapClient& client, std::string_view message_id,
                                                                       std::string_view sent_id,
                                                                       std::string_view drafts_id);
// Whether `text` holds the enhanced status code `code` ("4.4.5") as a word.
bool mentions_status_code(std::string_view text, std::string_view code);

// The keyword a sent reply or forward sets on its original.
struct OriginalMark {
    std::string email_id;
    std::string keyword;  // "$answered" or "$forwarded"
};
std::optional<OriginalMark> original_mark(const compose::ComposeMode& mode);

// After a send: marks the original and removes the last saved draft; failures are dropped.
void finish_sent_message(JmapClient& client, const std::optional<OriginalMark>& original,
                         const std::optional<std::string>& draft_id, const std::optional<std::string>& drafts_id);

}  // namespace velmor::jmap
