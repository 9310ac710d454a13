#include "support/ui/display.h"

#include <adwaita.h>
#include <gtk/gtk.h>

#include <cstdlib>

namespace velmor::test {

bool display_available() {
    static const bool available = [] {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return false;
        if (!gtk_init_check()) return false;
        adw_init();
        return true;
    }();
    return available;
}

}  // namespace velmor::test
