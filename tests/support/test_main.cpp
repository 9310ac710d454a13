#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

#include "support/credentials.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // GIO's proxy resolver is first made here, as the program's interface thread makes it at
    // start: views start the system proxy lookup on a worker, and GIO's types must not be
    // registered for the first time from two threads at once.
    g_proxy_resolver_get_default();
    // Only the integration suite talks to a real keyring (the private one of scripts/test).
    if (std::string_view(VELMOR_TEST_LABEL) != "integration")
        velmor::credentials::install_default_backend(velmor::test::memory_credentials());
    // No test reaches the real release feed: a workspace's start-up check finds a closed port.
    ::setenv("VELMOR_MAIL_UPDATES_URL", "https://127.0.0.1:9/latest.json", 0);
    return RUN_ALL_TESTS();
}
