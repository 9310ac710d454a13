/*
 * Checks how JMAP responses become the program's own values and how some outgoing email JSON is
 * built, mostly by feeding in small literals with malformed entries mixed among good ones. The
 * usual rule is that a bad entry is skipped or counted as zero and does not fail the whole
 * response. The last tests cover parsing emails in chunks on several threads, with the sequential
 * parser as the reference, so splitting the work must change neither the order nor the skipped
 * entries.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>

#include "jmap/email_json.h"
#include "jmap/responses.h"
#include "platform/json.h"
#include "support/json.h"

namespace velmor::jmap {
namespace {

using test::items;
using test::js;

TEST(ThreadEmailIds, LastChunkOfEachThread) {
    boost::json::array ids;
    for (int i = 0; i < 120; ++i) ids.push_back(boost::json::value("e" + std::to_string(i)));
    boost::json::array threads{boost::json::object{{"id", "t1"}, {"emailIds", ids}},
                               boost::json::object{{"id", "t2"}, {"emailIds", boost::json::array{"x", 5, "y"}}}, "junk",
                               boost::json::object{{"id", "t3"}}};
    boost::json::value list(threads);
    // The limit of 50 applies to each thread and keeps the end of its list: t1 gives e70 to e119,
    // then t2 adds its two strings, which makes 52. The number 5, the bare string and the thread
    // without emailIds add nothing.
    auto got = collect_thread_email_ids(items(list), 50);
    ASSERT_EQ(got.size(), 52u);
    EXPECT_EQ(got.front(), "e70");
    EXPECT_EQ(got[49], "e119");
    EXPECT_EQ(got[50], "x");
    EXPECT_EQ(got[51], "y");

    auto sizes = thread_sizes(items(list));
    EXPECT_EQ(sizes.size(), 2u);
    EXPECT_EQ(sizes["t1"], 120u);
    // The size is the raw length of emailIds, so the non-string 5 counts here although it was
    // skipped above.
    EXPECT_EQ(sizes["t2"], 3u);
}

TEST(ListedSummaries, QueryOrderMissingAndRepeatedIds) {
    auto emails = js(R"([{"id": "a", "threadId": "ta"}, {"id": "c", "threadId": "tc"}, {"id": "b2"}, {"nope": 1}])");
    auto threads = js(R"([{"id": "ta", "emailIds": ["a", "a0", "a1"]}])");
    auto summaries = index_summaries_by_id(items(emails));
    auto sizes = thread_sizes(items(threads));
    auto query = js(R"(["c", "b", "a", "a", 7])");
    auto ids = collect_json_str_refs(items(query));
    // Rows follow the query's order, not that of the emails. "b" has no summary and is passed
    // over, and 7 was already dropped because it is not a string.
    auto rows = collect_listed_summaries(ids, summaries, sizes);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, "c");
    // Thread "tc" has no known size, so the row falls back to 1.
    EXPECT_EQ(rows[0].thread_size, 1u);
    EXPECT_EQ(rows[1].id, "a");
    EXPECT_EQ(rows[1].thread_size, 3u);
    // Listing takes the summaries out of the map: it held a, c and b2 and now holds one. That is
    // also why the second "a" in the query gives no second row.
    EXPECT_EQ(summaries.size(), 1u);  // "b2" was never asked for
}

TEST(SplitCounts, QueriesAndTotals) {
    std::vector<SplitFilter> splits = {{"primary", js(R"({"notKeyword": "$newsletter"})")},
                                       {"newsletters", js(R"({"hasKeyword": "$newsletter"})")},
                                       {"c_7", js(R"({"from": "x@y.org"})")}};
    auto calls = unread_count_queries(splits, "acc", "inbox");
    ASSERT_EQ(calls.size(), 3u);
    // A limit of 0 with calculateTotal asks for the count without any ids, and collapseThreads
    // makes it count conversations instead of messages. The split's own filter is joined to the
    // unread condition with AND.
    EXPECT_EQ(json::write(calls[0]), R"(["Email/query",{"accountId":"acc","filter":{"operator":"AND","conditions":[)"
                                     R"({"inMailbox":"inbox","notKeyword":"$seen"},{"notKeyword":"$newsletter"}]},)"
                                     R"("limit":0,"calculateTotal":true,"collapseThreads":true},"split-0"])");
    EXPECT_EQ(calls[2].as_array()[2], "split-2");

    auto answers = js(R"([{"total": 4}, {"total": -1}])");
    auto totals = collect_query_totals(splits, items(answers));
    // Answers are paired with splits by position. A negative total becomes 0, and c_7, which has
    // no answer, is left out instead of being reported as 0.
    EXPECT_EQ(totals, (std::vector<std::pair<std::string, std::uint64_t>>{{"primary", 4}, {"newsletters", 0}}));
    // An answer that is present but unusable does give a 0. The total 2.0 is one of these, since
    // it is stored as a floating-point number, not an integer.
    auto odd = js(R"([null, {"ids": []}, {"total": 2.0}])");
    EXPECT_EQ(collect_query_totals(splits, items(odd)),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"primary", 0}, {"newsletters", 0}, {"c_7", 0}}));
}

TEST(ScheduledSends, PendingAndLaterThanNow) {
    auto emails = js(R"([{"id": "e1", "subject": " Hi ", "to": [{"email": "a@x.org"}]}, {"id": "e1x"}, 3])");
    auto by_id = collect_item_ids(items(emails));
    EXPECT_EQ(by_id.size(), 2u);
    auto submissions = js(R"([
        {"id": "s1", "emailId": "e1", "undoStatus": "pending", "sendAt": "2026-05-01T10:00:00Z"},
        {"id": "s2", "emailId": "gone", "undoStatus": "pending", "sendAt": "2026-05-01T12:00:00+02:00"},
        {"id": "s3", "emailId": "e1", "undoStatus": "Pending", "sendAt": "2026-05-01T10:00:00Z"},
        {"id": "s4", "emailId": "e1", "undoStatus": "final", "sendAt": "2026-05-01T10:00:00Z"},
        {"id": "s5", "emailId": "e1", "undoStatus": "pending", "sendAt": "2026-05-01T09:00:00Z"},
        {"id": "s6", "undoStatus": "pending", "sendAt": "not a date"},
        {"emailId": "e1", "undoStatus": "pending", "sendAt": "2026-05-01T10:00:00Z"}])");
    auto now = *when::parse_rfc3339("2026-05-01T09:00:00Z");
    // s3 fails because the status is compared case-sensitively, s4 is final, s5 is due exactly now
    // and not later, s6 has no readable date, and the last entry has no id.
    auto sends = collect_pending_scheduled_sends(items(submissions), by_id, now);
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(sends[0].id, "s1");
    EXPECT_EQ(sends[0].subject, " Hi ");
    ASSERT_EQ(sends[0].to.size(), 1u);
    // s2 stays although its email is unknown, with an empty subject and no recipients, so a
    // pending send is still listed. Its 12:00 at +02:00 equals 10:00 UTC, an hour after now.
    EXPECT_EQ(sends[1].id, "s2");
    EXPECT_EQ(sends[1].email_id, "gone");
    EXPECT_EQ(sends[1].send_at, *when::parse_rfc3339("2026-05-01T10:00:00Z"));
    EXPECT_TRUE(sends[1].subject.empty());
    EXPECT_TRUE(sends[1].to.empty());
}

TEST(Lookups, FindIsUpdatedUsernameUnseen) {
    auto list = js(R"([{"id": 1}, {"id": "A"}, {"id": "a", "n": 1}, {"id": "a", "n": 2}])");
    // Ids must match in type and case, so 1 and "A" are passed over, and the first of the two
    // entries with id "a" wins.
    const auto* found = find_by_id("a", items(list));
    ASSERT_TRUE(found);
    EXPECT_EQ(json::write(*found), R"({"id":"a","n":1})");
    EXPECT_EQ(find_by_id("b", items(list)), nullptr);

    // The presence of the key is what counts: JMAP answers null for an updated object when the
    // server has no further changes to report. A failed call counts as not updated.
    EXPECT_TRUE(is_updated(js(R"({"updated": {"s1": null}})"), "s1"));
    EXPECT_FALSE(is_updated(js(R"({"updated": {"s2": null}})"), "s1"));
    EXPECT_FALSE(is_updated(js(R"({"updated": null})"), "s1"));
    EXPECT_FALSE(is_updated(std::unexpected(JmapError::refused("x")), "s1"));

    // The whole name is compared without regard to case, so one extra letter at the end is enough
    // to keep it.
    EXPECT_EQ(drop_if_own_username("Me@Example.org", "me@example.org"), std::nullopt);
    EXPECT_EQ(drop_if_own_username("me@example.orgx", "me@example.org"), "me@example.orgx");
    EXPECT_EQ(drop_if_own_username(std::nullopt, "me"), std::nullopt);
    EXPECT_EQ(upload_json_error("<html>"), JmapError::unavailable("upload response is not JSON"));

    auto ids = js(R"(["a", "b", 3, "a", "c"])");
    // Only ids in the given set are removed. Repeats within the list stay, so "a" comes out twice,
    // while the number 3 is dropped.
    auto unseen = collect_unseen_id_values(items(ids), {"b"});
    EXPECT_EQ(json::write(boost::json::value(boost::json::array(unseen.begin(), unseen.end()))), R"(["a","a","c"])");
    EXPECT_EQ(array_items(js(R"({"messageId": ["<m@x>", 1, null]})"), "messageId"), std::vector<std::string>{"<m@x>"});
    EXPECT_TRUE(array_items(js(R"({"messageId": "<m@x>"})"), "messageId").empty());
}

TEST(EmailJson, AddressesAndRecipients) {
    std::vector<model::EmailAddress> addresses = {{"a@x.org", "Ann"}, {"b@x.org", std::nullopt}};
    EXPECT_EQ(json::write(addresses_json(addresses)),
              R"([{"name":"Ann","email":"a@x.org"},{"name":null,"email":"b@x.org"}])");
    std::vector<std::string> rcpt = {"a@x.org", "b@x.org"};
    EXPECT_EQ(json::write(rcpt_to_entries(rcpt)),
              R"([{"email":"a@x.org","parameters":null},{"email":"b@x.org","parameters":null}])");
}

TEST(EmailJson, AttachmentsInlineOnlyWithHtml) {
    std::vector<compose::DraftAttachment> attachments = {{"b1", "pic.png", "image/png", "pic1@x", 10},
                                                         {"b2", "doc.pdf", "application/pdf", std::nullopt, 20}};
    // With HTML, an attachment that has a content id goes inline and carries its cid.
    EXPECT_EQ(json::write(outgoing_attachments_json(attachments, true)),
              R"([{"blobId":"b1","type":"image/png","name":"pic.png","disposition":"inline","cid":"pic1@x"},)"
              R"({"blobId":"b2","type":"application/pdf","name":"doc.pdf","disposition":"attachment"}])");
    // Without HTML no body could refer to the picture, so the same file becomes an ordinary
    // attachment and its cid is left out.
    EXPECT_EQ(json::write(outgoing_attachments_json(attachments, false)),
              R"([{"blobId":"b1","type":"image/png","name":"pic.png","disposition":"attachment"},)"
              R"({"blobId":"b2","type":"application/pdf","name":"doc.pdf","disposition":"attachment"}])");
    // These two collectors split the list by content id: the first takes the files that have one,
    // the second takes the rest, so no file here appears in both.
    EXPECT_EQ(json::write(collect_attachment_part_values(attachments)),
              R"([{"blobId":"b1","type":"image/png","name":"pic.png","disposition":"inline","cid":"pic1@x"}])");
    EXPECT_EQ(json::write(collect_draft_part_values(attachments)),
              R"([{"blobId":"b2","type":"application/pdf","name":"doc.pdf","disposition":"attachment"}])");

    std::vector<model::Attachment> opened = {{"b3", std::nullopt, "text/plain", 5, std::nullopt},
                                             {"b4", "", "image/gif", 6, "g@x"}};
    // A missing name becomes "attachment", but an empty name is kept as it is. Size and content id
    // swap places between the two types, so the initialisers below differ in order.
    auto copied = copy_draft_attachments(opened);
    EXPECT_EQ(copied, (std::vector<compose::DraftAttachment>{{"b3", "attachment", "text/plain", std::nullopt, 5},
                                                             {"b4", "", "image/gif", "g@x", 6}}));
}

}  // namespace
}  // namespace velmor::jmap

namespace velmor::jmap {
namespace {

TEST(ParallelParsing, ChunkSizeForEntriesAndProcessors) {
    // No chunk size means parsing is not split, as with fewer than four entries or fewer than two
    // processors. The other rows fit at most four workers and a division rounded up: 1000 entries
    // on 16 processors give 250, and on 3 they give 334.
    const struct {
        std::size_t entries;
        unsigned processors;
        std::optional<std::size_t> chunk;
    } cases[] = {{0, 8, std::nullopt},
                 {3, 8, std::nullopt},
                 {4, 1, std::nullopt},
                 {4, 0, std::nullopt},
                 {4, 2, 2},
                 {5, 4, 2},
                 {5, 8, 2},
                 {7, 4, 2},
                 {400, 8, 100},
                 {1000, 16, 250},
                 {1000, 3, 334},
                 {9, 2, 5}};
    for (const auto& c : cases)
        EXPECT_EQ(parallel_chunk_size(c.entries, c.processors), c.chunk) << c.entries << " on " << c.processors;
}

// `count` Email entries; the ones at `broken` lack their id.
boost::json::array email_entries(std::size_t count, std::initializer_list<std::size_t> broken = {}) {
    boost::json::array list;
    for (std::size_t i = 0; i < count; ++i) {
        boost::json::object email{{"threadId", "t"},
                                  {"receivedAt", "2025-01-06T09:00:00Z"},
                                  {"subject", "s" + std::to_string(i)},
                                  {"bodyValues", boost::json::object{{"1", boost::json::object{{"value", "body"}}}}},
                                  {"textBody", boost::json::array{boost::json::object{{"partId", "1"}}}}};
        // An entry without an id is one the parser skips, so the broken positions show whether
        // skipping works across chunk borders.
        if (std::find(broken.begin(), broken.end(), i) == broken.end()) email["id"] = "e" + std::to_string(i);
        list.push_back(std::move(email));
    }
    return list;
}

// Starts workers while counting them; refuses the ones whose number is in `refused`.
struct CountingStarter {
    // Numbers count from zero in the order in which threads are asked for, and refused requests
    // use up a number too.
    std::vector<std::size_t> refused;
    std::size_t calls = 0;
    std::size_t started = 0;

    ThreadStarter starter() {
        // The returned function holds a pointer to this object, so the object must outlive it and
        // stay in place. The counters are plain integers, so threads must be requested from one
        // thread at a time.
        return [this](std::function<void()> body) {
            // This is the error that std::jthread itself throws when the system cannot create a
            // thread, so the caller meets the real failure.
            if (std::find(refused.begin(), refused.end(), calls++) != refused.end())
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++started;
            return std::jthread(std::move(body));
        };
    }
};

TEST(ParallelParsing, SameAsSequentialInOrderWithTheSameSkips) {
    const struct {
        std::size_t entries;
        std::size_t chunk;
        std::size_t workers;
    } cases[] = {{0, 1, 0}, {1, 1, 1}, {4, 2, 2}, {5, 2, 3}, {7, 2, 4}, {400, 100, 4}, {1000, 250, 4}};
    for (const auto& c : cases) {
        // Entry 3 sits in the middle of the second chunk of the 5-entry case.
        const auto list = email_entries(c.entries, {3, c.entries / 2});
        CountingStarter counting;
        const auto parallel = parse_emails_parallel(list, c.chunk, model::DisplayMarkup::built, counting.starter());
        EXPECT_EQ(counting.started, c.workers) << c.entries;
        EXPECT_EQ(parallel, model::collect_mail_messages(list)) << c.entries;
    }
    const auto five = parse_emails_parallel(email_entries(5, {3}), 2, model::DisplayMarkup::built);
    // Entry 3 is skipped, so e4 moves up to follow e2 directly, although the two come from
    // different chunks.
    ASSERT_EQ(five.size(), 4u);
    EXPECT_EQ(five[2].id(), "e2");
    EXPECT_EQ(five[3].id(), "e4");
}

TEST(ParallelParsing, AChunkWhoseThreadCannotStartIsReadHere) {
    // Entry 260 lies in chunk 1, which covers 250 to 499. That chunk is refused in the first and
    // last rounds, so the skip is also checked on the fallback path.
    const auto list = email_entries(1000, {260});
    const auto sequential = model::collect_mail_messages(list);
    for (const std::vector<std::size_t>& refused : {std::vector<std::size_t>{1}, {0, 3}, {0, 1, 2, 3}}) {
        CountingStarter counting{refused};
        EXPECT_EQ(parse_emails_parallel(list, 250, model::DisplayMarkup::built, counting.starter()), sequential);
        // Each of the four chunks asks for a thread exactly once: a refusal neither stops the
        // later requests nor causes a retry. In the last round no thread starts at all, and the
        // result must still be the same.
        EXPECT_EQ(counting.calls, 4u);
        EXPECT_EQ(counting.started, 4u - refused.size());
    }
}

}  // namespace
}  // namespace velmor::jmap
