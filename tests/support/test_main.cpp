#include <gtest/gtest.h>

#include <string_view>

#include "support/credentials.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Only the integration suite talks to a real keyring (the private one of scripts/test).
    if (std::string_view(VELMOR_TEST_LABEL) != "integration")
        velmor::credentials::install_default_backend(velmor::test::memory_credentials());
    return RUN_ALL_TESTS();
}
