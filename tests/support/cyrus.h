#pragma once
// Tests against the Cyrus JMAP peer that scripts/test-services starts: skipped when it is not
// running, each with folders of its own and an in-memory credential store.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "jmap.h"
#include "platform/dirs.h"
#include "support/temp_dir.h"

namespace velmor::test {

// Role ("inbox", "sent", ...) to mailbox id.
std::map<std::string, std::string> mailbox_roles(jmap::JmapClient& client);

class CyrusTest : public ::testing::Test {
protected:
    TempDir temp;
    dirs::Override folders{temp / "config", temp / "cache"};
    std::string server;

    // A fixture that adds its own set-up calls this first and returns when `IsSkipped()`.
    void SetUp() override;
    std::expected<std::shared_ptr<jmap::JmapClient>, jmap::JmapError> try_sign_in(const std::string& email,
                                                                                 const std::string& password);
    // A refused sign-in fails the test and gives null.
    std::shared_ptr<jmap::JmapClient> sign_in(const std::string& email, const std::string& password);
};

}  // namespace velmor::test
