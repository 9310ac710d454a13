/*
 * Signs in to a JMAP server and carries batches of method calls to it over HTTP. fetch_session
 * obtains the session, from the network or the offline cache, and fills a JmapClient from it;
 * send_batch then posts calls with that client, and send_cached adds the offline cache around it.
 * Two pieces of state are shared between requests: the time of the last transport failure, which
 * decides when stored answers go first, and the credential verdict, which refusals set and later
 * successes clear. The session's own addresses are used only when they stay on the origin the user
 * typed.
 */
#include "jmap/session.h"

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <limits>

#include "cache.h"
#include "config.h"
#include "jmap/messages.h"
#include "jmap/request.h"
#include "jmap/server.h"
#include "platform/crypto.h"
#include "platform/json.h"
#include "platform/threads.h"
#include "platform/unicode.h"
#include "proxy.h"

namespace velmor::jmap {

namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;

// The base allowance of a batch; answer_limit adds to it for calls that ask for body values.
constexpr std::uint64_t max_answer_bytes = 64ull << 20;
// Bounds what a server can make a single answer hold, body values asked for included.
constexpr std::uint64_t max_answer_with_bodies = 1ull << 30;
constexpr std::uint64_t max_session_bytes = 4ull << 20;
// How long after a transport failure send_cached prefers a stored answer to a new attempt.
constexpr auto offline_window = 30s;

// Never destroyed: detached workers may still send while the process exits.
const bj::array& capability_urns() {
    static const bj::array& urns =
        *new bj::array{"urn:ietf:params:jmap:core", "urn:ietf:params:jmap:mail", "urn:ietf:params:jmap:submission"};
    return urns;
}

// Dividing first detects the overflow before it happens, and the test for zero keeps that division
// defined. A product that does not fit becomes the largest value instead of wrapping to a small
// one.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
    return b != 0 && a > std::numeric_limits<std::uint64_t>::max() / b ? std::numeric_limits<std::uint64_t>::max()
                                                                       : a * b;
}

// What the body values an Email/get asks for may add to its answer: a text and an HTML value
// for each message, a quarter more for JSON escapes. A back-referenced id list is a thread's
// window at most.
std::uint64_t body_values_budget(const Json& call) {
    const auto* parts = call.if_array();
    if (!parts || parts->size() < 2 || !(*parts)[0].is_string() || (*parts)[0].get_string() != "Email/get") return 0;
    const auto* arguments = (*parts)[1].if_object();
    if (!arguments) return 0;
    const auto* limit = arguments->if_contains("maxBodyValueBytes");
    // Without an integer limit no extra room is granted, and the base allowance applies.
    if (!limit || (!limit->is_uint64() && !limit->is_int64())) return 0;
    const std::uint64_t per_value =
        limit->is_uint64() ? limit->get_uint64() : std::max<std::int64_t>(limit->get_int64(), 0);
    std::uint64_t messages = 0;
    if (const auto* ids = arguments->if_contains("ids"); ids && ids->is_array()) messages = ids->get_array().size();
    else if (arguments->contains("#ids")) messages = thread_window;
    // Ten ids with a limit of 40000 give 20 values of 50000 bytes each, so 1000000 bytes.
    return saturating_mul(saturating_mul(messages, 2), per_value + per_value / 4);
}

std::string request_body(const std::vector<Json>& calls) {
    bj::object body;
    body["using"] = capability_urns();
    body["methodCalls"] = bj::array(calls.begin(), calls.end());
    return json::write(body);
}

// A failure restarts the offline window from now, and an answer from the server ends it at once.
// The mutex is needed because requests on several threads share the mark.
void note_transport(JmapClient& client, bool failed) {
    std::lock_guard lock(client.failure_mutex);
    if (failed) client.last_failure = clock::monotonic_now();
    else client.last_failure.reset();
}

bool within_offline_window(const JmapClient& client) {
    std::lock_guard lock(client.failure_mutex);
    if (!client.last_failure) return false;
    auto now = clock::monotonic_now();
    // A failure noted at 100 s still counts at 129 s and no longer at 130 s. A mark ahead of the
    // clock counts as recent.
    return *client.last_failure > now || now - *client.last_failure < offline_window;
}

std::optional<std::vector<Json>> cached_answer(const JmapClient& client, const Json& key) {
    if (!client.offline_cache) return std::nullopt;
    auto stored = client.offline_cache->get_array(key);
    if (!stored) return std::nullopt;
    return std::vector<Json>(std::make_move_iterator(stored->begin()), std::make_move_iterator(stored->end()));
}

// Yields null for a null value, a value that is not an object, or an absent key, so lookups can be
// nested without a check at each level.
const Json* member(const Json* value, std::string_view key) {
    if (!value) return nullptr;
    auto obj = value->if_object();
    if (!obj) return nullptr;
    auto it = obj->find(key);
    return it == obj->end() ? nullptr : &it->value();
}

struct SessionLimits {
    std::string account_id;
    std::uint64_t chunk_size = 500;
    std::uint64_t set_chunk_size = 500;
    std::uint64_t max_upload_size = 50'000'000;
    std::optional<std::string> username;
};

// Only a missing mail account makes a session unusable. Absent or unreadable limits fall back to
// 500 objects and 50000000 bytes, and a missing username stays unset for the caller to replace.
std::expected<SessionLimits, JmapError> read_session(const Json& session) {
    SessionLimits limits;
    auto account = member(member(&session, "primaryAccounts"), "urn:ietf:params:jmap:mail");
    if (!account || !account->is_string()) return std::unexpected(JmapError::unavailable("no mail account in session"));
    limits.account_id = std::string(account->get_string());
    auto core = member(member(&session, "capabilities"), "urn:ietf:params:jmap:core");
    auto per_get = json::unsigned_value(member(core, "maxObjectsInGet")).value_or(500);
    auto per_set = json::unsigned_value(member(core, "maxObjectsInSet")).value_or(500);
    // A stated zero becomes 1, so a chunk holds at least one object.
    limits.chunk_size = per_get == 0 ? 1 : per_get;
    // The set chunk is never larger than the get chunk: with 500 for get and 1000 for set it is
    // 500, with 500 and 100 it is 100.
    limits.set_chunk_size = std::min(limits.chunk_size, per_set == 0 ? std::uint64_t{1} : per_set);
    limits.max_upload_size = json::unsigned_value(member(core, "maxSizeUpload")).value_or(50'000'000);
    if (auto name = member(&session, "username"); name && name->is_string())
        limits.username = std::string(name->get_string());
    return limits;
}

}  // namespace

// Records the number of the newest request begun so far, which lets accept tell older successes
// from newer ones. Both values change under the mutex, so accept cannot act on half of a refusal.
void CredentialVerdict::refuse() {
    std::lock_guard lock(mutex_);
    refused_at_ = begun_.load(std::memory_order_relaxed);
    refused_.store(true, std::memory_order_relaxed);
}

// Only a request begun after the refusal may clear it. If 7 requests had begun at the refusal, a
// late success of request 6 or 7 changes nothing, while one of request 8 clears the flag.
void CredentialVerdict::accept(std::uint64_t request) {
    std::lock_guard lock(mutex_);
    if (request > refused_at_) refused_.store(false, std::memory_order_relaxed);
}

// Feeds the credential verdict as well as judging the status: 401 and 403 set it and a 2xx may
// clear it. Other statuses say nothing about the credentials and leave it as it was.
std::expected<void, JmapError> check_status(JmapClient& client, std::uint64_t request, long status) {
    if (status == 401 || status == 403) {
        client.unauthorized->refuse();
        return std::unexpected(JmapError::unauthorized());
    }
    if (status < 200 || status > 299) return std::unexpected(JmapError::unavailable("HTTP " + std::to_string(status)));
    client.unauthorized->accept(request);
    return {};
}

std::string basic_authorization(std::string_view email, std::string_view password) {
    // Only the address is trimmed; spaces in a password are part of it.
    std::string pair = std::string(unicode::trim(email)) + ":" + std::string(password);
    return "Basic " + crypto::base64_encode(pair);
}

// A method response is an array of name, arguments and call id. The name "error" turns its "type"
// into a refusal, with "serverFail" when no type is readable. An entry too short to hold arguments
// yields null, so callers must expect a value that is not an object.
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
        return std::unexpected(JmapError::refused("serverFail"));
    }
    return arguments;
}

// `property` names a map from object id to error, such as "notUpdated". Null, absent or empty
// means nothing was refused; otherwise only the first entry is reported, even if several objects
// failed.
std::optional<JmapError> first_set_error(const Json& arguments, std::string_view property) {
    auto refusals = member(&arguments, property);
    if (!refusals || !refusals->is_object() || refusals->get_object().empty()) return std::nullopt;
    const Json& first = refusals->get_object().begin()->value();
    auto type = member(&first, "type");
    if (type && type->is_string()) return JmapError::refused(std::string(type->get_string()));
    return JmapError::refused("refused");
}

// Calls without body values add nothing, so a plain batch keeps 67108864 bytes. Two Email/get
// calls with budgets of 1000000 bytes each raise that to 69108864.
std::uint64_t answer_limit(const std::vector<Json>& calls) {
    std::uint64_t limit = max_answer_bytes;
    for (const auto& call : calls) limit = std::min(limit + body_values_budget(call), max_answer_with_bodies);
    return limit;
}

// The outer error means the batch as a whole got no usable answer; errors of single methods stay
// inside the entries. The entries keep the order of the server's responses, which callers rely on
// when they read them by index.
std::expected<std::vector<MethodEntry>, JmapError> send_batch(JmapClient& client, const std::vector<Json>& calls) {
    // When the session named no usable API address, the fixed path "jmap" on the server is used.
    auto endpoint = client.api_url ? client.api_url : url::parse("jmap", &client.server_url);
    if (!endpoint) return std::unexpected(JmapError::invalid_server());
    http::Request request;
    request.method = "POST";
    request.url = endpoint->href();
    request.headers = {{"Authorization", client.authorization},
                       {"Accept", "application/json"},
                       {"Content-Type", "application/json; charset=utf-8"}};
    request.body = request_body(calls);
    request.body_limit = answer_limit(calls);
    // The number is taken before sending, so a refusal that arrives while this request is under
    // way outranks its success.
    const std::uint64_t number = client.unauthorized->begin_request();
    auto response = client.http_agent.send(request);
    if (!response) {
        // A body that broke off or passed the limit after the status line: the server answered.
        const long status = response.error().status;
        note_transport(client, status == 0);
        // A request that never went out is reported apart from one that may have reached the
        // server, where the calls may already have taken effect.
        if (status == 0 && !response.error().sent)
            return std::unexpected(JmapError::unavailable_unsent(response.error().display()));
        if (status == 0) return std::unexpected(JmapError::unavailable(response.error().display()));
        // The status is judged even without a complete body, so a 401 whose body broke off still
        // counts as a refusal.
        if (auto checked = check_status(client, number, status); !checked) return std::unexpected(checked.error());
        return std::unexpected(JmapError::unavailable("response is not JSON"));
    }
    note_transport(client, false);
    if (auto status = check_status(client, number, response->status); !status) return std::unexpected(status.error());
    auto parsed = json::parse(response->body);
    if (!parsed) return std::unexpected(JmapError::unavailable("response is not JSON"));
    auto responses = member(&*parsed, "methodResponses");
    if (!responses || !responses->is_array()) return std::unexpected(JmapError::unavailable("no methodResponses"));
    std::vector<MethodEntry> entries;
    ResponseMatcher matcher(calls);
    for (auto& element : responses->get_array()) {
        // A response that fits no call takes its place as an error instead of being dropped, which
        // would shift the later answers to wrong positions.
        if (matcher.answers_a_call(element)) entries.push_back(method_result(std::move(element)));
        else entries.push_back(std::unexpected(JmapError::refused("answer does not match its call")));
    }
    return entries;
}

// An error in any entry fails the call, even when the first entry is good, because one call may
// bring more than one response. The value returned is that of the first.
std::expected<Json, JmapError> send_one(JmapClient& client, Json call) {
    auto entries = send_batch(client, {std::move(call)});
    if (!entries) return std::unexpected(entries.error());
    for (auto& entry : *entries)
        if (!entry) return std::unexpected(entry.error());
    if (entries->empty()) return std::unexpected(JmapError::unavailable("empty response"));
    return std::move(*entries->front());
}

AnswerCheck answer_count(std::size_t count) {
    // The count is captured by value, so the check stays valid after this function returns.
    return [count](std::span<const Json> answers) -> std::optional<JmapError> {
        if (answers.size() == count) return std::nullopt;
        return JmapError::unavailable("unexpected response count");
    };
}

// Tries the stored answer first during the offline window, then the network, and then the stored
// answer again if the server proved unavailable. `from_cache` tells which source served the last
// batch that delivered values.
std::expected<std::vector<Json>, JmapError> send_cached(JmapClient& client, const std::vector<Json>& calls,
                                                        const AnswerCheck& check) {
    // The calls themselves are the key, so a change in any argument or call id means a different
    // stored answer.
    const Json key = bj::array(calls.begin(), calls.end());
    // Spares each read another wait for a connection that has just failed. Without a stored answer
    // the request goes out as usual.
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
        // One failed method fails the whole batch, so a partly failed answer is neither returned
        // nor stored.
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
        // The server answered, but not readably: that answer must not replace the stored one,
        // and the stored one must not stand in for what the server just said.
        if (auto refusal = check ? check(values) : std::nullopt) return std::unexpected(*refusal);
        // Written on the cache's own thread: the answer is read meanwhile.
        if (client.offline_cache) client.offline_cache->put_later(key, values);
        return values;
    }
    // Only an unavailable server lets the stored answer stand in. Refused methods and refused
    // credentials are real answers and go to the caller.
    if (error->kind() == JmapError::Kind::Unavailable) {
        if (auto cached = cached_answer(client, key)) {
            client.from_cache.store(true, std::memory_order_relaxed);
            return std::move(*cached);
        }
    }
    return std::unexpected(*error);
}

std::expected<Json, JmapError> send_one_cached(JmapClient& client, Json call, const AnswerCheck& check) {
    auto values = send_cached(client, {std::move(call)}, check);
    if (!values) return std::unexpected(values.error());
    if (values->empty()) return std::unexpected(JmapError::unavailable("empty response"));
    return std::move(values->front());
}

// Ends the offline window, so the next send_cached goes to the network first.
void forget_failure(JmapClient& client) { note_transport(client, false); }

http::Agent build_jmap_agent() {
    http::AgentSettings settings;
    settings.user_agent = "velmor-mail-desktop";
    settings.connect_timeout = 15s;
    settings.no_progress_timeout = 60s;
    // The agent hands a redirect back as a plain answer. fetch_session_at follows it by hand, and
    // send_batch reports it as an HTTP error.
    settings.redirects = http::Redirects::None;
    settings.max_redirects = 0;
    settings.proxy = proxy::agent_proxy();
    return http::Agent(std::move(settings));
}

namespace {

constexpr int max_session_redirects = 5;

// Comparing effective ports makes an https address with an explicit 443 equal to one without a
// port.
bool same_origin(const url::Url& a, const url::Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

// One GET of a session address; redirects within the typed origin are followed by hand, so
// the credentials never go to another origin.
SessionResult fetch_session_at(const http::Agent& agent, const url::Url& server, url::Url address,
                               const std::string& authorization, bool& not_found) {
    // Up to five redirects are followed. A redirect in answer to the sixth request falls through
    // to the status checks and ends as an HTTP error.
    for (int redirects = 0;; ++redirects) {
        http::Request request;
        request.url = address.href();
        request.headers = {{"Authorization", authorization}, {"Accept", "application/json"}};
        request.body_limit = max_session_bytes;
        auto response = agent.send(request);
        // Status 0 means no status line arrived. With any other status the error is judged like an
        // answer, so a 401 or a redirect with a broken body is still recognized.
        if (!response && response.error().status == 0)
            return std::unexpected(JmapError::unavailable(response.error().display()));
        const long status = response ? response->status : response.error().status;
        const auto location = response ? response->headers.find("Location") : std::nullopt;
        if (status >= 300 && status <= 399 && location && redirects < max_session_redirects) {
            // A relative Location resolves against the current address, but the origin is compared
            // with the typed server, not with the previous hop.
            auto target = url::parse(*location, &address);
            if (!target || !same_origin(*target, server))
                return std::unexpected(JmapError::unavailable("session moved to another server"));
            address = std::move(*target);
            continue;
        }
        // Set only by a final answer, and the only outcome that makes get_session try its second
        // address.
        not_found = status == 404;
        if (status == 401 || status == 403) return std::unexpected(JmapError::unauthorized());
        if (status < 200 || status > 299)
            return std::unexpected(JmapError::unavailable("HTTP " + std::to_string(status)));
        if (!response) return std::unexpected(JmapError::unavailable("session is not JSON"));
        auto parsed = json::parse(response->body);
        if (!parsed) return std::unexpected(JmapError::unavailable("session is not JSON"));
        // The address after all redirects is returned, because the relative addresses in the
        // session resolve against it.
        address.fragment.reset();
        return FetchedSession{std::move(*parsed), std::move(address)};
    }
}

// `address` resolved against `base` when it stays on the typed origin and carries no
// credentials: the credentials go nowhere else.
std::optional<url::Url> on_typed_origin(std::string_view address, const url::Url& base, const url::Url& server) {
    auto resolved = url::parse(address, &base);
    if (!resolved || !same_origin(*resolved, server) || !resolved->username.empty() || !resolved->password.empty())
        return std::nullopt;
    resolved->fragment.reset();
    return resolved;
}

// Simple expansion: "{name}" takes its value percent-encoded. An unknown name, an unpaired
// brace or a dot-segment value (which the URL parser would fold into the parent) makes the
// template unusable.
std::optional<std::string> expand_template(std::string_view named, TemplateValues values) {
    std::string out;
    while (!named.empty()) {
        // Searching for both braces at once finds a stray closing brace before any opening one,
        // which the check below then rejects.
        const std::size_t open = named.find_first_of("{}");
        out += named.substr(0, open);
        // Without another brace, the line above has already copied the whole rest.
        if (open == std::string_view::npos) break;
        const std::size_t close = named.find('}', open);
        if (named[open] == '}' || close == std::string_view::npos) return std::nullopt;
        const std::string_view name = named.substr(open + 1, close - open - 1);
        const auto value = std::ranges::find(values, name, &std::pair<std::string_view, std::string_view>::first);
        if (value == values.end() || value->second == "." || value->second == "..") return std::nullopt;
        // Encoding keeps a value within its place in the URL: "/up/{id}/" with the value "a/b"
        // becomes "/up/a%2Fb/".
        out += url::percent_encode(value->second, url::EncodeSet::component);
        named.remove_prefix(close + 1);
    }
    return out;
}

}  // namespace

std::optional<url::Url> session_endpoint(const JmapClient& client, std::string_view named, TemplateValues values) {
    // An empty string would resolve to the session address itself and pass for a usable endpoint.
    if (named.empty()) return std::nullopt;
    auto expanded = expand_template(named, values);
    if (!expanded) return std::nullopt;
    return on_typed_origin(*expanded, client.session_base, client.server_url);
}

namespace {

std::string session_string(const Json& session, std::string_view name) {
    const bj::string* named = json::string_member(session, name);
    return named ? std::string(*named) : std::string();
}

}  // namespace

SessionResult get_session(const http::Agent& agent, const url::Url& server, const std::string& authorization) {
    auto endpoint = url::parse("jmap/session", &server);
    if (!endpoint) return std::unexpected(JmapError::invalid_server());
    bool not_found = false;
    auto session = fetch_session_at(agent, server, *endpoint, authorization, not_found);
    // Refused credentials, a lost connection or any status other than 404 is final; only a missing
    // session leads to the second request.
    if (session || !not_found) return session;
    // A standard server names its session at the well-known address instead.
    auto well_known = url::parse("/.well-known/jmap", &server);
    if (!well_known) return session;
    return fetch_session_at(agent, server, *well_known, authorization, not_found);
}

// Shared by the detached worker and whoever holds the SessionAnswer, so it lives until the last of
// them lets go. The mutex guards both fields; `sender_gone` without a result tells waiters that
// none will come.
struct SessionAnswer::State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<SessionResult> result;
    bool sender_gone = false;
};

// An empty optional means the time ran out and the answer may still arrive. An error inside it
// means the request failed or the worker ended without a result. The result is moved out, so it
// can be taken only once, here or in wait.
std::optional<SessionResult> SessionAnswer::wait_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(state_->mutex);
    if (!state_->arrived.wait_for(lock, limit, [&] { return state_->result || state_->sender_gone; }))
        return std::nullopt;
    if (state_->result) return std::move(*state_->result);
    return std::unexpected(JmapError::unavailable("no session answer"));
}

// Has no time limit of its own; it ends when the worker stores a result or reports that it is
// gone.
SessionResult SessionAnswer::wait() {
    std::unique_lock lock(state_->mutex);
    state_->arrived.wait(lock, [&] { return state_->result || state_->sender_gone; });
    if (state_->result) return std::move(*state_->result);
    return std::unexpected(JmapError::unavailable("no session answer"));
}

std::variant<SessionResult, TimedOut> get_session_within(const http::Agent& agent, const url::Url& server,
                                                         const std::string& authorization,
                                                         std::chrono::milliseconds wait) {
    // The worker gets copies of the agent, the address and the authorization, because it may
    // outlive this call after a timeout.
    auto state = std::make_shared<SessionAnswer::State>();
    const auto not_started = threads::start_detached("jmap-session", [state, agent, server, authorization] {
        std::optional<SessionResult> result;
        // An exception leaving the thread would end the process. Swallowed here, it leaves the
        // result empty, and the waiters get an error instead.
        try {
            result = get_session(agent, server, authorization);
        } catch (...) {
        }
        {
            // Changing the fields under the lock prevents a waiter from checking them, missing the
            // notification and then sleeping on.
            std::lock_guard lock(state->mutex);
            if (result) state->result = std::move(*result);
            state->sender_gone = true;
        }
        state->arrived.notify_all();
    });
    // Without a thread the request runs on the caller's own, and `wait` then has no effect.
    if (not_started) return get_session(agent, server, authorization);
    SessionAnswer answer(state);
    if (auto result = answer.wait_for(wait)) return std::move(*result);
    // The pending answer goes along, so the caller can keep waiting for it without asking the
    // server again.
    return TimedOut{answer};
}

// Null means there is no offline cache to use, as when the setting is off; callers have to check
// for it.
std::shared_ptr<cache::OfflineCache> open_offline_cache(std::string_view server, std::string_view email,
                                                        bool may_create) {
    if (!config::Settings::load().keep_offline) return nullptr;
    return cache::OfflineCache::open(server, email, may_create);
}

namespace {

// Watches a session answer that came after the sign-in opened from the cache: only a refusal
// of the credentials matters then.
void watch_late_answer(SessionAnswer answer, std::shared_ptr<CredentialVerdict> unauthorized) {
    // Without the thread the late answer is simply lost.
    (void)threads::start_detached("jmap-late-answer", [answer, unauthorized]() mutable {
        auto late = answer.wait();
        if (!late && late.error().kind() == JmapError::Kind::Unauthorized) unauthorized->refuse();
    });
}

}  // namespace

// Prefers a session that the server delivers within `wait`. If the server is unavailable or slow,
// the cached session opens the client instead. If it is slow and nothing is cached, the call goes
// on waiting without a limit. The verdict is created first because both the client and a late
// answer need to share it.
std::expected<std::shared_ptr<JmapClient>, JmapError> fetch_session(const http::Agent& agent,
                                                                    const Credentials& credentials,
                                                                    std::string_view cache_server,
                                                                    std::string_view cache_email,
                                                                    std::chrono::milliseconds wait) {
    auto unauthorized = std::make_shared<CredentialVerdict>();
    auto server = normalize_server(credentials.server);
    if (!server) return std::unexpected(server.error());
    const std::string authorization = basic_authorization(credentials.email, credentials.password);

    FetchedSession fetched;
    std::shared_ptr<cache::OfflineCache> offline;
    bool from_cache = false;
    // Creates the cache if needed, and runs only after the server delivered a session. A cache
    // that cached_session has already opened is used again.
    auto store_fetched = [&] {
        if (!offline) offline = open_offline_cache(cache_server, cache_email, true);
        if (offline) offline->put_session(fetched.session, fetched.address.href(), credentials.password);
    };
    // Opens the cache without creating it and leaves it in `offline`, which later becomes the
    // client's cache. The entry is read with the typed password, and no readable entry means no
    // cached session.
    auto cached_session = [&]() -> std::optional<FetchedSession> {
        offline = open_offline_cache(cache_server, cache_email, false);
        if (!offline) return std::nullopt;
        auto cached = offline->get_session(credentials.password);
        if (!cached) return std::nullopt;
        // An entry written before the address was kept resolves as the fixed session path does.
        auto address = url::parse(cached->address);
        if (!address) address = url::parse("jmap/session", &*server);
        return FetchedSession{std::move(cached->session), address.value_or(*server)};
    };

    auto outcome = get_session_within(agent, *server, authorization, wait);
    if (auto* answer = std::get_if<SessionResult>(&outcome)) {
        if (*answer) {
            fetched = std::move(**answer);
            store_fetched();
        } else if (answer->error().kind() == JmapError::Kind::Unavailable) {
            // Refused credentials never reach this branch, so they cannot open a cached session.
            // With nothing cached, the original error is returned.
            auto cached = cached_session();
            if (!cached) return std::unexpected(answer->error());
            fetched = std::move(*cached);
            from_cache = true;
        } else {
            return std::unexpected(answer->error());
        }
    } else {
        auto& timed_out = std::get<TimedOut>(outcome);
        if (auto cached = cached_session()) {
            fetched = std::move(*cached);
            from_cache = true;
            watch_late_answer(timed_out.answer, unauthorized);
        } else {
            // The same request is awaited further, not sent a second time.
            auto late = timed_out.answer.wait();
            if (!late) return std::unexpected(late.error());
            fetched = std::move(*late);
            store_fetched();
        }
    }

    const Json& session = fetched.session;
    auto limits = read_session(session);
    if (!limits) return std::unexpected(limits.error());
    auto client = std::make_shared<JmapClient>();
    // The server address and the session base must be set before session_endpoint is called, since
    // it resolves and checks against both.
    client->server_url = *server;
    client->session_base = fetched.address;
    // Stays unset when the session's address is missing or leaves the typed origin; send_batch
    // then uses its fixed path.
    client->api_url = session_endpoint(*client, session_string(session, "apiUrl"), {});
    client->event_source_template = session_string(session, "eventSourceUrl");
    client->upload_template = session_string(session, "uploadUrl");
    client->download_template = session_string(session, "downloadUrl");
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
    if (from_cache) {
        // Starts the offline window at once, so the first reads come from the cache instead of
        // each waiting for a server that has just failed to answer.
        client->last_failure = clock::monotonic_now();
        client->from_cache.store(true, std::memory_order_relaxed);
    }
    return client;
}

}  // namespace velmor::jmap
