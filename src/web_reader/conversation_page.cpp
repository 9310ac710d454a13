/*
 * Turns a loaded conversation into the HTML page the reader shows and decides, message by message,
 * whether remote content may load. A page is built from the ReaderContext snapshot the caller
 * passes in; page_article describes one message, and both a full build and a later joined article
 * go through it. remote_content_allowed holds the allowance rule, which the display path narrows
 * further while WebMail is connected. body_load_order and build_body_request belong to the later
 * step, in which the HTML bodies are asked of WebMail.
 */
#include "web_reader/conversation_page.h"

#include <algorithm>

#include "address_field.h"
#include "mail_web.h"
#include "text.h"
#include "when.h"

namespace velmor::web_reader {
namespace {

// Without a known junk folder no message counts as junk. Otherwise one matching mailbox is enough,
// even when the message is filed elsewhere too.
bool is_in_junk(const Allowance& allowance, const model::MailMessage& message) {
    return allowance.junk_folder_id && std::ranges::find(message.summary.mailbox_ids, *allowance.junk_folder_id) !=
                                           message.summary.mailbox_ids.end();
}

std::vector<mail_web::PageAttachment> collect_page_attachments(const model::MailMessage& message) {
    std::vector<mail_web::PageAttachment> listed;
    for (std::size_t i = 0; i < message.attachments.size(); ++i) {
        const model::Attachment& attachment = message.attachments[i];
        if (!mail_web::is_listed_attachment(message, attachment)) continue;
        // The index is the position in message.attachments, not in this list: if attachment 0 is
        // not listed, the first entry carries 1. A nameless attachment shows its type instead.
        listed.push_back({attachment.name.value_or(attachment.type), text::format_size(attachment.size), i});
    }
    return listed;
}

// A part with a content id is taken from whichever list holds it; one without is left out. The
// parts are appended, so one vector can gather those of a whole conversation.
void collect_page_parts(const model::MailMessage& message, std::vector<InlinePart>& parts) {
    for (const auto* list : {&message.attachments, &message.inline_parts})
        for (const auto& part : *list)
            if (part.cid) parts.push_back({message.id(), part});
}

mail_web::PageArticle page_article(const model::MailMessage& message, const std::unordered_set<std::string>& expanded,
                                   const ReaderContext& context) {
    const i18n::Texts& texts = *context.texts;
    mail_web::PageArticle article;
    article.id = message.id();
    if (message.summary.from.empty()) {
        article.sender = std::string(texts.unknown_sender);
    } else {
        const auto& first = message.summary.from.front();
        article.sender = first.name ? *first.name : first.email;
        // Set only beside a name: without one the address already stands as the sender and would
        // appear twice.
        if (first.name) article.sender_address = first.email;
    }
    // The sending time is converted to local time; a message without one falls back to the time it
    // was received.
    const auto when = message.sent_at ? when::LocalDateTime::local(*message.sent_at) : message.summary.received_at;
    article.date = when::full_date_time(when, i18n::english(texts));
    article.to = address_field::format_address_list(message.summary.to);
    article.cc = address_field::format_address_list(message.cc);
    article.preview = message.summary.preview;
    article.attachments = collect_page_attachments(message);
    article.starred = message.summary.flagged;
    article.open = expanded.contains(message.id());
    article.truncated = message.truncated;
    // A closed article's body is made when it opens.
    if (article.open) {
        ShownBody shown = shown_body(message, context);
        article.body = std::move(shown.body);
        article.images_blocked = shown.images_blocked;
        article.remote_allowed = shown.remote_allowed;
        article.themed = shown.themed;
    } else {
        // A closed article still needs this flag, because build_conversation_page collects it into
        // the page's set for open and closed messages alike.
        article.remote_allowed = shows_remote_content(message, context);
    }
    return article;
}

}  // namespace

// An HTML message counts as not loading remote content while WebMail is connected, whatever the
// allowance says, which matches shown_body preparing that body with remote content off.
bool shows_remote_content(const model::MailMessage& message, const ReaderContext& context) {
    return !(message.html && context.webmail_connected) && remote_content_allowed(context.allowance, message);
}

ShownBody shown_body(const model::MailMessage& message, const ReaderContext& context) {
    // Shown unloaded, without the bar, until WebMail's rendering, a document from outside,
    // replaces it on the light card.
    if (message.html && context.webmail_connected)
        return {mail_web::prepare_html_body(*message.html, mail_web::reader_origin, message.id(), false), false, false,
                false};
    BodyHtml body = message_body_html(context.allowance, message, context.colors.dark);
    // The HTML case with WebMail connected has returned above, so the flag computed here agrees
    // with the allowance message_body_html used for the body.
    return {std::move(body.body), body.images_blocked, shows_remote_content(message, context), body.themed};
}

BodyHtml message_body_html(const Allowance& allowance, const model::MailMessage& message, bool dark) {
    if (!message.html) return {mail_web::plain_text_to_html(message.text, mail_web::reader_origin, dark), false, dark};
    const bool allowed = remote_content_allowed(allowance, message);
    const bool themed = dark && mail_web::leaves_colors_to_reader(*message.html);
    // The body counts as blocked only if it really refers to something remote; a message without
    // remote content is not reported as held back even when loading is not allowed.
    return {mail_web::prepare_html_body(*message.html, mail_web::reader_origin, message.id(), allowed, themed),
            !allowed && mail_web::has_remote_content(*message.html), themed};
}

bool remote_content_allowed(const Allowance& allowance, const model::MailMessage& message) {
    if (!message.html) return false;
    // The user's choice for this one message comes first and overrides both the ask setting and
    // the junk rule: an allowed id in the junk folder loads, while any other junk message does
    // not, even with asking turned off.
    if (allowance.images_allowed.contains(message.id())) return true;
    return !allowance.remote_images_ask && !is_in_junk(allowance, message);
}

std::unordered_set<std::string> initial_expanded_ids(const std::vector<model::MailMessage>& messages) {
    std::vector<std::string> ids = jmap::shown_open_ids(messages);
    return {ids.begin(), ids.end()};
}

// Needs a context whose texts pointer is set, since it is dereferenced for every article;
// prepare_conversation_page checks that before it calls this.
ReaderPage build_conversation_page(const jmap::LoadedThread& thread, const std::unordered_set<std::string>& expanded,
                                   ReaderContext context) {
    ReaderPage page;
    std::vector<mail_web::PageArticle> articles;
    articles.reserve(thread.messages.size());
    for (const auto& message : thread.messages) {
        articles.push_back(page_article(message, expanded, context));
        collect_page_parts(message, page.inline_parts);
        // Filled from the article's own flag and not from the allowance, so the set agrees with
        // how the bodies were prepared.
        if (articles.back().remote_allowed) page.remote_allowed.insert(message.id());
        page.message_ids.push_back(message.id());
    }
    page.html = mail_web::conversation_page_html(articles, *context.texts, context.colors, mail_web::page_nonce());
    page.thread_id = thread.thread_id;
    // Moved last, because the articles and the page HTML above still read from it.
    page.context = std::move(context);
    return page;
}

std::optional<ReaderPage> prepare_conversation_page(const jmap::LoadedThread& thread,
                                                    const std::optional<ReaderContext>& context) {
    if (!context || !context->texts) return std::nullopt;
    return build_conversation_page(thread, initial_expanded_ids(thread.messages), *context);
}

JoinedArticle joined_article(const model::MailMessage& message, const std::unordered_set<std::string>& expanded,
                             const ReaderContext& context, const std::optional<std::string>& before_id) {
    // The same description as in a full build, so the new article matches its neighbours if the
    // caller passes the context the page was built with.
    const mail_web::PageArticle article = page_article(message, expanded, context);
    JoinedArticle joined;
    joined.script = mail_web::add_article_script(mail_web::article_html(article, *context.texts), before_id);
    collect_page_parts(message, joined.inline_parts);
    joined.remote_allowed = article.remote_allowed;
    return joined;
}

// Messages are compared by id and in order, so one that joined, left or moved makes the page
// outdated. Other changes to a message, such as its star, are not looked at, nor is the set of
// expanded articles.
bool page_matches(const ReaderPage& page, const jmap::LoadedThread& thread, const ReaderContext& context) {
    return page.thread_id == thread.thread_id &&
           std::ranges::equal(page.message_ids, thread.messages, {}, {}, &model::MailMessage::id) &&
           page.context.texts == context.texts && page.context.colors == context.colors &&
           page.context.allowance == context.allowance && page.context.webmail_connected == context.webmail_connected;
}

std::vector<std::string> body_load_order(const std::vector<model::MailMessage>& messages,
                                         const std::unordered_set<std::string>& expanded) {
    std::vector<std::string> open, closed;
    // Walks from the end of the list. With HTML messages A, B, C and A and C expanded, the result
    // is C, A, B.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (!it->html) continue;
        (expanded.contains(it->id()) ? open : closed).push_back(it->id());
    }
    open.insert(open.end(), closed.begin(), closed.end());
    return open;
}

std::optional<mail_web::BodyRequest> build_body_request(const std::optional<jmap::LoadedThread>& thread,
                                                        const Allowance& allowance, const std::string& id) {
    if (!thread) return std::nullopt;
    auto message = std::ranges::find(thread->messages, id, &model::MailMessage::id);
    if (message == thread->messages.end() || !message->html) return std::nullopt;
    mail_web::BodyRequest request{id, *message->html, "auto", false, false};
    // The branches follow the order of remote_content_allowed, so `allowed` comes out the same for
    // the same state. A junk message is marked blocked but keeps "auto", unlike the ask setting,
    // which also sets images to "0".
    if (allowance.images_allowed.contains(id)) {
        request.images = "1";
    } else if (allowance.remote_images_ask) {
        request.images = "0";
        request.blocked = true;
    } else if (is_in_junk(allowance, *message)) {
        request.blocked = true;
    }
    request.allowed = !request.blocked;
    return request;
}

}  // namespace velmor::web_reader
