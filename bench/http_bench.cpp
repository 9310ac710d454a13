#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/http.h"
#include "support/http_server.h"

namespace {

using velmor::http::Agent;
using velmor::http::AgentSettings;
using velmor::http::Request;
using velmor::test::Answer;
using velmor::test::HttpServer;

double peak_rss_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// A 512 MiB answer from a loopback server streamed to a file: memory must stay flat.
void BM_StreamBodyToFile(benchmark::State& state) {
    constexpr std::uint64_t size = 512ull << 20;
    HttpServer server;
    Answer big;
    big.generated_bytes = size;
    big.piece_bytes = 1 << 20;
    server.on("GET", "/big", big);
    Agent agent;
    auto path = std::filesystem::temp_directory_path() / ("velmor-bench-" + std::to_string(::getpid()));
    const double before = peak_rss_mib();
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            state.SkipWithError("cannot create the file");
            break;
        }
        Request request{.url = server.url("/big"), .sink = velmor::http::file_sink(fd), .body_limit = size};
        auto answer = agent.send(request);
        ::close(fd);
        if (!answer) {
            state.SkipWithError(answer.error().text.c_str());
            break;
        }
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    state.counters["peak_rss_growth_MiB"] = peak_rss_mib() - before;
}
BENCHMARK(BM_StreamBodyToFile)->Iterations(2)->Unit(benchmark::kMillisecond);

// One answer of `send` per iteration; the first failure ends the run with its text.
template <class Send>
void time_small_answers(benchmark::State& state, Send send) {
    for (auto _ : state) {
        auto answer = send();
        if (!answer) {
            state.SkipWithError(answer.error().text.c_str());
            break;
        }
        benchmark::DoNotOptimize(answer->body);
    }
    state.SetItemsProcessed(state.iterations());
}

// Small GETs with the connection cache on (1) and off (0).
void BM_SmallGets(benchmark::State& state) {
    HttpServer server;
    server.on("GET", "/small", Answer::json(R"({"ok":true})"));
    AgentSettings settings;
    settings.share_connections = state.range(0) != 0;
    Agent agent(settings);
    const std::string url = server.url("/small");
    time_small_answers(state, [&] { return agent.get(url); });
}
BENCHMARK(BM_SmallGets)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// A server on one kept connection that writes each answer's head and body in two writes, with
// Nagle's algorithm left on, as Cyrus's httpd does.
class SplitWritingServer {
public:
    SplitWritingServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        worker_ = std::thread([this] { serve(); });
    }
    ~SplitWritingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        worker_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api"; }

private:
    void serve() {
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) return;
        const std::string body(2000, 'x');
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
            "\r\n\r\n";
        std::string received;
        char buffer[4096];
        for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
            // Each request is a POST of a short body that ends the same way.
            for (std::size_t end; (end = received.find("}}")) != std::string::npos; received.erase(0, end + 2)) {
                ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
                ::send(client, body.data(), body.size(), MSG_NOSIGNAL);
            }
        }
        ::close(client);
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread worker_;
};

// Small POSTs on a kept connection to a server that writes the head and the body apart: the
// body must not wait for a delayed acknowledgement of the head.
void BM_SmallPostsToASplitWritingServer(benchmark::State& state) {
    SplitWritingServer server;
    Agent agent;
    const Request request{.method = "POST", .url = server.url(), .body = R"({"a":{"b":1}})"};
    time_small_answers(state, [&] { return agent.send(request); });
}
BENCHMARK(BM_SmallPostsToASplitWritingServer)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
