/*
 * Saves a window as one picture per theme, switching the whole app's appearance and letting the
 * window redraw before each capture. File names come from the stem and the theme.
 */
#include "support/ui/screenshots.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/ui/pump.h"
#include "ui/kit/native.h"

namespace velmor::test {

std::filesystem::path screenshot_path(std::string_view name) {
    const char* dir = std::getenv("VELMOR_SCREENSHOT_DIR");
    std::filesystem::path out = dir ? dir : std::filesystem::current_path() / "screenshots";
    // A folder that is already there is no error; one that cannot be made throws.
    std::filesystem::create_directories(out);
    return out / name;
}

bool save_themed_screenshots(ui::kit::App& app, ui::kit::Window& window, std::string_view stem) {
    namespace kit = ui::kit;
    bool saved = true;
    for (auto appearance : {kit::Appearance::light, kit::Appearance::dark}) {
        kit::force_appearance(app, appearance);
        // Without this wait the picture could still show the theme before.
        if (!pump_until([&] { return !window.render_scheduled(); })) return false;
        if (!pump_frames(GTK_WIDGET(kit::native_window(window)), 3)) return false;
        const std::string name = std::string(stem) + (appearance == kit::Appearance::dark ? "-dark.png" : "-light.png");
        auto written = kit::save_png(window, screenshot_path(name));
        if (!written) {
            ADD_FAILURE() << name << ": " << written.error();
            // The loop goes on, so a failed light picture does not cost the dark one.
            saved = false;
        }
    }
    kit::force_appearance(app, kit::Appearance::light);
    return saved;
}

}  // namespace velmor::test
