/*
 * Works out how a message lets its reader unsubscribe and carries out the one-click form. Header
 * values are unfolded from the mail's JSON, then parse_list_unsubscribe picks one method: a
 * one-click link, else a mail address, else a web page. One-click needs three things together: an
 * https link that passes the host checks, the matching post header, and a DKIM pass tied to a
 * single signature that covers both list headers. The request itself checks the link again, posts
 * a fixed body and follows no redirects. Parsing helpers largely pass views, so the header strings
 * must outlive them.
 */
#include "unsubscribe.h"

#include <algorithm>
#include <array>

#include "platform/address.h"
#include "platform/json.h"
#include "platform/unicode.h"
#include "proxy.h"
#include "text.h"

namespace velmor::unsubscribe {
namespace {

// A link that does not parse or has no host gives an empty string.
std::string link_host(const std::string& link) {
    auto url = url::parse(link);
    return url && url->host ? *url->host : std::string();
}

// Calls `each(c, pos, length)` for every character; stops early when it returns false.
template <class Each>
void for_each_char(std::string_view text, Each each) {
    // The step is the length the decoder reports, so multi-byte characters are visited once, at
    // their first byte.
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 1;
        char32_t c = unicode::decode_at(text, pos, length);
        if (!each(c, pos, length)) return;
        pos += length;
    }
}

bool has_white_space(std::string_view text) {
    bool found = false;
    // The assignment inside the return is intended: it records the result and stops the walk at
    // the first white space.
    for_each_char(text, [&](char32_t c, std::size_t, std::size_t) { return !(found = unicode::is_white_space(c)); });
    return found;
}

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Gives at least one piece, and keeps empty ones: "a;;b" yields "a", "" and "b", and an empty text
// yields one empty piece. The pieces are views into the text.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> out;
    while (true) {
        std::size_t cut = text.find(separator);
        out.push_back(text.substr(0, cut));
        if (cut == std::string_view::npos) return out;
        text.remove_prefix(cut + 1);
    }
}

// The texts between "<" and ">" that are not empty and hold no white space, in order.
std::vector<std::string_view> list_entries(std::string_view value) {
    std::vector<std::string_view> entries;
    std::size_t pos = 0;
    while (true) {
        std::size_t open = value.find('<', pos);
        if (open == std::string_view::npos) break;
        std::size_t end = value.find_first_of("<>", open + 1);
        if (end == std::string_view::npos) break;
        pos = end;
        // A second "<" before any ">" abandons the first and starts again from the second: "<a
        // <b>" yields only "b".
        if (value[end] == '<') continue;
        std::string_view entry = value.substr(open + 1, end - open - 1);
        if (!entry.empty() && !has_white_space(entry)) entries.push_back(entry);
        pos = end + 1;
    }
    return entries;
}

bool announces_one_click(const std::vector<std::string>& post) {
    // A repeated header is ambiguous and counts as no announcement.
    if (post.size() != 1) return false;
    // The whole trimmed value must equal the expected body apart from letter case; text before or
    // after it is not accepted.
    std::string_view value = unicode::trim(post.front());
    return value.size() == one_click_body.size() && unicode::equal_ignoring_ascii_case(value, one_click_body);
}

// What of one signature the match and the coverage test read, lower-cased once.
struct SignatureKey {
    std::optional<std::string> domain;
    std::optional<std::string> selector;
    // A view into the tag list the key was made from, which must therefore outlive the key. Its
    // case is kept, because base64 distinguishes case.
    std::optional<std::string_view> b;
    bool covers_list_headers = false;
};

// When a tag is repeated, the first one counts. The result points into the tag list.
std::optional<std::string_view> first_tag(const DkimTagList& tags, std::string_view name) {
    auto found = std::ranges::find_if(tags, [&](const DkimTag& tag) { return tag.first == name; });
    if (found == tags.end()) return std::nullopt;
    return found->second;
}

SignatureKey signature_key(const DkimTagList& tags) {
    SignatureKey key;
    if (auto d = first_tag(tags, "d")) key.domain = unicode::lower(*d);
    if (auto s = first_tag(tags, "s")) key.selector = unicode::lower(*s);
    key.b = first_tag(tags, "b");
    // Lower-cased because header names ignore case. The pieces compared below are views into this
    // string, so it needs a name of its own.
    const std::string signed_headers = unicode::lower(first_tag(tags, "h").value_or(""));
    bool list = false, post = false;
    for (std::string_view name : split(signed_headers, ':')) {
        list = list || name == "list-unsubscribe";
        post = post || name == "list-unsubscribe-post";
    }
    // Both headers must be signed: the link in one and the one-click announcement in the other
    // each matter to the decision.
    key.covers_list_headers = list && post;
    return key;
}

bool key_matches(const SignatureKey& key, const DkimPass& pass) {
    // Domain and selector must both be present and equal in full; a subdomain does not match its
    // parent.
    if (!key.domain || !key.selector || *key.domain != pass.domain || *key.selector != pass.selector) return false;
    // A result without a signature prefix is matched on domain and selector alone. With one, the
    // signature must begin with it, so "AbC" fits "AbCdEf" but not "abcdef".
    if (!pass.signature_prefix) return true;
    return key.b && key.b->starts_with(*pass.signature_prefix);
}

// Some dkim=pass whose one matching signature covers both list headers.
bool dkim_vouches(const UnsubscribeHeaders& headers) {
    if (headers.authentication_results.empty()) return false;
    // Only the first results header is read; a pass reported in a later one has no effect.
    const std::vector<DkimPass> passes = dkim_passes(headers.authentication_results.front());
    if (passes.empty()) return false;
    // Declared before the keys and kept to the end, since the keys hold views into these lists.
    const std::vector<DkimTagList> signatures = parse_tag_lists(headers.dkim_signature);
    std::vector<SignatureKey> keys;
    keys.reserve(signatures.size());
    for (const DkimTagList& tags : signatures) keys.push_back(signature_key(tags));
    for (const DkimPass& pass : passes) {
        const SignatureKey* single = nullptr;
        std::size_t matching = 0;
        for (const SignatureKey& key : keys)
            if (key_matches(key, pass) && ++matching == 1) single = &key;
        if (matching == 1 && single->covers_list_headers) return true;
    }
    return false;
}

// "%" must begin two hexadecimal digits; nothing otherwise.
std::optional<std::string> strict_percent_decode(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        // Two more characters must follow the percent sign: "%41" passes, while "%4" and "%zz"
        // reject the whole text.
        if (i + 2 >= text.size() || !is_hex_digit(text[i + 1]) || !is_hex_digit(text[i + 2])) return std::nullopt;
        // Skips the two digits just checked; the loop's own step skips the percent sign.
        i += 2;
    }
    return url::percent_decode(text);
}

std::optional<UnsubscribeMethod::Mailto> mailto_entry(std::string_view entry) {
    if (entry.size() < 7 || !unicode::equal_ignoring_ascii_case(entry.substr(0, 7), "mailto:")) return std::nullopt;
    auto parsed = url::parse(entry);
    if (!parsed) return std::nullopt;
    // Taken from the raw entry, after the seven characters of "mailto:", and ended at the query or
    // fragment.
    std::string_view path = entry.substr(7);
    path = path.substr(0, path.find_first_of("?#"));
    auto decoded = strict_percent_decode(path);
    if (!decoded || !unicode::is_valid_utf8(*decoded)) return std::nullopt;
    std::string_view to = unicode::trim(*decoded);
    // Tested after decoding, so an encoded comma such as "%2C" is caught as well. The text must be
    // one plain address, with no second recipient and no display name.
    if (to.find_first_of(",<> ") != std::string_view::npos || !text::is_valid_address(to)) return std::nullopt;

    UnsubscribeMethod::Mailto mail;
    mail.to = std::string(to);
    std::string subject = printable_prefix(url_query_value(*parsed, "subject").value_or(""), max_subject_chars);
    // printable_prefix lets line breaks through, but a subject has to stay on one line, so they
    // become spaces before the trim.
    std::ranges::replace(subject, '\r', ' ');
    std::ranges::replace(subject, '\n', ' ');
    mail.subject = std::string(unicode::trim(subject));
    // An absent subject and one that is blank after cleaning both get this default.
    if (mail.subject.empty()) mail.subject = "unsubscribe";
    mail.body = printable_prefix(url_query_value(*parsed, "body").value_or(""), max_body_chars);
    return mail;
}

bool is_page_entry(std::string_view entry) {
    const std::string lower = unicode::ascii_lower(entry.substr(0, 8));
    return (lower.starts_with("https://") || lower.starts_with("http://")) && entry.size() <= max_link_bytes &&
           url::parse(entry).has_value();
}

}  // namespace

// Mail shows its address and the two link forms show only their host. A method that holds none of
// the three gives an empty label.
std::string unsubscribe_target_label(const UnsubscribeMethod& method) {
    if (const auto* mail = std::get_if<UnsubscribeMethod::Mailto>(&method.method)) return mail->to;
    if (const auto* one_click = std::get_if<UnsubscribeMethod::OneClick>(&method.method))
        return link_host(one_click->url);
    if (const auto* page = std::get_if<UnsubscribeMethod::Page>(&method.method)) return link_host(page->url);
    return {};
}

UnsubscribeHeaders unsubscribe_header_properties(const boost::json::value& email) {
    auto read = [&](std::string_view property) {
        std::vector<std::string> values;
        // Each property asks for all occurrences of its header, so repeats stay visible to the
        // checks that demand exactly one. Elements that are not strings are skipped.
        for (const boost::json::value& element : json::array_member(email, property))
            if (const boost::json::string* text = element.if_string()) values.push_back(unfold_header(*text));
        return values;
    };
    // The lists are matched to the fields by position and share one type, so the compiler would
    // not notice two of them being swapped.
    return {read("header:List-Unsubscribe:all"), read("header:List-Unsubscribe-Post:all"),
            read("header:Authentication-Results:all"), read("header:DKIM-Signature:all")};
}

UnsubscribeMethod parse_list_unsubscribe(const UnsubscribeHeaders& headers) {
    // A missing, repeated or oversized header offers no method at all.
    if (headers.list_unsubscribe.size() != 1 || headers.list_unsubscribe.front().size() > max_header_value_bytes)
        return {};
    const std::vector<std::string_view> entries = list_entries(headers.list_unsubscribe.front());

    // Only the first safe link is a one-click candidate: a later one cannot step in for it.
    auto safe = std::ranges::find_if(entries, is_safe_one_click_url);
    // If any condition fails, the link is not lost: it can still be offered as a page below.
    if (safe != entries.end() && announces_one_click(headers.list_unsubscribe_post) && dkim_vouches(headers))
        return {UnsubscribeMethod::OneClick{std::string(*safe)}};
    for (std::string_view entry : entries)
        if (auto mail = mailto_entry(entry)) return {std::move(*mail)};
    for (std::string_view entry : entries)
        if (is_page_entry(entry)) return {UnsubscribeMethod::Page{std::string(entry)}};
    return {};
}

bool is_safe_one_click_url(std::string_view link) {
    if (link.size() > max_link_bytes) return false;
    auto parsed = url::parse(link);
    if (!parsed || parsed->scheme != "https") return false;
    // Credentials and an explicit port are refused, so the link can name only a host, a path and a
    // query.
    if (!parsed->username.empty() || !parsed->password.empty() || parsed->port) return false;
    // A host that is an IP address is refused; a name is required.
    if (!parsed->host || address::parse(*parsed->host)) return false;
    // Trailing dots are removed before the name is compared, or "printer.local." would slip past
    // the suffix list. "localhost." becomes "localhost" and fails for want of a dot.
    std::string host = unicode::ascii_lower(*parsed->host);
    while (host.ends_with('.')) host.pop_back();
    if (host.empty() || host.find('.') == std::string::npos) return false;
    static constexpr std::array<std::string_view, 7> local_suffixes = {".localhost", ".lan",  ".local",    ".internal",
                                                                       ".intranet",  ".corp", ".home.arpa"};
    return std::ranges::none_of(local_suffixes, [&](std::string_view suffix) { return host.ends_with(suffix); });
}

std::string unfold_header(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        // The length of the line break at this position: 1 for LF, 2 for CRLF, 0 for neither. A CR
        // on its own is kept as an ordinary character.
        std::size_t line_break = value[i] == '\n' ? 1 : value.compare(i, 2, "\r\n") == 0 ? 2 : 0;
        if (line_break == 0) {
            out += value[i++];
            continue;
        }
        i += line_break;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        // The break and the blanks after it become one space, so "a\r\n\t b" turns into "a b".
        out += ' ';
    }
    return std::string(unicode::trim(out));
}

std::optional<std::string> result_property(std::string_view piece, std::string_view key) {
    const std::string lower = unicode::ascii_lower(piece);
    // The search runs on a lower-cased copy, while the value is cut from the original at the same
    // offset and so keeps its case, which the signature prefix needs.
    for (std::size_t at = lower.find(key); at != std::string::npos; at = lower.find(key, at + 1)) {
        // The key must not be the tail of a longer word.
        if (at > 0 && is_word_byte(lower[at - 1])) continue;
        std::string_view rest = unicode::trim_start(piece.substr(at + key.size()));
        // The "=" must follow directly or after blanks. A search for "header.b" thus passes over
        // "header.bh=" and goes on to the next place.
        if (!rest.starts_with('=')) continue;
        rest = unicode::trim_start(rest.substr(1));
        std::size_t end = rest.size();
        for_each_char(rest, [&](char32_t c, std::size_t pos, std::size_t) {
            if (!unicode::is_white_space(c) && c != '(' && c != ';' && c != ')') return true;
            end = pos;
            return false;
        });
        // An empty value does not end the search; a later occurrence may still supply one.
        if (end > 0) return std::string(rest.substr(0, end));
    }
    return std::nullopt;
}

// Unfolding leaves a space where a header line was broken, and long signatures are often broken
// inside their base64. Without this, a prefix that spans such a break would not match.
std::string remove_whitespace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_char(text, [&](char32_t c, std::size_t pos, std::size_t length) {
        if (!unicode::is_white_space(c)) out.append(text.substr(pos, length));
        return true;
    });
    return out;
}

std::optional<DkimTag> parse_tag_pair(std::string_view piece) {
    // Only the first "=" separates, so base64 padding stays in the value. A piece without one,
    // like the empty piece after a final ";", is no tag.
    std::size_t equals = piece.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return DkimTag{unicode::lower(remove_whitespace(piece.substr(0, equals))),
                   remove_whitespace(piece.substr(equals + 1))};
}

std::vector<DkimTagList> parse_tag_lists(std::span<const std::string> values) {
    std::vector<DkimTagList> lists;
    lists.reserve(values.size());
    for (const std::string& value : values) {
        DkimTagList tags;
        for (std::string_view piece : split(value, ';'))
            if (auto tag = parse_tag_pair(piece)) tags.push_back(std::move(*tag));
        // Added even when no tag was found, so there is one list for each header value.
        lists.push_back(std::move(tags));
    }
    return lists;
}

std::string_view take_base64_run(std::string_view text) {
    auto end = std::ranges::find_if_not(
        text, [](char c) { return (is_word_byte(c) && c != '_') || c == '+' || c == '/' || c == '='; });
    return text.substr(0, static_cast<std::size_t>(end - text.begin()));
}

std::vector<DkimPass> dkim_passes(std::string_view authentication_results) {
    std::vector<DkimPass> passes;
    if (authentication_results.size() > max_header_value_bytes) return passes;
    std::vector<std::string_view> pieces = split(authentication_results, ';');
    // The first piece names the authentication service.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::string_view piece = pieces[i];
        const std::string lower = unicode::ascii_lower(unicode::trim_start(piece));
        std::string_view rest = lower;
        if (!rest.starts_with("dkim")) continue;
        rest = unicode::trim_start(rest.substr(4));
        if (!rest.starts_with('=')) continue;
        rest = unicode::trim_start(rest.substr(1));
        // The result must be the whole word: "pass" followed by a blank or the end counts,
        // "passed" does not.
        if (!rest.starts_with("pass") || (rest.size() > 4 && is_word_byte(rest[4]))) continue;

        std::optional<std::string> domain = result_property(piece, "header.d");
        if (!domain) {
            if (auto identity = result_property(piece, "header.i")) {
                std::size_t at = identity->find('@');
                if (at != std::string::npos && at + 1 < identity->size()) domain = identity->substr(at + 1);
            }
        }
        std::optional<std::string> selector = result_property(piece, "header.s");
        // Without both names the pass cannot be tied to a signature, so it is left out.
        if (!domain || !selector) continue;
        std::optional<std::string> prefix;
        if (auto b = result_property(piece, "header.b")) {
            std::string_view unquoted = *b;
            while (unquoted.starts_with('"')) unquoted.remove_prefix(1);
            // Quotation marks around the value are dropped: leading ones by the loop above, a
            // closing one because the run ends there. An empty run leaves the prefix unset.
            if (std::string_view run = take_base64_run(unquoted); !run.empty()) prefix = std::string(run);
        }
        passes.push_back({unicode::lower(*domain), unicode::lower(*selector), std::move(prefix)});
    }
    return passes;
}

bool dkim_signature_matches(const DkimTagList& tags, const DkimPass& pass) {
    return key_matches(signature_key(tags), pass);
}

std::string printable_prefix(std::string_view text, std::size_t count) {
    std::string out;
    std::size_t kept = 0;
    for_each_char(text, [&](char32_t c, std::size_t pos, std::size_t length) {
        // The limit counts kept characters, not bytes or removed controls: with a limit of 3, "a",
        // a control character and "bcd" give "abc".
        if (kept == count) return false;
        const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        if (!control || c == '\t' || c == '\n' || c == '\r') {
            out.append(text.substr(pos, length));
            ++kept;
        }
        return true;
    });
    return out;
}

std::optional<std::string> url_query_value(const url::Url& url, std::string_view name) {
    if (!url.query) return std::nullopt;
    auto decode = [](std::string_view part) {
        std::string spaced(part);
        // Plus signs become spaces before percent decoding, so an encoded plus survives: "a+b%2Bc"
        // reads "a b+c".
        std::ranges::replace(spaced, '+', ' ');
        return unicode::valid_utf8(url::percent_decode(spaced));
    };
    for (std::string_view pair : split(*url.query, '&')) {
        if (pair.empty()) continue;
        std::size_t equals = pair.find('=');
        // Names are compared after decoding and with their case; the first match wins.
        if (decode(pair.substr(0, equals)) != name) continue;
        // A name without "=" is present with an empty value, unlike a missing name, which gives
        // nothing.
        return equals == std::string_view::npos ? std::string() : decode(pair.substr(equals + 1));
    }
    return std::nullopt;
}

http::AgentSettings one_click_agent_settings(address::AddressGuard guard, std::optional<http::Proxy> proxy) {
    http::AgentSettings settings;
    settings.user_agent = std::string(one_click_user_agent);
    settings.timeout = one_click_timeout;
    // A redirect would lead to an address that the link checks have not seen, so it is returned as
    // the answer instead.
    settings.redirects = http::Redirects::None;
    settings.proxy = std::move(proxy);
    settings.share_connections = false;
    settings.guard = std::move(guard);
    return settings;
}

OneClickOutcome one_click_unsubscribe(std::string_view url) {
    return one_click_unsubscribe(url, one_click_agent_settings(address::public_only_guard(), proxy::agent_proxy()));
}

OneClickOutcome one_click_unsubscribe(std::string_view url, const http::AgentSettings& settings) {
    // Checked here too, so the rule holds for callers that did not get the link from
    // parse_list_unsubscribe. No request is sent for a refused link.
    if (!is_safe_one_click_url(url)) return OneClickOutcome::not_reached();
    http::Request request;
    request.method = "POST";
    request.url = std::string(url);
    request.headers = http::Headers{{"Content-Type", "application/x-www-form-urlencoded"}};
    request.body = std::string(one_click_body);
    // The answer's body means nothing here: it is read and dropped, within the time limit.
    request.sink = [](std::string_view) { return true; };
    auto answer = http::Agent(settings).send(request);
    if (!answer) return OneClickOutcome::not_reached();
    // With redirects not followed, a 3xx status arrives here and counts as accepted.
    if (answer->status >= 200 && answer->status <= 399) return OneClickOutcome::accepted();
    // The status is clamped before it is narrowed, so an out-of-range value cannot wrap into
    // another code; 404 stays 404.
    return OneClickOutcome::refused(static_cast<std::uint16_t>(std::clamp(answer->status, 0L, 65535L)));
}

}  // namespace velmor::unsubscribe
