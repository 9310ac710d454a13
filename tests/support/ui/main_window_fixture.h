#pragma once
// A test of the program's main window in this process: the app on the GLib loop, the window
// opened as the program opens it (without a GtkApplication), and the channel a second start of
// the program writes its requests to. Skipped without a display.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

#include "i18n.h"
#include "instance.h"
#include "support/ui/display.h"
#include "support/ui/pump.h"
#include "ui/app.h"
#include "ui/kit/entity.h"
#include "ui/kit/executor.h"
#include "ui/kit/window.h"
#include "ui/main_window.h"

namespace velmor::test {

class MainWindowTest : public ::testing::Test {
protected:
    // A fixture that adds its own set-up calls this first and returns when `IsSkipped()`.
    void SetUp() override { VELMOR_REQUIRE_DISPLAY(); }
    void TearDown() override {
        if (app)
            for (auto& w : app->windows()) w->close();
        window.reset();
        app.reset();
        executor.reset();
        pump_ready();
    }

    // The app, which calls `quit` where the program would end its loop, and the request
    // channel; requests sent before `open_window` wait for the window.
    void start_app(std::function<void()> quit = [] {}) {
        executor = std::make_unique<ui::kit::GlibExecutor>();
        app = std::make_unique<ui::kit::App>(*executor);
        app->set_quit_loop(std::move(quit));
        auto [tx, rx] = channel::unbounded<instance::AppRequest>();
        sender.emplace(tx);
        requests_.emplace(std::move(rx));
    }
    void open_window(const i18n::Texts& texts = i18n::english_texts) {
        window = ui::open_main_window(*app, nullptr, texts, std::move(*requests_));
        requests_.reset();
        ASSERT_TRUE(window);
    }

    std::unique_ptr<ui::kit::GlibExecutor> executor;
    std::unique_ptr<ui::kit::App> app;
    std::optional<instance::RequestSender> sender;
    std::shared_ptr<ui::kit::Window> window;

private:
    std::optional<ui::RequestReceiver> requests_;
};

}  // namespace velmor::test
