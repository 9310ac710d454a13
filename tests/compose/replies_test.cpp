/*
 * Pins how a reply or forward draft is derived from a received message: its recipients, subject,
 * threading headers, quote and attachments, and the identity it is sent from. Original holds the
 * inputs that vary and turns them into a MailMessage, which build_reply or build_forward converts
 * into a draft whose fields are then compared. Addresses are matched without regard to case, while
 * the output keeps the spelling that came first.
 */
#include "compose/replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmor::compose {
namespace {

using Addresses = std::vector<model::EmailAddress>;

// Held in lower case here, while several cases spell it differently to show that the own address
// is recognised in any case.
const std::string me = "me@example.test";

model::EmailAddress addr(std::string email) { return {std::move(email), std::nullopt}; }

std::vector<std::string> emails(const Addresses& addresses) {
    std::vector<std::string> out;
    for (const auto& a : addresses) out.push_back(a.email);
    return out;
}

// The members have defaults, so a case can use designated initialisers and name just the headers
// it is about.
struct Original {
    Addresses from = {}, to = {}, cc = {}, reply_to = {};
    std::string subject = "Hi";
    std::vector<std::string> message_id = {"<m1@x>"};
    std::vector<std::string> references = {};

    model::MailMessage message() const {
        model::MailMessage m;
        // This id ends up in the draft's mode. It is separate from message_id, which feeds the
        // threading headers.
        m.summary.id = "E1";
        m.summary.from = from;
        m.summary.to = to;
        m.summary.subject = subject;
        m.cc = cc;
        m.reply_to = reply_to;
        m.message_id = message_id;
        m.references = references;
        m.text = "original text";
        return m;
    }
};

// To is taken from Reply-To if there is one, otherwise from From; when From is the own mailbox,
// the original To is used instead. Cc is filled for reply-all, from the original To and then Cc,
// leaving out the own address and whatever is already in To. For example, To {ME, b} and Cc {c,
// me, B} give Cc {b, c}, because B repeats b.
TEST(BuildReply, Recipients) {
    struct Case {
        const char* name;
        Original original;
        bool reply_all;
        std::vector<std::string> to, cc;
    } cases[] = {
        {"reply_to_wins_over_from",
         {.from = {addr("x@t")}, .to = {addr(me)}, .reply_to = {addr("list@t")}},
         false,
         {"list@t"},
         {}},
        {"reply_without_all_has_no_cc",
         {.from = {addr("x@t")}, .to = {addr(me), addr("b@t")}, .cc = {addr("c@t")}},
         false,
         {"x@t"},
         {}},
        {"all_drops_own_address_and_repeats",
         {.from = {addr("x@t")},
          .to = {addr("ME@example.test"), addr("b@t")},
          .cc = {addr("c@t"), addr(me), addr("B@t")}},
         true,
         {"x@t"},
         {"b@t", "c@t"}},
        {"all_sender_also_in_to_stays_in_to_only",
         {.from = {addr("x@t")}, .to = {addr(me), addr("X@t")}},
         true,
         {"x@t"},
         {}},
        {"own_message_goes_to_its_recipients_keeping_me",
         {.from = {addr("Me@Example.test")}, .to = {addr("b@t"), addr(me), addr("B@T")}},
         false,
         {"b@t", me},
         {}},
        {"own_message_reply_all",
         {.from = {addr(me)}, .to = {addr("b@t")}, .cc = {addr(me), addr("c@t"), addr("b@T")}},
         true,
         {"b@t"},
         {"c@t"}},
        {"own_address_in_reply_to_leaves",
         {.from = {addr("x@t")}, .reply_to = {addr(me), addr("y@t")}},
         false,
         {"y@t"},
         {}},
        {"nothing_to_answer", {}, true, {}, {}},
    };
    for (const Case& c : cases) {
        ComposeDraft draft = build_reply(c.original.message(), me, c.reply_all, "On D, X wrote:");
        EXPECT_EQ(emails(draft.to), c.to) << c.name;
        EXPECT_EQ(emails(draft.cc), c.cc) << c.name;
        EXPECT_TRUE(draft.bcc.empty()) << c.name;
    }
}

TEST(BuildReply, FirstSpellingAndNameSurvive) {
    // Ann@T and ann@t are one address. The From entry is met first, so its spelling and its name
    // "Ann" survive, and the To entry named "other" does not come back in Cc.
    Original original{.from = {{"Ann@T", "Ann"}}, .to = {addr(me), {"ann@t", "other"}}, .cc = {{"Bo@t", "Bo"}}};
    ComposeDraft draft = build_reply(original.message(), me, true, "h");
    EXPECT_EQ(draft.to, (Addresses{{"Ann@T", "Ann"}}));
    EXPECT_EQ(draft.cc, (Addresses{{"Bo@t", "Bo"}}));
}

TEST(BuildReply, ThreadingSubjectAndQuote) {
    Original original{.from = {addr("x@t")}, .references = {"<r1@x>", "<r2@x>"}};
    ComposeDraft draft = build_reply(original.message(), me, false, "On D, X wrote:");
    EXPECT_EQ(draft.mode, ComposeMode{ComposeMode::Reply{"E1"}});
    // The chain is the original's own references followed by its message id, while In-Reply-To
    // carries the message id alone.
    EXPECT_EQ(draft.references, (std::vector<std::string>{"<r1@x>", "<r2@x>", "<m1@x>"}));
    EXPECT_EQ(draft.in_reply_to, (std::vector<std::string>{"<m1@x>"}));
    EXPECT_EQ(draft.subject, "Re: Hi");
    EXPECT_EQ(draft.quote, (QuotedOriginal{"On D, X wrote:", "original text", false}));
    EXPECT_EQ(draft.body, "");
    EXPECT_FALSE(draft.draft_id || draft.from_address || draft.link_block || draft.plain_text);

    // Here the message id already ends the reference list, so it must not be added a second time.
    original.references = {"<r1@x>", "<m1@x>"};
    EXPECT_EQ(build_reply(original.message(), me, false, "").references,
              (std::vector<std::string>{"<r1@x>", "<m1@x>"}));
}

// Subjects are trimmed, and a prefix is added unless one of the same kind is there in any case,
// including the Chinese forms with a full-width or an ASCII colon. The two kinds are independent:
// "RE: Hi" stays as it is in a reply but becomes "Fwd: RE: Hi" when forwarded. An empty subject
// gives the bare prefix without a trailing space.
TEST(ReplyAndForward, Subjects) {
    struct Case {
        std::string subject, reply, forward;
    } cases[] = {
        {"Hi", "Re: Hi", "Fwd: Hi"},
        {"RE: Hi", "RE: Hi", "Fwd: RE: Hi"},
        {"re:x", "re:x", "Fwd: re:x"},
        {"", "Re:", "Fwd:"},
        {"  Hi  ", "Re: Hi", "Fwd: Hi"},
        {"FW: x", "Re: FW: x", "FW: x"},
        {"fwd: x", "Re: fwd: x", "fwd: x"},
        {"回复：你好", "回复：你好", "Fwd: 回复：你好"},
        {"回复:你好", "回复:你好", "Fwd: 回复:你好"},
        {"转发：你好", "Re: 转发：你好", "转发：你好"},
    };
    for (const Case& c : cases) {
        Original original{.from = {addr("x@t")}, .subject = c.subject};
        EXPECT_EQ(build_reply(original.message(), me, false, "").subject, c.reply) << c.subject;
        EXPECT_EQ(build_forward(original.message(), "").subject, c.forward) << c.subject;
    }
}

TEST(BuildForward, AttachmentsReusedWithoutContentIds) {
    Original original{.from = {addr("x@t")}, .to = {addr(me)}, .cc = {addr("c@t")}, .references = {"<r1@x>"}};
    model::MailMessage message = original.message();
    // B1 has a usable name, B2 has none and B3 has a blank one; the last two both become
    // "attachment". B2 also carries a content id, which the draft must drop.
    message.attachments = {
        model::Attachment{"B1", "report.pdf", "application/pdf", 1200, std::nullopt},
        model::Attachment{"B2", std::nullopt, "image/png", 30, "pic@x"},
        model::Attachment{"B3", " ", "text/plain", 4, std::nullopt},
    };
    ComposeDraft draft = build_forward(message, "---------- Forwarded message ----------\nFrom: x@t");
    EXPECT_EQ(draft.mode, ComposeMode{ComposeMode::Forward{"E1"}});
    EXPECT_TRUE(draft.to.empty() && draft.cc.empty() && draft.bcc.empty());
    EXPECT_TRUE(draft.in_reply_to.empty());
    // A forward keeps just the message's own id and leaves out the earlier <r1@x>, unlike a reply,
    // which carries the whole chain.
    EXPECT_EQ(draft.references, (std::vector<std::string>{"<m1@x>"}));
    EXPECT_EQ(draft.attachments, (std::vector<DraftAttachment>{
                                     {"B1", "report.pdf", "application/pdf", std::nullopt, 1200},
                                     {"B2", "attachment", "image/png", std::nullopt, 30},
                                     {"B3", "attachment", "text/plain", std::nullopt, 4},
                                 }));
    EXPECT_EQ(draft.quote,
              (QuotedOriginal{"---------- Forwarded message ----------\nFrom: x@t", "original text", true}));
}

TEST(ReplyFromAddress, AliasOnlyWhenTheMailboxWasNotAddressed) {
    std::vector<model::Identity> identities = {
        {"i0", "Me", me, "", ""},
        {"i1", "Sales", "Sales@example.test", "", ""},
    };
    struct Case {
        const char* name;
        Addresses to, cc;
        std::optional<std::string> from;
    } cases[] = {
        {"alias_in_to", {addr("x@t"), addr("sales@example.test")}, {}, "Sales@example.test"},
        {"alias_in_cc", {addr("x@t")}, {addr("SALES@example.test")}, "Sales@example.test"},
        {"alias_and_mailbox", {addr("sales@example.test")}, {addr("ME@example.test")}, std::nullopt},
        {"only_the_mailbox", {addr(me)}, {}, std::nullopt},
        {"no_identity_addressed", {addr("x@t")}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        Original original{.from = {addr("x@t")}, .to = c.to, .cc = c.cc};
        EXPECT_EQ(reply_from_address(identities, original.message(), me), c.from) << c.name;
    }
}

TEST(PickIdentity, WantedThenOwnThenFirst) {
    std::vector<model::Identity> identities = {
        {"i0", "First", "first@example.test", "", ""},
        {"i1", "Me", "Me@Example.test", "", ""},
        {"i2", "Sales", "sales@example.test", "", ""},
    };
    // Turns the returned pointer into an id, with "none" for null, so that a failed lookup shows
    // as a readable mismatch.
    auto pick = [&](std::optional<std::string_view> wanted, std::string_view own) {
        const model::Identity* identity = pick_identity(identities, wanted, own);
        return identity ? identity->id : "none";
    };
    // The wanted address is trimmed and compared without case, and it wins over the own address.
    EXPECT_EQ(pick("  SALES@example.test \n", me), "i2");
    EXPECT_EQ(pick("unknown@example.test", me), "i1");
    EXPECT_EQ(pick(std::nullopt, " me@example.test "), "i1");
    EXPECT_EQ(pick("unknown@example.test", "other@example.test"), "i0");
    // Both addresses are one letter short of an identity's. A prefix is no match, so the choice
    // falls to the first identity.
    EXPECT_EQ(pick("sales@example.tes", "me@example.tes"), "i0");
    // With no identities there is nothing to fall back on, so callers must be ready for null.
    EXPECT_EQ(pick_identity({}, "sales@example.test", me), nullptr);
}

TEST(DedupAddressesIgnoringCase, FullLowerCasingAgainstSeenKeys) {
    // Ä and ä have to fold together as well, so lowering ASCII letters alone would leave ärger@T
    // in the list.
    Addresses list = {addr("ÄRGER@t"), addr("b@t"), addr("ärger@T"), addr("B@t"), addr("c@t")};
    // The set is both input and output. c@t is in it beforehand and so leaves the list, and the
    // lower-cased keys of the kept addresses are added, which lets one set serve several lists in
    // turn.
    std::unordered_set<std::string> seen = {"c@t"};
    dedup_addresses_ignoring_case(list, seen);
    EXPECT_EQ(emails(list), (std::vector<std::string>{"ÄRGER@t", "b@t"}));
    EXPECT_EQ(seen, (std::unordered_set<std::string>{"c@t", "ärger@t", "b@t"}));
}

}  // namespace
}  // namespace velmor::compose
