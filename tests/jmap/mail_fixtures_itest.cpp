// The message files under tests/data/mail, imported into the Cyrus peer and read back through
// the client's message readers: the fields a reader shows come out of real MIME as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jmap.h"
#include "jmap/changes.h"
#include "support/cyrus.h"
#include "support/printers.h"
#include "support/test_paths.h"

namespace velmor::jmap {
namespace {

// In bob's mailbox: carol's is only read, so that tests can count it, and alice's Inbox holds
// the seeded mail other tests look for first.
class MailFixtures : public test::SignedInCyrusTest {
protected:
    MailFixtures() : SignedInCyrusTest("bob@example.test", "bob-pass") {}
    void TearDown() override {
        if (client && !imported.empty()) (void)destroy_emails(*client, imported);
    }

    // The fixture as the reader loads it. Received long ago, so that a new-mail check of bob's
    // running beside it does not count it.
    model::MailMessage read_back(const std::string& name) {
        auto id =
            test::import_message(*client, test::data_dir() / "mail" / name, roles["inbox"], "2026-01-05T09:00:00Z");
        if (!id) return ADD_FAILURE() << name << ": " << id.error().display(), model::MailMessage{};
        imported.push_back(*id);
        const std::vector<std::string> ids{*id};
        auto messages = get_messages_by_id(*client, ids, open_body_limit);
        if (!messages || messages->size() != 1)
            return ADD_FAILURE() << name << ": " << (messages ? "no message" : messages.error().display()),
                   model::MailMessage{};
        return std::move(messages->front());
    }

    std::vector<std::string> imported;
};

TEST_F(MailFixtures, PlainAndHtmlOnlyBodies) {
    const auto plain = read_back("plain.eml");
    EXPECT_EQ(plain.summary.subject, "Lunch on Friday");
    ASSERT_EQ(plain.summary.from.size(), 1u);
    EXPECT_EQ(plain.summary.from[0].email, "ann@example.org");
    EXPECT_EQ(plain.summary.from[0].name, "Ann Lee");
    EXPECT_TRUE(plain.summary.preview.starts_with("Shall we meet at noon")) << plain.summary.preview;
    EXPECT_NE(plain.text.find("by the fountain?"), std::string::npos) << plain.text;
    EXPECT_FALSE(plain.html);
    EXPECT_FALSE(plain.receipt_requested);

    const auto html = read_back("html_only.eml");
    EXPECT_EQ(html.summary.subject, "This week in the garden");
    ASSERT_TRUE(html.html);
    EXPECT_NE(html.html->find("<b>tomatoes</b>"), std::string::npos) << *html.html;
    EXPECT_NE(html.summary.preview.find("Cover the tomatoes tonight."), std::string::npos) << html.summary.preview;
}

TEST_F(MailFixtures, AlternativeWithAnInlineImageAndAnAttachment) {
    const auto related = read_back("alternative_inline_image.eml");
    EXPECT_NE(related.text.find("Here is the new logo."), std::string::npos) << related.text;
    ASSERT_TRUE(related.html);
    EXPECT_NE(related.html->find("cid:logo@example.org"), std::string::npos);
    // The server files a related part after the root among the attachments; it keeps its cid.
    std::vector<model::Attachment> parts = related.inline_parts;
    parts.insert(parts.end(), related.attachments.begin(), related.attachments.end());
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].cid, "logo@example.org");
    EXPECT_EQ(parts[0].type, "image/png");
    EXPECT_EQ(parts[0].name, "logo.png");

    const auto mixed = read_back("attachment.eml");
    EXPECT_TRUE(mixed.summary.has_attachment);
    EXPECT_NE(mixed.text.find("The invoice is attached."), std::string::npos) << mixed.text;
    ASSERT_EQ(mixed.attachments.size(), 1u);
    EXPECT_EQ(mixed.attachments[0].name, "invoice-12.pdf");
    EXPECT_EQ(mixed.attachments[0].type, "application/pdf");
    EXPECT_GT(mixed.attachments[0].size, 0u);
    EXPECT_TRUE(mixed.inline_parts.empty());
}

TEST_F(MailFixtures, AnInvitationAReceiptRequestAndAListMessage) {
    const auto invite = read_back("calendar_invitation.eml");
    EXPECT_EQ(invite.summary.subject, "Invitation: Planning meeting");
    EXPECT_NE(invite.text.find("planning meeting on 8 January"), std::string::npos) << invite.text;
    const auto calendar = std::ranges::find(invite.attachments, std::string("text/calendar"), &model::Attachment::type);
    EXPECT_NE(calendar, invite.attachments.end()) << "the invitation's calendar part is offered";

    EXPECT_TRUE(read_back("read_receipt.eml").receipt_requested);

    const auto list = read_back("list_unsubscribe_dkim.eml");
    EXPECT_EQ(list.summary.from[0].email, "club@lists.example.org");
    // The peer verified no signature, so the one-click link is not taken: the mail road is.
    EXPECT_EQ(list.unsubscribe.method, (decltype(list.unsubscribe.method){unsubscribe::UnsubscribeMethod::Mailto{
                                           "leave@lists.example.org", "leave", ""}}));
}

TEST_F(MailFixtures, EncodedWordAndEightBitHeaders) {
    const auto mail = read_back("encoded_headers.eml");
    EXPECT_EQ(mail.summary.subject, "Grüße aus München — 東京");
    ASSERT_EQ(mail.summary.from.size(), 1u);
    EXPECT_EQ(mail.summary.from[0].name, "Jürgen Müller");
    ASSERT_EQ(mail.summary.to.size(), 2u);
    EXPECT_EQ(mail.summary.to[0].name, "Renée Dupont");
    EXPECT_NE(mail.text.find("Schöne Grüße — 東京 ist weit."), std::string::npos) << mail.text;
}

}  // namespace
}  // namespace velmor::jmap
