#pragma once
// What stands between a loaded conversation and the reader's page: the snapshot of interface
// state that building a page needs (so it can be built on the loading thread), the page of
// one conversation with the tables the reader origin serves from, and the choices of how
// each body is shown and asked of WebMail.
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "i18n.h"
#include "jmap.h"
#include "mail_web/page.h"
#include "mail_web/reader_body.h"
#include "model.h"

namespace velmor::web_reader {

// Whose remote content may load, as the user left it.
struct Allowance {
    std::unordered_set<std::string> images_allowed;
    std::optional<std::string> junk_folder_id;
    bool remote_images_ask = false;

    bool operator==(const Allowance&) const = default;
};

struct ReaderContext {
    mail_web::PageTheme colors;
    const i18n::Texts* texts = nullptr;  // compared by identity
    Allowance allowance;
    bool webmail_connected = false;
};

// One inline part of a message, as the reader origin serves it.
struct InlinePart {
    std::string message_id;
    model::Attachment part;

    bool operator==(const InlinePart&) const = default;
};

struct ReaderPage {
    std::string thread_id;
    std::vector<std::string> message_ids;
    ReaderContext context;
    std::string html;
    std::vector<InlinePart> inline_parts;
    std::set<std::string> remote_allowed;
};

// A message's body document, whether its remote content is held back behind the bar, and
// whether it is drawn in the dark theme: a plain-text body, or HTML that leaves its colours to
// the reader, does so when `dark`; other HTML keeps the light card its colours were made for.
struct BodyHtml {
    std::string body;
    bool images_blocked = false;
    bool themed = false;
};

BodyHtml message_body_html(const Allowance& allowance, const model::MailMessage& message, bool dark);
bool remote_content_allowed(const Allowance& allowance, const model::MailMessage& message);

// The body an article of the page shows: WebMail's rendering replaces an HTML one later while
// WebMail is connected.
struct ShownBody {
    std::string body;
    bool images_blocked = false;
    bool remote_allowed = false;
    bool themed = false;
};
ShownBody shown_body(const model::MailMessage& message, const ReaderContext& context);
bool shows_remote_content(const model::MailMessage& message, const ReaderContext& context);

// Every unread message and the last one.
std::unordered_set<std::string> initial_expanded_ids(const std::vector<model::MailMessage>& messages);

ReaderPage build_conversation_page(const jmap::LoadedThread& thread, const std::unordered_set<std::string>& expanded,
                                   ReaderContext context);
// On the loading thread, right after the conversation loaded; none without a context.
std::optional<ReaderPage> prepare_conversation_page(const jmap::LoadedThread& thread,
                                                    const std::optional<ReaderContext>& context);

// A message that joined the conversation already shown: the script that adds its article to
// the page before the article of `before_id` (after the last one without), and what the
// reader origin is to serve for it.
struct JoinedArticle {
    std::string script;
    std::vector<InlinePart> inline_parts;
    bool remote_allowed = false;
};
JoinedArticle joined_article(const model::MailMessage& message, const std::unordered_set<std::string>& expanded,
                             const ReaderContext& context, const std::optional<std::string>& before_id);

// Whether a page built earlier still shows this conversation under this state.
bool page_matches(const ReaderPage& page, const jmap::LoadedThread& thread, const ReaderContext& context);

// The HTML bodies to deliver: the open ones newest first, then the closed ones newest first.
std::vector<std::string> body_load_order(const std::vector<model::MailMessage>& messages,
                                         const std::unordered_set<std::string>& expanded);

// How one body is asked of WebMail, from the state at the moment it is asked; none for a
// message that is not loaded or has no HTML body.
std::optional<mail_web::BodyRequest> build_body_request(const std::optional<jmap::LoadedThread>& thread,
                                                        const Allowance& allowance, const std::string& id);

}  // namespace velmor::web_reader
