#pragma once
// A mailbox's workspace mounted as the root of a headless window, over the fake JMAP server or
// a client of the test's own; and the ways a test acts on it and waits for it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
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

// A workspace over a given client, mounted as the root of a headless window, with the loop that
// waits for it and the ways a test acts on it; the fixtures over the fake server and over the
// Cyrus peer both hold one.
class WorkspaceMount {
public:
    // Opens the window with a workspace over `client` as its root; the workspace starts its
    // loads on the next turns of the loop.
    void mount(std::shared_ptr<jmap::JmapClient> client, const i18n::Texts& texts = i18n::english_texts) {
        window = kit.app.open_window({});
        ui::kit::App::WindowScope scope(kit.app, window.get());
        ws = kit.make<ui::Workspace>(
            [&](ui::kit::Context<ui::Workspace>& cx) { return ui::Workspace(std::move(client), texts, cx); });
        window->set_root(ws);
    }

    const ui::Workspace& state() const { return ws.read(); }
    // The conversations of the list, top first, and the texts of the toasts shown.
    std::vector<std::string> threads() const {
        std::vector<std::string> out;
        for (const auto& row : state().list.rows) out.push_back(row.thread_id);
        return out;
    }
    std::vector<std::string> toasts() const {
        std::vector<std::string> out;
        for (const auto& toast : window->toasts()) out.push_back(toast.text);
        return out;
    }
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
    // As `run_until`, for what other threads change without waking the loop.
    template <class Pred>
    void run_until_polled(Pred done) {
        loop.run_until_polled([&] {
            kit.run_until_idle();
            return done();
        });
    }
    // Until the list is loaded, every change has answered and every job has ended. A job's last
    // step may end on its worker, which wakes no loop, so the loop also looks every few ms.
    void settle() {
        run_until_polled([&] {
            return state().list.list_loaded() && state().list.changes_in_flight.count() == 0 &&
                   ui::jobs_in_flight() == 0;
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

    MainLoop loop;
    ui::kit::test::TestApp kit;
    std::shared_ptr<ui::kit::Window> window;
    ui::kit::Entity<ui::Workspace> ws;
};

// The fake JMAP server with the test's private settings folders and in-memory credential store:
// a base made before the workspace and dropped after it, so that nothing the workspace does as
// it goes reaches the user's folders.
struct FakeServerHome {
    FakeServerHome() { store->clear(); }
    ~FakeServerHome() { store->clear(); }
    FakeServerHome(const FakeServerHome&) = delete;
    FakeServerHome& operator=(const FakeServerHome&) = delete;

    // The interface language of the next `mount`.
    const i18n::Texts* texts = &i18n::english_texts;
    TempDir temp;
    dirs::Override dirs{temp / "roaming", temp / "local"};
    std::shared_ptr<credentials::MemoryBackend> store = memory_credentials();
    FakeJmapServer server;
    std::shared_ptr<jmap::JmapClient> client;
};

// A mailbox's workspace over the fake JMAP server.
class MountedWorkspace : public ::testing::Test, public FakeServerHome, public WorkspaceMount {
protected:
    // Mounts the workspace over a new client of the server, in the language `texts` names.
    void mount() {
        client = client_for(server);
        WorkspaceMount::mount(client, *texts);
    }
};

}  // namespace velmor::test
