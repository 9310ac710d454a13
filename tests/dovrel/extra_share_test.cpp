// Large files shared as links against the fake WebMail service: limits, start, the parts with
// their retry, completion, the deletion after a failure, and the sent-files notice.
#include <gtest/gtest.h>

#include <functional>

#include "dovrel/extra.h"
#include "platform/json.h"
#include "support/fake_webmail.h"
#include "support/json.h"
#include "support/printers.h"
#include "support/temp_dir.h"

namespace velmor::dovrel {
namespace {

using test::Answer;
using test::FakeWebmail;
using test::js;
using Kind = ShareError::Kind;

// Serves as a part size that any addition would overflow. The single part must still carry just
// the ten bytes of the file.
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();
// The id expected for the first share of a new fake. Expected links and request paths are built
// from it, so each check needs a fake that has shared nothing yet.
const std::string first_id = "lf0000000000001";
const std::string content = "0123456789";  // three parts of the fake's default 4 bytes

// The result expected from a share that worked, with token and address derived from the id. A
// different size is passed where the fake itself stored fewer bytes than the file has.
SharedFile link(std::uint64_t size = content.size(), std::string filename = "big.bin") {
    return SharedFile{first_id,
                      "share-" + first_id,
                      "https://files.example.test/s/" + first_id,
                      std::move(filename),
                      size,
                      *when::parse_rfc3339("2031-01-01T00:00:00Z")};
}

// An expected failure. The defaults are what the other two fields hold when the kind does not need
// them, so error(Kind::QuotaFull) also demands Unreachable and a limit of 0.
std::unexpected<ShareError> error(Kind kind, WebmailError web = WebmailError::Unreachable, std::uint64_t limit = 0) {
    return std::unexpected(ShareError{kind, web, limit});
}

// Puts the given members after a full set of generous limits. A repeated name replaces the earlier
// value when parsed, so limits(R"("maxFileBytes":9)") changes that one limit and keeps the rest.
boost::json::value limits(std::string_view members) {
    return js(R"({"limits":{"available":true,"maxFileBytes":1000,"quotaBytes":1000,"activeBytes":0,)"
              R"("dailyBytes":1000,"todayBytes":0,"expiryDays":7)" +
              std::string(members.empty() ? "" : ",") + std::string(members) + "}}");
}

// The requests the fake saw, as "METHOD path" after "api/webmail/".
std::vector<std::string> seen(const FakeWebmail& fake, std::size_t count) {
    // Waits until the requests have arrived before copying the list. Callers compare the whole
    // list, so a request too many shows up as well as a missing one.
    EXPECT_TRUE(fake.wait_for_requests(count));
    std::vector<std::string> out;
    for (const auto& request : fake.requests())
        out.push_back(request.method + " " + request.path.substr(std::string_view("/api/webmail/").size()));
    return out;
}

// One account with an open session, a ten-byte file and a client for mailbox mbx-1. The members
// are built in the order they are declared: the folder comes before the path inside it, and the
// fake is running before the constructor body asks it for its address and a session.
class Share : public ::testing::Test {
protected:
    Share() {
        fake.add_account("me@example.com", {.password = "pw"});
        client = WebmailClient{fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, signin_agent()};
        test::write_all(file, content);
    }

    // Shares a path under the name big.bin and notes each progress report. With cancel_at set, the
    // report that reaches it raises the cancel flag from inside the callback, which stops the
    // upload at a known point.
    std::expected<SharedFile, ShareError> share(const std::filesystem::path& path) {
        return share_large_file(client, path, "big.bin", "application/zip", cancel, [this](std::uint64_t sent) {
            progress.push_back(sent);
            if (cancel_at && sent >= *cancel_at) cancel = true;
        });
    }

    test::TempDir dir;
    std::filesystem::path file = dir / "big.bin";
    FakeWebmail fake;
    WebmailClient client;
    std::atomic<bool> cancel = false;
    std::optional<std::uint64_t> cancel_at;
    // Running totals as reported, not the sizes of single parts.
    std::vector<std::uint64_t> progress;
};

// The ten bytes go up as 4, 4 and 2, in file order and between the start and the completion.
// Requests 0 and 1 are the limits and the start, 2 to 4 the parts, and 5 the completion.
TEST_F(Share, UploadsThePartsAsTheyStandInTheFile) {
    ASSERT_EQ(share(file), link());
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{4, 8, 10}));
    EXPECT_EQ(fake.shared_bytes(first_id), content);
    ASSERT_EQ(seen(fake, 6), (std::vector<std::string>{
                                 "GET large-files", "POST large-files", "PUT large-files/" + first_id + "/parts/1",
                                 "PUT large-files/" + first_id + "/parts/2", "PUT large-files/" + first_id + "/parts/3",
                                 "POST large-files/" + first_id + "/complete"}));
    auto requests = fake.requests();
    EXPECT_EQ(requests[1].body, R"({"filename":"big.bin","size":10,"type":"application/zip"})");
    // The third part, whose body is the two bytes left over after 4 + 4.
    const auto& part = requests[4];
    EXPECT_EQ(part.body, "89");
    EXPECT_EQ(part.header("Content-Length"), "2");
    EXPECT_EQ(part.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(part.header("Authorization"), "Bearer " + client.token);
    EXPECT_EQ(part.header("X-Webmail-Mailbox"), "mbx-1");
    EXPECT_EQ(part.header("Accept"), "application/json");
    // An Expect header would make the client wait for an interim answer before sending the body.
    EXPECT_EQ(part.header("Expect"), std::nullopt);
    // Completion carries no data, and its body is the JSON value null.
    EXPECT_EQ(requests[5].body, "null");
}

// Runs the whole exchange once per row and compares both the result and the exact requests.
// Failures before the first part leave nothing to delete. From the first part on, a failure or a
// cancellation ends with a DELETE of the started share.
TEST_F(Share, FollowsEveryAnswerOfTheService) {
    const std::string parts = "large-files/" + first_id + "/parts/";
    const std::string complete = "large-files/" + first_id + "/complete";
    const std::string del = "DELETE large-files/" + first_id;
    const std::string get = "GET large-files", start = "POST large-files";
    const std::vector<std::string> uploaded = {
        get, start, "PUT " + parts + "1", "PUT " + parts + "2", "PUT " + parts + "3", "POST " + complete};
    // Takes the list by value, so the shared lists such as uploaded stay as they are for the next
    // row.
    auto then = [](std::vector<std::string> list, std::initializer_list<std::string> more) {
        list.insert(list.end(), more);
        return list;
    };
    // The requests when only the first part is tried. A 500, a 502 or a broken connection earns
    // one second try, so two failures give two PUTs. A 404, 429 or 401 is final and gives one.
    auto one_part = [&](int attempts) {
        std::vector<std::string> list = {get, start};
        for (int i = 0; i < attempts; ++i) list.push_back("PUT " + parts + "1");
        return list;
    };
    // One row. The setup may be null, which leaves the fake to its normal answers. The two last
    // members have defaults, so only rows that cancel or that replace a part's answer name them.
    struct Case {
        std::string name;
        std::function<void(FakeWebmail&)> setup;
        std::expected<SharedFile, ShareError> want;
        std::vector<std::string> requests;
        // The running total at which to cancel. 4 stops after the first of three parts, and 10
        // stops after the last part but before the completion.
        std::optional<std::uint64_t> cancel_at = std::nullopt;
        // It is false for the row that scripts part 2: the scripted answer bypasses the fake's
        // storing, so the fake holds 4 + 2 = 6 bytes and reports that size, while the client takes
        // the status 200 as success.
        bool stored = true;  // the fake's own answer took every part
    };
    // The limits are inclusive: with 5 bytes active and a quota of 15, a file of 10 fits exactly.
    // With 991 bytes used today, 991 + 10 = 1001 exceeds 1000. The active sum must saturate, since
    // 18446744073709551610 + 10 would wrap round to 4 and seem to fit.
    auto limits_answer = [](std::string members) {
        return [members](FakeWebmail& f) { f.set_share_limits(limits(members)); };
    };
    // Copies its arguments into the returned function, because that runs later in the loop, when
    // the arguments are gone.
    auto scripted = [](std::string method, std::string path, std::vector<Answer> answers) {
        return [=](FakeWebmail& f) { f.script(method, path, answers); };
    };
    // A start answer is usable only with an id of fifteen lower-case letters or digits, a part
    // size above 0 and a numeric part count. Otherwise the share ends as a web failure, with
    // neither a part nor a DELETE sent.
    auto start_answer = [&](std::string body) { return scripted("POST", "large-files", {Answer::json(body)}); };
    // The completion must bring a token, a lower-case https link and a readable expiry, or the
    // uploaded file is deleted again. Name and size are optional: with 7 as filename and -1 as
    // size, the name passed in and the real file size stand. The expiry 01:00+01:00 is the same
    // instant as 00:00Z.
    auto complete_answer = [&](std::string body) { return scripted("POST", complete, {Answer::json(body)}); };
    const Answer failed = Answer::json("{}", 500);
    // The service decides how many parts there are. Two parts of 4 bytes cover 8 of the 10, so the
    // file counts as unreadable and the share is deleted. Five parts cover it with 4, 4 and 2
    // bytes and then two empty ones, which is accepted.
    const std::vector<Case> cases = {
        {"not offered", limits_answer(R"("available":false)"), error(Kind::NotOffered), {get}},
        {"no limits at all", [](FakeWebmail& f) { f.set_share_limits(js("{}")); }, error(Kind::NotOffered), {get}},
        {"largest file exactly", limits_answer(R"("maxFileBytes":10)"), link(), uploaded},
        {"one byte too large",
         limits_answer(R"("maxFileBytes":9)"),
         error(Kind::TooLarge, WebmailError::Unreachable, 9),
         {get}},
        {"no quota",
         [](FakeWebmail& f) { f.set_share_limits(js(R"({"limits":{"available":true,"maxFileBytes":99}})")); },
         error(Kind::QuotaFull),
         {get}},
        {"quota sum saturates", limits_answer(R"("activeBytes":18446744073709551610)"), error(Kind::QuotaFull), {get}},
        {"quota exactly", limits_answer(R"("quotaBytes":15,"activeBytes":5)"), link(), uploaded},
        {"daily allowance", limits_answer(R"("todayBytes":991)"), error(Kind::DailyLimit), {get}},
        {"limits: session ended",
         scripted("GET", "large-files", {Answer::json("{}", 401)}),
         error(Kind::Web, WebmailError::SessionEnded),
         {get}},
        {"limits: changed",
         scripted("GET", "large-files", {Answer::json("{}", 410)}),
         error(Kind::Refused, WebmailError::Changed),
         {get}},
        {"limits: not JSON",
         scripted("GET", "large-files", {Answer::text(200, "busy")}),
         error(Kind::Web, WebmailError::Unreachable),
         {get}},
        {"start refused",
         scripted("POST", "large-files", {Answer::json("{}", 413)}),
         error(Kind::Refused, WebmailError::Refused),
         {get, start}},
        {"start: id of 14",
         start_answer(R"({"id":"lf000000000001","partSize":4,"partCount":3})"),
         error(Kind::Web),
         {get, start}},
        {"start: upper-case id",
         start_answer(R"({"id":"LF0000000000001","partSize":4,"partCount":3})"),
         error(Kind::Web),
         {get, start}},
        {"start: part size 0",
         start_answer(R"({"id":"lf0000000000001","partSize":0,"partCount":3})"),
         error(Kind::Web),
         {get, start}},
        {"start: no part count",
         start_answer(R"({"id":"lf0000000000001","partSize":4})"),
         error(Kind::Web),
         {get, start}},
        {"start: part count as text",
         start_answer(R"({"id":"lf0000000000001","partSize":4,"partCount":"3"})"),
         error(Kind::Web),
         {get, start}},
        {"part: 500 then 200", scripted("PUT", parts + "1", {failed}), link(),
         then({get, start, "PUT " + parts + "1"},
              {"PUT " + parts + "1", "PUT " + parts + "2", "PUT " + parts + "3", "POST " + complete})},
        {"part: 500 twice", scripted("PUT", parts + "1", {failed, failed}), error(Kind::Web), then(one_part(2), {del})},
        {"part: 502 then transport failure",
         scripted("PUT", parts + "1",
                  {Answer::json("{}", 502),
                   [] {
                       // Announces a body of ten bytes and cuts it off before the first, so the
                       // client sees a failed transfer and not a status.
                       Answer a = Answer::json("{}");
                       a.truncate_after = 0;
                       a.generated_bytes = 10;
                       return a;
                   }()}),
         error(Kind::Web), then(one_part(2), {del})},
        {"part: 404 at once", scripted("PUT", parts + "1", {Answer::json("{}", 404)}),
         error(Kind::Refused, WebmailError::Changed), then(one_part(1), {del})},
        {"part: 429 at once", scripted("PUT", parts + "1", {Answer::json("{}", 429)}),
         error(Kind::Refused, WebmailError::Refused), then(one_part(1), {del})},
        {"part: session ended", scripted("PUT", parts + "1", {Answer::json("{}", 401)}),
         error(Kind::Web, WebmailError::SessionEnded), then(one_part(1), {del})},
        {"part: answer not JSON still counts", scripted("PUT", parts + "2", {Answer::text(200, "ok")}), link(6),
         uploaded, std::nullopt, false},
        {"fewer parts than the file",
         [](FakeWebmail& f) { f.set_share_parts(4, 2); },
         error(Kind::Unreadable),
         {get, start, "PUT " + parts + "1", "PUT " + parts + "2", del}},
        {"more parts than the file",
         [](FakeWebmail& f) { f.set_share_parts(4, 5); },
         link(),
         {get, start, "PUT " + parts + "1", "PUT " + parts + "2", "PUT " + parts + "3", "PUT " + parts + "4",
          "PUT " + parts + "5", "POST " + complete}},
        {"one part as large as the file",
         [](FakeWebmail& f) { f.set_share_parts(max_u64, 1); },
         link(),
         {get, start, "PUT " + parts + "1", "POST " + complete}},
        {"cancelled between parts", nullptr, error(Kind::Stopped), then(one_part(1), {del}), 4},
        {"cancelled before completion",
         nullptr,
         error(Kind::Stopped),
         {get, start, "PUT " + parts + "1", "PUT " + parts + "2", "PUT " + parts + "3", del},
         10},
        {"complete: ftp link", complete_answer(R"({"token":"t","url":"ftp://x/y","expiresAt":"2031-01-01T00:00:00Z"})"),
         error(Kind::Web), then(uploaded, {del})},
        {"complete: link in capitals",
         complete_answer(R"({"token":"t","url":"HTTPS://x/y","expiresAt":"2031-01-01T00:00:00Z"})"), error(Kind::Web),
         then(uploaded, {del})},
        {"complete: no expiry", complete_answer(R"({"token":"t","url":"https://x/y"})"), error(Kind::Web),
         then(uploaded, {del})},
        {"complete: bad expiry", complete_answer(R"({"token":"t","url":"https://x/y","expiresAt":"soon"})"),
         error(Kind::Web), then(uploaded, {del})},
        {"complete: no token", complete_answer(R"({"url":"https://x/y","expiresAt":"2031-01-01T00:00:00Z"})"),
         error(Kind::Web), then(uploaded, {del})},
        {"complete: refused", scripted("POST", complete, {Answer::json("{}", 409)}),
         error(Kind::Refused, WebmailError::Changed), then(uploaded, {del})},
        {"complete: offered name and file size",
         complete_answer(R"({"token":"share-lf0000000000001","url":"https://files.example.test/s/lf0000000000001",)"
                         R"("filename":7,"size":-1,"expiresAt":"2031-01-01T01:00:00+01:00"})"),
         link(), uploaded},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each row, so that its first share gets first_id again and no scripted
        // answer leaks into the next row.
        FakeWebmail each;
        each.add_account("me@example.com", {.password = "pw"});
        WebmailClient at{each.base(), each.open_session("me@example.com"), "mbx-1", {}, signin_agent()};
        if (c.setup) c.setup(each);
        // Set from the progress callback. The DELETE that follows a cancellation still goes out
        // although this flag stays true.
        std::atomic<bool> stop = false;
        auto got = share_large_file(at, file, "big.bin", "application/zip", stop, [&](std::uint64_t sent) {
            if (c.cancel_at && sent >= *c.cancel_at) stop = true;
        });
        EXPECT_EQ(got, c.want);
        // Passing the expected count makes the helper wait for the last request, such as the
        // DELETE.
        EXPECT_EQ(seen(each, c.requests.size()), c.requests);
        // The stored bytes are compared only where the share succeeded and the fake took every
        // part itself.
        if (c.want && c.stored) {
            EXPECT_EQ(each.shared_bytes(first_id), content);
        }
    }
}

// A missing path and a folder are turned down locally, without a request. An empty file can be
// opened, so it is refused only after the limits have been fetched.
TEST_F(Share, RefusesWhatCannotBeReadBeforeAsking) {
    EXPECT_EQ(share(dir / "missing.bin"), error(Kind::Unreadable));
    EXPECT_EQ(share(dir.path()), error(Kind::Unreadable));
    EXPECT_EQ(seen(fake, 0), std::vector<std::string>{});

    test::write_all(dir / "empty.bin", "");
    EXPECT_EQ(share(dir / "empty.bin"), error(Kind::Unreadable));
    EXPECT_EQ(seen(fake, 1), std::vector<std::string>{"GET large-files"});
}

// Three parts of 8 bytes for a file of 10 come out as 8, 2 and 0. The empty part is still sent,
// because the service counts on three, and it repeats the total of 10 in the progress.
TEST_F(Share, ExtraPartsAreSentEmpty) {
    fake.set_share_parts(8, 3);
    ASSERT_EQ(share(file), link());
    EXPECT_EQ(progress, (std::vector<std::uint64_t>{8, 10, 10}));
    EXPECT_EQ(seen(fake, 6).size(), 6u);
    auto last_part = fake.requests("PUT", "large-files/" + first_id + "/parts/3");
    ASSERT_EQ(last_part.size(), 1u);
    EXPECT_EQ(last_part[0].body, "");
    // An empty part states its length explicitly, so the service can tell it from a request
    // without a body length.
    EXPECT_EQ(last_part[0].header("Content-Length"), "0");
}

// An id of the wrong form is refused without a request, so the log holds just the one DELETE for
// the valid id. The slash example has the right length of fifteen, but would alter the request
// path.
TEST_F(Share, DeletesWithAFileAlreadyGoneCountingAsDeleted) {
    EXPECT_EQ(delete_large_file(client, first_id), Result<void>());  // the fake has no such file: 404
    EXPECT_EQ(delete_large_file(client, "lf00000000000/1"), std::unexpected(WebmailError::Changed));
    EXPECT_EQ(delete_large_file(client, "LF0000000000001"), std::unexpected(WebmailError::Changed));
    EXPECT_EQ(seen(fake, 1), std::vector<std::string>{"DELETE large-files/" + first_id});
    // Only a file already gone counts as deleted; an ended session is still reported.
    fake.script("DELETE", "large-files/" + first_id, {Answer::json("{}", 401)});
    EXPECT_EQ(delete_large_file(client, first_id), std::unexpected(WebmailError::SessionEnded));
}

// The refused ids are empty, 14 and 16 characters long, or fifteen bytes with one that is an
// upper-case letter, a dash or outside ASCII.
TEST(LargeFileIds, AreFifteenLowerCaseLettersOrDigits) {
    EXPECT_TRUE(is_large_file_id("abcdefghij01234"));
    for (std::string_view id :
         {"", "abcdefghij0123", "abcdefghij012345", "Abcdefghij01234", "abcdefghij0123-", "abcdefghij0123\xc3"})
        EXPECT_FALSE(is_large_file_id(id)) << id;
}

// The notice names each file by id and token only. The send time is converted to UTC and loses its
// fraction, so 10:00:00.7+02:00 becomes 08:00:00Z. Without a time the member is left out entirely.
TEST_F(Share, TellsWhichFilesWentOut) {
    const std::vector<SharedFile> files = {link(), SharedFile{"abcdefghij01234", "t2", "https://x/2", "b.bin", 5, {}}};
    ASSERT_EQ(notify_files_sent(client, files, true, when::parse_rfc3339("2026-07-01T10:00:00.7+02:00")),
              (std::expected<void, ShareError>()));
    ASSERT_EQ(notify_files_sent(client, files, false, std::nullopt), (std::expected<void, ShareError>()));
    // An empty list succeeds without asking the service, which is why three calls leave two
    // requests.
    ASSERT_EQ(notify_files_sent(client, {}, true, std::nullopt), (std::expected<void, ShareError>()));
    ASSERT_TRUE(fake.wait_for_requests(2));
    auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/api/webmail/large-files/sent");
    EXPECT_EQ(requests[0].body, R"({"files":[{"id":"lf0000000000001","token":"share-lf0000000000001"},)"
                                R"({"id":"abcdefghij01234","token":"t2"}],"notify":true,)"
                                R"("sendAt":"2026-07-01T08:00:00Z"})");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + client.token);
    EXPECT_EQ(requests[1].body, R"({"files":[{"id":"lf0000000000001","token":"share-lf0000000000001"},)"
                                R"({"id":"abcdefghij01234","token":"t2"}],"notify":false})");

    // Success depends on the status alone, so a 200 with a body that is not JSON passes. Here a
    // 404 is a plain refusal, while 409 and 410 mean that a link is gone and 422 that it expires
    // before the message is sent. The redirect points at the same address and is reported as a
    // failure, not followed.
    const std::pair<Answer, std::expected<void, ShareError>> answers[] = {
        {Answer::text(200, "not json"), {}},
        {Answer::text(204, ""), {}},
        {Answer::json("{}", 400), error(Kind::Refused, WebmailError::Refused)},
        {Answer::json("{}", 404), error(Kind::Refused, WebmailError::Refused)},
        {Answer::json("{}", 429), error(Kind::Refused, WebmailError::Refused)},
        {Answer::json("{}", 401), error(Kind::Web, WebmailError::SessionEnded)},
        {Answer::json("{}", 409), error(Kind::LinkGone)},
        {Answer::json("{}", 410), error(Kind::LinkGone)},
        {Answer::json("{}", 422), error(Kind::ExpiresBeforeSend)},
        {Answer::json("{}", 500), error(Kind::Web, WebmailError::Unreachable)},
        {Answer::redirect(302, "/api/webmail/large-files/sent"), error(Kind::Web, WebmailError::Unreachable)},
    };
    for (const auto& [answer, want] : answers) {
        // One scripted answer for the one call of this round.
        fake.script("POST", "large-files/sent", {answer});
        EXPECT_EQ(notify_files_sent(client, files, true, std::nullopt), want) << answer.status;
    }
}

}  // namespace
}  // namespace velmor::dovrel
