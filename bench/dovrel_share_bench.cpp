// Sharing a 2 GiB sparse file as a link with parts of 8 MiB and of the whole file, against a
// loopback service that reads and drops every body. The figure that matters is the resident
// memory: its peak during one upload, above the resident memory just before it, must stay flat
// whatever the part size.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dovrel/extra.h"

namespace {

using namespace velmor;

// The `ull` matters: 2 << 30 does not fit in an `int`.
constexpr std::uint64_t file_bytes = 2ull << 30;

// Just enough of the large-file calls over HTTP/1.1 with keep-alive, one thread per connection.
class DroppingService {
public:
    // The socket listens before the acceptor thread starts, so a client can connect as soon as the
    // constructor returns. Any failure in the setup aborts the whole run.
    explicit DroppingService(std::uint64_t part_size) : part_size_(part_size) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Zeroed, so the port is 0 and the kernel picks a free one; `getsockname` below reads back
        // which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_all(); });
    }
    // The order matters. Shutting the listener down wakes the blocked `accept4`, and once the
    // acceptor is joined no connection or thread can be added. Shutting the connections down then
    // ends each blocked `recv`, so the serving threads can be joined. Descriptors are closed last,
    // so that none is reused while a thread still holds its number.
    ~DroppingService() {
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& thread : threads_) thread.join();
        for (int fd : connections_) ::close(fd);
        ::close(listener_);
    }

    url::Url base() const { return *url::parse("http://127.0.0.1:" + std::to_string(port_) + "/"); }

private:
    // The one place where `connections_` and `threads_` grow. The first failed accept ends the
    // loop, which is also how the destructor stops it.
    void accept_all() {
        while (true) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            std::lock_guard lock(mutex_);
            connections_.push_back(fd);
            threads_.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Picks the answer by method and path ending. The limits are 4 GiB, twice the file's size, so
    // they leave room for it; a request that matches no case, such as one carrying a part, gets an
    // empty object.
    std::string answer_for(std::string_view method, std::string_view path) const {
        if (method == "GET")
            return R"({"limits":{"available":true,"maxFileBytes":4294967296,"quotaBytes":4294967296,)"
                   R"("activeBytes":0,"dailyBytes":4294967296,"todayBytes":0}})";
        if (method == "POST" && path.ends_with("/complete"))
            return R"({"token":"t","url":"https://files.example.test/s/x","expiresAt":"2031-01-01T00:00:00Z"})";
        if (method == "POST" && path.ends_with("/large-files"))
            return R"({"id":"lf0000000000001","partSize":)" + std::to_string(part_size_) + R"(,"partCount":)" +
                   std::to_string((file_bytes + part_size_ - 1) / part_size_) + "}";
        return "{}";
    }

    // Answers the requests of one connection in turn until the peer closes or a call fails. `head`
    // carries bytes over from one request to the next.
    void serve(int fd) {
        // The service shares the process whose memory is measured, so each body passes through
        // this one fixed buffer and is never collected.
        std::array<char, 64 * 1024> buffer;
        std::string head;
        while (true) {
            std::size_t end;
            while ((end = head.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) return;
                head.append(buffer.data(), static_cast<std::size_t>(n));
            }
            std::string_view request(head.data(), end);
            std::string_view method = request.substr(0, request.find(' '));
            std::string_view target = request.substr(method.size() + 1);
            target = target.substr(0, target.find(' '));
            std::uint64_t body = 0;
            // Both spellings are tried; a request with neither counts as having no body. The
            // number ends at the carriage return, where `strtoull` stops.
            for (std::string_view name : {"Content-Length: ", "content-length: "})
                if (auto at = request.find(name); at != std::string_view::npos)
                    body = std::strtoull(request.data() + at + name.size(), nullptr, 10);
            // Built before `head` is changed below, because `method` and `target` are views into
            // it.
            std::string answer = answer_for(method, target);
            // What came with the head belongs to the body; the rest is read and dropped.
            std::uint64_t have = head.size() - end - 4;
            // With a body of 100 bytes of which 30 came with the head, 70 are left to read. If
            // more came than the body holds, nothing is left and the surplus stays in `head` as
            // the start of the next request.
            std::uint64_t left = body - std::min(body, have);
            head.erase(0, end + 4 + std::min(body, have));
            while (left > 0) {
                // Asks for no more than the rest of this body, so the next request's head is not
                // swallowed.
                ssize_t n = ::recv(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), left), 0);
                if (n <= 0) return;
                left -= static_cast<std::uint64_t>(n);
            }
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                std::to_string(answer.size()) + "\r\n\r\n" + answer;
            // `MSG_NOSIGNAL` turns a closed peer into an error here instead of a signal that would
            // end the benchmark.
            if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) return;
        }
    }

    std::uint64_t part_size_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread acceptor_;
    std::mutex mutex_;
    // Descriptors stay open here until the destructor, even after their `serve` has returned.
    std::vector<int> connections_;
    std::vector<std::thread> threads_;
};

// `field` includes the colon. `strtoll` skips the blanks and stops at the unit, so "VmRSS: 20480
// kB" gives 20480; a missing field gives -1.
std::int64_t status_kib(std::string_view field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field)) return std::strtoll(line.c_str() + field.size(), nullptr, 10);
    return -1;
}

// A hole of the whole size: reading it costs the disk nothing.
std::string sparse_file() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder && *folder ? folder : "/tmp") + "/velmor-share-XXXXXX";
    // `mkstemp` writes the chosen name over the X's in place, so `path` is the real file name from
    // here on.
    int fd = ::mkstemp(path.data());
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(file_bytes)) != 0) std::abort();
    ::close(fd);
    return path;
}

void BM_ShareTwoGibibyteFile(benchmark::State& state) {
    const auto part_size = static_cast<std::uint64_t>(state.range(0));
    DroppingService service(part_size);
    const std::string path = sparse_file();
    dovrel::WebmailClient client{service.base(), "token", "mbx-1", {}, dovrel::signin_agent()};
    std::atomic<bool> cancel = false;
    double peak_above = 0;
    for (auto _ : state) {
        // Taken anew for each upload, because the heap may keep memory from the one before, which
        // must not count as growth.
        const std::int64_t baseline = status_kib("VmRSS:");
        // Resets the peak resident size (VmHWM) to the present one.
        std::ofstream("/proc/self/clear_refs") << "5";
        auto shared = dovrel::share_large_file(client, path, "big.bin", "application/octet-stream", cancel, {});
        const std::int64_t peak = status_kib("VmHWM:");
        if (!shared) {
            state.SkipWithError("the upload failed");
            break;
        }
        // Keeps the worst upload of the run, turned from KiB into MiB.
        peak_above = std::max(peak_above, static_cast<double>(peak - baseline) / 1024);
    }
    ::unlink(path.c_str());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file_bytes));
    state.counters["part_MiB"] = static_cast<double>(part_size) / (1 << 20);
    state.counters["rss_peak_above_baseline_MiB"] = peak_above;
}
// The two arguments give 256 parts and a single part. Two iterations are fixed because each one
// sends the full 2 GiB.
BENCHMARK(BM_ShareTwoGibibyteFile)->Arg(8 << 20)->Arg(2ll << 30)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
