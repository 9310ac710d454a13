/*
 * Checks which addresses count as public, which texts are accepted as address literals, and that
 * the system resolver returns a literal as itself. The tables go through parse first and then
 * through the range check, so a failure names the text that caused it.
 */
#include "platform/address.h"

#include <gtest/gtest.h>

namespace velmor::address {
namespace {

TEST(Address, PublicAddressesAndTheRefusedRanges) {
    struct Case {
        const char* address;
        bool is_public;
    };
    const Case cases[] = {
        {"0.0.0.0", false},
        {"0.255.255.255", false},
        {"10.0.0.0", false},
        {"10.255.255.255", false},
        {"100.64.0.0", false},
        {"100.127.255.255", false},
        {"100.63.255.255", true},
        {"100.128.0.0", true},
        {"127.0.0.1", false},
        {"127.255.0.9", false},
        {"169.254.0.1", false},
        {"169.253.255.255", true},
        {"172.16.0.0", false},
        {"172.31.255.255", false},
        {"172.15.255.255", true},
        {"172.32.0.0", true},
        {"192.0.2.7", false},
        {"192.0.3.0", true},
        {"192.168.1.1", false},
        {"192.169.0.0", true},
        {"198.51.100.1", false},
        {"198.51.101.0", true},
        {"203.0.113.255", false},
        {"203.0.114.0", true},
        {"224.0.0.1", false},
        {"239.255.255.255", false},
        {"255.255.255.255", false},
        {"255.255.255.254", true},
        {"240.0.0.1", true},
        {"192.0.0.8", true},
        {"198.18.0.1", true},
        {"198.19.255.255", true},
        {"8.8.8.8", true},
        {"93.184.216.34", true},
        {"::", false},
        {"::1", false},
        {"[::1]", false},
        {"fe80::1", false},
        {"febf:ffff::1", false},
        {"fec0::1", true},
        {"fc00::1", false},
        {"fdff::1", false},
        {"ff02::1", false},
        {"::ffff:8.8.8.8", false},
        {"::ffff:127.0.0.1", false},
        {"::2", true},
        {"::8.8.8.8", true},
        {"0:1::", true},
        {"2001:db8::1", true},
        {"2606:4700::1111", true},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.address);
        // Ends the test on a failed parse, since the next line dereferences the result.
        ASSERT_TRUE(parsed) << c.address;
        EXPECT_EQ(is_public_address(*parsed), c.is_public) << c.address;
    }
}

TEST(Address, ParsesOnlyAddressLiterals) {
    EXPECT_EQ(parse("192.0.2.1"), IpAddress::v4(192, 0, 2, 1));
    EXPECT_EQ(parse("192.0.2.1")->text(), "192.0.2.1");
    // Brackets are accepted around IPv6 and dropped, and the text form is lower case.
    EXPECT_EQ(parse("[2001:DB8::1]")->text(), "2001:db8::1");
    // Short, hexadecimal and single-number forms, which older C parsers read as IPv4, are refused,
    // and so are host names and IPv6 zone suffixes.
    for (const char* text : {"", "[]", "example.com", "127.1", "0x7f.0.0.1", "2130706433", "1.2.3.4.5", "::1%lo"})
        EXPECT_FALSE(parse(text)) << text;
}

TEST(Address, TheSystemResolverReadsLiterals) {
    auto resolve = system_resolver();
    auto literal = resolve("127.0.0.1", 80);
    ASSERT_TRUE(literal) << literal.error();
    // The whole list is compared, so an address returned twice would fail.
    EXPECT_EQ(*literal, std::vector<IpAddress>{IpAddress::v4(127, 0, 0, 1)});
}

}  // namespace
}  // namespace velmor::address
