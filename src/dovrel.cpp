/*
 * Talks to the webmail service over HTTP with JSON: signs in, keeps or reuses a session, fetches
 * messages and splits, and ends sessions. API calls run from send_request through api_exchange to
 * exchange, and each layer turns more of the answer into a WebmailError. Sign-in uses exchange
 * directly, because its status codes mean something else there. connect_webmail ties it together:
 * it tries a stored session, else creates and stores a new one, and checks the cancel flag between
 * the steps. Tokens are checked with header_safe before they are put into request headers.
 */
#include "dovrel.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>

#include "platform/json.h"
#include "platform/unicode.h"
#include "proxy.h"
#include "server_address.h"

namespace velmor::dovrel {
namespace {

using namespace std::chrono_literals;

// This path has no leading slash, so it is resolved relative to the base address. A POST to it
// creates a session and a DELETE ends one.
constexpr std::string_view session_path = "api/webmail/native/session";
constexpr std::string_view json_type = "application/json; charset=utf-8";

when::Instant current_time() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

bool in(long status, std::initializer_list<long> list) { return std::ranges::find(list, status) != list.end(); }

bool is_success(long status) { return status >= 200 && status <= 299; }

// GET and DELETE carry no body, even if one is given. Other methods always send JSON, with the
// literal null when there is no body, so the content type stays true. The method is moved last
// because the test above still reads it.
http::Request json_request(std::string method, const url::Url& target, http::Headers headers,
                           const std::optional<boost::json::value>& body) {
    http::Request request;
    request.url = target.href();
    request.headers = std::move(headers);
    if (method != "GET" && method != "DELETE") {
        request.headers.add("Content-Type", std::string(json_type));
        request.body = body ? json::write(*body) : std::string("null");
    }
    request.method = std::move(method);
    return request;
}

// An unlisted method becomes POST: "PATCH" or a lower-case "get" is sent as POST.
std::string choose_method(std::string_view method) {
    if (method == "DELETE" || method == "GET" || method == "PUT") return std::string(method);
    return "POST";
}

WebmailClient client_of(const ConnectInput& input, const secrets::WebmailSession& session) {
    return WebmailClient{input.base, session.token, session.mailboxId, session.expiresAt, input.agent};
}

bool session_safe(const secrets::WebmailSession& session) {
    return header_safe(session.token) && header_safe(session.mailboxId);
}

// The sign-in answer: a non-empty token, `mailbox`.`id` and an RFC 3339 expiry.
Result<secrets::WebmailSession> read_sign_in(const boost::json::value& answer) {
    const auto* token = json::string_member(answer, "token");
    // The member as a value: a reader given the object itself would read a temporary copy.
    const auto* mailbox = json::member(answer, "mailbox");
    // Each step depends on the one before: without a mailbox object there is no id to look up, and
    // id stays null, which the next test reports as Unreachable.
    const auto* id = mailbox && mailbox->is_object() ? json::string_member(*mailbox, "id") : nullptr;
    const auto* expires = json::string_member(answer, "expiresAt");
    if (!token || token->empty() || !id || !expires) return std::unexpected(WebmailError::Unreachable);
    auto instant = when::parse_rfc3339(*expires);
    if (!instant) return std::unexpected(WebmailError::Unreachable);
    secrets::WebmailSession session{std::string(*token), std::string(*id), *instant};
    // Both go into header lines, where a line break would add headers of the service's choosing.
    if (!session_safe(session)) return std::unexpected(WebmailError::Unreachable);
    return session;
}

// Differs from status_error in that 401 means wrong credentials here, not an ended session, and
// 429 gets its own error. Statuses outside 400 to 429, such as 503, and unlisted ones inside it,
// such as 404, say nothing about the credentials and become Unreachable.
WebmailError sign_in_error(const Exchange& answer) {
    long status = answer.response.status;
    if (status < 400 || status > 429) return WebmailError::Unreachable;
    if (in(status, {400, 403, 413, 415})) return WebmailError::Refused;
    if (status == 401) {
        // The body's code tells a wrong one-time code from a missing one. If the body is empty,
        // too long or not JSON, or the code is another one, the password is taken as rejected.
        auto body = read_error_code(answer);
        const auto* code = body ? json::string_member(*body, "code") : nullptr;
        if (code && *code == "otp_invalid") return WebmailError::CodeInvalid;
        if (code && *code == "otp_required") return WebmailError::CodeRequired;
        return WebmailError::PasswordRejected;
    }
    if (status == 429) return WebmailError::TooManyAttempts;
    return WebmailError::Unreachable;
}

// Removes a stored session and ends it on the service; failures do not matter here.
void give_up(const ConnectInput& input, const WebmailClient& client, bool stored_entry) {
    if (stored_entry) secrets::delete_webmail_session(input.key_address, input.email);
    (void)end_session(client);
}

// The id is put into a query string without encoding, so only characters that need none are let
// through. An & would otherwise start another parameter.
bool is_document_id(std::string_view id) {
    return !id.empty() && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace

std::string_view error_name(WebmailError error) {
    // The names are looked up by the enumerator's number, so their order must follow the
    // enumeration. A number past the end gives "?" instead of reading outside the array.
    static constexpr std::array<std::string_view, 11> names = {
        "BadAddress",      "PasswordRejected", "SignInAppPassword", "AppPassword", "CodeRequired", "CodeInvalid",
        "TooManyAttempts", "SessionEnded",     "Changed",           "Refused",     "Unreachable",
    };
    auto index = static_cast<std::size_t>(error);
    return index < names.size() ? names[index] : "?";
}

http::AgentSettings signin_agent_settings() {
    http::AgentSettings settings;
    settings.user_agent = std::string(user_agent);
    settings.timeout = 30s;
    settings.connect_timeout = 15s;
    // With redirects off, a 3xx answer comes back as it is and ends as Unreachable, so the
    // password and token are not sent on to another address.
    settings.redirects = http::Redirects::None;
    settings.proxy = proxy::agent_proxy();
    return settings;
}

http::Agent signin_agent() { return http::Agent(signin_agent_settings()); }

// The settings are taken by value, so the caller's own time-outs stay unchanged.
http::AgentSettings part_request_timeouts(http::AgentSettings settings) {
    settings.timeout = 0ms;
    settings.no_progress_timeout = 60s;
    return settings;
}

// By the usual rules for relative addresses, a base path of /mail/ gives /mail/api/webmail/splits,
// while /mail without the final slash loses its last segment and gives /api/webmail/splits.
std::optional<url::Url> api_url(const url::Url& base, std::string_view path) { return url::parse(path, &base); }

std::string form_value(std::string_view text) { return url::percent_encode(text, url::EncodeSet::form); }

// connect_webmail depends on 401 alone giving SessionEnded: that is the one error after which it
// drops a stored session and signs in again.
WebmailError status_error(long status) {
    if (in(status, {400, 403, 413, 415, 422, 429})) return WebmailError::Refused;
    if (in(status, {404, 409, 410})) return WebmailError::Changed;
    if (status == 401) return WebmailError::SessionEnded;
    return WebmailError::Unreachable;
}

bool header_safe(std::string_view text) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and count
    // as a control character. An empty text passes, so a required token needs its own test.
    return std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::expected<Exchange, http::Error> exchange(const http::Agent& agent, http::Request request) {
    Exchange result;
    std::string body;
    bool cut = false;
    // Counting here rather than through the agent's body limit keeps the status of an answer
    // whose body is too long; the request's time-out bounds how long the rest is drained.
    request.body_limit = std::numeric_limits<std::uint64_t>::max();
    request.sink = [&](std::string_view chunk) {
        // Returning true while dropping the data lets the request run to its end, so the status
        // still arrives.
        if (cut) return true;
        // body never grows past answer_limit, so the subtraction cannot wrap, as adding the sizes
        // might. With a limit of 100 and 90 bytes held, a chunk of 10 still fits and one of 11
        // cuts the body.
        if (chunk.size() > answer_limit - body.size()) {
            cut = true;
            // Swapping with an empty string releases the memory at once, which clear() need not
            // do.
            std::string().swap(body);
            return true;
        }
        body.append(chunk);
        return true;
    };
    auto response = agent.send(request);
    if (!response) return std::unexpected(response.error());
    result.response = std::move(*response);
    result.response.body = std::move(body);
    result.body_too_large = cut;
    return result;
}

// Nothing comes back for an answer that was cut, is empty or is not JSON; body_too_large tells the
// first case from the others.
std::optional<boost::json::value> answer_json(const Exchange& exchange) {
    if (exchange.body_too_large || exchange.response.body.empty()) return std::nullopt;
    return json::parse(exchange.response.body);
}

http::Headers api_headers(const WebmailClient& client) {
    return http::Headers{
        {"Authorization", "Bearer " + client.token},
        {"X-Webmail-Mailbox", client.mailbox_id},
        {"Accept", "application/json"},
    };
}

// Judges only whether an answer came, not its status: a 404 is returned as an exchange. Callers
// that want bad statuses turned into errors use send_request.
std::expected<Exchange, WebmailError> api_exchange(const WebmailClient& client, std::string_view method,
                                                   std::string_view path, std::optional<boost::json::value> body) {
    auto target = api_url(client.base, path);
    if (!target) return std::unexpected(WebmailError::BadAddress);
    auto answer = exchange(client.agent, json_request(choose_method(method), *target, api_headers(client), body));
    if (!answer) return std::unexpected(WebmailError::Unreachable);
    return std::move(*answer);
}

Result<boost::json::value> send_request(const WebmailClient& client, std::string_view method, std::string_view path,
                                        std::optional<boost::json::value> body) {
    auto answer = api_exchange(client, method, path, std::move(body));
    if (!answer) return std::unexpected(answer.error());
    if (!is_success(answer->response.status)) return std::unexpected(status_error(answer->response.status));
    auto value = answer_json(*answer);
    // A success status is not enough: without a readable JSON body the answer counts as
    // Unreachable.
    if (!value) return std::unexpected(WebmailError::Unreachable);
    return std::move(*value);
}

bool is_app_password(std::string_view password) { return password.starts_with(app_password_prefix); }

Result<secrets::WebmailSession> create_session(const http::Agent& agent, const url::Url& base, std::string_view email,
                                               std::string_view password, std::string_view device_name,
                                               std::optional<std::string_view> code) {
    // An app password is refused before any request is made, so it is not sent to the service.
    if (is_app_password(password)) return std::unexpected(WebmailError::AppPassword);
    auto target = api_url(base, session_path);
    if (!target) return std::unexpected(WebmailError::BadAddress);
    boost::json::object body;
    body["email"] = unicode::trim(email);
    body["password"] = password;
    body["deviceName"] = device_name;
    // The member is left out when there is no code, so the service can answer otp_required, which
    // reaches the caller as CodeRequired.
    if (code) body["otp"] = *code;
    auto answer = exchange(agent, json_request("POST", *target, {{"Accept", "application/json"}}, body));
    if (!answer) return std::unexpected(WebmailError::Unreachable);
    if (!is_success(answer->response.status)) return std::unexpected(sign_in_error(*answer));
    auto value = answer_json(*answer);
    if (!value) return std::unexpected(WebmailError::Unreachable);
    return read_sign_in(*value);
}

std::optional<boost::json::value> read_error_code(const Exchange& answer) { return answer_json(answer); }

// The limit counts characters, not bytes: 64 times "é" is kept whole although it takes 128 bytes.
// Dropped characters do not count. C0 controls, DEL and the C1 range from 0x80 to 0x9F are
// removed.
std::string strip_control_chars(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t kept = 0;
    for (std::size_t pos = 0; pos < text.size() && kept < limit;) {
        std::size_t length = 0;
        char32_t c = unicode::decode_at(text, pos, length);
        if (c >= 0x20 && (c < 0x7F || c > 0x9F)) {
            out.append(text.substr(pos, length));
            ++kept;
        }
        pos += length;
    }
    return out;
}

std::string device_name_of(std::string_view host_name) {
    // The host name may hold any bytes, and the name goes into JSON, which must be valid UTF-8.
    // Broken sequences are replaced before the text is decoded.
    gchar* valid = g_utf8_make_valid(host_name.data(), static_cast<gssize>(host_name.size()));
    std::string name(valid);
    g_free(valid);
    std::string_view text = unicode::trim(name);
    while (text.ends_with(".local")) text.remove_suffix(6);
    // The suffix is removed before the cut to 64 characters, while it is still whole.
    // "pc.local.local" ends as "pc", and ".local" alone leaves nothing and gives the fallback name
    // below.
    std::string kept = strip_control_chars(unicode::trim(text), 64);
    if (unicode::trim(kept).empty()) return "Linux PC";
    return kept;
}

std::string device_name() {
    // gethostname need not write a final null when it cuts a long name. The zeroed buffer and the
    // size one short of it keep the last byte null, so the string view below finds its end.
    std::array<char, HOST_NAME_MAX + 1> buffer{};
    if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return device_name_of("");
    return device_name_of(std::string_view(buffer.data()));
}

Result<Connected> connect_webmail(const ConnectInput& input, const std::atomic<bool>& cancel) {
    if (input.reuse) {
        auto stored = secrets::load_webmail_session(input.key_address, input.email);
        if (stored && session_safe(*stored) && stored->valid_at(input.now.value_or(current_time()))) {
            WebmailClient client = client_of(input, *stored);
            auto splits = list_splits(client);
            // Only an ended session falls through to a new sign-in. For other errors, such as an
            // unreachable service, a new session would not help, so the error is returned and the
            // stored entry stays.
            if (!splits && splits.error() != WebmailError::SessionEnded) return std::unexpected(splits.error());
            if (splits) {
                if (cancel.load()) {
                    give_up(input, client, true);
                    return std::unexpected(WebmailError::SessionEnded);
                }
                return Connected{std::move(client), std::move(*splits), true};
            }
        }
    }
    // Last check before the password is used. A cancelled connect is reported as SessionEnded
    // throughout.
    if (cancel.load()) return std::unexpected(WebmailError::SessionEnded);

    const bool typed = input.webmail_password.has_value();
    const std::string& password = typed ? *input.webmail_password : input.mailbox_password;
    // create_session makes the same test but cannot tell where the password came from. Here a
    // password typed for webmail gives AppPassword, and the mailbox's own gives SignInAppPassword.
    if (is_app_password(password))
        return std::unexpected(typed ? WebmailError::AppPassword : WebmailError::SignInAppPassword);

    auto session = create_session(input.agent, input.base, input.email, password, device_name(),
                                  input.code ? std::optional<std::string_view>(*input.code) : std::nullopt);
    if (!session) return std::unexpected(session.error());
    WebmailClient client = client_of(input, *session);
    // The session now exists on the service, so a cancel from here on must end it there as well.
    // Nothing is stored yet, hence false; after the save below it is true.
    if (cancel.load()) {
        give_up(input, client, false);
        return std::unexpected(WebmailError::SessionEnded);
    }
    bool stored = secrets::save_webmail_session(input.key_address, input.email, *session);
    if (cancel.load()) {
        give_up(input, client, true);
        return std::unexpected(WebmailError::SessionEnded);
    }
    auto splits = list_splits(client);
    if (cancel.load()) {
        give_up(input, client, true);
        return std::unexpected(WebmailError::SessionEnded);
    }
    // The sign-in has succeeded, so a failed list of splits gives an empty list and not an error.
    // stored tells the caller whether the session was saved; a failed save does not stop the
    // connect.
    return Connected{std::move(client), splits ? std::move(*splits) : std::vector<splits::Split>{}, stored};
}

Result<void> end_session(const WebmailClient& client) {
    auto answer = send_request(client, "DELETE", session_path);
    if (!answer) return std::unexpected(answer.error());
    return {};
}

std::vector<url::Url> webmail_disconnect_urls(std::string_view server, const std::optional<url::Url>& webmail) {
    std::vector<url::Url> urls;
    if (auto normalized = server_address::normalize(server)) urls.push_back(std::move(*normalized));
    // The webmail address is added only when it differs from the server's, so one address is not
    // handled twice. If the server cannot be normalized, the webmail address stands alone.
    if (webmail && (urls.empty() || urls.front().href() != webmail->href())) urls.push_back(*webmail);
    return urls;
}

std::vector<std::pair<url::Url, secrets::WebmailSession>> collect_live_webmail_sessions(
    std::span<const secrets::WebmailSessionKey> targets) {
    std::vector<std::pair<url::Url, secrets::WebmailSession>> sessions;
    // Targets without a usable stored session are skipped, so the result can be shorter than the
    // list of targets.
    for (const auto& target : targets)
        if (auto live = secrets::reuse_webmail_session(target); live && session_safe(live->second))
            sessions.push_back(std::move(*live));
    return sessions;
}

void end_webmail_sessions(const WebmailClient* client, std::span<const secrets::WebmailSessionKey> targets) {
    std::vector<std::pair<url::Url, secrets::WebmailSession>> live;
    // The tokens must be read before the loop below deletes them, or the sessions could no longer
    // be ended on the service. With a client this is skipped: only its own session is ended there,
    // though all the targets' entries are deleted.
    if (!client) live = collect_live_webmail_sessions(targets);
    for (const auto& target : targets) secrets::delete_webmail_session(target.address, target.email);
    if (client) {
        (void)end_session(*client);
        return;
    }
    // The requests come after the deletions, so the entries are gone here even if the service
    // cannot be reached.
    for (auto& [base, session] : live)
        (void)end_session(
            WebmailClient{std::move(base), session.token, session.mailboxId, session.expiresAt, signin_agent()});
}

Result<MessageDocument> fetch_message_document(const WebmailClient& client, std::string_view id,
                                               std::string_view images) {
    // A malformed id is reported as Changed without a request, as if the message were no longer
    // there.
    if (!is_document_id(id)) return std::unexpected(WebmailError::Changed);
    std::string path = "api/webmail/message?id=";
    path.append(id).append("&images=").append(images);
    auto answer = send_request(client, "GET", path);
    if (!answer) return std::unexpected(answer.error());
    MessageDocument document;
    // HTML wins when the answer has both forms. An answer with neither is reported as Changed, and
    // a missing image count is read as 0.
    if (const auto* html = json::string_member(*answer, "htmlDocument")) {
        document.document = std::string(*html);
        document.is_html = true;
    } else if (const auto* text = json::string_member(*answer, "textDocument")) {
        document.document = std::string(*text);
    } else {
        return std::unexpected(WebmailError::Changed);
    }
    document.remote_images = json::unsigned_member(*answer, "remoteImages").value_or(0);
    return document;
}

Result<std::vector<splits::Split>> list_splits(const WebmailClient& client) {
    auto answer = send_request(client, "GET", "api/webmail/splits");
    if (!answer) return std::unexpected(answer.error());
    return collect_splits(json::array_member(*answer, "splits"));
}

// An element that read_split does not accept is left out, and the others keep their order, so one
// bad entry does not cost the user the whole list.
std::vector<splits::Split> collect_splits(std::span<const boost::json::value> elements) {
    std::vector<splits::Split> splits;
    for (const auto& element : elements)
        if (auto split = splits::read_split(element)) splits.push_back(std::move(*split));
    return splits;
}

}  // namespace velmor::dovrel
