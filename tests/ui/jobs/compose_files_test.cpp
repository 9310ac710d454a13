// The composer's file, draft and directory jobs over the fake mailbox and the fake WebMail.
#include "ui/jobs/compose_files.h"
#include "ui/jobs/reading.h"

#include <gtest/gtest.h>

#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/fake_webmail.h"
#include "support/temp_dir.h"

namespace velmor::ui::jobs {
namespace {

// The job is made first and then called with the client. Name, type and content id come from the
// caller, not from the file: "plan.pdf" on disk becomes "Plan.pdf". The size is that of the bytes
// sent, six for "%PDF-1".
TEST(ComposeFileJobs, AnUploadBecomesTheAttachmentItWasStartedFor) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    test::TempDir dir;
    test::write_all(dir / "plan.pdf", "%PDF-1");
    auto uploaded = upload_attachment_job(dir / "plan.pdf", "Plan.pdf", "application/pdf", "pic1")(*client);
    ASSERT_TRUE(uploaded) << uploaded.error().display();
    EXPECT_EQ(uploaded->name, "Plan.pdf");
    EXPECT_EQ(uploaded->type, "application/pdf");
    EXPECT_EQ(uploaded->cid, "pic1");
    EXPECT_EQ(uploaded->size, 6u);
    EXPECT_EQ(server.blob(uploaded->blob_id), "%PDF-1");

    // A file that cannot be read ends in an error result and does not throw.
    EXPECT_FALSE(upload_attachment_job(dir / "gone.pdf", "gone.pdf", "application/pdf", std::nullopt)(*client));
    auto missing = open_draft_job(*client, "nope", "drafts");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), jmap::JmapError::refused("notFound"));
}

// Members are built in order and before the constructor's body, so file can use dir, and the body
// can use the fake server to open a session.
class WebmailJobs : public ::testing::Test {
protected:
    WebmailJobs() {
        fake.add_account("me@example.com", {.password = "pw"});
        webmail = std::make_shared<const dovrel::WebmailClient>(dovrel::WebmailClient{
            fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, dovrel::signin_agent()});
        test::write_all(file, "0123456789");
    }
    test::TempDir dir;
    std::filesystem::path file = dir / "big.bin";
    test::FakeWebmail fake;
    std::shared_ptr<const dovrel::WebmailClient> webmail;
    // The flag and the counter are shared with the job, which lets the test cancel from outside
    // and read the progress after the call.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<std::uint64_t>> sent = std::make_shared<std::atomic<std::uint64_t>>(0);
};

TEST_F(WebmailJobs, ASharedFileReportsItsProgressAndStopsWhenCancelled) {
    auto shared = share_file_job(file, "big.bin", "application/zip", cancel, sent)(*webmail);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->size, 10u);
    EXPECT_EQ(sent->load(), 10u) << "the counter the composer draws from";

    // The flag is set before the second upload starts. The job must report this as Stopped, so
    // that a cancelled upload can be told from a failed one.
    cancel->store(true);
    auto stopped = share_file_job(file, "big.bin", "application/zip", cancel, sent)(*webmail);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, dovrel::ShareError::Kind::Stopped);

    // The delete job hands back no result to check, so the test notes the request count and waits
    // for one more before looking at the server.
    const auto before = fake.requests().size();
    delete_shared_file_job(webmail, shared->id);
    ASSERT_TRUE(fake.wait_for_requests(before + 1));
    EXPECT_EQ(fake.requests("DELETE", "large-files/" + shared->id).size(), 1u);
    EXPECT_FALSE(fake.shared_bytes(shared->id));
}

TEST_F(WebmailJobs, TheDirectoryLookupHandsBackWhatWebMailFound) {
    fake.add_directory_entry(*json::parse(R"({"address":"ann@example.com","name":"Ann"})"));
    auto found = search_directory_job("ann")(*webmail);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    // The entry's "address" in the server's JSON arrives as the email field.
    EXPECT_EQ(found->front().email, "ann@example.com");
}

}  // namespace
}  // namespace velmor::ui::jobs
