// Blob transfer against the real Cyrus JMAP peer.
#include <gtest/gtest.h>

#include "jmap.h"
#include "platform/json.h"
#include "support/cyrus.h"
#include "support/printers.h"
#include "support/temp_dir.h"

namespace velmor::jmap {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

// Runs against a live peer, so the tests rely on the base fixture for the signed-in client, the
// mailbox roles and the temporary folder. Two tests bring their own bytes and compare what comes
// back with them. The third takes mail that is already there and can only check that the different
// ways of reading it agree.
class CyrusBlobs : public test::SignedInCyrusTest {
protected:
    std::string inbox_id() { return roles["inbox"]; }
    // Other tests deliver mail with attachments to the same inbox while this one runs, so the
    // newest such message need not be a seeded one.
    std::string seeded_message_with_attachment() {
        // No sort is requested, so a seeded message is found only if it is among the at most 200
        // ids the peer returns.
        bj::object query{{"accountId", client->account_id},
                         {"filter", bj::object{{"inMailbox", inbox_id()}, {"hasAttachment", true}}},
                         {"limit", 200}};
        auto found = send_one(*client, bj::array{"Email/query", query, "q"});
        // A failed call gives the same empty string as finding nothing. The caller has to check
        // for it before using the id.
        if (!found) return {};
        auto ids = json::array_member(*found, "ids");
        // The query returns ids alone, so a second call fetches the Message-IDs to match. JMAP
        // returns "id" even when it is not listed in the properties.
        bj::object get{{"accountId", client->account_id},
                       {"ids", bj::array(ids.begin(), ids.end())},
                       {"properties", bj::array{"messageId"}}};
        auto emails = send_one(*client, bj::array{"Email/get", get, "g"});
        if (!emails) return {};
        for (const auto& email : json::array_member(*emails, "list")) {
            // JMAP gives messageId as a list of ids without angle brackets, hence the bare "seed-"
            // prefix. The list may be empty or null, so it is checked before front() is used.
            auto message_ids = json::array_member(email, "messageId");
            if (!message_ids.empty() && message_ids.front().is_string() &&
                message_ids.front().get_string().starts_with("seed-"))
                if (auto id = json::string_member(email, "id")) return std::string(*id);
        }
        return {};
    }
};

TEST_F(CyrusBlobs, UploadedBytesDownloadIdentical) {
    std::string bytes;
    // 7919 is odd, so any 256 bytes in a row hold every byte value once: 0, 239, 222 and so on.
    // Zero bytes, line ends and invalid UTF-8 are all covered.
    for (int i = 0; i < 70000; ++i) bytes += static_cast<char>((i * 7919) % 256);
    test::write_all(temp / "data.bin", bytes);
    auto uploaded = upload_blob(*client, temp / "data.bin", "application/octet-stream");
    ASSERT_TRUE(uploaded) << uploaded.error().display();
    EXPECT_EQ(uploaded->size, bytes.size());

    // The name becomes part of the download address, so its space and accented letter also test
    // the encoding against a real server.
    model::Attachment attachment{uploaded->blob_id, "données 1.bin", "application/octet-stream", uploaded->size, {}};
    auto fetched = download_blob_bytes(*client, attachment, [] { return true; });
    ASSERT_TRUE(fetched) << fetched.error().display();
    EXPECT_EQ(*fetched, bytes);

    attachment.blob_id = "Gnot-a-blob";
    EXPECT_EQ(download_blob_bytes(*client, attachment, [] { return true; }).error(),
              JmapError::unavailable("HTTP 404"));
}

TEST_F(CyrusBlobs, MessageSavesAsItsOriginalBytes) {
    // CRLF line ends and a raw two-byte UTF-8 letter would show any line-end conversion or
    // re-encoding along the way.
    const std::string original =
        "From: Carol Example <carol@example.org>\r\n"
        "To: alice@example.test\r\n"
        "Subject: Saved as eml\r\n"
        "Date: Mon, 06 Jan 2025 09:00:00 +0000\r\n"
        "Message-ID: <blob-itest@example.org>\r\n"
        "MIME-Version: 1.0\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "\r\n"
        "Kept byte for byte, caf\xc3\xa9.\r\n";
    test::write_all(temp / "in.eml", original);
    auto uploaded = upload_blob(*client, temp / "in.eml", "message/rfc822");
    ASSERT_TRUE(uploaded) << uploaded.error().display();
    bj::object import_args{{"accountId", client->account_id},
                           {"emails", bj::object{{"e", bj::object{{"blobId", uploaded->blob_id},
                                                                  {"mailboxIds", bj::object{{inbox_id(), true}}},
                                                                  {"receivedAt", "2025-01-06T09:00:00Z"}}}}}};
    auto imported = send_one(*client, bj::array{"Email/import", import_args, "i"});
    ASSERT_TRUE(imported) << imported.error().display();
    // A run against a peer that kept its mail finds the message there already.
    const bj::string* id = nullptr;
    // A successful call does not mean the message was imported: the outcome is listed per creation
    // id, here "e". Either branch yields an id for the same content, and if neither does, the
    // assertion prints the whole answer.
    if (auto created = json::object_member(*imported, "created"); created && created->contains("e"))
        id = json::string_member(created->at("e"), "id");
    else if (auto refused = json::object_member(*imported, "notCreated"); refused && refused->contains("e"))
        id = json::string_member(refused->at("e"), "existingId");
    ASSERT_TRUE(id) << json::write(*imported);
    const std::string email_id(*id);

    auto message = message_as_attachment(*client, email_id);
    ASSERT_TRUE(message) << message.error().display();
    EXPECT_EQ(message->size, original.size());
    auto saved = download_to_file(*client, *message, temp.path(), "message.eml");
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(test::read_all(*saved), original);
    EXPECT_EQ(get_message_source(*client, email_id), original);
    EXPECT_EQ(message_as_attachment(*client, "Mnot-a-message").error(), JmapError::refused("notFound"));
}

TEST_F(CyrusBlobs, SeededMessageSavesWhole) {
    const std::string email_id = seeded_message_with_attachment();
    ASSERT_FALSE(email_id.empty()) << "the seeded mail is missing";

    auto message = message_as_attachment(*client, email_id);
    ASSERT_TRUE(message) << message.error().display();
    auto saved = download_to_file(*client, *message, temp.path(), "message.eml");
    ASSERT_TRUE(saved) << saved.error().display();
    const std::string bytes = test::read_all(*saved);
    EXPECT_EQ(bytes.size(), message->size);
    EXPECT_NE(bytes.find("Message-ID: <seed-"), std::string::npos);
    EXPECT_EQ(get_message_source(*client, email_id), bytes);
    // The first save still holds "message.eml" in this folder, so the second gets a number.
    EXPECT_EQ(download_to_file(*client, *message, temp.path(), "message.eml"), temp / "message (1).eml");
}

}  // namespace
}  // namespace velmor::jmap
