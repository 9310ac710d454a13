#include "jmap/extra.h"

#include <gtest/gtest.h>

#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/json.h"
#include "support/printers.h"

namespace velmor::jmap::extra {
namespace {

namespace bj = boost::json;
using test::Answer;

when::Instant at(std::string_view text) { return *when::parse_rfc3339(text); }

model::EmailAddress address(std::string email, std::optional<std::string> name = std::nullopt) {
    return {std::move(email), std::move(name)};
}

Answer batch(std::string_view responses) {
    return Answer::json(std::string(R"({"methodResponses":)") + std::string(responses) + "}");
}

TEST(Harvest, CallsWithAndWithoutASentFolder) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    client->chunk_size = 100;
    ASSERT_TRUE(harvest_correspondents(*client, "sent"));
    EXPECT_EQ(bj::serialize(server.api_calls()[0]),
              R"([["Email/query",{"accountId":"A1","filter":{"inMailbox":"sent"},)"
              R"("sort":[{"property":"receivedAt","isAscending":false}],"limit":100},"qs"],)"
              R"(["Email/get",{"accountId":"A1","#ids":{"resultOf":"qs","name":"Email/query","path":"/ids"},)"
              R"("properties":["to","cc","bcc"]},"gs"],)"
              R"(["Email/query",{"accountId":"A1","filter":{"inMailboxOtherThan":["sent"]},)"
              R"("sort":[{"property":"receivedAt","isAscending":false}],"limit":100},"qo"],)"
              R"(["Email/get",{"accountId":"A1","#ids":{"resultOf":"qo","name":"Email/query","path":"/ids"},)"
              R"("properties":["from"]},"go"]])");

    client->chunk_size = 500;
    ASSERT_TRUE(harvest_correspondents(*client, std::nullopt));
    const auto calls = server.api_calls()[1];
    EXPECT_EQ(bj::serialize(calls[0].at(1).at("filter")), R"({"hasKeyword":"$answered"})");
    EXPECT_EQ(bj::serialize(calls[2].at(1).at("filter")), R"({})");
    EXPECT_EQ(calls[0].at(1).at("limit"), 300);
    EXPECT_EQ(calls[2].at(1).at("limit"), 300);
}

TEST(Harvest, ReadsRecipientsThenSendersKeepingRepeats) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    server.queue_api_answer(
        batch(R"([["Email/query",{"ids":[]},"qs"],)"
              R"(["Email/get",{"list":[{"to":[{"email":"ann@example.test","name":"Ann"}],)"
              R"("cc":[{"name":"No address"},{"email":" bob@example.test "}],"bcc":"nobody"},)"
              R"({"to":[{"email":"ann@example.test","name":"Ann"}],"bcc":[{"email":"me@example.test"}]}]},"gs"],)"
              R"(["Email/query",{"ids":[]},"qo"],)"
              R"(["Email/get",{"list":[{"from":[{"email":"carol@example.test","name":""}]},{"from":null},7]},"go"]])"));
    auto harvest = harvest_correspondents(*client, "sent");
    ASSERT_TRUE(harvest) << harvest.error().display();
    EXPECT_EQ(harvest->written_to,
              (std::vector<model::EmailAddress>{address("ann@example.test", "Ann"), address("bob@example.test"),
                                                address("ann@example.test", "Ann"), address("me@example.test")}));
    EXPECT_EQ(harvest->heard_from, std::vector<model::EmailAddress>{address("carol@example.test")});
}

TEST(Harvest, ShortOrFailedAnswers) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    server.queue_api_answer(
        batch(R"([["Email/query",{},"qs"],["Email/get",{"list":[{"to":[{"email":"a@x.test"}]}]},"gs"]])"));
    auto short_answer = harvest_correspondents(*client, std::nullopt);
    ASSERT_TRUE(short_answer);
    EXPECT_EQ(short_answer->written_to.size(), 1u);
    EXPECT_TRUE(short_answer->heard_from.empty());

    server.queue_api_answer(batch(R"([["Email/query",{},"qs"],["Email/get",{"list":[]},"gs"],)"
                                  R"(["error",{"type":"unsupportedFilter"},"qo"],["Email/get",{"list":[]},"go"]])"));
    auto failed = harvest_correspondents(*client, std::nullopt);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), JmapError::refused("unsupportedFilter"));
}

TEST(NewMail, SendsWholeSecondsAndDropsWhatTheServerLetThrough) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    server.queue_api_answer(batch(R"([["Email/query",{"ids":[]},"q"],["Email/get",{"list":[)"
                                  R"({"id":"early","receivedAt":"2024-05-01T08:30:15Z"},)"
                                  R"({"id":"same","receivedAt":"2024-05-01T08:30:15.750Z"},)"
                                  R"({"id":"a","receivedAt":"2024-05-01T08:30:16Z"},)"
                                  R"({"id":"newest","receivedAt":"2024-05-01T09:00:00Z"},)"
                                  R"({"id":"b","receivedAt":"2024-05-01T08:30:16Z"},)"
                                  R"({"receivedAt":"2024-05-01T10:00:00Z"}]},"g"]])"));
    auto rows = check_new_mail(*client, "inbox", at("2024-05-01T08:30:15.750Z"));
    ASSERT_TRUE(rows) << rows.error().display();
    std::vector<std::string> ids;
    for (const auto& row : *rows) ids.push_back(row.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"newest", "a", "b"}));
    EXPECT_EQ(bj::serialize(server.api_calls()[0]),
              R"([["Email/query",{"accountId":"A1","filter":{"operator":"AND","conditions":[{"inMailbox":"inbox"},)"
              R"({"notKeyword":"$seen"},{"after":"2024-05-01T08:30:15Z"}]},)"
              R"("sort":[{"property":"receivedAt","isAscending":false}],"limit":20},"q"],)"
              R"(["Email/get",{"accountId":"A1","#ids":{"resultOf":"q","name":"Email/query","path":"/ids"},)"
              R"("properties":["id","threadId","mailboxIds","keywords","from","to","subject","preview","receivedAt",)"
              R"("hasAttachment"]},"g"]])");
}

TEST(NewMail, AgainstTheModelTakesTheNewestTwentyUnread) {
    test::FakeJmapServer server;
    for (int i = 0; i < 25; ++i) {
        test::FakeEmail email;
        email.id = "m" + std::to_string(i);
        email.mailbox_ids = {"inbox"};
        email.received_at = "2025-02-01T10:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00Z";
        server.add_email(email);
    }
    test::FakeEmail seen;
    seen.id = "seen";
    seen.mailbox_ids = {"inbox"};
    seen.keywords = {"$seen"};
    seen.received_at = "2025-02-01T11:00:00Z";
    server.add_email(seen);
    auto client = test::client_for(server);
    auto rows = check_new_mail(*client, "inbox", at("2025-02-01T00:00:00Z"));
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 20u);
    EXPECT_EQ(rows->front().id, "m24");
    EXPECT_EQ(rows->back().id, "m5");
}

TEST(NewMail, EmptyOrFailedAnswers) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    server.queue_api_answer(batch(R"([["Email/query",{"ids":["a"]},"q"]])"));
    auto only_query = check_new_mail(*client, "inbox", at("2025-01-01T00:00:00Z"));
    ASSERT_TRUE(only_query);
    EXPECT_TRUE(only_query->empty());

    server.queue_api_answer(batch(R"([["Email/query",{"ids":["a"]},"q"],["error",{"type":"serverFail"},"g"]])"));
    auto failed = check_new_mail(*client, "inbox", at("2025-01-01T00:00:00Z"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), JmapError::refused("serverFail"));
}

}  // namespace
}  // namespace velmor::jmap::extra
