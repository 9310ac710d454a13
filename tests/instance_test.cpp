/*
 * Tests how the first start of the program becomes the owner and how later starts pass their
 * request to it. The owner holds a lock, listens on a loopback port and writes a record of port,
 * token and pid; a later start reads that record, connects, sends the token and one request line,
 * and expects "ok". Calls to hand_over run in a forked child whose exit code names the step that
 * failed. Parent and child meet through the files of a temporary folder and through sockets.
 * Parsing the record and reading a request are tested directly, without a child.
 */
#include "instance.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "platform/dirs.h"
#include "support/temp_dir.h"

namespace velmor::instance {
namespace {

using namespace std::chrono_literals;

// The owner record is set once per process, so tests that become the owner run in a child.
int in_child(const std::function<int()>& body) {
    // The child begins as a copy of this process, so body can use the fixture by reference, but
    // only files and the exit code come back. It leaves through _exit, so the test runner's exit
    // handlers and copied output buffers are not run a second time.
    pid_t pid = ::fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = body();
        } catch (...) {
        }
        ::_exit(code);
    }
    // A child that hangs fails its test instead of holding the run until its time limit.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // With WNOHANG, waitpid gives 0 as long as the child runs, so the loop can watch the deadline
    // between polls.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            // Tells a child stopped at the deadline from one ended by a signal (100) and from a
            // body that threw (99). Bodies return small step numbers, so the codes do not collide.
            return 101;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

class InstanceTest : public ::testing::Test {
protected:
    // Order matters here: the two members below are built from this path, and since members are
    // destroyed in reverse, the override ends before the folder goes.
    test::TempDir temp;
    dirs::Override folders{temp.path(), temp.path() / "local"};
    std::filesystem::path file = temp.path() / "velmor-mail" / "instance";

    // Plants a record as if some owner had written it. The folder is made first because in a fresh
    // temporary directory no start has created it yet.
    void write_record(const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        test::write_all(file, text);
    }
};

// A record is port, token and an optional pid, parted by whitespace of any kind, here even U+3000;
// further fields are ignored. The port must fit 16 bits: 65535 passes, 65536 voids the record. A
// bad pid such as -5 merely leaves the pid unset, and 4294967295 is the largest accepted. A
// missing token or one that is not UTF-8 gives no record.
TEST(InstanceFileText, ParseRules) {
    struct Case {
        const char* text;
        std::optional<InstanceFile> record;
    } cases[] = {
        {"4000 abc 123\n", InstanceFile{4000, "abc", 123u}},
        {"+4000\t\u3000abc  +7 extra fields\n", InstanceFile{4000, "abc", 7u}},
        {"4000 abc\n", InstanceFile{4000, "abc", std::nullopt}},
        {"4000 abc pid\n", InstanceFile{4000, "abc", std::nullopt}},
        {"4000 abc -5\n", InstanceFile{4000, "abc", std::nullopt}},
        {"65535 t 4294967295", InstanceFile{65535, "t", 4294967295u}},
        {"65536 abc 1\n", std::nullopt},
        {"-1 abc 1\n", std::nullopt},
        {"+ abc 1\n", std::nullopt},
        {"40x0 abc 1\n", std::nullopt},
        {"4000\n", std::nullopt},
        {"", std::nullopt},
        {"4000 \xff\xfe 1\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(InstanceFile::parse_text(c.text), c.record) << c.text;
    // The added parentheses keep the commas between the braces from splitting the macro's
    // arguments. An unset pid leaves no trailing space behind.
    EXPECT_EQ((InstanceFile{1, "t", 2u}).to_text(), "1 t 2\n");
    EXPECT_EQ((InstanceFile{1, "t", std::nullopt}).to_text(), "1 t\n");
}

TEST(InstanceToken, Is32LowerHexDigitsAndFresh) {
    auto a = make_token();
    // regex_match has to cover the whole string, so this checks the length as well as the digits.
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{32}"))) << a;
    EXPECT_NE(a, make_token());
}

TEST_F(InstanceTest, FirstStartBecomesTheOwnerAndWritesItsRecord) {
    EXPECT_EQ(in_child([&] {
                  auto [sender, receiver] = channel::unbounded<AppRequest>();
                  if (hand_over(std::nullopt, sender) != HandOver::go_on) return 1;
                  auto record = InstanceFile::parse(file);
                  // The body runs in the child, so getpid gives the child's pid, the one the
                  // record must name.
                  if (!record || record->pid != static_cast<std::uint32_t>(::getpid())) return 2;
                  if (!std::regex_match(record->token, std::regex("[0-9a-f]{32}"))) return 3;
                  // Compares the bytes, because parse alone would also accept other spacing and
                  // extra fields.
                  if (test::read_all(file) != record->to_text()) return 4;
                  struct stat st {};
                  // The file holds the token that lets a client speak to the owner, so only the
                  // user may read it. The mask drops the file type bits and leaves the
                  // permissions.
                  if (::stat(file.c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) return 5;
                  remove_instance_file();
                  return std::filesystem::exists(file) ? 6 : 0;
              }),
              0);
}

TEST_F(InstanceTest, ASecondStartHandsItsLinkToTheOwner) {
    EXPECT_EQ(in_child([&] {
                  auto [sender, receiver] = channel::unbounded<AppRequest>();
                  std::mutex m;
                  std::condition_variable arrived;
                  int count = 0;
                  // hand_over blocks this thread until the owner has answered, so the arrival is
                  // reported from another one; the count therefore changes under the mutex.
                  receiver.on_arrival([&] {
                      std::lock_guard lock(m);
                      ++count;
                      arrived.notify_all();
                  });
                  if (hand_over(std::nullopt, sender) != HandOver::go_on) return 1;
                  // The second start has a channel of its own, so the owner's receiver shows only
                  // what really came through the owner.
                  auto [other_sender, other_receiver] = channel::unbounded<AppRequest>();
                  // Line breaks are taken out of the link, since a request is a single line: x,
                  // CR, LF, y arrives as xy.
                  if (hand_over("mailto:a@b.test?subject=x\r\ny\n", other_sender) != HandOver::handed_over) return 2;
                  if (hand_over(std::nullopt, other_sender) != HandOver::handed_over) return 3;
                  {
                      // The owner answers before it forwards: wait for both arrivals.
                      std::unique_lock lock(m);
                      // The result of the wait is not used: if an arrival is missing after five
                      // seconds, try_receive below finds nothing and the step code tells which.
                      arrived.wait_for(lock, 5s, [&] { return count >= 2; });
                  }
                  if (receiver.try_receive() != "mailto:a@b.test?subject=xy") return 4;
                  // A start without a link still sends something, the word activate.
                  if (receiver.try_receive() != "activate") return 5;
                  return 0;
              }),
              0);
}

TEST_F(InstanceTest, AnIdleConnectionDoesNotHoldUpASecondStart) {
    EXPECT_EQ(in_child([&] {
                  auto [sender, receiver] = channel::unbounded<AppRequest>();
                  std::mutex m;
                  std::condition_variable arrived;
                  bool any = false;
                  receiver.on_arrival([&] {
                      std::lock_guard lock(m);
                      any = true;
                      arrived.notify_all();
                  });
                  if (hand_over(std::nullopt, sender) != HandOver::go_on) return 1;
                  auto record = InstanceFile::parse(file);
                  if (!record) return 2;
                  // Connected and silent, as a port scan or a stray client leaves it.
                  int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                  sockaddr_in addr{};
                  addr.sin_family = AF_INET;
                  addr.sin_port = htons(record->port);
                  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                  if (::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 3;
                  auto [other_sender, other_receiver] = channel::unbounded<AppRequest>();
                  // The result is kept so that the silent connection stays open until hand_over
                  // has returned; closing it earlier would free the owner and prove nothing.
                  const bool handed = hand_over("mailto:a@b.test", other_sender) == HandOver::handed_over;
                  ::close(idle);
                  if (!handed) return 4;
                  // An unchanged record shows that the second start did not put itself in the
                  // owner's place.
                  if (InstanceFile::parse(file) != record) return 5;
                  {
                      std::unique_lock lock(m);
                      arrived.wait_for(lock, 5s, [&] { return any; });
                  }
                  if (receiver.try_receive() != "mailto:a@b.test") return 6;
                  return 0;
              }),
              0);
}

// Connections that say nothing, as many as a local process cares to open: 100 at once, then
// a new one every millisecond, each left open a while (longer than the owner waits for a
// silent client), so that the owner's slots stay taken and it closes the others at once.
class PortFlood {
public:
    // The first 100 connections are opened before the thread exists, so the port is already busy
    // when the constructor returns and idle_ is never used by two threads at once.
    explicit PortFlood(std::uint16_t port) : addr_(loopback_address(port)) {
        for (int i = 0; i < 100; ++i) idle_.push_back(open_connection());
        flood_ = std::thread([this] {
            while (!stop_) {
                idle_.push_back(open_connection());
                // At no more than one new connection per millisecond, one opened by this loop
                // stays for at least about 400 ms, and the flood never holds more than 401
                // descriptors.
                if (idle_.size() > 400) {
                    ::close(idle_.front());
                    idle_.pop_front();
                }
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    ~PortFlood() {
        // Stopping and joining come before the closing loop, because idle_ has no lock and belongs
        // to the thread until it ends.
        stop_ = true;
        flood_.join();
        for (int fd : idle_) ::close(fd);
    }

private:
    static sockaddr_in loopback_address(std::uint16_t port) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return addr;
    }
    int open_connection() const {
        // Nonblocking, so connect returns at once even when the owner's queue is full; waiting
        // there would slow the flood down.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_);
        return fd;
    }

    sockaddr_in addr_;
    std::deque<int> idle_;  // the flood thread's own once it runs
    // Set by the destructor while the flood thread reads it, hence atomic.
    std::atomic<bool> stop_{false};
    std::thread flood_;
};

// However the owner's port behaves, a start that cannot take the owner's lock hands over or
// ends: it never becomes a second owner and never touches the owner's file.
TEST_F(InstanceTest, AStartWithoutTheLockNeverTakesOver) {
    // In the first case the record is right but the port is crowded; in the second the lock is
    // held and nothing tells where the owner listens.
    enum class Port { flooded, file_gone };
    for (Port port : {Port::flooded, Port::file_gone}) {
        EXPECT_EQ(in_child([&] {
                      auto [sender, receiver] = channel::unbounded<AppRequest>();
                      if (hand_over(std::nullopt, sender) != HandOver::go_on) return 1;
                      auto record = InstanceFile::parse(file);
                      if (!record) return 2;
                      std::optional<PortFlood> flood;
                      if (port == Port::flooded) flood.emplace(record->port);
                      else std::filesystem::remove(file);  // as while the owner quits
                      auto [other_sender, other_receiver] = channel::unbounded<AppRequest>();
                      const auto started = std::chrono::steady_clock::now();
                      const HandOver second = hand_over("mailto:a@b.test", other_sender);
                      const auto waited = std::chrono::steady_clock::now() - started;
                      // The flood has to last until hand_over has returned. Its thread is joined
                      // here, before the checks.
                      flood.reset();
                      if (second == HandOver::go_on) return 3;
                      // Without a file there is no port to try, so the start must go on looking
                      // for at least five seconds and then report a silent owner. Under the flood,
                      // each result but go_on is accepted.
                      if (port == Port::file_gone && (second != HandOver::owner_silent || waited < 5s)) return 4;
                      // The crowded owner's record must be unchanged, and a removed file must not
                      // come back.
                      if (port == Port::flooded ? InstanceFile::parse(file) != record : std::filesystem::exists(file))
                          return 5;
                      return 0;
                  }),
                  0)
            << (port == Port::flooded ? "flooded port" : "no instance file");
    }
}

// The lock's holder ends while a start waits for it: that start becomes the owner.
TEST_F(InstanceTest, AStartWaitingForTheLockTakesOverWhenItsHolderEnds) {
    // No start has run yet, so the test makes the folder in which the lock file lies beside the
    // record.
    std::filesystem::create_directories(file.parent_path());
    const std::string lock = (file.parent_path() / "instance.lock").string();
    // The holder is a process of its own: a thread running beside the start's fork could hold
    // one of the allocator's locks at that moment, and the child would wait on it for good.
    int ready[2];
    // The pipe tells this process when the lock is held. Without it the start below could take the
    // lock first and pass without ever waiting.
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // 1 reports that the lock is held and 0 that it could not be taken; a holder that dies
        // earlier sends no byte at all.
        const char taken = held >= 0 && ::flock(held, LOCK_EX) == 0 ? 1 : 0;
        if (::write(ready[1], &taken, 1) != 1) ::_exit(1);
        ::usleep(500'000);
        ::_exit(0);  // its end lets the lock go
    }
    ::close(ready[1]);
    char taken = 0;
    // Waits for the holder's byte. This process has closed its own write end, so a holder that
    // ends without writing makes read return 0 instead of blocking for good.
    const bool told = ::read(ready[0], &taken, 1) == 1;
    ::close(ready[0]);
    ASSERT_TRUE(told && taken == 1);
    // The holder sleeps for half a second after reporting, so this start normally meets a held
    // lock and has to wait for it.
    const int code = in_child([&] {
        auto [sender, receiver] = channel::unbounded<AppRequest>();
        if (hand_over(std::nullopt, sender) != HandOver::go_on) return 1;
        auto record = InstanceFile::parse(file);
        return record && record->pid == static_cast<std::uint32_t>(::getpid()) ? 0 : 2;
    });
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(code, 0);
}

TEST_F(InstanceTest, AnEndedOwnerIsNotContactedAndIsReplaced) {
    // Yields the pid of a process that has surely ended: the child exits at once and is reaped
    // before its pid is used.
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);

    // A real listener stands on the recorded port, so an attempt to contact the ended owner would
    // succeed and leave a trace.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at zero, so the system picks a free one, and getsockname reads it back for
    // the record.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int port = ntohs(addr.sin_port);
    write_record(std::to_string(port) + " sometoken " + std::to_string(dead) + "\n");

    EXPECT_EQ(in_child([&] {
                  auto [sender, receiver] = channel::unbounded<AppRequest>();
                  if (hand_over("mailto:x@y.test", sender) != HandOver::go_on) return 1;
                  auto record = InstanceFile::parse(file);
                  return record && record->pid == static_cast<std::uint32_t>(::getpid()) ? 0 : 2;
              }),
              0);
    // The child has finished, so a timeout of zero is enough: a connection it had made would still
    // be queued and would make the listener readable.
    pollfd p{listener, POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the ended owner's port was contacted";
    ::close(listener);
}

// A fake owner that answers every connection with `answer` and records what it read.
class FakeOwner {
public:
    // Listens before the thread starts, so port() is valid and can be connected to as soon as the
    // constructor returns.
    explicit FakeOwner(std::string answer) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 4);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // The answer is captured by value because the constructor's parameter is gone while the
        // thread still runs. The thread takes one connection, reads once and answers whatever it
        // was sent.
        thread_ = std::thread([this, answer] {
            int c = ::accept(fd_, nullptr, nullptr);
            // When nobody connects, the shutdown in the destructor wakes accept with an error and
            // the thread ends here.
            if (c < 0) return;
            char buf[4096];
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n > 0) received_.assign(buf, static_cast<std::size_t>(n));
            ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    ~FakeOwner() {
        ::shutdown(fd_, SHUT_RDWR);
        // The join comes after shutdown, which ends a pending accept, and before close, so the
        // descriptor's number cannot be reused while the thread still needs it.
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    const std::string& received() const { return received_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::string received_;
    std::thread thread_;
};

// The answer is trimmed and then has to be exactly ok: spaces and CR around it do no harm, while
// OK in capitals is refused.
TEST_F(InstanceTest, TheOwnersAnswerMustBeOk) {
    struct Case {
        const char* answer;
        bool handed_over;
    } cases[] = {{"ok\n", true}, {"  ok \r\n", true}, {"OK\n", false}, {"no\n", false}, {"\xff\n", false}};
    for (const auto& c : cases) {
        FakeOwner owner(c.answer);
        // The record has no pid, so the start cannot tell whether its owner has ended and has to
        // ask the port.
        write_record(std::to_string(owner.port()) + " tok\n");
        // fork copies only the calling thread, so the fake owner goes on serving from the parent
        // and the child reaches it over loopback.
        int code = in_child([&] {
            auto [sender, receiver] = channel::unbounded<AppRequest>();
            // Here 1 is a result and not a failed step; an exception (99) or a hang (101) matches
            // neither expected value.
            return hand_over("mailto:a@b.test", sender) == HandOver::handed_over ? 1 : 0;
        });
        EXPECT_EQ(code, c.handed_over ? 1 : 0) << c.answer;
    }
}

// Two ends of a connected local socket, which let read_instance_request be tested without a port,
// a record or a child.
struct Pair {
    int owner = -1, client = -1;
    Pair() {
        int fds[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
        owner = fds[0];
        client = fds[1];
    }
    ~Pair() {
        ::close(owner);
        // hang_up sets client to -1, so a descriptor closed there is not closed a second time.
        if (client >= 0) ::close(client);
    }
    // With MSG_NOSIGNAL, sending to a closed peer gives an error instead of ending the test run
    // with SIGPIPE.
    void say(const std::string& bytes) { ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void hang_up() {
        ::close(client);
        client = -1;
    }
};

TEST(ReadInstanceRequest, OwnerSideRules) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    // Both lines are trimmed, and the first must equal the whole token. A client that hangs up
    // after the token gives an empty request, not a refusal. The token line ends after 64 bytes
    // even without a line break: 32 digits and 32 spaces fill it, so activate is read as the
    // request.
    struct Case {
        std::string sent;
        bool close;
        std::optional<std::string> request;
    } cases[] = {
        {token + "\nmailto:a@b.test\n", false, "mailto:a@b.test"},
        {" " + token + " \r\n  activate \r\n", false, "activate"},
        {token + "\n", true, ""},
        {"wrong\nactivate\n", false, std::nullopt},
        {token.substr(1) + "\nactivate\n", false, std::nullopt},
        {token + std::string(40, 'x') + "\nactivate\n", false, std::nullopt},
        {token + std::string(32, ' ') + "activate\n", false, "activate"},  // cut after 64 bytes
        {token + "\n\xff\xfe\n", false, std::nullopt},
    };
    for (const auto& c : cases) {
        Pair p;
        p.say(c.sent);
        if (c.close) p.hang_up();
        // The bytes are in the socket before the read starts, so the half second is a ceiling and
        // not a usual wait.
        EXPECT_EQ(read_instance_request(p.owner, token, 500ms), c.request) << c.sent;
    }
}

TEST(ReadInstanceRequest, StalledClientAndOverlongRequest) {
    const std::string token = "t";
    {
        Pair p;
        p.say("t\n");  // never sends the request line
        // The token is right, but the line is still open when the time runs out: that gives no
        // request, unlike a hang-up at the same point.
        EXPECT_EQ(read_instance_request(p.owner, token, 50ms), std::nullopt);
    }
    {
        Pair p;
        // Sent from a thread because over 131,000 bytes may not fit the socket's buffer: send
        // could then block until the reader below takes some.
        std::thread writer([&] { p.say("t\n" + std::string(0x20000 + 100, 'a') + "\n"); });
        auto request = read_instance_request(p.owner, token, 2000ms);
        // Joined before the assertion, which may return from the test: destroying a thread not yet
        // joined would end the whole process.
        writer.join();
        ASSERT_TRUE(request);
        // An overlong request is cut at 0x20000, that is 131,072 bytes, and not refused; the last
        // 100 letters are dropped.
        EXPECT_EQ(request->size(), 0x20000u);
    }
}

TEST_F(InstanceTest, QuitRemovesTheFileOnlyWhileItNamesThisProcess) {
    EXPECT_EQ(in_child([&] {
                  auto [sender, receiver] = channel::unbounded<AppRequest>();
                  hand_over(std::nullopt, sender);
                  // The true port and token are read back to build the planted records. The first
                  // changes token and pid, the second the pid alone, so together they show that
                  // the token decides and the pid does not.
                  auto record = InstanceFile::parse(file);
                  if (!record) return 1;
                  // Another process took over since: the file stays.
                  write_record(std::to_string(record->port) + " othertoken 1\n");
                  remove_instance_file();
                  if (!std::filesystem::exists(file)) return 2;
                  // Only the pid differs: still ours.
                  write_record(std::to_string(record->port) + " " + record->token + " 1\n");
                  remove_instance_file();
                  return std::filesystem::exists(file) ? 3 : 0;
              }),
              0);
}

}  // namespace
}  // namespace velmor::instance
