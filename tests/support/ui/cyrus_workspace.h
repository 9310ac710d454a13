#pragma once
// A mailbox's workspace signed in to the Cyrus peer and mounted as the root of a headless
// window, with the loop that waits for its jobs.
#include <memory>

#include "i18n.h"
#include "support/cyrus.h"
#include "support/ui/kit_testing.h"
#include "support/ui/main_loop.h"
#include "ui/workspace.h"

namespace velmor::test {

class CyrusWorkspaceTest : public SignedInCyrusTest {
protected:
    // Opens the window with a workspace over `client`; its loads start on the next turns.
    void mount_workspace(const i18n::Texts& texts = i18n::english_texts) {
        window = kit.app.open_window({});
        {
            ui::kit::App::WindowScope scope(kit.app, window.get());
            ws = kit.make<ui::Workspace>(
                [&](ui::kit::Context<ui::Workspace>& cx) { return ui::Workspace(client, texts, cx); });
        }
        window->set_root(ws);
    }
    const ui::Workspace& state() const { return ws.read(); }
    template <class Pred>
    void run_until(Pred done) {
        loop.run_until_with(kit, done);
    }
    // As `run_until`, for what other threads change without waking the loop.
    template <class Pred>
    void run_until_polled(Pred done) {
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return done();
        });
    }

    MainLoop loop;
    ui::kit::test::TestApp kit;
    std::shared_ptr<ui::kit::Window> window;
    ui::kit::Entity<ui::Workspace> ws;
};

}  // namespace velmor::test
