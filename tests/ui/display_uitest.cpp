// The display guard of the interface tests: a display that is set but refuses every connection
// fails a test with the display's name; the test neither goes on without a display (where GTK
// calls crash) nor skips as if no display were meant.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace velmor {
namespace {

// Runs one test of this program with `env` changed; its exit status and its whole output.
std::pair<int, std::string> run_this_program(const std::string& filter, const std::map<std::string, std::string>& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string kv(*e);
        if (!env.contains(kv.substr(0, kv.find('=')))) vars.push_back(kv);
    }
    for (const auto& [k, v] : env)
        if (!v.empty()) vars.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe", filter_arg = "--gtest_filter=" + filter;
    char* argv[] = {self.data(), filter_arg.data(), nullptr};

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return {-1, "no pipe"};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    ::close(fds[0]);
    int status = -1;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid) return {-1, "not run"};
    return {status, output};
}

TEST(DisplayGuard, ARefusedDisplayFailsAMountedViewTestWithItsNameInsteadOfCrashingOrSkipping) {
    // No server listens on this display: every connection is refused. The test mounts a view
    // and would skip on a missing display.
    const auto [status, output] =
        run_this_program("TextFit.WrappingTextsStayInsideTheirColumnAndGrowDown",
                         {{"DISPLAY", ":65123"}, {"GDK_BACKEND", "x11"}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << ":\n" << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("could not open the display :65123"), std::string::npos) << output;
    EXPECT_NE(output.find("[  FAILED  ] TextFit.WrappingTextsStayInsideTheirColumnAndGrowDown"), std::string::npos)
        << output;
}

}  // namespace
}  // namespace velmor
