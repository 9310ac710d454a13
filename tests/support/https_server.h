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
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    std::string url(const std::string& path) const;
    const std::string& certificate_pem() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::test
