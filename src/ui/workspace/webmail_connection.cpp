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

// Digits in a sign-in code: fewer are not sent, and typing the last one sends the code.
constexpr std::size_t code_length = 6;

// Turns "host//" into "host"; a text of slashes alone becomes empty.
std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// Called when a prompt opens, is cancelled or has succeeded, and on disconnect, so a typed
// password or code does not stay in its field.
void empty_prompt_inputs(WebmailConnection& webmail) {
    kit::set_input_text(webmail.password_input, "");
    kit::set_input_text(webmail.code_input, "");
}

// The prompt a failure opens, and whether the notice shows the kind's text.
struct FailureOutcome {
    std::optional<WebmailPrompt> prompt;
    // Whether this attempt's password is held for the next one. The code prompt depends on it,
    // because the code is sent together with that password.
    bool keeps_password = true;
    bool notice = true;
};

// Decides what the user is asked next. Kinds other than those of passwords and codes take the
// defaults: no new prompt, the password kept, and the error's text shown.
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
    // There is no default case, so a compiler can warn about an added kind without a text.
    // BadAddress leaves the switch for the last return.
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

namespace {

void on_webmail_connect_error(Workspace& ws, dovrel::WebmailError kind, const std::optional<std::string>& password,
                              kit::Window& win, Cx& cx) {
    // A failed attempt leaves the workspace without a client, even if an earlier one was in use.
    ws.webmail.client.reset();
    const auto outcome = failure_outcome(kind, password.has_value());
    ws.webmail.kept_password = outcome.keeps_password ? password : std::nullopt;
    // Without a new prompt the open one stays as it is. If the server cannot be reached during the
    // code step, the prompt, the typed code and the password all remain, and the same code can be
    // submitted again.
    if (outcome.prompt) {
        ws.webmail.prompt = *outcome.prompt;
        empty_prompt_inputs(ws.webmail);
        // Focus moves to the input only while the settings pane shows. Elsewhere a lasting toast
        // leads there, and the prompt set above is waiting when the pane opens.
        if (ws.reading.pane == ReaderPane::Settings) {
            const auto& input =
                *outcome.prompt == WebmailPrompt::Password ? ws.webmail.password_input : ws.webmail.code_input;
            cx.focus(input.read().focus_handle());
        } else {
            kit::Toast toast =
                kit::toast_of(kit::Toast::Kind::warning, std::string(ws.texts->webmail_reconnect_needed));
            toast.button = std::string(ws.texts->settings);
            toast.on_button = cx.handler([](Workspace& ws, Cx& wcx) {
                ws.reading.pane = ReaderPane::Settings;
                wcx.notify();
            });
            toast.persistent = true;
            win.push_toast(std::move(toast));
        }
    }
    if (outcome.notice) ws.webmail.notice = std::string(webmail_error_text(*ws.texts, kind));
    else ws.webmail.notice.reset();
}

void apply_webmail_connect(Workspace& ws, WebmailConnectResult result, kit::Window& win, Cx& cx) {
    // Reset ahead of the cancel test, because submit_webmail_connect does nothing while
    // `connecting` is set; a cancelled attempt must free it too.
    ws.webmail.connecting = false;
    ws.webmail.pending.reset();
    // A disconnect made while the job ran has set this flag. The late result must then neither
    // save the address again nor put a client back.
    if (result.attempt.cancel->load()) return cx.notify();
    if (!result.outcome) {
        on_webmail_connect_error(ws, result.outcome.error(), result.password, win, cx);
        return cx.notify();
    }
    ws.webmail.prompt = WebmailPrompt::None;
    ws.webmail.kept_password.reset();
    empty_prompt_inputs(ws.webmail);
    auto& connected = *result.outcome;
    // Taken from the client before it is moved into the workspace below.
    auto saved = without_trailing_slashes(connected.client.base.href());
    ws.settings.webmail = saved;
    config::Settings::update([&](config::Settings& s) { s.webmail = saved; });
    ws.webmail.client = std::make_shared<const dovrel::WebmailClient>(std::move(connected.client));
    ws.webmail.session_saved = connected.stored;
    ws.set_custom_splits(std::move(connected.splits), cx);
    // A list pane that is already open is loaded now that there is a client to ask.
    if (ws.reading.pane == ReaderPane::Later) load_later_lists(ws, cx);
    if (ws.reading.pane == ReaderPane::Rules) load_rules(ws, std::nullopt, cx);
    cx.notify();
}

}  // namespace

void submit_webmail_connect(Workspace& ws, Cx& cx) {
    // One attempt at a time. This also absorbs an Enter pressed just after the last digit has
    // submitted the code.
    if (ws.webmail.connecting) return;
    auto address = jmap::normalize_server(unicode::trim(ws.webmail.address_input.read().text()));
    if (!address) {
        ws.webmail.notice = std::string(ws.texts->webmail_address_needed);
        return cx.notify();
    }
    switch (ws.webmail.prompt) {
    case WebmailPrompt::Password: {
        // Taken as typed, without trimming, since spaces can be part of a password.
        std::string password = ws.webmail.password_input.read().text();
        if (password.empty()) {
            ws.webmail.notice = std::string(ws.texts->own_password_needed);
            return cx.notify();
        }
        return start_webmail_connect(ws, std::move(*address), false, std::move(password), std::nullopt, cx);
    }
    case WebmailPrompt::Code: {
        // Other characters are removed before the count: "123 456" gives six digits and is sent,
        // while "12-34" gives four and ends in the notice.
        std::string code = text::digits_only(ws.webmail.code_input.read().text(), code_length);
        if (code.size() < code_length) {
            ws.webmail.notice = std::string(ws.texts->code_incomplete);
            return cx.notify();
        }
        // Sends the password of the attempt that asked for the code; it is none when that attempt
        // used the mailbox's own.
        return start_webmail_connect(ws, std::move(*address), false, ws.webmail.kept_password, std::move(code), cx);
    }
    case WebmailPrompt::None:
        return start_webmail_connect(ws, std::move(*address), false, std::nullopt, std::nullopt, cx);
    }
}

void start_webmail_connect(Workspace& ws, url::Url address, bool reuse, std::optional<std::string> password,
                           std::optional<std::string> code, Cx& cx) {
    // A view without a mailbox has nobody to connect as.
    if (!ws.client) return;
    ws.webmail.connecting = true;
    ws.webmail.notice.reset();
    // The job and `pending` share the cancel flag, through which disconnect_webmail reaches a
    // running attempt. The address is copied here, before the request below takes it by move.
    WebmailAttempt attempt{std::make_shared<std::atomic<bool>>(false), address};
    ws.webmail.pending = attempt;
    jobs::ConnectRequest request{.base = std::move(address),
                                 .webmail_password = password,
                                 .code = std::move(code),
                                 .email = ws.client->login_email,
                                 .reuse = reuse};
    spawn_blocking_then(
        ws.client, ws.window, cx,
        [request = std::move(request), attempt, password = std::move(password)](jmap::JmapClient& c) {
            // The attempt and the password return with the outcome, so the result step can see a
            // cancellation and keep the password for a following prompt.
            return WebmailConnectResult{attempt, password,
                                        jobs::connect_webmail_job(request, c.login_password, *attempt.cancel)};
        },
        [](Workspace& ws, WebmailConnectResult result, kit::Window& win, Cx& wcx) {
            apply_webmail_connect(ws, std::move(result), win, wcx);
        })
        .detach();
    cx.notify();
}

void on_webmail_code_input(Workspace& ws, const kit::InputEvent& event, Cx& cx) {
    if (event.kind == kit::InputEvent::Kind::submitted) return submit_webmail_connect(ws, cx);
    if (event.kind != kit::InputEvent::Kind::changed) return;
    std::string digits = text::digits_only(event.text, code_length);
    // Written back only when something was removed: "12a3" becomes "123", while "123" leaves the
    // input untouched.
    if (digits != event.text) kit::set_input_text(ws.webmail.code_input, digits);
    // The prompt test keeps a full code from starting an attempt when none was asked for.
    if (digits.size() == code_length && ws.webmail.prompt == WebmailPrompt::Code) submit_webmail_connect(ws, cx);
}

// Closes the prompt and forgets the password held for it; the client and a running attempt are not
// touched.
void cancel_webmail_prompt(WebmailConnection& webmail, Cx& cx) {
    webmail.prompt = WebmailPrompt::None;
    webmail.kept_password.reset();
    webmail.notice.reset();
    empty_prompt_inputs(webmail);
    cx.notify();
}

void on_webmail_disconnect(Workspace& ws, Cx& cx) {
    disconnect_webmail(ws, true);
    empty_prompt_inputs(ws.webmail);
    ws.webmail.notice.reset();
    // The custom splits came with the connection, so they go with it.
    ws.set_custom_splits({}, cx);
    cx.notify();
}

// Ends the connection and any running attempt. With `forget` false the saved address stays in the
// settings, while the client, prompt, kept password and snoozes go in either case.
void disconnect_webmail(Workspace& ws, bool forget) {
    std::optional<url::Url> pending_base;
    if (auto pending = std::exchange(ws.webmail.pending, std::nullopt)) {
        // Set here, on the interface thread, so that apply_webmail_connect drops the result even
        // if the job has already finished.
        pending->cancel->store(true);
        pending_base = std::move(pending->address);
    }
    // The saved address is copied before it can be cleared below, and the client moves into the
    // job: the workspace is without one at once, while the worker still has what it needs.
    spawn_detached([saved = ws.settings.webmail, email = ws.client ? ws.client->login_email : std::string(),
                    pending = std::move(pending_base), used = std::exchange(ws.webmail.client, nullptr)] {
        jobs::disconnect_webmail_job(saved, email, pending, used);
    });
    ws.later.snoozes.clear();
    // These two popups do not outlast the connection; another open popup stays.
    if (ws.popups.open == ReaderPopup::Snooze || ws.popups.open == ReaderPopup::Remind)
        ws.popups.open = ReaderPopup::None;
    ws.webmail.prompt = WebmailPrompt::None;
    ws.webmail.kept_password.reset();
    if (forget) {
        ws.settings.webmail.clear();
        config::Settings::update([](config::Settings& s) { s.webmail.clear(); });
    }
}

}  // namespace velmor::ui::workspace
