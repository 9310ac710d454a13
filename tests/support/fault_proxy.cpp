/*
 * Relays bytes between clients and one HTTP/1.1 server and can drop or hold back an answer. An
 * accept thread starts a worker per client; the worker opens its own server connection, cuts the
 * client's bytes into requests, lets the rule judge each one and sends it on. A second thread per
 * connection carries the server's bytes back and applies the fault the worker left for it. One
 * mutex in Impl guards the lists, counters and stopping flag. Shutting sockets down wakes the
 * threads blocked on them, so it comes before the joins.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/unicode.h"
#include "support/http_server.h"

namespace velmor::test {

struct FaultProxy::Impl {
    std::string host;
    std::uint16_t port = 0;
    int listener = -1;
    std::thread acceptor;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    FaultRule rule;
    std::vector<RecordedRequest> requests;
    std::size_t dropped = 0;
    std::size_t held = 0;
    std::size_t releases = 0;  // each release lets the answers held before it go
    bool stopping = false;
    std::vector<int> sockets;
    std::vector<std::thread> workers;

    void accept_loop();
    void serve(int client);
    int connect_upstream() const;
    void track(int fd) {
        std::lock_guard lock(mutex);
        sockets.push_back(fd);
    }
    // Takes the descriptor off the list before closing it: once closed, its number can go to a new
    // socket, and the destructor would then shut down the wrong one.
    void close_socket(int fd) {
        {
            std::lock_guard lock(mutex);
            std::erase(sockets, fd);
        }
        ::close(fd);
    }
};

namespace {

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // A send may take only part of the data; MSG_NOSIGNAL makes a closed peer an error return
        // where SIGPIPE would end the process.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Appends what the socket has; false at its end.
bool receive_more(int fd, std::string& buffer) {
    char chunk[64 * 1024];
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
}

struct Head {
    RecordedRequest request;
    std::size_t body_length = 0;
    bool chunked = false;
};

// Takes a head without its final blank line: "POST /a?b=c HTTP/1.1" gives method POST, target
// /a?b=c and path /a.
Head read_head(std::string_view text) {
    Head head;
    std::size_t line_end = text.find("\r\n");
    std::string_view line = text.substr(0, line_end);
    std::size_t space = line.find(' ');
    head.request.method = std::string(line.substr(0, space));
    std::string_view rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    head.request.target = std::string(rest.substr(0, rest.find(' ')));
    head.request.path = head.request.target.substr(0, head.request.target.find('?'));
    for (std::size_t at = line_end + 2; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view field = text.substr(at, end - at);
        at = end + 2;
        std::size_t colon = field.find(':');
        if (colon == std::string_view::npos) continue;
        std::string name(unicode::trim(field.substr(0, colon)));
        std::string value(unicode::trim(field.substr(colon + 1)));
        if (unicode::equal_ignoring_ascii_case(name, "Content-Length"))
            std::from_chars(value.data(), value.data() + value.size(), head.body_length);
        if (unicode::equal_ignoring_ascii_case(name, "Transfer-Encoding")) head.chunked = true;
        head.request.headers.emplace_back(std::move(name), std::move(value));
    }
    return head;
}

}  // namespace

int FaultProxy::Impl::connect_upstream() const {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd >= 0) {
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return fd;
}

void FaultProxy::Impl::serve(int client) {
    int upstream = connect_upstream();
    if (upstream < 0) {
        close_socket(client);
        return;
    }
    track(upstream);
    sockaddr_in peer{};
    socklen_t peer_size = sizeof peer;
    ::getpeername(client, reinterpret_cast<sockaddr*>(&peer), &peer_size);
    const int client_port = ntohs(peer.sin_port);
    std::atomic<Fault> fault{Fault::Pass};

    std::thread answers([&] {
        std::string buffer;
        while (receive_more(upstream, buffer)) {
            // Taking the fault resets it, so it hits only the first bytes read after the request;
            // the rest of a long answer passes.
            Fault now = fault.exchange(Fault::Pass);
            if (now == Fault::DropAnswer) {
                {
                    std::lock_guard lock(mutex);
                    ++dropped;
                }
                break;
            }
            if (now == Fault::HoldAnswer) {
                std::unique_lock lock(mutex);
                ++held;
                changed.notify_all();
                // An answer held at releases 0 goes when the count reaches 1; one held after that
                // remembers 1 and waits for 2. While it waits, nothing more is read from the
                // server.
                const std::size_t before = releases;
                changed.wait(lock, [&] { return releases > before || stopping; });
                if (stopping) break;
            }
            if (!send_all(client, buffer)) break;
            buffer.clear();
        }
        ::shutdown(client, SHUT_RDWR);
        ::shutdown(upstream, SHUT_RDWR);
    });

    std::string buffer;
    bool raw = false;  // a chunked request body: the rest of the connection goes through unread
    for (;;) {
        if (raw) {
            if (!buffer.empty() && !send_all(upstream, buffer)) break;
            buffer.clear();
            if (!receive_more(client, buffer)) break;
            continue;
        }
        std::size_t head_end = buffer.find("\r\n\r\n");
        if (head_end == std::string::npos) {
            if (!receive_more(client, buffer)) break;
            continue;
        }
        Head head = read_head(std::string_view(buffer).substr(0, head_end));
        // With the blank line found at 60 and a Content-Length of 10, total is 74 and the body is
        // bytes 64 to 73. A chunked body has no length up front, so only the head is counted and
        // the recorded body stays empty.
        std::size_t total = head_end + 4 + (head.chunked ? 0 : head.body_length);
        while (buffer.size() < total && receive_more(client, buffer)) {
        }
        if (buffer.size() < total) break;
        head.request.body = buffer.substr(head_end + 4, total - head_end - 4);
        head.request.body_size = head.request.body.size();
        head.request.client_port = client_port;
        FaultRule judge;
        {
            std::lock_guard lock(mutex);
            judge = rule;
        }
        // The rule runs without the lock, so it may call the proxy's own methods. The fault is set
        // before the request goes out, or the answer could arrive first and pass.
        fault = judge ? judge(head.request) : Fault::Pass;
        {
            std::lock_guard lock(mutex);
            requests.push_back(head.request);
        }
        changed.notify_all();
        if (!send_all(upstream, std::string_view(buffer).substr(0, total))) break;
        // Bytes beyond this request stay in the buffer and begin the next one.
        buffer.erase(0, total);
        raw = head.chunked;
    }
    ::shutdown(upstream, SHUT_RDWR);
    ::shutdown(client, SHUT_RDWR);
    // The shutdowns wake a thread blocked in recv, but a held answer keeps this join waiting until
    // release_held or the destructor. Both sockets stay open until then because that thread uses
    // them.
    answers.join();
    close_socket(upstream);
    close_socket(client);
}

void FaultProxy::Impl::accept_loop() {
    for (;;) {
        int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;
        }
        int one = 1;
        ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // Checking the flag and listing the socket under one lock leaves no gap: either the
        // destructor finds the socket in the list, or this loop sees stopping and closes it.
        std::lock_guard lock(mutex);
        if (stopping) {
            ::close(client);
            return;
        }
        sockets.push_back(client);
        workers.emplace_back([this, client] { serve(client); });
    }
}

FaultProxy::FaultProxy(std::string host, std::uint16_t port) : impl_(std::make_shared<Impl>()) {
    impl_->host = std::move(host);
    impl_->port = port;
    impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the kernel picks a free one and getsockname reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (impl_->listener < 0 || ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(impl_->listener, 64) != 0 ||
        ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        throw std::runtime_error("the fault proxy could not listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    impl_->acceptor = std::thread([impl = impl_.get()] { impl->accept_loop(); });
}

FaultProxy::~FaultProxy() {
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        for (int fd : impl_->sockets) ::shutdown(fd, SHUT_RDWR);
    }
    impl_->changed.notify_all();
    ::shutdown(impl_->listener, SHUT_RDWR);
    impl_->acceptor.join();
    ::close(impl_->listener);
    {
        std::lock_guard lock(impl_->mutex);
        // The accept thread has ended, so no worker can be added now. They are joined without the
        // lock because each takes it in close_socket on its way out.
        workers = std::move(impl_->workers);
    }
    for (auto& worker : workers) worker.join();
}

std::string FaultProxy::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void FaultProxy::set_rule(FaultRule rule) {
    std::lock_guard lock(impl_->mutex);
    impl_->rule = std::move(rule);
}

void FaultProxy::release_held() {
    {
        std::lock_guard lock(impl_->mutex);
        ++impl_->releases;
    }
    impl_->changed.notify_all();
}

std::vector<RecordedRequest> FaultProxy::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t FaultProxy::dropped() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->dropped;
}

// The held count covers all answers held so far and does not fall on release: after one hold and
// its release, waiting for the next takes a count of 2. False means the limit passed first.
bool FaultProxy::wait_for_held(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->held >= count; });
}

}  // namespace velmor::test
