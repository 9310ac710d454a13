// Outgoing Email objects, drafts and sending against the fake JMAP server.
#include <gtest/gtest.h>

#include <latch>
#include <regex>
#include <thread>

#include "composer_send.h"
#include "jmap.h"
#include "platform/json.h"
#include "support/fake_jmap.h"
#include "support/fake_sending.h"
#include "support/printers.h"

namespace velmor::jmap {
namespace {

namespace bj = boost::json;
using compose::ComposeDraft;
using compose::ComposeMode;
using compose::DraftAttachment;
using composer_send::DraftSlot;
using composer_send::FilesSentNotice;
using composer_send::SendJobError;
using test::Answer;

// The expected document around a body: a test joins frame_head, the escaped or rendered text and
// frame_tail. A change to the frame in the builder has to be made here too.
const std::string frame_head =
    "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<div dir=\"auto\">\n";
const std::string frame_tail = "\n</div>\n</body></html>\n";

// The fields are id, name and address, then two left empty. The id is the one Outgoing registers
// on the fake server, so requests built with this identity match those made with the server's own.
model::Identity identity(std::string name = "Me Myself") { return {"I1", std::move(name), "me@example.test", "", ""}; }

ComposeDraft plain_draft(std::string body) {
    ComposeDraft draft;
    draft.plain_text = true;
    draft.subject = "Hello";
    draft.body = std::move(body);
    return draft;
}

// The content id is what tells the two kinds apart: an attachment that has one can go inside
// multipart/related as a picture, one without it goes into multipart/mixed as a file.
DraftAttachment picture(std::string blob, std::string cid) { return {blob, blob + ".png", "image/png", cid, 10}; }
DraftAttachment file(std::string blob) { return {blob, blob + ".pdf", "application/pdf", std::nullopt, 20}; }

SendTiming now() { return {SendTiming::Now{}}; }
SendTiming hold_for(std::uint32_t seconds) { return {SendTiming::HoldFor{seconds}}; }
// Dereferences the parse result unchecked, so the text has to be a valid RFC 3339 time.
SendTiming hold_until(std::string_view at) { return {SendTiming::HoldUntil{*when::parse_rfc3339(at)}}; }

// Comparing written JSON with a literal pins the order of the members and the absence of extra
// ones, not just their values.
std::string text_of(const Json& value) { return json::write(value); }

// The body ends in two spaces and two line feeds. The text part trims these to a single line feed,
// and the HTML part drops them, turns the inner line feed into <br> and escapes the four special
// characters.
TEST(DraftEmail, PlainDraftHasBothBodiesAndTheDraftHeader) {
    ComposeDraft draft = plain_draft("Hi <you> & \"them\"\nsecond line  \n\n");
    draft.to = {{"ann@example.test", "Ann"}, {"bob@example.test", std::nullopt}};
    draft.in_reply_to = {"<a@x>"};
    draft.references = {"<r@x>", "<a@x>"};
    draft.mode.kind = ComposeMode::Reply{"M7"};
    const std::string html = frame_head + "Hi &lt;you&gt; &amp; &quot;them&quot;<br>\nsecond line" + frame_tail;
    // The marker header records what opening needs later: the mode and the original's id. Bob has
    // no name and is written with null, while the identity's empty name stays an empty string.
    EXPECT_EQ(text_of(build_draft_email(draft, "drafts", identity(""))),
              R"({"mailboxIds":{"drafts":true},"keywords":{"$draft":true,"$seen":true},)"
              R"("from":[{"name":"","email":"me@example.test"}],"subject":"Hello",)"
              R"("header:X-Dovrel-Draft:asText":"v=1; mode=reply; original=M7",)"
              R"("bodyStructure":{"type":"multipart/alternative","subParts":[{"partId":"text","type":"text/plain"},)"
              R"({"partId":"html","type":"text/html"}]},)"
              R"("bodyValues":{"text":{"value":"Hi <you> & \"them\"\nsecond line\n"},"html":{"value":)" +
                  json::quote(html) +
                  R"(}},"to":[{"name":"Ann","email":"ann@example.test"},{"name":null,"email":"bob@example.test"}],)"
                  R"("inReplyTo":["<a@x>"],"references":["<r@x>","<a@x>"]})");

    // A blank body: an empty document, and the single line feed as text.
    auto blank = build_draft_email(plain_draft("  \n "), "drafts", identity());
    EXPECT_EQ(text_of(blank.at("bodyValues")),
              R"({"text":{"value":"\n"},"html":{"value":)" + json::quote(frame_head + frame_tail) + "}}");
    // Empty address and threading lists leave their members out altogether instead of sending
    // empty arrays.
    EXPECT_FALSE(blank.as_object().contains("to"));
    EXPECT_FALSE(blank.as_object().contains("inReplyTo"));
}

// The body tree grows by need: alternative alone, wrapped in related when there are pictures, and
// wrapped in mixed when there are files. With both, mixed is the outer one.
TEST(DraftEmail, HeaderAndBodyTreeShapes) {
    struct Case {
        ComposeMode mode;
        std::vector<DraftAttachment> attachments;
        const char* header;
        // A prefix of the written tree, compared with starts_with, so it shows the nesting down to
        // the alternative part and leaves the leaves to the checks after the loop.
        const char* tree;
    } cases[] = {
        {{ComposeMode::New{}}, {}, "v=1; mode=new", R"({"type":"multipart/alternative")"},
        {{ComposeMode::Forward{"M9"}},
         {picture("p1", "c1"), picture("p2", "c2")},
         "v=1; mode=forward; original=M9",
         R"({"type":"multipart/related","subParts":[{"type":"multipart/alternative")"},
        {{ComposeMode::New{}},
         {file("f1")},
         "v=1; mode=new",
         R"({"type":"multipart/mixed","subParts":[{"type":"multipart/alternative")"},
        {{ComposeMode::New{}},
         {file("f1"), picture("p1", "c1"), file("f2")},
         "v=1; mode=new",
         R"({"type":"multipart/mixed","subParts":[{"type":"multipart/related","subParts":[{"type":"multipart/alternative")"},
    };
    for (const auto& c : cases) {
        ComposeDraft draft = plain_draft("x");
        draft.mode = c.mode;
        draft.attachments = c.attachments;
        auto email = build_draft_email(draft, "d", identity());
        EXPECT_EQ(email.at("header:X-Dovrel-Draft:asText").as_string(), c.header);
        EXPECT_TRUE(text_of(email.at("bodyStructure")).starts_with(c.tree)) << text_of(email.at("bodyStructure"));
    }
    // Pictures and files keep the draft's order, each in its own multipart.
    ComposeDraft both = plain_draft("x");
    both.attachments = {file("f1"), picture("p1", "c1"), file("f2"), picture("p2", "c2")};
    const Json email = build_draft_email(both, "d", identity());
    const auto& mixed = email.at("bodyStructure").at("subParts").as_array();
    // Given f1, p1, f2, p2, mixed holds the related part, f1 and f2, and related holds the
    // alternative part, p1 and p2. That makes three in each.
    ASSERT_EQ(mixed.size(), 3u);
    EXPECT_EQ(text_of(mixed[1]),
              R"({"blobId":"f1","type":"application/pdf","name":"f1.pdf","disposition":"attachment"})");
    EXPECT_EQ(mixed[2].at("blobId").as_string(), "f2");
    const auto& related = mixed[0].at("subParts").as_array();
    ASSERT_EQ(related.size(), 3u);
    EXPECT_EQ(text_of(related[1]),
              R"({"blobId":"p1","type":"image/png","name":"p1.png","disposition":"inline","cid":"c1"})");
    EXPECT_EQ(related[2].at("cid").as_string(), "c2");
}

// Builds the same draft twice: plain, scheduled and with a receipt request, then formatted, held
// for a short time and created straight in Sent.
TEST(OutgoingEmail, MembersFollowTheDraftAndTiming) {
    ComposeDraft draft = plain_draft("Body");
    draft.cc = {{"c@example.test", std::nullopt}};
    draft.attachments = {picture("p1", "c1")};
    draft.request_receipt = true;
    // Plain text has no place to show a picture, so p1 becomes an ordinary attachment without its
    // content id. The time of a scheduled send becomes sentAt with the fraction cut: 14:05:07.9
    // gives 14:05:07. The receipt goes to the sender's own address.
    EXPECT_EQ(text_of(build_outgoing_email(draft, "drafts", true, identity(), hold_until("2026-03-09T14:05:07.9Z"))),
              R"({"mailboxIds":{"drafts":true},"keywords":{"$seen":true,"$draft":true},)"
              R"("from":[{"name":"Me Myself","email":"me@example.test"}],"subject":"Hello",)"
              R"("textBody":[{"partId":"text","type":"text/plain"}],"bodyValues":{"text":{"value":"Body\n"}},)"
              R"("sentAt":"2026-03-09T14:05:07Z","cc":[{"name":null,"email":"c@example.test"}],)"
              R"("header:Disposition-Notification-To:asAddresses":[{"name":null,"email":"me@example.test"}],)"
              R"("attachments":[{"blobId":"p1","type":"image/png","name":"p1.png","disposition":"attachment"}]})");

    ComposeDraft formatted = draft;
    formatted.plain_text = false;
    formatted.request_receipt = false;
    // With false the Email is not created as a draft, so it has $seen alone. Formatted text is
    // sent as htmlBody with the picture inline, and a hold given in seconds sets no sentAt.
    auto email = build_outgoing_email(formatted, "sent", false, identity(), hold_for(10));
    EXPECT_EQ(text_of(email.at("keywords")), R"({"$seen":true})");
    EXPECT_EQ(text_of(email.at("htmlBody")), R"([{"partId":"html","type":"text/html"}])");
    EXPECT_TRUE(email.at("bodyValues").at("html").at("value").as_string().starts_with(frame_head));
    EXPECT_EQ(email.at("attachments").at(0).at("disposition").as_string(), "inline");
    EXPECT_FALSE(email.as_object().contains("sentAt"));
    EXPECT_FALSE(email.as_object().contains("header:X-Dovrel-Draft:asText"));
    EXPECT_FALSE(email.as_object().contains("header:Disposition-Notification-To:asAddresses"));
    // Without an id in the draft the member is left out. One that is set goes out in an array and
    // without angle brackets, which is how JMAP writes message ids.
    EXPECT_FALSE(email.as_object().contains("messageId"));

    formatted.message_id = "t0k3n@example.test";
    EXPECT_EQ(text_of(build_outgoing_email(formatted, "sent", false, identity(), now()).at("messageId")),
              R"(["t0k3n@example.test"])");
}

// A Message-ID of our own for each send, right of its "@" the sender's domain when that can
// stand there.
TEST(OutgoingEmail, EachSendHasAMessageIdOfItsOwn) {
    // 32 lowercase hex digits, then everything after the "@" as the captured group that is
    // compared with the expected domain.
    const std::regex token("[0-9a-f]{32}@(.*)");
    // The domain is what follows the last "@", so "a@b@mail-1.example.test" gives
    // mail-1.example.test, and its letter case is kept. A domain that is missing, has an empty
    // label as in "example..test", or holds a space or angle bracket gives way to velmor-mail.
    for (auto [sender, domain] : {std::pair{"me@Example.test", "Example.test"},
                                  {"a@b@mail-1.example.test", "mail-1.example.test"},
                                  {"me", "velmor-mail"},
                                  {"me@", "velmor-mail"},
                                  {"me@exa mple.test", "velmor-mail"},
                                  {"me@.example.test", "velmor-mail"},
                                  {"me@example..test", "velmor-mail"},
                                  {"me@<x>", "velmor-mail"}}) {
        const std::string id = compose::new_message_id(sender);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(id, match, token)) << id;
        EXPECT_EQ(match[1], domain) << sender;
    }
    EXPECT_NE(compose::new_message_id("me@example.test"), compose::new_message_id("me@example.test"));
}

// Five seconds are added to a hold, so 0 gives "5" and 10 gives "15". The largest 32-bit value
// gives 4294967300, which shows that the sum is made in a wider type and does not wrap to 4.
TEST(FutureRelease, Parameters) {
    EXPECT_FALSE(future_release_params(now()));
    EXPECT_EQ(text_of(*future_release_params(hold_for(0))), R"({"HOLDFOR":"5"})");
    EXPECT_EQ(text_of(*future_release_params(hold_for(10))), R"({"HOLDFOR":"15"})");
    EXPECT_EQ(text_of(*future_release_params(hold_for(4294967295u))), R"({"HOLDFOR":"4294967300"})");
    // The time is converted to UTC and cut to whole seconds: 14:05:07.25 at +01:00 becomes
    // 13:05:07Z.
    EXPECT_EQ(text_of(*future_release_params(hold_until("2026-03-09T14:05:07.25+01:00"))),
              R"({"HOLDUNTIL":"2026-03-09T13:05:07Z"})");
}

// A code counts when it stands as a word between commas or white space, Unicode spaces included.
// Brackets and full stops around it are ignored, as in "(5.5.4).", but a colon is not, and a
// longer number such as 5.5.41 does not match.
TEST(StatusCodes, AreWholeWords) {
    struct Case {
        const char* text;
        bool mentioned;
    } cases[] = {
        {"550 5.5.4 not allowed", true},
        {"rejected (5.5.4).", true},
        {"code 5.5.4...", true},
        {"5.5.4", true},
        {"x,5.5.4,y", true},
        {"a\u30005.5.4\u00a0b", true},
        {"5.5.41 nope", false},
        {"5.5.4: nope", false},
        {"x5.5.4", false},
        {"", false},
        {"4.4.5 only", false},
    };
    for (const auto& c : cases) EXPECT_EQ(mentions_status_code(c.text, "5.5.4"), c.mentioned) << c.text;
}

// The table pins how strictly the state is read: the mailbox and the $draft keyword must both be
// JSON true, so "yes" and 1 do not count. Entries that are no objects or have another id are
// passed over, and an answer of the wrong shape means it is not a draft.
TEST(DraftTest, FirstMatchingEntryDecides) {
    struct Case {
        const char* answer;
        bool draft;
    } cases[] = {
        {R"({"list":[{"id":"M1","mailboxIds":{"d":true},"keywords":{"$draft":true}}]})", true},
        {R"({"list":[{"id":"M1","mailboxIds":{"d":true},"keywords":{"$draft":false}},)"
         R"({"id":"M1","mailboxIds":{"d":true},"keywords":{"$draft":true}}]})",
         false},
        {R"({"list":[5,{"id":"M2"},{"id":"M1","mailboxIds":{"d":true},"keywords":{"$draft":true}}]})", true},
        {R"({"list":[{"id":"M1","mailboxIds":{"sent":true},"keywords":{"$draft":true}}]})", false},
        {R"({"list":[{"id":"M1","mailboxIds":{"d":"yes"},"keywords":{"$draft":true}}]})", false},
        {R"({"list":[{"id":"M1","mailboxIds":{"d":true},"keywords":{"$draft":1}}]})", false},
        {R"({"list":{}})", false},
        {R"({})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_draft_in_drafts(*json::parse(c.answer), "M1", "d"), c.draft) << c.answer;
}

// Fixture around a fake server that keeps Emails and records requests. A test can set a script
// that sees the calls first: an array it returns is the answer, and nullopt leaves the request to
// the fake's own store. Tests use this to script a create or a query while the destroy that
// follows really changes the store.
class Outgoing : public ::testing::Test {
protected:
    // Declared before client, which is made from it: members are initialized in this order and
    // destroyed in reverse, so the server outlives the client.
    test::FakeJmapServer server;
    std::shared_ptr<JmapClient> client = test::client_for(server);

    // The mailbox ids equal their role names, which is why the tests pass "drafts" and "sent" as
    // ids. The composer jobs need an identity, as they fail with a missing one when the account
    // has none.
    void SetUp() override {
        client->session_username = "me@example.test";
        server.add_mailbox({"drafts", "Drafts", "drafts", "", 0});
        server.add_mailbox({"sent", "Sent", "sent", "", 0});
        server.add_identity({"I1", "Me", "me@example.test", "", ""});
    }
    // The defaults make an untouched draft: in Drafts and with $draft. Another mailbox or an empty
    // keyword set stands for a message that another client has moved or filed.
    void add_draft(std::string id, std::set<std::string> mailboxes = {"drafts"},
                   std::set<std::string> keywords = {"$draft"}) {
        test::FakeEmail e;
        e.id = std::move(id);
        e.mailbox_ids = std::move(mailboxes);
        e.keywords = std::move(keywords);
        server.add_email(e);
    }
    // Takes the latest recorded request, so it needs at least one and has to be read before the
    // next call to the server.
    std::string last_request() { return server.api_requests().back().body; }
    std::vector<std::string> methods(std::size_t request) {
        std::vector<std::string> names;
        for (const auto& call : server.api_calls().at(request)) names.emplace_back(call.at(0).as_string());
        return names;
    }
};

TEST_F(Outgoing, SavingADraftReplacesTheUntouchedPreviousOne) {
    ComposeDraft draft = plain_draft("one");
    auto first = save_draft(*client, draft, "drafts", identity());
    ASSERT_TRUE(first) << first.error().display();
    // Without a previous id the request is the create alone; there is no state to read and nothing
    // to destroy afterwards.
    EXPECT_EQ(last_request(),
              R"({"using":["urn:ietf:params:jmap:core","urn:ietf:params:jmap:mail","urn:ietf:params:jmap:submission"],)"
              R"("methodCalls":[["Email/set",{"accountId":"A1","create":{"d":)" +
                  text_of(build_draft_email(draft, "drafts", identity())) + "}},\"s\"]]}");

    draft.draft_id = first->id;
    auto second = save_draft(*client, draft, "drafts", identity());
    ASSERT_TRUE(second);
    // With a previous id, the state read travels in the same request as the create. The destroy
    // waits for both answers, so the old draft goes only after the new one is stored and the old
    // one was seen untouched.
    EXPECT_EQ(text_of(server.api_calls().at(1).at(1)), R"(["Email/get",{"accountId":"A1","ids":[")" + first->id +
                                                           R"("],"properties":["id","mailboxIds","keywords"]},"g"])");
    EXPECT_FALSE(server.email(first->id)) << "the saved draft replaced the previous one";
    EXPECT_TRUE(server.email(second->id));
    EXPECT_FALSE(second->previous_left);

    // Touched by another client: moved out of Drafts, or no longer a draft.
    add_draft("moved", {"inbox"});
    add_draft("filed", {"drafts"}, {});
    // "moved" fails the check by its mailbox and "filed" by its missing keyword. Both stay, and
    // previous_left stays false because they now belong to whoever changed them.
    for (const char* touched : {"moved", "filed"}) {
        draft.draft_id = touched;
        auto saved = save_draft(*client, draft, "drafts", identity());
        ASSERT_TRUE(saved);
        EXPECT_TRUE(server.email(touched)) << touched;
        EXPECT_FALSE(saved->previous_left) << "no longer a copy of this draft";
    }
}

TEST_F(Outgoing, SaveAnswerRules) {
    add_draft("old");
    ComposeDraft draft = plain_draft("x");
    draft.draft_id = "old";
    // Each row gives the scripted answer to the create, the result and whether the old draft
    // survives. An error without a type, and an answer with no entries at all, are both reported
    // as notCreated.
    struct Case {
        const char* answer;
        // The second field of SavedDraft, previous_left, is false when not given, so
        // SavedDraft{"N1", true} is a save that worked but left the old copy behind.
        std::expected<SavedDraft, JmapError> expected;
        bool old_kept;
    } cases[] = {
        // The server gave the old id back: nothing is destroyed.
        {R"([["Email/set",{"created":{"d":{"id":"old"}}},"s"],["Email/get",{"list":[{"id":"old","mailboxIds":{"drafts":true},"keywords":{"$draft":true}}]},"g"]])",
         SavedDraft{"old"}, true},
        {R"([["Email/set",{"notCreated":{"d":{}}},"s"],["Email/get",{"list":[]},"g"]])",
         std::unexpected(JmapError::refused("notCreated")), true},
        {R"([["Email/set",{"notCreated":{"d":{"type":"overQuota"}}},"s"]])",
         std::unexpected(JmapError::refused("overQuota")), true},
        {R"([["error",{"type":"serverFail"},"s"]])", std::unexpected(JmapError::refused("serverFail")), true},
        // A failed or missing state read leaves the old draft in place, and says so.
        {R"([["Email/set",{"created":{"d":{"id":"N1"}}},"s"],["error",{"type":"serverFail"},"g"]])",
         SavedDraft{"N1", true}, true},
        {R"([["Email/set",{"created":{"d":{"id":"N1"}}},"s"]])", SavedDraft{"N1", true}, true},
        {R"([])", std::unexpected(JmapError::refused("notCreated")), true},
    };
    for (const auto& c : cases) {
        server.set_script([&](const bj::array& calls) -> std::optional<bj::array> {
            // Just the request that creates is scripted. A destroy is also an Email/set and passes
            // through to the fake, so the check on "old" below sees what was really removed.
            if (calls.at(0).at(0).as_string() != "Email/set" || !calls.at(0).at(1).as_object().contains("create"))
                return std::nullopt;
            return json::parse(c.answer)->as_array();
        });
        EXPECT_EQ(save_draft(*client, draft, "drafts", identity()), c.expected) << c.answer;
        EXPECT_EQ(server.email("old").has_value(), c.old_kept) << c.answer;
    }
    // A destroy that fails still gives the new draft, and says the old one is left.
    server.set_script(nullptr);
    // With the script gone the fake answers by itself, and this makes its next change to "old"
    // fail: the create and the state read succeed, the destroy does not.
    server.fail_set("old", "serverFail");
    auto saved = save_draft(*client, draft, "drafts", identity());
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->previous_left);
    EXPECT_TRUE(server.email("old"));
}

TEST_F(Outgoing, DiscardRemovesOnlyAnUntouchedDraft) {
    add_draft("d1");
    add_draft("moved", {"inbox"});
    EXPECT_TRUE(discard_draft_if_unchanged(*client, "d1", "drafts"));
    EXPECT_FALSE(server.email("d1"));
    // True although nothing is removed: a message moved elsewhere is no longer this draft, so
    // there is nothing left to discard.
    EXPECT_TRUE(discard_draft_if_unchanged(*client, "moved", "drafts"));
    EXPECT_TRUE(server.email("moved"));
    const auto requests = server.api_requests().size();
    EXPECT_TRUE(discard_draft_if_unchanged(*client, "gone", "drafts"));
    // A draft the state read does not find needs no destroy, so the count rises by one and not by
    // two.
    EXPECT_EQ(server.api_requests().size(), requests + 1) << "only the state read";
}

// Copies are read by their marker: only untouched drafts saved under exactly this key go, never
// the one kept; a server without the header filter has every Drafts marker read instead.
TEST_F(Outgoing, StrayCopiesAreFoundByTheirKeyAndRemoved) {
    // All five are stored as plain drafts so that their survival can be checked. What the removal
    // learns about them comes from the scripted list below, where "touched" has lost its keyword.
    for (const char* id : {"c1", "named", "touched", "other", "unmarked"}) add_draft(id);
    const std::string list =
        R"({"list":[{"id":"c1","mailboxIds":{"drafts":true},"keywords":{"$draft":true},)"
        R"("header:X-Dovrel-Draft:asText":"v=1; mode=new; k=K1; body=markdown"},)"
        R"({"id":"named","mailboxIds":{"drafts":true},"keywords":{"$draft":true},"header:X-Dovrel-Draft:asText":"v=1; mode=new; k=K1"},)"
        R"({"id":"touched","mailboxIds":{"drafts":true},"keywords":{},"header:X-Dovrel-Draft:asText":"v=1; mode=new; k=K1"},)"
        R"({"id":"other","mailboxIds":{"drafts":true},"keywords":{"$draft":true},"header:X-Dovrel-Draft:asText":"v=1; mode=new; k=K12"},)"
        R"({"id":"unmarked","mailboxIds":{"drafts":true},"keywords":{"$draft":true},"header:X-Dovrel-Draft:asText":null}]})";
    for (bool filter_refused : {false, true}) {
        SCOPED_TRACE(filter_refused ? "filter refused" : "header filter");
        std::vector<std::string> filters;
        // The query is answered with all five whatever the filter says, so the choice among them
        // has to come from the marker and the state. The destroy passes through to the store.
        server.set_script([&](const bj::array& calls) -> std::optional<bj::array> {
            if (calls.at(0).at(0).as_string() != "Email/query") return std::nullopt;
            const bj::value& filter = calls.at(0).at(1).at("filter");
            filters.push_back(text_of(filter));
            // Refuses just the combined filter. The plain inMailbox filter of the second try has
            // no operator and is answered, which is what the two recorded filters show.
            if (filter_refused && filter.as_object().contains("operator"))
                return json::parse(R"([["error",{"type":"unsupportedFilter"},"q"]])")->as_array();
            return json::parse(R"([["Email/query",{"ids":["c1","named","touched","other","unmarked"]},"q"],)"
                               R"(["Email/get",)" +
                               list + R"(,"g"]])")
                ->as_array();
        });
        // One copy goes: c1, whose key is followed by another field. "named" is the one to keep,
        // "touched" is no draft, "unmarked" has no key, and "other" has K12, which a text search
        // for k=K1 would also find.
        EXPECT_EQ(remove_draft_copies(*client, "drafts", "K1", "named"), 1u);
        const std::string both = R"({"operator":"AND","conditions":[{"inMailbox":"drafts"},)"
                                 R"({"header":["X-Dovrel-Draft","k=K1"]}]})";
        if (filter_refused) EXPECT_EQ(filters, (std::vector<std::string>{both, R"({"inMailbox":"drafts"})"}));
        else EXPECT_EQ(filters, std::vector<std::string>{both});
        EXPECT_FALSE(server.email("c1"));
        for (const char* kept : {"named", "touched", "other", "unmarked"}) EXPECT_TRUE(server.email(kept)) << kept;
        // Put back for the second pass, which expects to remove it again.
        add_draft("c1");
    }
}

// After sign-in, of each key's untouched copies in Drafts all but the newest go: the highest
// save first, then the latest arrival; copies nothing tells apart all stay.
TEST_F(Outgoing, StrayCopiesOfEveryKeyAreFoundAllButTheNewest) {
    // Rows for each way of choosing. Of key A, a3 stays for its n=3 although it arrived first, so
    // a1 and a2 go. Key C has no numbers, so the later arrival stays. The two of D are equal in
    // both and stay. The unkeyed ones are not taken as copies of each other.
    struct Copy {
        const char* id;
        const char* marker;
        const char* received;
        // False leaves out $draft. That takes e-touched out of the comparison, so e2 is the one
        // copy of its key and nothing of E goes.
        bool draft = true;
    } copies[] = {
        {"a1", "v=1; mode=new; k=A; n=1", "2026-12-19T04:00:09Z"},
        {"a3", "v=1; mode=new; k=A; n=3", "2026-12-19T04:00:01Z"},
        {"a2", "v=1; mode=new; k=A; n=2; body=markdown", "2026-12-19T04:00:05Z"},
        {"b1", "v=1; mode=new; k=B; n=1", "2026-12-19T04:00:00Z"},
        {"c-old", "v=1; mode=new; k=C", "2026-12-19T04:00:00Z"},
        {"c-new", "v=1; mode=new; k=C", "2026-12-19T04:00:04Z"},
        {"d1", "v=1; mode=new; k=D", "2026-12-19T04:00:00Z"},
        {"d2", "v=1; mode=new; k=D", "2026-12-19T04:00:00Z"},
        {"e-touched", "v=1; mode=new; k=E; n=1", "2026-12-19T04:00:00Z", false},
        {"e2", "v=1; mode=new; k=E; n=2", "2026-12-19T04:00:00Z"},
        {"unkeyed1", "v=1; mode=new", "2026-12-19T04:00:00Z"},
        {"unkeyed2", "v=1; mode=new", "2026-12-19T04:00:01Z"},
    };
    bj::array list;
    for (const auto& copy : copies) {
        bj::object keywords;
        if (copy.draft) keywords["$draft"] = true;
        list.push_back(bj::object{{"id", copy.id},
                                  {"mailboxIds", bj::object{{"drafts", true}}},
                                  {"keywords", keywords},
                                  {"receivedAt", copy.received},
                                  {"header:X-Dovrel-Draft:asText", copy.marker}});
    }
    // Answers whatever is asked with the same list. stray_draft_copies() reports ids and leaves
    // removing them to its caller, so no request needs the store here.
    server.set_script([&](const bj::array&) -> std::optional<bj::array> {
        return bj::array{bj::array{"Email/query", bj::object{{"ids", bj::array{}}}, "q"},
                         bj::array{"Email/get", bj::object{{"list", list}}, "g"}};
    });
    auto stray = stray_draft_copies(*client, "drafts");
    ASSERT_TRUE(stray) << stray.error().display();
    // The order of the result is not part of the rule, so it is sorted before the comparison.
    std::ranges::sort(*stray);
    EXPECT_EQ(*stray, (std::vector<std::string>{"a1", "a2", "c-old"}));
    // One request reads the newest state of Drafts without a header filter, because all keys are
    // wanted at once. The receivedAt property is asked for as the second criterion after the save
    // number.
    EXPECT_EQ(text_of(server.api_calls().back()),
              R"([["Email/query",{"accountId":"A1","filter":{"inMailbox":"drafts"},"limit":1000},"q"],)"
              R"(["Email/get",{"accountId":"A1","#ids":{"resultOf":"q","name":"Email/query","path":"/ids"},)"
              R"("properties":["id","mailboxIds","keywords","receivedAt","header:X-Dovrel-Draft:asText"]},"g"]])");
}

// The copies an open composer names stay, whatever their age; the rest of the strays go.
TEST_F(Outgoing, StrayCopiesGoButNeverOneAnOpenComposerNames) {
    for (const char* id : {"old", "older", "newest"}) add_draft(id);
    server.set_script([&](const bj::array& calls) -> std::optional<bj::array> {
        // Just the search is scripted; the destroy reaches the stored drafts added above.
        if (calls.at(0).at(0).as_string() != "Email/query") return std::nullopt;
        bj::array list;
        // All three share the key K, and "newest" has the highest save number. By that alone both
        // "older" and "old" would go.
        for (auto [id, n] : {std::pair{"older", 1}, {"old", 2}, {"newest", 3}})
            list.push_back(bj::object{{"id", id},
                                      {"mailboxIds", bj::object{{"drafts", true}}},
                                      {"keywords", bj::object{{"$draft", true}}},
                                      {"header:X-Dovrel-Draft:asText", "v=1; mode=new; k=K; n=" + std::to_string(n)}});
        return bj::array{bj::array{"Email/query", bj::object{}, "q"}, bj::array{"Email/get", {{"list", list}}, "g"}};
    });
    auto open = std::make_shared<DraftSlot>();
    open->draft_id = "old";
    // The second slot has no draft id, as a composer has before its first save, and must neither
    // protect nor break anything.
    const std::vector<std::shared_ptr<DraftSlot>> slots{open, std::make_shared<DraftSlot>()};
    // One and not two: "old" is a stray by its number, but the open slot names it, and removing it
    // would take the draft from under that composer.
    EXPECT_EQ(composer_send::remove_stray_copies(*client, "drafts", slots), 1u);
    EXPECT_FALSE(server.email("older"));
    EXPECT_TRUE(server.email("old")) << "an open composer names it";
    EXPECT_TRUE(server.email("newest"));
}

// A send whose answer was lost is looked for by its Message-ID among the newest of Sent and of
// Drafts: in Sent it was sent; still a draft, its submission was refused and the copy goes.
TEST_F(Outgoing, AnUncertainSendIsFoundInSentByItsMessageId) {
    // sent_list and drafts_list are put into the answers as raw JSON. found is empty when the
    // message is not in Sent, and destroyed lists what the search then removed from Drafts.
    struct Case {
        const char* what;
        const char* sent_list;
        const char* drafts_list;
        std::optional<std::string> found;
        std::vector<std::string> destroyed;
    } cases[] = {
        {"in Sent",
         R"([{"id":"x","mailboxIds":{"sent":true},"messageId":["other@x"]},)"
         R"({"id":"E7","mailboxIds":{"sent":true},"messageId":["m1@example.test"]}])",
         R"([])",
         "E7",
         {}},
        {"a draft still",
         R"([{"id":"x","mailboxIds":{"sent":true},"messageId":["other@x"]}])",
         R"([{"id":"autosaved","mailboxIds":{"drafts":true},"keywords":{"$draft":true},"messageId":["d@x"]},)"
         R"({"id":"E8","mailboxIds":{"drafts":true},"keywords":{"$draft":true},"messageId":["m1@example.test"]}])",
         std::nullopt,
         {"E8"}},
        {"nowhere",
         R"([])",
         R"([{"id":"moved","mailboxIds":{"inbox":true},"messageId":["m1@example.test"]}])",
         std::nullopt,
         {}},
        {"a list of the wrong shape", R"({"id":"E7"})", R"(7)", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> destroyed;
        server.set_script([&](const bj::array& calls) -> std::optional<bj::array> {
            const auto& method = calls.at(0).at(0).as_string();
            // Notes the ids and then lets the fake answer, so that the request still gets a
            // regular reply.
            if (method == "Email/set") {
                for (const auto& id : calls.at(0).at(1).at("destroy").as_array())
                    destroyed.emplace_back(id.as_string());
                return std::nullopt;
            }
            if (method != "Email/query") return std::nullopt;
            // Both searches share one request, and their answers are told apart by the call ids: q
            // and g for Sent, q-2 and g-2 for Drafts.
            return json::parse(std::string(R"([["Email/query",{"ids":[]},"q"],["Email/get",{"list":)") + c.sent_list +
                               R"(},"g"],["Email/query",{"ids":[]},"q-2"],["Email/get",{"list":)" + c.drafts_list +
                               R"(},"g-2"]])")
                ->as_array();
        });
        auto found = find_sent_message(*client, "m1@example.test", "sent", "drafts");
        ASSERT_TRUE(found) << c.what << ": " << found.error().display();
        EXPECT_EQ(*found, c.found) << c.what;
        EXPECT_EQ(destroyed, c.destroyed) << c.what;
    }
    const auto requests = server.api_calls();
    // The first request of the first case. The newest 100 of each mailbox are read with their
    // messageId and compared by the client, so a message with more than that above it would not be
    // found.
    EXPECT_EQ(text_of(requests.front()),
              R"([["Email/query",{"accountId":"A1","filter":{"inMailbox":"sent"},)"
              R"("sort":[{"property":"receivedAt","isAscending":false}],"limit":100},"q"],)"
              R"(["Email/get",{"accountId":"A1","#ids":{"resultOf":"q","name":"Email/query","path":"/ids"},)"
              R"("properties":["id","messageId","mailboxIds","keywords"]},"g"],)"
              R"(["Email/query",{"accountId":"A1","filter":{"inMailbox":"drafts"},)"
              R"("sort":[{"property":"receivedAt","isAscending":false}],"limit":100},"q-2"],)"
              R"(["Email/get",{"accountId":"A1","#ids":{"resultOf":"q-2","name":"Email/query","path":"/ids"},)"
              R"("properties":["id","messageId","mailboxIds","keywords"]},"g-2"]])");
    // An error has to come back as an error. An empty result would tell the caller that the
    // message is not in Sent, which a failed search cannot know.
    server.set_script([](const bj::array&) -> std::optional<bj::array> {
        return json::parse(R"([["error",{"type":"serverFail"},"q"]])")->as_array();
    });
    EXPECT_FALSE(find_sent_message(*client, "m1@example.test", "sent", "drafts")) << "a failure is not an answer";
}

// The members a stored draft has on the server, made to exercise the reading: the own address in
// other letter case, a hidden recipient without a name, text with trailing space and an attachment
// without a name.
bj::object draft_json(std::string_view header) {
    return {{"from", bj::array{bj::object{{"name", "Me"}, {"email", "ME@Example.Test"}}}},
            {"to", bj::array{bj::object{{"name", "Ann"}, {"email", "ann@example.test"}}}},
            {"bcc", bj::array{bj::object{{"name", nullptr}, {"email", "hidden@example.test"}}}},
            {"textBody", bj::array{bj::object{{"partId", "1"}, {"type", "text/plain"}}}},
            {"bodyValues", bj::object{{"1", bj::object{{"value", "Draft text  \n\n"}, {"isTruncated", false}}}}},
            {"attachments",
             bj::array{bj::object{{"partId", "2"}, {"blobId", "G1"}, {"type", "application/pdf"}, {"size", 3}}}},
            {"header:X-Dovrel-Draft:asText", header}};
}

TEST_F(Outgoing, OpeningADraftRestoresItsThreading) {
    test::FakeEmail original;
    original.id = "orig";
    // The original has no references but an inReplyTo. The thread is then built from that and its
    // own id, which gives <p@x> followed by <o@x>.
    original.extra = {{"messageId", bj::array{"<o@x>"}}, {"references", nullptr}, {"inReplyTo", bj::array{"<p@x>"}}};
    server.add_email(original);
    // A reply restores both headers, a forward the references alone, and replyAll opens as a
    // Reply. When the original is gone, or the marker is absent or of another version, the draft
    // opens as a new message.
    struct Case {
        const char* header;
        ComposeMode mode;
        std::vector<std::string> in_reply_to;
        std::vector<std::string> references;
        // Two when the marker names an original, since it is read in a request of its own, even if
        // it turns out to be deleted. One when there is nothing to look up.
        std::size_t requests;
        bool plain_text;  // the marker's mode; a draft without one opens formatted
    } cases[] = {
        {"v=1; mode=reply; original=orig", {ComposeMode::Reply{"orig"}}, {"<o@x>"}, {"<p@x>", "<o@x>"}, 2, true},
        {"v=1; mode=replyAll; original=orig", {ComposeMode::Reply{"orig"}}, {"<o@x>"}, {"<p@x>", "<o@x>"}, 2, true},
        {"v=1; mode=forward; original=orig; body=markdown", {ComposeMode::Forward{"orig"}}, {}, {"<o@x>"}, 2, false},
        {"v=1; mode=reply; original=deleted", {ComposeMode::New{}}, {}, {}, 2, true},
        {"v=2; mode=new", {ComposeMode::New{}}, {}, {}, 1, false},
        {"", {ComposeMode::New{}}, {}, {}, 1, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        test::FakeEmail e;
        e.id = "D" + std::to_string(++n);
        e.subject = "Draft subject";
        e.mailbox_ids = {"drafts"};
        e.keywords = {"$draft"};
        e.extra = draft_json(c.header);
        server.add_email(e);
        // Counted anew for each case because the server's record grows through the loop.
        const auto before = server.api_requests().size();
        auto opened = open_draft(*client, e.id, "drafts");
        ASSERT_TRUE(opened) << c.header << ": " << opened.error().display();
        EXPECT_EQ(opened->mode, c.mode) << c.header;
        EXPECT_EQ(opened->in_reply_to, c.in_reply_to) << c.header;
        EXPECT_EQ(opened->references, c.references) << c.header;
        EXPECT_EQ(opened->plain_text, c.plain_text) << c.header;
        EXPECT_EQ(server.api_requests().size() - before, c.requests) << c.header;
    }
    auto opened = open_draft(*client, "D1", "drafts");
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->subject, "Draft subject");
    // Saving ends the text with a line feed, and opening trims trailing white space, so a draft
    // can go through both any number of times without growing.
    EXPECT_EQ(opened->body, "Draft text");
    EXPECT_EQ(opened->to, (std::vector<model::EmailAddress>{{"ann@example.test", "Ann"}}));
    EXPECT_EQ(opened->bcc, (std::vector<model::EmailAddress>{{"hidden@example.test", std::nullopt}}));
    // The stored part has no name, so "attachment" is put in its place; without a cid it opens as
    // a file and not as a picture.
    EXPECT_EQ(opened->attachments,
              (std::vector<DraftAttachment>{{"G1", "attachment", "application/pdf", std::nullopt, 3}}));
    EXPECT_EQ(opened->draft_id, "D1");
    EXPECT_FALSE(opened->from_address) << "the own address in another letter case";
    const auto calls = server.api_calls();
    // D1 is a reply, so opening it made two requests: the draft, then its original. The draft's
    // read is therefore the last but one.
    EXPECT_EQ(text_of(calls.at(calls.size() - 2).at(0)),
              R"(["Email/get",{"accountId":"A1","ids":["D1"],"properties":["id","threadId","mailboxIds","keywords",)"
              R"("from","to","cc","replyTo","subject","preview","receivedAt","sentAt","messageId","references",)"
              R"("hasAttachment","textBody","htmlBody","bodyValues","attachments","header:List-Unsubscribe:all",)"
              R"("header:List-Unsubscribe-Post:all","header:Authentication-Results:all","header:DKIM-Signature:all",)"
              R"("header:Disposition-Notification-To:asRaw","bcc","header:X-Dovrel-Draft:asText"],)"
              R"("bodyProperties":["partId","blobId","size","name","type","charset","disposition","cid"],)"
              R"("fetchTextBodyValues":true,"maxBodyValueBytes":2097152},"g"])");
}

TEST_F(Outgoing, OpeningRefusesWhatIsNotAnEditableDraft) {
    test::FakeEmail elsewhere;
    elsewhere.id = "inbox-mail";
    elsewhere.mailbox_ids = {"inbox"};
    elsewhere.keywords = {"$draft"};
    server.add_email(elsewhere);
    test::FakeEmail big;
    big.id = "big";
    big.mailbox_ids = {"drafts"};
    big.keywords = {"$draft"};
    big.extra = draft_json("v=1; mode=new");
    // A body value marked as truncated is cut short. Opening it would let the next save replace
    // the whole text with the part that was read, so the draft is refused as tooLarge.
    big.extra["bodyValues"] = bj::object{{"1", bj::object{{"value", "cut"}, {"isTruncated", true}}}};
    server.add_email(big);
    test::FakeEmail from_other;
    from_other.id = "other";
    from_other.mailbox_ids = {"drafts"};
    from_other.keywords = {"$draft"};
    from_other.extra = draft_json("v=1; mode=new");
    from_other.extra["from"] = bj::array{bj::object{{"name", nullptr}, {"email", "alias@example.test"}}};
    server.add_email(from_other);

    EXPECT_EQ(open_draft(*client, "inbox-mail", "drafts").error(), JmapError::refused("notADraft"));
    EXPECT_EQ(open_draft(*client, "nope", "drafts").error(), JmapError::refused("notFound"));
    EXPECT_EQ(open_draft(*client, "big", "drafts").error(), JmapError::refused("tooLarge"));
    // A sender other than the account's own address is kept in from_address. For the own address
    // the field stays empty, as the test above shows.
    EXPECT_EQ(open_draft(*client, "other", "drafts")->from_address, "alias@example.test");
}

// The answer of one send request: the Email created, then the submission's part.
bj::array send_answer(std::string submission, std::string extra = "") {
    // Both arguments are spliced in as raw JSON: submission is the arguments object of
    // EmailSubmission/set, and extra has to start with a comma because it follows the second entry
    // of the array.
    return json::parse(R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],["EmailSubmission/set",)" + submission +
                       R"(,"s"])" + extra + "]")
        ->as_array();
}

TEST_F(Outgoing, SendRequestIsTheEmailAndItsSubmission) {
    server.set_script([](const bj::array&) { return send_answer(R"({"created":{"send":{"id":"S1"}}})"); });
    ComposeDraft draft = plain_draft("Hi");
    draft.to = {{"Ann@Example.Test", std::nullopt}};
    draft.cc = {{"ann@example.test", std::nullopt}, {"bob@example.test", std::nullopt}};
    draft.bcc = {{"BOB@example.test", std::nullopt}};
    // Mailbox ids with characters that need escaping in a JMAP patch path: "~" becomes "~0" and
    // "/" becomes "~1". So "dr~1/x" is written dr~01~1x and "se/nt" is written se~1nt, while the
    // create uses the plain id.
    const std::optional<std::string> drafts = "dr~1/x";
    auto sent = send_message(*client, draft, drafts, "se/nt", identity(), hold_for(10));
    ASSERT_TRUE(sent) << sent.error().display();
    EXPECT_EQ(*sent, (SendOutcome{"E1", "S1"}));
    // The submission refers to the Email by its creation id, "#draft", as the real id is not known
    // yet. The envelope is there to carry HOLDFOR, and the patch moves the message to Sent and
    // takes off $draft once the submission is made.
    EXPECT_EQ(
        last_request(),
        R"({"using":["urn:ietf:params:jmap:core","urn:ietf:params:jmap:mail","urn:ietf:params:jmap:submission"],)"
        R"("methodCalls":[["Email/set",{"accountId":"A1","create":{"draft":)" +
            text_of(build_outgoing_email(draft, "dr~1/x", true, identity(), hold_for(10))) +
            R"(}},"c"],["EmailSubmission/set",{"accountId":"A1","create":{"send":{"identityId":"I1","emailId":"#draft",)"
            R"("envelope":{"mailFrom":{"email":"me@example.test","parameters":{"HOLDFOR":"15"}},)"
            R"("rcptTo":[{"email":"Ann@Example.Test","parameters":null},{"email":"bob@example.test","parameters":null}]}}},)"
            R"("onSuccessUpdateEmail":{"#send":{"mailboxIds/dr~01~1x":null,"mailboxIds/se~1nt":true,"keywords/$draft":null}}},"s"]]})");

    // Without Drafts: created in Sent, no move, and a send now has no envelope nor undo id.
    auto direct = send_message(*client, draft, std::nullopt, "sent", identity(), now());
    ASSERT_TRUE(direct);
    // The scripted answer still names S1, but a message that goes at once cannot be called off, so
    // the id is not passed on.
    EXPECT_EQ(*direct, (SendOutcome{"E1", std::nullopt}));
    auto calls = server.api_calls().back();
    EXPECT_EQ(text_of(calls.at(0).at(1).at("create").at("draft").at("keywords")), R"({"$seen":true})");
    EXPECT_EQ(text_of(calls.at(1).at(1)),
              R"({"accountId":"A1","create":{"send":{"identityId":"I1","emailId":"#draft"}}})");
}

// The rules for reading a send's answer. A clear refusal is not_sent. An answer that cannot be
// read, or has no word on the submission, is outcome_unknown, because the message may have gone.
// What follows a created submission does not change its success.
TEST_F(Outgoing, SendAnswerRules) {
    add_draft("E1");
    struct Case {
        std::optional<Answer> raw;  // instead of a scripted answer
        std::string answer;
        // The same refusal means different things by timing. For a set time, 4.4.5 gives
        // dailyLimit even beside 5.5.4, 5.5.4 with FutureRelease in the text gives
        // scheduleUnsupported, and 5.5.4 alone gives scheduleTooFar. For a send at once the
        // server's own error type is kept.
        SendTiming timing;
        std::expected<SendOutcome, JmapError> expected;
        // True when the submission is listed under notCreated: the Email made for it would
        // otherwise stay in Drafts as a second copy. When the outcome is unknown the Email has to
        // stay, as it may be the sent message.
        bool email_destroyed;
    } cases[] = {
        {Answer::text(500, "oops"), "", hold_for(10), std::unexpected(JmapError::outcome_unknown()), false},
        {Answer::text(200, "not json"), "", now(), std::unexpected(JmapError::outcome_unknown()), false},
        {Answer::text(401, "no"), "", now(), std::unexpected(JmapError::unauthorized()), false},
        {std::nullopt,
         R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],["error",{"type":"forbiddenFrom"},"s"]])", now(),
         std::unexpected(JmapError::not_sent("forbiddenFrom")), false},
        {std::nullopt, R"([["Email/set",{"notCreated":{"draft":{}}},"c"],["EmailSubmission/set",{},"s"]])", now(),
         std::unexpected(JmapError::not_sent("notCreated")), false},
        {std::nullopt, R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"]])", now(),
         std::unexpected(JmapError::outcome_unknown()), false},
        {std::nullopt,
         R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],["EmailSubmission/set",{"created":{"send":true}},"s"]])",
         hold_for(5), SendOutcome{"E1", std::nullopt}, false},
        {std::nullopt,
         R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],["EmailSubmission/set",{"created":{"send":{"id":"S1"}}},"s"]])",
         now(), SendOutcome{"E1", std::nullopt}, false},
        // The server's answer for the move to Sent comes after the submission was made.
        {std::nullopt,
         R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],["EmailSubmission/set",{"created":{"send":{"id":"S1"}}},"s"],["error",{"type":"serverFail"},"s"]])",
         hold_for(5), SendOutcome{"E1", "S1"}, false},
        {std::nullopt,
         R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],["EmailSubmission/set",{"notCreated":{"send":{}}},"s"]])",
         now(), std::unexpected(JmapError::not_sent("notCreated")), true},
        {std::nullopt,
         R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],["EmailSubmission/set",{"notCreated":{"send":{"type":"forbiddenMailFrom","description":"5.5.4 and 4.4.5"}}},"s"]])",
         hold_until("2030-01-01T00:00:00Z"), std::unexpected(JmapError::not_sent("dailyLimit")), true},
        {std::nullopt,
         R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],["EmailSubmission/set",{"notCreated":{"send":{"type":"forbiddenMailFrom","description":"550 5.5.4 no FutureRelease"}}},"s"]])",
         hold_until("2030-01-01T00:00:00Z"), std::unexpected(JmapError::not_sent("scheduleUnsupported")), true},
        {std::nullopt,
         R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],["EmailSubmission/set",{"notCreated":{"send":{"type":"forbiddenMailFrom","description":"(5.5.4)."}}},"s"]])",
         hold_until("2030-01-01T00:00:00Z"), std::unexpected(JmapError::not_sent("scheduleTooFar")), true},
        {std::nullopt,
         R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],["EmailSubmission/set",{"notCreated":{"send":{"type":"forbiddenMailFrom","description":"5.5.4"}}},"s"]])",
         now(), std::unexpected(JmapError::not_sent("forbiddenMailFrom")), true},
        {std::nullopt,
         R"([["Email/set",{"created":{"draft":{"id":"E1"}}},"c"],["EmailSubmission/set",{"notCreated":{"send":{"type":"forbiddenMailFrom","description":"no code"}}},"s"]])",
         hold_for(5), std::unexpected(JmapError::not_sent("forbiddenMailFrom")), true},
    };
    for (const auto& c : cases) {
        // A case that destroyed E1 would leave nothing for the next one to check, so it is added
        // again.
        if (!server.email("E1")) add_draft("E1");
        // A queued raw answer is used up by the next API request, ahead of the script, so rows
        // with raw leave answer empty.
        if (c.raw) server.queue_api_answer(*c.raw);
        server.set_script([&](const bj::array& calls) -> std::optional<bj::array> {
            // Leaves the clean-up of a refused send to the fake, whose store then shows whether E1
            // was destroyed.
            if (calls.at(0).at(0).as_string() != "Email/set" || !calls.at(0).at(1).as_object().contains("create"))
                return std::nullopt;
            return json::parse(c.answer)->as_array();
        });
        EXPECT_EQ(send_message(*client, plain_draft("x"), "drafts", "sent", identity(), c.timing), c.expected)
            << c.answer;
        EXPECT_EQ(!server.email("E1"), c.email_destroyed) << c.answer;
    }
}

// Only a request that left may have been acted on: a refused connection is not sent, an
// answer lost after the request went out leaves it uncertain.
TEST_F(Outgoing, ASendWhoseRequestNeverLeftIsNotSent) {
    std::uint16_t closed_port;
    {
        // Opened to get a free port and closed again at the end of the block, so that a connection
        // to it is refused.
        test::HttpServer gone;
        closed_port = gone.port();
    }
    // Forwards to the working fake server, so the request is received and acted on, and just the
    // answer is lost.
    test::FaultProxy losing("127.0.0.1", server.http().port());
    losing.set_rule([](const test::RecordedRequest&) { return test::Fault::DropAnswer; });
    const struct {
        std::string address;
        std::expected<SendOutcome, JmapError> expected;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", std::unexpected(JmapError::not_sent("unreachable"))},
        {losing.url("/"), std::unexpected(JmapError::outcome_unknown())},
    };
    for (const auto& c : cases) {
        auto other = test::client_for(server);
        // The client is made for the working server and then pointed at the case's address; a
        // fresh one per case keeps the two from sharing anything.
        other->server_url = *normalize_server(c.address);
        EXPECT_EQ(send_message(*other, plain_draft("x"), "drafts", "sent", identity(), now()), c.expected) << c.address;
    }
    // The lost send went out once. A second drop would mean that it had been tried again, which
    // could deliver the message twice.
    EXPECT_EQ(losing.dropped(), 1u);
}

// A short hold serves calling a send back, so when the server refuses it with 5.5.4 the message
// goes without one. A refused set time is different: sending at once would go against the time
// chosen, and the table above expects an error there.
TEST_F(Outgoing, RefusedHoldIsSentOnceMoreAtOnce) {
    // The Email of the refused first try is destroyed before or after the second; with E1 in the
    // store that request finds something to remove.
    add_draft("E1");
    int sends = 0;
    server.set_script([&](const bj::array& calls) -> std::optional<bj::array> {
        if (calls.at(0).at(0).as_string() != "Email/set" || !calls.at(0).at(1).as_object().contains("create"))
            return std::nullopt;
        if (++sends == 1)
            return send_answer(
                R"({"notCreated":{"send":{"type":"forbiddenMailFrom","description":"550 5.5.4 HOLDFOR"}}})");
        return send_answer(R"({"created":{"send":{"id":"S2"}}})");
    });
    auto sent = send_message(*client, plain_draft("x"), "drafts", "sent", identity(), hold_for(10));
    ASSERT_TRUE(sent) << sent.error().display();
    // The second submission got the id S2, but it had no hold and cannot be called off, so the
    // outcome has none.
    EXPECT_EQ(*sent, (SendOutcome{"E1", std::nullopt}));
    EXPECT_EQ(sends, 2);
    // The latest request is the second send. Without an envelope there is no HOLDFOR, so the
    // server cannot refuse it for the same reason.
    EXPECT_FALSE(server.api_calls().back().at(1).at(1).at("create").at("send").as_object().contains("envelope"));
}

// Told apart by creation id: a save creates "d", a send creates "draft". The check for create
// comes first because an Email/set that destroys has no such member and at() would throw.
bool is_draft_save(const bj::array& calls) {
    return calls.at(0).at(0).as_string() == "Email/set" && calls.at(0).at(1).as_object().contains("create") &&
           calls.at(0).at(1).at("create").as_object().contains("d");
}

// A skipped save is a success without an id; a failed one is an error and does not count as
// skipped.
bool skipped(const std::expected<std::optional<std::string>, JmapError>& save) { return save && !*save; }

// Tests of the jobs that share a DraftSlot. The slot holds the id of the stored draft, the
// generation last saved and whether the composer is done, and the jobs read and change it so that
// a late save cannot undo a newer one or bring back a sent message.
class ComposerJobs : public Outgoing {
protected:
    DraftSlot slot;

    std::size_t saves() {
        std::size_t n = 0;
        // Goes through the record of the whole test, so a test that needs the saves of one step
        // takes the difference of two counts.
        for (const auto& calls : server.api_calls()) n += is_draft_save(calls);
        return n;
    }
    std::size_t sends() { return test::count_sends(server); }
    // Sends are answered here: sent, or refused.
    void answer_sends(bool succeed) { server.set_script(test::answer_sends(succeed ? "" : "tooManyRecipients")); }
};

TEST_F(ComposerJobs, SavesStoredOutOfOrderKeepTheNewerGeneration) {
    // Numbers are drawn when a save is asked for and not when it is stored. That is what lets the
    // slot tell that a save arriving late is the older one.
    const auto first = slot.draw_generation();
    const auto second = slot.draw_generation();
    EXPECT_EQ(std::pair(first, second), std::pair(std::uint64_t{1}, std::uint64_t{2}));
    auto newer = save_composer_draft(slot, *client, plain_draft("newer"), "drafts", second);
    ASSERT_TRUE(newer && *newer);
    // Generation 1 comes after 2 was stored, so it is skipped without a create. The count of one
    // save and the unchanged draft id below confirm it.
    EXPECT_TRUE(skipped(save_composer_draft(slot, *client, plain_draft("older"), "drafts", first)));
    EXPECT_EQ(saves(), 1u);
    EXPECT_EQ(slot.draft_id, **newer);
    EXPECT_EQ(slot.saved_generation, second);

    // The same generation again is saved, and replaces the draft.
    auto again = save_composer_draft(slot, *client, plain_draft("newer, edited"), "drafts", second);
    ASSERT_TRUE(again && *again);
    EXPECT_FALSE(server.email(**newer));
    EXPECT_EQ(slot.draft_id, **again);
}

// Holds a send at the server while a save starts, then lets it end both ways. After a successful
// send the waiting save must do nothing, or the sent message would come back as a draft; after a
// failed one it must store the text.
TEST_F(ComposerJobs, SaveBehindASendWaitsForItAndFollowsItsOutcome) {
    for (bool send_succeeds : {true, false}) {
        // A fresh slot for each pass, hiding the fixture's: the first pass ends with a closed slot
        // that would skip the save of the second.
        DraftSlot slot;
        // send_arrived tells the test that the send has reached the server, and release_send keeps
        // its answer back until the save is waiting. Both are used once, so each pass needs new
        // ones.
        std::latch send_arrived(1), release_send(1);
        server.set_script([&](const bj::array& calls) -> std::optional<bj::array> {
            // Other requests are let through while the send is held, among them the identity fetch
            // that the test waits for below.
            if (!test::is_send(calls)) return std::nullopt;
            send_arrived.count_down();
            release_send.wait();
            return send_answer(send_succeeds ? R"({"created":{"send":{"id":"S1"}}})"
                                             : R"({"notCreated":{"send":{"type":"tooManyRecipients"}}})");
        });
        const auto saves_before = saves();
        std::thread sender(
            [&] { (void)send_composer_message(slot, *client, plain_draft("x"), nullptr, now(), "drafts", "sent"); });
        // Without this wait the save could take the slot first and be stored before the send, and
        // the test would no longer show what it is about.
        send_arrived.wait();
        // With the cached identities dropped, the save's identity fetch goes out; it then
        // waits for the slot.
        {
            // The cache is shared with the sender's thread, so it is cleared under its mutex. The
            // emptied list makes the save send one request before it needs the slot, a sign from
            // outside that it is under way.
            std::lock_guard lock(client->identity_mutex);
            client->identity_cache.list.reset();
        }
        // Read before the saver starts, so that seen + 1 can be no other than a request made after
        // this point.
        const auto seen = server.http().request_count();
        std::optional<std::expected<std::optional<std::string>, JmapError>> saved;
        std::thread saver(
            [&] { saved = save_composer_draft(slot, *client, plain_draft("late"), "drafts", slot.draw_generation()); });
        const bool save_waiting = server.http().wait_for_requests(seen + 1);
        // Released whatever the wait gave, and save_waiting is checked after the joins: a fatal
        // check in between would destroy running threads, which ends the program.
        release_send.count_down();
        sender.join();
        saver.join();
        EXPECT_TRUE(save_waiting);
        // Three layers: the outer optional is set once the thread has stored a result, the
        // expected holds an error or a value, and that value is empty for a skipped save.
        ASSERT_TRUE(saved && *saved) << send_succeeds;
        EXPECT_EQ(saved->value().has_value(), !send_succeeds) << send_succeeds;
        EXPECT_EQ(saves() - saves_before, send_succeeds ? 0u : 1u);
        EXPECT_EQ(slot.closed, send_succeeds);
        // The script refers to this pass's latches, which end with the loop body, so it must not
        // stay set.
        server.set_script(nullptr);
    }
}

TEST_F(ComposerJobs, SendTakesTheDraftOutAndClosesTheSlot) {
    answer_sends(true);
    auto saved = save_composer_draft(slot, *client, plain_draft("x"), "drafts", slot.draw_generation());
    ASSERT_TRUE(saved && *saved);
    // Gives the same text as the saved draft but no draft id; the id to remove later comes from
    // the slot.
    auto sent = send_composer_message(slot, *client, plain_draft("x"), nullptr, hold_for(10), "drafts", "sent");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->outcome, (SendOutcome{"E1", "S1"}));
    // The id moves from the slot to the result. The stored draft is still on the server, and
    // removing it is up to the caller through finish_sent_message().
    EXPECT_EQ(sent->draft_id, **saved);
    EXPECT_TRUE(slot.closed);
    EXPECT_FALSE(slot.draft_id);
}

TEST_F(ComposerJobs, FailedSendKeepsTheSlotOpen) {
    answer_sends(false);
    // Set by hand, with no such Email on the server: the job has to hand the id back, not look the
    // draft up.
    slot.draft_id = "D1";
    auto failed = send_composer_message(slot, *client, plain_draft("x"), nullptr, now(), "drafts", "sent");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error, (SendJobError{JmapError::not_sent("tooManyRecipients")}));
    EXPECT_EQ(failed.error().draft_id, "D1");
    // The composer stays usable: a later save can still replace D1, and the message can be sent
    // again.
    EXPECT_FALSE(slot.closed);
    EXPECT_EQ(slot.draft_id, "D1");
}

TEST_F(ComposerJobs, SharedFilesAreAnnouncedBeforeTheMessageGoes) {
    answer_sends(true);
    ComposeDraft draft = plain_draft("x");
    draft.shared_links = {{"F1", "tok", "https://files.example.test/F1", "big.iso", 5, {}}};
    draft.notify_downloads = true;
    std::vector<std::optional<when::Instant>> announced;
    // Captured by reference below, so the test changes what the notice returns between sends. As
    // first made it is a success.
    std::expected<void, dovrel::ShareError> answer;
    // Records the time it is given: none for a send at once and the chosen instant for a scheduled
    // one. Its result decides whether the message goes.
    FilesSentNotice notice = [&](std::span<const dovrel::SharedFile> files, bool notify,
                                 std::optional<when::Instant> at) {
        EXPECT_EQ(files.size(), 1u);
        EXPECT_TRUE(notify);
        announced.push_back(at);
        return answer;
    };

    answer = std::unexpected(dovrel::ShareError{dovrel::ShareError::Kind::LinkGone});
    slot.draft_id = "D1";
    auto refused = send_composer_message(slot, *client, draft, &notice, now(), "drafts", "sent");
    ASSERT_FALSE(refused);
    // The notice's own error comes back in the same SendJobError that otherwise carries a
    // JmapError. No send request went out, so the message does not go with a link that is gone.
    EXPECT_EQ(refused.error().error, (SendJobError{dovrel::ShareError{dovrel::ShareError::Kind::LinkGone}}));
    EXPECT_EQ(refused.error().draft_id, "D1");
    EXPECT_EQ(sends(), 0u);
    EXPECT_FALSE(slot.closed);

    answer = {};
    const auto at = hold_until("2030-01-02T03:04:05Z");
    ASSERT_TRUE(send_composer_message(slot, *client, draft, &notice, at, "drafts", "sent"));
    // Two entries for one message sent: the refused try was announced too, with no time, and the
    // scheduled one with its instant.
    EXPECT_EQ(announced,
              (std::vector<std::optional<when::Instant>>{std::nullopt, std::get<SendTiming::HoldUntil>(at.kind).at}));
    EXPECT_EQ(sends(), 1u);

    // Without WebMail no notice is posted.
    DraftSlot other;
    ASSERT_TRUE(send_composer_message(other, *client, draft, nullptr, now(), "drafts", "sent"));
    EXPECT_EQ(announced.size(), 2u);
}

TEST_F(ComposerJobs, NoIdentityIsMissingIdentity) {
    // A server without mailboxes or identities. Both jobs need an identity to build the From
    // address, so both stop with the same error.
    test::FakeJmapServer bare;
    auto bare_client = test::client_for(bare);
    EXPECT_EQ(save_composer_draft(slot, *bare_client, plain_draft("x"), "drafts", 1).error(),
              JmapError::missing("identity"));
    auto sent = send_composer_message(slot, *bare_client, plain_draft("x"), nullptr, now(), "drafts", "sent");
    EXPECT_EQ(sent.error().error, (SendJobError{JmapError::missing("identity")}));
}

TEST_F(ComposerJobs, DiscardClosesTheSlotAndRemovesTheDraft) {
    auto saved = save_composer_draft(slot, *client, plain_draft("x"), "drafts", slot.draw_generation());
    ASSERT_TRUE(saved && *saved);
    EXPECT_TRUE(discard_composer_draft(slot, *client, "drafts"));
    EXPECT_FALSE(server.email(**saved));
    EXPECT_TRUE(slot.closed);
    const auto requests = server.api_requests().size();
    // A closed slot skips the save although its generation is the newest: closing outranks the
    // order of generations.
    EXPECT_TRUE(skipped(save_composer_draft(slot, *client, plain_draft("y"), "drafts", slot.draw_generation())));
    EXPECT_TRUE(discard_composer_draft(slot, *client, "drafts"));
    EXPECT_EQ(server.api_requests().size(), requests) << "identities from the cache, nothing else";
}

// One line per request since `from`: each call's name, and what an Email/set destroys.
std::vector<std::string> requests_since(const test::FakeJmapServer& server, std::size_t from) {
    std::vector<std::string> out;
    const auto all = server.api_calls();
    for (std::size_t i = from; i < all.size(); ++i) {
        std::string line;
        for (const auto& call : all[i]) {
            if (!line.empty()) line += ", ";
            line += call.at(0).as_string();
            // Adds the ids just where a call has a destroy, so a create reads "Email/set" and a
            // removal reads like Email/set destroy ["M1"]. Calls of one request are joined by
            // commas.
            if (const auto* destroy = call.at(1).as_object().if_contains("destroy"))
                line += " destroy " + text_of(*destroy);
        }
        out.push_back(line);
    }
    return out;
}

using Requests = std::vector<std::string>;

// The copy a failed destroy left is looked for by the slot's key at that save and the next
// ones, until a search finds no copy; later saves then send no search.
TEST_F(ComposerJobs, ACopyWhoseDestroyFailedIsRemovedByTheSearchThatFollows) {
    // Uses EXPECT and returns an empty string on failure, since ASSERT cannot be used in a lambda
    // that returns a value.
    auto save = [&](std::string body) {
        auto saved = save_composer_draft(slot, *client, plain_draft(std::move(body)), "drafts", slot.draw_generation());
        EXPECT_TRUE(saved && *saved);
        return saved && *saved ? **saved : std::string();
    };
    const std::string first = save("one");
    // The failure is used up by the first destroy of this id, so the one that follows the search
    // goes through.
    server.fail_set(first, "serverFail");
    auto from = server.api_calls().size();
    const std::string second = save("two");
    const std::string gone_first = " destroy [\"" + first + "\"]";
    // Four requests: the create with the state read, the destroy that fails, the search by key,
    // and the destroy of what it found. The new draft has the same key but is the one the slot
    // names, so it is spared.
    EXPECT_EQ(requests_since(server, from), (Requests{"Email/set, Email/get", "Email/set" + gone_first,
                                                      "Email/query, Email/get", "Email/set" + gone_first}));
    EXPECT_FALSE(server.email(first));

    // A copy the search did not index yet could still be there: one more search.
    from = server.api_calls().size();
    const std::string third = save("three");
    // The regular destroy of the second draft worked, and the search after it found no further
    // copy. That empty search is what clears unnamed_copies.
    EXPECT_EQ(requests_since(server, from),
              (Requests{"Email/set, Email/get", "Email/set destroy [\"" + second + "\"]", "Email/query, Email/get"}));
    EXPECT_FALSE(slot.unnamed_copies);

    from = server.api_calls().size();
    save("four");
    // Back to two requests per save, as the slot no longer expects copies it cannot name.
    EXPECT_EQ(requests_since(server, from),
              (Requests{"Email/set, Email/get", "Email/set destroy [\"" + third + "\"]"}));
    EXPECT_EQ(server.emails_in("drafts").size(), 1u);
}

TEST_F(ComposerJobs, ADiscardWhoseRemovalFailedFindsTheDraftByItsKey) {
    auto saved = save_composer_draft(slot, *client, plain_draft("x"), "drafts", slot.draw_generation());
    ASSERT_TRUE(saved && *saved);
    const std::string named = **saved;
    // Makes the discard's first destroy fail while the draft itself stays untouched, so the state
    // read still allows its removal.
    server.fail_set(named, "serverFail");
    const auto from = server.api_calls().size();
    EXPECT_TRUE(discard_composer_draft(slot, *client, "drafts"));
    const std::string gone = "Email/set destroy [\"" + named + "\"]";
    // The state read and the failed destroy are followed by a search by key. Unlike after a save,
    // no copy is spared, so the second destroy names the same draft.
    EXPECT_EQ(requests_since(server, from), (Requests{"Email/get", gone, "Email/query, Email/get", gone}));
    EXPECT_FALSE(server.email(named));
    EXPECT_TRUE(server.emails_in("drafts").empty());
}

TEST_F(ComposerJobs, FinishingMarksTheOriginalAndRemovesTheDraft) {
    add_draft("orig", {"inbox"}, {});
    add_draft("D1");
    // A new message has no original, so there is nothing to mark; a reply gives $answered and a
    // forward $forwarded.
    EXPECT_EQ(original_mark({ComposeMode::New{}}), std::nullopt);
    auto mark = original_mark({ComposeMode::Reply{"orig"}});
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->keyword, "$answered");
    EXPECT_EQ(original_mark({ComposeMode::Forward{"orig"}})->keyword, "$forwarded");
    // Does two separate things: adds the keyword to the original, wherever it lies, and removes
    // the autosaved draft from Drafts.
    finish_sent_message(*client, mark, "D1", "drafts");
    EXPECT_TRUE(server.email("orig")->keywords.contains("$answered"));
    EXPECT_FALSE(server.email("D1"));

    const auto requests = server.api_requests().size();
    // With no original to mark and no Drafts mailbox to check D2 against, there is nothing it may
    // change, so it sends no request.
    finish_sent_message(*client, std::nullopt, "D2", std::nullopt);
    EXPECT_EQ(server.api_requests().size(), requests);
}

}  // namespace
}  // namespace velmor::jmap
