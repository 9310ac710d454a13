/*
 * Lets tests work against a running Cyrus mail server: sign in, find mailboxes by role, import
 * messages and search the mail that was delivered. The base set-up takes the peer's address from
 * the environment, or skips the test, and can put a fault proxy in front of it. The signed-in
 * fixture builds on that with a client and its role map.
 */
#include "support/cyrus.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/credentials.h"
#include "platform/json.h"
#include "platform/url.h"

namespace velmor::test {

// A failed call is recorded as a test failure and gives an empty map. Mailboxes without a role are
// left out, and if two share a role the later one wins.
std::map<std::string, std::string> mailbox_roles(jmap::JmapClient& client) {
    std::map<std::string, std::string> out;
    auto answer = jmap::send_one(
        client, boost::json::array{"Mailbox/get", boost::json::object{{"accountId", client.account_id}}, "m"});
    EXPECT_TRUE(answer);
    if (!answer) return out;
    for (const auto& mailbox : json::array_member(*answer, "list"))
        if (auto role = json::string_member(mailbox, "role"))
            if (auto id = json::string_member(mailbox, "id")) out[std::string(*role)] = std::string(*id);
    return out;
}

// An unset variable counts as zero messages. The error code keeps an unreadable folder from
// throwing, and the loop then has nothing to visit.
std::size_t sink_messages_holding(const std::string& token) {
    const char* outbox = std::getenv("VELMOR_CYRUS_OUTBOX");
    if (!outbox) return 0;
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(outbox, error)) {
        if (entry.path().extension() != ".eml") continue;
        std::ifstream file(entry.path(), std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        if (text.str().find(token) != std::string::npos) ++count;
    }
    return count;
}

// Works in two steps: the file becomes a blob, then the import refers to that blob under the
// creation id "m".
std::expected<std::string, jmap::JmapError> import_message(jmap::JmapClient& client, const std::filesystem::path& file,
                                                           const std::string& mailbox_id,
                                                           const std::string& received_at) {
    auto blob = jmap::upload_blob(client, file, "message/rfc822");
    if (!blob) return std::unexpected(blob.error());
    boost::json::object email{{"blobId", blob->blob_id}, {"mailboxIds", boost::json::object{{mailbox_id, true}}}};
    if (!received_at.empty()) email["receivedAt"] = received_at;
    auto answer = jmap::send_one(
        client, boost::json::array{"Email/import",
                                   boost::json::object{{"accountId", client.account_id},
                                                       {"emails", boost::json::object{{"m", std::move(email)}}}},
                                   "i"});
    if (!answer) return std::unexpected(answer.error());
    const boost::json::object* created = json::object_member(*answer, "created");
    const boost::json::value* made = created ? created->if_contains("m") : nullptr;
    const boost::json::string* id = made ? json::string_member(*made, "id") : nullptr;
    // A refused import has no "created" entry for "m", so the whole answer becomes the error text.
    if (!id) return std::unexpected(jmap::JmapError::refused(json::write(*answer)));
    return std::string(*id);
}

void CyrusTest::SetUp() {
    const char* variable = direct ? "VELMOR_CYRUS_DIRECT_SERVER" : "VELMOR_CYRUS_SERVER";
    const char* address = std::getenv(variable);
    // The skip returns from this method at once, so nothing below it runs without a peer.
    if (!address) GTEST_SKIP() << "the Cyrus peer is not running (" << variable << ")";
    server = address;
    if (through_fault_proxy) {
        auto parsed = url::parse(server);
        if (!parsed || !parsed->host) FAIL() << "unreadable peer address " << server;
        proxy = std::make_unique<FaultProxy>(*parsed->host, parsed->effective_port());
        // Sign-in reads `server`, so replacing it here is what sends the traffic through the
        // proxy.
        server = proxy->url("/");
    }
    // A new store for each test keeps credentials from leaking into the next one.
    credentials::install_default_backend(std::make_shared<credentials::MemoryBackend>());
}

std::expected<std::shared_ptr<jmap::JmapClient>, jmap::JmapError> CyrusTest::try_sign_in(const std::string& email,
                                                                                         const std::string& password) {
    jmap::Credentials c{server, email, password};
    return jmap::fetch_session(jmap::build_jmap_agent(), c, c.server, c.email, std::chrono::seconds(4));
}

std::shared_ptr<jmap::JmapClient> CyrusTest::sign_in(const std::string& email, const std::string& password) {
    auto client = try_sign_in(email, password);
    // The streamed text is evaluated only when the check fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(client) << email << ": " << client.error().display();
    return client ? *client : nullptr;
}

void SignedInCyrusTest::SetUp() {
    CyrusTest::SetUp();
    // The skip ends just the base method; without this check the sign-in would go on with an empty
    // address.
    if (IsSkipped()) return;
    client = sign_in(email_, password_);
    // Returns before a null client could be dereferenced below.
    ASSERT_TRUE(client);
    roles = mailbox_roles(*client);
}

}  // namespace velmor::test
