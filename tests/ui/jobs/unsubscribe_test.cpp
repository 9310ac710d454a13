#include "ui/jobs/unsubscribe.h"

#include <gtest/gtest.h>

#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/printers.h"

namespace velmor::ui::jobs {
namespace {

namespace bj = boost::json;

}  // namespace

void PrintTo(const UnsubscribeResult& result, std::ostream* os) {
    if (std::holds_alternative<UnsubscribeResult::Done>(result.outcome)) *os << "Done";
    else if (auto* failed = std::get_if<UnsubscribeResult::OneClickFailed>(&result.outcome))
        *os << "OneClickFailed{" << (failed->status ? std::to_string(*failed->status) : "no answer") << "}";
    else *os << std::get<jmap::JmapError>(result.outcome).display();
}

namespace {
using unsubscribe::OneClickOutcome;
using unsubscribe::UnsubscribeMethod;

const UnsubscribeMethod::Mailto leave{"leave@news.example.com", "Stop", ""};

TEST(MakeUnsubscribeJob, TheFirstSentAndDraftsFoldersAndOnlyJobMethods) {
    std::vector<model::Folder> folders = {{"in", "Inbox", {}, model::FolderRole::Inbox},
                                          {"s1", "Sent", {}, model::FolderRole::Sent},
                                          {"s2", "Sent 2", {}, model::FolderRole::Sent},
                                          {"d1", "Drafts", {}, model::FolderRole::Drafts}};
    EXPECT_EQ(make_unsubscribe_job({leave}, folders), (UnsubscribeJob{"s1", "d1", leave}));
    UnsubscribeMethod::OneClick link{"https://news.example.com/u"};
    EXPECT_EQ(make_unsubscribe_job({link}, {}), (UnsubscribeJob{std::nullopt, std::nullopt, link}));
    EXPECT_FALSE(make_unsubscribe_job({UnsubscribeMethod::Page{"https://news.example.com/p"}}, folders));
    EXPECT_FALSE(make_unsubscribe_job({}, folders));
}

TEST(UnsubscribeJob, OneClickOutcomes) {
    auto client = std::make_shared<jmap::JmapClient>();
    const UnsubscribeJob job{std::nullopt, std::nullopt, UnsubscribeMethod::OneClick{"https://news.example.com/u"}};
    struct Case {
        OneClickOutcome outcome;
        UnsubscribeResult expected;
    } cases[] = {
        {OneClickOutcome::accepted(), {UnsubscribeResult::Done{}}},
        {OneClickOutcome::refused(404), {UnsubscribeResult::OneClickFailed{404}}},
        {OneClickOutcome::not_reached(), {UnsubscribeResult::OneClickFailed{std::nullopt}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> asked;
        auto request = [&](std::string_view url) {
            asked.emplace_back(url);
            return c.outcome;
        };
        EXPECT_EQ(unsubscribe_job(*client, job, request), c.expected);
        EXPECT_EQ(asked, std::vector<std::string>{"https://news.example.com/u"});
    }
}

TEST(UnsubscribeDraft, APlainTextMessageWhoseBlankBodyIsTheSubject) {
    auto draft = unsubscribe_draft({"leave@news.example.com", "Stop", " \r\n\u3000"});
    EXPECT_EQ(draft.to, (std::vector<model::EmailAddress>{{"leave@news.example.com", std::nullopt}}));
    EXPECT_EQ(draft.subject, "Stop");
    EXPECT_EQ(draft.body, "Stop");
    EXPECT_TRUE(draft.plain_text);
    EXPECT_FALSE(draft.request_receipt);
    EXPECT_TRUE(std::holds_alternative<compose::ComposeMode::New>(draft.mode.kind));
    EXPECT_EQ(unsubscribe_draft({"a@news.example.com", "Stop", "Remove me"}).body, "Remove me");
}

class UnsubscribeMail : public ::testing::Test {
protected:
    test::FakeJmapServer server;
    std::shared_ptr<jmap::JmapClient> client = test::client_for(server);
    const UnsubscribeJob job{"sent", "drafts", leave};

    void SetUp() override { answer_sends(server); }

    // The model keeps no submissions it is asked to make: sends get a created answer.
    static void answer_sends(test::FakeJmapServer& fake) {
        fake.set_script([](const bj::array& calls) -> std::optional<bj::array> {
            if (calls.at(0).at(0) != "Email/set") return std::nullopt;
            return json::parse(R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],)"
                               R"(["EmailSubmission/set",{"created":{"send":{"id":"S1"}}},"s"]])")
                ->as_array();
        });
    }
    // The From address of the Email the job created.
    static std::string sender(const test::FakeJmapServer& server) {
        for (const auto& calls : server.api_calls())
            for (const auto& call : calls)
                if (call.at(0) == "Email/set")
                    for (const auto& [key, email] : call.at(1).at("create").as_object())
                        return std::string(email.at("from").at(0).at("email").as_string());
        return {};
    }
};

TEST_F(UnsubscribeMail, TheIdentityOfTheSignInAddressInAnyCaseElseTheFirst) {
    server.add_identity({"i1", "News", "news@example.test", "", ""});
    server.add_identity({"i2", "Me", "me@example.test", "", ""});
    client->login_email = "ME@Example.TEST";
    EXPECT_EQ(unsubscribe_job(*client, job), UnsubscribeResult{UnsubscribeResult::Done{}});
    EXPECT_EQ(sender(server), "me@example.test");

    test::FakeJmapServer other;
    answer_sends(other);
    other.add_identity({"o1", "First", "first@example.test", "", ""});
    other.add_identity({"o2", "Second", "second@example.test", "", ""});
    auto stranger = test::client_for(other);
    stranger->login_email = "nobody@example.test";
    EXPECT_EQ(unsubscribe_job(*stranger, job), UnsubscribeResult{UnsubscribeResult::Done{}});
    EXPECT_EQ(sender(other), "first@example.test");
}

TEST_F(UnsubscribeMail, NoSentFolderOrNoIdentity) {
    EXPECT_EQ(unsubscribe_job(*client, UnsubscribeJob{std::nullopt, "drafts", leave}),
              UnsubscribeResult{jmap::JmapError::missing("sent")});
    EXPECT_TRUE(server.api_calls().empty()) << "nothing is asked without a Sent folder";
    EXPECT_EQ(unsubscribe_job(*client, job), UnsubscribeResult{jmap::JmapError::missing("identity")});
}

TEST_F(UnsubscribeMail, AFailedIdentityListEndsTheJob) {
    server.queue_api_answer(test::Answer::text(503, "busy"));
    auto result = unsubscribe_job(*client, job);
    ASSERT_TRUE(std::holds_alternative<jmap::JmapError>(result.outcome));
    EXPECT_EQ(std::get<jmap::JmapError>(result.outcome).kind(), jmap::JmapError::Kind::Unavailable);
}

}  // namespace
}  // namespace velmor::ui::jobs
