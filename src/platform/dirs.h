#pragma once
// The user's folders: the "roaming" settings folder (XDG config home) and the "local" data
// folder (XDG cache home). Tests point them at temporary folders with `Override`.
#include <filesystem>
#include <optional>

namespace velmor::dirs {

// $XDG_CONFIG_HOME, else ~/.config; nothing when neither can be found.
std::optional<std::filesystem::path> roaming_app_data();
// $XDG_CACHE_HOME, else ~/.cache.
std::optional<std::filesystem::path> local_app_data();

// $XDG_DATA_HOME, else ~/.local/share (desktop entries live in its "applications" folder).
std::optional<std::filesystem::path> data_home();

// The program's own folder in each: ".../velmor-mail".
std::optional<std::filesystem::path> roaming_folder();
std::optional<std::filesystem::path> local_folder();

class Override {
public:
    // An empty optional makes the folder unavailable; `data` left empty keeps the real one.
    Override(std::optional<std::filesystem::path> roaming, std::optional<std::filesystem::path> local,
             std::optional<std::filesystem::path> data = std::nullopt);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;
};

}  // namespace velmor::dirs
