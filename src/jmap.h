#pragma once
// The JMAP connection: its error type and the server-address rule.
#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "compose.h"
#include "dovrel.h"
#include "model.h"
#include "platform/channel.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/url.h"
#include "when.h"

namespace velmor::jmap {

// The error of every JMAP operation. Kinds keep the design's order; `text` is the payload
// of Unavailable, Refused, NotSent and Missing.
class JmapError {
public:
    enum class Kind { Unauthorized, InvalidServer, Unavailable, Refused, NotSent, Missing, OutcomeUnknown };

    static JmapError unauthorized() { return {Kind::Unauthorized, {}}; }
    static JmapError invalid_server() { return {Kind::InvalidServer, {}}; }
    static JmapError unavailable(std::string text) { return {Kind::Unavailable, std::move(text)}; }
    static JmapError refused(std::string text) { return {Kind::Refused, std::move(text)}; }
    static JmapError not_sent(std::string text) { return {Kind::NotSent, std::move(text)}; }
    static JmapError missing(std::string text) { return {Kind::Missing, std::move(text)}; }
    static JmapError outcome_unknown() { return {Kind::OutcomeUnknown, {}}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // The log text: "unauthorized", "server unavailable: …", "refused: …", …
    std::string display() const;

    bool operator==(const JmapError&) const = default;

private:
    JmapError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

// The server-address rule: https (or http on a loopback host), host, optional port, path "/".
std::expected<url::Url, JmapError> normalize_server(std::string_view address);

}  // namespace velmor::jmap

namespace velmor::cache {
class OfflineCache;
}

namespace velmor::jmap {

using Json = boost::json::value;

// The identities of a mailbox, reused for a minute; a signature change bumps the generation so
// that a fetch begun before it does not store an outdated list.
struct IdentityCache {
    std::uint64_t generation = 0;
    std::optional<std::vector<model::Identity>> list;
    clock::Instant fetched{};
};

// One signed-in mailbox's JMAP connection, shared by its workspace and background jobs.
struct JmapClient {
    url::Url server_url;
    std::string authorization;  // "Basic …"
    std::string account_id;
    std::string session_username;
    std::string login_email;
    std::string login_password;
    http::Agent http_agent;
    std::shared_ptr<std::atomic<bool>> unauthorized = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t chunk_size = 500;      // maxObjectsInGet: ids per /get
    std::uint64_t set_chunk_size = 500;  // the smaller of maxObjectsInGet and maxObjectsInSet: ids per /set
    std::uint64_t max_upload_size = 50'000'000;
    std::shared_ptr<cache::OfflineCache> offline_cache;

    mutable std::mutex failure_mutex;
    std::optional<clock::Instant> last_failure;

    mutable std::mutex identity_mutex;
    IdentityCache identity_cache;

    std::atomic<bool> from_cache{false};

    bool is_unauthorized() const { return unauthorized->load(std::memory_order_relaxed); }
};

using MethodEntry = std::expected<Json, JmapError>;

// One HTTP request carrying the calls; one entry per method response, in the server's order.
std::expected<std::vector<MethodEntry>, JmapError> send_batch(JmapClient& client, const std::vector<Json>& calls);
// The arguments of the first response, or the first error.
std::expected<Json, JmapError> send_one(JmapClient& client, Json call);
// As send_batch, answered from the offline cache within 30 s of a transport failure and
// whenever the server cannot be reached.
std::expected<std::vector<Json>, JmapError> send_cached(JmapClient& client, const std::vector<Json>& calls);
std::expected<Json, JmapError> send_one_cached(JmapClient& client, Json call);
void forget_failure(JmapClient& client);

// A method response's arguments, or Refused with the error's type.
std::expected<Json, JmapError> method_result(Json response);
// The first refusal under `property` ("notCreated", "notUpdated", "notDestroyed").
std::optional<JmapError> first_set_error(const Json& arguments, std::string_view property);

// Session discovery.
struct Credentials {
    std::string server;
    std::string email;
    std::string password;
};

http::Agent build_jmap_agent();
std::expected<Json, JmapError> get_session(const http::Agent& agent, const url::Url& server,
                                           const std::string& authorization);

// The receiving side of a session fetch still under way.
class SessionAnswer {
public:
    struct State;
    explicit SessionAnswer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Waits for the answer; "no session answer" when the fetching thread ended without one.
    std::expected<Json, JmapError> wait();
    std::optional<std::expected<Json, JmapError>> wait_for(std::chrono::milliseconds limit);

private:
    std::shared_ptr<State> state_;
};

struct TimedOut {
    SessionAnswer answer;
};

std::variant<std::expected<Json, JmapError>, TimedOut> get_session_within(const http::Agent& agent,
                                                                          const url::Url& server,
                                                                          const std::string& authorization,
                                                                          std::chrono::milliseconds wait);

std::expected<std::shared_ptr<JmapClient>, JmapError> fetch_session(const http::Agent& agent,
                                                                    const Credentials& credentials,
                                                                    std::string_view cache_server,
                                                                    std::string_view cache_email,
                                                                    std::chrono::milliseconds wait);

std::shared_ptr<cache::OfflineCache> open_offline_cache(std::string_view server, std::string_view email,
                                                        bool may_create);

// One page of conversation rows.
struct FolderPage {
    std::optional<std::uint64_t> total;
    std::vector<model::MessageSummary> items;
    bool more = false;
};

inline constexpr std::uint64_t folder_page_size = 50;

// The Email/query filter of a listing of a folder, the starred view or a search, narrowed
// by a split filter (given only with the Inbox id); Trash and Junk (`left_out`) are left out
// of views that span folders. Nothing when every message matches.
std::optional<Json> folder_filter(const std::optional<std::string>& folder_id, const std::optional<std::string>& search,
                                  bool starred, std::span<const std::string> left_out,
                                  const std::optional<Json>& split_filter);
// One page from `position`: Email/query, Email/get and Thread/get chained in one request.
std::expected<FolderPage, JmapError> list_folder(JmapClient& client, const std::optional<std::string>& folder_id,
                                                 const std::optional<std::string>& search, bool starred,
                                                 std::span<const std::string> left_out, std::uint64_t position,
                                                 const std::optional<Json>& split_filter);

struct SplitCount {
    std::string key;
    std::uint64_t count = 0;
    bool operator==(const SplitCount&) const = default;
};

// The unread conversations of each split in the Inbox, in one request; none sent for no splits.
struct SplitFilter;
std::expected<std::vector<SplitCount>, JmapError> count_unread_in_splits(JmapClient& client,
                                                                        std::string_view inbox_id,
                                                                        std::span<const SplitFilter> splits);

// A conversation as the reader opens it.
struct LoadedThread {
    std::string thread_id;                   // as asked for
    std::vector<model::MailMessage> messages;  // oldest first, at most `thread_window`
    std::uint64_t earlier = 0;               // messages of the thread not loaded
};

// Earlier messages of an open conversation, and the number of ids its thread lists.
struct ThreadMessages {
    std::vector<model::MailMessage> messages;  // oldest first
    std::uint64_t total = 0;
};

// The newest messages loaded when a conversation opens, and the body limit they come with;
// above that limit every message is fetched alone.
inline constexpr std::uint64_t thread_window = 100;
inline constexpr std::uint64_t open_body_limit = 2'097'152;

// The full-message Email/get call "g"; `selector_key` is "ids" (an array of ids) or "#ids"
// (a result reference).
Json get_message(const JmapClient& client, std::string_view selector_key, Json selector_value,
                 std::uint64_t body_limit);
// The messages of a full Email/get answer, oldest first (equal times keep the answer's order);
// long answers are read on several threads.
std::vector<model::MailMessage> read_full_messages(const Json& answer);
// The newest messages of a thread. With a known size of 1 to 100, Thread/get and Email/get
// go in one request; otherwise, or when that does not serve, one request each.
std::expected<LoadedThread, JmapError> open_thread(JmapClient& client, std::string_view thread_id,
                                                   std::optional<std::uint64_t> known_count);
// The messages among the thread's newest `window` ids that `loaded` does not hold.
std::expected<ThreadMessages, JmapError> get_thread_messages(JmapClient& client, std::string_view thread_id,
                                                             std::uint64_t window,
                                                             const std::unordered_set<std::string>& loaded,
                                                             std::uint64_t body_limit);
// The messages again with another body limit, one request per id, in the order given.
std::expected<std::vector<model::MailMessage>, JmapError> get_messages_by_id(JmapClient& client,
                                                                             std::span<const std::string> ids,
                                                                             std::uint64_t body_limit);

// The mailbox's identities; a list fetched less than a minute ago is reused.
std::expected<std::vector<model::Identity>, JmapError> get_identities(JmapClient& client);
// Writes the signature as typed (trimmed, LF line ends) and its HTML form into one identity;
// the next `get_identities` asks the server again whatever the outcome.
std::expected<void, JmapError> set_signature(JmapClient& client, std::string_view identity_id,
                                             std::string_view signature);

// "Basic " and the Base64 of the trimmed address, ":" and the password as typed.
std::string basic_authorization(std::string_view email, std::string_view password);

// Push over the event source: what the live thread tells its workspace.
struct LiveEvent {
    enum class Kind { Connected, Changed, Disconnected };
    Kind kind = Kind::Connected;
    // Of Changed: which kinds of data the server says have changed.
    bool mail = false;
    bool folders = false;
    bool submissions = false;

    bool operator==(const LiveEvent&) const = default;
};

using LiveSender = channel::Sender<LiveEvent>;

inline constexpr std::size_t max_event_line_bytes = 1 << 20;
inline constexpr std::size_t max_event_data_bytes = 4 << 20;

// Reads an event-source stream as its chunks arrive: whole lines, the "state" events among
// them, and a Changed for each state change that touches mail, folders or submissions.
class EventStreamReader {
public:
    explicit EventStreamReader(const LiveSender& events) : events_(events) {}

    // Nothing while reading goes on; otherwise how it ended: success when the receiver is
    // gone, an error for a line that is not UTF-8 or passes the bounds above.
    std::optional<std::expected<void, JmapError>> feed(std::string_view bytes);

private:
    std::optional<std::expected<void, JmapError>> take_line(std::string_view line);
    bool dispatch();

    const LiveSender& events_;
    std::string pending_;  // a line still without its line feed
    std::string event_;
    std::string data_;
};

// One connection to "jmap/eventsource/": sends Connected once the stream is accepted, then a
// Changed per state change. Returns when the server closes the stream or the receiver is gone;
// nothing here retries.
std::expected<void, JmapError> listen_events(JmapClient& client, const LiveSender& events);
// Connected for no list, else Changed when the type names set a flag; false when the
// receiver is gone.
bool report_push_change(const LiveSender& events, const std::optional<std::vector<std::string>>& types);
// The type names of a state change's "changed" object: each account's keys, in order.
std::vector<std::string> collect_changed_types(const boost::json::object& changed);

}  // namespace velmor::jmap

namespace velmor::jmap {

// Blob transfer: plain HTTP requests to "jmap/upload/" and "jmap/download/" under the server
// address, outside the JMAP request envelope. Nothing here touches the offline cache or the
// last-failure instant: a transfer works or fails on the network alone.

struct UploadedBlob {
    std::string blob_id;
    std::uint64_t size = 0;  // the local file's length, not the server's answer

    bool operator==(const UploadedBlob&) const = default;
};

// The most of a blob any download reads.
inline constexpr std::uint64_t max_blob_bytes = 209'715'200;

JmapError unavailable_from(const http::Error& error);

// Streams a regular file to the upload address; files over the session's upload limit are
// refused before any request.
std::expected<UploadedBlob, JmapError> upload_blob(JmapClient& client, const std::filesystem::path& file,
                                                   std::string_view media_type);

// Hands the blob's body to `sink` as it arrives; only a successful answer's body reaches it.
// A sink that answers false ends the download with Unavailable.
std::expected<void, JmapError> download_blob(JmapClient& client, const model::Attachment& attachment,
                                             const http::BodySink& sink);

// Saves the blob in `folder` under `file_name` (a bare name, made by text::safe_file_name), or
// under "name (n).ext" when taken: written beside it under a temporary name and given its final
// name only once complete and on disk, so a broken download leaves nothing behind.
std::expected<std::filesystem::path, JmapError> download_to_file(JmapClient& client,
                                                                 const model::Attachment& attachment,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view file_name);

struct CreatedFile {
    std::filesystem::path path;
    files::UniqueFd file;  // open for writing
};

// Creates a new file (mode 0600) in `folder`: `file_name`, else "stem (1).ext" up to
// "stem (9999).ext"; an existing file is never opened. file_exists when all are taken.
std::expected<CreatedFile, std::error_code> create_unique_file(const std::filesystem::path& folder,
                                                               std::string_view file_name);

// The whole body in memory; `still_wanted` is asked before every read and ends the download
// with "no longer wanted".
std::expected<std::string, JmapError> download_blob_bytes(JmapClient& client, const model::Attachment& attachment,
                                                          const std::function<bool()>& still_wanted);

// The whole message as a downloadable part: "message.eml", "message/rfc822".
std::expected<model::Attachment, JmapError> message_as_attachment(JmapClient& client, std::string_view email_id);

// The message's raw bytes as the server stores them.
std::expected<std::string, JmapError> get_message_source(JmapClient& client, std::string_view email_id);

}  // namespace velmor::jmap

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

// Stores the draft as a new Email in Drafts and destroys the one it replaces (its saved-draft
// id) while that is still an untouched draft there. The new draft's id.
std::expected<std::string, JmapError> save_draft(JmapClient& client, const compose::ComposeDraft& draft,
                                                 std::string_view drafts_id, const model::Identity& identity);
// Destroys the Email only while it is in Drafts with "$draft".
std::expected<void, JmapError> discard_draft_if_unchanged(JmapClient& client, std::string_view id,
                                                          std::string_view drafts_id);
// Whether the Email/get answer shows `id` in Drafts with "$draft".
bool is_draft_in_drafts(const Json& answer, std::string_view id, std::string_view drafts_id);
// A saved draft back as content to edit, with its reply or forward threading.
std::expected<compose::ComposeDraft, JmapError> open_draft(JmapClient& client, std::string_view id,
                                                           std::string_view drafts_id);

// Creates the Email and its submission in one request. NotSent when the server certainly did
// not send, OutcomeUnknown when it may have.
std::expected<SendOutcome, JmapError> send_message(JmapClient& client, const compose::ComposeDraft& draft,
                                                   const std::optional<std::string>& drafts_id,
                                                   std::string_view sent_id, const model::Identity& identity,
                                                   const SendTiming& timing);
// Whether `text` holds the enhanced status code `code` ("4.4.5") as a word.
bool mentions_status_code(std::string_view text, std::string_view code);

// One composer's record that orders its saves, its send and its discard.
struct DraftSlot {
    std::mutex mutex;
    std::optional<std::string> draft_id;  // the Email now holding the draft
    std::uint64_t saved_generation = 0;
    bool closed = false;  // sent or discarded: no save is made any more
    std::atomic<std::uint64_t> next_generation{0};

    // The generation of a save about to start: 1, 2, ...
    std::uint64_t draw_generation() { return next_generation.fetch_add(1) + 1; }
};

// The new draft's id, nothing when skipped (the slot is closed or a newer save was stored).
std::expected<std::optional<std::string>, JmapError> save_composer_draft(DraftSlot& slot, JmapClient& client,
                                                                         compose::ComposeDraft draft,
                                                                         std::string_view drafts_id,
                                                                         std::uint64_t generation);

// The WebMail notice that shared files are being sent, posted before the message goes.
using FilesSentNotice = std::function<std::expected<void, dovrel::WebmailError>(
    std::span<const dovrel::SharedFile> files, bool notify, std::optional<when::Instant> send_at)>;

struct SendJobError {
    std::variant<JmapError, dovrel::WebmailError> error;
    bool operator==(const SendJobError&) const = default;
};

struct ComposerSent {
    SendOutcome outcome;
    std::optional<std::string> draft_id;  // taken out of the slot: the draft to remove now
};

struct ComposerNotSent {
    SendJobError error;
    std::optional<std::string> draft_id;  // still the slot's
};

// Sends under the slot's lock; `notice` is given only while WebMail is connected.
std::expected<ComposerSent, ComposerNotSent> send_composer_message(DraftSlot& slot, JmapClient& client,
                                                                   const compose::ComposeDraft& draft,
                                                                   const FilesSentNotice* notice,
                                                                   const SendTiming& timing,
                                                                   const std::optional<std::string>& drafts_id,
                                                                   std::string_view sent_id);

// Closes the slot and removes its draft while it is untouched.
std::expected<void, JmapError> discard_composer_draft(DraftSlot& slot, JmapClient& client, std::string_view drafts_id);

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
