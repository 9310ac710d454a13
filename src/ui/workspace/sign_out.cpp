// Signing the mailbox out: WebMail first, then the extra windows, then the mailbox leaves.
#include "ui/workspace.h"

namespace velmor::ui {

using Cx = kit::Context<Workspace>;

void Workspace::sign_out(Cx& cx) {
    if (webmail.client || webmail.connecting || !settings.webmail.empty()) workspace::disconnect_webmail(*this, false);
    close_windows(cx);
    cx.emit(WorkspaceEvent{WorkspaceEvent::RemoveAccount{}});
}

}  // namespace velmor::ui
