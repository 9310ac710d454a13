#include "support/ui/display.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace velmor::test {
namespace {

enum class Display { unset, open, refused };

constexpr std::chrono::seconds refused_for(15);

// gtk_init_check counts GTK as initialised even when it could not open the display, and
// answers true from then on: a second try must open the display itself.
bool open_with_retries() {
    if (gtk_init_check() && gdk_display_get_default()) return true;
    // A loaded X server (or one resetting as its last client left) may refuse for a moment.
    const auto deadline = std::chrono::steady_clock::now() + refused_for;
    auto wait = std::chrono::milliseconds(100);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(wait);
        wait = std::min(wait * 2, std::chrono::milliseconds(1000));
        if (gdk_display_open(nullptr) && gdk_display_get_default()) return true;
    }
    return false;
}

Display open_display() {
    static const Display state = [] {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return Display::unset;
        if (!open_with_retries()) return Display::refused;
        adw_init();
        return Display::open;
    }();
    return state;
}

}  // namespace

bool display_available() {
    switch (open_display()) {
    case Display::open: return true;
    case Display::unset: return false;
    case Display::refused: break;
    }
    const char* name = std::getenv("DISPLAY");
    // A fatal failure: the caller's test body must not run without the display, even when the
    // caller goes on to skip (a failure beside a skip still runs the body).
    [name] {
        FAIL() << "could not open the display " << (name ? name : std::getenv("WAYLAND_DISPLAY")) << " (refused for "
               << refused_for.count() << " seconds; the X server's reason, if any, is in the output above)";
    }();
    return false;
}

}  // namespace velmor::test
