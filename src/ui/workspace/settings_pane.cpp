/*
 * Handlers here change the workspace's copy of a setting, write the same value to the settings
 * file, and notify so that the pane is drawn again from the new state. Saving a signature and
 * becoming the mailto handler run in the background instead and finish in a callback that gets the
 * workspace and a window back. For the proxy, save_manual_proxy checks the typed address and then
 * goes through set_proxy, which the system and direct choices use straight away.
 */
#include "ui/workspace/settings_pane.h"

#include <string>
#include <utility>

#include "config.h"
#include "desktop.h"
#include "proxy.h"
#include "ui/jobs.h"
#include "ui/jobs/settings.h"
#include "ui/kit/input.h"
#include "ui/workspace.h"

namespace velmor::ui::workspace {

using Cx = kit::Context<Workspace>;

// The new value is the opposite of the workspace's copy, not of what the file holds, so the file
// follows what the pane shows.
void flip_setting(config::Settings& settings, bool config::Settings::*field) {
    keep_setting(settings, field, !(settings.*field));
}

void subscribe_settings_inputs(Workspace& ws, Cx& cx) {
    // Wraps an action so that it runs on Enter alone and other input events pass without effect.
    // The action is a plain function pointer, so the lambdas given to it must capture nothing.
    auto on_enter = [](void (*act)(Workspace&, Cx&)) {
        return [act](Workspace& w, const kit::InputEvent& event, Cx& wcx) {
            if (event.kind == kit::InputEvent::Kind::submitted) act(w, wcx);
        };
    };
    auto save_proxy = [](Workspace& w, Cx& wcx) { save_manual_proxy(w, wcx); };
    auto connect = [](Workspace& w, Cx& wcx) { submit_webmail_connect(w, wcx); };
    ws.input_subscriptions.push_back(cx.subscribe<kit::InputEvent>(ws.settings_pane.proxy_input, on_enter(save_proxy)));
    ws.input_subscriptions.push_back(cx.subscribe<kit::InputEvent>(ws.webmail.address_input, on_enter(connect)));
    ws.input_subscriptions.push_back(cx.subscribe<kit::InputEvent>(ws.webmail.password_input, on_enter(connect)));
    ws.input_subscriptions.push_back(cx.subscribe<kit::InputEvent>(
        ws.webmail.code_input,
        [](Workspace& w, const kit::InputEvent& event, Cx& wcx) { on_webmail_code_input(w, event, wcx); }));
    ws.webmail.code_input.update(
        [](kit::TextInput& in, kit::Context<kit::TextInput>& icx) { in.set_purpose(kit::InputPurpose::digits, icx); });
}

void set_undo_seconds(Workspace& ws, std::uint32_t seconds, Cx& cx) {
    keep_setting(ws.settings, &config::Settings::undo_seconds, seconds);
    cx.notify();
}

void toggle_signature_new(Workspace& ws, Cx& cx) {
    flip_setting(ws.settings, &config::Settings::signature_new);
    cx.notify();
}

void toggle_signature_reply(Workspace& ws, Cx& cx) {
    flip_setting(ws.settings, &config::Settings::signature_reply);
    cx.notify();
}

namespace {

// Ends what save_signature began. The saving flag is cleared before the outcome is looked at,
// because the text field and the save button stay locked as long as it is set.
void apply_signatures_saved(Workspace& ws, std::expected<void, jmap::JmapError> result, kit::Window& win, Cx& cx) {
    ws.settings_pane.signature_saving = false;
    if (result) {
        win.push_toast(kit::toast_of(kit::Toast::Kind::success, std::string(ws.texts->signature_saved)));
        ws.load_identities(cx);
    } else if (result.error().kind() == jmap::JmapError::Kind::Refused) {
        // What was typed stays in the field; only a save that worked reloads it.
        const std::string& type = result.error().text();
        // Two refusal types have a text of their own; another type, say "tooLarge", gets the
        // general refusal text.
        const std::string_view text = type == "forbidden"       ? ws.texts->signature_forbidden
                                      : type == "unknownMethod" ? i18n::pane_texts(*ws.texts).signature_unchangeable
                                                                : ws.texts->signature_refused;
        win.push_toast(kit::toast_of(kit::Toast::Kind::error, std::string(text)));
    } else {
        ws.notify_mail_error(result.error(), win, cx);
    }
    cx.notify();
}

}  // namespace

// Needs a known identity; without one it returns before the flag is set, so nothing stays locked.
void save_signature(Workspace& ws, kit::Window& win, Cx& cx) {
    if (!ws.settings_pane.signature_identity) {
        win.push_toast(kit::toast_of(kit::Toast::Kind::error, std::string(ws.texts->error_no_identity)));
        return;
    }
    ws.settings_pane.signature_saving = true;
    // The identity's id and the text are read here, before the job starts, so the job itself needs
    // only the client and never reaches into the workspace.
    spawn_blocking_then(
        ws.client, ws.window, cx,
        [id = ws.settings_pane.signature_identity->id, text = ws.settings_pane.signature_input.read().text()](
            jmap::JmapClient& c) { return jobs::save_signatures_job(c, id, text); },
        [](Workspace& ws, jobs::SignatureResult result, kit::Window& w, Cx& wcx) {
            apply_signatures_saved(ws, std::move(result), w, wcx);
        })
        .detach();
    cx.notify();
}

void choose_remote_images_ask(Workspace& ws, bool ask, Cx& cx) {
    keep_setting(ws.settings, &config::Settings::remote_images_ask, ask);
    // Sent after the setting is kept, so a listener that reads the workspace's settings finds the
    // new value.
    cx.emit(WorkspaceEvent{WorkspaceEvent::RemoteImagesAskChanged{ask}});
    cx.notify();
}

// Turns the choice into the one string the settings hold: empty for the system's proxy, "direct"
// for none, otherwise the address. The manual flag and the error are reset even when that string
// is unchanged, so choosing the system's proxy again still closes an opened manual row.
void set_proxy(Workspace& ws, ProxyChoice choice, Cx& cx) {
    std::string text = choice.kind == ProxyChoice::Kind::System   ? std::string()
                       : choice.kind == ProxyChoice::Kind::Direct ? std::string("direct")
                                                                  : std::move(choice.address);
    ws.settings_pane.proxy_manual = choice.kind == ProxyChoice::Kind::Manual;
    ws.settings_pane.proxy_error.reset();
    if (text != ws.settings.proxy) {
        // Must come before the assignment below, since the old setting names the credentials to
        // forget.
        proxy::forget_proxy_credentials(ws.settings.proxy);
        ws.settings.proxy = text;
        config::Settings::update([&](config::Settings& s) { s.proxy = text; });
        ws.settings_pane.proxy_saved = true;
    }
    cx.notify();
}

// Only opens the row for typing; the saved proxy stays in force until save_manual_proxy succeeds.
void open_manual_proxy(SettingsPane& pane, Cx& cx) {
    pane.proxy_manual = true;
    pane.proxy_error.reset();
    cx.focus(pane.proxy_input.read().focus_handle());
    cx.notify();
}

void save_manual_proxy(Workspace& ws, Cx& cx) {
    const auto normalised = proxy::normalize_proxy_url(ws.settings_pane.proxy_input.read().text());
    if (!normalised) {
        ws.settings_pane.proxy_error = std::string(ws.texts->proxy_invalid);
        return cx.notify();
    }
    // The settings keep the address only; a user name and password go to the credential store.
    const bool typed_credentials = *normalised != proxy::redact_proxy_url(*normalised);
    // Read before proxy_setting_value runs, so that the comparison further down can tell whether
    // that call changed the stored credentials.
    const auto stored_before =
        typed_credentials ? proxy::stored_proxy_credentials(proxy::redact_proxy_url(*normalised)) : std::nullopt;
    auto kept = proxy::proxy_setting_value(*normalised, ws.settings.proxy);
    if (!kept) {
        ws.settings_pane.proxy_error = std::string(ws.texts->proxy_needs_keychain);
        return cx.notify();
    }
    // New credentials for the same address are used from the next start too.
    if (typed_credentials && proxy::stored_proxy_credentials(*kept) != stored_before)
        ws.settings_pane.proxy_saved = true;
    kit::set_input_text(ws.settings_pane.proxy_input, *kept);
    set_proxy(ws, {ProxyChoice::Kind::Manual, std::move(*kept)}, cx);
}

void apply_proxy_text(SettingsPane& pane, std::optional<std::string> text, Cx& cx) {
    pane.system_proxy_text = std::move(text);
    cx.notify();
}

// Turning this on starts a check at once from a cleared state; turning it off only writes the
// setting.
void toggle_notify_new_mail(Workspace& ws, Cx& cx) {
    flip_setting(ws.settings, &config::Settings::notify_new_mail);
    if (ws.settings.notify_new_mail) {
        // The next check looks one day back, and a running one is dropped.
        ws.live.new_mail_since.reset();
        ws.live.new_mail_task.reset();
        ws.live.new_mail_recheck = false;
        ws.check_new_mail(cx);
    }
    cx.notify();
}

void toggle_unread_badge(Workspace& ws, Cx& cx) {
    flip_setting(ws.settings, &config::Settings::unread_badge);
    const model::Folder* inbox = ws.folder_with_role(model::FolderRole::Inbox);
    // Sent for both directions of the toggle, after the flip, with 0 when no inbox is known.
    cx.emit(WorkspaceEvent{WorkspaceEvent::UnreadCount{inbox ? inbox->unread_threads : 0}});
    cx.notify();
}

void toggle_keep_offline(Workspace& ws, Cx& cx) {
    const bool keep = !ws.settings.keep_offline;
    config::Settings::update([keep](config::Settings& s) { s.keep_offline = keep; });
    // The root view sets the new value in every workspace, this one included.
    cx.emit(WorkspaceEvent{WorkspaceEvent::KeepOfflineChanged{keep}});
}

void set_read_receipt_request(Workspace& ws, bool checked, Cx& cx) {
    ws.settings.read_receipt_request = checked;
    config::Settings::update([checked](config::Settings& s) { s.read_receipt_request = checked; });
    cx.notify();
}

void open_default_app_settings(kit::Window& win, Cx& cx) {
    // A true result from the desktop call means failure, so it is negated and `made` is true on
    // success. The window is held weakly, so the pending work does not keep it alive.
    await_then(run_blocking([] { return !desktop::make_default_mailto_handler(); }),
               kit::WindowHandle(kit::weak_window(&win)), cx,
               [](Workspace& ws, bool made, kit::Window& w, Cx&) {
                   const auto& p = i18n::pane_texts(*ws.texts);
                   w.push_toast(made ? kit::toast_of(kit::Toast::Kind::success, std::string(p.now_default_mail_app))
                                     : kit::toast_of(kit::Toast::Kind::error, std::string(p.default_mail_app_failed)));
               })
        .detach();
}

}  // namespace velmor::ui::workspace
