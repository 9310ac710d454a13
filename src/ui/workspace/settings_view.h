#pragma once
// The settings pane as drawn: its sections rebuilt from the workspace at every render, and the
// pure rules behind what they show. Every click goes to a handler of workspace/settings_pane.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "i18n.h"
#include "ui/kit/element.h"
#include "ui/kit/theme.h"
#include "ui/workspace/settings_pane.h"

namespace velmor::ui::workspace {

// The undo delays offered, in seconds; 0 reads "Off".
inline constexpr std::array<std::uint32_t, 5> undo_delays = {0, 5, 10, 20, 30};

// The proxy choice a `proxy` setting shows: empty for the system's, exactly "direct" (trimmed)
// for none, an acceptable proxy address for a manual one; anything else shows the system's.
ProxyChoice::Kind shown_proxy_choice(std::string_view proxy_setting);

// One button per delay, in the table's order, the workspace's delay chosen.
std::vector<kit::Element> undo_delay_choices(const Workspace& ws, kit::Context<Workspace>& cx);

// The pane itself: the undo delay, the signature, images, proxy, further settings and WebMail.
kit::Element render_settings_pane(Workspace& ws, const kit::Theme& theme, kit::Context<Workspace>& cx);

// The system-proxy line: none found, or the proxy without its user information.
std::string system_proxy_line(const i18n::Texts& texts, const std::optional<std::string>& proxy);

}  // namespace velmor::ui::workspace
