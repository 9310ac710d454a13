#pragma once
// The client of the WebMail web API: the client record, the one request path under
// "api/webmail/" with its error kinds, sign-in with two-step verification, the stored session,
// message documents and custom inbox splits. Every call blocks and belongs on a worker thread.
// Nothing of a request or an answer (tokens, passwords, codes, bodies) is ever logged.
#include <boost/json.hpp>

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "platform/url.h"
#include "secrets.h"
#include "splits.h"
#include "when.h"

namespace velmor::dovrel {

// The fixed text that begins every app password of the mail platform.
inline constexpr std::string_view app_password_prefix = "vmp_";

// The error kind of every WebMail call, in the design's order.
enum class WebmailError : std::uint8_t {
    BadAddress,  // the WebMail address cannot take an API path; nothing was sent
    PasswordRejected,  // sign-in refused the password
    SignInAppPassword,  // the mailbox password, used for sign-in, is an app password
    AppPassword,  // the typed WebMail password is an app password
    CodeRequired,  // two-step verification wants a code ("otp_required")
    CodeInvalid,  // the code was wrong ("otp_invalid")
    TooManyAttempts,  // sign-in answered 429
    SessionEnded,  // the token is no longer accepted (401); also a cancelled connect
    Changed,  // the thing addressed is gone or changed (404, 409, 410)
    Refused,  // the service refused the request
    Unreachable,  // no usable answer
};

std::string_view error_name(WebmailError error);

template <class T>
using Result = std::expected<T, WebmailError>;

inline constexpr std::string_view user_agent = "velmor-mail-desktop/0.11.1";
// The largest answer body read.
inline constexpr std::uint64_t answer_limit = 4ull << 20;

// One mailbox's connection to the WebMail API. Built by `connect_webmail` and never changed;
// copies share the agent's connections.
struct WebmailClient {
    url::Url base;
    std::string token;
    std::string mailbox_id;
    when::Instant expires_at{};
    http::Agent agent;
};

// The agent of WebMail calls: 30 s per request, 15 s to connect, no redirects, the program's
// proxy with loopback hosts exempt.
http::AgentSettings signin_agent_settings();
http::Agent signin_agent();
// Part uploads: no whole-request limit, but every read and write may stall 60 s at most.
http::AgentSettings part_request_timeouts(http::AgentSettings settings);

// `path` (relative, "api/webmail/…") joined onto the base by relative URL resolution.
std::optional<url::Url> api_url(const url::Url& base, std::string_view path);

// One application/x-www-form-urlencoded query value: "a b&c" gives "a+b%26c".
std::string form_value(std::string_view text);

// The kind of a non-2xx status on ordinary calls.
WebmailError status_error(long status);

// Whether a token or id can go into a header line: no character below U+0020 and no U+007F.
bool header_safe(std::string_view text);

// The headers of every call that carries the token, in their order: "Authorization",
// "X-Webmail-Mailbox", "Accept".
http::Headers api_headers(const WebmailClient& client);

// The one request path: method "GET", "DELETE", "PUT", anything else is POST. GET and DELETE
// carry no body; PUT and POST carry `body` written compactly in its key order, or `null`.
// A 2xx answer must be JSON of at most 4 MiB.
Result<boost::json::value> send_request(const WebmailClient& client, std::string_view method, std::string_view path,
                                        std::optional<boost::json::value> body = std::nullopt);

// A request on `agent` whose answer body is kept up to `answer_limit` bytes and counted beyond;
// `body_too_large` tells that it was cut. The status survives a long body.
struct Exchange {
    http::Response response;
    bool body_too_large = false;
};
std::expected<Exchange, http::Error> exchange(const http::Agent& agent, http::Request request);
// The body of an exchange as JSON; nothing when it was cut, empty or not JSON.
std::optional<boost::json::value> answer_json(const Exchange& exchange);

// The request of `send_request` without its status mapping, for calls that map statuses their
// own way: BadAddress when the path does not join, Unreachable on a transport failure.
std::expected<Exchange, WebmailError> api_exchange(const WebmailClient& client, std::string_view method,
                                                   std::string_view path,
                                                   std::optional<boost::json::value> body = std::nullopt);

// ---- Sign-in and sessions ----

// Compared with exact case; a shorter password never matches.
bool is_app_password(std::string_view password);

// Signs in: {token, mailbox id, expiry in UTC}. The request carries no token and no mailbox
// header; `code` is sent only when given.
Result<secrets::WebmailSession> create_session(const http::Agent& agent, const url::Url& base, std::string_view email,
                                               std::string_view password, std::string_view device_name,
                                               std::optional<std::string_view> code);

// The body of a 401 sign-in answer as JSON (within 4 MiB).
std::optional<boost::json::value> read_error_code(const Exchange& answer);

// The first `limit` characters that are not control characters (below U+0020, U+007F to
// U+009F); the dropped ones do not count.
std::string strip_control_chars(std::string_view text, std::size_t limit);

// The name this computer signs in with: the host name without ".local" suffixes, at most 64
// characters, "Linux PC" when nothing is left.
std::string device_name();
std::string device_name_of(std::string_view host_name);

struct ConnectInput {
    http::Agent agent = {};
    url::Url base = {};
    std::optional<std::string> webmail_password = {};  // typed for this connect only, never stored
    std::optional<std::string> code = {};
    std::string email = {};
    std::string mailbox_password = {};
    bool reuse = true;
    // Names the stored session with `email`: the WebMail address as the settings keep it.
    std::string key_address = {};
    // The current time for the reuse test; the clock's when absent.
    std::optional<when::Instant> now = {};
};

struct Connected {
    WebmailClient client;
    std::vector<splits::Split> splits;
    bool stored = false;  // the session is in the credential store
};

// Reuses the stored session while it is valid, else signs in and stores the new session.
// `cancel` is read between the steps; a cancelled connect ends what it started and gives
// SessionEnded.
Result<Connected> connect_webmail(const ConnectInput& input, const std::atomic<bool>& cancel);

// DELETE "api/webmail/native/session".
Result<void> end_session(const WebmailClient& client);

// The normalised server address, then the WebMail address when its text differs.
std::vector<url::Url> webmail_disconnect_urls(std::string_view server, const std::optional<url::Url>& webmail);

// The still valid stored sessions of the targets with their base URLs, in target order.
std::vector<std::pair<url::Url, secrets::WebmailSession>> collect_live_webmail_sessions(
    std::span<const secrets::WebmailSessionKey> targets);

// Deletes the stored session of every target and ends the session on the service: the
// client's, or without one each still valid stored session's. Never fails.
void end_webmail_sessions(const WebmailClient* client, std::span<const secrets::WebmailSessionKey> targets);

// ---- Documents and splits ----

// A message body as the service renders it.
struct MessageDocument {
    std::string document;
    std::uint64_t remote_images = 0;
    bool is_html = false;

    bool operator==(const MessageDocument&) const = default;
};

// `id`: ASCII letters, digits, "-" and "_" only (else Changed, nothing sent); `images` is
// passed as it is.
Result<MessageDocument> fetch_message_document(const WebmailClient& client, std::string_view id,
                                               std::string_view images);

Result<std::vector<splits::Split>> list_splits(const WebmailClient& client);
std::vector<splits::Split> collect_splits(std::span<const boost::json::value> elements);

}  // namespace velmor::dovrel
