// Calendar invitations, read receipts and the extras of an open conversation against the
// fake WebMail service.
#include "dovrel/invites.h"

#include <gtest/gtest.h>

#include "platform/json.h"
#include "support/fake_webmail.h"
#include "support/json.h"
#include "support/printers.h"

namespace velmor::dovrel {
namespace {

using test::Answer;
using test::FakeWebmail;
using test::js;

// Builds a wall-clock time with no zone attached, the form in which invitation times are read.
when::WallTime wall(int y, unsigned mo, unsigned d, int h, int mi) {
    return when::WallTime{date::local_days{date::year{y} / mo / d} + std::chrono::hours{h} + std::chrono::minutes{mi}};
}

// A lower rank is better: 0 for text/calendar, 1 for application/ics or a name ending in .ics.
// Case, surrounding blanks and parameters such as "; method=REQUEST" make no difference. The name
// invite.ics.txt gets no rank because .ics is not at its end.
TEST(CalendarParts, RankAndChoice) {
    struct Rank {
        std::string_view type;
        std::optional<std::string_view> name;
        std::optional<unsigned> want;
    };
    for (const auto& c : std::vector<Rank>{{"text/calendar; method=REQUEST", std::nullopt, 0},
                                           {" TEXT/Calendar ", std::nullopt, 0},
                                           {"application/ics", std::nullopt, 1},
                                           {"application/octet-stream", "invite.ICS", 1},
                                           {"application/octet-stream", "invite.ics.txt", std::nullopt},
                                           {"", std::nullopt, std::nullopt}}) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(calendar_part_rank(c.type, c.name), c.want);
    }

    // The best rank wins before the lowest index does: text/calendar at index 3 beats
    // application/ics at index 1, and between two of equal rank index 2 beats index 4. An index
    // has to be an integer that fits in 32 unsigned bits, so -1, 2.0 and 4294967296 rule their
    // parts out, while 4294967295 is the largest accepted.
    struct Choice {
        std::string attachments;
        std::optional<CalendarPart> want;
    };
    const std::vector<Choice> choices = {
        {R"([{"contentType":"application/ics","index":1},{"contentType":"text/calendar; method=REQUEST","index":3}])",
         CalendarPart{0, 3}},
        {R"([{"contentType":"text/calendar","index":4},{"contentType":"text/calendar","index":2}])",
         CalendarPart{0, 2}},
        {R"([{"contentType":"text/plain","filename":"a.ics","index":5},{"filename":"b.ics","index":4}])",
         CalendarPart{1, 4}},
        {R"([{"contentType":"text/calendar","index":-1},{"contentType":"text/calendar","index":2.0},
             {"contentType":"text/calendar","index":4294967296},{"contentType":"text/calendar"}])",
         std::nullopt},
        {R"([{"contentType":"text/calendar","index":4294967295}])", CalendarPart{0, 4294967295u}},
        {R"([{"contentType":"image/png","index":0}, 7])", std::nullopt},
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(c.attachments);
        EXPECT_EQ(choose_calendar_part(test::items(js(c.attachments))), c.want);
    }
}

TEST(InviteReader, ReadsFieldsTimesAndCaps) {
    // Only the full form with seconds and no zone is accepted. A Z, a fraction, missing seconds, a
    // blank in place of the T, a day that does not exist or a bare number give no time, not a
    // guess.
    for (const auto& [text, want] : std::vector<std::pair<std::string, std::optional<when::WallTime>>>{
             {R"("2024-05-01T09:30:00")", wall(2024, 5, 1, 9, 30)},
             {R"("2024-05-01T09:30:00Z")", std::nullopt},
             {R"("2024-05-01T09:30:00.5")", std::nullopt},
             {R"("2024-05-01T09:30")", std::nullopt},
             {R"("2024-02-30T09:30:00")", std::nullopt},
             {R"("2024-05-01 09:30:00")", std::nullopt},
             {"20240501", std::nullopt}}) {
        SCOPED_TRACE(text);
        auto value = js(text);
        EXPECT_EQ(parse_invite_time(&value), want);
    }

    // The first attendee has no email address and is dropped before counting. Of the sixty that
    // follow, a0 to a49 fill the limit of 50.
    boost::json::array attendees;
    attendees.push_back(js(R"({"name":"Only a name"})"));
    for (int i = 0; i < 60; ++i)
        attendees.push_back(boost::json::object{{"email", " a" + std::to_string(i) + "@x "}, {"status", "accepted"}});
    // The number is skipped and the empty objects count as conflicts without details. That leaves
    // four, of which the first three are kept.
    boost::json::array conflicts = {js(R"({"title":" Lunch ","start":"2024-05-01T12:00:00","allDay":true})"), 7,
                                    js("{}"), js("{}"), js("{}")};
    // Some values have the wrong type or are unknown on purpose: "true" as text does not make the
    // event all-day, and the unknown status "chair" falls back to NeedsAction.
    boost::json::object answer = {{"method", "REQUEST"},
                                  {"title", "  Review "},
                                  {"start", "2024-05-01T09:30:00"},
                                  {"allDay", "true"},
                                  {"organizer", js(R"({"name":" Ann ","email":"ann@x","status":"chair"})")},
                                  {"myStatus", "tentative"},
                                  {"canRespond", true},
                                  {"attendees", attendees},
                                  {"conflicts", conflicts}};
    auto invite = read_calendar_invite(3, answer);
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite->method, InviteMethod::Request);
    EXPECT_EQ(invite->title, "Review");
    EXPECT_EQ(invite->start, wall(2024, 5, 1, 9, 30));
    EXPECT_FALSE(invite->all_day);
    EXPECT_EQ(invite->organizer, (Attendee{"Ann", "ann@x", ParticipationStatus::NeedsAction}));
    EXPECT_EQ(invite->my_status, ParticipationStatus::Tentative);
    EXPECT_TRUE(invite->can_respond);
    // The index is the one passed in, not a member of the answer.
    EXPECT_EQ(invite->index, 3u);
    ASSERT_EQ(invite->attendees.size(), 50u);
    EXPECT_EQ(invite->attendees.front(), (Attendee{"", "a0@x", ParticipationStatus::Accepted}));
    EXPECT_EQ(invite->attendees.back().email, "a49@x");
    EXPECT_EQ(invite->conflicts,
              (std::vector<InviteConflict>{{"Lunch", wall(2024, 5, 1, 12, 0), std::nullopt, true}, {}, {}}));

    // Method names are compared with their case, so "request" is some other method. An answer
    // without a method, or one that is not an object, is no invitation at all.
    EXPECT_EQ(read_calendar_invite(0, js(R"({"method":"request"})"))->method, InviteMethod::Other);
    EXPECT_FALSE(read_calendar_invite(0, js(R"({"title":"No method"})")));
    EXPECT_FALSE(read_calendar_invite(0, js(R"(["REQUEST"])")));
}

// A receipt or a request needs an address with an at sign. One bad entry is dropped without
// affecting the others.
TEST(ReceiptReader, RequestsAndReceipts) {
    // Both of these are dropped, so r0, which replaces the third element below, becomes the first
    // receipt read.
    boost::json::array receipts = {js(R"({"address":"no-at"})"), js(R"({"name":"x"})")};
    for (int i = 0; i < 25; ++i) receipts.push_back(boost::json::object{{"address", "r" + std::to_string(i) + "@x"}});
    receipts[2] = js(R"({"address":" r0@x ","name":" R ","at":"2026-01-05T09:00:00+01:00","disposition":"deleted"})");
    auto info = read_receipt_info(boost::json::object{
        {"request", js(R"({"address":" boss@x ","name":"Boss","automatic":"true"})")}, {"receipts", receipts}});
    EXPECT_EQ(info.request, (ReceiptRequest{"boss@x", "Boss", false}));
    // Twenty of the twenty-five valid receipts are kept, r0 to r19.
    ASSERT_EQ(info.receipts.size(), 20u);
    // The time 09:00+01:00 is stored as the instant 08:00Z.
    EXPECT_EQ(info.receipts[0], (ReceiptStatus{"r0@x", "R", *when::parse_rfc3339("2026-01-05T08:00:00Z"), true}));
    EXPECT_EQ(info.receipts[19].address, "r19@x");

    EXPECT_EQ(read_receipt_info(js(R"({"request":{"address":" "}})")), ReadReceiptInfo{});
    EXPECT_EQ(read_receipt_info(js("[]")), ReadReceiptInfo{});
    // An unreadable time leaves the receipt in place without one. The disposition is compared with
    // its case, so "Deleted" does not count as deleted.
    EXPECT_EQ(read_receipt_status(js(R"({"address":"a@x","at":"yesterday","disposition":"Deleted"})")),
              (ReceiptStatus{"a@x", "", std::nullopt, false}));
}

// Send and SendAlways share one action and differ only in the automatic member, which is left out,
// not set to false, for a single answer.
TEST(AnswerBodies, OneForEachChoice) {
    for (const auto& [choice, want] : std::vector<std::pair<ReceiptChoice, std::string>>{
             {ReceiptChoice::Send, R"({"id":"m1","action":"send"})"},
             {ReceiptChoice::SendAlways, R"({"id":"m1","action":"send","automatic":true})"},
             {ReceiptChoice::Never, R"({"id":"m1","action":"never"})"}})
        EXPECT_EQ(json::write(receipt_body("m1", choice)), want);
}

// The limit includes the slash: 2 + 62 = 64 bytes pass and 2 + 63 = 65 do not. The slash rule
// drops plain names such as UTC, so a machine set to UTC reports no zone name.
TEST(TimeZoneName, KeptOnlyWithASlashAndAtMost64Bytes) {
    EXPECT_EQ(usable_time_zone("Europe/Berlin"), "Europe/Berlin");
    EXPECT_EQ(usable_time_zone("UTC"), std::nullopt);
    EXPECT_EQ(usable_time_zone("A/" + std::string(62, 'b')), "A/" + std::string(62, 'b'));
    EXPECT_EQ(usable_time_zone("A/" + std::string(63, 'b')), std::nullopt);
    when::ZoneOverride berlin(*when::Zone::named("Europe/Berlin"));
    EXPECT_EQ(local_time_zone(), "Europe/Berlin");
    // Laid over the Berlin override, which is still in place. The two are undone in reverse order
    // at the end of the test.
    when::ZoneOverride utc(when::Zone::utc());
    EXPECT_EQ(local_time_zone(), std::nullopt);
}

// An account with an open session and a client for it. The fake is declared before the client
// because the constructor takes the address and the token from it.
class ExtrasCalls : public ::testing::Test {
protected:
    ExtrasCalls() {
        fake.add_account("me@example.com", {.password = "pw"});
        client = WebmailClient{fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, signin_agent()};
    }

    // Stores a message whose only attachment is a calendar part at index 2, the index the
    // invitation requests then have to carry.
    void invitation_message(std::string id) {
        fake.set_document(std::move(id), js(R"({"textDocument":"x","attachments":[
            {"contentType":"text/calendar","filename":"invite.ics","index":2}]})"));
    }
    // The argument is inserted as raw JSON, so "null" stands for a message that asks for no
    // receipt.
    static Answer receipt(std::string_view request) {
        return Answer::json(R"({"request":)" + std::string(request) + R"(,"receipts":[]})");
    }
    // "METHOD target" of every request, in order.
    std::vector<std::string> calls() {
        std::vector<std::string> out;
        for (const auto& request : fake.requests()) out.push_back(request.method + " " + request.target);
        return out;
    }

    FakeWebmail fake;
    WebmailClient client;
    // Passed to each load of extras. One test raises it while a request is being answered.
    std::atomic<bool> cancel{false};
};

// Reading an invitation takes two requests: the message, to find the calendar part, and then the
// invitation at that part's index. The slash in the id must be encoded in both. An empty time zone
// leaves the tz parameter out, so the service never sees a blank one.
TEST_F(ExtrasCalls, ReadsAndAnswersAnInvitation) {
    invitation_message("m/1");
    fake.always("GET", "calendar/invite", Answer::json(R"({"method":"CANCEL","title":"Sync"})"));
    fake.always("POST", "calendar/invite", Answer::json("{}"));
    auto invite = fetch_calendar_invite(client, "m/1", "Europe/Berlin");
    ASSERT_TRUE(invite);
    ASSERT_TRUE(*invite);
    EXPECT_EQ((*invite)->method, InviteMethod::Cancel);
    EXPECT_EQ((*invite)->index, 2u);
    ASSERT_TRUE(fetch_calendar_invite(client, "m/1", ""));
    ASSERT_TRUE(answer_invite(client, "m/1", 2, InviteAnswer::Remove));
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "GET /api/webmail/message?id=m%2F1&images=0",
                           "GET /api/webmail/calendar/invite?id=m%2F1&index=2&tz=Europe%2FBerlin",
                           "GET /api/webmail/message?id=m%2F1&images=0",
                           "GET /api/webmail/calendar/invite?id=m%2F1&index=2",
                           "POST /api/webmail/calendar/invite",
                       }));
    EXPECT_EQ(fake.requests().back().body, R"({"id":"m/1","index":2,"action":"remove"})");

    // The scripted answer is used ahead of the standing one. An answer without a method cannot be
    // read as an invitation and is reported as a failure, not as a message without one.
    fake.script("GET", "calendar/invite", {Answer::json(R"({"title":"no method"})")});
    EXPECT_EQ(fetch_calendar_invite(client, "m/1", std::nullopt), std::unexpected(WebmailError::Unreachable));
}

// No calendar part is an ordinary result: the call succeeds and holds no invitation. Two messages
// cost two requests, as neither leads to a second one.
TEST_F(ExtrasCalls, AMessageWithoutCalendarPartAsksNoFurther) {
    fake.set_document("m1", js(R"({"textDocument":"x","attachments":[{"contentType":"image/png","index":0}]})"));
    fake.set_document("m2", js(R"({"textDocument":"x"})"));
    for (std::string id : {"m1", "m2"}) {
        auto invite = fetch_calendar_invite(client, id, std::nullopt);
        ASSERT_TRUE(invite);
        EXPECT_FALSE(*invite);
    }
    EXPECT_EQ(fake.requests().size(), 2u);
}

TEST_F(ExtrasCalls, AnEmptyRequestSendsNothing) {
    EXPECT_EQ(fetch_message_extras(client, {}, "Europe/Berlin", cancel), MessageExtras{});
    EXPECT_TRUE(fake.requests().empty());
}

// Automatic requests are answered at once with "send", and of the others only the first is kept
// for the user. A is answered, B is recorded, C comes too late, and D is still answered although B
// was already found. The missing id is skipped without a request.
TEST_F(ExtrasCalls, AnsweringAutomaticRequestsAndRecordingTheFirstOther) {
    fake.script("GET", "read-receipt",
                {receipt(R"({"address":"a@x","automatic":true})"), receipt(R"({"address":"b@x"})"),
                 receipt(R"({"address":"c@x"})"), receipt(R"({"address":"d@x","automatic":true})")});
    // The first answer is refused with 403, which must not keep D from being answered.
    fake.script("POST", "read-receipt", {Answer::json(R"({"error":"forbidden"})", 403), Answer::json("{}")});
    ExtrasRequest request{{"A", std::nullopt, "B", "C", "D"}, std::nullopt, std::nullopt};
    auto extras = fetch_message_extras(client, request, std::nullopt, cancel);
    EXPECT_EQ(extras.receipt_request, (MessageExtras::PendingReceipt{"B", {"b@x", "", false}}));
    auto answers = fake.requests("POST", "read-receipt");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].body, R"({"id":"A","action":"send","automatic":true})");
    EXPECT_EQ(answers[1].body, R"({"id":"D","action":"send","automatic":true})");
}

// The invitation is read before the receipts. A 401 means the session is over, so the pass ends
// there with empty extras. A 404 concerns only this invitation, so it is recorded as not available
// and the receipts are still read.
TEST_F(ExtrasCalls, TheInvitationReadDecidesWhetherThePassGoesOn) {
    invitation_message("inv");
    fake.always("GET", "read-receipt", receipt(R"({"address":"b@x"})"));
    ExtrasRequest request{{"B"}, std::nullopt, "inv"};

    fake.script("GET", "calendar/invite", {Answer::json(R"({"error":"unauthorized"})", 401)});
    EXPECT_EQ(fetch_message_extras(client, request, std::nullopt, cancel), MessageExtras{});
    EXPECT_TRUE(fake.requests("GET", "read-receipt").empty());

    // The same client and request go again, now with a failure that does not end the pass.
    fake.script("GET", "calendar/invite", {Answer::json(R"({"error":"not_found"})", 404)});
    auto extras = fetch_message_extras(client, request, std::nullopt, cancel);
    EXPECT_EQ(extras.invitation, (MessageExtras::Invitation{"inv", std::nullopt}));
    EXPECT_EQ(extras.receipt_request, (MessageExtras::PendingReceipt{"B", {"b@x", "", false}}));
}

TEST_F(ExtrasCalls, CancelAfterTheFirstCandidateStopsTheReads) {
    // Raises the flag while the first answer is being produced. That answer is still used, but
    // neither B nor the message "own" is asked about afterwards.
    fake.server().on("GET", "/api/webmail/read-receipt", [this](const test::RecordedRequest&) {
        cancel = true;
        return receipt(R"({"address":"a@x"})");
    });
    ExtrasRequest request{{"A", "B"}, "own", std::nullopt};
    auto extras = fetch_message_extras(client, request, std::nullopt, cancel);
    EXPECT_EQ(extras.receipt_request, (MessageExtras::PendingReceipt{"A", {"a@x", "", false}}));
    EXPECT_EQ(calls(), std::vector<std::string>{"GET /api/webmail/read-receipt?id=A"});
}

// The largest load is one message, one invitation, five candidates and the own message: 1 + 1 + 5
// + 1 = 8. The missing id does not use up a place, so c5 is the fifth candidate and c6 is left
// out.
TEST_F(ExtrasCalls, OneLoadMakesAtMostEightCalls) {
    invitation_message("inv");
    fake.always("GET", "calendar/invite", Answer::json(R"({"method":"REQUEST"})"));
    // The answers go to c1 to c5 and then to "own". The 410 for c2 does not stop the others.
    fake.script("GET", "read-receipt",
                {receipt("null"), Answer::json(R"({"error":"gone"})", 410), receipt("null"), receipt("null"),
                 receipt("null"), Answer::json(R"({"request":{"address":"me@x"},"receipts":[{"address":"r@x"}]})")});
    ExtrasRequest request{{"c1", "c2", std::nullopt, "c3", "c4", "c5", "c6"}, "own", "inv"};
    auto extras = fetch_message_extras(client, request, "Europe/Berlin", cancel);
    ASSERT_TRUE(extras.invitation && extras.invitation->invite);
    EXPECT_EQ(extras.invitation->invite->method, InviteMethod::Request);
    // The last answer also holds a request, but for the user's own message only the receipts are
    // taken over.
    EXPECT_FALSE(extras.receipt_request);
    EXPECT_EQ(extras.receipts, (std::vector<ReceiptStatus>{{"r@x", "", std::nullopt, false}}));
    auto made = calls();
    ASSERT_EQ(made.size(), 8u);
    // Calls 0 and 1 belong to the invitation and 2 to 6 to the candidates, which leaves the last
    // place for the own message.
    EXPECT_EQ(made[6], "GET /api/webmail/read-receipt?id=c5");
    EXPECT_EQ(made[7], "GET /api/webmail/read-receipt?id=own");
}

}  // namespace
}  // namespace velmor::dovrel
