// The program itself, started as a user would: the window refusal without a display, a second
// start that hands its mailto link to the running one, and a start that leaves the web engine
// unloaded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "instance.h"
#include "support/temp_dir.h"
#include "support/ui/display.h"
#include "support/wait.h"

extern char** environ;

namespace velmor {
namespace {

// One run of the program with its standard error on a pipe.
class Program {
public:
    Program(std::vector<std::string> args, const std::map<std::string, std::optional<std::string>>& env) {
        std::map<std::string, std::string> vars;
        for (char** e = environ; *e; ++e) {
            std::string_view kv(*e);
            auto eq = kv.find('=');
            if (eq != std::string_view::npos) vars[std::string(kv.substr(0, eq))] = std::string(kv.substr(eq + 1));
        }
        for (const auto& [k, v] : env) {
            if (v) vars[k] = *v;
            else vars.erase(k);
        }
        std::vector<std::string> env_text;
        for (const auto& [k, v] : vars) env_text.push_back(k + "=" + v);
        std::vector<char*> envp, argv;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        args.insert(args.begin(), VELMOR_MAIL_BINARY);
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        int fds[2];
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        err_ = fds[0];
    }
    ~Program() {
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        ::close(err_);
    }

    // Reads standard error until a line holds `text` or the output ends or `limit` passes.
    bool wait_for_line(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (true) {
            if (output_.find(text) != std::string::npos) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{err_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::read(err_, buf, sizeof buf);
            if (n <= 0) return output_.find(text) != std::string::npos;
            output_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // The exit status; reads the rest of standard error first.
    int wait() {
        wait_for_line("\x01 never printed");
        if (!status_) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            status_ = status;
        }
        return *status_;
    }
    void signal(int sig) { ::kill(pid_, sig); }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int err_ = -1;
    std::string output_;
    std::optional<int> status_;
};

using Env = std::map<std::string, std::optional<std::string>>;

// The program's folders under `home`, logging at debug level.
Env debug_env(const std::filesystem::path& home) {
    return {
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"VELMOR_MAIL_LOG", "debug"},
    };
}

// A later start needs no display: it hands over before the interface starts.
Env headless(Env env) {
    env["DISPLAY"] = std::nullopt;
    env["VELMOR_MAIL_LOG"] = std::nullopt;
    return env;
}

TEST(Program, WithoutADisplayItPrintsTheRefusalLineAndEndsNormally) {
    test::TempDir home;
    Program program({}, {{"DISPLAY", std::nullopt},
                         {"WAYLAND_DISPLAY", std::nullopt},
                         {"XDG_CONFIG_HOME", (home.path() / "config").string()},
                         {"XDG_DATA_HOME", (home.path() / "data").string()}});
    const int status = program.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(program.output().find("velmor-mail: could not open a window\n"), std::string::npos) << program.output();
    // It was the owner for a moment; the quit step removed its instance file.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "config" / "velmor-mail" / "instance"));
}

TEST(Program, ASecondStartHandsItsMailtoLinkToTheRunningOneAndEnds) {
    VELMOR_REQUIRE_DISPLAY();
    test::TempDir home;
    auto env = debug_env(home.path());
    env["VELMOR_MAIL_LOG_STYLE"] = "always";
    Program first({"--ignored", "Mailto:first@example.test"}, env);
    ASSERT_TRUE(first.wait_for_line("main window drew its first frame")) << first.output();
    EXPECT_NE(first.output().find("request: Mailto:first@example.test"), std::string::npos) << first.output();
    const auto instance_file = home.path() / "config" / "velmor-mail" / "instance";
    EXPECT_TRUE(std::filesystem::exists(instance_file));
    EXPECT_NE(first.output().find("\x1b["), std::string::npos);  // the style variable forced colours

    const auto second_env = headless(env);
    Program second({"MAILTO:second@example.test?subject=Hello"}, second_env);
    const int status = second.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(second.output(), "");  // no refusal line: it never tried to open a window
    EXPECT_TRUE(first.wait_for_line("request: MAILTO:second@example.test?subject=Hello")) << first.output();

    // A termination signal quits through the quit hook, which removes the instance file.
    first.signal(SIGTERM);
    const int first_status = first.wait();
    ASSERT_TRUE(WIFEXITED(first_status));
    EXPECT_EQ(WEXITSTATUS(first_status), 0);
    EXPECT_FALSE(std::filesystem::exists(instance_file));
}

// A connection that says nothing (a port scan, a stray client) holds up no later start.
TEST(Program, AnIdleConnectionToTheRunningOneDoesNotSplitIt) {
    VELMOR_REQUIRE_DISPLAY();
    test::TempDir home;
    const auto env = debug_env(home.path());
    Program first({}, env);
    ASSERT_TRUE(first.wait_for_line("main window drew its first frame")) << first.output();
    const auto instance_file = home.path() / "config" / "velmor-mail" / "instance";
    // The instance file is written beside the first frame, not always before it.
    std::optional<instance::InstanceFile> record;
    ASSERT_TRUE(test::wait_until([&] { return (record = instance::InstanceFile::parse(instance_file)).has_value(); },
                                 std::chrono::seconds(5)));

    int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(record->port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(idle, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    const auto second_env = headless(env);
    Program second({"mailto:second@example.test"}, second_env);
    const int status = second.wait();
    ::close(idle);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(second.output(), "");  // it handed over and never tried to open a window
    EXPECT_TRUE(first.wait_for_line("request: mailto:second@example.test")) << first.output();
    EXPECT_EQ(instance::InstanceFile::parse(instance_file), record);

    first.signal(SIGTERM);
    EXPECT_TRUE(WIFEXITED(first.wait()));
    EXPECT_FALSE(std::filesystem::exists(instance_file));
}

// Another process holds the owner's lock and names no port: a start, with a link or without
// one, says so and ends without a window and without writing an instance file.
TEST(Program, AStartThatCannotReachTheLockHolderSaysSoAndEnds) {
    test::TempDir home;
    const auto folder = home.path() / "config" / "velmor-mail";
    std::filesystem::create_directories(folder);
    const int held = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    auto env = headless(debug_env(home.path()));
    env["VELMOR_MAIL_LANG"] = "en";
    for (std::vector<std::string> args :
         {std::vector<std::string>{"mailto:a@example.test"}, std::vector<std::string>{}}) {
        Program start(args, env);
        const int status = start.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_NE(start.output().find("Velmor Mail is already running but did not answer.\n"), std::string::npos)
            << start.output();
        EXPECT_EQ(start.output().find("could not open a window"), std::string::npos) << start.output();
        EXPECT_FALSE(std::filesystem::exists(folder / "instance"));
    }
    ::close(held);
}

// The web engine is loaded with the first web view, which comes with the first conversation.
TEST(Program, ItDrawsItsFirstFrameWithoutMappingTheWebEngine) {
    VELMOR_REQUIRE_DISPLAY();
    test::TempDir home;
    Program program({}, debug_env(home.path()));
    ASSERT_TRUE(program.wait_for_line("main window drew its first frame")) << program.output();
    std::ifstream maps("/proc/" + std::to_string(program.pid()) + "/maps");
    std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    ASSERT_NE(mapped.find("velmor-mail"), std::string::npos);
    for (const char* library : {"libwebkitgtk-6.0", "libjavascriptcoregtk-6.0", "libsoup-3.0", "libvelmor_web_engine"})
        EXPECT_EQ(mapped.find(library), std::string::npos) << library;
    program.signal(SIGTERM);
    EXPECT_TRUE(WIFEXITED(program.wait()));
}

}  // namespace
}  // namespace velmor
