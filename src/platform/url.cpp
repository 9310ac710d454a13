#include "platform/url.h"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

namespace velmor::url {
namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c >= 0x7F) return true;  // C0 controls, DEL and non-ASCII bytes
    auto any = [c](std::string_view chars) { return chars.find(char(c)) != std::string_view::npos; };
    switch (set) {
        case EncodeSet::c0_control: return false;
        case EncodeSet::fragment: return any(" \"<>`");
        case EncodeSet::query: return any(" \"#<>");
        case EncodeSet::special_query: return any(" \"#<>'");
        case EncodeSet::path: return any(" \"#<>?`{}");
        case EncodeSet::userinfo: return any(" \"#<>?`{}/:;=@[\\]^|");
        case EncodeSet::component: return any(" \"#<>?`{}/:;=@[\\]^|$%&+,");
        case EncodeSet::form: return any(" \"#<>?`{}/:;=@[\\]^|$%&+,!'()~");
    }
    return true;
}

int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return ascii_lower(c) - 'a' + 10;
}

// Strips leading and trailing C0 controls and spaces and removes tabs and newlines.
std::string clean_input(std::string_view input) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    std::string out;
    out.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

bool single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
    auto l = lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

bool windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && windows_drive_letter(url.path[0]) &&
        url.path[0][1] == ':')
        return;
    if (!url.path.empty()) url.path.pop_back();
}

// Appends the segments of `text` (a path without query or fragment) to `url`'s path.
void push_path(Url& url, std::string_view text) {
    const bool special = url.special();
    std::size_t start = 0;
    while (true) {
        std::size_t end = start;
        while (end < text.size() && text[end] != '/' && !(special && text[end] == '\\')) ++end;
        std::string_view segment = text.substr(start, end - start);
        const bool last = end >= text.size();
        if (double_dot(segment)) {
            shorten_path(url);
            if (last) url.path.emplace_back();
        } else if (single_dot(segment)) {
            if (last) url.path.emplace_back();
        } else {
            url.path.push_back(percent_encode(segment, EncodeSet::path));
        }
        if (last) break;
        start = end + 1;
    }
}

std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    int base = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        base = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : s) {
        int d;
        if (base == 16 && is_ascii_hex(c)) d = hex_value(c);
        else if (is_ascii_digit(c) && c - '0' < base) d = c - '0';
        else return std::nullopt;
        value = value * base + d;
        if (value > 0xFFFFFFFFull * 256) return std::nullopt;  // far beyond any valid address
    }
    return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto p : parts) {
        auto n = parse_ipv4_number(p);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((ipv4 >> (8 * i)) & 0xFF);
        if (i) out += '.';
    }
    return out;
}

std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_ascii_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (p < in.size()) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!is_ascii_digit(at(p))) return std::nullopt;
                while (is_ascii_digit(at(p))) {
                    int n = at(p) - '0';
                    if (v4 == -1) v4 = n;
                    else if (v4 == 0) return std::nullopt;
                    else v4 = v4 * 10 + n;
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = std::uint16_t(address[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (p >= in.size()) return std::nullopt;
        } else if (p < in.size()) {
            return std::nullopt;
        }
        address[piece++] = std::uint16_t(value);
    }
    if (compress != -1) {
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // Serialise with the longest run of two or more zero pieces compressed.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (best == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        auto r = std::to_chars(buf, buf + sizeof buf, address[i], 16);
        out.append(buf, r.ptr);
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

bool forbidden_host_char(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
           c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' ||
           c == '|';
}

bool forbidden_domain_char(unsigned char c) {
    return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
    bool plain = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string lowered = lower(domain);
    if (plain && lowered.find("xn--") == std::string::npos) return lowered;
    char* out = nullptr;
    int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(domain.c_str()),
                            reinterpret_cast<std::uint8_t**>(&out), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK || !out) return std::nullopt;
    std::string ascii(out);
    idn2_free(out);
    return lower(ascii);
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (!special) {
        for (char c : input)
            if (forbidden_host_char(static_cast<unsigned char>(c))) return std::nullopt;
        return percent_encode(input, EncodeSet::c0_control);
    }
    std::string domain = percent_decode(input);
    if (domain.empty()) return std::nullopt;
    auto ascii = domain_to_ascii(domain);
    if (!ascii || ascii->empty()) return std::nullopt;
    for (char c : *ascii)
        if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// Parses "userinfo@host:port" into `url`; false when any piece is invalid.
bool parse_authority(std::string_view authority, Url& url) {
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        auto colon = userinfo.find(':');
        url.username = percent_encode(userinfo.substr(0, colon), EncodeSet::userinfo);
        if (colon != std::string_view::npos)
            url.password = percent_encode(userinfo.substr(colon + 1), EncodeSet::userinfo);
    }
    std::size_t colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') in_brackets = true;
        else if (authority[i] == ']') in_brackets = false;
        else if (authority[i] == ':' && !in_brackets) {
            colon = i;
            break;
        }
    }
    std::string_view host_text = authority.substr(0, colon);
    if (host_text.empty()) {
        if (url.special() && url.scheme != "file") return false;
        if (at != std::string_view::npos || colon != std::string_view::npos) return false;
        url.host = "";
        return true;
    }
    auto host = parse_host(host_text, url.special());
    if (!host) return false;
    url.host = *host;
    if (url.scheme == "file" && url.host == "localhost") url.host = "";
    if (colon != std::string_view::npos) {
        std::string_view port_text = authority.substr(colon + 1);
        if (!port_text.empty()) {
            if (!std::all_of(port_text.begin(), port_text.end(), is_ascii_digit)) return false;
            std::uint32_t port = 0;
            for (char c : port_text) {
                port = port * 10 + (c - '0');
                if (port > 65535) return false;
            }
            if (default_port(url.scheme) != port) url.port = std::uint16_t(port);
        }
    }
    return true;
}

void split_query_fragment(std::string_view& rest, Url& url) {
    auto hash = rest.find('#');
    if (hash != std::string_view::npos) {
        url.fragment = percent_encode(rest.substr(hash + 1), EncodeSet::fragment);
        rest = rest.substr(0, hash);
    }
    auto q = rest.find('?');
    if (q != std::string_view::npos) {
        url.query = percent_encode(rest.substr(q + 1), url.special() ? EncodeSet::special_query : EncodeSet::query);
        rest = rest.substr(0, q);
    }
}

bool is_slash(char c, bool special) { return c == '/' || (special && c == '\\'); }

// Parses what follows "scheme:" of an absolute URL (or a relative reference against `base`).
std::optional<Url> parse_rest(Url url, std::string_view rest, const Url* base) {
    const bool special = url.special();
    split_query_fragment(rest, url);
    const bool has_query = url.query.has_value();

    bool authority = false;
    if (special) {
        bool relative_to_base = base && base->scheme == url.scheme && !(rest.size() >= 1 && is_slash(rest[0], true));
        if (relative_to_base && url.scheme != "file") {
            url.username = base->username;
            url.password = base->password;
            url.host = base->host;
            url.port = base->port;
            url.path = base->path;
            if (rest.empty()) {
                if (!has_query) url.query = base->query;
                return url;
            }
            shorten_path(url);
            push_path(url, rest);
            return url;
        }
        authority = true;
        while (!rest.empty() && is_slash(rest[0], true)) rest.remove_prefix(1);
    } else if (rest.substr(0, 2) == "//") {
        authority = true;
        rest.remove_prefix(2);
    }

    if (authority) {
        std::size_t end = 0;
        while (end < rest.size() && !is_slash(rest[end], special)) ++end;
        if (!parse_authority(rest.substr(0, end), url)) return std::nullopt;
        rest.remove_prefix(end);
        if (rest.empty()) {
            if (special) url.path.emplace_back();
            return url;
        }
        push_path(url, rest.substr(1));
        return url;
    }
    if (!rest.empty() && rest[0] == '/') {
        push_path(url, rest.substr(1));
        return url;
    }
    url.opaque_path = percent_encode(rest, EncodeSet::c0_control);
    return url;
}

std::optional<Url> parse_relative(std::string_view input, const Url& base) {
    if (base.opaque_path) {
        if (input.empty() || input[0] != '#') return std::nullopt;
        Url url = base;
        url.fragment = percent_encode(input.substr(1), EncodeSet::fragment);
        return url;
    }
    Url url;
    url.scheme = base.scheme;
    const bool special = url.special();
    if (input.size() >= 2 && is_slash(input[0], special) && is_slash(input[1], special))
        return parse_rest(std::move(url), input, nullptr);
    url.username = base.username;
    url.password = base.password;
    url.host = base.host;
    url.port = base.port;
    std::string_view rest = input;
    split_query_fragment(rest, url);
    if (!rest.empty() && is_slash(rest[0], special)) {
        push_path(url, rest.substr(1));
        return url;
    }
    url.path = base.path;
    if (rest.empty()) {
        if (!url.query) {
            url.query = base.query;
        }
        return url;
    }
    shorten_path(url);
    push_path(url, rest);
    return url;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::special() const { return is_special_scheme(scheme); }

std::string Url::path_text() const {
    if (opaque_path) return *opaque_path;
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::host_port() const {
    std::string out = host.value_or("");
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::uint16_t Url::effective_port() const { return port ? *port : default_port(scheme).value_or(0); }

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += '@';
        }
        out += host_port();
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        out += "/.";
    }
    out += path_text();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse(std::string_view raw, const Url* base) {
    std::string input = clean_input(raw);
    std::string_view in = input;
    std::size_t i = 0;
    if (!in.empty() && is_ascii_alpha(in[0])) {
        i = 1;
        while (i < in.size() && (is_ascii_alpha(in[i]) || is_ascii_digit(in[i]) || in[i] == '+' || in[i] == '-' || in[i] == '.'))
            ++i;
    }
    if (i > 0 && i < in.size() && in[i] == ':') {
        Url url;
        url.scheme = lower(in.substr(0, i));
        const Url* same_scheme_base = base && base->scheme == url.scheme && !base->opaque_path ? base : nullptr;
        return parse_rest(std::move(url), in.substr(i + 1), same_scheme_base);
    }
    if (!base) return std::nullopt;
    return parse_relative(in, *base);
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (set == EncodeSet::form && c == ' ') {
            out += '+';
        } else if (in_set(c, set)) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += ch;
        }
    }
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
            out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += percent_encode(name, EncodeSet::form);
        out += '=';
        out += percent_encode(value, EncodeSet::form);
    }
    return out;
}

}  // namespace velmor::url
