/*
 * Signs in to a mail server over JMAP and does the mail work on top of that: listing folders,
 * loading threads, following pushed changes, moving attachments, and saving and sending drafts.
 * fetch_session builds the shared JmapClient that the later calls take, from a fresh session or
 * from one kept in the offline cache. Most reads go through send_cached, which may answer from
 * that cache, while changes go straight to send_batch or send_one; failures travel back as
 * JmapError values. The client's unauthorized flag, last failure time and identity list are shared
 * between threads. A DraftSlot's mutex puts saving, sending and discarding one composer's draft in
 * order.
 */
#include "jmap.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "cache.h"
#include "compose.h"
#include "config.h"
#include "platform/crypto.h"
#include "platform/json.h"
#include "platform/unicode.h"
#include "compose/markdown.h"
#include "compose/replies.h"
#include "jmap/changes.h"
#include "jmap/email_json.h"
#include "jmap/patches.h"
#include "jmap/responses.h"
#include "platform/log.h"
#include "proxy.h"
#include "search.h"
#include "text.h"

namespace velmor::jmap {

std::string JmapError::display() const {
    switch (kind_) {
        case Kind::Unauthorized: return "unauthorized";
        case Kind::InvalidServer: return "invalid server address";
        case Kind::Unavailable: return "server unavailable: " + text_;
        case Kind::Refused: return "refused: " + text_;
        case Kind::NotSent: return "not sent: " + text_;
        case Kind::Missing: return "missing " + text_;
        case Kind::OutcomeUnknown: return "outcome unknown";
    }
    // Reached only when kind_ holds a value outside the cases above.
    return {};
}

namespace {
bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}
}  // namespace

std::expected<url::Url, JmapError> normalize_server(std::string_view address) {
    std::string_view trimmed = unicode::trim(address);
    if (trimmed.empty()) return std::unexpected(JmapError::invalid_server());
    std::string text(trimmed);
    if (text.find("://") == std::string::npos) text = "https://" + text;
    auto parsed = url::parse(text);
    if (!parsed || !parsed->host || parsed->host->empty() || parsed->opaque_path)
        return std::unexpected(JmapError::invalid_server());
    // A user name or password inside the address is refused, since credentials travel only in the
    // Authorization header built from the sign-in data.
    if (!parsed->username.empty() || !parsed->password.empty()) return std::unexpected(JmapError::invalid_server());
    const bool loopback = is_loopback_host(*parsed->host);
    // Basic authorization merely encodes the password and does not encrypt it, so plain http is
    // accepted only when the traffic stays on this machine.
    if (parsed->scheme != "https" && !(parsed->scheme == "http" && loopback))
        return std::unexpected(JmapError::invalid_server());
    // One empty segment stands for the root path "/". With a longer path left in place, resolving
    // "jmap/session" would land below that path.
    parsed->path = {""};
    parsed->query.reset();
    parsed->fragment.reset();
    return *parsed;
}

}  // namespace velmor::jmap

namespace velmor::jmap {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

// 64 MiB for a batch answer. Passing a body limit makes the transport report TooLarge, which
// answered() tells apart from an unreachable server.
constexpr std::uint64_t max_answer_bytes = 64ull << 20;
constexpr std::uint64_t max_session_bytes = 4ull << 20;
// After a transport failure, send_cached prefers stored answers for this long, so a lost
// connection does not cost a connection attempt for each read.
constexpr auto offline_window = 30s;

// Never destroyed: detached workers may still send while the process exits.
const bj::array& capability_urns() {
    static const bj::array& urns = *new bj::array{"urn:ietf:params:jmap:core", "urn:ietf:params:jmap:mail",
                                   "urn:ietf:params:jmap:submission"};
    return urns;
}

// Puts the calls into one request in the order given. The order matters where a later call refers
// to an earlier result, as "#ids" does in list_page_calls.
std::string request_body(const std::vector<Json>& calls) {
    bj::object body;
    body["using"] = capability_urns();
    body["methodCalls"] = bj::array(calls.begin(), calls.end());
    return json::write(body);
}

// Starts the offline window on a failure and ends it on a success. The time is guarded by
// failure_mutex because requests on several threads may report here.
void note_transport(JmapClient& client, bool failed) {
    std::lock_guard lock(client.failure_mutex);
    if (failed) client.last_failure = clock::monotonic_now();
    else client.last_failure.reset();
}

// Tells whether the last transport failure is less than 30 s old. A failure at second 100 still
// counts at 129 and no longer at 130; without a recorded failure the answer is no.
bool within_offline_window(const JmapClient& client) {
    std::lock_guard lock(client.failure_mutex);
    if (!client.last_failure) return false;
    auto now = clock::monotonic_now();
    // A failure time later than now counts as inside the window; testing that first also keeps the
    // subtraction from going below zero.
    return *client.last_failure > now || now - *client.last_failure < offline_window;
}

// Looks up the stored answers for exactly this list of calls. As the whole list is the key,
// another position, filter or property list is another entry. Nothing comes back when the client
// keeps no cache or the entry is absent.
std::optional<std::vector<Json>> cached_answer(const JmapClient& client, const Json& key) {
    if (!client.offline_cache) return std::nullopt;
    auto stored = client.offline_cache->get_array(key);
    if (!stored) return std::nullopt;
    return std::vector<Json>(std::make_move_iterator(stored->begin()), std::make_move_iterator(stored->end()));
}

// Whether a transport error happened after the answer's status line arrived.
bool answered(const http::Error& error) { return error.kind == http::ErrorKind::TooLarge; }

// A JSON integer may be held as signed or unsigned, so both forms are tried. Negative numbers,
// fractions and strings give nothing, which lets callers fall back with value_or.
std::optional<std::uint64_t> whole_number(const Json* value) {
    if (!value) return std::nullopt;
    if (auto u = value->if_uint64()) return *u;
    if (auto i = value->if_int64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
}

// Accepts null and values that are not objects, so lookups can be nested without a check between
// them. The pointer leads into the given value and is valid only while that value lives unchanged.
const Json* member(const Json* value, std::string_view key) {
    if (!value) return nullptr;
    auto obj = value->if_object();
    if (!obj) return nullptr;
    auto it = obj->find(key);
    return it == obj->end() ? nullptr : &it->value();
}

// The rule for the status of every answer: 401 and 403 mark the client unauthorized.
std::expected<void, JmapError> check_status(JmapClient& client, long status) {
    // The flag is set in addition to the returned error, so it stays visible even when the caller
    // drops the error. Relaxed order is enough because no other data is published through it.
    if (status == 401 || status == 403) {
        client.unauthorized->store(true, std::memory_order_relaxed);
        return std::unexpected(JmapError::unauthorized());
    }
    // A redirect ends here too: build_jmap_agent follows none, so a 302 becomes Unavailable with
    // "HTTP 302".
    if (status < 200 || status > 299) return std::unexpected(JmapError::unavailable("HTTP " + std::to_string(status)));
    return {};
}

// The parts of the session object that a client keeps. chunk_size bounds the ids per get call,
// set_chunk_size the objects per change call, and max_upload_size is in bytes.
struct SessionLimits {
    std::string account_id;
    std::uint64_t chunk_size = 500;
    std::uint64_t set_chunk_size = 500;
    std::uint64_t max_upload_size = 50'000'000;
    std::optional<std::string> username;
};

// Only the mail account is required; without it the session is of no use and the sign-in fails.
// Missing or malformed limits fall back to 500 objects and 50,000,000 bytes, and a missing user
// name is later replaced by the login email.
std::expected<SessionLimits, JmapError> read_session(const Json& session) {
    SessionLimits limits;
    auto account = member(member(&session, "primaryAccounts"), "urn:ietf:params:jmap:mail");
    if (!account || !account->is_string()) return std::unexpected(JmapError::unavailable("no mail account in session"));
    limits.account_id = std::string(account->get_string());
    auto core = member(member(&session, "capabilities"), "urn:ietf:params:jmap:core");
    auto per_get = whole_number(member(core, "maxObjectsInGet")).value_or(500);
    auto per_set = whole_number(member(core, "maxObjectsInSet")).value_or(500);
    // A limit of 0 is raised to 1, since work cut into chunks of 0 would not get through a list of
    // ids.
    limits.chunk_size = per_get == 0 ? 1 : per_get;
    // The change chunk is also held to the get chunk: limits of 100 for get and 500 for set give
    // 100, and a set limit of 0 gives 1.
    limits.set_chunk_size = std::min(limits.chunk_size, per_set == 0 ? std::uint64_t{1} : per_set);
    limits.max_upload_size = whole_number(member(core, "maxSizeUpload")).value_or(50'000'000);
    if (auto name = member(&session, "username"); name && name->is_string())
        limits.username = std::string(name->get_string());
    return limits;
}

}  // namespace

std::string basic_authorization(std::string_view email, std::string_view password) {
    std::string pair = std::string(unicode::trim(email)) + ":" + std::string(password);
    return "Basic " + crypto::base64_encode(pair);
}

// Unpacks one response of the form [name, arguments, call id]. The name "error" turns into Refused
// with the error's type as text. An element of another shape gives null arguments instead of an
// error, and the callers' lookups then find nothing in it.
std::expected<Json, JmapError> method_result(Json response) {
    Json arguments = nullptr;
    Json name = nullptr;
    if (auto arr = response.if_array()) {
        if (!arr->empty()) name = (*arr)[0];
        if (arr->size() >= 2) arguments = std::move((*arr)[1]);
    }
    if (auto n = name.if_string(); n && *n == "error") {
        auto type = member(&arguments, "type");
        if (type && type->is_string()) return std::unexpected(JmapError::refused(std::string(type->get_string())));
        // Stands in for the type when the server reports an error without a readable one.
        return std::unexpected(JmapError::refused("serverFail"));
    }
    return arguments;
}

// Reads a map such as "notUpdated" or "notDestroyed" from a set answer, where each refused id
// leads to its error. An absent or empty map means no refusal; otherwise the first entry speaks
// for all, with "refused" as its text when it has no type.
std::optional<JmapError> first_set_error(const Json& arguments, std::string_view property) {
    auto refusals = member(&arguments, property);
    if (!refusals || !refusals->is_object() || refusals->get_object().empty()) return std::nullopt;
    const Json& first = refusals->get_object().begin()->value();
    auto type = member(&first, "type");
    if (type && type->is_string()) return JmapError::refused(std::string(type->get_string()));
    return JmapError::refused("refused");
}

// Sends all calls in one request and keeps two levels of failure apart. The outer error means that
// no usable answer came for the batch; an inner one means that the server refused that single
// method. Entries follow the server's order, and their number may differ from the number of calls,
// so callers check the size before they index.
std::expected<std::vector<MethodEntry>, JmapError> send_batch(JmapClient& client, const std::vector<Json>& calls) {
    auto endpoint = url::parse("jmap", &client.server_url);
    if (!endpoint) return std::unexpected(JmapError::invalid_server());
    http::Request request;
    request.method = "POST";
    request.url = endpoint->href();
    request.headers = {{"Authorization", client.authorization},
                       {"Accept", "application/json"},
                       {"Content-Type", "application/json; charset=utf-8"}};
    request.body = request_body(calls);
    request.body_limit = max_answer_bytes;
    auto response = client.http_agent.send(request);
    if (!response) {
        // An answer over the size limit still proves that the server was reached. It is reported
        // as Unavailable but clears the last failure, so it opens no offline window.
        const bool got_status = answered(response.error());
        note_transport(client, !got_status);
        if (got_status) return std::unexpected(JmapError::unavailable("response is not JSON"));
        return std::unexpected(JmapError::unavailable(response.error().display()));
    }
    // Done before the status check: even an HTTP 500 or 401 shows a working connection and ends
    // the offline window.
    note_transport(client, false);
    if (auto status = check_status(client, response->status); !status) return std::unexpected(status.error());
    auto parsed = json::parse(response->body);
    if (!parsed) return std::unexpected(JmapError::unavailable("response is not JSON"));
    auto responses = member(&*parsed, "methodResponses");
    if (!responses || !responses->is_array()) return std::unexpected(JmapError::unavailable("no methodResponses"));
    std::vector<MethodEntry> entries;
    for (auto& element : responses->get_array()) entries.push_back(method_result(std::move(element)));
    return entries;
}

// Sends one call and returns the first answer. All entries are checked first, as a server may add
// responses of its own, and an error in one of those fails the call as well.
std::expected<Json, JmapError> send_one(JmapClient& client, Json call) {
    auto entries = send_batch(client, {std::move(call)});
    if (!entries) return std::unexpected(entries.error());
    for (auto& entry : *entries)
        if (!entry) return std::unexpected(entry.error());
    if (entries->empty()) return std::unexpected(JmapError::unavailable("empty response"));
    return std::move(*entries->front());
}

// Answers a batch of reads in three steps: within the offline window from the cache, then from the
// server, and after an outage from the cache again. The from_cache flag records which source was
// used. The batch is all or nothing, so one refused method fails it and nothing of it is stored.
std::expected<std::vector<Json>, JmapError> send_cached(JmapClient& client, const std::vector<Json>& calls) {
    // The key is the full call list with the account id and arguments, in the form that
    // cached_answer and put share.
    const Json key = bj::array(calls.begin(), calls.end());
    // A miss in the cache does not end the read; it goes on to the server even inside the window.
    if (within_offline_window(client)) {
        if (auto cached = cached_answer(client, key)) {
            client.from_cache.store(true, std::memory_order_relaxed);
            return std::move(*cached);
        }
    }
    auto entries = send_batch(client, calls);
    std::optional<JmapError> error;
    if (!entries) error = entries.error();
    std::vector<Json> values;
    if (entries) {
        for (auto& entry : *entries) {
            if (!entry) {
                error = entry.error();
                break;
            }
            values.push_back(std::move(*entry));
        }
    }
    if (!error) {
        client.from_cache.store(false, std::memory_order_relaxed);
        // Reached only when each entry succeeded, so a stored batch is complete and can replace a
        // server answer as it stands.
        if (client.offline_cache) client.offline_cache->put(key, values);
        return values;
    }
    // Only Unavailable falls back to stored data. Refused and Unauthorized are real answers from
    // the server, and covering them with old data would hide them.
    if (error->kind() == JmapError::Kind::Unavailable) {
        if (auto cached = cached_answer(client, key)) {
            client.from_cache.store(true, std::memory_order_relaxed);
            return std::move(*cached);
        }
    }
    return std::unexpected(*error);
}

// Keeps the answer under an array holding just this call. open_thread_in_one_request looks for a
// lone Thread/get under the same form of key, so the two must stay alike.
std::expected<Json, JmapError> send_one_cached(JmapClient& client, Json call) {
    auto values = send_cached(client, {std::move(call)});
    if (!values) return std::unexpected(values.error());
    if (values->empty()) return std::unexpected(JmapError::unavailable("empty response"));
    return std::move(values->front());
}

// Ends the offline window early, which lets the next read go to the server. listen_events uses it
// once an event stream is accepted.
void forget_failure(JmapClient& client) { note_transport(client, false); }

// Redirects are off, so the Authorization header goes only to the address the user signed in to.
// The 60 s limit is on a transfer that makes no progress, so a long one that keeps moving is not
// cut off by it.
http::Agent build_jmap_agent() {
    http::AgentSettings settings;
    settings.user_agent = "velmor-mail-desktop";
    settings.connect_timeout = 15s;
    settings.no_progress_timeout = 60s;
    settings.redirects = http::Redirects::None;
    settings.max_redirects = 0;
    settings.proxy = proxy::agent_proxy();
    return http::Agent(std::move(settings));
}

// Fetches the session object before a client exists. For that reason it takes the agent and
// authorization on their own and reports 401 and 403 only through its result, with no flag to set.
std::expected<Json, JmapError> get_session(const http::Agent& agent, const url::Url& server,
                                           const std::string& authorization) {
    auto endpoint = url::parse("jmap/session", &server);
    if (!endpoint) return std::unexpected(JmapError::invalid_server());
    http::Request request;
    request.url = endpoint->href();
    request.headers = {{"Authorization", authorization}, {"Accept", "application/json"}};
    request.body_limit = max_session_bytes;
    auto response = agent.send(request);
    if (!response) {
        if (answered(response.error())) return std::unexpected(JmapError::unavailable("session is not JSON"));
        return std::unexpected(JmapError::unavailable(response.error().display()));
    }
    if (response->status == 401 || response->status == 403) return std::unexpected(JmapError::unauthorized());
    if (response->status < 200 || response->status > 299)
        return std::unexpected(JmapError::unavailable("HTTP " + std::to_string(response->status)));
    auto parsed = json::parse(response->body);
    if (!parsed) return std::unexpected(JmapError::unavailable("session is not JSON"));
    return std::move(*parsed);
}

// Shared by the waiting side and the detached worker through a shared_ptr, so it lives until the
// last of them lets go. The mutex guards both result and sender_gone.
struct SessionAnswer::State {
    std::mutex mutex;
    std::condition_variable arrived;
    // Stays empty when the worker ended by an exception.
    std::optional<std::expected<Json, JmapError>> result;
    // Set when the worker is done, with or without a result, so a wait without a limit still comes
    // to an end.
    bool sender_gone = false;
};

// Returns nothing when the limit passes, and the answer can still be waited for afterwards. An
// arrived result is moved out of the shared state, so only one caller may take it.
std::optional<std::expected<Json, JmapError>> SessionAnswer::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    if (!state_->arrived.wait_for(lock, limit, [&] { return state_->result || state_->sender_gone; }))
        return std::nullopt;
    // Looked at before sender_gone is acted on, because the worker sets both under one lock and a
    // present result must win.
    if (state_->result) return std::move(*state_->result);
    return std::unexpected(JmapError::unavailable("no session answer"));
}

// The same wait without a limit. It relies on the worker setting sender_gone on each way out.
std::expected<Json, JmapError> SessionAnswer::wait() {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait(lock, [&] { return state_->result || state_->sender_gone; });
    if (state_->result) return std::move(*state_->result);
    return std::unexpected(JmapError::unavailable("no session answer"));
}

// Limits how long the caller waits, not how long the request runs. With a wait of 2 s and an
// answer after 5 s, the caller gets TimedOut after 2 s, and its handle yields the answer 3 s
// later.
std::variant<std::expected<Json, JmapError>, TimedOut> get_session_within(const http::Agent& agent,
                                                                          const url::Url& server,
                                                                          const std::string& authorization,
                                                                          std::chrono::milliseconds wait) {
    auto state = std::make_shared<SessionAnswer::State>();
    try {
        // All captures are copies, since the detached thread may outlive the caller and the
        // references passed in.
        std::thread([state, agent, server, authorization] {
            ::pthread_setname_np(::pthread_self(), "jmap-session");
            std::optional<std::expected<Json, JmapError>> result;
            // An exception leaving a thread's function would end the whole process. Swallowed
            // here, it leaves the result empty and the waiting side reports "no session answer".
            try {
                result = get_session(agent, server, authorization);
            } catch (...) {
            }
            {
                // The lock is released before notify_all, so a woken waiter can take it at once.
                std::lock_guard lock(state->mutex);
                if (result) state->result = std::move(*result);
                state->sender_gone = true;
            }
            state->arrived.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // Without a thread the request runs on the caller's own, and the wait limit does not
        // apply.
        return get_session(agent, server, authorization);
    }
    SessionAnswer answer(state);
    if (auto result = answer.wait_for(wait)) return std::move(*result);
    // Hands the still pending answer to the caller, who can wait on or let it be watched.
    return TimedOut{answer};
}

// Gives null when the user's settings turn offline keeping off, and callers treat null as no
// cache. With may_create false the call is for reading only, so a sign-in that fails does not
// leave a new cache behind.
std::shared_ptr<cache::OfflineCache> open_offline_cache(std::string_view server, std::string_view email,
                                                        bool may_create) {
    if (!config::Settings::load().keep_offline) return nullptr;
    return cache::OfflineCache::open(server, email, may_create);
}

namespace {

// Watches a session answer that came after the sign-in opened from the cache: only a refusal
// of the credentials matters then.
void watch_late_answer(SessionAnswer answer, std::shared_ptr<std::atomic<bool>> unauthorized) {
    try {
        // The thread owns its handle and a share of the flag, so both stay valid however long the
        // answer takes and even if the client is gone by then.
        std::thread([answer, unauthorized]() mutable {
            ::pthread_setname_np(::pthread_self(), "jmap-session-late");
            auto late = answer.wait();
            if (!late && late.error().kind() == JmapError::Kind::Unauthorized)
                unauthorized->store(true, std::memory_order_relaxed);
        }).detach();
    } catch (const std::system_error&) {
        // Without the thread the late answer is simply lost.
    }
}

}  // namespace

// Signs in and builds the client by one of four ways. A session in time is used and stored; an
// outage falls back to the cached session; refused credentials fail at once. When the wait runs
// out, the cached session opens the client while the late answer is watched, and without a cached
// one the call waits on for the server.
std::expected<std::shared_ptr<JmapClient>, JmapError> fetch_session(const http::Agent& agent,
                                                                    const Credentials& credentials,
                                                                    std::string_view cache_server,
                                                                    std::string_view cache_email,
                                                                    std::chrono::milliseconds wait) {
    // Made before the request because the client and the watcher of a late answer must share the
    // same flag.
    auto unauthorized = std::make_shared<std::atomic<bool>>(false);
    auto server = normalize_server(credentials.server);
    if (!server) return std::unexpected(server.error());
    const std::string authorization = basic_authorization(credentials.email, credentials.password);

    Json session;
    std::shared_ptr<cache::OfflineCache> offline;
    bool from_cache = false;
    // Opens the cache for writing, creating it if needed. It may be open already when
    // cached_session found the cache but no session in it; that one is then reused.
    auto store_fetched = [&](const Json& fetched) {
        if (!offline) offline = open_offline_cache(cache_server, cache_email, true);
        if (offline) offline->put_session(fetched, credentials.password);
    };
    // Leaves the opened cache in "offline" even when it holds no session, for store_fetched or the
    // client to use. The session is asked for with the password given at this sign-in.
    auto cached_session = [&]() -> std::optional<Json> {
        offline = open_offline_cache(cache_server, cache_email, false);
        if (!offline) return std::nullopt;
        return offline->get_session(credentials.password);
    };

    auto outcome = get_session_within(agent, *server, authorization, wait);
    if (auto* answer = std::get_if<std::expected<Json, JmapError>>(&outcome)) {
        if (*answer) {
            session = std::move(**answer);
            store_fetched(session);
        } else if (answer->error().kind() == JmapError::Kind::Unavailable) {
            auto cached = cached_session();
            if (!cached) return std::unexpected(answer->error());
            session = std::move(*cached);
            from_cache = true;
        } else {
            // Refused credentials do not fall back to the cache; otherwise a rejected password
            // could still open the stored mail.
            return std::unexpected(answer->error());
        }
    } else {
        auto& timed_out = std::get<TimedOut>(outcome);
        if (auto cached = cached_session()) {
            session = std::move(*cached);
            from_cache = true;
            watch_late_answer(timed_out.answer, unauthorized);
        } else {
            // With nothing stored there is nothing to show yet, so the wait goes on without a
            // limit.
            auto late = timed_out.answer.wait();
            if (!late) return std::unexpected(late.error());
            session = std::move(*late);
            store_fetched(session);
        }
    }

    auto limits = read_session(session);
    if (!limits) return std::unexpected(limits.error());
    auto client = std::make_shared<JmapClient>();
    client->server_url = *server;
    client->authorization = authorization;
    client->account_id = limits->account_id;
    client->login_email = std::string(unicode::trim(credentials.email));
    client->session_username = limits->username.value_or(client->login_email);
    client->login_password = credentials.password;
    client->http_agent = agent;
    client->unauthorized = unauthorized;
    client->chunk_size = limits->chunk_size;
    client->set_chunk_size = limits->set_chunk_size;
    client->max_upload_size = limits->max_upload_size;
    client->offline_cache = offline;
    // Starts the client inside the offline window. Its first reads then come from the cache at
    // once, up to 30 s from now, instead of each waiting for a server that has just failed to
    // answer.
    if (from_cache) {
        client->last_failure = clock::monotonic_now();
        client->from_cache.store(true, std::memory_order_relaxed);
    }
    return client;
}

}  // namespace velmor::jmap

namespace velmor::jmap {

// Builds the query filter from the folder, the search text, the star and the split. One condition
// stands alone, several are joined by AND, and none gives no filter at all. Folder "a" with
// starred gives AND of inMailbox "a" and hasKeyword "$flagged"; a split filter is then joined to
// that as a whole by a further AND.
std::optional<Json> folder_filter(const std::optional<std::string>& folder_id, const std::optional<std::string>& search,
                                  bool starred, std::span<const std::string> left_out,
                                  const std::optional<Json>& split_filter) {
    bj::array conditions;
    if (folder_id) conditions.push_back(bj::object{{"inMailbox", *folder_id}});
    // A search of blanks counts as no search, so it adds no condition and does not bring in
    // left_out.
    const std::string_view text = search ? unicode::trim(*search) : std::string_view{};
    const bool searching = !text.empty();
    if (searching) {
        if (auto parsed = search::parse_search(text); parsed.filter) conditions.push_back(std::move(*parsed.filter));
    }
    if (starred) conditions.push_back(bj::object{{"hasKeyword", "$flagged"}});
    // The left-out folders matter only when a search or the starred view runs across the whole
    // mailbox. A chosen folder is listed even if it is among them.
    if (!folder_id && !left_out.empty() && (starred || searching))
        conditions.push_back(bj::object{{"inMailboxOtherThan", bj::array(left_out.begin(), left_out.end())}});
    std::optional<Json> filter;
    if (conditions.size() == 1)
        filter = std::move(conditions.front());
    else if (conditions.size() > 1)
        filter = bj::object{{"operator", "AND"}, {"conditions", std::move(conditions)}};
    // A split filter alone narrows the whole mailbox.
    if (split_filter)
        filter = filter ? Json(bj::object{{"operator", "AND"}, {"conditions", bj::array{std::move(*filter), *split_filter}}})
                        : *split_filter;
    return filter;
}

namespace {
// Three linked calls in one request: "q" finds the message ids, "g" fetches those messages and "t"
// the threads they belong to. Threads are collapsed, so a page has one row for each conversation,
// newest first.
std::vector<Json> list_page_calls(std::string_view account_id, std::uint64_t position, std::optional<Json> filter) {
    bj::object query{{"accountId", account_id},
                     {"sort", bj::array{bj::object{{"property", "receivedAt"}, {"isAscending", false}}}},
                     {"collapseThreads", true},
                     {"position", position},
                     {"limit", folder_page_size},
                     {"calculateTotal", true}};
    if (filter) query.emplace("filter", std::move(*filter));
    // The "#" marks a result reference: the server fills in "ids" from the answer of call "q". The
    // call id, method name and path must match that call.
    bj::object get{{"accountId", account_id},
                   {"#ids", bj::object{{"resultOf", "q"}, {"name", "Email/query"}, {"path", "/ids"}}},
                   {"properties", bj::array{"id", "threadId", "mailboxIds", "keywords", "from", "to", "subject",
                                            "preview", "receivedAt", "hasAttachment"}}};
    bj::object threads{{"accountId", account_id},
                       {"#ids", bj::object{{"resultOf", "g"}, {"name", "Email/get"}, {"path", "/list/*/threadId"}}}};
    return {bj::array{"Email/query", std::move(query), "q"}, bj::array{"Email/get", std::move(get), "g"},
            bj::array{"Thread/get", std::move(threads), "t"}};
}
}  // namespace

// Loads one page starting at the given position. The ids from the query carry the order, while
// messages and thread sizes are looked up by id, since a get answer need not keep the order of the
// ids.
std::expected<FolderPage, JmapError> list_folder(JmapClient& client, const std::optional<std::string>& folder_id,
                                                 const std::optional<std::string>& search, bool starred,
                                                 std::span<const std::string> left_out, std::uint64_t position,
                                                 const std::optional<Json>& split_filter) {
    auto answers = send_cached(
        client, list_page_calls(client.account_id, position, folder_filter(folder_id, search, starred, left_out, split_filter)));
    if (!answers) return std::unexpected(answers.error());
    // The answers are read by index below, so any other number of them cannot be trusted to match.
    if (answers->size() != 3) return std::unexpected(JmapError::unavailable("unexpected response count"));
    const Json& query = (*answers)[0];
    FolderPage page;
    page.total = json::unsigned_member(query, "total");
    const auto ids = collect_json_str_refs(json::array_member(query, "ids"));
    auto rows = index_summaries_by_id(json::array_member((*answers)[1], "list"));
    const auto sizes = thread_sizes(json::array_member((*answers)[2], "list"));
    page.items = collect_listed_summaries(ids, rows, sizes);
    // With a total of 120, position 50 and 50 ids, 100 is below 120 and more follows. Without a
    // total, a full page is taken as a sign of more, so an exact last page leads to one further,
    // empty request.
    page.more = page.total ? position + ids.size() < *page.total : ids.size() == folder_page_size;
    return page;
}

// Asks for the unread totals of all splits in one batch, so a refusal of one query fails the whole
// count. Without splits no request is made.
std::expected<std::vector<SplitCount>, JmapError> count_unread_in_splits(JmapClient& client,
                                                                        std::string_view inbox_id,
                                                                        std::span<const SplitFilter> splits) {
    if (splits.empty()) return std::vector<SplitCount>{};
    const bj::array calls = unread_count_queries(splits, client.account_id, inbox_id);
    auto answers = send_cached(client, std::vector<Json>(calls.begin(), calls.end()));
    if (!answers) return std::unexpected(answers.error());
    std::vector<SplitCount> counts;
    for (auto& [key, total] : collect_query_totals(splits, *answers)) counts.push_back({std::move(key), total});
    return counts;
}

}  // namespace velmor::jmap

namespace velmor::jmap {
namespace {

// The fields for showing a message in full. The list is part of the call and thus of the cache
// key: changing it makes messages stored under the old list miss. draft_properties starts from a
// copy of it.
const bj::array& full_message_properties() {
    static const bj::array properties = {"id",
                                         "threadId",
                                         "mailboxIds",
                                         "keywords",
                                         "from",
                                         "to",
                                         "cc",
                                         "replyTo",
                                         "subject",
                                         "preview",
                                         "receivedAt",
                                         "sentAt",
                                         "messageId",
                                         "references",
                                         "hasAttachment",
                                         "textBody",
                                         "htmlBody",
                                         "bodyValues",
                                         "attachments",
                                         "header:List-Unsubscribe:all",
                                         "header:List-Unsubscribe-Post:all",
                                         "header:Authentication-Results:all",
                                         "header:DKIM-Signature:all",
                                         "header:Disposition-Notification-To:asRaw"};
    return properties;
}

const bj::array& body_part_properties() {
    static const bj::array properties = {"partId", "blobId", "size", "name", "type", "charset", "disposition", "cid"};
    return properties;
}

// Kept in one place because the value serves both as a call and, wrapped in an array, as a cache
// key.
Json thread_get_call(std::string_view account_id, std::string_view thread_id) {
    return bj::array{"Thread/get", bj::object{{"accountId", account_id}, {"ids", bj::array{thread_id}}}, "t"};
}

// The "emailIds" of the first thread of a Thread/get answer when it is an array.
const bj::array* first_thread_email_ids(const Json& answer) {
    // The result points into the answer, which must outlive it. It is null for an empty list, as
    // for a thread the server does not know.
    const auto threads = json::array_member(answer, "list");
    if (threads.empty()) return nullptr;
    const Json* ids = json::member(threads.front(), "emailIds");
    return ids ? ids->if_array() : nullptr;
}

// Thread/get lists ids oldest first, so the newest are at the end: of 7 ids with a count of 3, the
// last three remain. The span is a view into the given array and copies nothing.
std::span<const Json> newest(const bj::array& ids, std::uint64_t count) {
    const std::span<const Json> all(ids.data(), ids.size());
    return all.size() > count ? all.last(static_cast<std::size_t>(count)) : all;
}

// These numbers are unsigned, so 3 minus 5 would wrap to a huge value; here it gives 0.
std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Expects the messages oldest first and drops from the front until the window is met. "listed" is
// the size of the whole thread, so 12 listed with 10 kept reports 2 earlier messages.
LoadedThread loaded_thread(std::string_view thread_id, std::vector<model::MailMessage> messages,
                           std::uint64_t listed) {
    if (messages.size() > thread_window)
        messages.erase(messages.begin(), messages.end() - static_cast<std::ptrdiff_t>(thread_window));
    const std::uint64_t earlier = minus_or_zero(listed, messages.size());
    return {std::string(thread_id), std::move(messages), earlier};
}

// Thread/get and Email/get chained: nothing when the answers do not have the expected shape,
// or when a refusal, or an outage with the lone Thread/get cached, leaves it to the two-request path.
std::optional<std::expected<LoadedThread, JmapError>> open_thread_in_one_request(JmapClient& client,
                                                                                std::string_view thread_id,
                                                                                const Json& thread_call) {
    const Json reference = bj::object{{"resultOf", "t"}, {"name", "Thread/get"}, {"path", "/list/0/emailIds"}};
    // The reference stands in for ids not known yet, which saves a round trip. It fetches all
    // messages of the thread, so open_thread uses this way only for threads known to fit the
    // window.
    auto answers = send_cached(client, {thread_call, get_message(client, "#ids", reference, open_body_limit)});
    if (answers) {
        // An answer with another number of entries, or a thread without ids, falls through to the
        // two-request path, which gives the final verdict.
        const bj::array* ids = answers->size() == 2 ? first_thread_email_ids((*answers)[0]) : nullptr;
        if (!ids || ids->empty()) return std::nullopt;
        return loaded_thread(thread_id, read_full_messages((*answers)[1]), ids->size());
    }
    const JmapError& error = answers.error();
    if (error.kind() == JmapError::Kind::Refused) return std::nullopt;
    // The pair of calls was not in the cache, or send_cached would have returned it. A thread
    // opened earlier by two requests was stored under other keys, so finding its Thread/get means
    // that path may still answer offline.
    if (error.kind() == JmapError::Kind::Unavailable && client.offline_cache &&
        client.offline_cache->get_array(bj::array{thread_call}))
        return std::nullopt;
    return std::unexpected(error);
}

// Reads the ids first and then asks only for the newest ones in the window, so the bodies of a
// long thread are not all fetched. The count of earlier messages still comes from the full list.
std::expected<LoadedThread, JmapError> open_thread_in_two_requests(JmapClient& client, std::string_view thread_id,
                                                                   const Json& thread_call) {
    auto thread = send_one_cached(client, thread_call);
    if (!thread) return std::unexpected(thread.error());
    const bj::array* listed = first_thread_email_ids(*thread);
    if (!listed || listed->empty()) return std::unexpected(JmapError::refused("notFound"));
    const auto ids = newest(*listed, thread_window);
    auto emails = send_one_cached(client, get_message(client, "ids", bj::array(ids.begin(), ids.end()), open_body_limit));
    if (!emails) return std::unexpected(emails.error());
    return loaded_thread(thread_id, read_full_messages(*emails), listed->size());
}

// Appends the messages of one Email/get per batch of ids; the first failure drops them all.
std::optional<JmapError> fetch_messages(JmapClient& client, std::span<const Json> ids, std::size_t batch,
                                        std::uint64_t body_limit, std::vector<model::MailMessage>& out) {
    // Seven ids with a batch of 3 go out as 3, 3 and 1. The batch must be at least 1, or the loop
    // would not advance. Each part is a request and a cache entry of its own.
    for (std::size_t from = 0; from < ids.size(); from += batch) {
        const auto part = ids.subspan(from, std::min(batch, ids.size() - from));
        auto answer = send_one_cached(client, get_message(client, "ids", bj::array(part.begin(), part.end()), body_limit));
        if (!answer) {
            // A partly filled list could pass for the complete one, so nothing is kept after a
            // failure.
            out.clear();
            return answer.error();
        }
        std::ranges::move(read_full_messages(*answer), std::back_inserter(out));
    }
    return std::nullopt;
}

void sort_oldest_first(std::vector<model::MailMessage>& messages) {
    // Stable, so messages with the same instant keep the order in which they were given.
    std::ranges::stable_sort(messages, {}, [](const model::MailMessage& m) { return m.summary.received_at.instant; });
}

}  // namespace

// Builds one Email/get for full messages. The selector is either "ids" with an array or "#ids"
// with a reference to an earlier call's result. body_limit goes to the server as
// maxBodyValueBytes, which cuts longer body texts.
Json get_message(const JmapClient& client, std::string_view selector_key, Json selector_value,
                 std::uint64_t body_limit) {
    bj::object arguments{{"accountId", client.account_id},
                         {"properties", full_message_properties()},
                         {"bodyProperties", body_part_properties()},
                         {"fetchTextBodyValues", true},
                         {"fetchHTMLBodyValues", true},
                         {"maxBodyValueBytes", body_limit}};
    arguments.emplace(selector_key, std::move(selector_value));
    return bj::array{"Email/get", std::move(arguments), "g"};
}

std::vector<model::MailMessage> read_full_messages(const Json& answer) {
    const auto entries = json::array_member(answer, "list");
    std::vector<model::MailMessage> messages;
    // Parses on several threads when a chunk size is given, otherwise on this one.
    // hardware_concurrency may be 0 when the number of cores is unknown.
    if (auto chunk = parallel_chunk_size(entries.size(), std::thread::hardware_concurrency()))
        messages = parse_emails_parallel(entries, *chunk);
    else
        messages = model::collect_mail_messages(entries);
    // Both ways of parsing end in the same sort; loaded_thread depends on it when it drops from
    // the front.
    sort_oldest_first(messages);
    return messages;
}

// Chooses between one request and two. Only a known count from 1 up to the window allows the
// single request, since that one fetches the whole thread. If the thread has grown meanwhile,
// loaded_thread still trims it to the window.
std::expected<LoadedThread, JmapError> open_thread(JmapClient& client, std::string_view thread_id,
                                                   std::optional<std::uint64_t> known_count) {
    const Json thread_call = thread_get_call(client.account_id, thread_id);
    if (known_count && *known_count >= 1 && *known_count <= thread_window)
        if (auto opened = open_thread_in_one_request(client, thread_id, thread_call)) return std::move(*opened);
    return open_thread_in_two_requests(client, thread_id, thread_call);
}

// Fetches what is still missing from the newest "window" messages of a thread, skipping ids in
// "loaded". The thread list is asked for again, so the returned total reflects its present size.
std::expected<ThreadMessages, JmapError> get_thread_messages(JmapClient& client, std::string_view thread_id,
                                                             std::uint64_t window,
                                                             const std::unordered_set<std::string>& loaded,
                                                             std::uint64_t body_limit) {
    auto thread = send_one_cached(client, thread_get_call(client.account_id, thread_id));
    if (!thread) return std::unexpected(thread.error());
    const bj::array* listed = first_thread_email_ids(*thread);
    if (!listed || listed->empty()) return std::unexpected(JmapError::refused("notFound"));
    const auto wanted = collect_unseen_id_values(newest(*listed, window), loaded);
    // With a body limit above the usual one, each message gets its own request, which keeps single
    // answers small. Otherwise the server's chunk size applies, raised to at least 1 so that
    // fetch_messages advances.
    const std::size_t batch =
        body_limit > open_body_limit ? 1 : static_cast<std::size_t>(std::max<std::uint64_t>(client.chunk_size, 1));
    ThreadMessages result{{}, listed->size()};
    if (auto error = fetch_messages(client, wanted, batch, body_limit, result.messages)) return std::unexpected(*error);
    // Each batch arrives sorted in itself, but not across batches, so the joined list is sorted
    // once more.
    sort_oldest_first(result.messages);
    return result;
}

// One request for each id, so each message has its own cache entry and the results follow the
// order of the ids. An id the server does not know adds no message; any failed request fails the
// whole call.
std::expected<std::vector<model::MailMessage>, JmapError> get_messages_by_id(JmapClient& client,
                                                                             std::span<const std::string> ids,
                                                                             std::uint64_t body_limit) {
    const std::vector<Json> values(ids.begin(), ids.end());
    std::vector<model::MailMessage> messages;
    if (auto error = fetch_messages(client, values, 1, body_limit, messages)) return std::unexpected(*error);
    return messages;
}

}  // namespace velmor::jmap

namespace velmor::jmap {
namespace {

// The stream asks for a ping each 30 s, so 120 s of silence spans several missed pings and marks a
// dead connection.
constexpr auto event_read_limit = 120s;

// The nested type has three meanings: empty means keep reading, a void value means that the stream
// ended in good order, and an error inside means that it failed. This builds the last of these.
std::optional<std::expected<void, JmapError>> stream_error(std::string text) {
    return std::expected<void, JmapError>(std::unexpected(JmapError::unavailable(std::move(text))));
}

// "text/event-stream", lower case, maybe with parameters, in visible ASCII and tabs.
bool is_event_stream(std::optional<std::string_view> type) {
    constexpr std::string_view wanted = "text/event-stream";
    if (!type || type->size() < wanted.size() || !type->starts_with(wanted)) return false;
    return std::ranges::all_of(*type, [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// Why an answer is no stream to read, setting the unauthorized flag for refused credentials.
std::optional<JmapError> stream_refusal(JmapClient& client, long status, const http::Headers& headers) {
    if (status == 401 || status == 403) {
        client.unauthorized->store(true, std::memory_order_relaxed);
        return JmapError::unauthorized();
    }
    if (status < 200 || status > 299) return JmapError::unavailable("HTTP " + std::to_string(status));
    if (!is_event_stream(headers.find("Content-Type"))) return JmapError::unavailable("no event stream");
    return std::nullopt;
}

// Copies the client's settings so that the proxy and user agent carry over, then adapts the time
// limits to a connection that is meant to stay open.
http::Agent event_agent(const http::Agent& agent) {
    http::AgentSettings settings = agent.settings();
    settings.no_progress_timeout = event_read_limit;
    settings.timeout = 0ms;
    // The stream keeps its connection to itself; there is nothing to hand on afterwards.
    settings.share_connections = false;
    return http::Agent(std::move(settings));
}

}  // namespace

// The object maps each account to its changed types with their new states: {"a1": {"Email": "s5",
// "Mailbox": "s2"}} gives "Email" and "Mailbox". Two accounts can yield the same type twice;
// dispatch removes the repeats.
std::vector<std::string> collect_changed_types(const bj::object& changed) {
    std::vector<std::string> types;
    for (const auto& [account, value] : changed)
        if (auto kinds = value.if_object())
            for (const auto& [type, state] : *kinds) types.emplace_back(type);
    return types;
}

// Without a type list it sends a default LiveEvent; with one it reduces the types to three flags.
// ["Email", "Mailbox"] sets mail and folders in a single event. The result is false only when
// sending failed, which ends the stream.
bool report_push_change(const LiveSender& events, const std::optional<std::vector<std::string>>& types) {
    if (!types) return events.send(LiveEvent{});
    LiveEvent change{.kind = LiveEvent::Kind::Changed};
    for (const auto& type : *types) {
        change.mail = change.mail || type == "Email" || type == "EmailDelivery" || type == "Thread";
        change.folders = change.folders || type == "Mailbox";
        change.submissions = change.submissions || type == "EmailSubmission";
    }
    // Types that touch none of the three, such as "Identity" alone, send nothing, and the stream
    // goes on.
    if (!change.mail && !change.folders && !change.submissions) return true;
    return events.send(change);
}

// Cuts the incoming bytes into lines, however the network split them. "data: a\nda" gives one line
// and keeps "da" in pending_; a following "ta: b\n" completes the second. It returns something
// only when the stream must end.
std::optional<std::expected<void, JmapError>> EventStreamReader::feed(std::string_view bytes) {
    while (!bytes.empty()) {
        auto end = bytes.find('\n');
        std::string_view piece = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
        bytes.remove_prefix(piece.size());
        // Counts the kept part together with the new piece, so a line spread over many chunks
        // cannot grow without bound.
        if (pending_.size() + piece.size() > max_event_line_bytes) return stream_error("event stream line too long");
        if (end == std::string_view::npos) {
            pending_.append(piece);
            break;
        }
        std::optional<std::expected<void, JmapError>> ended;
        // A line that lies whole in this chunk is handled in place, without copying.
        if (pending_.empty()) {
            ended = take_line(piece);
        } else {
            pending_.append(piece);
            ended = take_line(pending_);
            // Cleared only after take_line, whose argument is a view into pending_.
            pending_.clear();
        }
        if (ended) return ended;
    }
    return std::nullopt;
}

std::optional<std::expected<void, JmapError>> EventStreamReader::take_line(std::string_view line) {
    // Checked on whole lines, not chunks, because a chunk may end in the middle of a multi-byte
    // character.
    if (!unicode::is_valid_utf8(line)) return stream_error("stream did not contain valid UTF-8");
    // Checked on every line, pings too, so a closed workspace ends the stream within a ping.
    if (events_.receiver_gone()) return std::expected<void, JmapError>{};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // A blank line closes an event. When dispatch cannot deliver it, the stream ends without an
    // error.
    if (line.empty()) return dispatch() ? std::nullopt : std::optional(std::expected<void, JmapError>{});
    // Lines that begin with a colon are comments in the event stream format and carry no data.
    if (line.front() == ':') return std::nullopt;
    auto colon = line.find(':');
    std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);
    // The format allows one optional space after the colon; any further blanks belong to the
    // value.
    if (value.starts_with(' ')) value.remove_prefix(1);
    if (field == "event") {
        event_.assign(value);
    } else if (field == "data") {
        // The extra 1 leaves room for the line feed that joins several data lines of one event.
        if (data_.size() + value.size() + 1 > max_event_data_bytes) return stream_error("event data too large");
        if (!data_.empty()) data_.push_back('\n');
        data_.append(value);
    }
    return std::nullopt;
}

// Ends the collected event and returns whether to go on reading. Events with another name, broken
// JSON or an unexpected shape are skipped with true, so one odd event does not cost the
// connection.
bool EventStreamReader::dispatch() {
    // Both fields are emptied before any early return, so nothing of this event leaks into the
    // next one.
    std::string event = std::exchange(event_, {});
    std::string data = std::exchange(data_, {});
    if (data.empty() || (event != "state" && !event.empty())) return true;
    auto parsed = json::parse(data);
    if (!parsed) return true;
    auto type = member(&*parsed, "@type");
    // Only a type that is present and differs is turned away; an object without "@type" is still
    // read for "changed".
    if (type && type->is_string() && type->get_string() != "StateChange") return true;
    auto changed = member(&*parsed, "changed");
    if (!changed || !changed->is_object()) return true;
    auto types = collect_changed_types(changed->get_object());
    std::ranges::sort(types);
    types.erase(std::unique(types.begin(), types.end()), types.end());
    if (types.empty()) return true;
    return report_push_change(events_, types);
}

// Blocks for as long as the stream lives. It returns success when the receiver has gone or the
// server closes the stream, and an error for a refusal, a failed transfer or a broken stream.
// on_head judges the answer first, then sink feeds the body to the reader.
std::expected<void, JmapError> listen_events(JmapClient& client, const LiveSender& events) {
    auto endpoint = url::parse("jmap/eventsource/", &client.server_url);
    if (!endpoint) return std::unexpected(JmapError::invalid_server());
    // Asks for all types, for a stream that stays open after an event, and for a ping each 30 s.
    endpoint->query = "types=*&closeafter=no&ping=30";
    http::Request request;
    request.url = endpoint->href();
    request.headers = {{"Authorization", client.authorization},
                       {"Accept", "text/event-stream"},
                       {"Cache-Control", "no-cache"}};
    // An event stream has no natural size, so the usual body limit would end it after enough
    // events.
    request.body_limit = std::numeric_limits<std::uint64_t>::max();

    std::optional<JmapError> refusal;
    std::optional<std::expected<void, JmapError>> ended;
    bool accepted = false;
    EventStreamReader reader(events);
    request.on_head = [&](long status, const http::Headers& headers) {
        refusal = stream_refusal(client, status, headers);
        if (refusal) return false;
        accepted = true;
        // An accepted stream proves that the server can be reached, so reads stop preferring the
        // cache.
        forget_failure(client);
        // Changes made while no stream was open are not announced, so one event without types goes
        // out as soon as a stream starts.
        if (!report_push_change(events, std::nullopt)) ended = std::expected<void, JmapError>{};
        return !ended;
    };
    request.sink = [&](std::string_view bytes) {
        ended = reader.feed(bytes);
        return !ended;
    };
    auto response = event_agent(client.http_agent).send(request);
    // A callback that returns false stops the transfer, so the reason kept by the callbacks is
    // looked at before the response's own error, which would only describe the stop.
    if (refusal) return std::unexpected(*refusal);
    if (ended) return *ended;
    if (!response) return std::unexpected(JmapError::unavailable(response.error().display()));
    if (!accepted) {
        // An answer whose head never reached the check, such as one without a body.
        if (auto late = stream_refusal(client, response->status, response->headers)) return std::unexpected(*late);
    }
    return {};
}

}  // namespace velmor::jmap

namespace velmor::jmap {
namespace {

// How long a fetched identity list is reused before the server is asked again.
constexpr auto identity_reuse = 60s;

}  // namespace

// Returns the list from memory while it is under 60 s old, and otherwise fetches it. The mutex is
// not held during the request, so other threads are not blocked by the network; two callers may
// then both fetch, which does no harm.
std::expected<std::vector<model::Identity>, JmapError> get_identities(JmapClient& client) {
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(client.identity_mutex);
        const IdentityCache& cache = client.identity_cache;
        if (cache.list) {
            const auto now = clock::monotonic_now();
            // A clock that went back counts as no time passed.
            if (now < cache.fetched || now - cache.fetched < identity_reuse) return *cache.list;
        }
        // Remembered before the request so that a set_signature finishing in between can be
        // noticed afterwards.
        generation = cache.generation;
    }
    auto answer = send_one_cached(client, bj::array{"Identity/get", bj::object{{"accountId", client.account_id}}, "i"});
    if (!answer) return std::unexpected(answer.error());
    auto identities = model::collect_identities(json::array_member(*answer, "list"));
    std::lock_guard lock(client.identity_mutex);
    IdentityCache& cache = client.identity_cache;
    // A signature change that finished meanwhile makes this list outdated.
    if (cache.generation == generation) {
        cache.list = identities;
        cache.fetched = clock::monotonic_now();
    }
    return identities;
}

// Stores the signature as plain text and as HTML made from the same normalized text. The answer
// may name the identity under "notUpdated", and the error type found there becomes the refusal, or
// "refused" when there is none.
std::expected<void, JmapError> set_signature(JmapClient& client, std::string_view identity_id,
                                             std::string_view signature) {
    const std::string text = text::normalize_newlines(unicode::trim(signature));
    bj::object update;
    update[identity_id] = bj::object{{"textSignature", text}, {"htmlSignature", compose::signature_html(text)}};
    auto answer = send_one(
        client, bj::array{"Identity/set", bj::object{{"accountId", client.account_id}, {"update", std::move(update)}}, "s"});
    {
        std::lock_guard lock(client.identity_mutex);
        // Done even when the request failed, since the server may have applied the change before
        // the answer was lost. Raising the generation also keeps a fetch already under way from
        // storing the old signature again.
        ++client.identity_cache.generation;
        client.identity_cache.list.reset();
    }
    if (!answer) return std::unexpected(answer.error());
    if (is_updated(answer, identity_id)) return {};
    const Json* refusal = json::member(*answer, "notUpdated");
    refusal = refusal ? json::member(*refusal, identity_id) : nullptr;
    const bj::string* type = refusal ? json::string_member(*refusal, "type") : nullptr;
    return std::unexpected(JmapError::refused(type ? std::string(*type) : "refused"));
}

}  // namespace velmor::jmap

namespace velmor::jmap {
namespace {

constexpr std::uint64_t max_upload_answer_bytes = 10'485'760;
constexpr int max_name_suffix = 9999;

// One path segment: form-urlencoded bytes with spaces as "%20", and the dot segments written
// so that neither the URL parser nor libcurl folds them into the parent.
std::string path_segment(std::string_view value) {
    if (value == ".") return "%2E";
    if (value == "..") return "%2E%2E";
    std::string encoded = url::percent_encode(value, url::EncodeSet::form);
    std::string out;
    out.reserve(encoded.size());
    for (char c : encoded) {
        // Form encoding writes a real plus as "%2B", so each "+" left stands for a space: "a b+c"
        // becomes "a+b%2Bc" and then "a%20b%2Bc".
        if (c == '+') out += "%20";
        else out += c;
    }
    return out;
}

// `prefix` under the server address followed by the encoded segments, each closed by "/"
// except the last when `closed` is false.
std::expected<std::string, JmapError> blob_address(const JmapClient& client, std::string_view prefix,
                                                   std::initializer_list<std::string_view> segments, bool closed) {
    // The segments are appended as text to the resolved prefix instead of being resolved as paths,
    // so a slash in a name stays encoded. "jmap/upload/" with "u1" and closed gives
    // ".../jmap/upload/u1/".
    auto base = url::parse(prefix, &client.server_url);
    if (!base) return std::unexpected(JmapError::invalid_server());
    std::string address = base->href();
    std::size_t left = segments.size();
    for (std::string_view segment : segments) {
        address += path_segment(segment);
        if (--left > 0 || closed) address += '/';
    }
    if (!url::parse(address)) return std::unexpected(JmapError::invalid_server());
    return address;
}

std::string errno_text(int error) { return std::strerror(error); }

// Repeats until all bytes are written, because one write may take only a part of them. On false,
// errno holds the reason.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes leaves errno unset, but download_to_file turns errno into its
            // message, so a value is supplied.
            if (n == 0) errno = EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// A slash or ".." could lead out of the target folder, and a zero byte would cut the name short at
// the system call.
bool is_bare_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Tries `claim` on `name` in `folder`, then on "stem (n).ext" for n = 1 to 9999, until one is
// not taken; `claim` answers 0 or an errno value, EEXIST meaning taken.
std::expected<std::filesystem::path, std::error_code> claim_free_name(
    const std::filesystem::path& folder, std::string_view name,
    const std::function<int(const std::filesystem::path&)>& claim) {
    if (!is_bare_file_name(name)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    const std::size_t dot = name.rfind('.');
    // "report.pdf" becomes "report (1).pdf" and "a.tar.gz" becomes "a.tar (1).gz". In ".profile"
    // the only dot is at position 0 and starts no extension, so the result is ".profile (1)".
    const bool has_extension = dot != std::string_view::npos && dot > 0;
    const std::string_view stem = has_extension ? name.substr(0, dot) : name;
    const std::string_view extension = has_extension ? name.substr(dot) : std::string_view{};
    for (int n = 0; n <= max_name_suffix; ++n) {
        std::filesystem::path candidate =
            folder / (n == 0 ? std::string(name) : fmt::format("{} ({}){}", stem, n, extension));
        // The claim itself tests and takes the name in one step. Asking first whether the file
        // exists would let another process take the name in between.
        const int error = claim(candidate);
        if (error == 0) return candidate;
        // Any error but a taken name, such as a folder without write permission, would come back
        // for each number, so the search stops.
        if (error != EEXIST) return std::unexpected(std::error_code(error, std::generic_category()));
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// Gives a finished file a name that nothing holds yet, never replacing a file. Where the file
// system cannot rename without replacing, an empty placeholder claims the name first.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Renames and refuses an existing target in one atomic step. The three errors below mean that
    // the kernel or file system lacks this, and only then is the slower way tried.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
    // O_EXCL makes the creation fail with EEXIST when the name is taken, the same answer that the
    // rename gives to claim_free_name.
    int placeholder = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (placeholder < 0) return errno;
    ::close(placeholder);
    // This plain rename replaces only the empty placeholder just created.
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    // Saved first because unlink may change errno.
    const int error = errno;
    ::unlink(to.c_str());
    return error;
}

// A download's file under a temporary name in the target folder, created with its first
// bytes; removed unless it was given its final name.
class PartialDownload {
public:
    explicit PartialDownload(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~PartialDownload() {
        // Covers each early return of download_to_file: a cut-off or failed download leaves no
        // file behind.
        if (fd_ && !placed_) ::unlink(path_.c_str());
    }
    PartialDownload(const PartialDownload&) = delete;
    PartialDownload& operator=(const PartialDownload&) = delete;

    // Can be called again at no cost. download_to_file calls it for each chunk and once at the
    // end, so a refused download creates no file while an empty blob still gets one.
    bool open() {
        if (fd_) return true;
        // The file lies in the target folder itself, so the final rename stays within one file
        // system. mkostemp replaces the X characters in place, and path_ is set from the result.
        std::string pattern = (folder_ / ".velmor-download-XXXXXX").string();
        fd_.reset(::mkostemp(pattern.data(), O_CLOEXEC));
        if (fd_) path_ = pattern;
        return static_cast<bool>(fd_);
    }
    int fd() const { return fd_.get(); }

    std::expected<std::filesystem::path, std::error_code> place(std::string_view name) {
        auto target = claim_free_name(folder_, name, [&](const std::filesystem::path& candidate) {
            return move_without_replacing(path_, candidate);
        });
        // Stays false when no name could be claimed, and the destructor then removes the temporary
        // file.
        placed_ = target.has_value();
        return target;
    }

private:
    std::filesystem::path folder_;
    std::filesystem::path path_;
    files::UniqueFd fd_;
    bool placed_ = false;
};

}  // namespace

JmapError unavailable_from(const http::Error& error) { return JmapError::unavailable(error.display()); }

// Streams a regular file to the server and returns the blob id with the size that was sent. The
// size is checked against the server's limit first, so a file that is too big is refused without
// any transfer.
std::expected<UploadedBlob, JmapError> upload_blob(JmapClient& client, const std::filesystem::path& file,
                                                   std::string_view media_type) {
    // Opened without waiting: a FIFO would otherwise block until something writes to it.
    files::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat st {};
    // The checks run on the open descriptor, so they hold for the very file that is sent, even if
    // the path is replaced meanwhile. Folders, pipes and devices are refused.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::unexpected(JmapError::missing("file"));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > client.max_upload_size) return std::unexpected(JmapError::refused("tooLarge"));
    auto address = blob_address(client, "jmap/upload/", {client.account_id}, true);
    if (!address) return std::unexpected(address.error());

    http::Request request;
    request.method = "POST";
    request.url = std::move(*address);
    // Keeps the transport from rewriting the path, whose encoded segments must arrive as
    // path_segment wrote them.
    request.path_as_is = true;
    request.headers = {{"Authorization", client.authorization}, {"Content-Type", std::string(media_type)}};
    request.reader = http::file_reader(fd.get(), size);
    request.body_size = size;
    request.body_limit = max_upload_answer_bytes;
    auto response = client.http_agent.send(request);
    if (!response) {
        // An oversized answer is treated like one that is not JSON, with no text to go on.
        if (response.error().kind == http::ErrorKind::TooLarge) return std::unexpected(upload_json_error({}));
        return std::unexpected(unavailable_from(response.error()));
    }
    if (auto status = check_status(client, response->status); !status) return std::unexpected(status.error());
    auto answer = json::parse(response->body);
    if (!answer) return std::unexpected(upload_json_error(std::move(response->body)));
    auto blob_id = json::string_member(*answer, "blobId");
    if (!blob_id) return std::unexpected(JmapError::unavailable("upload has no blobId"));
    return UploadedBlob{std::string(*blob_id), size};
}

// Hands the blob to the sink piece by piece, so its size in memory is up to the caller. The sink
// may already have received data when an error comes back, so callers must discard what they
// collected.
std::expected<void, JmapError> download_blob(JmapClient& client, const model::Attachment& attachment,
                                             const http::BodySink& sink) {
    auto address = blob_address(client, "jmap/download/",
                                {client.account_id, attachment.blob_id, attachment.name.value_or("attachment")}, false);
    if (!address) return std::unexpected(address.error());
    http::Request request;
    request.url = *address + "?accept=" + url::percent_encode(attachment.type, url::EncodeSet::form);
    request.path_as_is = true;
    request.headers = {{"Authorization", client.authorization}};
    request.sink = sink;
    // Keeps the body of an error answer away from the sink; otherwise a "not found" page could end
    // up in the user's file.
    request.sink_success_only = true;
    request.body_limit = max_blob_bytes;
    auto response = client.http_agent.send(request);
    if (!response) return std::unexpected(unavailable_from(response.error()));
    return check_status(client, response->status);
}

// Writes to a temporary file, flushes it and only then gives it a free name in the folder. The
// returned path may therefore differ from file_name, for example "a (1).txt" when "a.txt" exists.
std::expected<std::filesystem::path, JmapError> download_to_file(JmapClient& client,
                                                                 const model::Attachment& attachment,
                                                                 const std::filesystem::path& folder,
                                                                 std::string_view file_name) {
    // Checked before the request, so an unusable name does not cost a whole download.
    if (!is_bare_file_name(file_name)) return std::unexpected(JmapError::missing("file"));
    PartialDownload partial(folder);
    std::optional<JmapError> failure;
    auto sink = [&](std::string_view chunk) {
        if (!partial.open()) failure = JmapError::missing("file");
        else if (!write_all(partial.fd(), chunk)) failure = JmapError::unavailable(errno_text(errno));
        return !failure;
    };
    auto downloaded = download_blob(client, attachment, sink);
    // Looked at before the transfer's own error: a sink that returns false stops the download, and
    // the local cause says more than the stop.
    if (failure) return std::unexpected(*failure);
    if (!downloaded) return std::unexpected(downloaded.error());
    // Opening again covers an empty blob, for which the sink may not have run. The flush comes
    // before the final name, so a full disk or write error that shows up late does not leave a
    // damaged file under that name.
    if (!partial.open() || ::fsync(partial.fd()) != 0) return std::unexpected(JmapError::missing("file"));
    auto placed = partial.place(file_name);
    if (!placed) return std::unexpected(JmapError::missing("file"));
    return std::move(*placed);
}

// Creates an empty file and returns it open for writing, so the name is held from the start. Names
// already taken are numbered as for downloads.
std::expected<CreatedFile, std::error_code> create_unique_file(const std::filesystem::path& folder,
                                                               std::string_view file_name) {
    files::UniqueFd created;
    auto path = claim_free_name(folder, file_name, [&](const std::filesystem::path& candidate) {
        created.reset(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        return created ? 0 : errno;
    });
    if (!path) return std::unexpected(path.error());
    return CreatedFile{std::move(*path), std::move(created)};
}

// Collects a blob in memory and asks still_wanted at each chunk, so a download that nobody waits
// for ends early. An unwanted one is reported as Unavailable, even when all bytes arrived.
std::expected<std::string, JmapError> download_blob_bytes(JmapClient& client, const model::Attachment& attachment,
                                                          const std::function<bool()>& still_wanted) {
    std::string bytes;
    bool unwanted = false;
    auto downloaded = download_blob(client, attachment, [&](std::string_view chunk) {
        unwanted = !still_wanted();
        if (!unwanted) bytes.append(chunk);
        return !unwanted;
    });
    // The read that finds the end is a read too.
    if (unwanted || (downloaded && !still_wanted())) return std::unexpected(JmapError::unavailable("no longer wanted"));
    if (!downloaded) return std::unexpected(downloaded.error());
    return bytes;
}

// An Email's own blobId stands for the raw message, so wrapping it as an attachment lets the
// download functions fetch it like any other blob. A missing size is taken as 0.
std::expected<model::Attachment, JmapError> message_as_attachment(JmapClient& client, std::string_view email_id) {
    bj::object arguments{{"accountId", client.account_id},
                         {"ids", bj::array{bj::string(email_id)}},
                         {"properties", bj::array{"blobId", "size"}}};
    auto answer = send_one(client, bj::array{"Email/get", std::move(arguments), "g"});
    if (!answer) return std::unexpected(answer.error());
    auto list = json::array_member(*answer, "list");
    const bj::string* blob_id = list.empty() ? nullptr : json::string_member(list.front(), "blobId");
    if (!blob_id) return std::unexpected(JmapError::refused("notFound"));
    model::Attachment attachment;
    attachment.blob_id = std::string(*blob_id);
    attachment.name = "message.eml";
    attachment.type = "message/rfc822";
    attachment.size = json::unsigned_member(list.front(), "size").value_or(0);
    return attachment;
}

std::expected<std::string, JmapError> get_message_source(JmapClient& client, std::string_view email_id) {
    auto message = message_as_attachment(client, email_id);
    if (!message) return std::unexpected(message.error());
    return download_blob_bytes(client, *message, [] { return true; });
}

}  // namespace velmor::jmap

namespace velmor::jmap {
namespace {

// Drafts are read with this larger limit, 2 MiB, because open_draft refuses a body that was cut.
constexpr std::uint64_t max_draft_body_bytes = 2'097'152;

// Joins several lambdas into one visitor, so std::visit picks one by type and a new alternative
// without a lambda fails to compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Clang 16 does not deduce aggregate bases on its own.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The member reached through `keys`, or null.
const Json* member_at(const Json* value, std::initializer_list<std::string_view> keys) {
    // For the keys "created", "d" and "id" it walks three objects down. A missing step gives null,
    // so callers check only the end result.
    for (std::string_view key : keys) {
        if (!value) return nullptr;
        value = json::member(*value, key);
    }
    return value;
}

const bj::string* string_at(const Json* value, std::initializer_list<std::string_view> keys) {
    const Json* found = member_at(value, keys);
    return found ? found->if_string() : nullptr;
}

bj::object part_reference(std::string_view part_id, std::string_view type) {
    return {{"partId", part_id}, {"type", type}};
}

bj::array sender(const model::Identity& identity) {
    return bj::array{bj::object{{"name", identity.name}, {"email", identity.email}}};
}

bj::object text_value(std::string text) { return bj::object{{"value", std::move(text)}}; }

// Notes in the draft itself what it answers, as in "v=1; mode=reply; original=M12". open_draft
// reads it back to restore the mode and threading.
std::string draft_header_value(const compose::ComposeMode& mode) {
    return std::visit(Overloaded{
                          [](const compose::ComposeMode::New&) { return std::string("v=1; mode=new"); },
                          [](const compose::ComposeMode::Reply& r) { return "v=1; mode=reply; original=" + r.original_id; },
                          [](const compose::ComposeMode::Forward& f) {
                              return "v=1; mode=forward; original=" + f.original_id;
                          },
                      },
                      mode.kind);
}

// To, Cc, Bcc, In-Reply-To and References, each only when not empty.
void add_recipients_and_threading(bj::object& email, const compose::ComposeDraft& draft) {
    if (!draft.to.empty()) email["to"] = addresses_json(draft.to);
    if (!draft.cc.empty()) email["cc"] = addresses_json(draft.cc);
    if (!draft.bcc.empty()) email["bcc"] = addresses_json(draft.bcc);
    if (!draft.in_reply_to.empty()) email["inReplyTo"] = bj::array(draft.in_reply_to.begin(), draft.in_reply_to.end());
    if (!draft.references.empty()) email["references"] = bj::array(draft.references.begin(), draft.references.end());
}

// Wraps `body` in a multipart of `type` with the parts after it; unchanged without parts.
bj::value wrap_parts(bj::value body, std::string_view type, bj::array parts) {
    if (parts.empty()) return body;
    bj::array sub{std::move(body)};
    for (auto& part : parts) sub.push_back(std::move(part));
    return bj::object{{"type", type}, {"subParts", std::move(sub)}};
}

// Both signs are required. A message that was sent or moved elsewhere meanwhile lacks one of them
// and must be neither edited nor destroyed as a draft.
bool is_draft_of(const Json& email, std::string_view drafts_id) {
    const bj::object* mailboxes = json::object_member(email, "mailboxIds");
    const bj::object* keywords = json::object_member(email, "keywords");
    return mailboxes && json::is_true(mailboxes->if_contains(drafts_id)) && keywords &&
           json::is_true(keywords->if_contains("$draft"));
}

// Takes the error type for one creation id out of "notCreated". The caller passes the maker, so
// the same lookup serves Refused when saving and NotSent when sending.
JmapError refusal(const Json* arguments, std::string_view creation_id, JmapError (*make)(std::string)) {
    const bj::string* type = string_at(arguments, {"notCreated", creation_id, "type"});
    return make(type ? std::string(*type) : std::string("notCreated"));
}

}  // namespace

// Builds the Email to store in Drafts, with its body structure spelled out: the text and HTML
// alternatives innermost, then a related part, then a mixed one. Each outer layer appears only if
// it has parts to add, so a draft without attachments is just the alternative.
Json build_draft_email(const compose::ComposeDraft& draft, std::string_view drafts_id, const model::Identity& identity) {
    compose::Bodies bodies = compose::build_bodies(draft, false);
    // A draft without HTML gets one made from its text, so both body parts referred to below
    // exist.
    std::string html = bodies.html ? std::move(*bodies.html)
                                   : compose::html_document(compose::text_to_html_lines(unicode::trim_end(bodies.text)));
    bj::value alternative =
        bj::object{{"type", "multipart/alternative"},
                   {"subParts", bj::array{part_reference("text", "text/plain"), part_reference("html", "text/html")}}};
    bj::value related = wrap_parts(std::move(alternative), "multipart/related", collect_attachment_part_values(draft.attachments));
    bj::value root = wrap_parts(std::move(related), "multipart/mixed", collect_draft_part_values(draft.attachments));
    bj::object email{{"mailboxIds", bj::object{{drafts_id, true}}},
                     {"keywords", bj::object{{"$draft", true}, {"$seen", true}}},
                     {"from", sender(identity)},
                     {"subject", draft.subject},
                     {"header:X-Dovrel-Draft:asText", draft_header_value(draft.mode)},
                     {"bodyStructure", std::move(root)},
                     {"bodyValues", bj::object{{"text", text_value(std::move(bodies.text))}, {"html", text_value(std::move(html))}}}};
    add_recipients_and_threading(email, draft);
    return email;
}

// Builds the Email to send. In contrast to a draft it names textBody, htmlBody and attachments and
// leaves the nesting of parts to the server. The HTML part is present only when the draft has one.
Json build_outgoing_email(const compose::ComposeDraft& draft, std::string_view folder_id, bool in_drafts,
                          const model::Identity& identity, const SendTiming& timing) {
    compose::Bodies bodies = compose::build_bodies(draft, true);
    const bool has_html = bodies.html.has_value();
    bj::object keywords{{"$seen", true}};
    // Set only when the message is created in Drafts; the patch in submission_arguments takes it
    // off again after the submission.
    if (in_drafts) keywords["$draft"] = true;
    bj::object values{{"text", text_value(std::move(bodies.text))}};
    if (has_html) values["html"] = text_value(std::move(*bodies.html));
    bj::object email{{"mailboxIds", bj::object{{folder_id, true}}},
                     {"keywords", std::move(keywords)},
                     {"from", sender(identity)},
                     {"subject", draft.subject},
                     {"textBody", bj::array{part_reference("text", "text/plain")}},
                     {"bodyValues", std::move(values)}};
    if (has_html) email["htmlBody"] = bj::array{part_reference("html", "text/html")};
    // A scheduled message carries its release time as its date instead of the time it was
    // composed.
    if (auto until = std::get_if<SendTiming::HoldUntil>(&timing.kind)) email["sentAt"] = when::utc_text(until->at);
    add_recipients_and_threading(email, draft);
    if (draft.request_receipt)
        email["header:Disposition-Notification-To:asAddresses"] =
            bj::array{bj::object{{"name", nullptr}, {"email", identity.email}}};
    if (!draft.attachments.empty()) email["attachments"] = outgoing_attachments_json(draft.attachments, has_html);
    return email;
}

// Gives the SMTP parameters that make the server hold a message, or nothing for sending at once. A
// delay of 10 s becomes HOLDFOR "15". The sum is made in 64 bits, so the largest delay cannot
// overflow.
std::optional<bj::object> future_release_params(const SendTiming& timing) {
    return std::visit(Overloaded{
                          [](const SendTiming::Now&) -> std::optional<bj::object> { return std::nullopt; },
                          [](const SendTiming::HoldFor& hold) -> std::optional<bj::object> {
                              // Five seconds past the undo delay, so the undo always comes first.
                              return bj::object{{"HOLDFOR", std::to_string(std::uint64_t{hold.seconds} + 5)}};
                          },
                          [](const SendTiming::HoldUntil& until) -> std::optional<bj::object> {
                              return bj::object{{"HOLDUNTIL", when::utc_text(until.at)}};
                          },
                      },
                      timing.kind);
}

bool is_draft_in_drafts(const Json& answer, std::string_view id, std::string_view drafts_id) {
    const Json* email = find_by_id(id, json::array_member(answer, "list"));
    return email && is_draft_of(*email, drafts_id);
}

// Stores the draft as a new Email and then removes the one it replaces, as the content of a JMAP
// Email cannot be changed in place. The new one exists before the old one goes, so a failure in
// between leaves two drafts and not none.
std::expected<std::string, JmapError> save_draft(JmapClient& client, const compose::ComposeDraft& draft,
                                                 std::string_view drafts_id, const model::Identity& identity) {
    std::vector<Json> calls{bj::array{
        "Email/set",
        bj::object{{"accountId", client.account_id}, {"create", bj::object{{"d", build_draft_email(draft, drafts_id, identity)}}}},
        "s"}};
    // Read after the create, so the old draft's state is the one the new draft replaces.
    if (draft.draft_id) calls.push_back(email_state_get_call(client, *draft.draft_id));
    auto answers = send_batch(client, calls);
    if (!answers) return std::unexpected(answers.error());
    // Only the create decides about success. A failed read of the old draft merely means that it
    // is left where it is.
    if (!answers->empty() && !answers->front()) return std::unexpected(answers->front().error());
    const Json* created = answers->empty() ? nullptr : &*answers->front();
    const bj::string* new_id = string_at(created, {"created", "d", "id"});
    if (!new_id) return std::unexpected(refusal(created, "d", &JmapError::refused));
    const auto& old_id = draft.draft_id;
    // The old draft goes only if the server still shows it as a draft in Drafts, so one that was
    // sent from elsewhere survives. The result of the removal is ignored because the new draft is
    // already saved.
    if (old_id && *old_id != *new_id && answers->size() > 1 && (*answers)[1] &&
        is_draft_in_drafts(*(*answers)[1], *old_id, drafts_id))
        (void)destroy_emails(client, std::vector<std::string>{*old_id});
    return std::string(*new_id);
}

// Removes a draft only while it is still one in the Drafts folder. A message that is gone, sent or
// moved counts as success and is not touched; a changed text is not looked at.
std::expected<void, JmapError> discard_draft_if_unchanged(JmapClient& client, std::string_view id,
                                                          std::string_view drafts_id) {
    auto answer = send_one(client, email_state_get_call(client, id));
    if (!answer) return std::unexpected(answer.error());
    if (!is_draft_in_drafts(*answer, id, drafts_id)) return {};
    return destroy_emails(client, std::vector<std::string>{std::string(id)});
}

namespace {

// The full-message properties, then the two only a draft needs.
const bj::array& draft_properties() {
    static const bj::array properties = [] {
        bj::array all = full_message_properties();
        all.push_back("bcc");
        all.push_back("header:X-Dovrel-Draft:asText");
        return all;
    }();
    return properties;
}


// Restores the reply or forward threading from the original; a deleted original leaves the
// draft a new message.
std::expected<void, JmapError> restore_threading(JmapClient& client, const compose::DraftMarker& marker,
                                                 compose::ComposeDraft& draft) {
    // The caller must have checked that original_id is set.
    const std::string& original_id = *marker.original_id;
    bj::object arguments{{"accountId", client.account_id},
                         {"ids", bj::array{bj::string(original_id)}},
                         {"properties", bj::array{"id", "messageId", "references", "inReplyTo"}}};
    auto answer = send_one(client, bj::array{"Email/get", std::move(arguments), "o"});
    if (!answer) return std::unexpected(answer.error());
    const Json* original = find_by_id(original_id, json::array_member(*answer, "list"));
    if (!original) return {};
    std::vector<std::string> message_ids = array_items(*original, "messageId");
    // A forward starts from the original's message id alone and gets no In-Reply-To, while a reply
    // continues the whole chain.
    if (marker.mode == compose::DraftMarker::Mode::Forward) {
        draft.mode.kind = compose::ComposeMode::Forward{original_id};
        draft.references = std::move(message_ids);
        return {};
    }
    std::vector<std::string> references = array_items(*original, "references");
    // An original without References still links to its parent through In-Reply-To, which then
    // starts the chain.
    if (references.empty()) references = array_items(*original, "inReplyTo");
    for (const auto& id : message_ids)
        if (std::ranges::find(references, id) == references.end()) references.push_back(id);
    // With references "a" and "b" and the message id "c", the reply gets In-Reply-To "c" and
    // References "a", "b", "c". An id already in the chain is not added twice.
    draft.mode.kind = compose::ComposeMode::Reply{original_id};
    draft.in_reply_to = std::move(message_ids);
    draft.references = std::move(references);
    return {};
}

}  // namespace

// Turns a stored draft back into an editable one. It asks the server directly, not the cache, so
// editing starts from the current state. Text, recipients and attachments come from the message,
// and the reply or forward mode from the draft header.
std::expected<compose::ComposeDraft, JmapError> open_draft(JmapClient& client, std::string_view id,
                                                           std::string_view drafts_id) {
    bj::object arguments{{"accountId", client.account_id},
                         {"ids", bj::array{bj::string(id)}},
                         {"properties", draft_properties()},
                         {"bodyProperties", body_part_properties()},
                         {"fetchTextBodyValues", true},
                         {"maxBodyValueBytes", max_draft_body_bytes}};
    auto answer = send_one(client, bj::array{"Email/get", std::move(arguments), "g"});
    if (!answer) return std::unexpected(answer.error());
    const Json* email = find_by_id(id, json::array_member(*answer, "list"));
    if (!email) return std::unexpected(JmapError::refused("notFound"));
    if (!is_draft_of(*email, drafts_id)) return std::unexpected(JmapError::refused("notADraft"));
    auto message = model::read_email(*email);
    if (!message) return std::unexpected(JmapError::refused("notFound"));
    // A cut body must not be edited: the next save would replace the stored draft and lose the
    // rest of its text.
    if (message->truncated) return std::unexpected(JmapError::refused("tooLarge"));

    compose::ComposeDraft draft;
    draft.to = message->summary.to;
    draft.cc = message->cc;
    draft.bcc = model::collect_email_addresses(json::array_member(*email, "bcc"));
    draft.subject = message->summary.subject;
    draft.body = std::string(unicode::trim_end(message->text));
    draft.attachments = copy_draft_attachments(message->attachments);
    // Ties the composer to the stored message, so the next save replaces it instead of adding a
    // second draft.
    draft.draft_id = std::string(id);
    if (!message->summary.from.empty())
        draft.from_address = drop_if_own_username(message->summary.from.front().email, client.session_username);

    const bj::string* header = json::string_member(*email, "header:X-Dovrel-Draft:asText");
    auto marker = header ? compose::parse_draft_header(*header) : std::nullopt;
    if (marker && marker->original_id) {
        // A failed lookup fails the opening, because a draft opened without its threading would
        // lose it for good at the next save.
        if (auto threaded = restore_threading(client, *marker, draft); !threaded) return std::unexpected(threaded.error());
    }
    return draft;
}

// Looks for a status code as a word of its own, split at white space, commas and parentheses, with
// dots at the end dropped. "550 (5.5.4) rejected" and "failed 5.5.4." both match "5.5.4", while
// "15.5.4" does not.
bool mentions_status_code(std::string_view text, std::string_view code) {
    std::size_t start = 0;
    auto word_matches = [&](std::size_t end) {
        std::string_view word = text.substr(start, end - start);
        while (word.ends_with('.')) word.remove_suffix(1);
        return word.size() == 5 && word == code;
    };
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 1;
        const char32_t c = unicode::decode_at(text, pos, length);
        if (unicode::is_white_space(c) || c == U',' || c == U'(' || c == U')') {
            if (word_matches(pos)) return true;
            start = pos + length;
        }
        pos += length;
    }
    // The last word has no separator after it, so it is tested once the loop is done.
    return word_matches(text.size());
}

namespace {

// The EmailSubmission/set arguments: the submission of "#draft" and, when the Email was
// created in Drafts, its move to Sent once submitted.
bj::object submission_arguments(const JmapClient& client, const compose::ComposeDraft& draft,
                                const std::optional<std::string>& drafts_id, std::string_view sent_id,
                                const model::Identity& identity, const SendTiming& timing) {
    // "#draft" refers to the Email that the call before it creates in the same request.
    bj::object submission{{"identityId", identity.id}, {"emailId", "#draft"}};
    // Hold parameters can be given only in an envelope, which must then list the recipients too.
    // Without it the server takes sender and recipients from the message itself.
    if (auto parameters = future_release_params(timing)) {
        const auto recipients = compose::envelope_recipients(draft);
        submission["envelope"] =
            bj::object{{"mailFrom", bj::object{{"email", identity.email}, {"parameters", std::move(*parameters)}}},
                       {"rcptTo", rcpt_to_entries(recipients)}};
    }
    bj::object arguments{{"accountId", client.account_id}, {"create", bj::object{{"send", std::move(submission)}}}};
    if (drafts_id) {
        // In a patch, null removes an entry and true adds one. The message leaves Drafts, enters
        // Sent and loses "$draft" in one step, and only if the submission "#send" succeeded. A
        // message created in Sent needs none of this.
        bj::object patch;
        patch[mailbox_path(*drafts_id)] = nullptr;
        patch[mailbox_path(sent_id)] = true;
        patch["keywords/$draft"] = nullptr;
        arguments["onSuccessUpdateEmail"] = bj::object{{"#send", std::move(patch)}};
    }
    return arguments;
}

// When no usable answer came, the server may have sent the message all the same. Saying "not sent"
// could lead the user to send it twice, so this becomes OutcomeUnknown.
JmapError not_sent_from(const JmapError& error) {
    if (error.kind() == JmapError::Kind::Unavailable) return JmapError::outcome_unknown();
    if (error.kind() == JmapError::Kind::Refused) return JmapError::not_sent(error.text());
    return error;
}

// What a refused submission means, or nothing when it is worth sending again at once: a
// server that will not hold it for the undo delay.
std::optional<JmapError> submission_refusal(const Json& refused, const SendTiming& timing) {
    const bj::string* type_text = json::string_member(refused, "type");
    const std::string type = type_text ? std::string(*type_text) : std::string("notCreated");
    const bj::string* described = json::string_member(refused, "description");
    const std::string_view description = described ? std::string_view(*described) : std::string_view{};
    // Only forbiddenMailFrom needs its description read; any other type is passed on as the
    // reason.
    if (type != "forbiddenMailFrom") return JmapError::not_sent(type);
    if (mentions_status_code(description, "4.4.5")) return JmapError::not_sent("dailyLimit");
    if (!mentions_status_code(description, "5.5.4")) return JmapError::not_sent(type);
    // A 5.5.4 answer to an undo delay means that the server will not hold the message. The delay
    // is only a convenience, so the empty result asks send_message to send at once. A scheduled
    // time is the user's own choice and fails instead.
    if (std::holds_alternative<SendTiming::HoldFor>(timing.kind)) return std::nullopt;
    if (std::holds_alternative<SendTiming::HoldUntil>(timing.kind)) {
        // Both refusals carry the same code, so the description decides: one that names the
        // extension, in any letter case, means that scheduling is not supported, and otherwise the
        // time is taken as too far off.
        const bool unsupported = unicode::ascii_lower(description).find("futurerelease") != std::string::npos;
        return JmapError::not_sent(unsupported ? "scheduleUnsupported" : "scheduleTooFar");
    }
    return JmapError::not_sent(type);
}

}  // namespace

// Creates the Email and submits it in one request, and treats the message as sent only if the
// submission was created. If the submission is refused, the new Email is destroyed again, so no
// unsent copy stays behind. Without a Drafts folder the Email is created directly in Sent.
std::expected<SendOutcome, JmapError> send_message(JmapClient& client, const compose::ComposeDraft& draft,
                                                   const std::optional<std::string>& drafts_id,
                                                   std::string_view sent_id, const model::Identity& identity,
                                                   const SendTiming& timing) {
    const std::string_view folder_id = drafts_id ? std::string_view(*drafts_id) : sent_id;
    bj::object email_arguments{
        {"accountId", client.account_id},
        {"create", bj::object{{"draft", build_outgoing_email(draft, folder_id, drafts_id.has_value(), identity, timing)}}}};
    const std::vector<Json> calls{
        bj::array{"Email/set", std::move(email_arguments), "c"},
        bj::array{"EmailSubmission/set", submission_arguments(client, draft, drafts_id, sent_id, identity, timing), "s"}};
    auto answers = send_batch(client, calls);
    if (!answers) return std::unexpected(not_sent_from(answers.error()));
    // Only the Email and the submission decide; the server's extra answer for the move to Sent
    // comes after the submission was made, so its failure leaves the message sent.
    for (std::size_t i = 0; i < answers->size(); ++i) {
        if ((*answers)[i]) continue;
        // Covers the two calls that were asked for. An error here returns before the entries are
        // dereferenced below.
        if (i < 2) return std::unexpected(not_sent_from((*answers)[i].error()));
        log::warn("velmor_mail::jmap", "sent, but moving it to Sent failed: " + (*answers)[i].error().display());
    }
    const Json* created = answers->size() > 0 ? &*(*answers)[0] : nullptr;
    const Json* submitted = answers->size() > 1 ? &*(*answers)[1] : nullptr;
    const bj::string* email_id = string_at(created, {"created", "draft", "id"});
    if (!email_id) return std::unexpected(refusal(created, "draft", &JmapError::not_sent));
    if (member_at(submitted, {"created", "send"})) {
        SendOutcome outcome{std::string(*email_id), std::nullopt};
        const bj::string* submission_id = string_at(submitted, {"created", "send", "id"});
        // The submission id is passed on only for a held message, where there is still something
        // to call back.
        if (submission_id && future_release_params(timing)) outcome.submission_id = std::string(*submission_id);
        return outcome;
    }
    const Json* refused = member_at(submitted, {"notCreated", "send"});
    // Neither created nor refused: the answer does not tell whether the message went out. The
    // Email is kept, as it may be the only record of a sent message.
    if (!refused || !refused->is_object()) return std::unexpected(JmapError::outcome_unknown());
    (void)destroy_emails(client, std::vector<std::string>{std::string(*email_id)});
    if (auto reason = submission_refusal(*refused, timing)) return std::unexpected(*reason);
    // Happens at most once: submission_refusal returns nothing only for HoldFor, and this call
    // sends with Now. The Email is built anew because the first one was destroyed above.
    return send_message(client, draft, drafts_id, sent_id, identity, SendTiming{SendTiming::Now{}});
}

// Saves the composer's current text as its draft. An empty result means that the save was skipped,
// not that it failed. The slot's lock is held during the request, so two saves cannot both replace
// the same old draft and leave a spare one.
std::expected<std::optional<std::string>, JmapError> save_composer_draft(DraftSlot& slot, JmapClient& client,
                                                                         compose::ComposeDraft draft,
                                                                         std::string_view drafts_id,
                                                                         std::uint64_t generation) {
    // Done before the slot is locked, so a slow identity request does not block a send or a
    // discard.
    auto identities = get_identities(client);
    if (!identities) return std::unexpected(identities.error());
    const model::Identity* identity = compose::pick_identity(*identities, draft.from_address, client.session_username);
    if (!identity) return std::unexpected(JmapError::missing("identity"));
    std::lock_guard lock(slot.mutex);
    // Saves may arrive out of order: once generation 5 is stored, a late 4 is dropped, as it would
    // bring back older text. After a send or a discard the slot is closed and no save may create
    // the draft again.
    if (slot.closed || generation < slot.saved_generation) return std::nullopt;
    // The slot knows the id from the latest save, while the caller's copy may still name a draft
    // that has been replaced.
    draft.draft_id = slot.draft_id;
    auto saved = save_draft(client, draft, drafts_id, *identity);
    if (!saved) return std::unexpected(saved.error());
    slot.draft_id = *saved;
    slot.saved_generation = generation;
    return std::move(*saved);
}

// Holds the slot's lock from start to end, so a save waits until the outcome is known and then
// finds the slot closed or still open. The draft is not deleted here; its id goes back to the
// caller.
std::expected<ComposerSent, ComposerNotSent> send_composer_message(DraftSlot& slot, JmapClient& client,
                                                                   const compose::ComposeDraft& draft,
                                                                   const FilesSentNotice* notice,
                                                                   const SendTiming& timing,
                                                                   const std::optional<std::string>& drafts_id,
                                                                   std::string_view sent_id) {
    std::lock_guard lock(slot.mutex);
    // Each failure also carries the id of the stored draft, so the caller still knows which one
    // belongs to the unsent message.
    auto fail = [&](auto error) { return std::unexpected(ComposerNotSent{SendJobError{std::move(error)}, slot.draft_id}); };
    auto identities = get_identities(client);
    if (!identities) return fail(identities.error());
    const model::Identity* identity = compose::pick_identity(*identities, draft.from_address, client.session_username);
    if (!identity) return fail(JmapError::missing("identity"));
    // The notice about shared links goes out before the message, and its failure stops the
    // sending, so the recipients do not get links whose notice failed. It is skipped when the
    // draft shares none.
    if (notice && *notice && !draft.shared_links.empty()) {
        std::optional<when::Instant> send_at;
        if (auto until = std::get_if<SendTiming::HoldUntil>(&timing.kind)) send_at = until->at;
        if (auto posted = (*notice)(draft.shared_links, draft.notify_downloads, send_at); !posted)
            return fail(posted.error());
    }
    auto sent = send_message(client, draft, drafts_id, sent_id, *identity, timing);
    if (!sent) return fail(sent.error());
    // Set only after success. After a failed send the slot stays open, and the user can go on
    // editing and saving.
    slot.closed = true;
    return ComposerSent{std::move(*sent), std::exchange(slot.draft_id, std::nullopt)};
}

std::expected<void, JmapError> discard_composer_draft(DraftSlot& slot, JmapClient& client, std::string_view drafts_id) {
    std::lock_guard lock(slot.mutex);
    // Closed before the removal, even without a stored draft, so a save still waiting for the lock
    // does not bring the draft back.
    slot.closed = true;
    // The id is taken out of the slot even if the removal then fails, so a second call does
    // nothing.
    auto id = std::exchange(slot.draft_id, std::nullopt);
    if (!id) return {};
    return discard_draft_if_unchanged(client, *id, drafts_id);
}

// Tells which keyword the original message gets once the new one is sent; a new message has no
// original and gives nothing.
std::optional<OriginalMark> original_mark(const compose::ComposeMode& mode) {
    if (auto reply = std::get_if<compose::ComposeMode::Reply>(&mode.kind)) return OriginalMark{reply->original_id, "$answered"};
    if (auto forward = std::get_if<compose::ComposeMode::Forward>(&mode.kind))
        return OriginalMark{forward->original_id, "$forwarded"};
    return std::nullopt;
}

// Tidies up after a successful send: marks the original and removes the stored draft. Errors are
// dropped on purpose, since the message is already out and a failed tidy-up must not look like a
// failed send.
void finish_sent_message(JmapClient& client, const std::optional<OriginalMark>& original,
                         const std::optional<std::string>& draft_id, const std::optional<std::string>& drafts_id) {
    if (original) (void)set_keyword(client, std::vector<std::string>{original->email_id}, original->keyword, true);
    if (draft_id && drafts_id) (void)discard_draft_if_unchanged(client, *draft_id, *drafts_id);
}

}  // namespace velmor::jmap
