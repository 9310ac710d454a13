#pragma once
// The reading pane's jobs: opening a conversation (in the pane or in a window of its own),
// loading earlier messages or whole bodies, a message's raw source, saving an attachment or a
// message into the Downloads folder, preparing the bodies of the web reader and opening a
// draft for editing. Each is the work of one "blocking" thread and gives its value or the
// JMAP error; none logs or retries.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "compose.h"
#include "dovrel.h"
#include "jmap.h"
#include "mail_web/reader_body.h"
#include "model.h"
#include "web_reader/conversation_page.h"

namespace velmor::ui::jobs {

using ThreadResult = std::expected<jmap::LoadedThread, jmap::JmapError>;
using ThreadMessagesResult = std::expected<jmap::ThreadMessages, jmap::JmapError>;
using MessagesResult = std::expected<std::vector<model::MailMessage>, jmap::JmapError>;
using SavedFileResult = std::expected<std::filesystem::path, jmap::JmapError>;
using DraftResult = std::expected<compose::ComposeDraft, jmap::JmapError>;

// The raw source of one message as the source pane holds it.
struct LoadedSource {
    std::string text;  // the shown start, as one code block
    bool cut = false;  // the source is longer than what `text` shows
    std::shared_ptr<const std::string> raw;  // the whole source as downloaded, never cut
};
using SourceResult = std::expected<LoadedSource, jmap::JmapError>;

// A loaded source handed to the .eml save, with the subject of its message.
struct HeldSource {
    std::string subject;
    std::shared_ptr<const std::string> raw;
};

// A loaded conversation and, when the web reader is in use, its page built on the worker; its
// messages then come without the text cards' display markup.
struct OpenedThread {
    jmap::LoadedThread thread;
    std::optional<web_reader::ReaderPage> page;
    model::DisplayMarkup markup = model::DisplayMarkup::built;
};
using OpenedThreadResult = std::expected<OpenedThread, jmap::JmapError>;

// The newest messages of the conversation, at most 100 with bodies cut at 2 MiB; one request
// when its known size is 1 to 100, and one more for the bodies the web reader shows open (the
// others are held until asked for). The same work opens a conversation window, with every body.
OpenedThreadResult open_thread_job(jmap::JmapClient& client, const std::string& thread_id,
                                   std::optional<std::uint64_t> known_count,
                                   const std::optional<web_reader::ReaderContext>& context);
ThreadResult open_thread_window_job(jmap::JmapClient& client, const std::string& thread_id,
                                    std::optional<std::uint64_t> known_count);
// The thread's newest `limit` messages that `loaded` does not hold, and the thread's size.
ThreadMessagesResult load_thread_messages_job(jmap::JmapClient& client, const std::string& thread_id,
                                              const std::unordered_set<std::string>& loaded, std::uint64_t limit,
                                              std::uint64_t body_limit, model::DisplayMarkup markup);
// The bodies of messages loaded without them.
MessagesResult load_held_bodies_job(jmap::JmapClient& client, const std::vector<std::string>& ids,
                                    model::DisplayMarkup markup);
// The messages again, each on its own, with the larger body limit; nothing asked for none.
MessagesResult load_messages_job(jmap::JmapClient& client, const std::vector<std::string>& ids,
                                 std::uint64_t body_limit, model::DisplayMarkup markup);
SourceResult load_source_job(jmap::JmapClient& client, const std::string& email_id);

// Saved files go to the Downloads folder, under a free name; Missing "file" when nothing
// could be written.
SavedFileResult save_attachment_job(jmap::JmapClient& client, const model::Attachment& attachment);
// The held source's bytes as they are, without a request; else the message downloaded whole;
// Missing "message" with neither.
SavedFileResult save_message_job(jmap::JmapClient& client, const std::string& subject,
                                 const std::optional<HeldSource>& source, const std::optional<std::string>& email_id);

// One body of the web reader: WebMail's rendering when a WebMail client is given and answers,
// else the message's own HTML; true when WebMail could not be reached.
std::pair<mail_web::PreparedBody, bool> load_body_documents_job(const mail_web::BodyRequest& request,
                                                                std::shared_ptr<const dovrel::WebmailClient> webmail);

DraftResult open_draft_job(jmap::JmapClient& client, const std::string& message_id, const std::string& drafts_id);

}  // namespace velmor::ui::jobs
