/*
 * Snoozes the open conversation, sets reminders on the user's own messages and cancels either. A
 * chosen time enters through start_later, where the open popup decides which of the two is meant.
 * The requests run as blocking jobs on values copied out of the workspace beforehand, so a change
 * of folder or conversation does not alter them. The outcome returns to an apply function, which
 * shows a toast or error and updates the lists. Snoozing uses the mail client and WebMail
 * together; reminders and cancelling need WebMail alone.
 */
#include "ui/workspace/snoozes.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "i18n.h"
#include "ui/jobs.h"
#include "ui/kit/input.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"
#include "ui/workspace/folder_names.h"
#include "ui/workspace/later.h"
#include "ui/workspace/more.h"

namespace velmor::ui::workspace {

using model::FolderRole;
using Cx = kit::Context<Workspace>;

namespace {

// The newest non-empty subject of the open conversation.
std::string conversation_subject(const Workspace& ws) {
    // Needs an open conversation, which start_snooze ensures through can_snooze. The search runs
    // from the back, where the newest message is: subjects "Lunch", "Re: Lunch" and "" give "Re:
    // Lunch".
    const auto& messages = ws.reading.conversation->messages;
    const auto found = std::ranges::find_if(messages.rbegin(), messages.rend(),
                                            [](const model::MailMessage& m) { return !m.summary.subject.empty(); });
    return found == messages.rend() ? std::string() : found->summary.subject;
}

void apply_snoozed(Workspace& ws, std::expected<dovrel::Snooze, jobs::SnoozeError> result, kit::Window& window,
                   Cx& cx) {
    if (!result) {
        // The error is one of two kinds, each with its own notice. std::get throws on any other
        // alternative, so a third kind of error needs its own branch here.
        if (const auto* kind = std::get_if<dovrel::WebmailError>(&result.error())) ws.notify_error(*kind, window, cx);
        else ws.notify_mail_error(std::get<jmap::JmapError>(result.error()), window, cx);
        return;
    }
    window.push_toast(kit::success_toast(i18n::snoozed_until_text(*ws.texts, local_time_text(ws, result->until))));
    // Uses the thread id from the answer, because the user may have opened another conversation
    // while the job ran.
    workspace::remove_row(ws, result->thread_id, cx);
    ws.load_folders(false, cx);
}

// Kept out of line: inlined into the job's apply step, GCC 12 takes the error of a successful
// answer for one that may be read uninitialised.
[[gnu::noinline]] void apply_reminder_set(Workspace& ws, const dovrel::Result<dovrel::Snooze>& result,
                                          kit::Window& window, Cx& cx) {
    // Unlike a snooze, a reminder takes no row out of the list and needs no folder reload.
    if (!result) return ws.notify_error(result.error(), window, cx);
    window.push_toast(kit::success_toast(i18n::reminder_at_text(*ws.texts, local_time_text(ws, result->until))));
}

void apply_snooze_cancelled(Workspace& ws, dovrel::Result<void> result, dovrel::SnoozeKind kind, kit::Window& window,
                            Cx& cx) {
    if (result) {
        const auto& t = *ws.texts;
        window.push_toast(kit::success_toast(
            std::string(kind == dovrel::SnoozeKind::Followup ? t.reminder_cancelled : t.conversation_brought_back)));
    } else {
        ws.notify_error(result.error(), window, cx);
    }
    // Runs after a failure too: the row was removed before WebMail answered, and the reload brings
    // it back if the snooze still exists.
    load_later_lists(ws, cx);
    ws.refresh(cx);
}

void start_reminder(Workspace& ws, Cx& cx, when::Instant until) {
    const auto webmail = ws.webmail.client;
    const model::MailMessage* own = last_own_message(ws);
    if (!webmail || !own) return;
    // Copies what is needed out of the message, as the pointer leads into the open conversation
    // and must not reach the job. A message without a sent time falls back to the time it was
    // received.
    dovrel::SnoozeRequest request{.thread_id = own->summary.thread_id,
                                  .email_ids = {own->summary.id},
                                  .folder = {},
                                  .subject = own->summary.subject,
                                  .until = until,
                                  .sent_at = own->sent_at.value_or(own->summary.received_at.instant),
                                  .followup = true};
    spawn_blocking_then(
        webmail, ws.window, cx,
        [request = std::move(request)](const dovrel::WebmailClient& client) {
            return dovrel::create_snooze(client, request);
        },
        [](Workspace& w, dovrel::Result<dovrel::Snooze> result, kit::Window& window, Cx& wcx) {
            apply_reminder_set(w, result, window, wcx);
        })
        .detach();
}

void start_snooze(Workspace& ws, Cx& cx, when::Instant until) {
    // Checked again here, since the connection, folder or conversation may have changed while the
    // popup was open.
    if (!can_snooze(ws)) return;
    const auto webmail = ws.webmail.client;
    const auto row = workspace::open_row(ws);
    if (!webmail || !ws.list.current_folder || !row) return;
    // The job runs on the mail client and carries the WebMail client along. Its lambda is mutable
    // because the captured strings are moved into snooze_job, so it is good for one call.
    spawn_blocking_then(
        ws.client, ws.window, cx,
        [webmail, thread_id = ws.list.rows[*row].thread_id, folder_id = *ws.list.current_folder,
         subject = conversation_subject(ws), until](jmap::JmapClient& mailbox) mutable {
            return jobs::snooze_job(mailbox, *webmail, std::move(thread_id), std::move(folder_id), std::move(subject),
                                    until);
        },
        [](Workspace& w, std::expected<dovrel::Snooze, jobs::SnoozeError> result, kit::Window& window, Cx& wcx) {
            apply_snoozed(w, std::move(result), window, wcx);
        })
        .detach();
}

}  // namespace

bool can_snooze(const Workspace& ws) {
    const model::Folder* folder = shown_folder(ws);
    if (!ws.webmail.client || !ws.reading.conversation || !folder) return false;
    switch (folder->role) {
    case FolderRole::Drafts:
    case FolderRole::Sent:
    case FolderRole::Junk:
    case FolderRole::Trash: return false;
    // Only a top-level folder of that name is refused; one with the same name inside another
    // folder passes. A role added later counts as snoozable unless it is listed above.
    default: return folder->parent_id || folder->name != snoozed_folder_name;
    }
}

// The pointer leads into the open conversation's messages, so use it before that conversation can
// be replaced.
const model::MailMessage* last_own_message(const Workspace& ws) {
    if (!ws.webmail.client || !ws.reading.conversation || !ws.client) return nullptr;
    const auto& messages = ws.reading.conversation->messages;
    const std::string_view own = ws.client->session_username;
    const auto found = std::ranges::find_if(messages.rbegin(), messages.rend(),
                                            [&](const model::MailMessage& m) { return from_address(m, own); });
    return found == messages.rend() ? nullptr : &*found;
}

void start_later(Workspace& ws, when::LocalDateTime until, Cx& cx) {
    // The popup is closed and its former value chosen on in one step. With neither of the two
    // popups open, the time is dropped.
    switch (std::exchange(ws.popups.open, ReaderPopup::None)) {
    case ReaderPopup::Remind: start_reminder(ws, cx, until.instant); break;
    case ReaderPopup::Snooze: start_snooze(ws, cx, until.instant); break;
    default: break;
    }
    cx.notify();
}

void remind_at_typed_time(Workspace& ws, Cx& cx) {
    if (auto at = when::parse_later_time(ws.later.remind_at_input.read().text()))
        return start_later(ws, when::LocalDateTime::local(*at), cx);
    push_toast(cx, kit::toast_of(kit::Toast::Kind::error, std::string(ws.texts->schedule_invalid)));
}

kit::Subscription subscribe_later_time_input(Workspace& ws, Cx& cx) {
    return cx.subscribe<kit::InputEvent>(ws.later.remind_at_input,
                                         [](Workspace& w, const kit::InputEvent& event, Cx& wcx) {
                                             // Other input events, such as edits to the text, are
                                             // ignored.
                                             if (event.kind == kit::InputEvent::Kind::submitted)
                                                 remind_at_typed_time(w, wcx);
                                         });
}

void clear_typed_time(Workspace& ws) {
    ws.later.remind_at_input.update([](kit::TextInput& in, kit::Context<kit::TextInput>& icx) {
        in.set_text("", icx);
        in.set_placeholder(when::later_time_example(), icx);
    });
}

void toggle_snooze_picker(Workspace& ws, Cx& cx) {
    if (!can_snooze(ws)) return;
    // Choosing this while the reminder popup is open switches to snoozing instead of closing. The
    // typed time is cleared either way, since both popups share one input.
    ws.popups.open = ws.popups.open == ReaderPopup::Snooze ? ReaderPopup::None : ReaderPopup::Snooze;
    clear_typed_time(ws);
    cx.notify();
}

void remove_snooze_row(std::vector<dovrel::Snooze>& snoozes, std::string_view id) {
    // The id must not point into the vector itself, because erasing moves its elements. An id that
    // is not found changes nothing.
    std::erase_if(snoozes, [id](const dovrel::Snooze& snooze) { return snooze.id == id; });
}

void cancel_snooze_or_reminder(Workspace& ws, dovrel::Snooze snooze, Cx& cx) {
    const auto webmail = ws.webmail.client;
    // Comes before the row is removed, so without a connection the pane stays as it is.
    if (!webmail) return;
    remove_snooze_row(ws.later.snoozes, snooze.id);
    spawn_blocking_then(
        webmail, ws.window, cx,
        [id = snooze.id](const dovrel::WebmailClient& client) { return dovrel::cancel_snooze(client, id); },
        [kind = snooze.kind](Workspace& w, dovrel::Result<void> result, kit::Window& window, Cx& wcx) {
            apply_snooze_cancelled(w, std::move(result), kind, window, wcx);
        })
        .detach();
    cx.notify();
}

}  // namespace velmor::ui::workspace
