#pragma once
// The WebMail connection of a workspace: the address offered first, the running attempt, the
// open prompt and its inputs, the texts of its errors, and the connect, its result, the
// prompts' handlers and the disconnect.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dovrel.h"
#include "i18n.h"
#include "platform/url.h"
#include "ui/kit/entity.h"
#include "ui/kit/input.h"

namespace velmor::ui {
class Workspace;
}

namespace velmor::ui::workspace {

// The WebMail address offered when none is saved: the address input's first text and its
// placeholder. Nothing connects to it until the user does.
inline constexpr std::string_view default_webmail_address = "https://webmail.example.com/";

// The open prompt of the WebMail connection.
enum class WebmailPrompt : std::uint8_t { Password = 0, Code = 1, None = 2 };

// The running WebMail connection attempt: its cancel flag (shared with the worker) and the
// WebMail address it connects to.
struct WebmailAttempt {
    std::shared_ptr<std::atomic<bool>> cancel;
    std::optional<url::Url> address;
};

// The WebMail connection of a workspace and its prompts, on the interface thread.
struct WebmailConnection {
    // Set while connected.
    std::shared_ptr<const dovrel::WebmailClient> client;
    bool connecting = false;
    std::optional<WebmailAttempt> pending;
    WebmailPrompt prompt = WebmailPrompt::None;
    // The password of the attempt that asked for a code, in memory only, sent with the code.
    std::optional<std::string> kept_password;
    std::optional<std::string> notice;
    bool session_saved = false;
    kit::Entity<kit::TextInput> address_input;
    kit::Entity<kit::TextInput> password_input;
    kit::Entity<kit::TextInput> code_input;
};

// The attempt it was started with, and how it ended.
struct WebmailConnectResult {
    WebmailAttempt attempt;
    std::optional<std::string> password;  // the attempt's typed password, in memory only
    std::expected<dovrel::Connected, dovrel::WebmailError> outcome;
};

// The text of a WebMail error kind, for toasts and the WebMail notice.
std::string_view webmail_error_text(const i18n::Texts& texts, dovrel::WebmailError kind);

// Checks the inputs of the open prompt and starts a connect.
void submit_webmail_connect(Workspace& ws, kit::Context<Workspace>& cx);
// One connect in the background; `reuse` first tries the session stored at the last one.
void start_webmail_connect(Workspace& ws, url::Url address, bool reuse, std::optional<std::string> password,
                           std::optional<std::string> code, kit::Context<Workspace>& cx);
// Keeps the code input to six ASCII digits; submits on Enter and at six digits.
void on_webmail_code_input(Workspace& ws, const kit::InputEvent& event, kit::Context<Workspace>& cx);
void cancel_webmail_prompt(WebmailConnection& webmail, kit::Context<Workspace>& cx);
// The disconnect button: ends the connection and forgets the address.
void on_webmail_disconnect(Workspace& ws, kit::Context<Workspace>& cx);
// Cancels a pending connect, ends the sessions in the background and closes the prompt;
// `forget` also clears the saved address.
void disconnect_webmail(Workspace& ws, bool forget);

}  // namespace velmor::ui::workspace
