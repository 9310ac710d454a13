#pragma once
// The program's own icons: 34 line drawings compiled into the executable as a GResource and
// served to the kit ahead of the kit's own bundle, which answers every other path.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/kit/assets.h"

namespace velmor::ui {

// The asset paths of the own icons, in listing order.
inline constexpr std::array<std::string_view, 34> icon_asset_paths{
    "icons/alarm-clock.svg",   "icons/archive.svg",
    "icons/bell-ring.svg",     "icons/brush-cleaning.svg",
    "icons/check.svg",         "icons/chevron-left.svg",
    "icons/chevron-right.svg", "icons/clock.svg",
    "icons/ellipsis.svg",      "icons/external-link.svg",
    "icons/file-down.svg",     "icons/file-text.svg",
    "icons/folder.svg",        "icons/folder-input.svg",
    "icons/folder-plus.svg",   "icons/inbox.svg",
    "icons/log-out.svg",       "icons/mail.svg",
    "icons/mail-open.svg",     "icons/octagon-alert.svg",
    "icons/paperclip.svg",     "icons/refresh-cw.svg",
    "icons/reply.svg",         "icons/reply-all.svg",
    "icons/forward.svg",       "icons/search.svg",
    "icons/send.svg",          "icons/settings.svg",
    "icons/shield-ban.svg",    "icons/square-pen.svg",
    "icons/star.svg",          "icons/star-off.svg",
    "icons/trash.svg",         "icons/x.svg",
};

// The own paths that begin with `prefix` (an empty prefix matches all), in table order.
std::vector<std::string> list_asset_paths(std::string_view prefix);

class IconAssets final : public kit::AssetSource {
public:
    // An own path (exact bytes) gives its embedded SVG; "" gives no asset; anything else goes
    // to the kit's bundle.
    std::expected<std::optional<std::string_view>, std::string> load(std::string_view path) const override;
    // The own matches first, then the kit's further matches in the kit's order.
    std::expected<std::vector<std::string>, std::string> list(std::string_view prefix) const override;
};

}  // namespace velmor::ui
