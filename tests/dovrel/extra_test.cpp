// The recipient directory search and its entry reader.
#include <gtest/gtest.h>

#include "dovrel/extra.h"
#include "support/fake_webmail.h"
#include "support/json.h"
#include "support/printers.h"

namespace velmor::dovrel {
namespace {

using test::FakeWebmail;
using test::js;

// Addresses and names are trimmed. An entry needs a text address containing an at sign, and "@"
// alone is enough; other entries are dropped without failing the rest. A name that is blank, not
// text or equal to the address is left out. The source must be exactly "directory", so "Directory"
// does not mark the entry.
TEST(Directory, ReadsEntriesTolerantly) {
    auto items = js(R"([
        {"address":"  ann@example.com ","name":" Ann Lee ","source":"directory"},
        {"address":"bob@example.com","name":"bob@example.com","source":"Directory"},
        {"address":"cy@example.com","name":"   "},
        {"address":"no-at-sign","name":"Nobody"},
        {"address":7},
        {"name":"No address"},
        "text",
        {"address":"@","name":3,"source":true}])");
    std::vector<Correspondent> want = {
        {"ann@example.com", "Ann Lee", true},
        {"bob@example.com", std::nullopt, false},
        {"cy@example.com", std::nullopt, false},
        {"@", std::nullopt, false},
    };
    EXPECT_EQ(collect_directory_entries(test::items(items)), want);
}

// A directory with two people, of whom only the first matches the query used below.
class Search : public ::testing::Test {
protected:
    Search() {
        fake.add_account("me@example.com", {.password = "pw"});
        fake.add_directory_entry(js(R"({"address":"ann.b@example.com","name":"Ann B&C","source":"directory"})"));
        fake.add_directory_entry(js(R"({"address":"zed@example.com"})"));
        client = WebmailClient{fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, signin_agent()};
    }
    FakeWebmail fake;
    WebmailClient client;
};

TEST_F(Search, SendsTheQueryFormEncoded) {
    // The literal is split because a hex escape takes in every hex digit after it, so the "a" of
    // "ann" would become part of \x01. Control characters and blanks at both ends are removed
    // before the query is encoded.
    auto found = search_recipients(client,
                                   " \x01"
                                   "ann b&c\t");
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (std::vector<Correspondent>{{"ann.b@example.com", "Ann B&C", true}}));
    EXPECT_EQ(fake.requests().back().target, "/api/webmail/recipients?q=ann+b%26c");

    // A query of 150 characters is cut to its first 100.
    ASSERT_TRUE(search_recipients(client, std::string(150, 'z')));
    EXPECT_EQ(FakeWebmail::query_value(fake.requests().back(), "q"), std::string(100, 'z'));

    // Nothing is left of this query after trimming, so the result is empty and no request is
    // added.
    auto sent = fake.requests().size();
    EXPECT_EQ(search_recipients(client, "  \x02\x7F \t").value(), std::vector<Correspondent>{});
    EXPECT_EQ(fake.requests().size(), sent);
}

// An answer of an unexpected shape means nobody was found, whereas a refused session stays an
// error.
TEST_F(Search, AnswersWithoutItemsAreEmpty) {
    for (const char* answer : {"{}", R"({"items":{}})", "[]"}) {
        fake.script("GET", "recipients", {test::Answer::json(answer)});
        EXPECT_EQ(search_recipients(client, "ann").value(), std::vector<Correspondent>{}) << answer;
    }
    fake.script("GET", "recipients", {test::Answer::json("{}", 401)});
    EXPECT_EQ(search_recipients(client, "ann").error(), WebmailError::SessionEnded);
}

}  // namespace
}  // namespace velmor::dovrel
