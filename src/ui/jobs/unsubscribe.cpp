/*
 * Carries out an unsubscribe in two stages. A method and the folder list first become a
 * self-contained job value, which holds copies of all it needs, so it can run on another thread.
 * Running it then takes one of two roads by the method it holds: a request to a link, or a mail
 * sent through JMAP. Both roads end in the same result type, with mailbox errors kept apart from a
 * one-click failure.
 */
#include "ui/jobs/unsubscribe.h"

#include <algorithm>

#include "compose/replies.h"
#include "jmap/identities.h"
#include "jmap/outgoing.h"
#include "platform/unicode.h"

namespace velmor::ui::jobs {
namespace {

using unsubscribe::OneClickOutcome;
using unsubscribe::UnsubscribeMethod;

std::optional<std::string> first_folder_with(std::span<const model::Folder> folders, model::FolderRole role) {
    // The first match in list order wins, so two folders with the same role give the earlier one's
    // id.
    auto found = std::ranges::find(folders, role, &model::Folder::role);
    if (found == folders.end()) return std::nullopt;
    return found->id;
}

UnsubscribeResult one_click_result(const OneClickOutcome& outcome) {
    switch (outcome.kind) {
    case OneClickOutcome::Kind::Accepted: return {UnsubscribeResult::Done{}};
    case OneClickOutcome::Kind::Refused: return {UnsubscribeResult::OneClickFailed{outcome.status}};
    case OneClickOutcome::Kind::NotReached: break;
    }
    // NotReached leaves the switch and lands here, so an empty status means that no answer came
    // rather than a refusal.
    return {UnsubscribeResult::OneClickFailed{std::nullopt}};
}

UnsubscribeResult send_unsubscribe_mail(jmap::JmapClient& client, const UnsubscribeJob& job,
                                        const UnsubscribeMethod::Mailto& mail) {
    // Checked before any request goes out, so a mailbox without a Sent folder costs no network
    // call and sends nothing. The drafts id has no such check and is passed on even when empty.
    if (!job.sent_id) return {jmap::JmapError::missing("sent")};
    auto identities = jmap::get_identities(client);
    if (!identities) return {identities.error()};
    const model::Identity* identity = compose::pick_identity(*identities, std::nullopt, client.login_email);
    if (!identity) return {jmap::JmapError::missing("identity")};
    auto sent = jmap::send_message(client, unsubscribe_draft(mail), job.drafts_id, *job.sent_id, *identity,
                                   jmap::SendTiming{jmap::SendTiming::Now{}});
    if (!sent) return {sent.error()};
    return {UnsubscribeResult::Done{}};
}

}  // namespace

std::optional<UnsubscribeJob> make_unsubscribe_job(const UnsubscribeMethod& method,
                                                   std::span<const model::Folder> folders) {
    UnsubscribeJob job;
    // Exactly the two methods a job can hold are copied in; the other cases leave before the
    // folders are looked up.
    if (const auto* one_click = std::get_if<UnsubscribeMethod::OneClick>(&method.method)) job.method = *one_click;
    else if (const auto* mail = std::get_if<UnsubscribeMethod::Mailto>(&method.method)) job.method = *mail;
    else return std::nullopt;
    job.sent_id = first_folder_with(folders, model::FolderRole::Sent);
    job.drafts_id = first_folder_with(folders, model::FolderRole::Drafts);
    return job;
}

compose::ComposeDraft unsubscribe_draft(const UnsubscribeMethod::Mailto& mail) {
    compose::ComposeDraft draft;
    draft.to = {model::EmailAddress{mail.to, std::nullopt}};
    draft.subject = mail.subject;
    // A body of only blanks counts as empty: subject "unsubscribe" with body "  " sends
    // "unsubscribe" as the body, while a body with text is sent untrimmed.
    draft.body = unicode::trim(mail.body).empty() ? mail.subject : mail.body;
    draft.plain_text = true;
    return draft;
}

UnsubscribeResult unsubscribe_job(jmap::JmapClient& client, const UnsubscribeJob& job,
                                  const OneClickRequest& one_click) {
    if (const auto* link = std::get_if<UnsubscribeMethod::OneClick>(&job.method))
        return one_click_result(one_click(link->url));
    // The variant has just two alternatives, so once OneClick is ruled out this get cannot throw.
    return send_unsubscribe_mail(client, job, std::get<UnsubscribeMethod::Mailto>(job.method));
}

UnsubscribeResult unsubscribe_job(jmap::JmapClient& client, const UnsubscribeJob& job) {
    return unsubscribe_job(client, job, [](std::string_view url) { return unsubscribe::one_click_unsubscribe(url); });
}

}  // namespace velmor::ui::jobs
