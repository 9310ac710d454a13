#pragma once
// A small HTTPS server on 127.0.0.1 with a throw-away certificate for "127.0.0.1", for tests
// of agents that speak only https. Clients trust it through `certificate_pem()`.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velmor::test {

class HttpsServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
    };
    using Handler = std::function<Reply(const std::string& path)>;

    explicit HttpsServer(Handler handler);
    // Answers every path with `bytes` bytes of 'x', generated in pieces, so a big answer costs
    // the server no memory.
    struct Generated {
        std::uint64_t bytes = 0;
    };
    explicit HttpsServer(Generated body);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string url(const std::string& path) const;
    const std::string& certificate_pem() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::test
