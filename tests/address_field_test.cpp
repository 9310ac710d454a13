/*
 * Pins down how address lists are read and written. The strict parser returns either all addresses
 * or the first piece it cannot read, while the collector for typed text keeps the good pieces and
 * skips the rest. The last test ties both directions together by parsing what the formatter wrote.
 */
#include "address_field.h"

#include <gtest/gtest.h>

namespace velmor::address_field {
namespace {

using model::EmailAddress;

TEST(ParseAddressList, SplitsOutsideQuotesAndBrackets) {
    struct Case {
        std::string_view field;
        std::vector<EmailAddress> addresses;
    } cases[] = {
        {"", {}},
        {" ,;\n ", {}},
        {"a@x.org, b@x.org;c@x.org\nd@x.org，e@x.org；f@x.org",
         {{"a@x.org", {}}, {"b@x.org", {}}, {"c@x.org", {}}, {"d@x.org", {}}, {"e@x.org", {}}, {"f@x.org", {}}}},
        {"\"Doe，Jane; Q\" <jane@x.org>", {{"jane@x.org", "Doe，Jane; Q"}}},
        {"  \"\"Ada\"\"  < ada@x.org > ,,", {{"ada@x.org", "Ada"}}},
        {"\"\" <ada@x.org>", {{"ada@x.org", {}}}},
    };
    // Each case names its field on failure. The assertion stops the test there, since the result
    // is dereferenced next.
    for (const auto& c : cases) {
        auto parsed = parse_address_list(c.field);
        ASSERT_TRUE(parsed.has_value()) << c.field;
        EXPECT_EQ(*parsed, c.addresses) << c.field;
    }
}

TEST(ParseAddressList, FailsWithTheWholeFirstBadPiece) {
    // The bracket left open swallows the following comma, so the bad piece runs to the end of the
    // text.
    EXPECT_EQ(parse_address_list("ok@x.org, Bad Name <bad@x.org, c@x.org"),
              std::unexpected(AddressError{"Bad Name <bad@x.org, c@x.org"}));
    EXPECT_EQ(parse_address_list("ok@x.org, Name <nope>, worse"), std::unexpected(AddressError{"Name <nope>"}));
    // Inside brackets a comma is part of the address, which then fails.
    EXPECT_EQ(parse_address_list("<a,b@x.org>"), std::unexpected(AddressError{"<a,b@x.org>"}));
}

TEST(CollectTypedAddresses, KeepsTheReadablePiecesBetweenSeparators) {
    // The piece "not one" is dropped without failing its neighbours, and the empty pieces at the
    // end add nothing.
    EXPECT_EQ(collect_typed_addresses("a@x.org\nB <b@x.org>; not one, c@x.org,,"),
              (std::vector<model::EmailAddress>{{"a@x.org", {}}, {"b@x.org", "B"}, {"c@x.org", {}}}));
    EXPECT_EQ(collect_typed_addresses(""), std::vector<model::EmailAddress>{});
}

TEST(FormatAddress, QuotesNamesThatNeedIt) {
    EXPECT_EQ(format_address({"ada@x.org", {}}), "ada@x.org");
    EXPECT_EQ(format_address({"ada@x.org", "Ada Lovelace"}), "Ada Lovelace <ada@x.org>");
    EXPECT_EQ(format_address_list({{"a@x.org", "Lovelace, Ada"}, {"b@x.org", {}}}),
              "\"Lovelace, Ada\" <a@x.org>, b@x.org");
    EXPECT_EQ(format_address_list({}), "");
    // What is written reads back as the same list.
    std::vector<EmailAddress> list{{"a@x.org", "Lovelace, Ada"}, {"b@x.org", "B. B"}, {"c@x.org", {}}};
    // The first name holds a comma, so this fails if the quotes are missing on writing or kept on
    // reading.
    EXPECT_EQ(parse_address_list(format_address_list(list)), list);
}

}  // namespace
}  // namespace velmor::address_field
