#pragma once
// A WHATWG-style URL parser and serialiser covering what the program needs: absolute and
// relative URLs, special schemes (http, https, ws, wss, ftp, file), IPv4 and IPv6 hosts,
// international domain names (UTS #46 through ICU), dot segments and percent-encoding.
// Its output becomes part of credential and cache names, so its results are frozen by tests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::url {

struct Url {
    std::string scheme;  // lower case, without ':'
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    std::optional<std::string> host;  // serialised host ("[::1]" for IPv6); absent for opaque URLs
    std::optional<std::uint16_t> port;  // absent when not given or equal to the scheme's default
    std::vector<std::string> path;  // segments of a hierarchical path, percent-encoded
    std::optional<std::string> opaque_path;  // "mailto:a@b" keeps "a@b" here
    std::optional<std::string> query;  // without '?'
    std::optional<std::string> fragment;  // without '#'

    bool special() const;
    std::string path_text() const;  // "/a/b", or the opaque path
    std::string host_port() const;  // "example.com:8080"
    std::uint16_t effective_port() const;  // the port, or the scheme's default (0 when none)
    std::string href() const;  // the whole serialised URL

    bool operator==(const Url&) const = default;
};

// What the parser reads of `input`: leading and trailing C0 controls and spaces stripped,
// tabs and newlines removed.
std::string clean_input(std::string_view input);

// Parses `input` as a URL, relative to `base` when given. Gives nothing on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

bool is_special_scheme(std::string_view scheme);
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Percent-encoding with the WHATWG sets that callers need.
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo, component, form };
std::string percent_encode(std::string_view bytes, EncodeSet set);
std::string percent_decode(std::string_view text);

// application/x-www-form-urlencoded serialisation of name/value pairs.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace velmor::url
