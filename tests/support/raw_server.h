#pragma once
// A loopback TCP server that answers every connection with fixed raw bytes and closes it:
// for answers no HTTP server library writes (a broken answer head), and for reading the
// exact bytes of a request (header order).
#include <cstdint>
#include <string>
#include <thread>
#include <vector>
#include <mutex>

namespace velmor::test {

class RawServer {
public:
    explicit RawServer(std::string reply);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    // The raw request heads received (up to the blank line).
    std::vector<std::string> heads() const;

private:
    void serve();

    std::string reply_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::string> heads_;
    std::thread thread_;
};

}  // namespace velmor::test
