// Signing the mailbox out: WebMail first, then the extra windows, then the mailbox leaves.
#include "ui/workspace.h"

namespace velmor::ui {

using Cx = kit::Context<Workspace>;

void Workspace::sign_out(Cx& cx) {
    if (webmail.client || webmail.connecting || !settings.webmail.empty()) disconnect_webmail(false, cx);
    close_windows(cx);
    cx.emit(WorkspaceEvent{WorkspaceEvent::RemoveAccount{}});
}

void Workspace::sign_out_from_sidebar(Cx& cx) { sign_out(cx); }

}  // namespace velmor::ui
