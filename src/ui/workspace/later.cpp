/*
 * Fetches the scheduled sends together with the snoozes and reminders in a background job and
 * stores the answer in the workspace's later state, which the pane draws from. Starting a load
 * sets the loading flag and keeps the task; both are cleared when an answer is applied and also
 * when none comes, so the pane cannot stay marked as loading. Address matching, time text and
 * toasts are small helpers beside this.
 */
#include "ui/workspace/later.h"

#include <algorithm>
#include <utility>

#include "i18n.h"
#include "platform/unicode.h"
#include "ui/jobs.h"
#include "ui/jobs/sends.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"

namespace velmor::ui::workspace {

using Cx = kit::Context<Workspace>;

bool from_address(const model::MailMessage& message, std::string_view address) {
    return std::ranges::any_of(message.summary.from, [&](const model::EmailAddress& from) {
        return unicode::equal_ignoring_ascii_case(from.email, address);
    });
}

std::string local_time_text(const Workspace& ws, when::Instant at) {
    return when::full_date_time(at, i18n::english(*ws.texts));
}

void push_toast(Cx& cx, kit::Toast toast) {
    if (kit::Window* window = cx.window()) window->push_toast(std::move(toast));
}

void load_later_lists(Workspace& ws, Cx& cx) {
    ws.later.loading = true;
    ws.later.task = spawn_blocking_then(
        ws.client, ws.window, cx,
        [webmail = ws.webmail.client](jmap::JmapClient& mailbox) {
            return jobs::load_later_lists_job(mailbox, webmail.get());
        },
        [](Workspace& w, jobs::LaterLists lists, kit::Window& window, Cx& wcx) {
            apply_later_lists(w, std::move(lists), window, wcx);
        },
        // A load that gave no answer leaves the rows as they were.
        [](Workspace& w, Cx& wcx) {
            w.later.loading = false;
            w.later.task.reset();
            wcx.notify();
        });
    cx.notify();
}

void apply_later_lists(Workspace& ws, jobs::LaterLists lists, kit::Window& window, Cx& cx) {
    ws.later.loading = false;
    ws.later.task.reset();
    if (lists.scheduled) ws.later.scheduled = std::move(*lists.scheduled);
    else ws.notify_mail_error(lists.scheduled.error(), window, cx);
    // `snoozes` is an optional around an expected, so the outer test has to come first:
    // `*lists.snoozes` then asks whether a list arrived, and `**` takes it out.
    if (!lists.snoozes) ws.later.snoozes.clear();
    else if (*lists.snoozes) ws.later.snoozes = std::move(**lists.snoozes);
    else ws.notify_error(lists.snoozes->error(), window, cx);
    cx.notify();
}

}  // namespace velmor::ui::workspace
