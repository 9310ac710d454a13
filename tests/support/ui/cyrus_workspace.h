#pragma once
// A mailbox's workspace signed in to the Cyrus peer and mounted as the root of a headless
// window, with the loop that waits for its jobs.
#include "i18n.h"
#include "support/cyrus.h"
#include "support/ui/mounted_workspace.h"

namespace velmor::test {

class CyrusWorkspaceTest : public SignedInCyrusTest, public WorkspaceMount {
protected:
    using SignedInCyrusTest::SignedInCyrusTest;
    // Opens the window with a workspace over `client`; its loads start on the next turns.
    void mount_workspace(const i18n::Texts& texts = i18n::english_texts) { mount(client, texts); }
};

}  // namespace velmor::test
