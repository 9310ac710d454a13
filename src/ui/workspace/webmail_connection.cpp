// The WebMail connection of a workspace: its start, result, prompts, code input and disconnect.
#include "ui/workspace/webmail_connection.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "config.h"
#include "jmap/server.h"
#include "platform/unicode.h"
#include "text.h"
#include "ui/jobs.h"
#include "ui/jobs/webmail.h"
#include "ui/workspace.h"
#include "ui/workspace/later.h"

namespace velmor::ui::workspace {

using Cx = kit::Context<Workspace>;

namespace {

constexpr std::size_t code_length = 6;

std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

void empty_prompt_inputs(WebmailConnection& webmail) {
    kit::set_input_text(webmail.password_input, "");
    kit::set_input_text(webmail.code_input, "");
}

// The prompt a failure opens, and whether the notice shows the kind's text.
struct FailureOutcome {
    std::optional<WebmailPrompt> prompt;
    bool keeps_password = true;
    bool notice = true;
};

FailureOutcome failure_outcome(dovrel::WebmailError kind, bool had_password) {
    using K = dovrel::WebmailError;
    switch (kind) {
    case K::PasswordRejected:
        // Without a typed password the mailbox's own was refused: asking for one would loop.
        return {had_password ? std::optional(WebmailPrompt::Password) : std::nullopt, false, true};
    case K::SignInAppPassword: return {WebmailPrompt::Password, false, false};
    case K::AppPassword: return {WebmailPrompt::Password, false, true};
    case K::CodeRequired: return {WebmailPrompt::Code, true, false};
    case K::CodeInvalid: return {WebmailPrompt::Code, true, true};
    default: return {};
    }
}

}  // namespace

std::string_view webmail_error_text(const i18n::Texts& texts, dovrel::WebmailError kind) {
    using K = dovrel::WebmailError;
    switch (kind) {
    case K::BadAddress: break;
    case K::PasswordRejected: return texts.webmail_password_refused;
    case K::SignInAppPassword: return texts.own_password_needed;
    case K::AppPassword: return texts.app_password_refused;
    case K::CodeRequired: return texts.code_needed;
    case K::CodeInvalid: return texts.code_wrong;
    case K::TooManyAttempts: return texts.too_many_attempts;
    case K::SessionEnded: return texts.webmail_session_ended;
    case K::Changed: return texts.conversation_changed;
    case K::Refused: return texts.webmail_refused;
    case K::Unreachable: return texts.webmail_unavailable;
    }
    return texts.webmail_address_needed;
}

}  // namespace velmor::ui::workspace

namespace velmor::ui {

using workspace::Cx;
using workspace::WebmailAttempt;
using workspace::WebmailConnectResult;
using workspace::WebmailPrompt;

void Workspace::submit_webmail_connect(Cx& cx) {
    if (webmail.connecting) return;
    auto address = jmap::normalize_server(unicode::trim(webmail.address_input.read().text()));
    if (!address) {
        webmail.notice = std::string(texts->webmail_address_needed);
        return cx.notify();
    }
    switch (webmail.prompt) {
    case WebmailPrompt::Password: {
        std::string password = webmail.password_input.read().text();
        if (password.empty()) {
            webmail.notice = std::string(texts->own_password_needed);
            return cx.notify();
        }
        return start_webmail_connect(std::move(*address), false, std::move(password), std::nullopt, cx);
    }
    case WebmailPrompt::Code: {
        std::string code = text::digits_only(webmail.code_input.read().text(), workspace::code_length);
        if (code.size() < workspace::code_length) {
            webmail.notice = std::string(texts->code_incomplete);
            return cx.notify();
        }
        return start_webmail_connect(std::move(*address), false, webmail.kept_password, std::move(code), cx);
    }
    case WebmailPrompt::None: return start_webmail_connect(std::move(*address), false, std::nullopt, std::nullopt, cx);
    }
}

void Workspace::start_webmail_connect(url::Url address, bool reuse, std::optional<std::string> password,
                                      std::optional<std::string> code, Cx& cx) {
    // A view without a mailbox has nobody to connect as.
    if (!client) return;
    webmail.connecting = true;
    webmail.notice.reset();
    WebmailAttempt attempt{std::make_shared<std::atomic<bool>>(false), address};
    webmail.pending = attempt;
    jobs::ConnectRequest request{.base = std::move(address),
                                 .webmail_password = password,
                                 .code = std::move(code),
                                 .email = client->login_email,
                                 .reuse = reuse};
    spawn_blocking_then(
        client, window, cx,
        [request = std::move(request), attempt, password = std::move(password)](jmap::JmapClient& c) {
            return WebmailConnectResult{attempt, password,
                                        jobs::connect_webmail_job(request, c.login_password, *attempt.cancel)};
        },
        [](Workspace& ws, WebmailConnectResult result, kit::Window& win, Cx& wcx) {
            ws.apply_webmail_connect(std::move(result), win, wcx);
        })
        .detach();
    cx.notify();
}

void Workspace::apply_webmail_connect(WebmailConnectResult result, kit::Window& win, Cx& cx) {
    webmail.connecting = false;
    webmail.pending.reset();
    if (result.attempt.cancel->load()) return cx.notify();
    if (!result.outcome) {
        on_webmail_connect_error(result.outcome.error(), result.password, win, cx);
        return cx.notify();
    }
    webmail.prompt = WebmailPrompt::None;
    webmail.kept_password.reset();
    workspace::empty_prompt_inputs(webmail);
    auto& connected = *result.outcome;
    auto saved = workspace::without_trailing_slashes(connected.client.base.href());
    settings.webmail = saved;
    config::Settings::update([&](config::Settings& s) { s.webmail = saved; });
    webmail.client = std::make_shared<const dovrel::WebmailClient>(std::move(connected.client));
    webmail.session_saved = connected.stored;
    set_custom_splits(std::move(connected.splits), cx);
    if (reading.pane == ReaderPane::Later) workspace::load_later_lists(*this, cx);
    if (reading.pane == ReaderPane::Rules) workspace::load_rules(*this, std::nullopt, cx);
    cx.notify();
}

void Workspace::on_webmail_connect_error(dovrel::WebmailError kind, const std::optional<std::string>& password,
                                         kit::Window& win, Cx& cx) {
    webmail.client.reset();
    const auto outcome = workspace::failure_outcome(kind, password.has_value());
    webmail.kept_password = outcome.keeps_password ? password : std::nullopt;
    if (outcome.prompt) {
        webmail.prompt = *outcome.prompt;
        workspace::empty_prompt_inputs(webmail);
        if (reading.pane == ReaderPane::Settings) {
            const auto& input =
                *outcome.prompt == WebmailPrompt::Password ? webmail.password_input : webmail.code_input;
            cx.focus(input.read().focus_handle());
        } else {
            kit::Toast toast = kit::toast_of(kit::Toast::Kind::warning, std::string(texts->webmail_reconnect_needed));
            toast.button = std::string(texts->settings);
            toast.on_button = cx.handler([](Workspace& ws, Cx& wcx) {
                ws.reading.pane = ReaderPane::Settings;
                wcx.notify();
            });
            toast.persistent = true;
            win.push_toast(std::move(toast));
        }
    }
    if (outcome.notice) webmail.notice = std::string(workspace::webmail_error_text(*texts, kind));
    else webmail.notice.reset();
}

void Workspace::on_webmail_code_input(const kit::InputEvent& event, Cx& cx) {
    if (event.kind == kit::InputEvent::Kind::submitted) return submit_webmail_connect(cx);
    if (event.kind != kit::InputEvent::Kind::changed) return;
    std::string digits = text::digits_only(event.text, workspace::code_length);
    if (digits != event.text) kit::set_input_text(webmail.code_input, digits);
    if (digits.size() == workspace::code_length && webmail.prompt == WebmailPrompt::Code) submit_webmail_connect(cx);
}

void Workspace::cancel_webmail_prompt(Cx& cx) {
    webmail.prompt = WebmailPrompt::None;
    webmail.kept_password.reset();
    webmail.notice.reset();
    workspace::empty_prompt_inputs(webmail);
    cx.notify();
}

void Workspace::on_webmail_disconnect(Cx& cx) {
    disconnect_webmail(true, cx);
    workspace::empty_prompt_inputs(webmail);
    webmail.notice.reset();
    set_custom_splits({}, cx);
    cx.notify();
}

void Workspace::disconnect_webmail(bool forget, Cx&) {
    std::optional<url::Url> pending_base;
    if (auto pending = std::exchange(webmail.pending, std::nullopt)) {
        pending->cancel->store(true);
        pending_base = std::move(pending->address);
    }
    spawn_detached([saved = settings.webmail, email = client ? client->login_email : std::string(),
                    pending = std::move(pending_base), used = std::exchange(webmail.client, nullptr)] {
        jobs::disconnect_webmail_job(saved, email, pending, used);
    });
    later.snoozes.clear();
    if (popups.open == ReaderPopup::Snooze || popups.open == ReaderPopup::Remind) popups.open = ReaderPopup::None;
    webmail.prompt = WebmailPrompt::None;
    webmail.kept_password.reset();
    if (forget) {
        settings.webmail.clear();
        config::Settings::update([](config::Settings& s) { s.webmail.clear(); });
    }
}

}  // namespace velmor::ui
