/*
 * Serves icon bytes from a table built out of the executable's resource, and falls back to the
 * kit's bundle for the rest. The table shares its indices with icon_asset_paths: slot i holds the
 * bytes of path i. Loading goes through the table, while listing reads just the path array, so a
 * path is listed even when its bytes were not found.
 */
#include "ui/icons.h"

#include <gio/gio.h>

#include <algorithm>

extern "C" {
void velmor_icons_register_resource(void);
GResource* velmor_icons_get_resource(void);
}

namespace velmor::ui {

namespace {

constexpr std::string_view resource_prefix = "/com/tamsel/mail/";

// The compiled-in bytes of each own icon, resolved once; the GResource data is static, so the
// views stay valid for the life of the process and a load copies nothing.
const std::array<std::string_view, icon_asset_paths.size()>& embedded_icons() {
    // The first caller builds the table; callers on other threads wait until it is complete.
    static const auto table = [] {
        std::array<std::string_view, icon_asset_paths.size()> out{};
        velmor_icons_register_resource();
        GResource* resource = velmor_icons_get_resource();
        for (std::size_t i = 0; i < icon_asset_paths.size(); ++i) {
            // The prefix ends in a slash and the table's paths start without one, so plain joining
            // gives an absolute resource path.
            const std::string path = std::string(resource_prefix) + std::string(icon_asset_paths[i]);
            GBytes* bytes = g_resource_lookup_data(resource, path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
            // A missing entry keeps its empty view, which load treats as no own icon and passes on
            // to the kit.
            if (!bytes) continue;
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            out[i] = std::string_view(data, size);
            // The bytes wrap the executable's static data: dropping the wrapper keeps them.
            g_bytes_unref(bytes);
        }
        return out;
    }();
    return table;
}

}  // namespace

std::vector<std::string> list_asset_paths(std::string_view prefix) {
    std::vector<std::string> out;
    for (std::string_view path : icon_asset_paths)
        if (path.starts_with(prefix)) out.emplace_back(path);
    return out;
}

std::expected<std::optional<std::string_view>, std::string> IconAssets::load(std::string_view path) const {
    if (path.empty()) return std::nullopt;
    const auto& icons = embedded_icons();
    for (std::size_t i = 0; i < icon_asset_paths.size(); ++i)
        if (icon_asset_paths[i] == path && !icons[i].empty()) return icons[i];
    return kit::kit_assets().load(path);
}

std::expected<std::vector<std::string>, std::string> IconAssets::list(std::string_view prefix) const {
    auto kit_paths = kit::kit_assets().list(prefix);
    // A kit failure fails the whole listing, even when own paths match.
    if (!kit_paths) return std::unexpected(kit_paths.error());
    auto out = list_asset_paths(prefix);
    // Fixed before appending, so each kit path is compared with the own matches alone. With 2 own
    // matches and 3 kit paths, one of them shared, the result has 4.
    const std::size_t own = out.size();
    for (auto& path : *kit_paths)
        if (std::find(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(own), path) ==
            out.begin() + static_cast<std::ptrdiff_t>(own))
            out.push_back(std::move(path));
    return out;
}

}  // namespace velmor::ui
