// The reader's WebMail jobs against the fake service: an invitation answer and its re-read,
// a receipt answer, the extras load in the system's zone, and blocking a sender.
#include "ui/jobs/reader_extras.h"

#include <gtest/gtest.h>

#include "platform/json.h"
#include "support/fake_webmail.h"
#include "support/json.h"
#include "support/printers.h"

namespace velmor::ui::jobs {
namespace {

namespace bj = boost::json;
using dovrel::WebmailError;
using test::Answer;

class ReaderExtrasJobs : public ::testing::Test {
protected:
    void SetUp() override {
        fake.add_account("me@example.com", {.password = "pw"});
        fake.set_document("inv", test::js(R"({"attachments":[{"index":2,"contentType":"text/calendar"}]})"));
    }
    std::string body(const test::RecordedRequest& request) const {
        auto parsed = json::parse(request.body);
        return parsed ? bj::serialize(*parsed) : std::string();
    }

    test::FakeWebmail fake;
    dovrel::WebmailClient client{fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, dovrel::signin_agent()};
    when::ZoneOverride zone{*when::Zone::named("Europe/Berlin")};
};

TEST_F(ReaderExtrasJobs, AnInvitationAnswerIsSentThenReadAgainAndAFailedReadStillCountsAsSent) {
    fake.set_invite("inv", test::js(R"({"method":"REQUEST","title":"Review","myStatus":"accepted"})"));
    auto answered = answer_invitation_job(client, "inv", 2, dovrel::InviteAnswer::Accepted);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->message_id, "inv");
    ASSERT_TRUE(answered->invite);
    EXPECT_EQ(answered->invite->my_status, dovrel::ParticipationStatus::Accepted);
    EXPECT_EQ(answered->invite->index, 2u);
    auto posts = fake.requests("POST", "calendar/invite");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(body(posts[0]), R"({"id":"inv","index":2,"action":"accepted"})");
    const auto reads = fake.requests("GET", "calendar/invite");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(test::FakeWebmail::query_value(reads[0], "tz"), "Europe/Berlin");

    fake.script("GET", "calendar/invite", {Answer::json("{}", 500)});
    auto unread = answer_invitation_job(client, "inv", 2, dovrel::InviteAnswer::Remove);
    ASSERT_TRUE(unread);
    EXPECT_EQ(unread->invite, std::nullopt);

    fake.script("POST", "calendar/invite", {Answer::json("{}", 403)});
    EXPECT_EQ(answer_invitation_job(client, "inv", 2, dovrel::InviteAnswer::Declined),
              std::unexpected(WebmailError::Refused));
    EXPECT_EQ(fake.requests("GET", "calendar/invite").size(), 2u) << "a refused answer is not read again";
}

TEST_F(ReaderExtrasJobs, AReceiptAnswerSendsItsChoice) {
    EXPECT_TRUE(read_receipt_job(client, "m1", dovrel::ReceiptChoice::Never));
    fake.script("POST", "read-receipt", {Answer::json("{}", 409)});
    EXPECT_EQ(read_receipt_job(client, "m1", dovrel::ReceiptChoice::Send), std::unexpected(WebmailError::Changed));
    auto posts = fake.requests("POST", "read-receipt");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(body(posts[0]), R"({"id":"m1","action":"never"})");
    EXPECT_EQ(body(posts[1]), R"({"id":"m1","action":"send"})");
}

TEST_F(ReaderExtrasJobs, TheExtrasLoadStopsOnceCancelled) {
    fake.set_receipt_info("r1", test::js(R"({"request":{"address":"ann@example.com","name":"Ann"}})"));
    dovrel::ExtrasRequest request{{"r1", "r2"}, "own", "inv"};
    std::atomic<bool> cancel = false;
    fake.set_invite("inv", test::js(R"({"method":"CANCEL"})"));
    auto extras = load_message_extras_job(client, request, cancel);
    ASSERT_TRUE(extras.invitation && extras.invitation->invite);
    EXPECT_EQ(extras.invitation->invite->method, dovrel::InviteMethod::Cancel);
    ASSERT_TRUE(extras.receipt_request);
    EXPECT_EQ(extras.receipt_request->message_id, "r1");
    EXPECT_EQ(fake.requests("GET", "read-receipt").size(), 3u);

    cancel = true;
    load_message_extras_job(client, request, cancel);
    EXPECT_EQ(fake.requests("GET", "read-receipt").size(), 3u);
}

TEST_F(ReaderExtrasJobs, BlockingASenderGivesTheNewStateAndTheAddressOrTheKindAlone) {
    auto blocked = block_sender_job(client, "Spam@Example.com");
    ASSERT_TRUE(blocked);
    EXPECT_EQ(blocked->address, "Spam@Example.com");
    EXPECT_EQ(body(fake.requests("POST", "rules/senders").at(0)), R"({"entry":"Spam@Example.com","list":"blocked"})");
    EXPECT_NE(blocked->state.version, "v1");

    fake.script("POST", "rules/senders", {Answer::json("{}", 403)});
    EXPECT_EQ(block_sender_job(client, "x@example.com").error(), WebmailError::Refused);
}

}  // namespace
}  // namespace velmor::ui::jobs
