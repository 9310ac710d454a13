// Calling off a held send: where its message ends up for each job and choice.
#include "ui/jobs/sends.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_jmap.h"
#include "support/printers.h"

namespace velmor::ui::jobs {
namespace {

TEST(CallOffJobs, TheMessageEndsWhereTheJobSays) {
    using Job = std::function<CallOffResult(jmap::JmapClient&)>;
    const std::optional<std::string> drafts = "drafts", none;
    enum class End { InDrafts, Destroyed, Left };
    struct Case {
        const char* name;
        Job job;
        End end;
    } cases[] = {
        {"undo keeping in Drafts", [&](auto& c) { return undo_send_job(c, "S1", drafts, true); }, End::InDrafts},
        {"undo keeping, no Drafts folder", [&](auto& c) { return undo_send_job(c, "S1", none, true); }, End::Left},
        {"undo without keeping", [&](auto& c) { return undo_send_job(c, "S1", drafts, false); }, End::Destroyed},
        {"call-off", [&](auto& c) { return withdraw_scheduled_job(c, "S1", drafts); }, End::InDrafts},
        {"call-off, no Drafts folder", [&](auto& c) { return withdraw_scheduled_job(c, "S1", none); }, End::Left},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeJmapServer server;
        test::FakeEmail sent;
        sent.id = "E1";
        sent.mailbox_ids = {"sent"};
        sent.keywords = {"$seen"};
        server.add_email(sent);
        server.add_submission({"S1", "E1", "2030-01-01T00:00:00Z", "pending"});
        auto client = test::client_for(server);
        auto result = c.job(*client);
        ASSERT_TRUE(result) << result.error().display();
        EXPECT_TRUE(*result);
        EXPECT_EQ(server.submission("S1")->undo_status, "canceled");
        auto message = server.email("E1");
        switch (c.end) {
        case End::InDrafts:
            ASSERT_TRUE(message);
            EXPECT_EQ(message->mailbox_ids, std::set<std::string>{"drafts"});
            EXPECT_TRUE(message->keywords.contains("$draft"));
            break;
        case End::Destroyed: EXPECT_FALSE(message); break;
        case End::Left:
            ASSERT_TRUE(message);
            EXPECT_EQ(message->mailbox_ids, std::set<std::string>{"sent"});
            break;
        }
    }
}

TEST(CallOffJobs, AReleasedSendIsTooLateAndKeepsItsMessage) {
    test::FakeJmapServer server;
    test::FakeEmail sent;
    sent.id = "E1";
    sent.mailbox_ids = {"sent"};
    server.add_email(sent);
    server.add_submission({"S1", "E1", "2030-01-01T00:00:00Z", "final"});
    auto client = test::client_for(server);
    auto result = undo_send_job(*client, "S1", "drafts", false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), jmap::JmapError::refused("tooLate"));
    EXPECT_TRUE(server.email("E1"));
}

}  // namespace
}  // namespace velmor::ui::jobs
