// Snoozes and reminders: the tolerant entry reader, the list order, the creation body and
// its caps and the id check of a cancel.
#include "dovrel/snoozes.h"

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

// Checks the snooze calls at two levels: the entry reader and the body builder run directly on
// JSON, while list, create and cancel go through a client pointed at a fake service. A test sets
// the answer, makes the call, then reads back what the fake recorded, so both the result and the
// request are covered. Expected times are written as RFC 3339 text and parsed by a helper that
// dereferences the result unchecked, so its argument has to be valid.
when::Instant instant(std::string_view text) { return *when::parse_rfc3339(text); }

TEST(SnoozeReader, ReadsTheTimeFormsAndDropsTheRest) {
    struct Case {
        std::string element;
        std::optional<Snooze> want;
    };
    // An entry needs a string id, an exactly spelled kind and a time with seconds and an offset,
    // or it is dropped. The id may be empty. The other fields fall back instead: a failed of
    // "true" reads as false and a threadId of 3 as empty text. 09:00 at +01:00 has to come out as
    // 08:00Z.
    const std::vector<Case> cases = {
        {R"({"id":"s1","kind":"snooze","until":"2026-01-05T09:00:00+01:00"})",
         Snooze{"s1", "", "", instant("2026-01-05T08:00:00Z"), SnoozeKind::Snooze, false}},
        {R"({"id":"","kind":"followup","until":"2026-01-05 09:00:00Z","threadId":"T","subject":"Hi","failed":true})",
         Snooze{"", "T", "Hi", instant("2026-01-05T09:00:00Z"), SnoozeKind::Followup, true}},
        {R"({"id":"s2","kind":"snooze","until":"2026-01-05t09:00:00.5Z","failed":"true","threadId":3})",
         Snooze{"s2", "", "", instant("2026-01-05T09:00:00.5Z"), SnoozeKind::Snooze, false}},
        {R"({"id":"s","kind":"snooze","until":"2026-01-05T09:00Z"})", std::nullopt},
        {R"({"id":"s","kind":"snooze","until":"2026-01-05T09:00:00"})", std::nullopt},
        {R"({"id":"s","kind":"snooze","until":"2026-01-05T09:00:00Z "})", std::nullopt},
        {R"({"id":"s","kind":"snooze"})", std::nullopt},
        {R"({"id":"s","kind":"Snooze","until":"2026-01-05T09:00:00Z"})", std::nullopt},
        {R"({"id":"s","kind":"follow-up","until":"2026-01-05T09:00:00Z"})", std::nullopt},
        {R"({"id":7,"kind":"snooze","until":"2026-01-05T09:00:00Z"})", std::nullopt},
        {R"(["s","snooze","2026-01-05T09:00:00Z"])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        EXPECT_EQ(read_snooze(js(c.element)), c.want);
    }
    // The nanoseconds are added by hand, so the expected value does not rest on the parser's own
    // reading of a nine-digit fraction.
    EXPECT_EQ(read_snooze(js(R"({"id":"s","kind":"snooze","until":"2026-01-05T09:00:00.123456789Z"})"))->until,
              instant("2026-01-05T09:00:00Z") + std::chrono::nanoseconds{123456789});
}

class SnoozeCalls : public ::testing::Test {
protected:
    // The client takes its address and token from the fake, so it can be filled in only after the
    // account exists and a session is open.
    SnoozeCalls() {
        fake.add_account("me@example.com", {.password = "pw"});
        client = WebmailClient{fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, signin_agent()};
    }

    void answer(std::string method, std::string path, std::string body, int status = 200) {
        fake.always(std::move(method), std::move(path), Answer::json(std::move(body), status));
    }

    FakeWebmail fake;
    WebmailClient client;
};

// Entry b, 01:00 at +01:00, is the same instant as a, 00:00Z. The service sent b first, so b stays
// ahead; a sort that broke ties by id would swap them. The entry with the unreadable time vanishes
// without failing the list.
TEST_F(SnoozeCalls, ListsByTimeKeepingTheServiceOrderOfEqualTimes) {
    answer("GET", "snoozes", R"({"snoozes":[
        {"id":"late","kind":"snooze","until":"2026-02-01T00:00:00Z"},
        {"id":"bad","kind":"snooze","until":"soon"},
        {"id":"b","kind":"followup","until":"2026-01-01T01:00:00+01:00"},
        {"id":"a","kind":"snooze","until":"2026-01-01T00:00:00Z"},
        {"id":"early","kind":"snooze","until":"2025-12-31T00:00:00Z"}]})");
    auto listed = list_snoozes(client);
    ASSERT_TRUE(listed);
    std::vector<std::string> ids;
    for (const auto& snooze : *listed) ids.push_back(snooze.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"early", "b", "a", "late"}));
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].target, "/api/webmail/snoozes");
}

TEST_F(SnoozeCalls, UnexpectedListShapesGiveAnEmptyListAndStatusesTheirKinds) {
    // A body of the wrong shape counts as success with no entries, so a caller cannot tell it from
    // a truly empty list. The 401 below is an error instead.
    for (std::string body : {R"({"snoozes":{}})", "{}", "[1, 2]"}) {
        SCOPED_TRACE(body);
        fake.script("GET", "snoozes", {Answer::json(body)});
        auto listed = list_snoozes(client);
        ASSERT_TRUE(listed);
        EXPECT_TRUE(listed->empty());
    }
    fake.script("GET", "snoozes", {Answer::json(R"({"error":"unauthorized"})", 401)});
    EXPECT_EQ(list_snoozes(client), std::unexpected(WebmailError::SessionEnded));
}

TEST_F(SnoozeCalls, CreatesWithKeysInOrderAndTheCapsApplied) {
    answer("POST", "snoozes", R"({"snooze":{"id":"n1","kind":"followup","until":"2026-03-01T10:00:00Z"}})");
    // The subject has 299 x's and two more characters, 301 in all. The cap of 300 counts
    // characters, not bytes, so the é survives whole and the ü goes. The .75 of the until time is
    // dropped from the body as well.
    SnoozeRequest request{
        "T1", {}, "", std::string(299, 'x') + "éü", instant("2026-03-01T10:00:00.75Z"), instant("2026-02-27T08:30:00Z"),
        true};
    // Of these 150 ids the first 100, e0 to e99, are expected in the body.
    for (int i = 0; i < 150; ++i) request.email_ids.push_back("e" + std::to_string(i));
    auto created = create_snooze(client, request);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->id, "n1");

    auto sent = fake.requests("POST", "snoozes");
    ASSERT_EQ(sent.size(), 1u);
    std::string ids;
    for (int i = 0; i < 100; ++i) ids += (i ? ",\"e" : "\"e") + std::to_string(i) + "\"";
    EXPECT_EQ(sent[0].body, R"({"kind":"followup","threadId":"T1","emailIds":[)" + ids +
                                R"(],"folder":"","subject":")" + std::string(299, 'x') +
                                R"(é","until":"2026-03-01T10:00:00Z","sentAt":"2026-02-27T08:30:00Z"})");
}

TEST_F(SnoozeCalls, CreationWithoutSentAtOrReadableEntry) {
    // With no sent time the sentAt key is left out altogether, not written as null.
    const SnoozeRequest request{"T1", {"e1"}, "inbox", "Hi", instant("2026-03-01T10:00:00Z"), std::nullopt, false};
    EXPECT_EQ(json::write(snooze_body(request)),
              R"({"kind":"snooze","threadId":"T1","emailIds":["e1"],"folder":"inbox","subject":"Hi",)"
              R"("until":"2026-03-01T10:00:00Z"})");
    // A successful status is not enough: the first body has no snooze and the second has one
    // without a time, and both end as Unreachable.
    for (std::string body : {R"({"ok":true})", R"({"snooze":{"id":"n1","kind":"snooze"}})"}) {
        SCOPED_TRACE(body);
        fake.script("POST", "snoozes", {Answer::json(body)});
        EXPECT_EQ(create_snooze(client, request), std::unexpected(WebmailError::Unreachable));
    }
}

TEST_F(SnoozeCalls, CancelChecksTheIdBeforeSending) {
    // The id becomes part of the request path, where "../rules" would point elsewhere. ASCII
    // letters and digits pass; "-", "_", a space, "é" and the empty id give Changed, the same
    // error as a 404 from the service.
    for (std::string id : {"", "a-1", "a_1", "a 1", "é1", "../rules"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(cancel_snooze(client, id), std::unexpected(WebmailError::Changed));
    }
    EXPECT_TRUE(fake.requests().empty());

    answer("DELETE", "snoozes/A1b2", "{}");
    EXPECT_TRUE(cancel_snooze(client, "A1b2"));
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].method, "DELETE");
    EXPECT_EQ(fake.requests()[0].target, "/api/webmail/snoozes/A1b2");

    fake.script("DELETE", "snoozes/gone", {Answer::json(R"({"error":"not_found"})", 404)});
    EXPECT_EQ(cancel_snooze(client, "gone"), std::unexpected(WebmailError::Changed));
    // A 204 has no JSON body to read, so it is reported as Unreachable although its status is a
    // success.
    fake.script("DELETE", "snoozes/A1b2", {Answer::text(204, "")});
    EXPECT_EQ(cancel_snooze(client, "A1b2"), std::unexpected(WebmailError::Unreachable));
}

}  // namespace
}  // namespace velmor::dovrel
