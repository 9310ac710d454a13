/*
 * Turns text and host names into IpAddress values and decides which of them count as public. parse
 * and the system resolver both fill the bytes in network order, which is the order the range
 * checks read, so nothing has to be converted between the two steps. public_only_guard only pairs
 * the resolver with the check; whoever holds the guard must resolve first and then test each
 * address. No state is kept between calls.
 */
#include "platform/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace velmor::address {
namespace {

struct Range {
    std::array<std::uint8_t, 4> start;
    int prefix;
};

constexpr std::array<Range, 12> refused_v4{{
    {{0, 0, 0, 0}, 8},
    {{10, 0, 0, 0}, 8},
    {{100, 64, 0, 0}, 10},
    {{127, 0, 0, 0}, 8},
    {{169, 254, 0, 0}, 16},
    {{172, 16, 0, 0}, 12},
    {{192, 0, 2, 0}, 24},
    {{192, 168, 0, 0}, 16},
    {{198, 51, 100, 0}, 24},
    {{203, 0, 113, 0}, 24},
    {{224, 0, 0, 0}, 4},
    {{255, 255, 255, 255}, 32},
}};

bool in_prefix(const std::uint8_t* address, const std::uint8_t* start, int prefix) {
    for (int bit = 0; bit < prefix; ++bit) {
        int byte = bit / 8;
        int mask = 0x80 >> (bit % 8);
        if ((address[byte] & mask) != (start[byte] & mask)) return false;
    }
    return true;
}

bool is_public_v6(const std::array<std::uint8_t, 16>& b) {
    static constexpr std::array<std::uint8_t, 16> zero{};
    static constexpr std::array<std::uint8_t, 16> loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static constexpr std::array<std::uint8_t, 16> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (b == zero || b == loopback) return false;
    // 96 bits cover the first 12 bytes, so the embedded IPv4 address is never looked at and even a
    // public one is refused in this form.
    if (in_prefix(b.data(), mapped.data(), 96)) return false;
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;  // fe80::/10
    if ((b[0] & 0xfe) == 0xfc) return false;  // fc00::/7
    return b[0] != 0xff;  // ff00::/8
}

}  // namespace

IpAddress IpAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
    IpAddress address;
    address.bytes[0] = a;
    address.bytes[1] = b;
    address.bytes[2] = c;
    address.bytes[3] = d;
    return address;
}

std::string IpAddress::text() const {
    char buffer[INET6_ADDRSTRLEN] = {};
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
    return buffer;
}

std::optional<IpAddress> parse(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    // INET6_ADDRSTRLEN counts the ending NUL, so text of that length is already too long. "[]" has
    // become empty by now and is refused too.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
    std::string zero_ended(text);
    IpAddress address;
    if (inet_pton(AF_INET, zero_ended.c_str(), address.bytes.data()) == 1) return address;
    address.v6 = true;
    if (inet_pton(AF_INET6, zero_ended.c_str(), address.bytes.data()) == 1) return address;
    return std::nullopt;
}

bool is_public_address(const IpAddress& address) {
    if (address.v6) return is_public_v6(address.bytes);
    return std::ranges::none_of(refused_v4, [&](const Range& range) {
        return in_prefix(address.bytes.data(), range.start.data(), range.prefix);
    });
}

Resolver system_resolver() {
    return [](const std::string& host, std::uint16_t port) -> std::expected<std::vector<IpAddress>, std::string> {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Without a socket type, getaddrinfo would list the same address once for each type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        std::string service = std::to_string(port);
        int code = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        if (code != 0) return std::unexpected(std::string(gai_strerror(code)));
        // Takes ownership only after success, when found is set, and frees the list on every way
        // out.
        std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, &freeaddrinfo);
        std::vector<IpAddress> addresses;
        for (addrinfo* a = found; a; a = a->ai_next) {
            IpAddress address;
            if (a->ai_family == AF_INET) {
                const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
                std::memcpy(address.bytes.data(), &in->sin_addr, 4);
            } else if (a->ai_family == AF_INET6) {
                const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
                address.v6 = true;
                std::memcpy(address.bytes.data(), &in6->sin6_addr, 16);
            } else {
                continue;
            }
            // Equality covers all 16 bytes; the 12 unused ones of an IPv4 address stay zero, so
            // repeats are found. The resolver's order is kept.
            if (std::ranges::find(addresses, address) == addresses.end()) addresses.push_back(address);
        }
        return addresses;
    };
}

AddressGuard public_only_guard() { return {system_resolver(), is_public_address}; }

}  // namespace velmor::address
