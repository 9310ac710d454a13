#pragma once
// Tests against the Cyrus JMAP peer that scripts/test-services starts: skipped when it is not
// running, each with folders of its own and an in-memory credential store.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "jmap.h"
#include "platform/dirs.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace velmor::test {

// Role ("inbox", "sent", ...) to mailbox id.
std::map<std::string, std::string> mailbox_roles(jmap::JmapClient& client);

// The messages the peer's SMTP sink has received (each once, however many recipients) whose
// text holds `token`.
std::size_t sink_messages_holding(const std::string& token);

// Uploads a message file and imports it into the mailbox, as received mail (now, or at
// `received_at`, a UTC date-time); its Email id.
std::expected<std::string, jmap::JmapError> import_message(jmap::JmapClient& client, const std::filesystem::path& file,
                                                           const std::string& mailbox_id,
                                                           const std::string& received_at = {});

class CyrusTest : public ::testing::Test {
protected:
    TempDir temp;
    dirs::Override folders{temp / "config", temp / "cache"};
    std::string server;
    // Set by a fixture before set-up: Cyrus itself, without the path shim, as a standard JMAP
    // server is signed in to.
    bool direct = false;
    // Set by a fixture before set-up: every request goes through `proxy`, which forwards it to
    // the peer and can lose or hold its answer.
    bool through_fault_proxy = false;
    std::unique_ptr<FaultProxy> proxy;

    // A fixture that adds its own set-up calls this first and returns when `IsSkipped()`.
    void SetUp() override;
    std::expected<std::shared_ptr<jmap::JmapClient>, jmap::JmapError> try_sign_in(const std::string& email,
                                                                                  const std::string& password);
    // A refused sign-in fails the test and gives null.
    std::shared_ptr<jmap::JmapClient> sign_in(const std::string& email, const std::string& password);
};

// A test signed in to one of the peer's mailboxes (alice's unless it names another), with the
// mailbox ids by role.
class SignedInCyrusTest : public CyrusTest {
protected:
    explicit SignedInCyrusTest(std::string email = "alice@example.test", std::string password = "alice-pass")
        : email_(std::move(email)), password_(std::move(password)) {}
    void SetUp() override;

    std::shared_ptr<jmap::JmapClient> client;
    std::map<std::string, std::string> roles;

private:
    std::string email_;
    std::string password_;
};

}  // namespace velmor::test
