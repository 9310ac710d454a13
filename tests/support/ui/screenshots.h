#pragma once
// Screenshots of interface tests, for review: written to $VELMOR_SCREENSHOT_DIR, else to the
// folder "screenshots" under the working folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "ui/kit/window.h"

namespace velmor::test {

std::filesystem::path screenshot_path(std::string_view name);

// Renders the window in the light and then the dark theme and writes "STEM-light.png" and
// "STEM-dark.png"; the light theme is in force again afterwards. False when one failed.
bool save_themed_screenshots(ui::kit::App& app, ui::kit::Window& window, std::string_view stem);

}  // namespace velmor::test
