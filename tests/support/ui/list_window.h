#pragma once
// A workspace over the fake server whose conversation list column is the root of a headless
// window. The workspace's own loads are never applied: a test sets the list state by hand.
#include <gtest/gtest.h>

#include <memory>

#include "i18n.h"
#include "support/fake_jmap.h"
#include "support/ui/kit_testing.h"
#include "support/ui/list_host.h"
#include "support/ui/main_loop.h"
#include "ui/workspace.h"

namespace velmor::test {

class ListWindow : public ::testing::Test {
protected:
    ListWindow() {
        auto client = client_for(server);
        client->session_username = "me@example.test";
        ws = kit.make<ui::Workspace>(
            [&](ui::kit::Context<ui::Workspace>& cx) { return ui::Workspace(client, i18n::english_texts, cx); });
        host = kit.make<ListHost>([&](ui::kit::Context<ListHost>&) { return ListHost{ws}; });
        window = kit.open(host);
    }

    const ui::Workspace& w() const { return ws.read(); }

    MainLoop loop;
    FakeJmapServer server;
    ui::kit::test::TestApp kit;
    ui::kit::Entity<ui::Workspace> ws;
    ui::kit::Entity<ListHost> host;
    std::shared_ptr<ui::kit::Window> window;
};

}  // namespace velmor::test
