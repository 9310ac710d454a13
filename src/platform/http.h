#pragma once
// The one HTTP client of the program, over libcurl. Requests block on the caller's thread
// (a background job); every HTTP status is an answer, only transport failures are errors.
// Agents carry the per-use settings (user agent, time-outs, redirects, proxy); all agents
// share one locked connection cache, so the one-thread-per-job workers reuse connections.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/address.h"

namespace velmor::http {

// Header fields in the order received or to be sent; names compare ASCII case-insensitively.
class Headers {
public:
    Headers() = default;
    Headers(std::initializer_list<std::pair<std::string, std::string>> fields);
    explicit Headers(std::vector<std::pair<std::string, std::string>> fields) : fields_(std::move(fields)) {}

    void add(std::string name, std::string value);
    // The first value of that name.
    std::optional<std::string_view> find(std::string_view name) const;
    std::vector<std::string_view> all(std::string_view name) const;

    const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// The proxy an agent goes through: a proxy URL (http, https or socks5 scheme) and the hosts
// that are reached directly ("localhost,127.0.0.1,::1,[::1]" style list).
struct Proxy {
    std::string url;
    std::string no_proxy;
    bool operator==(const Proxy&) const = default;
};

enum class Redirects {
    None,  // a 3xx is the answer
    Follow,  // to http and https addresses
    HttpsOnly,  // only to https addresses; any other target fails as RedirectRefused
};

// The settings of one agent. A zero duration means no limit.
struct AgentSettings {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{0};  // 0: libcurl's own (300 s)
    std::chrono::milliseconds timeout{0};  // the whole request, answer body included
    std::chrono::milliseconds no_progress_timeout{0};  // no byte sent or received for this long
    Redirects redirects = Redirects::None;
    long max_redirects = 10;
    std::optional<Proxy> proxy;  // nothing: a direct connection, whatever the environment says
    // Idle connections kept for reuse by this agent and its copies, in all and per host.
    std::size_t max_idle_connections = 16;
    std::size_t max_idle_per_host = 4;
    bool share_connections = true;  // false: every request opens and closes its own connection
    // A pooled connection idle for longer is closed instead of reused (whole seconds).
    std::chrono::seconds max_idle_age{60};
    // Certificates (PEM) trusted in place of the system's store; empty: the system's store.
    // Only tests of https peers on loopback set it.
    std::string ca_pem;
    // Checked before every direct connection (not the one to the proxy): a host whose
    // addresses do not all pass fails as Connect, and only the checked addresses are used.
    std::optional<address::AddressGuard> guard;
    // Every connection goes to this port of the host (its addresses checked by the guard as
    // ever), whatever port the URL names. Only tests set it, to reach a loopback server with
    // an address that must not carry a port.
    std::optional<std::uint16_t> connect_port;
};

// Streaming request body: fills `buffer` and returns the bytes written, 0 at the end, or
// nothing to abandon the request.
using BodyReader = std::function<std::optional<std::size_t>(std::span<char> buffer)>;
// Streaming answer sink: false abandons the request.
using BodySink = std::function<bool(std::string_view chunk)>;
// Sees the final answer's status and header fields as soon as they are in, before any of its
// body: a long-lived stream is taken up or refused without waiting for its first byte. False
// abandons the request (Aborted).
using HeadCheck = std::function<bool(long status, const Headers& headers)>;

inline constexpr std::uint64_t default_body_limit = 64ull << 20;

struct Request {
    std::string method = "GET";
    std::string url{};  // absolute http or https URL
    Headers headers{};
    std::string body{};  // sent when not empty, and always (maybe empty) with POST, PUT and PATCH
    BodyReader reader{};  // streams the body instead of `body`
    std::optional<std::uint64_t> body_size{};  // length of the streamed body; nothing: chunked
    // The answer body: collected into Response::body, or handed to `sink` as it arrives.
    // Passing `body_limit` ends the transfer with TooLarge, announced length or not.
    BodySink sink{};
    std::uint64_t body_limit = default_body_limit;
    HeadCheck on_head{};
    // An answer outside 200-299 never reaches `sink`: the transfer ends at its head and the
    // response carries its status with an empty body.
    bool sink_success_only = false;
    // The URL goes out as written, its path untouched: for addresses built from encoded
    // segments, where a "%2E" segment names a resource and is no dot segment.
    bool path_as_is = false;
};

struct Response {
    long status = 0;
    std::string url;  // the address that answered (after redirects)
    Headers headers;  // of the final answer
    std::string body;  // empty when the request had a sink
};

enum class ErrorKind {
    InvalidRequest,  // refused before sending: not an http(s) URL, a bad header or method
    Connect,  // the server or proxy could not be resolved or reached, or its address is refused
    TimedOut,  // connect, whole-request or no-progress limit
    TooLarge,  // the answer passed the body limit
    RedirectRefused,  // a redirect to a refused scheme, or too many redirects
    Aborted,  // the caller's reader or sink stopped the transfer
    Network,  // any other transport failure (TLS, reset, truncated answer, ...)
};

struct Error {
    ErrorKind kind;
    std::string text;  // libcurl's own text, or ours for the kinds it does not know
    bool sent = false;  // whether any of the request may have reached the server
    // The final answer's status when its status line had come before the failure (a body
    // that broke off or passed the limit); 0 when none had.
    long status = 0;
    const std::string& display() const { return text; }
};

class ConnectionPool;

// An agent is cheap to copy; copies share its idle connections. Safe to use from many
// threads at once.
class Agent {
public:
    Agent() : Agent(AgentSettings{}) {}
    explicit Agent(AgentSettings settings);
    const AgentSettings& settings() const { return settings_; }

    std::expected<Response, Error> send(const Request& request) const;
    std::expected<Response, Error> get(std::string url, Headers headers = {}) const;

private:
    AgentSettings settings_;
    std::shared_ptr<ConnectionPool> pool_;
};

// Writes an answer body to an open file descriptor (which the caller owns).
BodySink file_sink(int fd);
// Reads exactly `length` bytes from an open file descriptor (which the caller owns) as a
// request body; a file that ends early abandons the request.
BodyReader file_reader(int fd, std::uint64_t length);

// Test hook: while alive, every time-out of every agent is divided by `factor`.
class ShortenTimeOuts {
public:
    explicit ShortenTimeOuts(int factor);
    ~ShortenTimeOuts();
    ShortenTimeOuts(const ShortenTimeOuts&) = delete;
    ShortenTimeOuts& operator=(const ShortenTimeOuts&) = delete;
};

}  // namespace velmor::http
