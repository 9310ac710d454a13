#pragma once
// The settings pane's handlers: each setting written to the workspace and the settings file,
// and the inputs of the pane that answer keys; the pane's drawing is workspace/settings_view.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "config.h"
#include "model.h"
#include "ui/kit/entity.h"
#include "ui/kit/input.h"

namespace velmor::ui {
class Workspace;

// The proxy choice of the settings pane; `Manual` carries the normalised address.
struct ProxyChoice {
    enum class Kind : std::uint8_t { System, Direct, Manual };
    Kind kind = Kind::System;
    std::string address;

    bool operator==(const ProxyChoice&) const = default;
};
}  // namespace velmor::ui

namespace velmor::ui::kit {
class Window;
}  // namespace velmor::ui::kit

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

void set_undo_seconds(Workspace& ws, std::uint32_t seconds, kit::Context<Workspace>& cx);
void toggle_signature_new(Workspace& ws, kit::Context<Workspace>& cx);
void toggle_signature_reply(Workspace& ws, kit::Context<Workspace>& cx);
// Saves the signature text on the sending identity in the background.
void save_signature(Workspace& ws, kit::Window& window, kit::Context<Workspace>& cx);
// The pane's remote-images choice: saved and reported, also when it did not change.
void choose_remote_images_ask(Workspace& ws, bool ask, kit::Context<Workspace>& cx);
void set_proxy(Workspace& ws, ProxyChoice choice, kit::Context<Workspace>& cx);
void open_manual_proxy(SettingsPane& pane, kit::Context<Workspace>& cx);
void save_manual_proxy(Workspace& ws, kit::Context<Workspace>& cx);
// The system's proxy, found in the background at the start.
void apply_proxy_text(SettingsPane& pane, std::optional<std::string> text, kit::Context<Workspace>& cx);
void toggle_notify_new_mail(Workspace& ws, kit::Context<Workspace>& cx);
void toggle_unread_badge(Workspace& ws, kit::Context<Workspace>& cx);
void toggle_keep_offline(Workspace& ws, kit::Context<Workspace>& cx);
void set_read_receipt_request(Workspace& ws, bool checked, kit::Context<Workspace>& cx);
// Makes the program the desktop's handler of mailto links, and says how that went.
void open_default_app_settings(kit::Window& window, kit::Context<Workspace>& cx);

}  // namespace velmor::ui::workspace
