#pragma once
// A small HTTPS server on 127.0.0.1 with a throw-away certificate for "127.0.0.1" (or for a
// host name that the client's resolver points at it), for tests of agents that speak only
// https. Clients trust it through `certificate_pem()`.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/http_server.h"

namespace velmor::test {

class HttpsServer {
public:
    struct Reply {
        int status = 200;
        std::string body{};
        std::vector<std::pair<std::string, std::string>> headers{};
    };
    using Handler = std::function<Reply(const std::string& path)>;
    using RequestHandler = std::function<Reply(const RecordedRequest& request)>;

    // GET requests, answered by path.
    explicit HttpsServer(Handler handler);
    // Answers every path with `bytes` bytes of 'x', generated in pieces, so a big answer costs
    // the server no memory.
    struct Generated {
        std::uint64_t bytes = 0;
    };
    explicit HttpsServer(Generated body);
    // Every GET and POST, recorded, under a certificate for `host_name`.
    HttpsServer(const std::string& host_name, RequestHandler handler);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string url(const std::string& path) const;
    std::uint16_t port() const;
    std::vector<RecordedRequest> requests() const;
    const std::string& certificate_pem() const;

private:
    void listen();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::test
