#pragma once
// The event side of a mounted node: GTK controllers that turn pointer, key, scroll and drag
// events into the element's handlers, each run inside the window's scope and guarded.
#include <functional>

#include "ui/kit/executor.h"
#include "ui/kit/mount.h"
#include "ui/kit/window.h"

namespace velmor::ui::kit {

template <class F>
void guarded(F&& f) {
    run_guarded(std::function<void()>(std::ref(f)));
}

template <class E>
void call(Node* node, const Handler<E>& handler, const E& event) {
    if (!handler || !node) return;
    Window& window = *node->window;
    auto h = handler;  // the handler may re-render and replace the node's element
    guarded([&] {
        App::WindowScope scope(window.app(), &window);
        h(event, window);
    });
}

// The Menu key or Shift+F10: opens, under its element, the context menu of the focused element
// or of the nearest element around it that has one, or else the menu of the element that the
// nearest one around it names as its menu-key target (found from `root`). False when none opens.
bool open_context_menu_of_focus(GtkWidget* focus, Node* root);

// Adds the controllers the node's element needs now (once each; they read the element live).
void ensure_controllers(Node& node);

}  // namespace velmor::ui::kit
