#include "support/ui/display.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace velmor::test {

bool display_available() {
    static const bool available = [] {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
        // A loaded display may refuse a connection for a moment: ask again before giving up.
        bool ready = gtk_init_check();
        for (int attempt = 0; !ready && attempt < 10; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ready = gtk_init_check();
        }
        if (!ready) return false;
        adw_init();
        return true;
    }();
    return available;
}

}  // namespace velmor::test
