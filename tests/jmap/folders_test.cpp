/*
 * Drives the folder functions against an in-process fake server and checks three things: the value
 * returned, the requests recorded in order, and the mail and folders left on the server. A test
 * seeds the server before the call, and sets the client's chunk sizes there too where paging
 * matters. Queued answers or a script replace the server's own replies where a malformed, short or
 * failing one is needed. Requests are mostly compared as serialized JSON text, so a change in
 * member order fails a test just as a changed value does.
 */
#include "jmap/folders.h"

#include <gtest/gtest.h>

#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/json.h"
#include "support/printers.h"

namespace velmor::jmap::folders {
namespace {

namespace bj = boost::json;
using test::Answer;
using test::js;

// The method names of every call sent, one text per request: "Email/query,Mailbox/set".
std::vector<std::string> methods(const test::FakeJmapServer& server) {
    std::vector<std::string> out;
    for (const auto& calls : server.api_calls()) {
        std::string names;
        for (const auto& call : calls) names += (names.empty() ? "" : ",") + std::string(call.at(0).as_string());
        out.push_back(names);
    }
    return out;
}

// A call is an array of method name, arguments and call id, so index 1 holds the arguments. This
// reads just the first call of the request, and at() throws when the request was not sent, which
// fails the test instead of reading out of range.
bj::value arguments(const test::FakeJmapServer& server, std::size_t request) {
    return server.api_calls().at(request).at(0).at(1);
}

// Without keywords the email lacks "$seen" and so counts as unread.
test::FakeEmail email_in(std::string id, std::set<std::string> mailboxes, std::set<std::string> keywords = {}) {
    test::FakeEmail email;
    email.id = std::move(id);
    email.mailbox_ids = std::move(mailboxes);
    email.keywords = std::move(keywords);
    return email;
}

TEST(CreateFolder, SendsTheNameAndParentAndReadsTheNewId) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    auto top = create_folder(*client, "Projects", std::nullopt);
    ASSERT_TRUE(top) << top.error().display();
    // The parent is the id the server gave out in the first call, so a wrongly read id would show
    // up in the second request and in the stored parent.
    auto child = create_folder(*client, "Alpha", *top);
    ASSERT_TRUE(child) << child.error().display();
    // A missing parent is sent as an explicit null, not left out.
    EXPECT_EQ(bj::serialize(server.api_calls()[0]),
              R"([["Mailbox/set",{"accountId":"A1","create":{"new":{"name":"Projects","parentId":null}}},"c"]])");
    EXPECT_EQ(bj::serialize(arguments(server, 1).at("create")),
              R"({"new":{"name":"Alpha","parentId":")" + *top + R"("}})");
    auto folders = server.mailboxes();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[1].parent_id, *top);
}

// The id is taken only from a string at created.new.id. A missing id, a number, another creation
// key or an array in place of the object ends as "no folder id", while a notCreated entry passes
// its type on as the refusal.
TEST(CreateFolder, AnswerWithoutAStringIdOrWithARefusal) {
    struct Case {
        const char* answer;
        JmapError error;
    } cases[] = {
        {R"({"created":{"new":{}}})", JmapError::unavailable("no folder id")},
        {R"({"created":{"new":{"id":7}}})", JmapError::unavailable("no folder id")},
        {R"({"created":{"other":{"id":"x"}}})", JmapError::unavailable("no folder id")},
        {R"({"created":[]})", JmapError::unavailable("no folder id")},
        {R"({"notCreated":{"new":{"type":"invalidProperties"}}})", JmapError::refused("invalidProperties")},
    };
    for (const auto& c : cases) {
        test::FakeJmapServer server;
        auto client = test::client_for(server);
        // The queued answer stands in for the fake's own, wrapped with the method name and the
        // call id "c" that create_folder sends.
        server.queue_api_answer(
            Answer::json(std::string(R"({"methodResponses":[["Mailbox/set",)") + c.answer + R"(,"c"]]})"));
        auto id = create_folder(*client, "Name", std::nullopt);
        ASSERT_FALSE(id) << c.answer;
        EXPECT_EQ(id.error(), c.error) << c.answer;
    }
}

TEST(UpdateFolder, SendsBothPropertiesAndReportsARefusal) {
    test::FakeJmapServer server;
    server.add_mailbox({"p", "Projects", "", "", 0});
    server.add_mailbox({"c", "Alpha", "", "p", 0});
    auto client = test::client_for(server);
    // Alpha starts under "p". Passing nullopt as the parent moves it to the top level, which the
    // fake stores as an empty parent id; it does not mean "leave the parent alone".
    ASSERT_TRUE(update_folder(*client, "c", "Alpha renamed", std::nullopt));
    EXPECT_EQ(bj::serialize(server.api_calls()[0]),
              R"([["Mailbox/set",{"accountId":"A1","update":{"c":{"name":"Alpha renamed","parentId":null}}},"u"]])");
    EXPECT_EQ(server.mailboxes()[1].name, "Alpha renamed");
    EXPECT_EQ(server.mailboxes()[1].parent_id, "");

    // The fake refuses an id it does not hold, and that per-folder refusal has to come back as an
    // error although the request itself succeeded.
    auto missing = update_folder(*client, "gone", "Name", "p");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), JmapError::refused("notFound"));
}

TEST(DeleteFolder, EmptyFolderSendsTheQueryAndTheDestroy) {
    test::FakeJmapServer server;
    server.add_mailbox({"f", "Old", "", "", 0});
    auto client = test::client_for(server);
    auto moved = delete_folder(*client, "f", std::nullopt);
    ASSERT_TRUE(moved) << moved.error().display();
    // The result counts the mail moved, so an empty folder gives 0 and still succeeds.
    EXPECT_EQ(*moved, 0u);
    EXPECT_EQ(methods(server), (std::vector<std::string>{"Email/query", "Mailbox/set"}));
    // The empty object is the caller's extra filter, which adds no restriction here. One empty
    // page is enough to end the listing.
    EXPECT_EQ(bj::serialize(server.api_calls()[0]),
              R"([["Email/query",{"accountId":"A1","filter":{"operator":"AND","conditions":[{"inMailbox":"f"},{}]},)"
              R"("position":0,"limit":500},"q"]])");
    // With onDestroyRemoveEmails false the server refuses to destroy a folder that still holds
    // mail, so a message arriving after the listing is not deleted with the folder.
    EXPECT_EQ(bj::serialize(server.api_calls()[1]),
              R"([["Mailbox/set",{"accountId":"A1","destroy":["f"],"onDestroyRemoveEmails":false},"d"]])");
    EXPECT_TRUE(server.mailboxes().empty());
}

// The first query finds e1 and the second returns the empty page that ends the listing. With mail
// present and no target the deletion stops there, so no set of either kind is sent.
TEST(DeleteFolder, MailWithoutATargetIsRefusedBeforeAnyChange) {
    test::FakeJmapServer server;
    server.add_mailbox({"f", "Old", "", "", 0});
    server.add_email(email_in("e1", {"f"}));
    auto client = test::client_for(server);
    auto moved = delete_folder(*client, "f", std::nullopt);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), JmapError::refused("mailboxHasEmail"));
    EXPECT_EQ(methods(server), (std::vector<std::string>{"Email/query", "Email/query"}));
}

TEST(DeleteFolder, MovesOutInChunksAndKeepsOtherFolders) {
    test::FakeJmapServer server;
    // The id holds both characters that a JSON pointer must escape: "/" becomes "~1" and "~"
    // becomes "~0", so "a/b~c" appears in the patch paths as "a~1b~0c". Unescaped, the slash would
    // be read as one more path level.
    server.add_mailbox({"a/b~c", "Old", "", "", 0});
    server.add_mailbox({"t", "Target", "", "", 0});
    server.add_mailbox({"other", "Other", "", "", 0});
    for (int i = 1; i <= 5; ++i) server.add_email(email_in("e" + std::to_string(i), {"a/b~c"}));
    server.add_email(email_in("e6", {"a/b~c", "other"}));
    auto client = test::client_for(server);
    // Listing uses chunk_size and changing uses set_chunk_size. Six messages give pages of 4, 2
    // and 0, then three pairs of get and set, then the destroy: ten requests.
    client->chunk_size = 4;
    client->set_chunk_size = 2;
    auto moved = delete_folder(*client, "a/b~c", "t");
    ASSERT_TRUE(moved) << moved.error().display();
    EXPECT_EQ(*moved, 6u);
    // Listing pages of 4 (the last one empty), then get and set per two ids.
    EXPECT_EQ(methods(server),
              (std::vector<std::string>{"Email/query", "Email/query", "Email/query", "Email/get", "Email/set",
                                        "Email/get", "Email/set", "Email/get", "Email/set", "Mailbox/set"}));
    EXPECT_EQ(arguments(server, 1).at("position"), 4);
    EXPECT_EQ(arguments(server, 2).at("position"), 6);
    // The current folders are fetched before each change because the patch depends on whether a
    // message is also filed elsewhere.
    EXPECT_EQ(bj::serialize(server.api_calls()[3]),
              R"([["Email/get",{"accountId":"A1","ids":["e1","e2"],"properties":["mailboxIds"]},"g"]])");
    EXPECT_EQ(bj::serialize(arguments(server, 4)),
              R"({"accountId":"A1","update":{"e1":{"mailboxIds/a~1b~0c":null,"mailboxIds/t":true},)"
              R"("e2":{"mailboxIds/a~1b~0c":null,"mailboxIds/t":true}}})");
    // Request 8 is the third set. e5 is in the deleted folder alone and goes to the target, while
    // e6 is also in "other" and merely loses the old folder.
    EXPECT_EQ(bj::serialize(arguments(server, 8).at("update")),
              R"({"e5":{"mailboxIds/a~1b~0c":null,"mailboxIds/t":true},"e6":{"mailboxIds/a~1b~0c":null}})");
    EXPECT_EQ(server.email("e5")->mailbox_ids, (std::set<std::string>{"t"}));
    EXPECT_EQ(server.email("e6")->mailbox_ids, (std::set<std::string>{"other"}));
    EXPECT_EQ(server.mailboxes().size(), 2u);
}

TEST(DeleteFolder, AFailedChunkStopsWithEarlierChunksDone) {
    test::FakeJmapServer server;
    server.add_mailbox({"f", "Old", "", "", 0});
    server.add_mailbox({"t", "Target", "", "", 0});
    for (int i = 1; i <= 3; ++i) server.add_email(email_in("e" + std::to_string(i), {"f"}));
    // With two ids per set the chunks are {e1, e2} and {e3}, so the failure falls in the second
    // one. Nothing is rolled back: e1 stays in the target, the error replaces the count, and the
    // folder is not destroyed while e3 is still in it.
    server.fail_set("e3", "forbidden");
    auto client = test::client_for(server);
    client->set_chunk_size = 2;
    auto moved = delete_folder(*client, "f", "t");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), JmapError::refused("forbidden"));
    EXPECT_EQ(server.email("e1")->mailbox_ids, (std::set<std::string>{"t"}));
    EXPECT_EQ(server.email("e3")->mailbox_ids, (std::set<std::string>{"f"}));
    EXPECT_EQ(methods(server).back(), "Email/set");
    EXPECT_EQ(server.mailboxes().size(), 2u);
}

TEST(DeleteFolder, RefusedDestroyIsReported) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    // A query on an unknown folder finds no mail here, so the refusal comes from the destroy that
    // follows.
    auto moved = delete_folder(*client, "missing", std::nullopt);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error(), JmapError::refused("notFound"));
}

TEST(MarkFolderRead, SetsSeenOnTheUnreadMailInSetChunks) {
    test::FakeJmapServer server;
    server.add_email(email_in("old", {"f"}, {"$seen"}));
    for (int i = 1; i <= 3; ++i) server.add_email(email_in("u" + std::to_string(i), {"f"}));
    server.add_email(email_in("elsewhere", {"g"}));
    auto client = test::client_for(server);
    // Three unread messages make sets of {u1, u2} and {u3}. Both queries come before the first
    // set, since marking mail while paging would shrink the unread result and make the next
    // position skip messages.
    client->set_chunk_size = 2;
    auto marked = mark_folder_read(*client, "f");
    ASSERT_TRUE(marked) << marked.error().display();
    EXPECT_EQ(*marked, 3u);
    EXPECT_EQ(methods(server), (std::vector<std::string>{"Email/query", "Email/query", "Email/set", "Email/set"}));
    EXPECT_EQ(bj::serialize(arguments(server, 0).at("filter")),
              R"({"operator":"AND","conditions":[{"inMailbox":"f"},{"notKeyword":"$seen"}]})");
    EXPECT_EQ(bj::serialize(arguments(server, 3).at("update")), R"({"u3":{"keywords/$seen":true}})");
    EXPECT_TRUE(server.email("u1")->keywords.contains("$seen"));
    EXPECT_FALSE(server.email("elsewhere")->keywords.contains("$seen"));
}

// The filter already leaves out the read message, so the first page is empty and no set with an
// empty update goes out.
TEST(MarkFolderRead, NoUnreadMailSendsNoChange) {
    test::FakeJmapServer server;
    server.add_email(email_in("old", {"f"}, {"$seen"}));
    auto client = test::client_for(server);
    auto marked = mark_folder_read(*client, "f");
    ASSERT_TRUE(marked) << marked.error().display();
    EXPECT_EQ(*marked, 0u);
    EXPECT_EQ(methods(server), (std::vector<std::string>{"Email/query"}));
}

// The source folder is removed in each patch, and the target is added when no other folder
// remains. Absent, null or empty mailboxIds count as no other folder, so such a message goes to
// the target and is not left without one. An entry without a string id adds nothing to the update.
TEST(MoveOutPatch, Entries) {
    struct Case {
        const char* entry;
        const char* update;
    } cases[] = {
        {R"({"id":"m","mailboxIds":{"f":true}})", R"({"m":{"mailboxIds/f":null,"mailboxIds/t":true}})"},
        {R"({"id":"m","mailboxIds":{"f":true,"x":true}})", R"({"m":{"mailboxIds/f":null}})"},
        {R"({"id":"m","mailboxIds":{}})", R"({"m":{"mailboxIds/f":null,"mailboxIds/t":true}})"},
        {R"({"id":"m","mailboxIds":null})", R"({"m":{"mailboxIds/f":null,"mailboxIds/t":true}})"},
        {R"({"id":"m"})", R"({"m":{"mailboxIds/f":null,"mailboxIds/t":true}})"},
        {R"({"id":5,"mailboxIds":{"f":true}})", R"({})"},
        {R"("m")", R"({})"},
    };
    for (const auto& c : cases) {
        bj::object update;
        // The plain id is passed beside the two finished patch paths, so escaping is the caller's
        // job.
        move_out_patch(update, js(c.entry), "f", "mailboxIds/f", "mailboxIds/t");
        EXPECT_EQ(bj::serialize(update), c.update) << c.entry;
    }
}

TEST(ListFolderIds, ShortPagesGoOnUntilAnEmptyOne) {
    test::FakeJmapServer server;
    int page = 0;
    server.set_script([&](const bj::array&) -> std::optional<bj::array> {
        ++page;
        bj::array ids;
        // Pages 1 to 3 hold one usable id and the number 7, which is skipped. Page 4 is empty and
        // ends the listing.
        if (page <= 3) ids = {bj::value("p" + std::to_string(page)), 7};
        return bj::array{bj::array{"Email/query", bj::object{{"ids", ids}}, "q"}};
    });
    auto client = test::client_for(server);
    auto ids = list_folder_ids(*client, "f", bj::object{{"notKeyword", "$seen"}});
    ASSERT_TRUE(ids) << ids.error().display();
    EXPECT_EQ(*ids, (std::vector<std::string>{"p1", "p2", "p3"}));
    ASSERT_EQ(server.api_calls().size(), 4u);
    // The position advances by the ids kept, not by the entries received: three pages of two
    // entries lead to position 3, not 6.
    EXPECT_EQ(arguments(server, 3).at("position"), 3);
    EXPECT_EQ(bj::serialize(arguments(server, 0).at("filter")),
              R"({"operator":"AND","conditions":[{"inMailbox":"f"},{"notKeyword":"$seen"}]})");
}

// A server that never sends an empty page would keep the listing going forever. The page limit
// ends it with success, and repeated ids are kept, which is why the size equals the number of
// pages.
TEST(ListFolderIds, StopsAfterTheLastPageItAsksFor) {
    test::FakeJmapServer server;
    server.set_script([&](const bj::array&) -> std::optional<bj::array> {
        return bj::array{bj::array{"Email/query", bj::object{{"ids", bj::array{"same"}}}, "q"}};
    });
    auto client = test::client_for(server);
    auto ids = list_folder_ids(*client, "f", bj::object{});
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), max_listing_pages);
    EXPECT_EQ(server.api_calls().size(), max_listing_pages);
}

TEST(ListFolderIds, AnswerWithoutIdsEndsQuietlyAndErrorsDropTheIds) {
    test::FakeJmapServer server;
    auto client = test::client_for(server);
    server.queue_api_answer(Answer::json(R"({"methodResponses":[["Email/query",{"ids":["a"]},"q"]]})"));
    // A string in place of the array reads as no ids, so it ends the listing like an empty page
    // and keeps "a" from the page before.
    server.queue_api_answer(Answer::json(R"({"methodResponses":[["Email/query",{"ids":"b"},"q"]]})"));
    auto ids = list_folder_ids(*client, "f", bj::object{});
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, std::vector<std::string>{"a"});

    server.queue_api_answer(Answer::json(R"({"methodResponses":[["Email/query",{"ids":["a"]},"q"]]})"));
    // A failed later page fails the whole listing, so a caller cannot take the first page for the
    // complete folder. The error text comes from the status, not from the body.
    server.queue_api_answer(Answer::text(500, "down"));
    auto failed = list_folder_ids(*client, "f", bj::object{});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), JmapError::unavailable("HTTP 500"));
}

}  // namespace
}  // namespace velmor::jmap::folders
