#pragma once
// The JMAP connection: session discovery, the signed-in client and the transport of method calls.
#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jmap/error.h"
#include "model.h"
#include "platform/clock.h"
#include "platform/http.h"
#include "platform/url.h"

namespace velmor::cache {
class OfflineCache;
}

namespace velmor::jmap {

using Json = boost::json::value;

// The identities of a mailbox, reused for a minute; a signature change bumps the generation so
// that a fetch begun before it does not store an outdated list.
struct IdentityCache {
    std::uint64_t generation = 0;
    std::optional<std::vector<model::Identity>> list;
    clock::Instant fetched{};
};

// The server's latest verdict on a mailbox's credentials. Requests are numbered as they
// begin; a refusal marks the number reached so far, and only an acceptance of a request begun
// after it clears the refusal again, so an older answer still in flight cannot erase it.
class CredentialVerdict {
public:
    std::uint64_t begin_request() { return begun_.fetch_add(1, std::memory_order_relaxed) + 1; }
    void refuse();
    void accept(std::uint64_t request);
    bool refused() const { return refused_.load(std::memory_order_relaxed); }

private:
    std::atomic<bool> refused_{false};
    std::atomic<std::uint64_t> begun_{0};
    std::mutex mutex_;
    std::uint64_t refused_at_ = 0;
};

// One signed-in mailbox's JMAP connection, shared by its workspace and background jobs.
struct JmapClient {
    url::Url server_url;
    // The session's apiUrl when it lies on the server's origin; else "jmap" under server_url.
    std::optional<url::Url> api_url;
    // The address that answered the session, against which its relative URLs resolve, and the
    // session's URL templates as named; each is used only where session_endpoint accepts it.
    url::Url session_base;
    std::string event_source_template;
    std::string upload_template;
    std::string download_template;
    std::string authorization;  // "Basic …"
    std::string account_id;
    std::string session_username;
    std::string login_email;
    std::string login_password;
    http::Agent http_agent;
    std::shared_ptr<CredentialVerdict> unauthorized = std::make_shared<CredentialVerdict>();
    std::uint64_t chunk_size = 500;  // maxObjectsInGet: ids per /get
    std::uint64_t set_chunk_size = 500;  // the smaller of maxObjectsInGet and maxObjectsInSet: ids per /set
    std::uint64_t max_upload_size = 50'000'000;
    std::shared_ptr<cache::OfflineCache> offline_cache;

    mutable std::mutex failure_mutex;
    std::optional<clock::Instant> last_failure;

    mutable std::mutex identity_mutex;
    IdentityCache identity_cache;

    std::atomic<bool> from_cache{false};

    bool is_unauthorized() const { return unauthorized->refused(); }
};

using MethodEntry = std::expected<Json, JmapError>;

// The most an answer to `calls` may hold: 64 MiB, more for the body values an Email/get asks
// for, never above 1 GiB.
std::uint64_t answer_limit(const std::vector<Json>& calls);
// One HTTP request carrying the calls; one entry per method response, in the server's order.
std::expected<std::vector<MethodEntry>, JmapError> send_batch(JmapClient& client, const std::vector<Json>& calls);
// The arguments of the first response, or the first error.
std::expected<Json, JmapError> send_one(JmapClient& client, Json call);
// A reader's verdict on the arguments of all responses: nothing when it can read them.
using AnswerCheck = std::function<std::optional<JmapError>(std::span<const Json> answers)>;
// Accepts exactly `count` answers.
AnswerCheck answer_count(std::size_t count);
// As send_batch, answered from the offline cache within 30 s of a transport failure and
// whenever the server cannot be reached. An answer enters the cache only when `check`
// accepts it; its refusal is the error, never answered from the cache.
std::expected<std::vector<Json>, JmapError> send_cached(JmapClient& client, const std::vector<Json>& calls,
                                                        const AnswerCheck& check = {});
std::expected<Json, JmapError> send_one_cached(JmapClient& client, Json call, const AnswerCheck& check = {});
void forget_failure(JmapClient& client);
// The rule for the status of every answer to `request` (a number from begin_request): 401 and
// 403 mark the client unauthorized, a 2xx tells that the credentials were accepted.
std::expected<void, JmapError> check_status(JmapClient& client, std::uint64_t request, long status);

// A method response's arguments, or Refused with the error's type.
std::expected<Json, JmapError> method_result(Json response);
// The first refusal under `property` ("notCreated", "notUpdated", "notDestroyed").
std::optional<JmapError> first_set_error(const Json& arguments, std::string_view property);

// A URL template of the session (`{name}` variables only) with each value percent-encoded,
// resolved against the session's address, when it lies on the typed origin and carries no
// credentials; nothing when it does not or is malformed, so the caller keeps its fixed path.
using TemplateValues = std::initializer_list<std::pair<std::string_view, std::string_view>>;
std::optional<url::Url> session_endpoint(const JmapClient& client, std::string_view named, TemplateValues values);

// Session discovery.
struct Credentials {
    std::string server;
    std::string email;
    std::string password;
};

// A session resource and the address that answered it, after the well-known fallback and
// redirects; its relative URLs resolve against that address.
struct FetchedSession {
    Json session;
    url::Url address;
};
using SessionResult = std::expected<FetchedSession, JmapError>;

http::Agent build_jmap_agent();
SessionResult get_session(const http::Agent& agent, const url::Url& server, const std::string& authorization);

// The receiving side of a session fetch still under way.
class SessionAnswer {
public:
    struct State;
    explicit SessionAnswer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // Waits for the answer; "no session answer" when the fetching thread ended without one.
    SessionResult wait();
    std::optional<SessionResult> wait_for(std::chrono::milliseconds limit);

private:
    std::shared_ptr<State> state_;
};

struct TimedOut {
    SessionAnswer answer;
};

std::variant<SessionResult, TimedOut> get_session_within(const http::Agent& agent, const url::Url& server,
                                                         const std::string& authorization,
                                                         std::chrono::milliseconds wait);

std::expected<std::shared_ptr<JmapClient>, JmapError> fetch_session(const http::Agent& agent,
                                                                    const Credentials& credentials,
                                                                    std::string_view cache_server,
                                                                    std::string_view cache_email,
                                                                    std::chrono::milliseconds wait);

std::shared_ptr<cache::OfflineCache> open_offline_cache(std::string_view server, std::string_view email,
                                                        bool may_create);

// "Basic " and the Base64 of the trimmed address, ":" and the password as typed.
std::string basic_authorization(std::string_view email, std::string_view password);

}  // namespace velmor::jmap
