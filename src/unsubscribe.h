#pragma once
// How a message can be unsubscribed from, as its List-Unsubscribe headers offer it, and the
// one-click request. A one-click link is taken only when the receiving server vouched for it:
// a safe https address, the one-click announcement, and a DKIM signature that the server
// verified covering both list headers. The request goes out without the user seeing the page,
// so it reaches only public addresses (unless the user's proxy carries it).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/http.h"
#include "platform/url.h"

namespace boost::json {
class value;
}

namespace velmor::unsubscribe {

struct UnsubscribeMethod {
    // POST "List-Unsubscribe=One-Click" to this https address.
    struct OneClick {
        std::string url;
        bool operator==(const OneClick&) const = default;
    };
    // Send a plain-text mail from the user's mailbox.
    struct Mailto {
        std::string to;
        std::string subject;  // never empty, at most 200 characters
        std::string body;  // at most 2000 characters
        bool operator==(const Mailto&) const = default;
    };
    // Open this http or https page in the browser.
    struct Page {
        std::string url;
        bool operator==(const Page&) const = default;
    };
    // Nothing is offered.
    struct None {
        bool operator==(const None&) const = default;
    };

    std::variant<None, OneClick, Mailto, Page> method;

    bool operator==(const UnsubscribeMethod&) const = default;
};

// Where an unsubscribe goes, as the user is told: the host of a link (empty when the link
// does not parse or has no host), the recipient of a mail.
std::string unsubscribe_target_label(const UnsubscribeMethod& method);

// The four header fields the decision reads, each value unfolded, top field first.
struct UnsubscribeHeaders {
    std::vector<std::string> list_unsubscribe;
    std::vector<std::string> list_unsubscribe_post;
    std::vector<std::string> authentication_results;
    std::vector<std::string> dkim_signature;

    bool operator==(const UnsubscribeHeaders&) const = default;
};

// The Email object's "header:List-Unsubscribe:all" and its three siblings; string elements
// only, a missing or non-array property gives an empty list.
UnsubscribeHeaders unsubscribe_header_properties(const boost::json::value& email);

// One-click, else the first usable mailto entry, else the first web page, else None.
UnsubscribeMethod parse_list_unsubscribe(const UnsubscribeHeaders& headers);

// An https link of a public-looking host name: no user, password or port, no IP literal,
// a dotted name outside the local suffixes, at most 2000 bytes.
bool is_safe_one_click_url(std::string_view url);

inline constexpr std::size_t max_header_value_bytes = 4000;
inline constexpr std::size_t max_link_bytes = 2000;
inline constexpr std::size_t max_subject_chars = 200;
inline constexpr std::size_t max_body_chars = 2000;

// A dkim=pass result of the topmost Authentication-Results field.
struct DkimPass {
    std::string domain;  // lower case
    std::string selector;  // lower case
    std::optional<std::string> signature_prefix;  // leading base64 of the verified "b" value

    bool operator==(const DkimPass&) const = default;
};

// One DKIM-Signature value as (name, value) pairs in order; names lower case, no white space.
using DkimTag = std::pair<std::string, std::string>;
using DkimTagList = std::vector<DkimTag>;

// Line breaks with the blanks after them become one space; the result is trimmed.
std::string unfold_header(std::string_view value);
// The value of "header.d" and its kin in one result piece; case kept.
std::optional<std::string> result_property(std::string_view piece, std::string_view key);
// "name = value" with white space removed and the name lower-cased; none without "=".
std::optional<DkimTag> parse_tag_pair(std::string_view piece);
std::vector<DkimTagList> parse_tag_lists(std::span<const std::string> values);
// The dkim=pass results of one Authentication-Results value, in order.
std::vector<DkimPass> dkim_passes(std::string_view authentication_results);
// Its first "d" and "s" tags (any case) name the pass, and its first "b" tag begins with the
// pass's prefix when it has one.
bool dkim_signature_matches(const DkimTagList& tags, const DkimPass& pass);
// The leading run of base64 characters.
std::string_view take_base64_run(std::string_view text);
// The first `count` characters that are not control characters (tab, LF and CR are kept).
std::string printable_prefix(std::string_view text, std::size_t count);
std::string remove_whitespace(std::string_view text);
// The first query pair named exactly `name`, decoded as a form ("+" is a space).
std::optional<std::string> url_query_value(const url::Url& url, std::string_view name);

// The one-click request.
struct OneClickOutcome {
    enum class Kind { Accepted, Refused, NotReached };
    Kind kind = Kind::NotReached;
    std::uint16_t status = 0;  // the refusing answer's status

    static OneClickOutcome accepted() { return {Kind::Accepted, 0}; }
    static OneClickOutcome refused(std::uint16_t status) { return {Kind::Refused, status}; }
    static OneClickOutcome not_reached() { return {Kind::NotReached, 0}; }
    bool operator==(const OneClickOutcome&) const = default;
};

inline constexpr std::string_view one_click_user_agent = "velmor-mail-unsubscribe/1";
inline constexpr std::string_view one_click_body = "List-Unsubscribe=One-Click";
inline constexpr std::chrono::seconds one_click_timeout{10};

// A fresh agent's settings for one request: its user agent, the whole-request limit, no
// redirects followed, `proxy`, and `guard` on every direct connection.
http::AgentSettings one_click_agent_settings(address::AddressGuard guard, std::optional<http::Proxy> proxy);

// The POST, with the process's proxy and only public addresses reached directly. An unsafe
// URL is NotReached without any request, as is a refused address; 200 to 399 is Accepted.
OneClickOutcome one_click_unsubscribe(std::string_view url);
OneClickOutcome one_click_unsubscribe(std::string_view url, const http::AgentSettings& settings);

}  // namespace velmor::unsubscribe
