// The snooze job against the fake JMAP server and the fake WebMail: which messages of the
// conversation it sends, and nothing sent when none lies in the folder any more.
#include "ui/jobs/snoozes.h"

#include <gtest/gtest.h>

#include "support/fake_jmap.h"
#include "support/fake_webmail.h"
#include "support/printers.h"

namespace velmor::ui::jobs {
namespace {

using test::Answer;

when::Instant at(std::string_view text) { return *when::parse_rfc3339(text); }

class SnoozeJob : public ::testing::Test {
protected:
    SnoozeJob() {
        fake.add_account("me@example.com", {.password = "pw"});
        client = dovrel::WebmailClient{
            fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, dovrel::signin_agent()};
    }

    void answer(std::string method, std::string path, std::string body) {
        fake.always(std::move(method), std::move(path), Answer::json(std::move(body), 200));
    }

    test::FakeWebmail fake;
    dovrel::WebmailClient client;
};

test::FakeEmail email(std::string id, std::set<std::string> mailboxes, std::string received) {
    test::FakeEmail e;
    e.id = std::move(id);
    e.received_at = std::move(received);
    e.thread_id = "t1";
    e.mailbox_ids = std::move(mailboxes);
    return e;
}

TEST_F(SnoozeJob, SnoozesTheConversationsMessagesOfTheFolder) {
    test::FakeJmapServer jmap_server;
    jmap_server.add_email(email("m1", {"inbox", "work"}, "2026-01-01T09:00:00Z"));
    jmap_server.add_email(email("m2", {"sent"}, "2026-01-01T10:00:00Z"));
    jmap_server.add_email(email("m3", {"inbox"}, "2026-01-01T11:00:00Z"));
    auto jmap = test::client_for(jmap_server);
    answer("POST", "snoozes", R"({"snooze":{"id":"n1","kind":"snooze","until":"2026-03-01T10:00:00Z"}})");

    auto snoozed = snooze_job(*jmap, client, "t1", "inbox", "Plans", at("2026-03-01T10:00:00Z"));
    ASSERT_TRUE(snoozed);
    EXPECT_EQ(snoozed->id, "n1");
    auto sent = fake.requests("POST", "snoozes");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, R"({"kind":"snooze","threadId":"t1","emailIds":["m1","m3"],"folder":"inbox",)"
                            R"("subject":"Plans","until":"2026-03-01T10:00:00Z"})");

    auto gone = snooze_job(*jmap, client, "t1", "archive", "Plans", at("2026-03-01T10:00:00Z"));
    EXPECT_EQ(gone, std::unexpected(SnoozeError(dovrel::WebmailError::Changed)));
    EXPECT_EQ(fake.requests().size(), 1u);
}

}  // namespace
}  // namespace velmor::ui::jobs
