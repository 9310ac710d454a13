#pragma once
// A workspace over the fake JMAP server in a real window on the GLib loop, as the program
// shows it, for interface tests under Xvfb.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "i18n.h"
#include "support/fake_jmap.h"
#include "support/ui/pump.h"
#include "ui/icons.h"
#include "ui/kit/native.h"
#include "ui/workspace.h"

namespace velmor::test {

class NativeWorkspace : public ::testing::Test {
protected:
    // Opens the window (light theme) with a workspace over `client`, made in the window's scope
    // as the root view makes it, so that its loads apply there. `set_root` puts what the window
    // shows; by default the workspace itself.
    void open(std::string title, int width, int height, const std::function<void()>& set_root = {}) {
        executor = std::make_unique<ui::kit::GlibExecutor>();
        app = std::make_unique<ui::kit::App>(*executor);
        ui::kit::init_native(*app);
        ui::kit::set_asset_source(std::make_shared<ui::IconAssets>());
        ui::kit::force_appearance(*app, ui::kit::Appearance::light);
        ui::kit::WindowOptions options;
        options.title = std::move(title);
        options.width = width;
        options.height = height;
        window = app->open_window(std::move(options));
        ui::kit::App::WindowScope scope(*app, window.get());
        ws = app->make<ui::Workspace>(
            [&](ui::kit::Context<ui::Workspace>& cx) { return ui::Workspace(client, i18n::english_texts, cx); });
        if (set_root) set_root();
        else window->set_root(ws);
        ui::kit::show_native(*window);
    }
    void TearDown() override {
        if (window) window->close();
        window.reset();
        ws = {};
        // The jobs still running hold the client; the fake server must outlive their requests.
        EXPECT_TRUE(pump_until([&] { return client.use_count() == 1; }));
        app.reset();
        executor.reset();
        pump_ready();
    }

    FakeJmapServer server;
    std::shared_ptr<jmap::JmapClient> client;
    std::unique_ptr<ui::kit::GlibExecutor> executor;
    std::unique_ptr<ui::kit::App> app;
    ui::kit::Entity<ui::Workspace> ws;
    std::shared_ptr<ui::kit::Window> window;
};

}  // namespace velmor::test
