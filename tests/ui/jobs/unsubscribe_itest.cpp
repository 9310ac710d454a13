// The unsubscribe mail against the real Cyrus JMAP peer and its SMTP sink.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "platform/json.h"
#include "platform/unicode.h"
#include "support/cyrus.h"
#include "support/printers.h"
#include "support/wait.h"
#include "ui/jobs/unsubscribe.h"

namespace velmor::ui::jobs {
namespace {

using namespace std::chrono_literals;
namespace bj = boost::json;

class CyrusUnsubscribe : public test::CyrusTest {
protected:
    // The newest Email of a mailbox with this subject, with its sender and text body.
    static std::optional<jmap::Json> find(jmap::JmapClient& client, const std::string& mailbox,
                                          const std::string& subject) {
        bj::object query{{"accountId", client.account_id},
                         {"filter", bj::object{{"inMailbox", mailbox}, {"subject", subject}}},
                         {"limit", 5}};
        bj::object get{{"accountId", client.account_id},
                       {"#ids", bj::object{{"resultOf", "q"}, {"name", "Email/query"}, {"path", "/ids"}}},
                       {"properties", bj::array{"subject", "from", "to", "textBody", "bodyValues"}},
                       {"fetchTextBodyValues", true}};
        auto answers =
            jmap::send_batch(client, {bj::array{"Email/query", query, "q"}, bj::array{"Email/get", get, "g"}});
        EXPECT_TRUE(answers);
        if (!answers || answers->size() < 2 || !(*answers)[1]) return std::nullopt;
        for (const auto& email : json::array_member(*(*answers)[1], "list"))
            if (auto s = json::string_member(email, "subject"); s && *s == subject) return email;
        return std::nullopt;
    }
    // The same, waited for: the copy in Sent and the delivery both come behind the submission, a
    // few seconds late on a loaded machine.
    static std::optional<jmap::Json> find_within(jmap::JmapClient& client, const std::string& mailbox,
                                                 const std::string& subject) {
        std::optional<jmap::Json> found;
        test::wait_until([&] { return (found = find(client, mailbox, subject)).has_value(); });
        return found;
    }
    static std::string text_of(const jmap::Json& email) {
        std::string out;
        for (const auto& [id, value] : email.at("bodyValues").as_object()) out += value.at("value").as_string();
        return out;
    }
};

TEST_F(CyrusUnsubscribe, TheMailGoesFromTheSignInIdentityWithItsCopyInSent) {
    auto alice = sign_in("alice@example.test", "alice-pass");
    ASSERT_TRUE(alice);
    alice->login_email = "ALICE@Example.Test";  // as typed at sign-in
    auto boxes = test::mailbox_roles(*alice);
    const std::string subject =
        "Unsubscribe " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    const UnsubscribeJob job{boxes["sent"], boxes["drafts"],
                             unsubscribe::UnsubscribeMethod::Mailto{"bob@example.test", subject, ""}};
    ASSERT_EQ(unsubscribe_job(*alice, job).outcome.index(), 0u) << "Done";

    auto copy = find_within(*alice, boxes["sent"], subject);
    ASSERT_TRUE(copy) << "the copy is in Sent";
    EXPECT_EQ(copy->at("from").at(0).at("email"), "alice@example.test");
    EXPECT_EQ(copy->at("to").at(0).at("email"), "bob@example.test");
    EXPECT_EQ(unicode::trim(text_of(*copy)), subject) << "a blank body sends the subject";
    auto bob = sign_in("bob@example.test", "bob-pass");
    ASSERT_TRUE(bob);
    EXPECT_TRUE(find_within(*bob, test::mailbox_roles(*bob)["inbox"], subject)) << "delivered";
}

TEST_F(CyrusUnsubscribe, WithoutASentFolderNothingIsSent) {
    auto alice = sign_in("alice@example.test", "alice-pass");
    ASSERT_TRUE(alice);
    const UnsubscribeJob job{std::nullopt, std::nullopt,
                             unsubscribe::UnsubscribeMethod::Mailto{"bob@example.test", "No Sent", ""}};
    EXPECT_EQ(std::get<jmap::JmapError>(unsubscribe_job(*alice, job).outcome), jmap::JmapError::missing("sent"));
}

}  // namespace
}  // namespace velmor::ui::jobs
