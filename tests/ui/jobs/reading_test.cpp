// The reading jobs against the fake server: saved files in the Downloads folder under free
// names, the .eml save of a held source without a request, the source's cut, and the loads
// that have nothing to ask for.
#include "ui/jobs/reading.h"

#include <gtest/gtest.h>

#include "support/downloads.h"
#include "support/fake_jmap.h"
#include "support/fake_webmail.h"
#include "support/printers.h"

namespace velmor::ui::jobs {
namespace {

namespace bj = boost::json;

class ReadingJobs : public ::testing::Test {
protected:
    void SetUp() override {
        test::FakeMailbox inbox;
        inbox.id = "inbox", inbox.name = "Inbox", inbox.role = "inbox";
        server.add_mailbox(inbox);
        test::FakeEmail email;
        email.id = "m1", email.thread_id = "T1", email.mailbox_ids = {"inbox"}, email.subject = "Plans";
        email.extra = {{"blobId", "raw-m1"}, {"size", 12}};
        server.add_email(email);
        server.add_blob("raw-m1", "Subject: Plans\r\n\r\nHi");
        server.add_blob("B1", "%PDF-1.4");
    }
    model::Attachment attachment(std::optional<std::string> name) const {
        model::Attachment a;
        a.blob_id = "B1";
        a.name = std::move(name);
        a.type = "application/pdf";
        return a;
    }

    test::FakeJmapServer server;
    std::shared_ptr<jmap::JmapClient> client = test::client_for(server);
    test::DownloadsFolder downloads;
};

TEST_F(ReadingJobs, AttachmentsLandInDownloadsUnderFreeNames) {
    const auto& folder = downloads.path();
    struct Case {
        std::optional<std::string> name;
        std::filesystem::path saved;
    } cases[] = {
        {"report.pdf", folder / "report.pdf"},
        {"report.pdf", folder / "report (1).pdf"},
        {"report.pdf", folder / "report (2).pdf"},
        {"archive.tar.gz", folder / "archive.tar.gz"},
        {"archive.tar.gz", folder / "archive.tar (1).gz"},
        {std::nullopt, folder / "attachment"},
        {std::nullopt, folder / "attachment (1)"},
        {"...", folder / "attachment (2)"},
        {"../../etc/passwd", folder / "_.._etc_passwd"},
    };
    for (const auto& c : cases) {
        auto saved = save_attachment_job(*client, attachment(c.name));
        ASSERT_TRUE(saved) << c.name.value_or("(none)");
        EXPECT_EQ(*saved, c.saved);
        EXPECT_EQ(test::read_all(*saved), "%PDF-1.4");
    }
}

TEST_F(ReadingJobs, MessagesSaveAsEmlFromTheHeldSourceOrTheServer) {
    auto held = std::make_shared<const std::string>("Subject: Held\r\n\r\nexact bytes \xFF");
    const auto before = server.api_requests().size() + server.blob_requests().size();
    auto from_source = save_message_job(*client, "ignored", HeldSource{"Held / copy", held}, "m1");
    ASSERT_TRUE(from_source);
    EXPECT_EQ(*from_source, downloads.path() / "Held _ copy.eml");
    EXPECT_EQ(test::read_all(*from_source), *held);
    EXPECT_EQ(server.api_requests().size() + server.blob_requests().size(), before);

    auto downloaded = save_message_job(*client, "  ", std::nullopt, "m1");
    ASSERT_TRUE(downloaded);
    EXPECT_EQ(*downloaded, downloads.path() / "message.eml");
    EXPECT_EQ(test::read_all(*downloaded), "Subject: Plans\r\n\r\nHi");

    EXPECT_EQ(save_message_job(*client, "x", std::nullopt, std::nullopt),
              std::unexpected(jmap::JmapError::missing("message")));
}

TEST_F(ReadingJobs, TheSourceKeepsItsRawBytesBesideTheShownBlock) {
    auto source = load_source_job(*client, "m1");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->text, "```\nSubject: Plans\r\n\r\nHi\n```");
    EXPECT_FALSE(source->cut);
    EXPECT_EQ(*source->raw, "Subject: Plans\r\n\r\nHi");
}

TEST_F(ReadingJobs, LoadAllWithNothingCutAsksNothing) {
    const auto before = server.api_requests().size();
    auto loaded = load_messages_job(*client, {}, 50'331'648, model::DisplayMarkup::built);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty());
    EXPECT_EQ(server.api_requests().size(), before);
}

TEST(BodyDocuments, WebmailsRenderingElseTheMessagesOwnAndWhetherWebmailWasOut) {
    test::FakeWebmail fake;
    fake.add_account("me@example.com", {.password = "secret"});
    auto connected = std::make_shared<const dovrel::WebmailClient>(
        dovrel::WebmailClient{fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, dovrel::signin_agent()});
    fake.set_document("m1", bj::object{{"htmlDocument", "<p>from WebMail</p>"}, {"remoteImages", 0}});
    mail_web::BodyRequest request{"m1", "<p>own</p>", "0", true, false};

    auto [rendered, rendered_out] = load_body_documents_job(request, connected);
    EXPECT_EQ(rendered, mail_web::prepare_reader_body(request, {"<p>from WebMail</p>", 0, true}));
    EXPECT_FALSE(rendered_out);

    auto [local, local_out] = load_body_documents_job(request, nullptr);
    EXPECT_EQ(local, mail_web::prepare_local_reader_body(request));
    EXPECT_FALSE(local_out);

    dovrel::WebmailClient closed = *connected;
    closed.base = *url::parse("http://127.0.0.1:9/");
    auto [fallback, fallback_out] =
        load_body_documents_job(request, std::make_shared<const dovrel::WebmailClient>(closed));
    EXPECT_EQ(fallback, mail_web::prepare_local_reader_body(request));
    EXPECT_TRUE(fallback_out);
}

}  // namespace
}  // namespace velmor::ui::jobs
