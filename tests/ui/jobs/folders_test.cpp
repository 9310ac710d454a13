// The correspondents harvest: the mailbox's own addresses are its identities', or the session's
// user name when the identities cannot be loaded.
#include "ui/jobs/folders.h"

#include <gtest/gtest.h>

#include "support/fake_jmap.h"
#include "support/printers.h"

namespace velmor::ui::jobs {
namespace {

namespace bj = boost::json;

// Reads the value without checking it, so callers must first assert that the harvest succeeded.
std::vector<std::string> emails(const HarvestResult& harvested) {
    std::vector<std::string> out;
    for (const auto& a : *harvested) out.push_back(a.email);
    return out;
}

TEST(HarvestJob, OwnAddressesAreTheIdentitiesOrElseTheSessionUser) {
    test::FakeJmapServer server;
    server.add_user("me@example.test", "secret");
    server.add_mailbox({"sent", "Sent", "sent", "", 1});
    test::FakeEmail sent;
    sent.id = "s1";
    sent.mailbox_ids = {"sent"};
    // One recipient for each case: the session's user, a stranger, and an address that only the
    // identities know as the mailbox's own.
    sent.extra["to"] = bj::array{bj::object{{"email", "me@example.test"}}, bj::object{{"email", "ann@example.test"}},
                                 bj::object{{"email", "alias@example.test"}}};
    server.add_email(sent);
    server.add_identity({"I1", "Me", "Alias@example.test", "", ""});
    auto client = test::client_for(server);
    client->session_username = "Me@example.test";

    const auto with_identities = harvest_correspondents_job(*client, "sent");
    ASSERT_TRUE(with_identities);
    EXPECT_EQ(emails(with_identities), (std::vector<std::string>{"me@example.test", "ann@example.test"}));

    server.set_script([](const bj::array& calls) -> std::optional<bj::array> {
        if (calls.at(0).at(0).as_string() != "Identity/get") return std::nullopt;
        // The error repeats the call's id, its third element, so that the client can match the
        // answer to its call. Other calls get the usual answers.
        return bj::array{bj::array{"error", bj::object{{"type", "forbidden"}}, calls.at(0).at(2)}};
    });
    auto fresh = test::client_for(server);  // no copy of the first answers to fall back on
    fresh->session_username = "Me@example.test";
    const auto without_identities = harvest_correspondents_job(*fresh, "sent");
    ASSERT_TRUE(without_identities) << "a failed identity load is absorbed";
    EXPECT_EQ(emails(without_identities), (std::vector<std::string>{"ann@example.test", "alias@example.test"}));
}

}  // namespace
}  // namespace velmor::ui::jobs
