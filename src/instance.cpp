#include "instance.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/crypto.h"
#include "platform/dirs.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "platform/unicode.h"

namespace velmor::instance {
namespace {

using namespace std::chrono_literals;

constexpr auto connect_timeout = 150ms;
constexpr auto answer_timeout = 2000ms;
constexpr auto request_timeout = 3s;
constexpr auto hand_over_retries = 5s;
constexpr auto retry_pause = 100ms;
constexpr int max_open_connections = 16;
constexpr std::size_t token_line_limit = 64;
constexpr std::size_t request_line_limit = 0x20000;
constexpr std::size_t reader_buffer = 8192;
// The answer is "ok"; a longer line cannot be one, so a hostile listener cannot make us buffer more.
constexpr std::size_t answer_limit = 64 * 1024;

struct Owned {
    std::mutex mutex;
    std::optional<InstanceFile> record;
};

Owned& owned() {
    static Owned o;
    return o;
}

// Splits at runs of Unicode white space.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t len;
        bool space = unicode::is_white_space(unicode::decode_at(text, pos, len));
        if (space && start != std::string_view::npos) {
            out.push_back(text.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = pos;
        }
        pos += len;
    }
    if (start != std::string_view::npos) out.push_back(text.substr(start));
    return out;
}

template <typename N>
std::optional<N> parse_decimal(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    N value{};
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

bool same_token(std::string_view a, std::string_view b) { return crypto::constant_time_equal(a, b); }

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A buffered line reader over a socket whose every receive waits at most until a deadline
// (or, without one, for the socket's own receive time-out).
class LineReader {
public:
    LineReader(int fd, std::optional<std::chrono::steady_clock::time_point> deadline) : fd_(fd), deadline_(deadline) {}

    // Reads up to and including the next line feed, at most `limit` bytes. End of data ends
    // the line; a failed or timed-out receive gives nothing.
    std::optional<std::string> line(std::size_t limit) {
        std::string out;
        while (out.size() < limit) {
            if (pos_ == buffer_.size() && !fill()) return std::nullopt;
            if (pos_ == buffer_.size()) break;  // end of data
            char c = buffer_[pos_++];
            out += c;
            if (c == '\n') break;
        }
        return out;
    }

private:
    bool fill() {
        buffer_.resize(reader_buffer);
        pos_ = 0;
        while (true) {
            if (deadline_) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
                if (left <= 0ms) return false;
                set_receive_timeout(fd_, left);
            }
            ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                buffer_.clear();
                return false;
            }
            buffer_.resize(static_cast<std::size_t>(n));
            return true;
        }
    }

    int fd_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::string buffer_;
    std::size_t pos_ = 0;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    auto addr = loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) {
            ::close(fd);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        int error = 0;
        socklen_t len = sizeof error;
        if (::poll(&p, 1, static_cast<int>(connect_timeout.count())) != 1 ||
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
            ::close(fd);
            return -1;
        }
    }
    // Back to blocking reads, each bounded by the receive time-out.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    set_receive_timeout(fd, answer_timeout);
    return fd;
}

// Whether the recorded owner has certainly ended; a process we may not signal counts as running.
bool owner_ended(std::uint32_t pid) {
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool offer_to_owner(const InstanceFile& record, const std::optional<std::string>& mailto) {
    if (record.pid && owner_ended(*record.pid)) return false;
    int fd = connect_loopback(record.port);
    if (fd < 0) return false;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    std::string request = mailto.value_or("activate");
    std::erase_if(request, [](char c) { return c == '\r' || c == '\n'; });
    if (!send_all(fd, record.token + "\n" + request + "\n")) return false;
    LineReader reader(fd, std::nullopt);
    auto answer = reader.line(answer_limit);
    if (!answer || !unicode::is_valid_utf8(*answer)) return false;
    return unicode::trim(*answer) == "ok";
}

bool offer_to_recorded_owner(const std::filesystem::path& path, const std::optional<std::string>& mailto) {
    auto record = InstanceFile::parse(path);
    return record && offer_to_owner(*record, mailto);
}

enum class OwnerLock { taken, held_elsewhere, unavailable };

// Takes the owner's lock for the rest of the process: its descriptor is never closed, and
// the system lets it go when the process ends, however it ends.
OwnerLock take_owner_lock(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return OwnerLock::unavailable;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? OwnerLock::held_elsewhere : OwnerLock::unavailable;
    }
    return OwnerLock::taken;
}

// What the listener and the connections it serves share.
struct Listening {
    std::string token;
    RequestSender sender;
    std::atomic<int> open_connections{0};
};

// Forwards before it answers, so an owner whose window is gone never says "ok", and requests
// of one client after another arrive in order.
void serve_connection(const std::shared_ptr<Listening>& listening, int connection) {
    if (auto request = read_instance_request(connection, listening->token, request_timeout))
        if (listening->sender.send(std::move(*request))) send_all(connection, "ok\n");
    ::close(connection);
    --listening->open_connections;
}

// Each connection is served on its own thread, so an idle one cannot hold up a later start.
void listen_for_requests(int listener, std::string token, RequestSender sender) {
    auto listening = std::make_shared<Listening>(std::move(token), std::move(sender));
    while (!listening->sender.receiver_gone()) {
        int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        if (listening->open_connections >= max_open_connections) {
            ::close(connection);
            continue;
        }
        ++listening->open_connections;
        const auto not_started = threads::start_detached(
            "instance-client", [listening, connection] { serve_connection(listening, connection); });
        if (not_started) {
            --listening->open_connections;
            ::close(connection);
        }
    }
    ::close(listener);
}

std::optional<int> bind_listener(std::uint16_t& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::nullopt;
    auto addr = loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// Becomes the owner; without a listener or its file written, the process goes on alone.
void take_over(const RequestSender& sender) {
    std::uint16_t port = 0;
    auto listener = bind_listener(port);
    if (!listener) return;
    InstanceFile record{port, make_token(), static_cast<std::uint32_t>(::getpid())};
    if (auto path = instance_file_path()) {
        files::create_private_folders(path->parent_path());
        auto temporary = *path;
        temporary += ".tmp";
        if (files::replace_file(*path, temporary, record.to_text())) {
            ::close(*listener);
            return;
        }
    }
    {
        auto& o = owned();
        std::lock_guard lock(o.mutex);
        if (!o.record) o.record = record;
    }
    const auto not_started = threads::start_detached(
        "instance", [fd = *listener, token = record.token, sender] { listen_for_requests(fd, token, sender); });
    if (not_started) ::close(*listener);
}

}  // namespace

std::string InstanceFile::to_text() const {
    std::string out = std::to_string(port) + " " + token;
    if (pid) out += " " + std::to_string(*pid);
    return out + "\n";
}

std::optional<InstanceFile> InstanceFile::parse_text(std::string_view text) {
    if (!unicode::is_valid_utf8(text)) return std::nullopt;
    auto parts = fields(text);
    if (parts.size() < 2) return std::nullopt;
    auto port = parse_decimal<std::uint16_t>(parts[0]);
    if (!port) return std::nullopt;
    InstanceFile record{*port, std::string(parts[1]), std::nullopt};
    if (parts.size() >= 3) record.pid = parse_decimal<std::uint32_t>(parts[2]);
    return record;
}

std::optional<InstanceFile> InstanceFile::parse(const std::filesystem::path& path) {
    auto file = files::read_file(path, 64 * 1024);
    if (!file.ok) return std::nullopt;
    return parse_text(file.bytes);
}

std::optional<std::filesystem::path> instance_file_path() {
    auto folder = dirs::roaming_folder();
    if (!folder) return std::nullopt;
    return *folder / "instance";
}

std::optional<std::filesystem::path> instance_lock_path() {
    auto path = instance_file_path();
    if (!path) return std::nullopt;
    return path->parent_path() / "instance.lock";
}

std::string make_token() { return crypto::random_token(); }

// Whatever the owner's port does (an owner whose connections are all taken closes a new one
// at once), only the holder of the lock may take over: a start that cannot take it keeps
// offering its request while the owner starts, quits or is busy, and then gives up.
HandOver hand_over(const std::optional<std::string>& mailto, const RequestSender& sender) {
    auto path = instance_file_path();
    if (!path) {
        take_over(sender);
        return HandOver::go_on;
    }
    if (offer_to_recorded_owner(*path, mailto)) return HandOver::handed_over;
    files::create_private_folders(path->parent_path());
    const auto deadline = std::chrono::steady_clock::now() + hand_over_retries;
    while (take_owner_lock(*instance_lock_path()) == OwnerLock::held_elsewhere) {
        if (std::chrono::steady_clock::now() >= deadline) return HandOver::owner_silent;
        std::this_thread::sleep_for(retry_pause);
        if (offer_to_recorded_owner(*path, mailto)) return HandOver::handed_over;
    }
    take_over(sender);
    return HandOver::go_on;
}

std::optional<std::string> read_instance_request(int connection, std::string_view token,
                                                 std::chrono::milliseconds timeout) {
    LineReader reader(connection, std::chrono::steady_clock::now() + timeout);
    auto token_line = reader.line(token_line_limit);
    if (!token_line || !unicode::is_valid_utf8(*token_line)) return std::nullopt;
    if (!same_token(unicode::trim(*token_line), token)) return std::nullopt;
    auto request = reader.line(request_line_limit);
    if (!request || !unicode::is_valid_utf8(*request)) return std::nullopt;
    return std::string(unicode::trim(*request));
}

void remove_instance_file() {
    std::optional<InstanceFile> mine;
    {
        auto& o = owned();
        std::lock_guard lock(o.mutex);
        mine = o.record;
    }
    auto path = instance_file_path();
    if (!mine || !path) return;
    auto current = InstanceFile::parse(*path);
    if (current && current->port == mine->port && same_token(current->token, mine->token)) {
        std::error_code ignored;
        std::filesystem::remove(*path, ignored);
    }
}

}  // namespace velmor::instance
