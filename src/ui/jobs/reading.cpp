/*
 * Fetches what the reading pane shows or saves and finishes shaping it on the worker. Opening a
 * conversation derives its load options from the reader context, then builds the page from the
 * loaded thread. Both save jobs settle the destination folder before anything else and stop if
 * there is none. Preparing a body is the one job that answers a failed call with a fallback
 * instead of an error.
 */
#include "ui/jobs/reading.h"

#include "desktop.h"
#include "message_files.h"
#include "text.h"

namespace velmor::ui::jobs {
namespace {

// The save target: Downloads, else home; none when the system names neither.
std::optional<std::filesystem::path> save_folder() {
    auto folder = desktop::downloads_folder();
    // An empty path becomes nullopt so that callers have to check for it. Joined with a file name,
    // it would give a relative path and save into the working directory.
    if (folder.empty()) return std::nullopt;
    return folder;
}

}  // namespace

OpenedThreadResult open_thread_job(jmap::JmapClient& client, const std::string& thread_id,
                                   std::optional<std::uint64_t> known_count,
                                   const std::optional<web_reader::ReaderContext>& context) {
    // This and `bodies` give three cases: no context means built markup and all bodies; a context
    // with WebMail connected means no markup and all bodies; a context without WebMail means no
    // markup and only the bodies shown open.
    const auto markup = context ? model::DisplayMarkup::left_out : model::DisplayMarkup::built;
    // The page asks for a closed message's body when it opens. The text cards show them all, and
    // with WebMail every HTML body goes to it at once, its own HTML the fallback.
    const auto bodies = context && !context->webmail_connected ? jmap::OpenBodies::shown_open : jmap::OpenBodies::all;
    auto thread = jmap::open_thread(client, thread_id, known_count, markup, bodies);
    if (!thread) return std::unexpected(std::move(thread.error()));
    // The page is built from the thread before the next line moves the thread away. The markup
    // choice travels with the result, so the caller can ask for later messages in the same form.
    auto page = web_reader::prepare_conversation_page(*thread, context);
    return OpenedThread{std::move(*thread), std::move(page), markup};
}

ThreadResult open_thread_window_job(jmap::JmapClient& client, const std::string& thread_id,
                                    std::optional<std::uint64_t> known_count) {
    return jmap::open_thread(client, thread_id, known_count);
}

ThreadMessagesResult load_thread_messages_job(jmap::JmapClient& client, const std::string& thread_id,
                                              const std::unordered_set<std::string>& loaded, std::uint64_t limit,
                                              std::uint64_t body_limit, model::DisplayMarkup markup) {
    return jmap::get_thread_messages(client, thread_id, limit, loaded, body_limit, markup);
}

MessagesResult load_held_bodies_job(jmap::JmapClient& client, const std::vector<std::string>& ids,
                                    model::DisplayMarkup markup) {
    return jmap::get_message_bodies(client, ids, markup);
}

MessagesResult load_messages_job(jmap::JmapClient& client, const std::vector<std::string>& ids,
                                 std::uint64_t body_limit, model::DisplayMarkup markup) {
    if (ids.empty()) return std::vector<model::MailMessage>{};
    return jmap::get_messages_by_id(client, ids, body_limit, markup);
}

SourceResult load_source_job(jmap::JmapClient& client, const std::string& email_id) {
    auto raw = jmap::get_message_source(client, email_id);
    if (!raw) return std::unexpected(raw.error());
    auto shown = message_files::cut_source_text(*raw);
    // Braced initialisers run left to right, so the shown text is used before `raw` is moved into
    // the shared pointer. Reordering the fields of LoadedSource could break that if the shown text
    // refers into `raw`.
    return LoadedSource{message_files::source_code_block(shown.text), shown.cut,
                        std::make_shared<const std::string>(std::move(*raw))};
}

SavedFileResult save_attachment_job(jmap::JmapClient& client, const model::Attachment& attachment) {
    const auto folder = save_folder();
    if (!folder) return std::unexpected(jmap::JmapError::missing("file"));
    // The name comes from the message, so it passes through safe_file_name before it becomes part
    // of a path. An attachment without a name is saved as "attachment".
    return jmap::download_to_file(client, attachment, *folder,
                                  text::safe_file_name(attachment.name.value_or("attachment")));
}

SavedFileResult save_message_job(jmap::JmapClient& client, const std::string& subject,
                                 const std::optional<HeldSource>& source, const std::optional<std::string>& email_id) {
    const auto folder = save_folder();
    if (!folder) return std::unexpected(jmap::JmapError::missing("file"));
    // A held source without bytes counts as none and falls through to the download. The file is
    // named after the source's own subject, not the `subject` argument, so name and content belong
    // to the same message.
    if (source && source->raw)
        return message_files::write_new_file(*folder, message_files::eml_file_name(source->subject), *source->raw);
    if (!email_id) return std::unexpected(jmap::JmapError::missing("message"));
    auto whole = jmap::message_as_attachment(client, *email_id);
    if (!whole) return std::unexpected(whole.error());
    return jmap::download_to_file(client, *whole, *folder, message_files::eml_file_name(subject));
}

std::pair<mail_web::PreparedBody, bool> load_body_documents_job(const mail_web::BodyRequest& request,
                                                                std::shared_ptr<const dovrel::WebmailClient> webmail) {
    // Without a client WebMail was never tried, so the flag stays false.
    if (!webmail) return {mail_web::prepare_local_reader_body(request), false};
    auto document = dovrel::fetch_message_document(*webmail, request.id, request.images);
    // Drops this job's reference once the request is over, so preparing the body does not keep the
    // client alive.
    webmail.reset();
    if (document) return {mail_web::prepare_reader_body(request, *document), false};
    // Only Unreachable sets the flag. Any other error gives the same local body with false.
    return {mail_web::prepare_local_reader_body(request), document.error() == dovrel::WebmailError::Unreachable};
}

DraftResult open_draft_job(jmap::JmapClient& client, const std::string& message_id, const std::string& drafts_id) {
    return jmap::open_draft(client, message_id, drafts_id);
}

}  // namespace velmor::ui::jobs
