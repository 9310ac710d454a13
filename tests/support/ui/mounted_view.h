#pragma once
// A kit app on the GLib loop that shows one view of type V in a real window, for the kit's
// interface tests under Xvfb (they skip without a display).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "support/ui/display.h"
#include "support/ui/pump.h"
#include "ui/kit/native.h"

namespace velmor::test {

template <class V>
class MountedView : public ::testing::Test {
protected:
    // Makes the app (light theme), the view and its window; false without a display.
    bool mount(const std::function<V(ui::kit::Context<V>&)>& make, ui::kit::WindowOptions options = {},
               std::vector<ui::kit::KeyBinding> bindings = {}) {
        if (!display_available()) return false;
        executor = std::make_unique<ui::kit::GlibExecutor>();
        app = std::make_unique<ui::kit::App>(*executor);
        ui::kit::init_native(*app);
        ui::kit::force_appearance(*app, ui::kit::Appearance::light);
        app->bind_keys(std::move(bindings));
        view = app->template make<V>(make);
        window = app->open_window(std::move(options));
        window->set_root(view);
        ui::kit::show_native(*window);
        return true;
    }
    void TearDown() override {
        if (window) window->close();
        window.reset();
        view = {};
        app.reset();
        executor.reset();
        pump_ready();
    }
    GtkWidget* widget(std::string_view id) { return ui::kit::mounted_widget(*window, id); }
    bool frames(int n = 3) { return pump_render_and_frames(*window, n); }

    std::unique_ptr<ui::kit::GlibExecutor> executor;
    std::unique_ptr<ui::kit::App> app;
    ui::kit::Entity<V> view;
    std::shared_ptr<ui::kit::Window> window;
};

}  // namespace velmor::test
