/*
 * Serves loopback connections one after another on a thread, keeping each request's head and
 * sending the same stored bytes back. The socket listens before the thread starts, so `url` works
 * as soon as the constructor returns.
 */
#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace velmor::test {

RawServer::RawServer(std::string reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port was left at 0, so the kernel picks a free one and getsockname reads it back.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("the raw test server could not listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown makes the blocked accept4 fail, which ends `serve`. The descriptor is closed
    // only after the join, so the thread cannot meet a reused number.
    thread_.join();
    ::close(listener_);
}

std::string RawServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::vector<std::string> RawServer::heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
}

void RawServer::serve() {
    while (true) {
        int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        std::string head;
        char buffer[4096];
        // A head may arrive in pieces. Five seconds of silence or a closed connection ends the
        // wait with what came so far.
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd ready{connection, POLLIN, 0};
            if (::poll(&ready, 1, 5000) <= 0) break;
            ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        // Cuts off body bytes that came along; without a blank line, find gives npos and the whole
        // text stays.
        head = head.substr(0, head.find("\r\n\r\n"));
        {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
        }
        (void)::send(connection, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        ::shutdown(connection, SHUT_WR);
        ::close(connection);
    }
}

}  // namespace velmor::test
