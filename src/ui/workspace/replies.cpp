// Replies and forwards of loaded messages, and what every new draft gets before its composer
// opens: the saved plain-text choice and the sending identity's signature.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <variant>

#include "address_field.h"
#include "compose/replies.h"
#include "config.h"
#include "ui/workspace.h"
#include "when.h"

namespace velmor::ui {

namespace {

// When the message was written: its sent time when it has one, else its arrival, in local time.
std::string message_date_text(const i18n::Texts& texts, const model::MailMessage& message) {
    const when::Instant at = message.sent_at.value_or(message.summary.received_at.instant);
    return when::full_date_time(at, i18n::english(texts));
}

std::string attribution_line(const i18n::Texts& texts, const model::MailMessage& message) {
    const auto& from = message.summary.from;
    const std::string sender = from.empty() ? std::string() : address_field::format_address(from.front());
    const std::string date = message_date_text(texts, message);
    return i18n::english(texts) ? fmt::format("On {}, {} wrote:", date, sender)
                                : fmt::format("在 {}，{} 写道：", date, sender);
}

std::string forward_header(const i18n::Texts& texts, const model::MailMessage& message) {
    const auto& summary = message.summary;
    std::string header =
        fmt::format("{}\nFrom: {}\nDate: {}\nSubject: {}\nTo: {}", texts.forwarded_divider,
                    address_field::format_address_list(summary.from), message_date_text(texts, message),
                    summary.subject, address_field::format_address_list(summary.to));
    if (!message.cc.empty()) header += "\nCc: " + address_field::format_address_list(message.cc);
    return header;
}

// A reply saved in Drafts joins its conversation, but it is the user's own unsent text, not mail
// to answer: the newest message outside Drafts is answered; a conversation of drafts only
// answers its newest.
const model::MailMessage& message_to_answer(const std::vector<model::MailMessage>& messages,
                                            const model::Folder* drafts) {
    const auto in_drafts = [drafts](const model::MailMessage& m) {
        return drafts && std::ranges::find(m.summary.mailbox_ids, drafts->id) != m.summary.mailbox_ids.end();
    };
    const auto sent = std::ranges::find_if_not(messages.rbegin(), messages.rend(), in_drafts);
    return sent != messages.rend() ? *sent : messages.back();
}

}  // namespace

compose::ComposeDraft forward_draft(const i18n::Texts& texts, const model::MailMessage& message) {
    return compose::build_forward(message, forward_header(texts, message));
}

compose::ComposeDraft Workspace::reply_draft(const model::MailMessage& message, bool reply_all) const {
    const std::string own = client ? client->session_username : std::string();
    auto draft = compose::build_reply(message, own, reply_all, attribution_line(*texts, message));
    if (auto alias = compose::reply_from_address(identities, message, own)) {
        compose::remove_own_address(draft.to, *alias, false);
        compose::remove_own_address(draft.cc, *alias, false);
        draft.from_address = std::move(alias);
    }
    return draft;
}

void Workspace::prepare_draft(compose::ComposeDraft& draft) {
    const auto saved = config::Settings::load();
    settings.plain_text = saved.plain_text;
    settings.signature_new = saved.signature_new;
    settings.signature_reply = saved.signature_reply;
    // A draft saved on the server keeps the mode its marker records; the setting is for new ones.
    if (!draft.draft_id) draft.plain_text = saved.plain_text;

    const std::string own = client ? client->session_username : std::string();
    const model::Identity* identity = compose::pick_identity(
        identities, draft.from_address ? std::optional<std::string_view>(*draft.from_address) : std::nullopt, own);
    if (!identity && settings_pane.signature_identity) identity = &*settings_pane.signature_identity;
    if (!identity) return;

    const bool new_message = std::holds_alternative<compose::ComposeMode::New>(draft.mode.kind);
    const bool wanted = new_message ? settings.signature_new : settings.signature_reply;
    const std::string signature = compose::signature_text(*identity);
    // A draft saved on the server already carries what the user kept of its signature.
    if (wanted && !signature.empty() && !draft.draft_id)
        draft.body += compose::signature_block(signature, settings.plain_text);
}

void Workspace::answer_newest(AnswerKind kind, kit::Context<Workspace>& cx) {
    if (!reading.conversation || reading.conversation->messages.empty()) return;
    const model::MailMessage& answered =
        message_to_answer(reading.conversation->messages, folder_with_role(model::FolderRole::Drafts));
    open_composer(answer_draft(answered, kind), cx);
}

}  // namespace velmor::ui
