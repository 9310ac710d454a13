/*
 * Finds the user's base folders from XDG environment variables, then from HOME, unless an override
 * is active. The three base lookups share one process-wide record guarded by its mutex, and the
 * two program folders are built on top of them. Constructing an Override fills that record and
 * destroying it switches it off. No folder is created here or checked for existence.
 */
#include "platform/dirs.h"

#include <cstdlib>
#include <mutex>

namespace velmor::dirs {
namespace {

struct Overrides {
    std::mutex mutex;
    bool active = false;
    std::optional<std::filesystem::path> roaming;
    std::optional<std::filesystem::path> local;
    std::optional<std::filesystem::path> data;
};

Overrides& overrides() {
    static Overrides o;
    return o;
}

std::optional<std::filesystem::path> xdg(const char* variable, const char* fallback) {
    // A relative or empty value counts as unset: XDG_CONFIG_HOME=conf with HOME=/home/u gives
    // /home/u/.config.
    if (const char* value = std::getenv(variable); value && value[0] == '/') return std::filesystem::path(value);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') return std::filesystem::path(home) / fallback;
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> roaming_app_data() {
    auto& o = overrides();
    {
        std::lock_guard lock(o.mutex);
        // Returned even when empty, so an active override never falls through to the environment.
        if (o.active) return o.roaming;
    }
    return xdg("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> local_app_data() {
    auto& o = overrides();
    {
        std::lock_guard lock(o.mutex);
        if (o.active) return o.local;
    }
    return xdg("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> data_home() {
    auto& o = overrides();
    {
        std::lock_guard lock(o.mutex);
        if (o.active && o.data) return o.data;
    }
    return xdg("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> roaming_folder() {
    auto base = roaming_app_data();
    if (!base) return std::nullopt;
    return *base / "velmor-mail";
}

std::optional<std::filesystem::path> local_folder() {
    auto base = local_app_data();
    if (!base) return std::nullopt;
    return *base / "velmor-mail";
}

Override::Override(std::optional<std::filesystem::path> roaming, std::optional<std::filesystem::path> local,
                   std::optional<std::filesystem::path> data) {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    o.active = true;
    o.roaming = std::move(roaming);
    o.local = std::move(local);
    o.data = std::move(data);
}

Override::~Override() {
    auto& o = overrides();
    std::lock_guard lock(o.mutex);
    // Clearing the flag is enough: the stored paths are read only while it is set, and the next
    // Override replaces all three.
    o.active = false;
}

}  // namespace velmor::dirs
