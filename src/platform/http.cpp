#include "platform/http.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <deque>
#include <memory>
#include <cstring>
#include <mutex>

#include "platform/unicode.h"
#include "platform/url.h"

namespace velmor::http {

// Connections are reused through a pool of idle easy handles, each keeping at most one live
// connection: libcurl 7.88 does not support a connection cache shared by concurrent threads
// (CURL_LOCK_DATA_CONNECT), while an easy handle used by one thread at a time keeps its own
// connections safely across curl_easy_reset. Only the DNS cache sits in a locked CURLSH.
class ConnectionPool {
public:
    ConnectionPool(std::size_t max_idle, std::size_t max_idle_per_host)
        : max_idle_(max_idle), max_idle_per_host_(max_idle_per_host) {}
    ~ConnectionPool() {
        for (auto& idle : idle_) curl_easy_cleanup(idle.handle);
    }
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // A handle and the socket of the connection it kept, if any.
    struct Taken {
        CURL* handle;
        curl_socket_t socket = CURL_SOCKET_BAD;
    };

    // The most recently returned handle for `origin`, or a new one.
    Taken take(const std::string& origin) {
        {
            std::lock_guard lock(mutex_);
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                if (it->origin != origin) continue;
                Taken taken{it->handle, it->socket};
                idle_.erase(std::next(it).base());
                return taken;
            }
        }
        return {curl_easy_init()};
    }

    // Keeps a handle for reuse; the oldest handles beyond the limits are closed.
    void give_back(CURL* handle, std::string origin, curl_socket_t socket) {
        std::vector<CURL*> closing;
        {
            std::lock_guard lock(mutex_);
            idle_.push_back({handle, std::move(origin), socket});
            const std::string& key = idle_.back().origin;
            std::size_t same = 0;
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it)
                if (it->origin == key && ++same > max_idle_per_host_) {
                    closing.push_back(it->handle);
                    it->handle = nullptr;
                }
            std::erase_if(idle_, [](const Idle& idle) { return idle.handle == nullptr; });
            while (idle_.size() > max_idle_) {
                closing.push_back(idle_.front().handle);
                idle_.pop_front();
            }
        }
        for (CURL* h : closing) curl_easy_cleanup(h);
    }

private:
    struct Idle {
        CURL* handle;
        std::string origin;
        curl_socket_t socket;
    };
    std::mutex mutex_;
    std::deque<Idle> idle_;
    std::size_t max_idle_;
    std::size_t max_idle_per_host_;
};

namespace {

constexpr const char* protocols = "http,https";
constexpr std::size_t max_header_bytes = 1 << 20;

std::atomic<int> time_out_divisor{1};

std::chrono::milliseconds shortened(std::chrono::milliseconds value) {
    if (value.count() <= 0) return value;
    return std::max(std::chrono::milliseconds(1), value / time_out_divisor.load());
}

// Process-wide libcurl state: the global init and a DNS cache shared under a lock.
class Global {
public:
    static Global& get() {
        static Global global;
        return global;
    }
    CURLSH* share() const { return share_; }

private:
    Global() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share_ = curl_share_init();
        if (!share_) return;
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Global::lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Global::unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    // Never cleaned up: handles may still use the share while the process exits.

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Global*>(self)->mutexes_[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Global*>(self)->mutexes_[index(data)].unlock();
    }
    static std::size_t index(curl_lock_data data) {
        auto i = static_cast<std::size_t>(data);
        return i < CURL_LOCK_DATA_LAST ? i : 0;
    }

    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    return std::ranges::all_of(text, [](char c) {
        auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool is_field_value(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string refused_text(std::string_view address) {
    return fmt::format("the address {} is not allowed for this connection", address);
}

bool method_has_body(std::string_view method) { return method == "POST" || method == "PUT" || method == "PATCH"; }

// What one transfer needs in libcurl's callbacks.
struct Transfer {
    Transfer(const Request& r, Response& a, std::chrono::milliseconds stall, bool follows, CURL* h)
        : request(r), response(a), no_progress(stall), follows_redirects(follows), handle(h) {}
    const Request& request;
    Response& response;
    std::chrono::milliseconds no_progress;
    bool follows_redirects;
    CURL* handle;
    std::uint64_t received = 0;
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t header_bytes = 0;
    long block_status = 0;  // of the header block being read
    bool head_checked = false;
    bool too_large = false;
    bool stalled = false;
    bool aborted = false;
    bool error_answer = false;  // ended at the head of an answer outside 200-299
    std::size_t body_sent = 0;  // of an in-memory request body
    bool answered = false;  // an answer's head came since the body was last sent
    bool resend_refused = false;  // libcurl wanted to send the body again without an answer
    std::string abort_text;
    const address::AddressPolicy* policy = nullptr;  // checks every socket of a guarded direct agent
    std::optional<std::string> refused_address;
    curl_off_t last_moved = -1;
    std::chrono::steady_clock::time_point last_progress = std::chrono::steady_clock::now();
    // The kept connection's socket while this transfer may still be on it; none once libcurl
    // opened another.
    curl_socket_t kept_socket = CURL_SOCKET_BAD;
};

void stop_for_exception(Transfer& t, const char* where) {
    t.aborted = true;
    t.abort_text = fmt::format("the {} failed", where);
}

bool is_success(CURL* handle) {
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t.request.sink && t.request.sink_success_only && !is_success(t.handle)) {
        t.error_answer = true;
        return 0;
    }
    if (n > t.request.body_limit - std::min(t.received, t.request.body_limit)) {
        t.too_large = true;
        return 0;
    }
    t.received += n;
    try {
        if (!t.request.sink) {
            t.response.body.append(data, n);
            return n;
        }
        if (t.request.sink(std::string_view(data, n))) return n;
        t.aborted = true;
        t.abort_text = "the answer's receiver stopped the transfer";
    } catch (...) {
        stop_for_exception(t, "answer's receiver");
    }
    return 0;
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The code of a status line "HTTP/1.1 200 OK" or "HTTP/2 204"; 0 when unreadable.
long status_code(std::string_view line) {
    auto space = line.find(' ');
    if (space == std::string_view::npos) return 0;
    long code = 0;
    for (std::size_t i = space + 1, digits = 0; i < line.size() && digits < 3; ++i, ++digits) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    return code;
}

// A header block that ends in one libcurl goes past: an informational answer, or a redirect
// it follows.
bool passed_over(const Transfer& t) {
    if (t.block_status >= 100 && t.block_status < 200) return true;
    if (!t.follows_redirects || t.block_status < 300 || t.block_status > 399) return false;
    return std::ranges::any_of(
        t.fields, [](const auto& field) { return unicode::equal_ignoring_ascii_case(field.first, "Location"); });
}

// Hands the final answer's head to the request's check once, at the end of its header block.
bool check_head(Transfer& t) {
    if (!t.request.on_head || t.head_checked || passed_over(t)) return true;
    t.head_checked = true;
    try {
        if (t.request.on_head(t.block_status, Headers(t.fields))) return true;
        t.aborted = true;
        t.abort_text = "the answer's head was refused";
    } catch (...) {
        stop_for_exception(t, "answer's head check");
    }
    return false;
}

// Servers that write an answer's head and body apart with Nagle's algorithm on (Cyrus does) hold
// the body back until the head is acknowledged, and on a kept connection the kernel delays that
// acknowledgement by 40 ms, most of a small answer's time. The head's segment is in once its
// first line is read: acknowledging it then lets the body come at once. A new connection
// acknowledges at once by itself.
void acknowledge_at_once(const Transfer& t) {
    if (t.kept_socket == CURL_SOCKET_BAD) return;
    const int on = 1;
    ::setsockopt(t.kept_socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = size * count;
    t.header_bytes += n;
    if (t.header_bytes > max_header_bytes) {
        t.too_large = true;
        return 0;
    }
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Each answer (a redirect, a 100 Continue, the final one) starts with its status line.
    if (line.starts_with("HTTP/")) {
        acknowledge_at_once(t);
        t.answered = true;
        t.fields.clear();
        t.block_status = status_code(line);
        return n;
    }
    if (line.empty()) return check_head(t) ? n : 0;
    auto& fields = t.fields;
    // An obsolete folded line continues the previous field.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        if (!fields.empty()) fields.back().second.append(" ").append(trim_ows(line));
        return n;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    fields.emplace_back(trim_ows(line.substr(0, colon)), trim_ows(line.substr(colon + 1)));
    return n;
}

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::span<char> out(buffer, size * count);
    try {
        auto n = t.request.reader(out);
        if (n && *n <= out.size()) return *n;
        t.aborted = true;
        t.abort_text = "the request body's reader stopped the transfer";
    } catch (...) {
        stop_for_exception(t, "request body's reader");
    }
    return CURL_READFUNC_ABORT;
}

std::size_t on_read_memory(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::size_t n = std::min(size * count, t.request.body.size() - t.body_sent);
    std::memcpy(buffer, t.request.body.data() + t.body_sent, n);
    t.body_sent += n;
    return n;
}

// libcurl rewinds the body to send it again: after a 307 or 308 redirect or an authentication
// answer, and also, unasked, when a reused connection closed before any byte of an answer.
// The server may have acted on that request, so only a rewind after an answer is allowed.
int on_seek(void* user, curl_off_t offset, int origin) {
    auto& t = *static_cast<Transfer*>(user);
    if (!t.answered || offset != 0 || origin != SEEK_SET || t.request.reader) {
        t.resend_refused = !t.answered;
        return CURL_SEEKFUNC_FAIL;
    }
    t.answered = false;
    t.body_sent = 0;
    return CURL_SEEKFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto& t = *static_cast<Transfer*>(user);
    if (t.no_progress.count() <= 0) return 0;
    auto now = std::chrono::steady_clock::now();
    curl_off_t moved = downloaded + uploaded;
    if (moved != t.last_moved) {
        t.last_moved = moved;
        t.last_progress = now;
        return 0;
    }
    if (now - t.last_progress < t.no_progress) return 0;
    t.stalled = true;
    return 1;
}

std::optional<address::IpAddress> socket_address(const curl_sockaddr& socket) {
    address::IpAddress ip;
    if (socket.family == AF_INET && socket.addrlen >= sizeof(sockaddr_in)) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&socket.addr);
        std::memcpy(ip.bytes.data(), &in->sin_addr, 4);
        return ip;
    }
    if (socket.family == AF_INET6 && socket.addrlen >= sizeof(sockaddr_in6)) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&socket.addr);
        ip.v6 = true;
        std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
        return ip;
    }
    return std::nullopt;
}

int on_new_socket(void* user, curl_socket_t, curlsocktype) {
    static_cast<Transfer*>(user)->kept_socket = CURL_SOCKET_BAD;
    return CURL_SOCKOPT_OK;
}

// Also catches the hosts of redirects that libcurl follows by itself.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* socket) {
    auto& t = *static_cast<Transfer*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && t.policy) {
        auto ip = socket_address(*socket);
        bool allowed = false;
        try {
            allowed = ip && (*t.policy)(*ip);
        } catch (...) {
        }
        if (!allowed) {
            t.refused_address = ip ? ip->text() : std::string("an unknown address");
            return CURL_SOCKET_BAD;
        }
    }
    return ::socket(socket->family, socket->socktype | SOCK_CLOEXEC, socket->protocol);
}

std::string curl_text(CURLcode code, const char* buffer) {
    return buffer[0] ? std::string(buffer) : std::string(curl_easy_strerror(code));
}

Error transfer_error(CURLcode code, const Transfer& t, const char* buffer, bool sent) {
    auto error = [&](ErrorKind kind, std::string text) { return Error{kind, std::move(text), sent}; };
    if (t.too_large)
        return error(ErrorKind::TooLarge, fmt::format("the answer is larger than {} bytes", t.request.body_limit));
    if (t.stalled) return error(ErrorKind::TimedOut, fmt::format("no data moved for {} ms", t.no_progress.count()));
    if (t.aborted) return error(ErrorKind::Aborted, t.abort_text);
    if (t.refused_address) return Error{ErrorKind::Connect, refused_text(*t.refused_address), false};
    if (t.resend_refused) return error(ErrorKind::Network, "the connection closed before any answer came");
    switch (code) {
    case CURLE_FILESIZE_EXCEEDED:
        return error(ErrorKind::TooLarge, fmt::format("the answer is larger than {} bytes", t.request.body_limit));
    case CURLE_OPERATION_TIMEDOUT: return error(ErrorKind::TimedOut, curl_text(code, buffer));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return Error{ErrorKind::Connect, curl_text(code, buffer), false};
    // The first address's scheme was checked before sending, so this is a redirect.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_TOO_MANY_REDIRECTS: return error(ErrorKind::RedirectRefused, curl_text(code, buffer));
    case CURLE_URL_MALFORMAT: return error(ErrorKind::InvalidRequest, curl_text(code, buffer));
    default: return error(ErrorKind::Network, curl_text(code, buffer));
    }
}

Error invalid(std::string text) { return Error{ErrorKind::InvalidRequest, std::move(text), false}; }

// Whether the agent reaches `host` without its proxy: no proxy, or a match in the proxy's
// exemption list as libcurl reads it ("*", the host itself, or a domain the host is under).
bool goes_direct(const std::optional<Proxy>& proxy, std::string_view host) {
    if (!proxy) return true;
    std::string_view list = proxy->no_proxy;
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view entry = unicode::trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry.starts_with('.')) entry.remove_prefix(1);
        if (entry.empty()) continue;
        if (entry == "*" || unicode::equal_ignoring_ascii_case(entry, host)) return true;
        if (host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
            unicode::equal_ignoring_ascii_case(host.substr(host.size() - entry.size()), entry))
            return true;
    }
    return false;
}

// The CURLOPT_RESOLVE entries that pin the host to its checked addresses, so that libcurl
// connects to exactly what was checked; nothing for an address literal, which is checked as it is.
std::expected<curl_slist*, Error> guarded_addresses(const address::AddressGuard& guard, const std::string& host,
                                                    std::uint16_t port) {
    auto refuse = [](std::string text) { return std::unexpected(Error{ErrorKind::Connect, std::move(text), false}); };
    auto allowed = [&](const address::IpAddress& ip) {
        try {
            return guard.allowed(ip);
        } catch (...) {
            return false;
        }
    };
    if (auto literal = address::parse(host)) {
        if (!allowed(*literal)) return refuse(refused_text(literal->text()));
        return nullptr;
    }
    std::expected<std::vector<address::IpAddress>, std::string> found = std::unexpected(std::string());
    try {
        found = guard.resolve(host, port);
    } catch (...) {
        found = std::unexpected(std::string("the resolver failed"));
    }
    if (!found) return refuse(fmt::format("could not resolve {}: {}", host, found.error()));
    if (found->empty()) return refuse(fmt::format("could not resolve {}", host));
    std::string entry = fmt::format("{}:{}:", host, port);
    for (std::size_t i = 0; i < found->size(); ++i) {
        const auto& ip = (*found)[i];
        if (!allowed(ip)) return refuse(refused_text(ip.text()));
        if (i > 0) entry += ',';
        entry += ip.v6 ? "[" + ip.text() + "]" : ip.text();
    }
    // A reused handle may hold an earlier pin of the same name.
    curl_slist* list = curl_slist_append(nullptr, fmt::format("-{}:{}", host, port).c_str());
    curl_slist* full = list ? curl_slist_append(list, entry.c_str()) : nullptr;
    if (!full) {
        curl_slist_free_all(list);
        return std::unexpected(Error{ErrorKind::Network, "could not start an HTTP transfer", false});
    }
    return full;
}

// Frees the header list and hands the handle back to the pool (or closes it).
struct HandleScope {
    CURL* handle;
    curl_slist* headers = nullptr;
    ConnectionPool* pool;
    std::string origin;
    curl_slist* pinned = nullptr;
    curl_slist* connect_to = nullptr;
    ~HandleScope() {
        curl_slist_free_all(headers);
        curl_slist_free_all(pinned);
        curl_slist_free_all(connect_to);
        if (!pool) {
            curl_easy_cleanup(handle);
            return;
        }
        // Known only once a transfer is over: the connection the handle keeps.
        curl_socket_t kept = CURL_SOCKET_BAD;
        if (curl_easy_getinfo(handle, CURLINFO_ACTIVESOCKET, &kept) != CURLE_OK) kept = CURL_SOCKET_BAD;
        curl_easy_reset(handle);
        pool->give_back(handle, std::move(origin), kept);
    }
};

std::expected<curl_slist*, Error> header_list(const Request& request) {
    curl_slist* list = nullptr;
    auto append = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next) list = next;
        return next != nullptr;
    };
    for (const auto& [name, value] : request.headers.fields()) {
        if (!is_token(name) || !is_field_value(value)) {
            curl_slist_free_all(list);
            return std::unexpected(invalid(fmt::format("invalid header field \"{}\"", name)));
        }
        // libcurl drops "Name:" as a removal; "Name;" sends the empty value.
        if (!append(value.empty() ? name + ";" : name + ": " + value)) break;
    }
    // Uploads go at once rather than waiting for a "100 Continue" the server may never send.
    append("Expect:");
    // libcurl would label every body it posts as a form.
    if (!request.headers.find("Content-Type")) append("Content-Type:");
    return list;
}

}  // namespace

Headers::Headers(std::initializer_list<std::pair<std::string, std::string>> fields) : fields_(fields) {}

void Headers::add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

std::optional<std::string_view> Headers::find(std::string_view name) const {
    for (const auto& [n, v] : fields_)
        if (unicode::equal_ignoring_ascii_case(n, name)) return v;
    return std::nullopt;
}

std::vector<std::string_view> Headers::all(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& [n, v] : fields_)
        if (unicode::equal_ignoring_ascii_case(n, name)) out.push_back(v);
    return out;
}

Agent::Agent(AgentSettings settings) : settings_(std::move(settings)) {
    if (settings_.share_connections)
        pool_ = std::make_shared<ConnectionPool>(settings_.max_idle_connections, settings_.max_idle_per_host);
}

std::expected<Response, Error> Agent::get(std::string url, Headers headers) const {
    Request request;
    request.url = std::move(url);
    request.headers = std::move(headers);
    return send(request);
}

std::expected<Response, Error> Agent::send(const Request& request) const {
    auto parsed = url::parse(request.url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty())
        return std::unexpected(invalid("not an http or https address"));
    if (!is_token(request.method)) return std::unexpected(invalid("invalid request method"));
    const bool guarded = settings_.guard && goes_direct(settings_.proxy, *parsed->host);
    const std::uint16_t port = settings_.connect_port.value_or(parsed->effective_port());
    curl_slist* pinned = nullptr;
    if (guarded) {
        auto checked = guarded_addresses(*settings_.guard, *parsed->host, port);
        if (!checked) return std::unexpected(checked.error());
        pinned = *checked;
    }
    auto headers = header_list(request);
    if (!headers) {
        curl_slist_free_all(pinned);
        return std::unexpected(headers.error());
    }

    const std::string proxy = settings_.proxy ? settings_.proxy->url : std::string();
    Global& global = Global::get();
    std::string origin = parsed->scheme + "://" + parsed->host_port() + " " + proxy;
    const ConnectionPool::Taken taken = pool_ ? pool_->take(origin) : ConnectionPool::Taken{curl_easy_init()};
    CURL* handle = taken.handle;
    if (!handle) {
        curl_slist_free_all(*headers);
        curl_slist_free_all(pinned);
        return std::unexpected(Error{ErrorKind::Network, "could not start an HTTP transfer", false});
    }
    HandleScope scope{handle, *headers, pool_.get(), std::move(origin), pinned};

    Response response;
    Transfer t{request, response, shortened(settings_.no_progress_timeout), settings_.redirects != Redirects::None,
               handle};
    t.kept_socket = taken.socket;
    if (settings_.guard && !settings_.proxy) t.policy = &settings_.guard->allowed;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string address = request.path_as_is ? request.url : parsed->href();

    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    if (request.path_as_is) curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, static_cast<long>(settings_.max_idle_age.count()));
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR,
                     settings_.redirects == Redirects::HttpsOnly ? "https" : protocols);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, settings_.redirects == Redirects::None ? 0L : 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, settings_.max_redirects);
    // Always explicit, so libcurl never falls back to the proxy variables of the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(handle, CURLOPT_NOPROXY, settings_.proxy ? settings_.proxy->no_proxy.c_str() : "");
    if (!settings_.user_agent.empty()) curl_easy_setopt(handle, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(shortened(settings_.connect_timeout).count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(shortened(settings_.timeout).count()));
    if (!settings_.ca_pem.empty()) {
        curl_blob ca{const_cast<char*>(settings_.ca_pem.data()), settings_.ca_pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &ca);
    }
    // Pins would go into the shared cache and redirect every other agent's lookups too.
    if (global.share() && !settings_.guard) curl_easy_setopt(handle, CURLOPT_SHARE, global.share());
    if (pinned) curl_easy_setopt(handle, CURLOPT_RESOLVE, pinned);
    if (settings_.connect_port) {
        scope.connect_to = curl_slist_append(nullptr, fmt::format("::{}:{}", *parsed->host, port).c_str());
        if (!scope.connect_to)
            return std::unexpected(Error{ErrorKind::Network, "could not start an HTTP transfer", false});
        curl_easy_setopt(handle, CURLOPT_CONNECT_TO, scope.connect_to);
    }
    if (t.policy) {
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &on_open_socket);
        curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &t);
    }
    curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, &on_new_socket);
    curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, &t);
    if (pool_) curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, *headers);
    // Refuses an announced length at once; the write callback counts the rest.
    if (request.method != "HEAD" && request.body_limit < static_cast<std::uint64_t>(INT64_MAX))
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_limit));

    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &t);
    // A proxy's answer to CONNECT is no answer of the server's.
    curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &t);

    // libcurl resends a request unasked when a reused connection closes before any answer,
    // and asks (through on_seek) only when body bytes had gone out: a request that changes
    // state with no body bytes takes a new connection, which is never resent.
    const bool has_body = request.reader || !request.body.empty() || method_has_body(request.method);
    if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (has_body) {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // Read through callbacks, never CURLOPT_POSTFIELDS, so that every resend of the body
        // goes through on_seek.
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, request.reader ? &on_read : &on_read_memory);
        curl_easy_setopt(handle, CURLOPT_READDATA, &t);
        curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, &on_seek);
        curl_easy_setopt(handle, CURLOPT_SEEKDATA, &t);
        curl_off_t length = request.reader ? (request.body_size ? static_cast<curl_off_t>(*request.body_size) : -1)
                                           : static_cast<curl_off_t>(request.body.size());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, length);
        if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (length == 0) curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    } else if (request.method != "GET") {
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    }

    CURLcode code = curl_easy_perform(handle);
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    if (code != CURLE_OK && !t.error_answer) {
        Error failed = transfer_error(code, t, error_text, pretransfer > 0);
        if (!passed_over(t)) failed.status = t.block_status;
        return std::unexpected(std::move(failed));
    }

    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.headers = Headers(std::move(t.fields));
    const char* effective = nullptr;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective ? effective : address;
    return response;
}

BodySink file_sink(int fd) {
    return [fd](std::string_view chunk) {
        while (!chunk.empty()) {
            ssize_t n = ::write(fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            chunk.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    };
}

BodyReader file_reader(int fd, std::uint64_t length) {
    return [fd, left = length](std::span<char> buffer) mutable -> std::optional<std::size_t> {
        if (left == 0) return 0;
        std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        for (;;) {
            ssize_t n = ::read(fd, buffer.data(), want);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            left -= static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
    };
}

ShortenTimeOuts::ShortenTimeOuts(int factor) { time_out_divisor = std::max(1, factor); }
ShortenTimeOuts::~ShortenTimeOuts() { time_out_divisor = 1; }

}  // namespace velmor::http
