#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy.h"
#include "startup.h"
#include "support/credentials.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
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
    // Workers some tests leave running must not meet the libraries' exit handlers.
    velmor::startup::end_process(failed);
}
