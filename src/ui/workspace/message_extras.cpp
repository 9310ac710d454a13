/*
 * Shows what the webmail service adds to an open conversation: a request for a read receipt,
 * receipts that came back, and a calendar invitation. `load_message_extras` fetches them in the
 * background under a key made from the conversation, and the apply steps compare that key before
 * they touch the reader, so an answer that comes late cannot land in another conversation. Answers
 * to a receipt request or an invitation follow one pattern: mark as sending, run the job, clear
 * the mark, show a toast. The render functions draw from the stored state alone and start no
 * requests until a button is clicked.
 */
#include "ui/workspace/message_extras.h"

#include <utility>

#include "i18n.h"
#include "mail_extras.h"
#include "ui/jobs.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"

namespace velmor::ui::workspace {
namespace {

using Cx = kit::Context<Workspace>;
using dovrel::InviteAnswer;
using dovrel::ReceiptChoice;
using dovrel::WebmailError;
using kit::Element;

// Without a mail client the user name is passed as empty, which leaves the identities as the
// source of addresses.
std::vector<std::string> own_addresses_of(const Workspace& ws) {
    return mail_extras::own_addresses(ws.identities, ws.client ? ws.client->session_username : std::string());
}

void push_toast(kit::Window& window, kit::Toast::Kind kind, std::string text) {
    window.push_toast(kit::toast_of(kind, std::move(text)));
}

// Meant for an answer that succeeded; failures get their texts in `apply_receipt_result`. Only
// Never names the sender's address.
std::string receipt_answer_toast(const Workspace& ws, ReceiptChoice choice, const std::string& address) {
    const auto& extra = i18n::extra_texts(*ws.texts);
    if (choice == ReceiptChoice::Never) return mail_extras::receipts_never_sent_text(address, extra.language);
    return std::string(extra.receipt_sent);
}

// ---- Drawing ----

Element compact_button(std::string id, std::string_view label) { return kit::button(std::move(id), label).small(); }

Element outlined_panel(const kit::Theme& theme) {
    return kit::div().px_rem(0.75).py_rem(0.375).border_px(1).border_color(theme.border).rounded_px(6).text_sm();
}

Element render_receipt_bar(const ReaderExtras& extras, const PendingReceipt& request, const i18n::ExtraTexts& texts,
                           const kit::Theme& theme, Cx& cx) {
    const bool sending = extras.receipt_sending.has_value();
    // Captures the context by reference, which holds because it is called only while the bar is
    // being built. The listener it returns outlives this call and so keeps just the choice, by
    // value.
    const auto answer = [&cx](ReceiptChoice choice) {
        return cx.listener([choice](Workspace& w, const kit::Click&, Cx& wcx) { send_read_receipt(w, choice, wcx); });
    };
    // While an answer is on its way all three buttons are disabled, but only the one that was
    // clicked shows as busy. "Not now" never does, since it sends nothing.
    return outlined_panel(theme)
        .id("receipt-bar")
        .flex_row()
        .flex_wrap()
        .items_center()
        .gap_rem(0.5)
        .child(kit::text(mail_extras::receipt_request_sentence(request.name, request.address, texts.language))
                   .id("receipt-text")
                   .flex_1()
                   .min_w_px(180))
        .child(compact_button("receipt-send", texts.receipt_send)
                   .disabled(sending)
                   .busy(extras.receipt_sending == ReceiptChoice::Send)
                   .on_click(answer(ReceiptChoice::Send)))
        .child(compact_button("receipt-not-now", texts.receipt_not_now)
                   .light()
                   .disabled(sending)
                   .on_click(cx.listener([](Workspace& w, const kit::Click&, Cx& wcx) { dismiss_receipt(w, wcx); })))
        .child(compact_button("receipt-never", texts.receipt_never_for_sender)
                   .light()
                   .disabled(sending)
                   .busy(extras.receipt_sending == ReceiptChoice::Never)
                   .on_click(answer(ReceiptChoice::Never)));
}

Element render_receipt_lines(const std::vector<dovrel::ReceiptStatus>& receipts, const i18n::ExtraTexts& texts,
                             const kit::Theme& theme) {
    auto lines = kit::div().id("receipt-lines").flex_col().gap_rem(0.125).text_xs().text_color(theme.muted_text);
    const bool english = texts.language == 1;
    for (std::size_t i = 0; i < receipts.size(); ++i) {
        const auto& receipt = receipts[i];
        // The address stands in for a sender without a name, and a receipt without a time passes
        // an empty string on to the status text.
        const std::string who = receipt.name.empty() ? receipt.address : receipt.name;
        const std::string at = receipt.at ? when::full_date_time(*receipt.at, english) : std::string();
        lines.child(kit::text(texts.receipt_status(who, at, receipt.deleted)).id("receipt-line", i));
    }
    return lines;
}

// The label column has a fixed width of 64 px, so the values of rows under each other line up. The
// value may shrink below its natural width, which keeps a long one inside the card.
Element extras_field_row(const kit::Theme& theme, std::string_view label, std::string_view value) {
    return kit::div()
        .flex_row()
        .items_start()
        .gap_rem(0.5)
        .text_sm()
        .child(kit::div().w_px(64).flex_none().text_xs().text_color(theme.muted_text).child(kit::text(label)))
        .child(kit::div().flex_1().min_w_0().child(kit::text(value)));
}

Element invite_answer_button(const dovrel::CalendarInvite& invite, std::optional<InviteAnswer> sending, std::string id,
                             std::string_view label, InviteAnswer answer, Cx& cx) {
    using dovrel::ParticipationStatus;
    // Marks the answer already given. Remove matches no participation status, so its button is
    // never shown as chosen, and with any other status none of the buttons is.
    const bool chosen = (answer == InviteAnswer::Accepted && invite.my_status == ParticipationStatus::Accepted) ||
                        (answer == InviteAnswer::Tentative && invite.my_status == ParticipationStatus::Tentative) ||
                        (answer == InviteAnswer::Declined && invite.my_status == ParticipationStatus::Declined);
    // An empty `sending` equals no answer, so nothing is busy at rest. While one answer is being
    // sent, every button of the row is disabled, which keeps a second answer from starting.
    return compact_button(std::move(id), label)
        .disabled(sending.has_value())
        .busy(sending == answer)
        .selected(chosen)
        .on_click(
            cx.listener([answer](Workspace& w, const kit::Click&, Cx& wcx) { answer_invitation(w, answer, wcx); }));
}

std::optional<Element> render_invite_buttons(const dovrel::CalendarInvite& invite, std::optional<InviteAnswer> sending,
                                             const i18n::ExtraTexts& texts, Cx& cx) {
    // Nothing is returned instead of an empty row, so that the card gets no stray padding at its
    // end.
    if (!invite.can_respond && !invite.can_remove) return std::nullopt;
    auto row = kit::div().id("invite-buttons").flex_row().items_center().gap_rem(0.25).pt_rem(0.25);
    if (invite.can_respond) {
        row.child(
            invite_answer_button(invite, sending, "invite-accept", texts.invite_accept, InviteAnswer::Accepted, cx));
        row.child(
            invite_answer_button(invite, sending, "invite-maybe", texts.invite_maybe, InviteAnswer::Tentative, cx));
        row.child(
            invite_answer_button(invite, sending, "invite-decline", texts.invite_decline, InviteAnswer::Declined, cx));
    }
    // Independent of the three answers above: an invitation that can only be removed shows this
    // button alone.
    if (invite.can_remove)
        row.child(
            invite_answer_button(invite, sending, "invite-remove", texts.invite_remove, InviteAnswer::Remove, cx));
    return row;
}

// Kind and title are drawn for every invitation; the rows for time, place, organizer and attendees
// appear only when they have something to say. The buttons come last, below the notices, so that
// warnings are read before an answer is given.
Element render_invite_card(const dovrel::CalendarInvite& invite, std::optional<InviteAnswer> sending,
                           const Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& texts = i18n::extra_texts(*ws.texts);
    auto card = kit::div()
                    .id("invite-card")
                    .flex_col()
                    .gap_rem(0.25)
                    .px_rem(0.75)
                    .py_rem(0.5)
                    .border_px(1)
                    .border_color(theme.border)
                    .rounded_px(6);
    // An invitation without a title borrows the text for a missing subject. The title takes the
    // free width and is cut off when too long, which leaves the kind label whole.
    card.child(kit::div()
                   .flex_row()
                   .items_center()
                   .gap_rem(0.5)
                   .child(kit::text(mail_extras::invite_kind_label(invite.method, texts.language))
                              .id("invite-kind")
                              .text_xs()
                              .text_color(theme.accent))
                   .child(kit::text(invite.title.empty() ? ws.texts->no_subject : std::string_view(invite.title))
                              .id("invite-title")
                              .text_sm()
                              .font_semibold()
                              .flex_1()
                              .min_w_0()
                              .truncate()));
    if (auto when = mail_extras::invite_when_text(invite, texts); !when.empty())
        card.child(extras_field_row(theme, texts.invite_when, when).id("invite-when"));
    if (!invite.location.empty())
        card.child(extras_field_row(theme, texts.invite_where, invite.location).id("invite-where"));
    if (invite.organizer)
        card.child(extras_field_row(theme, texts.invite_organizer,
                                    mail_extras::person_text(invite.organizer->name, invite.organizer->email))
                       .id("invite-organizer"));
    if (auto line = mail_extras::attendee_line(invite.attendees, texts); !line.empty())
        card.child(kit::text(line).id("invite-attendees").text_xs().text_color(theme.muted_text));
    // Each notice carries its index in its id to keep several apart. Warnings take the accent
    // colour, the others the muted one.
    const auto notices = mail_extras::invite_notices(invite, texts);
    for (std::size_t i = 0; i < notices.size(); ++i)
        card.child(kit::text(notices[i].text)
                       .id("invite-notice", i)
                       .text_xs()
                       .text_color(notices[i].warning ? theme.accent : theme.muted_text));
    if (auto buttons = render_invite_buttons(invite, sending, texts, cx)) card.child(std::move(*buttons));
    return card;
}

Element render_invite(const InviteSlot& slot, std::optional<InviteAnswer> sending, const Workspace& ws,
                      const kit::Theme& theme, Cx& cx) {
    // A slot without an invitation means that the message has one which could not be read. It gets
    // a plain panel without buttons, since there is nothing to answer.
    if (slot.invite) return render_invite_card(*slot.invite, sending, ws, theme, cx);
    return outlined_panel(theme)
        .id("invite-unreadable")
        .text_color(theme.muted_text)
        .child(kit::text(i18n::extra_texts(*ws.texts).invite_unreadable));
}

}  // namespace

void ReaderExtras::reset(std::optional<std::string> new_key) {
    // The running job holds the same flag through its own shared pointer, so it sees the
    // cancellation even after this side lets go of it. The flag must be set before the pointer is
    // dropped.
    if (cancel) cancel->store(true);
    cancel.reset();
    task.reset();
    sent_receipts.clear();
    receipt_request.reset();
    invite.reset();
    receipt_sending.reset();
    invite_sending.reset();
    // Assigned last, once everything that belonged to the old key is gone. The sending marks are
    // cleared as well, so an answer still on its way for the old conversation does not lock the
    // buttons of the new one.
    key = std::move(new_key);
}

void load_message_extras(Workspace& ws, Cx& cx) {
    if (!ws.reading.conversation) return;
    auto& extras = ws.reading.extras;
    std::string key = mail_extras::extras_key(ws.reading.conversation->thread_id, ws.reading.conversation->messages);
    // The same key means that these extras are loaded, on their way, or were found not to be
    // needed, so repeated calls for an unchanged conversation cost no request.
    if (extras.key == key) return;
    // Done before the checks below, so the previous conversation's extras vanish even when this
    // one asks for nothing, and its key is remembered in that case too.
    extras.reset(key);
    // Drafts get no extras, unless a search or the Starred view shows them.
    if (!ws.webmail.client || ws.shows_drafts()) return;
    auto request =
        mail_extras::extras_request(ws.reading.conversation->messages, own_addresses_of(ws), ws.reading.expanded);
    // Checked before a job is started, so a conversation with nothing to look up causes no
    // traffic.
    if (mail_extras::asks_nothing(request)) return;
    // Each load gets a fresh flag. Using one flag again would cancel the new job along with the
    // old one.
    extras.cancel = std::make_shared<std::atomic<bool>>(false);
    extras.task = spawn_blocking_then(
        ws.webmail.client, ws.window, cx,
        [request = std::move(request), cancel = extras.cancel](const dovrel::WebmailClient& client) {
            return jobs::load_message_extras_job(client, request, *cancel);
        },
        [key](Workspace& view, dovrel::MessageExtras result, kit::Window&, Cx& vcx) {
            apply_message_extras(view, key, std::move(result), vcx);
        });
}

void apply_message_extras(Workspace& ws, const std::string& key, dovrel::MessageExtras result, Cx& cx) {
    auto& extras = ws.reading.extras;
    // Cancelling only asks the job to stop, so a result for an earlier conversation can still
    // arrive and is dropped here.
    if (extras.key != key) return;
    extras.sent_receipts = std::move(result.receipts);
    // Cleared first, then filled only if the result has a request, so the result replaces the old
    // state as a whole. The invitation below is handled the same way.
    extras.receipt_request.reset();
    if (auto& pending = result.receipt_request)
        extras.receipt_request = PendingReceipt{std::move(pending->message_id), std::move(pending->request.name),
                                                std::move(pending->request.address)};
    extras.invite.reset();
    if (auto& invitation = result.invitation)
        extras.invite = InviteSlot{std::move(invitation->message_id), std::move(invitation->invite)};
    cx.notify();
}

void send_read_receipt(Workspace& ws, ReceiptChoice choice, Cx& cx) {
    auto& extras = ws.reading.extras;
    // The test of `receipt_sending` lets one answer through at a time, even if a second click
    // comes before the buttons are redrawn as disabled.
    if (!ws.webmail.client || !extras.receipt_request || extras.receipt_sending) return;
    extras.receipt_sending = choice;
    // Message id and address are copied out because the request they come from may be reset while
    // the job runs.
    const std::string message_id = extras.receipt_request->message_id;
    std::string address = extras.receipt_request->address;
    // The task is detached and not kept in `extras`, so opening another conversation does not drop
    // it and the user still learns the outcome. The last callback covers a job that gave no
    // result: it frees the buttons of the same conversation and shows no toast.
    spawn_blocking_then(
        ws.webmail.client, ws.window, cx,
        [message_id, choice](const dovrel::WebmailClient& client) {
            return jobs::read_receipt_job(client, message_id, choice);
        },
        [key = extras.key, choice, address](Workspace& view, jobs::ReceiptAnswerResult result, kit::Window& win,
                                            Cx& vcx) {
            apply_receipt_result(view, std::move(result), key, choice, address, win, vcx);
        },
        [key = extras.key](Workspace& view, Cx& vcx) {
            if (view.reading.extras.key == key) view.reading.extras.receipt_sending.reset();
            vcx.notify();
        })
        .detach();
    cx.notify();
}

void apply_receipt_result(Workspace& ws, jobs::ReceiptAnswerResult result, const std::optional<std::string>& key,
                          ReceiptChoice choice, const std::string& address, kit::Window& window, Cx& cx) {
    auto& extras = ws.reading.extras;
    // The toast is shown in either case, but the reader's state changes only if the conversation
    // that was answered is still open.
    const bool same = extras.key == key;
    if (same) extras.receipt_sending.reset();
    // Changed counts as answered: the receipt can no longer be sent, so the bar goes away as after
    // a success. After other errors the bar stays and the user can try again.
    const bool answered = result || result.error() == WebmailError::Changed;
    if (result) push_toast(window, kit::Toast::Kind::success, receipt_answer_toast(ws, choice, address));
    else if (result.error() == WebmailError::Changed)
        push_toast(window, kit::Toast::Kind::info, std::string(i18n::extra_texts(*ws.texts).receipt_impossible));
    else push_toast(window, kit::Toast::Kind::error, std::string(webmail_error_text(*ws.texts, result.error())));
    if (answered && same) extras.receipt_request.reset();
    cx.notify();
}

// Local only: no job runs. The key stays as it is, so `load_message_extras` does not fetch the
// request again while the same conversation is open with the same key.
void dismiss_receipt(Workspace& ws, Cx& cx) {
    ws.reading.extras.receipt_request.reset();
    cx.notify();
}

void answer_invitation(Workspace& ws, InviteAnswer answer, Cx& cx) {
    auto& extras = ws.reading.extras;
    // A slot can hold a message whose invitation was unreadable, hence the test of both the slot
    // and the invitation within it. As with receipts, one answer is sent at a time.
    if (!ws.webmail.client || !extras.invite || !extras.invite->invite || extras.invite_sending) return;
    extras.invite_sending = answer;
    // Message id and index go to the job as copies, since the slot may be replaced before it runs.
    // Detached for the same reason as the receipt's task.
    spawn_blocking_then(
        ws.webmail.client, ws.window, cx,
        [message_id = extras.invite->message_id, index = extras.invite->invite->index,
         answer](const dovrel::WebmailClient& client) {
            return jobs::answer_invitation_job(client, message_id, index, answer);
        },
        [key = extras.key, answer](Workspace& view, jobs::InviteAnswerResult result, kit::Window& win, Cx& vcx) {
            apply_invite_result(view, std::move(result), key, answer, win, vcx);
        },
        [key = extras.key](Workspace& view, Cx& vcx) {
            if (view.reading.extras.key == key) view.reading.extras.invite_sending.reset();
            vcx.notify();
        })
        .detach();
    cx.notify();
}

void apply_invite_result(Workspace& ws, jobs::InviteAnswerResult result, const std::optional<std::string>& key,
                         InviteAnswer answer, kit::Window& window, Cx& cx) {
    auto& extras = ws.reading.extras;
    const auto& texts = i18n::extra_texts(*ws.texts);
    const bool same = extras.key == key;
    if (same) extras.invite_sending.reset();
    // An invitation in the result replaces the one shown, which redraws the card with its new
    // status and buttons. If the result has none, the card stays as it was.
    if (result && same && result->invite) extras.invite = InviteSlot{result->message_id, std::move(result->invite)};
    // Changed and Refused share one text, while other errors use the general webmail texts. A
    // failure leaves the card in place with its buttons enabled again, so another answer can be
    // tried.
    if (result)
        push_toast(window, kit::Toast::Kind::success,
                   std::string(answer == InviteAnswer::Remove ? texts.invite_removed : texts.invite_answered));
    else if (result.error() == WebmailError::Changed || result.error() == WebmailError::Refused)
        push_toast(window, kit::Toast::Kind::error, std::string(texts.invite_refused));
    else push_toast(window, kit::Toast::Kind::error, std::string(webmail_error_text(*ws.texts, result.error())));
    cx.notify();
}

std::optional<Element> render_message_extras(Workspace& ws, const kit::Theme& theme, Cx& cx) {
    const auto& extras = ws.reading.extras;
    // With nothing to show the reader gets no element at all, not an empty column. An unreadable
    // invitation does count as something to show.
    if (!extras.receipt_request && extras.sent_receipts.empty() && !extras.invite) return std::nullopt;
    const auto& texts = i18n::extra_texts(*ws.texts);
    auto column = kit::div().id("message-extras").flex_col().gap_rem(0.375);
    if (extras.receipt_request) column.child(render_receipt_bar(extras, *extras.receipt_request, texts, theme, cx));
    if (!extras.sent_receipts.empty()) column.child(render_receipt_lines(extras.sent_receipts, texts, theme));
    if (extras.invite) column.child(render_invite(*extras.invite, extras.invite_sending, ws, theme, cx));
    return column;
}

}  // namespace velmor::ui::workspace
