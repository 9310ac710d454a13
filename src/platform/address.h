#pragma once
// IP addresses, the test for addresses on the public internet, and name resolution behind a
// seam, so that agents which must never reach the user's own machine or network can check
// every address a name resolves to (and tests can point a name at a loopback server).
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::address {

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // an IPv4 address uses the first 4

    static IpAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
    // "192.0.2.1", "2001:db8::1"
    std::string text() const;
    bool operator==(const IpAddress&) const = default;
};

// A dotted-quad IPv4 address or an IPv6 address, optionally in brackets ("[::1]").
std::optional<IpAddress> parse(std::string_view text);

// False for this host, private, shared, link-local, documentation, multicast and broadcast
// ranges and for every IPv4-mapped IPv6 address; true for every other address.
bool is_public_address(const IpAddress& address);

// Every address of a host name, or a text saying why there is none.
using Resolver =
    std::function<std::expected<std::vector<IpAddress>, std::string>(const std::string& host, std::uint16_t port)>;
using AddressPolicy = std::function<bool(const IpAddress&)>;

// getaddrinfo, TCP addresses of both families.
Resolver system_resolver();

// What a guarded agent checks before every direct connection: each address that `resolve`
// gives for the host must pass `allowed`, and only those addresses are then connected to.
struct AddressGuard {
    Resolver resolve;
    AddressPolicy allowed;
};

// The system resolver and `is_public_address`.
AddressGuard public_only_guard();

}  // namespace velmor::address
