/*
 * Exercises the completion of a recipient field: cutting the typed text into a finished head and
 * an open fragment, choosing candidates for the fragment, and writing the picked address back. The
 * suggestion tests rest on the earlier ones, since what is suggested depends on how the text is
 * cut, which finished addresses are left out and how a name or address matches. Results are mostly
 * compared through emails_of, which checks choice and order but not display names. The inputs are
 * literals, and the tests share no state.
 */
#include "recipients.h"

#include <gtest/gtest.h>

#include "support/printers.h"

namespace velmor::recipients {
namespace {

using model::EmailAddress;

EmailAddress addr(std::string email, std::optional<std::string> name = std::nullopt) {
    return {std::move(email), std::move(name)};
}

std::vector<std::string> emails_of(const std::vector<EmailAddress>& addresses) {
    std::vector<std::string> emails;
    for (const EmailAddress& a : addresses) emails.push_back(a.email);
    return emails;
}

// The separator stays with the head and the blanks after it are dropped, so "...;  car" gives the
// fragment "car". A comma inside a quote that is still open does not cut, which keeps "Doe, Jo" in
// one piece while it is being typed.
TEST(SplitRecipientInput, CutsAfterTheLastSeparatorOutsideQuotes) {
    struct Case {
        std::string_view field, head, fragment;
    } cases[] = {
        {"", "", ""},
        {"  ann", "", "ann"},
        {"a@x.example, b@x.example;  car", "a@x.example, b@x.example;", "car"},
        {"a@x.example, \"Doe, Jo", "a@x.example,", "\"Doe, Jo"},
        {"\"Doe, Jo\" <j@x.example>,", "\"Doe, Jo\" <j@x.example>,", ""},
    };
    for (const auto& c : cases) {
        RecipientInput input = split_recipient_input(c.field);
        EXPECT_EQ(input.head, c.head) << c.field;
        EXPECT_EQ(input.fragment, c.fragment) << c.field;
    }
}

TEST(EnteredAddresses, LowerCasesTheFinishedPartAndGivesNothingWhenItDoesNotParse) {
    // The last part, "c", is still being typed and is therefore not among the results.
    EXPECT_EQ(entered_addresses("Ann <ANN@X.example>, b@x.example, c"),
              (std::vector<std::string>{"ann@x.example", "b@x.example"}));
    EXPECT_EQ(entered_addresses("not an address, b@x.example, c"), std::vector<std::string>{});
}

// The two matches exclude each other: a query that matches as a prefix is not also reported as
// contained. "smith" stands inside the address and is no word of the name, so it counts as
// contained, while "maria" starts the second word of the name.
TEST(Matching, PrefixOfTheAddressOrOfAWordOfTheNameElseContains) {
    EmailAddress jo = addr("jo.smith@corp.example", "Anna Maria Lopez");
    struct Case {
        std::string_view query;
        bool prefix, contains;
    } cases[] = {
        {"jo", true, false},  {"maria", true, false}, {"lop", true, false},  {"smith", false, true},
        {"ria", false, true}, {"corp", false, true},  {"zed", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_prefix_match(c.query, jo), c.prefix) << c.query;
        EXPECT_EQ(is_contains_match(c.query, jo), c.contains) << c.query;
    }
    // Folding must go beyond ASCII for the small letter to match the capital one.
    EXPECT_TRUE(is_prefix_match("ł", addr("x@y.example", "Łucja")));
}

TEST(SuggestRecipients, PrefixMatchesFirstEnteredLeftOutAtMostSix) {
    std::vector<EmailAddress> candidates = {
        addr("bob@media.example"),  // contains "me", listed first (more frequent)
        addr("meg@x.example"),
        addr("Mel@x.example"),
        addr("z@x.example", "Big Memphis"),
    };
    EXPECT_EQ(emails_of(suggest_recipients(candidates, "MEL@x.example, me")),
              (std::vector<std::string>{"meg@x.example", "z@x.example", "bob@media.example"}));
    // Blanks after the separator leave an empty fragment, which suggests nothing rather than
    // everyone.
    EXPECT_TRUE(suggest_recipients(candidates, "a@x.example,  \t ").empty());
    EXPECT_TRUE(suggest_recipients(candidates, "").empty());

    std::vector<EmailAddress> many;
    for (int i = 0; i < 10; ++i) many.push_back(addr("p" + std::to_string(i) + "@x.example"));
    many.push_back(addr("xp@x.example"));
    // Ten prefix matches compete for six places, so the cut falls after p5 and the contained match
    // xp is not reached.
    EXPECT_EQ(emails_of(suggest_recipients(many, "p")),
              (std::vector<std::string>{"p0@x.example", "p1@x.example", "p2@x.example", "p3@x.example", "p4@x.example",
                                        "p5@x.example"}));
}

TEST(SuggestRecipients, AnUnreadableFinishedPartSuggestsTypedAddressesAgain) {
    std::vector<EmailAddress> candidates = {addr("ann@x.example")};
    EXPECT_EQ(suggest_recipients(candidates, "bad one, ann@x.example, an").size(), 1u);
}

TEST(FilterDirectorySuggestions, DropsEnteredAndKeepsSix) {
    std::vector<EmailAddress> results;
    for (int i = 0; i < 8; ++i) results.push_back(addr("d" + std::to_string(i) + "@x.example"));
    // Entered addresses go before the limit is applied: eight results less d0 leave seven, and the
    // limit of six then drops d7.
    EXPECT_EQ(emails_of(filter_directory_suggestions("D0@X.example, d", results)),
              (std::vector<std::string>{"d1@x.example", "d2@x.example", "d3@x.example", "d4@x.example", "d5@x.example",
                                        "d6@x.example"}));
}

TEST(CompleteRecipient, ReplacesTheFragmentAndEndsReadyForTheNext) {
    EmailAddress picked = addr("jo@x.example", "Doe, Jo");
    // The name needs its quotes, or its comma would count as a separator the next time the field
    // is cut. The closing ", " leaves an empty fragment for the next recipient.
    EXPECT_EQ(complete_recipient("jo", picked), "\"Doe, Jo\" <jo@x.example>, ");
    EXPECT_EQ(complete_recipient("a@x.example, b@x.example,   jo", picked),
              "a@x.example, b@x.example, \"Doe, Jo\" <jo@x.example>, ");
}

TEST(RankCorrespondents, WeighsSentAboveReceivedAndMergesCase) {
    std::vector<EmailAddress> sent = {addr("Once@X.example"), addr("nobody"), addr("ME@x.example")};
    std::vector<EmailAddress> received = {
        addr("twice@x.example"), addr("TWICE@x.example", "Twice"), addr("once@x.example", "Later Name"),
        addr("tie-a@x.example"), addr("tie-b@x.example"),          addr("twice@x.example", "Other"),
    };
    std::vector<std::string> own = {"me@x.example"};
    EXPECT_EQ(rank_correspondents(sent, received, own),
              (std::vector<EmailAddress>{addr("Once@X.example", "Later Name"), addr("twice@x.example", "Twice"),
                                         addr("tie-a@x.example"), addr("tie-b@x.example")}));
}

}  // namespace
}  // namespace velmor::recipients
