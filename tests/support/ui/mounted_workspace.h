#pragma once
// A mailbox's workspace mounted as the root of a headless window over the fake JMAP server,
// with its settings folders private to the test and an in-memory credential store; and the
// ways a test acts on it and waits for it.
#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "i18n.h"
#include "platform/credentials.h"
#include "platform/dirs.h"
#include "support/credentials.h"
#include "support/fake_jmap.h"
#include "support/temp_dir.h"
#include "support/ui/kit_testing.h"
#include "support/ui/main_loop.h"
#include "ui/jobs.h"
#include "ui/workspace.h"

namespace velmor::test {

// The events a workspace emitted.
struct WorkspaceEventLog {
    std::vector<ui::WorkspaceEvent> events;
    ui::kit::Subscription subscription;
};

class MountedWorkspace : public ::testing::Test {
protected:
    MountedWorkspace() { store->clear(); }
    ~MountedWorkspace() override { store->clear(); }

    // Opens the window with a workspace over the server as its root; the workspace starts its
    // loads on the next turns of the loop.
    void mount() {
        client = client_for(server);
        window = kit.app.open_window({});
        ui::kit::App::WindowScope scope(kit.app, window.get());
        ws = kit.make<ui::Workspace>(
            [&](ui::kit::Context<ui::Workspace>& cx) { return ui::Workspace(client, *texts, cx); });
        window->set_root(ws);
    }

    const ui::Workspace& state() const { return ws.read(); }
    // Records what the mounted workspace emits from now on.
    ui::kit::Entity<WorkspaceEventLog> log_events() {
        return kit.make<WorkspaceEventLog>([&](ui::kit::Context<WorkspaceEventLog>& cx) {
            WorkspaceEventLog log;
            log.subscription = cx.subscribe<ui::WorkspaceEvent>(
                ws, [](WorkspaceEventLog& l, const ui::WorkspaceEvent& e, auto&) { l.events.push_back(e); });
            return log;
        });
    }
    // Runs `f(workspace, cx)` inside an update of the workspace, then what it made ready.
    template <class F>
    void act(F f) {
        ws.update_in(window.get(), [&](ui::Workspace& w, ui::kit::Context<ui::Workspace>& cx) { f(w, cx); });
        kit.run_until_idle();
    }
    template <class Pred>
    void run_until(Pred done) {
        loop.run_until_with(kit, done);
    }
    // Until the list is loaded, every change has answered and every job has ended. A job's last
    // step may end on its worker, which wakes no loop, so the loop also looks every few ms.
    void settle() {
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return state().list_loaded && state().changes_in_flight.count() == 0 && ui::jobs_in_flight() == 0;
        });
    }

    // Gestures on the window's tree, each followed by the render it asks for.
    bool click(std::string_view id) {
        const bool done = ui::kit::test::click(*window, id);
        kit.run_until_idle();
        return done;
    }
    bool type(std::string_view id, std::string_view text) {
        const bool done = ui::kit::test::type(*window, id, text);
        kit.run_until_idle();
        return done;
    }
    // Types the text and presses Enter.
    bool enter(std::string_view id, std::string_view text) {
        const bool done = ui::kit::test::type(*window, id, text) && ui::kit::test::submit(*window, id);
        kit.run_until_idle();
        return done;
    }

    // The interface language of the next `mount`.
    const i18n::Texts* texts = &i18n::english_texts;
    MainLoop loop;
    ui::kit::test::TestApp kit;
    TempDir temp;
    dirs::Override dirs{temp / "roaming", temp / "local"};
    std::shared_ptr<credentials::MemoryBackend> store = memory_credentials();
    FakeJmapServer server;
    std::shared_ptr<jmap::JmapClient> client;
    std::shared_ptr<ui::kit::Window> window;
    ui::kit::Entity<ui::Workspace> ws;
};

}  // namespace velmor::test
