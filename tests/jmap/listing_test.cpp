/*
 * Checks that listing a folder, counting unread mail in splits and fetching the folder tree send
 * the expected JMAP calls and read the answers by fixed rules. Each networked test starts a
 * FakeJmapServer and builds a client for it. The server answers from the mailboxes and emails
 * added to it, or with a raw answer queued before the call under test. Sent requests are compared
 * as serialized JSON, so member order and nesting count as well as the values. The filter tests
 * call folder_filter directly and need no server.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "jmap.h"
#include "jmap/folders.h"
#include "jmap/responses.h"
#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/printers.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;
using test::Answer;

// The result is dereferenced unchecked, so the text has to be valid JSON.
Json parse(std::string_view text) { return *json::parse(text); }

using test::client_for;

const std::vector<std::string> trash_and_junk{"trash", "junk"};

// A named folder becomes an inMailbox condition and leaves trash_and_junk unused. Without a
// folder, a search or the starred flag spans folders and so gains the inMailboxOtherThan
// exclusion. A split is joined last: with folder and search both present it wraps their AND in a
// second AND instead of extending the first. With a split alone, its filter is passed on
// unchanged, without the exclusion.
TEST(FolderFilter, Conditions) {
    const Json split = parse(R"({"from":"news@example.test"})");
    struct Case {
        std::optional<std::string> folder;
        std::optional<std::string> search;
        bool starred;
        std::optional<Json> split;
        const char* expected;  // nullptr: no filter
    } cases[] = {
        {"inbox", std::nullopt, false, std::nullopt, R"({"inMailbox":"inbox"})"},
        {std::nullopt, std::nullopt, false, std::nullopt, nullptr},
        {std::nullopt, std::nullopt, true, std::nullopt,
         R"({"operator":"AND","conditions":[{"hasKeyword":"$flagged"},{"inMailboxOtherThan":["trash","junk"]}]})"},
        {std::nullopt, "   ", false, std::nullopt, nullptr},
        {std::nullopt, "from:ann@example.test", false, std::nullopt,
         R"({"operator":"AND","conditions":[{"from":"ann@example.test"},{"inMailboxOtherThan":["trash","junk"]}]})"},
        {"inbox", "  from:ann@example.test ", false, std::nullopt,
         R"({"operator":"AND","conditions":[{"inMailbox":"inbox"},{"from":"ann@example.test"}]})"},
        {"inbox", std::nullopt, false, split,
         R"({"operator":"AND","conditions":[{"inMailbox":"inbox"},{"from":"news@example.test"}]})"},
        {"inbox", "from:ann@example.test", false, split,
         R"({"operator":"AND","conditions":[{"operator":"AND","conditions":[{"inMailbox":"inbox"},)"
         R"({"from":"ann@example.test"}]},{"from":"news@example.test"}]})"},
        {std::nullopt, std::nullopt, false, split, R"({"from":"news@example.test"})"},
    };
    for (const auto& c : cases) {
        auto filter = folder_filter(c.folder, c.search, c.starred, trash_and_junk, c.split);
        if (!c.expected) {
            // The streamed text is evaluated only when the expectation fails, which is when the
            // filter holds a value, so the dereference is not reached on an empty one.
            EXPECT_FALSE(filter) << bj::serialize(*filter);
            continue;
        }
        ASSERT_TRUE(filter) << c.expected;
        EXPECT_EQ(bj::serialize(*filter), c.expected);
    }
}

TEST(FolderFilter, BlankSearchAddsNothingButEmptyFilterSearchLeavesOut) {
    // "in:inbox" is a search whose filter is empty: the search still spans folders.
    auto filter = folder_filter(std::nullopt, "in:inbox", false, trash_and_junk, std::nullopt);
    // A search of blanks gives no filter at all in the table above, while this one keeps the
    // exclusion. Being the sole condition, it stands without an AND around it.
    ASSERT_TRUE(filter);
    EXPECT_EQ(bj::serialize(*filter), R"({"inMailboxOtherThan":["trash","junk"]})");
}

// The second and third calls take their ids from the one before through a "#ids" reference, so the
// server resolves the whole page in one round trip. The call ids "q" and "g" must match the
// resultOf values, or the references point nowhere.
TEST(ListFolder, OneRequestOfThreeChainedCalls) {
    test::FakeJmapServer server;
    auto client = client_for(server);
    ASSERT_TRUE(list_folder(*client, "inbox", std::nullopt, false, trash_and_junk, 100, std::nullopt));
    auto requests = server.api_requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string calls = bj::serialize(parse(requests[0].body).at("methodCalls"));
    EXPECT_EQ(
        calls,
        R"([["Email/query",{"accountId":"A1","sort":[{"property":"receivedAt","isAscending":false}],)"
        R"("collapseThreads":true,"position":100,"limit":50,"calculateTotal":true,"filter":{"inMailbox":"inbox"}},"q"],)"
        R"(["Email/get",{"accountId":"A1","#ids":{"resultOf":"q","name":"Email/query","path":"/ids"},)"
        R"("properties":["id","threadId","mailboxIds","keywords","from","to","subject","preview","receivedAt","hasAttachment"]},"g"],)"
        R"(["Thread/get",{"accountId":"A1","#ids":{"resultOf":"g","name":"Email/get","path":"/list/*/threadId"}},"t"]])");
    ASSERT_TRUE(list_folder(*client, std::nullopt, std::nullopt, false, trash_and_junk, 0, std::nullopt));
    // This reads the arguments of the first call in the latest request. With nothing to filter by,
    // the member is left out of the query, not sent as null.
    EXPECT_EQ(server.api_calls().back()[0].at(1).as_object().count("filter"), 0u);
}

TEST(ListFolder, PagesThroughTheModelByPosition) {
    test::FakeJmapServer server;
    server.add_mailbox({"inbox", "Inbox", "inbox", "", 0});
    // 55 conversations; the newest has three messages.
    for (int t = 0; t < 55; ++t) {
        // Conversation 54 gets three messages, so the server holds 57 emails in 55 threads. The
        // total of 55 checked below therefore shows that conversations are counted, not messages.
        const int messages = t == 54 ? 3 : 1;
        for (int m = 0; m < messages; ++m) {
            test::FakeEmail email;
            email.id = "e" + std::to_string(t) + "-" + std::to_string(m);
            email.thread_id = "t" + std::to_string(t);
            email.mailbox_ids = {"inbox"};
            // A higher t is newer: t = 23 gives 2025-01-01T23 and t = 54 gives 2025-01-03T06.
            // Newest first therefore means t54 down to t0.
            email.received_at = fmt::format("2025-01-{:02}T{:02}:00:00Z", 1 + t / 24, t % 24);
            email.subject = "Subject " + std::to_string(t);
            server.add_email(email);
        }
    }
    auto client = client_for(server);
    auto first = list_folder(*client, "inbox", std::nullopt, false, {}, 0, std::nullopt);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->total, 55u);
    ASSERT_EQ(first->items.size(), 50u);
    EXPECT_TRUE(first->more);
    EXPECT_EQ(first->items[0].thread_id, "t54");
    EXPECT_EQ(first->items[0].thread_size, 3u);
    EXPECT_EQ(first->items[1].thread_id, "t53");
    EXPECT_EQ(first->items[1].thread_size, 1u);
    // The next position is the number of rows already received. Starting at 50, the last 5 of 55
    // conversations arrive and nothing is left after them.
    auto second = list_folder(*client, "inbox", std::nullopt, false, {}, first->items.size(), std::nullopt);
    ASSERT_TRUE(second);
    ASSERT_EQ(second->items.size(), 5u);
    EXPECT_FALSE(second->more);
    EXPECT_EQ(second->items.back().thread_id, "t0");
}

// The three responses of a page; `query` holds the members of the Email/query answer.
Answer page_answer(std::string_view query, std::string_view emails, std::string_view threads) {
    // Doubled braces are literal braces in a fmt string, so the query text lands inside an object
    // while emails and threads have to be complete JSON arrays.
    return Answer::json(
        fmt::format(R"({{"methodResponses":[["Email/query",{{{}}},"q"],["Email/get",{{"list":{}}},"g"],)"
                    R"(["Thread/get",{{"list":{}}},"t"]]}})",
                    query, emails, threads));
}

// A count of 2 gives ["x0","x1"], and 0 gives an empty array.
std::string ids_json(int count) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += fmt::format(R"({}"x{}")", i ? "," : "", i);
    return out + "]";
}

TEST(ListFolder, AnswerRules) {
    struct Case {
        std::string query;
        std::uint64_t position;
        std::optional<std::uint64_t> total;
        bool more;
    } cases[] = {
        {R"("total":120,"ids":)" + ids_json(20), 100, 120, false},
        {R"("total":121,"ids":)" + ids_json(20), 100, 121, true},
        {R"("ids":)" + ids_json(50), 0, std::nullopt, true},
        {R"("ids":)" + ids_json(49), 0, std::nullopt, false},
        {R"("total":1.5,"ids":)" + ids_json(50), 0, std::nullopt, true},
        {R"("total":-1)", 0, std::nullopt, false},
        {R"("ids":"x0")", 0, std::nullopt, false},
    };
    // With a usable total, more means that position plus returned ids is below it: 100 + 20
    // reaches 120 but not 121. Without one, a full page of 50 ids suggests more and 49 does not. A
    // fractional or negative total counts as absent, and ids that are not an array count as none.
    for (const auto& c : cases) {
        test::FakeJmapServer server;
        auto client = client_for(server);
        // No emails come back with the ids, so the page has no rows. That more is still true in
        // some cases shows it is worked out from the ids, not from the rows built.
        server.queue_api_answer(page_answer(c.query, "[]", "[]"));
        auto page = list_folder(*client, "inbox", std::nullopt, false, {}, c.position, std::nullopt);
        ASSERT_TRUE(page) << c.query;
        EXPECT_EQ(page->total, c.total) << c.query;
        EXPECT_EQ(page->more, c.more) << c.query;
        EXPECT_TRUE(page->items.empty());
    }
}

TEST(ListFolder, RowsFollowTheQueryOrder) {
    test::FakeJmapServer server;
    auto client = client_for(server);
    const std::string emails = R"([{"id":"b","threadId":"tb","receivedAt":"2025-01-02T00:00:00Z"},)"
                               R"({"threadId":"tx"},)"
                               R"({"id":"a","threadId":"ta","receivedAt":"2025-01-01T00:00:00Z","subject":"old"},)"
                               R"({"id":"a","threadId":"ta","receivedAt":"2025-01-01T00:00:00Z","subject":"new"}])";
    // The ids decide the order and the rows. "missing" has no email and 7 is not a string, so both
    // drop out, and the second "a" adds no second row. Of the two emails with id "a" the later one
    // wins, and the email without an id is ignored.
    server.queue_api_answer(page_answer(R"("ids":["a","missing","b","a",7])", emails,
                                        R"([{"id":"ta","emailIds":["a","a2"]},{"id":"tb"}])"));
    auto page = list_folder(*client, std::nullopt, std::nullopt, false, {}, 0, std::nullopt);
    ASSERT_TRUE(page) << page.error().display();
    ASSERT_EQ(page->items.size(), 2u);
    EXPECT_EQ(page->items[0].id, "a");
    EXPECT_EQ(page->items[0].subject, "new");
    // The size is the number of emailIds in the matching thread, two for "ta". Thread "tb" comes
    // without emailIds and falls back to 1.
    EXPECT_EQ(page->items[0].thread_size, 2u);
    EXPECT_EQ(page->items[1].id, "b");
    EXPECT_EQ(page->items[1].thread_size, 1u);
}

TEST(ListFolder, Errors) {
    test::FakeJmapServer server;
    auto client = client_for(server);
    // Three calls need three answers. Two are reported as an unavailable server even though
    // neither of them is an error.
    server.queue_api_answer(Answer::json(R"({"methodResponses":[["Email/query",{},"q"],["Email/get",{},"g"]]})"));
    auto two = list_folder(*client, "inbox", std::nullopt, false, {}, 0, std::nullopt);
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error(), JmapError::unavailable("unexpected response count"));
    // An error in place of the first answer is passed on as a refusal carrying its type, although
    // the other two answers are present.
    server.queue_api_answer(Answer::json(
        R"({"methodResponses":[["error",{"type":"unsupportedFilter"},"q"],["Email/get",{},"g"],["Thread/get",{},"t"]]})"));
    auto refused = list_folder(*client, "inbox", std::nullopt, false, {}, 0, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), JmapError::refused("unsupportedFilter"));
}

TEST(CountUnreadInSplits, OneRequestWithLimitZero) {
    test::FakeJmapServer server;
    auto client = client_for(server);
    // Without splits the result is an empty list and no request is sent.
    auto none = count_unread_in_splits(*client, "inbox", {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(server.api_requests().empty());

    const std::vector<SplitFilter> splits{{"news", parse(R"({"from":"news"})")},
                                          {"people", parse(R"({"from":"people"})")},
                                          {"other", parse(R"({"from":"other"})")}};
    // The total of "split-1" is a string, which counts as 0 for that split and leaves the other
    // counts intact.
    server.queue_api_answer(
        Answer::json(R"({"methodResponses":[["Email/query",{"total":4},"split-0"],)"
                     R"(["Email/query",{"total":"x"},"split-1"],["Email/query",{"total":0},"split-2"]]})"));
    auto counts = count_unread_in_splits(*client, "inbox", splits);
    ASSERT_TRUE(counts) << counts.error().display();
    EXPECT_EQ(*counts, (std::vector<SplitCount>{{"news", 4}, {"people", 0}, {"other", 0}}));
    auto calls = server.api_calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 3u);
    // A limit of 0 asks for no ids, so calculateTotal supplies the one number needed. The unread
    // condition sits in the same object as the folder, and the split's own filter is the second
    // operand of the AND.
    EXPECT_EQ(
        bj::serialize(calls[0][1]),
        R"(["Email/query",{"accountId":"A1","filter":{"operator":"AND","conditions":[{"inMailbox":"inbox",)"
        R"("notKeyword":"$seen"},{"from":"people"}]},"limit":0,"calculateTotal":true,"collapseThreads":true},"split-1"])");
    // The call id carries the index of the split in the list given.
    EXPECT_EQ(calls[0][2].at(2), "split-2");
}

TEST(FetchFolders, TreeOrderAndMissingList) {
    test::FakeJmapServer server;
    // The mailboxes are added in an order other than the expected one: the inbox comes last here
    // but first in the result, and "sub" must follow its parent "work" at depth 1.
    server.add_mailbox({"work", "Work", "", "", 0});
    server.add_mailbox({"sub", "Projects", "", "work", 0});
    server.add_mailbox({"inbox", "Inbox", "inbox", "", 0});
    auto client = client_for(server);
    auto folders = folders::fetch_folders(*client);
    ASSERT_TRUE(folders) << folders.error().display();
    ASSERT_EQ(folders->size(), 3u);
    EXPECT_EQ((*folders)[0].id, "inbox");
    EXPECT_EQ((*folders)[1].id, "work");
    EXPECT_EQ((*folders)[2].id, "sub");
    EXPECT_EQ((*folders)[2].depth, 1u);
    EXPECT_EQ(bj::serialize(server.api_calls()[0][0]),
              R"(["Mailbox/get",{"accountId":"A1","properties":["id","name","parentId","role","sortOrder",)"
              R"("totalEmails","unreadEmails","totalThreads","unreadThreads"]},"m"])");

    // An answer without a list member is read as no folders, not as a failure.
    server.queue_api_answer(Answer::json(R"({"methodResponses":[["Mailbox/get",{"accountId":"A1"},"m"]]})"));
    auto empty = folders::fetch_folders(*client);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace velmor::jmap
