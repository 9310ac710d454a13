#include "support/cyrus.h"

#include <chrono>
#include <cstdlib>

#include "platform/credentials.h"
#include "platform/json.h"

namespace velmor::test {

std::map<std::string, std::string> mailbox_roles(jmap::JmapClient& client) {
    std::map<std::string, std::string> out;
    auto answer =
        jmap::send_one(client, boost::json::array{"Mailbox/get", boost::json::object{{"accountId", client.account_id}}, "m"});
    EXPECT_TRUE(answer);
    if (!answer) return out;
    for (const auto& mailbox : json::array_member(*answer, "list"))
        if (auto role = json::string_member(mailbox, "role"))
            if (auto id = json::string_member(mailbox, "id")) out[std::string(*role)] = std::string(*id);
    return out;
}

void CyrusTest::SetUp() {
    const char* address = std::getenv("VELMOR_CYRUS_SERVER");
    if (!address) GTEST_SKIP() << "the Cyrus peer is not running (VELMOR_CYRUS_SERVER)";
    server = address;
    credentials::install_default_backend(std::make_shared<credentials::MemoryBackend>());
}

std::expected<std::shared_ptr<jmap::JmapClient>, jmap::JmapError> CyrusTest::try_sign_in(const std::string& email,
                                                                                         const std::string& password) {
    jmap::Credentials c{server, email, password};
    return jmap::fetch_session(jmap::build_jmap_agent(), c, c.server, c.email, std::chrono::seconds(4));
}

std::shared_ptr<jmap::JmapClient> CyrusTest::sign_in(const std::string& email, const std::string& password) {
    auto client = try_sign_in(email, password);
    EXPECT_TRUE(client) << email << ": " << client.error().display();
    return client ? *client : nullptr;
}

}  // namespace velmor::test
