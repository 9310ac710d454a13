#pragma once
// A small HTTP server on 127.0.0.1 for tests: it records every request and answers from a
// script (fixed answers per method and path, or a handler), including the faulty answers
// clients must survive: slow, stalled and truncated bodies. Run with absolute-form targets
// it also serves as a recording HTTP proxy. Destroy the clients' agents before the server:
// it waits for idle kept-alive connections (at most a second) when it stops.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::test {

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: "/a?b=c", or "http://host/a" when the server is used as a proxy
    std::string path;  // target without the query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // at most the server's kept length (keep_bodies_up_to)
    std::uint64_t body_size = 0;  // the whole body's length
    int client_port = -1;  // tells connections apart

    // The first value of a header (names compared without regard to ASCII case).
    std::optional<std::string> header(std::string_view name) const;
};

struct Answer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string content_type = "text/plain";
    // Sends the body in chunked encoding, without a Content-Length.
    bool chunked = false;
    // A generated body of this many bytes ('x' repeated) instead of `body`, sent in pieces of
    // `piece_bytes`, so big answers cost the server no memory.
    std::optional<std::uint64_t> generated_bytes;
    std::size_t piece_bytes = 64 * 1024;
    // Waits this long between pieces (a slow server).
    std::chrono::milliseconds piece_delay{0};
    // After this many body bytes the server sends nothing more until `release_stalled` or
    // its end, then drops the connection.
    std::optional<std::uint64_t> stall_after;
    // Announces the whole length but drops the connection after this many body bytes.
    std::optional<std::uint64_t> truncate_after;

    static Answer text(int status, std::string body);
    static Answer json(std::string body, int status = 200);
    static Answer redirect(int status, std::string location);
};

using Handler = std::function<Answer(const RecordedRequest&)>;

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    // Stops answering and waits for the server's workers; the destructor does it too. Owners
    // whose handlers use their own members call it before those members go.
    void stop();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(std::string_view path = "/") const;

    // Answers every request of this method and path (query ignored; "*" as method: any).
    void on(std::string method, std::string path, Answer answer);
    void on(std::string method, std::string path, Handler handler);
    // Answers requests that no route matches (default: 404).
    void otherwise(Handler handler);
    // Request bodies are read as they arrive and only their first `bytes` kept, so a test can
    // send bodies larger than memory.
    void keep_bodies_up_to(std::uint64_t bytes);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Blocks until `count` requests have been received (or `limit` has passed).
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    // Ends every stalled answer, and lets later ones run through without stalling.
    void release_stalled();

private:
    struct Impl;
    Answer answer_for(const RecordedRequest& request);

    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// What a `FaultProxy` does with the answer to one request.
enum class Fault {
    Pass,
    // The request reaches the server; once the server's answer begins, the client's
    // connection is closed before any byte of it.
    DropAnswer,
    // The answer is kept back until the next `release_held` (or the proxy stops, which drops it).
    HoldAnswer,
};
using FaultRule = std::function<Fault(const RecordedRequest&)>;

// A forwarder on 127.0.0.1 between a client and an HTTP/1.1 server (the test server or the
// Cyrus peer), one server connection per client connection, so kept-alive connections stay
// kept-alive. Every request is read whole and judged by the rule before it is passed on.
class FaultProxy {
public:
    FaultProxy(std::string host, std::uint16_t port);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `path`.
    std::string url(std::string_view path = "/") const;
    void set_rule(FaultRule rule);
    // Lets the answers held now go; an answer held later waits for the next release.
    void release_held();

    // Every request passed on, in order; `client_port` tells the client's connections apart.
    std::vector<RecordedRequest> requests() const;
    std::size_t dropped() const;
    // Blocks until `count` answers are held (or `limit` has passed).
    bool wait_for_held(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

}  // namespace velmor::test
