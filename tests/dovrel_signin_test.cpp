// Sign-in, the stored session, connect with its cancel points, and disconnect, against the
// fake WebMail service and the in-memory credential store.
#include <gtest/gtest.h>

#include <atomic>

#include "dovrel.h"
#include "platform/log.h"
#include "secrets.h"
#include "support/credentials.h"
#include "support/fake_webmail.h"
#include "support/printers.h"
#include "support/json.h"

namespace velmor::dovrel {

namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::FakeWebmail;
using test::js;

// Follows a session from the sign-in request through storing, reuse and cancelling to its end at
// the service. The first tests call the sign-in directly and check the body sent and how answers
// map to errors; the later ones go through connect, which tries a stored session, signs in if need
// be, stores the result and lists the splits. Each step is interrupted in turn by a flag set from
// an answer handler or a store callback. The fake and the credential store are then compared,
// since a session has to disappear from both.
const std::string email = "me@example.com";

when::Instant at(std::string_view text) { return *when::parse_rfc3339(text); }

// The in-memory store is shared by the whole process while the fake belongs to one test, so the
// store is cleared before and after each test. Otherwise a session stored by one test could be
// reused in the next.
class SignIn : public ::testing::Test {
protected:
    SignIn() {
        test::memory_credentials()->clear();
        fake.add_account(email, {.password = "secret"});
        fake.add_account("otp@example.com", {.password = "secret", .otp = "123456", .mailbox_id = "mbx-2"});
        fake.set_splits(js(R"({"splits":[{"id":"s1","name":"Work","filter":{"from":"x"}}]})"));
    }
    ~SignIn() override { test::memory_credentials()->clear(); }

    // Goes straight to the sign-in request, past the stored session, the cancel flag and the
    // splits that connect would add.
    Result<secrets::WebmailSession> sign_in(std::string_view who, std::string_view password,
                                            std::optional<std::string_view> code = std::nullopt) {
        return create_session(agent, fake.base(), who, password, "laptop", code);
    }

    // Without an argument no WebMail password is typed and the mailbox password serves for the
    // sign-in. The key address is the fake's own, so connect reads and writes the same entry as
    // the two store helpers below.
    ConnectInput input(std::optional<std::string> webmail_password = std::nullopt) {
        ConnectInput in{.agent = agent, .base = fake.base()};
        in.webmail_password = std::move(webmail_password);
        in.email = email;
        in.mailbox_password = "secret";
        in.key_address = fake.address();
        return in;
    }

    // A failed assertion here leaves only this helper; the calling test is marked as failed but
    // runs on.
    void store(std::string token, when::Instant expires) {
        ASSERT_TRUE(secrets::save_webmail_session(fake.address(), email, {std::move(token), "mbx-1", expires}));
    }
    std::optional<secrets::WebmailSession> stored() const {
        return secrets::load_webmail_session(fake.address(), email);
    }

    FakeWebmail fake;
    http::Agent agent = signin_agent();
    // Connect takes this by reference and callbacks set it while the connect is under way, hence
    // the atomic.
    std::atomic<bool> cancel{false};
};

TEST_F(SignIn, SendsTheSignInBody) {
    // The address is trimmed but the password is not, because a space can be part of it. " secret"
    // therefore goes out as typed and does not match the account's "secret".
    auto session = sign_in("  me@example.com \n", " secret");
    EXPECT_EQ(session.error(), WebmailError::PasswordRejected);
    auto request = fake.requests().at(0);
    EXPECT_EQ(request.target, "/api/webmail/native/session");
    EXPECT_EQ(request.body, R"({"email":"me@example.com","password":" secret","deviceName":"laptop"})");
    EXPECT_EQ(request.header("Authorization"), std::nullopt);
    EXPECT_EQ(request.header("X-Webmail-Mailbox"), std::nullopt);
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(request.header("User-Agent"), "velmor-mail-desktop/0.11.1");

    // 10:00 at +02:00 has to come back as 08:00Z, so the offset is applied and not just accepted.
    fake.set_session_expiry("2031-05-06T10:00:00+02:00");
    session = sign_in(email, "secret");
    ASSERT_TRUE(session);
    EXPECT_TRUE(fake.session_live(session->token));
    EXPECT_EQ(session->mailboxId, "mbx-1");
    EXPECT_EQ(session->expiresAt, at("2031-05-06T08:00:00Z"));

    ASSERT_TRUE(sign_in("otp@example.com", "secret", "123456"));
    EXPECT_EQ(fake.requests().back().body,
              R"({"email":"otp@example.com","password":"secret","deviceName":"laptop","otp":"123456"})");
}

TEST_F(SignIn, AppPasswordsAreRefusedBeforeSending) {
    // The prefix "vmp_" alone is enough to be refused, whatever follows it, and no request goes
    // out.
    for (std::string_view password : {"vmp_", "vmp_abc", "vmp_secret"})
        EXPECT_EQ(sign_in(email, password).error(), WebmailError::AppPassword) << password;
    EXPECT_TRUE(fake.requests().empty());
    // The prefix is matched exactly and at the very start, so another case, a missing underscore
    // or a leading space lets the password through. Each of the five is sent and refused by the
    // service.
    for (std::string_view password : {"VMP_abc", "Vmp_abc", "vmp", "vm", " vmp_abc"})
        EXPECT_EQ(sign_in(email, password).error(), WebmailError::PasswordRejected) << password;
    EXPECT_EQ(fake.requests().size(), 5u);
}

TEST_F(SignIn, MapsRefusals) {
    // A missing code and a wrong code give different errors, so a caller can tell asking for one
    // from asking again. A wrong password wins over a right code.
    EXPECT_EQ(sign_in("otp@example.com", "secret").error(), WebmailError::CodeRequired);
    EXPECT_EQ(sign_in("otp@example.com", "secret", "654321").error(), WebmailError::CodeInvalid);
    EXPECT_EQ(sign_in("otp@example.com", "wrong", "123456").error(), WebmailError::PasswordRejected);
    struct Case {
        Answer answer;
        WebmailError error;
    };
    // The code member counts only in a 401 and only as an exact string; anything else with that
    // status means a rejected password. The body padded with 4 MiB of spaces is past the read
    // limit, so its otp_invalid is not used. A 422 is Unreachable here, while the general request
    // path maps it to Refused.
    const Case cases[] = {
        {Answer::json(R"({"code":"otp_required"})", 401), WebmailError::CodeRequired},
        {Answer::json(R"({"code":"otp_invalid","message":"no"})", 401), WebmailError::CodeInvalid},
        {Answer::json(R"({"code":"OTP_INVALID"})", 401), WebmailError::PasswordRejected},
        {Answer::json(R"({"code":7})", 401), WebmailError::PasswordRejected},
        {Answer::json(R"(["otp_invalid"])", 401), WebmailError::PasswordRejected},
        {Answer::json("", 401), WebmailError::PasswordRejected},
        {Answer::text(401, "denied"), WebmailError::PasswordRejected},
        {Answer::json(R"({"code":"otp_invalid"}  )" + std::string(4u << 20, ' '), 401), WebmailError::PasswordRejected},
        {Answer::json("{}", 429), WebmailError::TooManyAttempts},
        {Answer::json("{}", 400), WebmailError::Refused},
        {Answer::json("{}", 403), WebmailError::Refused},
        {Answer::json("{}", 413), WebmailError::Refused},
        {Answer::json("{}", 415), WebmailError::Refused},
        {Answer::json("{}", 422), WebmailError::Unreachable},
        {Answer::json("{}", 404), WebmailError::Unreachable},
        {Answer::json("{}", 402), WebmailError::Unreachable},
        {Answer::json("{}", 428), WebmailError::Unreachable},
        {Answer::json("{}", 430), WebmailError::Unreachable},
        {Answer::json("{}", 500), WebmailError::Unreachable},
        {Answer::redirect(302, "/elsewhere"), WebmailError::Unreachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.status);
        fake.script("POST", "native/session", {c.answer});
        EXPECT_EQ(sign_in(email, "secret").error(), c.error);
    }
}

TEST_F(SignIn, AnswersMustCarryEveryField) {
    // The token and the mailbox id later go into request headers, so a control character in either
    // spoils the whole answer. The token may not be empty, the id has to be a string and the
    // expiry needs a time and an offset. A good status with a bad body ends as Unreachable.
    const char* answers[] = {
        R"({"token":"","mailbox":{"id":"m"},"expiresAt":"2031-01-01T00:00:00Z"})",
        R"({"token":"t","mailbox":{"id":"m"}})",
        R"({"token":"t","mailbox":{"id":"m"},"expiresAt":"2031-01-01"})",
        R"({"token":"t","mailbox":{"id":7},"expiresAt":"2031-01-01T00:00:00Z"})",
        R"({"token":"t","mailbox":"m","expiresAt":"2031-01-01T00:00:00Z"})",
        R"({"token":3,"mailbox":{"id":"m"},"expiresAt":"2031-01-01T00:00:00Z"})",
        R"({"token":"t\r\nX-Evil: 1","mailbox":{"id":"m"},"expiresAt":"2031-01-01T00:00:00Z"})",
        R"({"token":"t","mailbox":{"id":"m\u007f"},"expiresAt":"2031-01-01T00:00:00Z"})",
        R"({"token":"t\u0000","mailbox":{"id":"m"},"expiresAt":"2031-01-01T00:00:00Z"})",
        "[]",
        "",
    };
    for (const char* answer : answers) {
        fake.script("POST", "native/session", {Answer::json(answer)});
        EXPECT_EQ(sign_in(email, "secret").error(), WebmailError::Unreachable) << answer;
    }
    // The other side of the same check: an empty mailbox id, a token outside ASCII and unknown
    // members are all accepted. Midnight and a half second at -01:30 is 01:30:00.5Z.
    fake.script(
        "POST", "native/session",
        {Answer::json(
            R"({"token":"t é","mailbox":{"id":"","x":1},"expiresAt":"2031-01-01t00:00:00.5-01:30","more":1})")});
    EXPECT_EQ(sign_in(email, "secret").value(), (secrets::WebmailSession{"t é", "", at("2031-01-01T01:30:00.5Z")}));
}

TEST_F(SignIn, ConnectSignsInStoresAndListsSplits) {
    auto connected = connect_webmail(input(), cancel);
    ASSERT_TRUE(connected) << error_name(connected.error());
    EXPECT_TRUE(connected->stored);
    ASSERT_EQ(connected->splits.size(), 1u);
    EXPECT_EQ(connected->splits[0].id(), "s1");
    EXPECT_EQ(connected->client.mailbox_id, "mbx-1");
    EXPECT_EQ(connected->client.expires_at, at("2031-01-01T00:00:00Z"));
    // The stored entry has to equal what the client carries, since a later connect builds its
    // client from it.
    EXPECT_EQ(stored(), (secrets::WebmailSession{connected->client.token, "mbx-1", connected->client.expires_at}));
    auto splits = fake.requests("GET", "splits");
    ASSERT_EQ(splits.size(), 1u);
    EXPECT_EQ(splits[0].header("Authorization"), "Bearer " + connected->client.token);

    // The typed WebMail password goes before the mailbox password.
    fake.add_account(email, {.password = "web-only"});
    auto with_typed = input("web-only");
    // The first connect left a valid session behind. With reuse on, that session would be taken
    // and no password tried at all.
    with_typed.reuse = false;
    // An app password would be refused if it were looked at, so the success shows that the typed
    // password alone was used.
    with_typed.mailbox_password = "vmp_app";
    EXPECT_TRUE(connect_webmail(with_typed, cancel));
}

TEST_F(SignIn, ConnectRefusesAppPasswordsWithoutSending) {
    // The error tells which password is at fault: SignInAppPassword for the mailbox password used
    // as a fallback, AppPassword for one typed for WebMail. In the second call both are app
    // passwords and the typed one decides.
    auto in = input();
    in.mailbox_password = "vmp_app";
    EXPECT_EQ(connect_webmail(in, cancel).error(), WebmailError::SignInAppPassword);
    in.webmail_password = "vmp_typed";
    EXPECT_EQ(connect_webmail(in, cancel).error(), WebmailError::AppPassword);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SignIn, ConnectKeepsGoingWhenSplitsOrTheStoreFail) {
    // After a fresh sign-in the splits are optional, so a 500 leaves an empty list and a usable
    // client. With a stored session the same answer ends the connect, because there the request
    // doubles as the test of the token.
    fake.script("GET", "splits", {Answer::json("{}", 500)});
    auto connected = connect_webmail(input(), cancel);
    ASSERT_TRUE(connected);
    EXPECT_TRUE(connected->splits.empty());

    // The connect above stored its session, which the next one would reuse and so never reach the
    // failing write.
    test::memory_credentials()->clear();
    test::memory_credentials()->set_faults(
        {.set = credentials::Error{credentials::ErrorKind::NoStorageAccess, "locked"}});
    connected = connect_webmail(input(), cancel);
    // The faults live in the shared store, so they are removed before an assertion can leave the
    // test.
    test::memory_credentials()->set_faults({});
    ASSERT_TRUE(connected);
    EXPECT_FALSE(connected->stored);
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(SignIn, ConnectReusesAStoredSessionStrictlyBeforeItsExpiry) {
    std::string token = fake.open_session(email);
    store(token, at("2030-01-01T00:00:00Z"));
    auto in = input();
    // One nanosecond before the expiry the session still counts as valid, while the expiry itself
    // no longer does.
    in.now = at("2029-12-31T23:59:59.999999999Z");
    auto connected = connect_webmail(in, cancel);
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->client.token, token);
    EXPECT_TRUE(connected->stored);
    EXPECT_EQ(connected->splits.size(), 1u);
    EXPECT_TRUE(fake.requests("POST", "native/session").empty());

    // At the expiry itself it signs in afresh and overwrites the stored session.
    in.now = at("2030-01-01T00:00:00Z");
    connected = connect_webmail(in, cancel);
    ASSERT_TRUE(connected);
    EXPECT_NE(connected->client.token, token);
    EXPECT_EQ(fake.requests("POST", "native/session").size(), 1u);
    EXPECT_EQ(stored()->token, connected->client.token);

    // Without reuse it signs in even with a valid session stored.
    in.reuse = false;
    in.now.reset();
    ASSERT_TRUE(connect_webmail(in, cancel));
    // One of the two sign-ins is the one made at the expiry, the other the one made without reuse.
    EXPECT_EQ(fake.requests("POST", "native/session").size(), 2u);
}

TEST_F(SignIn, ARefusedStoredSessionLeadsToSignIn) {
    // The expiry is far off, so the date check lets this token pass. It is the fake that refuses
    // it, having never issued it.
    store("revoked-token", at("2099-01-01T00:00:00Z"));
    auto connected = connect_webmail(input(), cancel);
    ASSERT_TRUE(connected);
    EXPECT_NE(connected->client.token, "revoked-token");
    // The first request tested the stored token and got the refusal; the second lists the splits
    // with the new token.
    EXPECT_EQ(fake.requests("GET", "splits").size(), 2u);
    EXPECT_EQ(stored()->token, connected->client.token);
}

TEST_F(SignIn, AFailingReuseTestEndsTheConnect) {
    store(fake.open_session(email), at("2099-01-01T00:00:00Z"));
    // Only a 401 says that the token itself is dead. After these statuses connect gives up with
    // the mapped error, does not sign in and keeps the entry, which is why each turn of the loop
    // finds the same session again.
    for (int status : {500, 404, 403}) {
        fake.script("GET", "splits", {Answer::json("{}", status)});
        EXPECT_EQ(connect_webmail(input(), cancel).error(), status_error(status)) << status;
    }
    EXPECT_TRUE(fake.requests("POST", "native/session").empty());
    EXPECT_TRUE(stored());
}

TEST_F(SignIn, StoredSessionsThatCannotGoIntoHeadersAreIgnored) {
    // A line break in a token would start a new header line in the request. The single splits
    // request comes from the fresh sign-in, so the stored token was never sent.
    store("tok\nX-Evil: 1", at("2099-01-01T00:00:00Z"));
    auto connected = connect_webmail(input(), cancel);
    ASSERT_TRUE(connected);
    EXPECT_EQ(fake.requests("GET", "splits").size(), 1u);
    EXPECT_EQ(fake.requests("POST", "native/session").size(), 1u);
}

TEST_F(SignIn, CancelAfterTheReuseTestEndsTheStoredSession) {
    std::string token = fake.open_session(email);
    store(token, at("2099-01-01T00:00:00Z"));
    // This handler stands in for the fake's own splits answer and raises the flag while the reuse
    // test is in flight. The test itself succeeds, yet the connect has to end, delete the entry
    // and end the session at the service.
    fake.server().on("GET", "/api/webmail/splits", [&](const test::RecordedRequest&) {
        cancel = true;
        return Answer::json(R"({"splits":[]})");
    });
    EXPECT_EQ(connect_webmail(input(), cancel).error(), WebmailError::SessionEnded);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_FALSE(fake.session_live(token));
    EXPECT_TRUE(fake.requests("POST", "native/session").empty());
}

TEST_F(SignIn, CancelBeforeSignInSendsNothing) {
    // With the flag already up and nothing stored, connect stops before the sign-in, so no session
    // is created that would need ending.
    cancel = true;
    EXPECT_EQ(connect_webmail(input(), cancel).error(), WebmailError::SessionEnded);
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SignIn, CancelDuringSignInStoresNothingAndEndsTheNewSession) {
    store("old", at("2000-01-01T00:00:00Z"));  // expired: skipped, and left alone here
    // The answer is made up here, so the fake does not know new-token. That is why the end of the
    // session is checked by the header of the DELETE and not by asking whether it is live.
    fake.server().on("POST", "/api/webmail/native/session", [&](const test::RecordedRequest&) {
        cancel = true;
        return Answer::json(R"({"token":"new-token","mailbox":{"id":"mbx-1"},"expiresAt":"2099-01-01T00:00:00Z"})");
    });
    EXPECT_EQ(connect_webmail(input(), cancel).error(), WebmailError::SessionEnded);
    // The flag is seen before anything is written, so the expired entry is neither replaced nor
    // deleted.
    EXPECT_EQ(stored()->token, "old");
    auto ends = fake.requests("DELETE", "native/session");
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].header("Authorization"), "Bearer new-token");
    EXPECT_TRUE(fake.requests("GET", "splits").empty());
}

TEST_F(SignIn, CancelWhileStoringDeletesTheStoredSession) {
    // The flag goes up during the write itself, too late to prevent it. Connect has to look again
    // afterwards, delete what it has just stored and end the session, all before asking for the
    // splits.
    test::memory_credentials()->set_faults({.on_set = [&] { cancel = true; }});
    auto result = connect_webmail(input(), cancel);
    // The callback refers to this fixture, which is gone once the test ends, while the store lives
    // on.
    test::memory_credentials()->set_faults({});
    EXPECT_EQ(result.error(), WebmailError::SessionEnded);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(fake.requests("DELETE", "native/session").size(), 1u);
    EXPECT_TRUE(fake.requests("GET", "splits").empty());
}

TEST_F(SignIn, CancelDuringTheSplitsDeletesTheStoredSession) {
    // The last point at which a cancel counts: signed in, stored and the splits answered.
    // Everything done so far still has to be undone.
    fake.server().on("GET", "/api/webmail/splits", [&](const test::RecordedRequest&) {
        cancel = true;
        return Answer::json(R"({"splits":[]})");
    });
    EXPECT_EQ(connect_webmail(input(), cancel).error(), WebmailError::SessionEnded);
    EXPECT_EQ(stored(), std::nullopt);
    auto ends = fake.requests("DELETE", "native/session");
    ASSERT_EQ(ends.size(), 1u);
    // Drops the seven characters of "Bearer " to leave the bare token.
    auto token = ends[0].header("Authorization")->substr(7);
    EXPECT_FALSE(fake.session_live(token));
}

TEST_F(SignIn, NothingSecretReachesTheLog) {
    // The capture has to exist before the first connect, or that connect's records would be
    // missed.
    log::Capture logs;
    fake.add_account("otp@example.com", {.password = "pass-A1", .otp = "987654"});
    // The failing write makes connect log something. Without a record the loop at the end would
    // pass without checking anything.
    test::memory_credentials()->set_faults(
        {.set = credentials::Error{credentials::ErrorKind::PlatformFailure, "store broke"}});
    auto in = input("pass-A1");
    in.email = "otp@example.com";
    in.code = "987654";
    auto connected = connect_webmail(in, cancel);
    test::memory_credentials()->set_faults({});
    ASSERT_TRUE(connected);
    // The second connect is refused, so that the error path is searched as well; a mistyped code
    // must stay out of the log just like the right one.
    in.code = "000000";
    in.reuse = false;
    EXPECT_EQ(connect_webmail(in, cancel).error(), WebmailError::CodeInvalid);
    auto records = logs.records();
    EXPECT_FALSE(records.empty());  // the failed store is logged
    for (const auto& record : records)
        for (const std::string& secret :
             {std::string("pass-A1"), std::string("987654"), std::string("000000"), connected->client.token})
            EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
}

TEST_F(SignIn, DisconnectEndsTheClientsSession) {
    auto connected = connect_webmail(input(), cancel);
    ASSERT_TRUE(connected);
    auto urls = webmail_disconnect_urls("https://mail.example.com", fake.base());
    auto targets = secrets::webmail_session_keys(urls, email);
    // The client and the stored entry hold the same token. The single DELETE shows that the
    // session is not ended twice.
    end_webmail_sessions(&connected->client, targets);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_FALSE(fake.session_live(connected->client.token));
    EXPECT_EQ(fake.requests("DELETE", "native/session").size(), 1u);
}

TEST_F(SignIn, DisconnectWithoutAClientEndsEachLiveStoredSession) {
    std::string live = fake.open_session(email);
    store(live, at("2099-01-01T00:00:00Z"));
    // Text that is no server address adds no target, which leaves the one for the WebMail address.
    auto targets = secrets::webmail_session_keys(webmail_disconnect_urls("not a server", fake.base()), email);
    ASSERT_EQ(targets.size(), 1u);
    end_webmail_sessions(nullptr, targets);
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_FALSE(fake.session_live(live));

    // An expired stored session is deleted but not sent.
    store("expired", at("2000-01-01T00:00:00Z"));
    end_webmail_sessions(nullptr, targets);
    EXPECT_EQ(stored(), std::nullopt);
    // The one request counted is that of the live session above.
    EXPECT_EQ(fake.requests("DELETE", "native/session").size(), 1u);
}

TEST(Disconnect, Urls) {
    auto web = url::parse("https://web.example.com/");
    auto hrefs = [](const std::vector<url::Url>& urls) {
        std::vector<std::string> out;
        for (const auto& u : urls) out.push_back(u.href());
        return out;
    };
    using List = std::vector<std::string>;
    // A bare host gets https, and the mail server comes before the WebMail address.
    EXPECT_EQ(hrefs(webmail_disconnect_urls("mail.example.com", web)),
              (List{"https://mail.example.com/", "https://web.example.com/"}));
    // Spaces, path and query are dropped, which makes both addresses equal, and the duplicate is
    // left out. In the next case the plain http address of a remote host yields nothing.
    EXPECT_EQ(hrefs(webmail_disconnect_urls(" https://web.example.com/x?y ", web)), (List{"https://web.example.com/"}));
    EXPECT_EQ(hrefs(webmail_disconnect_urls("http://remote.example.com", web)), (List{"https://web.example.com/"}));
    EXPECT_EQ(hrefs(webmail_disconnect_urls("mail.example.com", std::nullopt)), (List{"https://mail.example.com/"}));
    EXPECT_EQ(hrefs(webmail_disconnect_urls("", std::nullopt)), List{});
}

TEST(DeviceName, FromTheHostName) {
    std::string eighty(80, 'a');
    // The suffix ".local" is removed repeatedly and in lower case only, and an empty result
    // becomes "Linux PC". In the mixed case U+0001 and U+0085 are dropped, leaving "box" and 70
    // z's, 73 characters, which are cut to 64: "box" and 61 z's. The lone byte E9 is not valid
    // UTF-8 and turns into U+FFFD.
    const std::pair<std::string, std::string> cases[] = {
        {"laptop.local", "laptop"},
        {"laptop.local.local", "laptop"},
        {"laptop.LOCAL", "laptop.LOCAL"},
        {" laptop.local ", "laptop"},
        {"desk .local", "desk"},
        {"\x01\x02\x7F", "Linux PC"},
        {"", "Linux PC"},
        {".local", "Linux PC"},
        {eighty, std::string(64, 'a')},
        {"b\x01ox\xC2\x85" + std::string(70, 'z'), "box" + std::string(61, 'z')},
        {"caf\xE9", "caf\xEF\xBF\xBD"},
    };
    for (const auto& [host, name] : cases) EXPECT_EQ(device_name_of(host), name) << host;
    EXPECT_FALSE(device_name().empty());
    // The cap is 64 characters, and a character takes up to four bytes in UTF-8, so the size in
    // bytes may reach 256.
    EXPECT_LE(device_name().size(), 64u * 4);
}

TEST(StripControlChars, CountsOnlyWhatItKeeps) {
    // The tab is dropped without using up the limit of 2, so b still fits.
    EXPECT_EQ(strip_control_chars("a\tb\nc", 2), "ab");
    // C2 9F is the control character U+009F and goes; C2 A0 is the no-break space U+00A0, just
    // past that range, and stays.
    EXPECT_EQ(strip_control_chars("\xC2\x9F\xC2\xA0x", 5), "\xC2\xA0x");
    // Two characters of three bytes each fill a limit of 2, which shows that it does not count
    // bytes.
    EXPECT_EQ(strip_control_chars("\xE4\xBD\xA0\xE5\xA5\xBD!", 2), "\xE4\xBD\xA0\xE5\xA5\xBD");
    EXPECT_EQ(strip_control_chars("abc", 0), "");
}

}  // namespace
}  // namespace velmor::dovrel
