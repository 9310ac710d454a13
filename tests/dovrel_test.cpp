// The request path, documents and splits against the fake WebMail service.
#include <gtest/gtest.h>

#include "dovrel.h"
#include "platform/json.h"
#include "support/fake_webmail.h"
#include "support/printers.h"
#include "support/json.h"
#include "support/raw_server.h"

namespace velmor::dovrel {

namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeWebmail;
using test::js;

// Checks the shared request path first: which headers and body a method sends, how a status
// becomes an error, how much of an answer is read and what a broken transport gives. The message
// documents and splits that build on it follow. Most tests script an answer in the fake service
// and inspect the recorded request; a raw server takes over where exact bytes matter, as with
// header order or a malformed status line. The size limit is a constant here, so the tests can sit
// exactly on it and one byte above.
constexpr std::uint64_t mib4 = 4ull << 20;

// A JSON string answer of exactly `bytes` bytes.
std::string json_of_size(std::uint64_t bytes) { return "\"" + std::string(bytes - 2, 'x') + "\""; }

class RequestPath : public ::testing::Test {
protected:
    // The mailbox id is written out because it has to come back in the X-Webmail-Mailbox header.
    RequestPath() {
        fake.add_account("me@example.com", {.password = "secret"});
        client = WebmailClient{fake.base(), fake.open_session("me@example.com"), "mbx-1", {}, signin_agent()};
    }

    FakeWebmail fake;
    WebmailClient client;
};

TEST_F(RequestPath, SendsTheHeadersAndBodyForms) {
    fake.always("GET", "probe", Answer::json("{}"));
    fake.always("DELETE", "probe", Answer::json("{}"));
    fake.always("POST", "probe", Answer::json("{}"));
    fake.always("PUT", "probe", Answer::json("{}"));
    // The keys are deliberately unsorted, as the body has to keep the order in which they were put
    // in.
    boost::json::object body{{"b", 1}, {"a", "x y"}, {"c", boost::json::array{true}}};
    struct Case {
        std::string_view method;
        std::optional<boost::json::value> body;
        std::string sent_method;
        std::optional<std::string> sent_body;  // nothing: no body and no Content-Type
    };
    // GET and DELETE drop a body they are given, while POST and PUT without one send the JSON text
    // null. Method names are matched exactly: "delete" in lower case is not DELETE and, like
    // PATCH, goes out as a POST with its body.
    const Case cases[] = {
        {"GET", body, "GET", std::nullopt},
        {"DELETE", body, "DELETE", std::nullopt},
        {"PUT", body, "PUT", R"({"b":1,"a":"x y","c":[true]})"},
        {"POST", std::nullopt, "POST", "null"},
        {"PUT", std::nullopt, "PUT", "null"},
        {"delete", body, "POST", R"({"b":1,"a":"x y","c":[true]})"},
        {"PATCH", std::nullopt, "POST", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method));
        // The fake keeps the requests of all turns, so the count before the call is the index of
        // the request it makes.
        auto before = fake.requests().size();
        ASSERT_TRUE(send_request(client, c.method, "api/webmail/probe", c.body));
        auto request = fake.requests().at(before);
        EXPECT_EQ(request.method, c.sent_method);
        EXPECT_EQ(request.target, "/api/webmail/probe");
        EXPECT_EQ(request.header("Authorization"), "Bearer " + client.token);
        EXPECT_EQ(request.header("X-Webmail-Mailbox"), "mbx-1");
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("User-Agent"), "velmor-mail-desktop/0.11.1");
        if (c.sent_body) {
            EXPECT_EQ(request.body, *c.sent_body);
            EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
        } else {
            EXPECT_EQ(request.body, "");
            EXPECT_EQ(request.header("Content-Type"), std::nullopt);
            // A bodiless request may leave out the length or send 0; both are accepted.
            EXPECT_EQ(request.header("Content-Length").value_or("0"), "0");
        }
    }
}

TEST_F(RequestPath, HeadersGoInTheirOrder) {
    // Looking a header up by name says nothing about its position, so this server hands back the
    // head of the request as text.
    test::RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
    WebmailClient at_raw = client;
    at_raw.base = *url::parse(raw.url("/"));
    ASSERT_TRUE(send_request(at_raw, "GET", "api/webmail/splits"));
    std::string head = raw.heads().at(0);
    EXPECT_TRUE(head.starts_with("GET /api/webmail/splits HTTP/1.1\r\n")) << head;
    // Searching from the line break to the colon finds a name only at the start of a line, not
    // inside another header or a value.
    auto at = [&](std::string_view name) { return head.find(std::string("\r\n") + std::string(name) + ": "); };
    EXPECT_LT(at("Authorization"), at("X-Webmail-Mailbox"));
    EXPECT_LT(at("X-Webmail-Mailbox"), at("Accept"));
    // A missing header gives npos, the largest position, which would satisfy the comparison above.
    // This line rules that out for Accept.
    EXPECT_NE(at("Accept"), std::string::npos);
}

TEST_F(RequestPath, MapsEveryStatus) {
    struct Case {
        Answer answer;
        std::optional<WebmailError> error;  // nothing: success
    };
    auto status = [](int code) { return Answer::json("{}", code); };
    // A 2xx counts as success only with a body that is one complete JSON value: empty, plain text
    // or "{} x" is Unreachable. The listed refusals, the three Changed statuses and 401 have
    // errors of their own. Neighbours such as 402, 405 and 430 are there to catch a mapping done
    // by ranges.
    std::vector<Case> cases = {
        {status(200), std::nullopt},
        {status(201), std::nullopt},
        {status(299), std::nullopt},
        {Answer::json(""), WebmailError::Unreachable},
        {Answer::text(200, "not json"), WebmailError::Unreachable},
        {Answer::json("{} x"), WebmailError::Unreachable},
        // Without a body, as a 204 must be: stray body bytes would be read as the next answer.
        {Answer::json("", 204), WebmailError::Unreachable},
        {Answer::redirect(302, "/api/webmail/probe"), WebmailError::Unreachable},
        {status(300), WebmailError::Unreachable},
        {status(400), WebmailError::Refused},
        {status(403), WebmailError::Refused},
        {status(413), WebmailError::Refused},
        {status(415), WebmailError::Refused},
        {status(422), WebmailError::Refused},
        {status(429), WebmailError::Refused},
        {status(404), WebmailError::Changed},
        {status(409), WebmailError::Changed},
        {status(410), WebmailError::Changed},
        {status(401), WebmailError::SessionEnded},
        {status(402), WebmailError::Unreachable},
        {status(405), WebmailError::Unreachable},
        {status(408), WebmailError::Unreachable},
        {status(418), WebmailError::Unreachable},
        {status(423), WebmailError::Unreachable},
        {status(430), WebmailError::Unreachable},
        {status(500), WebmailError::Unreachable},
        {status(503), WebmailError::Unreachable},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.answer.status);
        fake.script("GET", "probe", {c.answer});
        auto result = send_request(client, "GET", "api/webmail/probe");
        if (c.error) EXPECT_EQ(result.error(), *c.error);
        else EXPECT_TRUE(result) << error_name(result.error());
    }
    // The redirect was not followed: one request per case.
    fake.wait_for_requests(cases.size());
    EXPECT_EQ(fake.requests("GET", "probe").size(), cases.size());
}

TEST_F(RequestPath, ReadsFourMebibytesAndNoMore) {
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with length");
        // The size includes the two quotes, so an answer of exactly 4 MiB holds a string two bytes
        // shorter.
        Answer exact = Answer::json(json_of_size(mib4));
        Answer over = Answer::json(json_of_size(mib4 + 1));
        // A chunked answer announces no total length, so there the limit has to be applied while
        // reading.
        exact.chunked = over.chunked = chunked;
        fake.script("GET", "big", {exact, over});
        auto read = send_request(client, "GET", "api/webmail/big");
        ASSERT_TRUE(read);
        EXPECT_EQ(read->as_string().size(), mib4 - 2);
        EXPECT_EQ(send_request(client, "GET", "api/webmail/big").error(), WebmailError::Unreachable);
    }
    // A long error body does not hide the status.
    Answer gone = Answer::json(json_of_size(mib4 + 1), 404);
    // The status decides before the body does: a 404 stays Changed even when its body is over the
    // limit, instead of turning into Unreachable.
    fake.script("GET", "big", {gone});
    EXPECT_EQ(send_request(client, "GET", "api/webmail/big").error(), WebmailError::Changed);
}

TEST_F(RequestPath, TransportFailuresAreUnreachable) {
    // Affects agents built while this object exists. The fixture's agent is older and keeps the
    // long time-outs, hence the new one below.
    http::ShortenTimeOuts shorter(100);
    Answer stalled = Answer::json("{\"splits\":[]}");
    stalled.stall_after = 3;
    fake.script("GET", "splits", {stalled});
    WebmailClient stalling = client;
    stalling.agent = signin_agent();  // built while the time-outs are short
    EXPECT_EQ(send_request(stalling, "GET", "api/webmail/splits").error(), WebmailError::Unreachable);
    fake.server().release_stalled();

    // The status code here is not a number, so the answer cannot be understood at all.
    test::RawServer broken("HTTP/1.1 2x0 Fine\r\nContent-Type: application/json\r\n\r\n{}");
    WebmailClient at_broken = client;
    at_broken.base = *url::parse(broken.url("/"));
    EXPECT_EQ(send_request(at_broken, "GET", "api/webmail/splits").error(), WebmailError::Unreachable);

    // Promises 50 bytes and ends after five. The part that arrived must not be taken for the
    // answer.
    test::RawServer cut("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"spl");
    at_broken.base = *url::parse(cut.url("/"));
    EXPECT_EQ(send_request(at_broken, "GET", "api/webmail/splits").error(), WebmailError::Unreachable);
}

TEST_F(RequestPath, AddressesThatTakeNoPathSendNothing) {
    WebmailClient mail = client;
    // A mailto address has no path that the API path could be joined to, so the call fails with
    // BadAddress before it connects.
    mail.base = *url::parse("mailto:someone@example.com");
    EXPECT_EQ(send_request(mail, "POST", "api/webmail/splits", js("{}")).error(), WebmailError::BadAddress);
    EXPECT_TRUE(fake.requests().empty());
}

TEST(RequestHelpers, FormValuesAndAgent) {
    // Form encoding turns a space into "+" and keeps "*", "-", "." and "_". The rest is escaped
    // byte by byte, so "é" becomes %C3%A9 and even "~" becomes %7E.
    EXPECT_EQ(form_value("a b&c"), "a+b%26c");
    EXPECT_EQ(form_value("Europe/Berlin"), "Europe%2FBerlin");
    EXPECT_EQ(form_value("*-._~!\xC3\xA9"), "*-._%7E%21%C3%A9");
    auto settings = signin_agent_settings();
    EXPECT_EQ(settings.user_agent, "velmor-mail-desktop/0.11.1");
    EXPECT_EQ(settings.timeout, 30s);
    EXPECT_EQ(settings.connect_timeout, 15s);
    EXPECT_EQ(settings.redirects, http::Redirects::None);
    // Requests for parts swap the 30 second total for 0 and a no-progress time-out of 60 seconds,
    // while the connect time-out is carried over.
    auto parts = part_request_timeouts(settings);
    EXPECT_EQ(parts.timeout, 0s);
    EXPECT_EQ(parts.no_progress_timeout, 60s);
    EXPECT_EQ(parts.connect_timeout, 15s);
}

TEST_F(RequestPath, MessageDocuments) {
    fake.set_document("m-1_A", js(R"({"htmlDocument":"<p>hi</p>","textDocument":"hi","remoteImages":3})"));
    // A null htmlDocument falls back to the text, and a document with neither, like m3, is
    // reported as Changed. The count 3.0 reads as 0 because it is not written as an integer.
    fake.set_document("m2", js(R"({"htmlDocument":null,"textDocument":"plain","remoteImages":3.0})"));
    fake.set_document("m3", js(R"({"remoteImages":1})"));
    EXPECT_EQ(fetch_message_document(client, "m-1_A", "1").value(), (MessageDocument{"<p>hi</p>", 3, true}));
    EXPECT_EQ(fake.requests().back().target, "/api/webmail/message?id=m-1_A&images=1");
    EXPECT_EQ(fetch_message_document(client, "m2", "0").value(), (MessageDocument{"plain", 0, false}));
    EXPECT_EQ(fetch_message_document(client, "m3", "0").error(), WebmailError::Changed);
    EXPECT_EQ(fetch_message_document(client, "gone", "0").error(), WebmailError::Changed);
    auto sent = fake.requests().size();
    // The id goes into the query, so it is checked first: letters, digits, "-" and "_" pass,
    // anything else gives Changed with nothing sent. Cancelling a snooze is stricter and refuses
    // "-" and "_" too.
    for (std::string_view id : {"", "a.b", "a/b", "caf\xC3\xA9", "a b", "a%2e"})
        EXPECT_EQ(fetch_message_document(client, id, "0").error(), WebmailError::Changed) << id;
    EXPECT_EQ(fake.requests().size(), sent);

    // An unusable count becomes 0 and does not cost the reader the message. The last value is
    // 2^64, one more than 64 unsigned bits can hold.
    for (std::string_view count : {"-1", "2.5", "3.0", "1e1", "\"3\"", "18446744073709551616"}) {
        fake.set_document("m4", js(std::string(R"({"textDocument":"t","remoteImages":)") + std::string(count) + "}"));
        EXPECT_EQ(fetch_message_document(client, "m4", "0")->remote_images, 0u) << count;
    }
}

TEST_F(RequestPath, SplitsSkipWhatCannotBeRead) {
    // A split needs a string id and an object as its filter; of the six elements s1 and s5 qualify
    // and keep their order. The filter's content is not judged, so empty conditions are fine.
    // Names are trimmed.
    fake.set_splits(js(R"({"splits":[
        {"id":"s1","name":"  Work  ","filter":{"from":"boss@example.com"}},
        {"id":"s2","name":"No filter"},
        {"id":3,"name":"Bad id","filter":{}},
        {"id":"s4","name":"Array filter","filter":[]},
        "junk",
        {"id":"s5","name":"Last","filter":{"operator":"AND","conditions":[]}}]})"));
    auto splits = list_splits(client);
    ASSERT_TRUE(splits);
    ASSERT_EQ(splits->size(), 2u);
    EXPECT_EQ((*splits)[0].id(), "s1");
    EXPECT_EQ((*splits)[0].name(), "Work");
    EXPECT_EQ(json::write(*(*splits)[0].filter()), R"({"from":"boss@example.com"})");
    EXPECT_EQ((*splits)[1].id(), "s5");

    // An answer without a splits array is a success with no entries, whatever its shape.
    for (std::string_view answer : {"{}", R"({"splits":{}})", "[]", R"({"splits":null})"}) {
        fake.set_splits(js(answer));
        EXPECT_EQ(list_splits(client).value().size(), 0u) << answer;
    }
    // A refused token must surface as an error, or an ended session would look like an account
    // without splits.
    client.token = "revoked";
    EXPECT_EQ(list_splits(client).error(), WebmailError::SessionEnded);
}

}  // namespace
}  // namespace velmor::dovrel
