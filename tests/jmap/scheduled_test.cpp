#include <fmt/format.h>
#include <gtest/gtest.h>

#include "jmap/scheduled.h"
#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/printers.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;
using test::Answer;
using test::FakeSubmission;

when::Instant at(std::string_view text) { return *when::parse_rfc3339(text); }

const when::Instant fixed_now = at("2026-03-01T10:00:00.750Z");

std::vector<std::string> sent(const test::FakeJmapServer& server) {
    std::vector<std::string> out;
    for (const auto& calls : server.api_calls()) out.push_back(json::write(calls));
    return out;
}

TEST(ListScheduled, OneRequestJoiningTheMessages) {
    test::FakeJmapServer server;
    test::FakeEmail later;
    later.id = "m1";
    later.subject = "Quarterly report";
    later.extra["to"] = bj::array{bj::object{{"name", "Bob"}, {"email", "bob@example.test"}}};
    server.add_email(later);
    server.add_submission({"s1", "m1", "2026-03-02T08:00:00Z", "pending"});
    server.add_submission({"s2", "", "2026-03-01T12:00:00Z", "pending"});
    server.add_submission({"s3", "m1", "2026-03-01T11:00:00Z", "final"});
    server.add_submission({"s4", "m1", "2026-03-01T09:00:00Z", "pending"});
    auto client = test::client_for(server);
    auto sends = list_scheduled(*client, fixed_now);
    ASSERT_TRUE(sends) << sends.error().display();
    EXPECT_EQ(
        sent(server),
        std::vector<std::string>{
            R"([["EmailSubmission/query",{"accountId":"A1","filter":{"undoStatus":"pending","after":"2026-03-01T10:00:00Z"},"limit":100},"q"],)"
            R"(["EmailSubmission/get",{"accountId":"A1","#ids":{"resultOf":"q","name":"EmailSubmission/query","path":"/ids"},)"
            R"("properties":["emailId","sendAt","undoStatus"]},"g"],)"
            R"(["Email/get",{"accountId":"A1","#ids":{"resultOf":"g","name":"EmailSubmission/get","path":"/list/*/emailId"},)"
            R"("properties":["subject","to"]},"e"]])"});
    ASSERT_EQ(sends->size(), 2u);
    EXPECT_EQ((*sends)[0].id, "s2");
    EXPECT_FALSE((*sends)[0].email_id);
    EXPECT_EQ((*sends)[0].subject, "");
    EXPECT_EQ((*sends)[1].id, "s1");
    EXPECT_EQ((*sends)[1].send_at, at("2026-03-02T08:00:00Z"));
    EXPECT_EQ((*sends)[1].subject, "Quarterly report");
    EXPECT_EQ((*sends)[1].to, (std::vector<model::EmailAddress>{{"bob@example.test", "Bob"}}));
}

TEST(ListScheduled, ReadsWhatTheServerAnswersTolerantly) {
    // Past or unreadable times, other states and non-objects are dropped; equal times keep
    // the server's order.
    const std::string submissions =
        R"([{"id":"late","sendAt":"2026-03-03T00:00:00Z","undoStatus":"pending","emailId":"m2"},)"
        R"({"id":"a","sendAt":"2026-03-02T00:00:00Z","undoStatus":"pending"},)"
        R"({"id":"now","sendAt":"2026-03-01T10:00:00.750Z","undoStatus":"pending"},)"
        R"({"id":"past","sendAt":"2026-02-01T00:00:00Z","undoStatus":"pending"},)"
        R"({"id":"done","sendAt":"2026-03-02T00:00:00Z","undoStatus":"final"},)"
        R"({"id":"off","sendAt":"2026-03-02T00:00:00Z","undoStatus":"canceled"},)"
        R"({"id":"odd","sendAt":"tomorrow","undoStatus":"pending"},)"
        R"({"id":"b","sendAt":"2026-03-02T00:00:00Z","undoStatus":"pending"},)"
        R"({"sendAt":"2026-03-02T00:00:00Z","undoStatus":"pending"},"junk"])";
    const std::string emails = R"([{"id":"m2","subject":"first"},{"id":"m2","subject":"second"},{"subject":"no id"}])";
    struct Case {
        std::string answer;
        std::vector<std::string> ids;
    } cases[] = {
        {fmt::format(
             R"([["EmailSubmission/query",{{}},"q"],["EmailSubmission/get",{{"list":{}}},"g"],["Email/get",{{"list":{}}},"e"]])",
             submissions, emails),
         {"a", "b", "late"}},
        {R"([])", {}},
        {R"([["EmailSubmission/query",{},"q"],["EmailSubmission/get",{"list":{}},"g"]])", {}},
    };
    for (const auto& c : cases) {
        test::FakeJmapServer server;
        server.queue_api_answer(Answer::json(fmt::format(R"({{"methodResponses":{}}})", c.answer)));
        auto client = test::client_for(server);
        auto sends = list_scheduled(*client, fixed_now);
        ASSERT_TRUE(sends) << c.answer;
        std::vector<std::string> ids;
        for (const auto& s : *sends) ids.push_back(s.id);
        EXPECT_EQ(ids, c.ids) << c.answer;
        if (!sends->empty()) {
            EXPECT_EQ(sends->back().subject, "second");
        }
    }
}

TEST(ListScheduled, AtMostAHundred) {
    test::FakeJmapServer server;
    for (int i = 0; i < 120; ++i)
        server.add_submission(
            {fmt::format("s{}", i), "", fmt::format("2026-04-01T{:02}:{:02}:00Z", 23 - i / 60, 59 - i % 60)});
    auto client = test::client_for(server);
    auto sends = list_scheduled(*client, fixed_now);
    ASSERT_TRUE(sends);
    ASSERT_EQ(sends->size(), 100u);
    EXPECT_TRUE(std::ranges::is_sorted(*sends, {}, &model::ScheduledSend::send_at));
}

TEST(ListScheduled, AnyErrorListsNothing) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    server.queue_api_answer(Answer::json(
        R"({"methodResponses":[["EmailSubmission/query",{"ids":[]},"q"],["error",{"type":"forbidden"},"g"],["error",{},"e"]]})"));
    auto refused = list_scheduled(*client, fixed_now);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), JmapError::refused("forbidden"));
    server.queue_api_answer(Answer::text(200, "not json"));
    auto broken = list_scheduled(*client, fixed_now);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), JmapError::unavailable("response is not JSON"));
}

// A server holding "s1" (pending, message "m1" in Sent with $seen) and "left" (already sent).
struct HeldSend {
    test::FakeJmapServer server;
    std::shared_ptr<JmapClient> client;

    HeldSend() {
        test::FakeEmail message;
        message.id = "m1";
        message.mailbox_ids = {"sent", "label"};
        message.keywords = {"$seen"};
        server.add_email(message);
        server.add_submission({"s1", "m1"});
        server.add_submission({"left", "m1", "2026-01-01T00:00:00Z", "final"});
        server.add_submission({"bare", ""});
        client = test::client_for(server);
    }
};

TEST(CancelScheduled, CancelsThenMovesToDrafts) {
    HeldSend held;
    auto result = cancel_scheduled(*held.client, "s1", AfterCancel::to_drafts("drafts"));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_TRUE(*result);
    EXPECT_EQ(
        sent(held.server),
        (std::vector<std::string>{
            R"([["EmailSubmission/get",{"accountId":"A1","ids":["s1"],"properties":["emailId"]},"g"],)"
            R"(["EmailSubmission/set",{"accountId":"A1","update":{"s1":{"undoStatus":"canceled"}}},"c"]])",
            R"([["Email/set",{"accountId":"A1","update":{"m1":{"mailboxIds":{"drafts":true},"keywords/$draft":true}}},"m"]])"}));
    EXPECT_EQ(held.server.submission("s1")->undo_status, "canceled");
    EXPECT_EQ(held.server.email("m1")->mailbox_ids, std::set<std::string>{"drafts"});
    EXPECT_EQ(held.server.email("m1")->keywords, (std::set<std::string>{"$draft", "$seen"}));
}

TEST(CancelScheduled, WhatBecomesOfTheMessage) {
    struct Case {
        const char* name;
        AfterCancel after;
        std::string submission;
        bool fail_email;
        bool flag;
        std::size_t requests;
        bool email_kept;
    } cases[] = {
        {"leave", AfterCancel::leave(), "s1", false, true, 1, true},
        {"destroy", AfterCancel::destroy(), "s1", false, true, 2, false},
        {"destroy refused", AfterCancel::destroy(), "s1", true, false, 2, true},
        {"drafts refused", AfterCancel::to_drafts("drafts"), "s1", true, false, 2, true},
        {"no message", AfterCancel::to_drafts("drafts"), "bare", false, true, 1, true},
    };
    for (const auto& c : cases) {
        HeldSend held;
        if (c.fail_email) held.server.fail_set("m1", "forbidden");
        auto result = cancel_scheduled(*held.client, c.submission, c.after);
        ASSERT_TRUE(result) << c.name << ": " << result.error().display();
        EXPECT_EQ(*result, c.flag) << c.name;
        EXPECT_EQ(held.server.api_requests().size(), c.requests) << c.name;
        EXPECT_EQ(held.server.submission(c.submission)->undo_status, "canceled") << c.name;
        ASSERT_EQ(held.server.email("m1").has_value(), c.email_kept) << c.name;
        if (c.email_kept) {
            EXPECT_TRUE(held.server.email("m1")->mailbox_ids.contains("sent")) << c.name;
        }
    }
}

TEST(CancelScheduled, RefusalsAndErrors) {
    struct Case {
        const char* name;
        std::string submission;
        std::optional<std::string> answer;  // a raw answer in place of the model's
        JmapError error;
    } cases[] = {
        {"already sent", "left", std::nullopt, JmapError::refused("tooLate")},
        {"unknown", "nope", std::nullopt, JmapError::refused("notFound")},
        {"deleted, though the set answered", "s1",
         R"([["EmailSubmission/get",{"list":[],"notFound":["s1"]},"g"],["EmailSubmission/set",{"updated":{"s1":null}},"c"]])",
         JmapError::refused("notFound")},
        {"no set answer", "s1", R"([["EmailSubmission/get",{"list":[{"id":"s1","emailId":"m1"}]},"g"]])",
         JmapError::refused("tooLate")},
        {"updated is not an object", "s1",
         R"([["EmailSubmission/get",{"list":[{"id":"s1"}]},"g"],["EmailSubmission/set",{"updated":["s1"]},"c"]])",
         JmapError::refused("tooLate")},
        {"method error", "s1",
         R"([["EmailSubmission/get",{"list":[{"id":"s1"}]},"g"],["error",{"type":"forbidden"},"c"]])",
         JmapError::refused("forbidden")},
        {"error without a type", "s1", R"([["error",{},"g"],["EmailSubmission/set",{},"c"]])",
         JmapError::refused("serverFail")},
    };
    for (const auto& c : cases) {
        HeldSend held;
        if (c.answer) held.server.queue_api_answer(Answer::json(fmt::format(R"({{"methodResponses":{}}})", *c.answer)));
        auto result = cancel_scheduled(*held.client, c.submission, AfterCancel::to_drafts("drafts"));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name;
        EXPECT_EQ(held.server.api_requests().size(), 1u) << c.name;
        EXPECT_TRUE(held.server.email("m1")->mailbox_ids.contains("sent")) << c.name;
    }
    HeldSend held;
    held.server.queue_api_answer(Answer::text(401, ""));
    auto unauthorized = cancel_scheduled(*held.client, "s1", AfterCancel::leave());
    ASSERT_FALSE(unauthorized);
    EXPECT_EQ(unauthorized.error(), JmapError::unauthorized());
}

}  // namespace
}  // namespace velmor::jmap
