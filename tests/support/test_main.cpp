#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy.h"
#include "startup.h"
#include "support/credentials.h"
#include "support/private_bus.h"

namespace {

// The user's settings, cache and data folders of this test process: a private folder, so that
// no test, with or without folders of its own, ever changes the real ones.
std::filesystem::path use_private_user_folders() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmor-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return {};
    const std::filesystem::path home(pattern);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    return home;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const std::filesystem::path private_home = use_private_user_folders();
    if (private_home.empty()) return 1;
    // Only the integration suite talks to a real keyring (the private one of scripts/test).
    if (std::string_view(VELMOR_TEST_LABEL) != "integration")
        velmor::credentials::install_default_backend(velmor::test::memory_credentials());
    // No test reaches the real release feed: a workspace's start-up check finds a closed port.
    ::setenv("VELMOR_MAIL_UPDATES_URL", "https://127.0.0.1:9/latest.json", 0);
    // View tests, headless or on the display, never ask the desktop for its proxy: every
    // workspace starts that lookup on a worker, and the desktop's settings are not the test's.
    std::optional<velmor::proxy::testing::Override> no_desktop_proxy;
    if (std::string_view(VELMOR_TEST_LABEL) != "integration")
        no_desktop_proxy.emplace([](std::string_view) { return std::vector<std::string>{}; });
    const int failed = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(private_home, ignored);
    velmor::test::PrivateBus::stop();
    // Workers some tests leave running must not meet the libraries' exit handlers.
    velmor::startup::end_process(failed);
}
