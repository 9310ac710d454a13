#pragma once
// A workspace shown in a real window under Xvfb: an app on the GLib loop with the native
// toolkit, the default keys, the icons and the light theme, and the workspace made in the
// window's scope as the main window makes it. Ending it closes the window and waits for the jobs that still hold the
// mailbox's client, so the fake server the client talks to must outlive it.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "i18n.h"
#include "jmap/session.h"
#include "ui/kit/entity.h"
#include "ui/kit/executor.h"
#include "ui/kit/window.h"
#include "ui/workspace.h"

namespace velmor::test {

class NativeWorkspace {
public:
    // `set_root` puts what the window shows; by default the workspace itself.
    NativeWorkspace(std::shared_ptr<jmap::JmapClient> client, std::string title, int width, int height,
                    const i18n::Texts& texts = i18n::english_texts,
                    const std::function<void(NativeWorkspace&)>& set_root = {});
    ~NativeWorkspace();
    NativeWorkspace(const NativeWorkspace&) = delete;
    NativeWorkspace& operator=(const NativeWorkspace&) = delete;

    // The widget of the element with that id; nullptr when none is mounted.
    GtkWidget* widget(std::string_view id) const;
    bool mounted(std::string_view id) const { return widget(id) != nullptr; }
    // Runs the loop until the window has drawn `n` more frames.
    bool frames(int n = 3) const;
    // Scrolls the scrolled area `scroll_id` until the widget stands in its upper half, then
    // `reveal_across`; false when the area is not mounted, does not hold the widget or did not
    // draw.
    bool reveal(std::string_view scroll_id, GtkWidget* target) const;
    // Scrolls each area around the widget that scrolls sideways, as a user drags its bar, until
    // the widget shows whole across it where it can, or, where the widget is the wider, its
    // start or its `end`; false when one did not draw.
    bool reveal_across(GtkWidget* target, bool end = false) const;
    // Shows a toast that stays until dismissed, waits until it has slid in, and fails when its
    // pill meets the widget `controls` (what holds a pane's controls) or leaves the strip
    // `strip` below it.
    ::testing::AssertionResult toast_on_strip(std::string text, std::string_view controls,
                                              std::string_view strip) const;

    std::shared_ptr<jmap::JmapClient> client;
    std::unique_ptr<ui::kit::GlibExecutor> executor;
    std::unique_ptr<ui::kit::App> app;
    std::shared_ptr<ui::kit::Window> window;
    ui::kit::Entity<ui::Workspace> ws;
};

// The texts of every label inside the widget, joined.
std::string label_texts(GtkWidget* widget);

}  // namespace velmor::test
