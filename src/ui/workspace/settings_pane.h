#pragma once
// The settings pane's handlers: each setting written to the workspace and the settings file,
// and the inputs of the pane that answer keys. The handlers are members of `Workspace`
// (src/ui/workspace.h), defined in settings_pane.cpp; the pane's drawing is workspace/settings_view.
#include <optional>
#include <string>
#include <type_traits>

#include "config.h"
#include "model.h"
#include "ui/kit/entity.h"
#include "ui/kit/input.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

// The settings pane's own state: the signature, the proxy and the update check.
struct SettingsPane {
    // The sending identity whose signature the pane edits, when one is known.
    std::optional<model::Identity> signature_identity;
    kit::Entity<kit::TextInput> signature_input;
    bool signature_saving = false;
    kit::Entity<kit::TextInput> proxy_input;
    bool proxy_manual = false;
    std::optional<std::string> proxy_error;
    // A proxy change was saved: it applies from the next start.
    bool proxy_saved = false;
    // The system's proxy as found once per process; none when none was found.
    std::optional<std::string> system_proxy_text;
    // A manual update check runs.
    bool update_checking = false;
};

// Sets one of the workspace's settings, and the same in the settings file.
template <class T>
void keep_setting(config::Settings& settings, T config::Settings::*field, std::type_identity_t<T> value) {
    settings.*field = value;
    config::Settings::update([field, value](config::Settings& stored) { stored.*field = value; });
}

// Turns one of the workspace's on/off settings over, and the same in the settings file.
void flip_setting(config::Settings& settings, bool config::Settings::*field);

// Enter in the manual proxy input saves it, Enter in the WebMail address or password input
// connects, and every event of the code input goes to its filter (from the constructor).
void subscribe_settings_inputs(Workspace& ws, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
