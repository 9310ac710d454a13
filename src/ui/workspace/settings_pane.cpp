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

void flip_setting(config::Settings& settings, bool config::Settings::*field) {
    keep_setting(settings, field, !(settings.*field));
}

void subscribe_settings_inputs(Workspace& ws, Cx& cx) {
    auto on_enter = [](void (*act)(Workspace&, Cx&)) {
        return [act](Workspace& w, const kit::InputEvent& event, Cx& wcx) {
            if (event.kind == kit::InputEvent::Kind::submitted) act(w, wcx);
        };
    };
    auto save_proxy = [](Workspace& w, Cx& wcx) { w.save_manual_proxy(wcx); };
    auto connect = [](Workspace& w, Cx& wcx) { w.submit_webmail_connect(wcx); };
    ws.input_subscriptions.push_back(cx.subscribe<kit::InputEvent>(ws.settings_pane.proxy_input, on_enter(save_proxy)));
    ws.input_subscriptions.push_back(cx.subscribe<kit::InputEvent>(ws.webmail.address_input, on_enter(connect)));
    ws.input_subscriptions.push_back(cx.subscribe<kit::InputEvent>(ws.webmail.password_input, on_enter(connect)));
    ws.input_subscriptions.push_back(cx.subscribe<kit::InputEvent>(
        ws.webmail.code_input,
        [](Workspace& w, const kit::InputEvent& event, Cx& wcx) { w.on_webmail_code_input(event, wcx); }));
    ws.webmail.code_input.update(
        [](kit::TextInput& in, kit::Context<kit::TextInput>& icx) { in.set_purpose(kit::InputPurpose::digits, icx); });
}

}  // namespace velmor::ui::workspace

namespace velmor::ui {

using workspace::Cx;

void Workspace::set_undo_seconds(std::uint32_t seconds, Cx& cx) {
    workspace::keep_setting(settings, &config::Settings::undo_seconds, seconds);
    cx.notify();
}

void Workspace::toggle_signature_new(Cx& cx) {
    workspace::flip_setting(settings, &config::Settings::signature_new);
    cx.notify();
}

void Workspace::toggle_signature_reply(Cx& cx) {
    workspace::flip_setting(settings, &config::Settings::signature_reply);
    cx.notify();
}

void Workspace::save_signature(kit::Window& win, Cx& cx) {
    if (!settings_pane.signature_identity) {
        win.push_toast(kit::toast_of(kit::Toast::Kind::error, std::string(texts->error_no_identity)));
        return;
    }
    settings_pane.signature_saving = true;
    spawn_blocking_then(
        client, window, cx,
        [id = settings_pane.signature_identity->id, text = settings_pane.signature_input.read().text()](
            jmap::JmapClient& c) { return jobs::save_signatures_job(c, id, text); },
        [](Workspace& ws, jobs::SignatureResult result, kit::Window& w, Cx& wcx) {
            ws.apply_signatures_saved(std::move(result), w, wcx);
        })
        .detach();
    cx.notify();
}

void Workspace::apply_signatures_saved(std::expected<void, jmap::JmapError> result, kit::Window& win, Cx& cx) {
    settings_pane.signature_saving = false;
    if (result) {
        win.push_toast(kit::toast_of(kit::Toast::Kind::success, std::string(texts->signature_saved)));
        load_identities(cx);
    } else if (result.error().kind() == jmap::JmapError::Kind::Refused) {
        // What was typed stays in the field; only a save that worked reloads it.
        const std::string& type = result.error().text();
        const std::string_view text = type == "forbidden"       ? texts->signature_forbidden
                                      : type == "unknownMethod" ? i18n::pane_texts(*texts).signature_unchangeable
                                                                : texts->signature_refused;
        win.push_toast(kit::toast_of(kit::Toast::Kind::error, std::string(text)));
    } else {
        notify_mail_error(result.error(), win, cx);
    }
    cx.notify();
}

void Workspace::choose_remote_images_ask(bool ask, Cx& cx) {
    workspace::keep_setting(settings, &config::Settings::remote_images_ask, ask);
    cx.emit(WorkspaceEvent{WorkspaceEvent::RemoteImagesAskChanged{ask}});
    cx.notify();
}

void Workspace::set_proxy(ProxyChoice choice, Cx& cx) {
    std::string text = choice.kind == ProxyChoice::Kind::System   ? std::string()
                       : choice.kind == ProxyChoice::Kind::Direct ? std::string("direct")
                                                                  : std::move(choice.address);
    settings_pane.proxy_manual = choice.kind == ProxyChoice::Kind::Manual;
    settings_pane.proxy_error.reset();
    if (text != settings.proxy) {
        proxy::forget_proxy_credentials(settings.proxy);
        settings.proxy = text;
        config::Settings::update([&](config::Settings& s) { s.proxy = text; });
        settings_pane.proxy_saved = true;
    }
    cx.notify();
}

void Workspace::open_manual_proxy(Cx& cx) {
    settings_pane.proxy_manual = true;
    settings_pane.proxy_error.reset();
    cx.focus(settings_pane.proxy_input.read().focus_handle());
    cx.notify();
}

void Workspace::save_manual_proxy(Cx& cx) {
    const auto normalised = proxy::normalize_proxy_url(settings_pane.proxy_input.read().text());
    if (!normalised) {
        settings_pane.proxy_error = std::string(texts->proxy_invalid);
        return cx.notify();
    }
    // The settings keep the address only; a user name and password go to the credential store.
    const bool typed_credentials = *normalised != proxy::redact_proxy_url(*normalised);
    const auto stored_before =
        typed_credentials ? proxy::stored_proxy_credentials(proxy::redact_proxy_url(*normalised)) : std::nullopt;
    auto kept = proxy::proxy_setting_value(*normalised, settings.proxy);
    if (!kept) {
        settings_pane.proxy_error = std::string(texts->proxy_needs_keychain);
        return cx.notify();
    }
    // New credentials for the same address are used from the next start too.
    if (typed_credentials && proxy::stored_proxy_credentials(*kept) != stored_before) settings_pane.proxy_saved = true;
    kit::set_input_text(settings_pane.proxy_input, *kept);
    set_proxy({ProxyChoice::Kind::Manual, std::move(*kept)}, cx);
}

void Workspace::toggle_notify_new_mail(Cx& cx) {
    workspace::flip_setting(settings, &config::Settings::notify_new_mail);
    if (settings.notify_new_mail) {
        // The next check looks one day back, and a running one is dropped.
        live.new_mail_since.reset();
        live.new_mail_task.reset();
        live.new_mail_recheck = false;
        check_new_mail(cx);
    }
    cx.notify();
}

void Workspace::toggle_unread_badge(Cx& cx) {
    workspace::flip_setting(settings, &config::Settings::unread_badge);
    const model::Folder* inbox = folder_with_role(model::FolderRole::Inbox);
    cx.emit(WorkspaceEvent{WorkspaceEvent::UnreadCount{inbox ? inbox->unread_threads : 0}});
    cx.notify();
}

void Workspace::toggle_keep_offline(Cx& cx) {
    const bool keep = !settings.keep_offline;
    config::Settings::update([keep](config::Settings& s) { s.keep_offline = keep; });
    // The root view sets the new value in every workspace, this one included.
    cx.emit(WorkspaceEvent{WorkspaceEvent::KeepOfflineChanged{keep}});
}

void Workspace::set_read_receipt_request(bool checked, Cx& cx) {
    settings.read_receipt_request = checked;
    config::Settings::update([checked](config::Settings& s) { s.read_receipt_request = checked; });
    cx.notify();
}

void Workspace::open_default_app_settings(kit::Window& win, Cx& cx) {
    await_then(run_blocking([] { return !desktop::make_default_mailto_handler(); }),
               kit::WindowHandle(kit::weak_window(&win)), cx,
               [](Workspace& ws, bool made, kit::Window& w, Cx&) {
                   const auto& p = i18n::pane_texts(*ws.texts);
                   w.push_toast(made ? kit::toast_of(kit::Toast::Kind::success, std::string(p.now_default_mail_app))
                                     : kit::toast_of(kit::Toast::Kind::error, std::string(p.default_mail_app_failed)));
               })
        .detach();
}

}  // namespace velmor::ui
