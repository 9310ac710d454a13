/*
 * Runs an httplib server on a background thread, bound to a free loopback port, and answers
 * requests as the test has set up. Catch-all routes lead to one shared handler, which copies the
 * request into a RecordedRequest, gets the Answer from answer_for, records the request and then
 * fills the response. Plain answers are set as a whole; faulty, generated and chunked ones go out
 * through write_piece. Routes, records, the kept length and the release flag are shared between
 * the test's threads and httplib's workers under one mutex.
 */
#include "support/http_server.h"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <tuple>

#include "platform/unicode.h"

namespace velmor::test {

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers)
        if (unicode::equal_ignoring_ascii_case(n, name)) return v;
    return std::nullopt;
}

Answer Answer::text(int status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
}

Answer Answer::json(std::string body, int status) {
    Answer a = text(status, std::move(body));
    a.content_type = "application/json";
    return a;
}

Answer Answer::redirect(int status, std::string location) {
    Answer a = text(status, "moved");
    a.headers.emplace_back("Location", std::move(location));
    return a;
}

struct HttpServer::Impl {
    httplib::Server server;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<RecordedRequest> requests;
    std::vector<std::tuple<std::string, std::string, Handler>> routes;
    Handler fallback = [](const RecordedRequest&) { return Answer::text(404, "not found"); };
    // Never cleared, so after the first release each hold returns at once.
    bool released = false;
    std::uint64_t kept_body_bytes = UINT64_MAX;

    // Waits while a stalled answer holds; true once released or stopping.
    void hold() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return released; });
    }
};

namespace {

// Writes body bytes [offset, end) of an answer, generated or given, honouring its faults.
bool write_piece(const Answer& answer, std::uint64_t total, std::size_t offset, httplib::DataSink& sink,
                 const std::function<void()>& hold) {
    // Even after a release this returns false, which makes httplib end the connection, so the
    // client never gets the rest of the body.
    if (answer.stall_after && offset >= *answer.stall_after) {
        hold();
        return false;
    }
    if (answer.truncate_after && offset >= *answer.truncate_after) return false;
    // The first piece goes without a wait: 10 bytes in pieces of 4 are sent as 4, 4 and 2 with two
    // delays.
    if (offset > 0 && answer.piece_delay.count() > 0) std::this_thread::sleep_for(answer.piece_delay);
    std::uint64_t end = std::min<std::uint64_t>(total, offset + answer.piece_bytes);
    if (answer.stall_after) end = std::min(end, std::max<std::uint64_t>(*answer.stall_after, offset));
    // Cutting the piece at the limit makes the next call start exactly there: with pieces of 65536
    // and truncate_after at 100000, a longer body's pieces end at 65536 and 100000, and the third
    // call returns false above.
    if (answer.truncate_after) end = std::min(end, std::max<std::uint64_t>(*answer.truncate_after, offset));
    std::size_t n = static_cast<std::size_t>(end - offset);
    if (answer.generated_bytes) {
        static const std::string filler(1 << 20, 'x');
        for (std::size_t done = 0; done < n;) {
            std::size_t part = std::min(n - done, filler.size());
            if (!sink.write(filler.data(), part)) return false;
            done += part;
        }
        return true;
    }
    return sink.write(answer.body.data() + offset, n);
}

}  // namespace

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {
    auto& server = impl_->server;
    // httplib closes a kept-alive connection after this many requests; the high count lets a long
    // test stay on one connection.
    server.set_keep_alive_max_count(100000);
    // The server's workers wait out this time on an idle connection before it can stop.
    server.set_keep_alive_timeout(1);
    server.set_tcp_nodelay(true);
    auto handle = [this](const httplib::Request& req, httplib::Response& res, std::string body, std::uint64_t size) {
        RecordedRequest recorded;
        recorded.method = req.method;
        recorded.target = req.target;
        recorded.path = req.target.substr(0, req.target.find('?'));
        for (const auto& [name, value] : req.headers) recorded.headers.emplace_back(name, value);
        recorded.body = std::move(body);
        recorded.body_size = size;
        recorded.client_port = req.remote_port;
        Answer answer;
        try {
            answer = answer_for(recorded);
        } catch (const std::exception& e) {
            answer = Answer::text(500, e.what());
        }
        {
            std::lock_guard lock(impl_->mutex);
            // Recorded after the answer is worked out but before it is sent: a client that has its
            // answer finds the request in requests(), while a handler that looks there does not
            // find its own.
            impl_->requests.push_back(std::move(recorded));
        }
        impl_->changed.notify_all();

        res.status = answer.status;
        for (const auto& [name, value] : answer.headers) res.set_header(name, value);
        // httplib calls the content providers after this function has returned, so they share
        // ownership of the answer on the heap.
        auto shared = std::make_shared<Answer>(std::move(answer));
        std::uint64_t total = shared->generated_bytes ? *shared->generated_bytes : shared->body.size();
        auto hold = [impl = impl_.get()] { impl->hold(); };
        bool faulty =
            shared->stall_after || shared->truncate_after || shared->generated_bytes || shared->piece_delay.count() > 0;
        if (shared->chunked) {
            res.set_chunked_content_provider(shared->content_type,
                                             [shared, total, hold](std::size_t offset, httplib::DataSink& sink) {
                                                 // Chunked encoding announces no length, so the
                                                 // provider itself must end the body with done. As
                                                 // this check comes first, a stall_after at or beyond
                                                 // total has no effect.
                                                 if (offset >= total) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 return write_piece(*shared, total, offset, sink, hold);
                                             });
        } else if (faulty) {
            // The whole length is announced up front, so when write_piece returns false early the
            // client is left with fewer bytes than promised.
            res.set_content_provider(static_cast<std::size_t>(total), shared->content_type,
                                     [shared, total, hold](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return write_piece(*shared, total, offset, sink, hold);
                                     });
        } else if (!shared->body.empty() || req.method != "HEAD") {
            res.set_content(shared->body, shared->content_type);
        }
    };
    // These methods get the body as httplib has read it, so keep_bodies_up_to has no effect on
    // them.
    auto without_body = [handle](const httplib::Request& req, httplib::Response& res) {
        handle(req, res, req.body, req.body.size());
    };
    auto reading_body = [this, handle](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& content) {
        std::uint64_t keep;
        {
            std::lock_guard lock(impl_->mutex);
            keep = impl_->kept_body_bytes;
        }
        std::string body;
        std::uint64_t size = 0;
        content([&](const char* data, std::size_t length) {
            // With keep at 10, chunks of 8 and 8 leave 10 bytes in body and 16 in size; returning
            // true below goes on reading past the kept part.
            size += length;
            if (body.size() < keep)
                body.append(data, static_cast<std::size_t>(std::min<std::uint64_t>(length, keep - body.size())));
            return true;
        });
        handle(req, res, std::move(body), size);
    };
    server.Get(".*", without_body);
    server.Post(".*", httplib::Server::HandlerWithContentReader(reading_body));
    server.Put(".*", httplib::Server::HandlerWithContentReader(reading_body));
    server.Patch(".*", httplib::Server::HandlerWithContentReader(reading_body));
    server.Delete(".*", without_body);
    server.Options(".*", without_body);

    int port = server.bind_to_any_port("127.0.0.1");
    if (port <= 0) throw std::runtime_error("the test server could not bind to 127.0.0.1");
    port_ = static_cast<std::uint16_t>(port);
    // The constructor then waits until the server runs, so a request or a stop right after it
    // meets a running server.
    impl_->thread = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
}

HttpServer::~HttpServer() { stop(); }

void HttpServer::stop() {
    // Must come first: a worker waiting in hold would keep the server from ending, and the join
    // below would not return.
    release_stalled();
    impl_->server.stop();
    // The joinable check lets the destructor call this again after the owner has.
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpServer::on(std::string method, std::string path, Answer answer) {
    on(std::move(method), std::move(path), [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void HttpServer::on(std::string method, std::string path, Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes.emplace_back(std::move(method), std::move(path), std::move(handler));
}

void HttpServer::otherwise(Handler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->fallback = std::move(handler);
}

Answer HttpServer::answer_for(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(impl_->mutex);
        // The handler is copied out and run without the lock, so it can be slow or call on() while
        // other requests go on.
        handler = impl_->fallback;
        // The latest matching route wins, so a test can replace an answer.
        for (auto it = impl_->routes.rbegin(); it != impl_->routes.rend(); ++it) {
            const auto& [method, path, h] = *it;
            // Only the order of adding counts, not how exact the match is: a "*" route added later
            // beats an earlier GET route for the same path.
            if ((method == "*" || method == request.method || (method == "GET" && request.method == "HEAD")) &&
                path == request.path) {
                handler = h;
                break;
            }
        }
    }
    return handler(request);
}

void HttpServer::keep_bodies_up_to(std::uint64_t bytes) {
    std::lock_guard lock(impl_->mutex);
    impl_->kept_body_bytes = bytes;
}

std::vector<RecordedRequest> HttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t HttpServer::request_count() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

bool HttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    // Counts all requests since the server started, not those since this call; false means the
    // limit passed first.
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->requests.size() >= count; });
}

void HttpServer::release_stalled() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->released = true;
    }
    impl_->changed.notify_all();
}

}  // namespace velmor::test
