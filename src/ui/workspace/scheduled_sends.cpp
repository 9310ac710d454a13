/*
 * Calls off a scheduled send: the row leaves the pane first, a background job then withdraws it,
 * and its result is applied to the workspace.
 */
#include "ui/workspace/scheduled_sends.h"

#include <algorithm>
#include <utility>

#include "ui/jobs.h"
#include "ui/jobs/sends.h"
#include "ui/workspace.h"

namespace velmor::ui::workspace {

using Cx = kit::Context<Workspace>;

void remove_scheduled_send_row(std::vector<model::ScheduledSend>& scheduled, std::string_view submission_id) {
    std::erase_if(scheduled, [submission_id](const model::ScheduledSend& send) { return send.id == submission_id; });
}

void withdraw_scheduled_send(Workspace& ws, std::string submission_id, Cx& cx) {
    const model::Folder* drafts = ws.folder_with_role(model::FolderRole::Drafts);
    // A copied id, not the folder pointer, goes to the background job, as the folder list may
    // change meanwhile; without a Drafts folder it stays empty.
    std::optional<std::string> drafts_id;
    if (drafts) drafts_id = drafts->id;
    // Must precede the call below, which moves the id away.
    remove_scheduled_send_row(ws.later.scheduled, submission_id);
    spawn_blocking_then(
        ws.client, ws.window, cx,
        [submission_id = std::move(submission_id), drafts_id](jmap::JmapClient& mailbox) {
            return jobs::withdraw_scheduled_job(mailbox, submission_id, drafts_id);
        },
        [to_drafts = drafts_id.has_value()](Workspace& w, jobs::CallOffResult result, kit::Window& window, Cx& wcx) {
            workspace::apply_withdraw_result(w, std::move(result), to_drafts, window, wcx);
        })
        .detach();
    cx.notify();
}

}  // namespace velmor::ui::workspace
