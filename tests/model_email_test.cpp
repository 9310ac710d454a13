/*
 * Passes JSON email objects to the model's readers and checks what they keep, replace with a
 * default or drop. The same rules run through the list, attachment, body and full message readers:
 * a value of the wrong type counts as absent, and an entry without its identifying string is left
 * out. Clock texts depend on the time zone, so the tests that compare them fix one first.
 */
#include <gtest/gtest.h>

#include "model.h"
#include "platform/json.h"
#include "support/json.h"

namespace velmor::model {
namespace {

using namespace std::chrono;

using test::items;
using test::js;

class EmailReaders : public ::testing::Test {
protected:
    // A new fixture object is made for each test, so the override is in place before the test body
    // runs. At UTC+8, 14:05Z reads as 22:05 on any machine.
    when::ZoneOverride zone{when::Zone::fixed(hours{8})};
};

// The first item shows the lenient side: a space instead of "T" in the date, white space around
// the texts, and a sender without an address, who is skipped. The others hold values of the wrong
// type.
TEST_F(EmailReaders, SummaryFieldsAndDefaults) {
    auto list = js(R"([
        {"id": "m1", "threadId": "t1", "mailboxIds": {"a": true, "b": false, "c": true},
         "from": [{"email": "a@x.org", "name": "Ann"}, {"name": "no address"}], "to": null,
         "subject": "  Hello there ", "preview": " pre ", "receivedAt": "2026-03-09 14:05:00Z",
         "keywords": {"$seen": true, "$flagged": true, "$answered": true}, "hasAttachment": true},
        {"id": 5, "subject": "number id"},
        {"id": "m2", "mailboxIds": ["a"], "subject": 12, "receivedAt": "yesterday", "keywords": {"$seen": "true"},
         "hasAttachment": "yes"},
        {"subject": "no id"}])");
    auto rows = collect_message_summaries(items(list));
    // An id must be a string, so the item with id 5 and the one without an id give no row.
    ASSERT_EQ(rows.size(), 2u);
    const auto& m1 = rows[0];
    EXPECT_EQ(m1.id, "m1");
    EXPECT_EQ(m1.thread_id, "t1");
    // Being listed is not enough: "b" is false, so the message is not in that mailbox.
    EXPECT_EQ(m1.mailbox_ids, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(m1.from, (std::vector<EmailAddress>{{"a@x.org", "Ann"}}));
    EXPECT_TRUE(m1.to.empty());
    EXPECT_EQ(m1.subject, "Hello there");
    EXPECT_EQ(m1.preview, "pre");
    EXPECT_EQ(m1.received_at.instant, *when::parse_rfc3339("2026-03-09T14:05:00Z"));
    EXPECT_EQ(m1.received_at.offset, hours{8});
    EXPECT_EQ(m1.time_text.view(), "22:05");
    EXPECT_EQ(m1.thread_size, 1u);
    EXPECT_FALSE(m1.unread);
    EXPECT_TRUE(m1.flagged && m1.answered && m1.has_attachment);

    const auto& m2 = rows[1];
    EXPECT_TRUE(m2.mailbox_ids.empty());
    EXPECT_EQ(m2.subject, "");
    // An unreadable date becomes the epoch, which is why the clock text below is 08:00 at UTC+8.
    EXPECT_EQ(m2.received_at.instant, when::Instant{});
    EXPECT_EQ(m2.time_text.view(), "08:00");
    // The keyword holds the string "true", not the boolean, so the message does not count as seen.
    EXPECT_TRUE(m2.unread);
    EXPECT_FALSE(m2.flagged || m2.answered || m2.has_attachment);
}

TEST(EmailRowTimes, ClockTextOfEveryMinuteOnEitherSideOfTheEpoch) {
    // West of UTC these times fall on the previous local day. 1969-12-31T07:59:59Z is 86401
    // seconds before the epoch in local time, so the time of day has to be taken by rounding down:
    // rounding toward zero would leave minus one second instead of 23:59:59.
    when::ZoneOverride zone{when::Zone::fixed(-hours{8})};
    struct Case {
        const char* received;
        const char* shown;
    };
    for (const Case& c : {Case{"1970-01-01T00:00:00Z", "16:00"}, Case{"1969-12-31T07:59:59Z", "23:59"},
                          Case{"2026-03-09T08:00:00Z", "00:00"}, Case{"2026-03-09T07:59:00Z", "23:59"}}) {
        SCOPED_TRACE(c.received);
        auto email = js(std::string(R"({"id": "m", "receivedAt": ")") + c.received + R"("})");
        EXPECT_EQ(read_email_item(email)->time_text.view(), c.shown);
        // The list reader is checked with the same object, so a row shows the same time whichever
        // reader built it.
        EXPECT_EQ(
            collect_message_summaries(items(js("[" + boost::json::serialize(email) + "]"))).at(0).time_text.view(),
            c.shown);
    }
}

// White space and all angle brackets around a cid are removed, and a cid with nothing left counts
// as none. A size that is negative or not a whole number becomes 0. The part without a blobId is
// dropped.
TEST_F(EmailReaders, Attachments) {
    auto parts = js(R"([
        {"blobId": "b1", "name": "a.pdf", "type": "application/pdf", "size": 10, "cid": " <<x@y>> "},
        {"blobId": "b2", "name": "", "type": "", "size": -1, "cid": "<>"},
        {"blobId": "b3", "size": 2.5, "cid": "   "},
        {"blobId": "b4", "cid": 7, "name": 3},
        {"name": "no blob"}])");
    auto attachments = collect_attachments(items(parts));
    ASSERT_EQ(attachments.size(), 4u);
    EXPECT_EQ(attachments[0], (Attachment{"b1", "a.pdf", "application/pdf", 10, "x@y"}));
    // An empty name or type is kept as sent. The defaults, no name and application/octet-stream,
    // apply when the value is missing or, as with the name 3, not a string.
    EXPECT_EQ(attachments[1], (Attachment{"b2", "", "", 0, std::nullopt}));
    EXPECT_EQ(attachments[2], (Attachment{"b3", std::nullopt, "application/octet-stream", 0, std::nullopt}));
    EXPECT_EQ(attachments[3], (Attachment{"b4", std::nullopt, "application/octet-stream", 0, std::nullopt}));
}

TEST_F(EmailReaders, InlineParts) {
    auto email = js(R"({
        "htmlBody": [{"partId": "1", "type": "text/html", "blobId": "h", "cid": "h@x"},
                     {"blobId": "img", "type": "image/png", "cid": "<img@x>"},
                     {"blobId": "nocid", "type": "image/png"},
                     {"blobId": "four", "type": "text", "cid": "t@x"},
                     {"blobId": "upper", "type": "Text/plain", "cid": "u@x"}],
        "textBody": [{"blobId": "img", "type": "image/png", "cid": "<img@x>"}, {"type": "image/png", "cid": "c"}]})");
    std::vector<std::string> blobs;
    for (const auto& part : collect_inline_parts(email)) blobs.push_back(part.blob_id);
    // The htmlBody parts come before the textBody ones, and "img" appears twice because duplicates
    // are not merged. A part needs both a blobId and a cid. The text/html part is left out, yet
    // "text" and "Text/plain" stay.
    EXPECT_EQ(blobs, (std::vector<std::string>{"img", "four", "upper", "img"}));
    EXPECT_TRUE(collect_inline_parts(js(R"({"htmlBody": {"blobId": "x", "cid": "y"}})")).empty());
}

TEST_F(EmailReaders, BodyValuesAndTruncation) {
    auto email = js(R"({
        "textBody": [{"partId": "1"}, {"partId": 2}, {"partId": "3"}, {"partId": "4"}, {"partId": "5"}],
        "bodyValues": {"1": {"value": "one", "isTruncated": false}, "2": {"value": "skipped"},
                       "3": {"value": 3, "isTruncated": true}, "4": {"value": "", "isTruncated": true},
                       "5": {"value": "five"}}})");
    bool truncated = false;
    auto pairs = read_body_values(email, "textBody", truncated);
    // Part 2 is skipped because its partId is a number, although a value is stored under "2". Part
    // 3 is skipped because its value is no string. Part 4 stays: an empty string is still a value.
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].value, "one");
    EXPECT_EQ(pairs[1].value, "");
    EXPECT_EQ(pairs[2].value, "five");
    EXPECT_TRUE(truncated);
    // A list the email does not have gives no pairs and must not raise the flag.
    bool untouched = false;
    EXPECT_TRUE(read_body_values(email, "htmlBody", untouched).empty());
    EXPECT_FALSE(untouched);
}

TEST_F(EmailReaders, FullMessage) {
    auto email = js(R"({
        "id": "m", "cc": [{"email": "c@x.org"}], "replyTo": [{"email": "r@x.org", "name": "R"}],
        "sentAt": "2026-03-09T14:05:00+01:00", "messageId": ["<a@x>"], "references": ["<r1@x>", 5, "<r2@x>"],
        "textBody": [{"partId": "t1", "type": "text/plain"}, {"partId": "t2", "type": "text/plain"},
                     {"partId": "t3", "type": "text/plain"}],
        "htmlBody": [{"partId": "h1", "type": "text/html"}, {"partId": "h2", "type": "text/html"},
                     {"partId": "missing", "type": "text/html"}],
        "bodyValues": {"t1": {"value": "Hello"}, "t2": {"value": ""}, "t3": {"value": "World"},
                       "h1": {"value": "<p>Hello</p>"}, "h2": {"value": "<p>World</p>", "isTruncated": true},
                       "missing": 1},
        "attachments": [{"blobId": "b"}, {"name": "x"}],
        "header:Disposition-Notification-To:asRaw": " <m@x.org>"})");
    auto message = read_email(email);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->id(), "m");
    EXPECT_EQ(message->cc.size(), 1u);
    EXPECT_EQ(message->reply_to, (std::vector<EmailAddress>{{"r@x.org", "R"}}));
    // The offset is applied: 14:05 at +01:00 is 13:05 UTC.
    EXPECT_EQ(message->sent_at, *when::parse_rfc3339("2026-03-09T13:05:00Z"));
    EXPECT_EQ(message->message_id, std::vector<std::string>{"<a@x>"});
    EXPECT_EQ(message->references, (std::vector<std::string>{"<r1@x>", "<r2@x>"}));
    // Text parts are joined by a blank line, and the empty one between them adds no second gap.
    // The HTML parts below are joined with nothing between them.
    EXPECT_EQ(message->text, "Hello\n\nWorld");
    EXPECT_EQ(message->html, "<p>Hello</p><p>World</p>");
    EXPECT_EQ(message->markdown, SharedText("Hello<br><br>World\n"));
    // One shortened part, here "h2", is enough to mark the whole message.
    EXPECT_TRUE(message->truncated);
    EXPECT_EQ(message->attachments.size(), 1u);
    EXPECT_TRUE(message->receipt_requested);
    EXPECT_EQ(message->unsubscribe, unsubscribe::UnsubscribeMethod{});

    // Read for the web reader, the message is the same but for the markup it never shows.
    auto without = read_email(email, DisplayMarkup::left_out);
    ASSERT_TRUE(without);
    EXPECT_TRUE(without->markdown.view().empty());
    // The markup is the one allowed difference, so it is copied over and the rest is compared in
    // one step.
    without->markdown = message->markdown;
    EXPECT_EQ(*without, *message);

    // Without a string id, or when the JSON is an array instead of an object, there is no message
    // at all.
    EXPECT_FALSE(read_email(js(R"({"id": 1})")));
    EXPECT_FALSE(read_email(js(R"([])")));
}

TEST_F(EmailReaders, PlainTextBodyPieces) {
    auto email = js(R"({"id": "m",
        "textBody": [{"partId": "1", "type": "text/plain"}, {"partId": "2", "type": "text/plain"},
                     {"partId": "3", "type": "text/html"}, {"partId": "4"}],
        "bodyValues": {"1": {"value": "Hello  \r\n\r\n\r\nthere\n\n"}, "2": {"value": " \n \n"},
                       "3": {"value": "<p>Rendered <b>HTML</b></p>"}, "4": {"value": "Last"}}})");
    auto message = read_email(email);
    ASSERT_TRUE(message);
    // Part 1 loses its trailing spaces and its run of blank lines shrinks to one. Part 2 is only
    // white space and adds nothing, not even a gap. Part 3 is HTML and is turned into text, and
    // part 4 has no type and is read as plain text.
    EXPECT_EQ(message->text, "Hello\n\nthere\n\nRendered HTML\n\nLast");
    // An HTML part listed in textBody does not give the message an HTML body.
    EXPECT_FALSE(message->html);
    EXPECT_EQ(message->markdown, SharedText("Hello<br><br>there<br><br>Rendered HTML<br><br>Last\n"));
}

TEST_F(EmailReaders, MarkdownOfAnHtmlBodyPartOfAnotherType) {
    auto message = read_email(js(R"({"id": "m",
        "htmlBody": [{"partId": "1", "type": "text/plain"}, {"partId": "2", "type": "text/html"}],
        "bodyValues": {"1": {"value": "*plain*  \n\n\n"}, "2": {"value": "<p><b>rich</b></p>"}}})"));
    ASSERT_TRUE(message);
    // The plain part is missing here but present in the markdown below, where its asterisks are
    // escaped so that they show as typed and do not turn into emphasis.
    EXPECT_EQ(message->html, "<p><b>rich</b></p>");
    EXPECT_EQ(message->markdown, SharedText("\\*plain\\*<br><br>**rich**\n"));
}

// A header of white space asks for nothing, and "$mdnsent" set to true cancels a request. The
// number 1 is not true, so that request stands.
TEST_F(EmailReaders, ReceiptRequest) {
    EXPECT_FALSE(
        read_email(js(R"({"id": "m", "header:Disposition-Notification-To:asRaw": " \t "})"))->receipt_requested);
    EXPECT_FALSE(read_email(js(R"({"id": "m", "header:Disposition-Notification-To:asRaw": "a@x.org",
                                   "keywords": {"$mdnsent": true}})"))
                     ->receipt_requested);
    EXPECT_TRUE(read_email(js(R"({"id": "m", "header:Disposition-Notification-To:asRaw": "a@x.org",
                                  "keywords": {"$mdnsent": 1}})"))
                    ->receipt_requested);
    EXPECT_FALSE(read_email(js(R"({"id": "m"})"))->html);
}

}  // namespace
}  // namespace velmor::model
