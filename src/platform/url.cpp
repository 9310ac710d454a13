/*
 * Parses text into a Url, optionally against a base, and writes one back as text. parse cleans the
 * input and runs Parser, a state machine that fills a Url byte by byte; hosts go through
 * parse_host, which yields an IPv6 literal, a dotted IPv4 address, an ASCII domain or, for a
 * scheme that is not special, an encoded opaque host. The parser stores the other components
 * percent-encoded, so href only joins them with their delimiters. A failure in any state gives no
 * Url at all.
 */
#include "platform/url.h"

#include <unicode/uidna.h>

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

// Whether a byte must be percent-encoded in the given part. `%` is in the component and form sets
// only: elsewhere an escape already in the text, such as "%2F", stays as it is instead of becoming
// "%252F".
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c >= 0x7F) return true;  // C0 controls, DEL and non-ASCII bytes
    auto any = [c](std::string_view chars) { return chars.find(char(c)) != std::string_view::npos; };
    switch (set) {
    case EncodeSet::c0_control: return false;
    case EncodeSet::fragment: return any(" \"<>`");
    case EncodeSet::query: return any(" \"#<>");
    case EncodeSet::special_query: return any(" \"#<>'");
    case EncodeSet::path: return any(" \"#<>?^`{}");
    case EncodeSet::userinfo: return any(" \"#<>?^`{}/:;=@[\\]|");
    case EncodeSet::component: return any(" \"#<>?^`{}/:;=@[\\]|$%&+,");
    case EncodeSet::form: return any(" \"#<>?^`{}/:;=@[\\]|$%&+,!'()~");
    }
    return true;
}

void append_encoded(std::string& out, char ch, EncodeSet set) {
    static constexpr char hex[] = "0123456789ABCDEF";
    auto c = static_cast<unsigned char>(ch);
    // A literal `+` is in the form set and becomes "%2B", so it stays distinct from the `+` that
    // stands for a space.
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

int hex_value(char c) {
    if (is_ascii_digit(c)) return c - '0';
    return ascii_lower(c) - 'a' + 10;
}

// Dot segments also count in their escaped spelling, in either case, so "%2E" is resolved just as
// "." is.
bool single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
    auto l = lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Accepts "C:" and "C|"; path rewrites the bar to a colon when this is the first segment of a file
// path.
bool windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Drops the last segment for "..". A file path that consists of just a drive letter such as "C:"
// stays, so ".." never climbs above the drive, and an empty path stays empty.
void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && windows_drive_letter(url.path[0]) && url.path[0][1] == ':')
        return;
    if (!url.path.empty()) url.path.pop_back();
}

// Reads one part of an IPv4 address as hexadecimal after "0x", octal after another leading zero,
// and decimal otherwise: "0x1F" is 31 and "017" is 15. Gives nothing for an empty part or a digit
// outside the base, as in "09".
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
        // Saturates far beyond any address: the digits still decide whether this is a number.
        value = std::min<std::uint64_t>(value * base + d, std::uint64_t(1) << 40);
    }
    return value;
}

// Keeps empty parts, so the result always has a last element for the callers to read: "a." gives
// "a" and "", and "" gives one empty part.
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

// Parses the text between the brackets and returns it in shortest form with the brackets put back.
// `piece` is the index of the next 16-bit piece and `compress` remembers where "::" stood, or -1;
// the address starts as zeros, so skipped pieces need no writing.
std::optional<std::string> parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    // Reading past the end gives a NUL, which is neither a digit nor a delimiter, so the tests
    // below need no bounds check of their own.
    auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (p < in.size()) {
        if (piece == 8) return std::nullopt;
        // The colon after a piece is consumed further down, so a colon here completes a "::". A
        // second one is refused, as the lengths of the two gaps would be ambiguous.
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
        // The digits just read were the first number of a dotted tail, so step back and read them
        // as decimal. The tail fills two pieces, hence at most six before it.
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
                    // A part that is already 0 takes no further digit, which rules out leading
                    // zeros such as "01".
                    if (v4 == -1) v4 = n;
                    else if (v4 == 0) return std::nullopt;
                    else v4 = v4 * 10 + n;
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                // Packs two parts into one piece: 192 then 168 gives 0xC0 * 0x100 + 0xA8 = 0xC0A8.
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
        // Moves the pieces after "::" to the end, last one first. "1::2" arrives with piece 3 and
        // compress 2, so one swap takes the 2 from address[2] to address[7] and leaves zeros
        // between.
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
    // Only a strictly longer run replaces the best, so of equal runs the first is compressed, and
    // a lone zero never is because best_len starts at 1.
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
            // A run after the start follows a piece that already wrote its colon, so one more
            // makes "::".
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
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
           c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

// `%` is refused because the host has been decoded by then: "a%2541" still holds an escape after
// one decoding.
bool forbidden_domain_char(unsigned char c) { return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// UTS #46 with the URL Standard's choices: non-transitional, CheckBidi and CheckJoiners on,
// CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off (ICU cannot turn the hyphen and
// length checks off, so their errors are ignored).
const UIDNA* uts46() {
    // Opened once, on first use, and kept for the whole process. It is null if ICU could not open
    // it, and domain_to_ascii then refuses every non-ASCII name.
    static const UIDNA* idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto* opened = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return U_SUCCESS(status) ? opened : nullptr;
    }();
    return idna;
}

// UTS #46 maps U+1E9E (capital sharp s) to U+00DF since Unicode 15.1, and the non-transitional
// processing keeps that; ICU 72's tables still map it to "ss". Its UTF-8 cannot start inside
// another character, so the bytes are replaced as they stand.
std::string capital_sharp_s_as_small(std::string domain) {
    constexpr std::string_view capital = "\u1E9E", small = "\u00DF";
    for (std::size_t at = domain.find(capital); at != std::string::npos; at = domain.find(capital, at + small.size()))
        domain.replace(at, capital.size(), small);
    return domain;
}

std::optional<std::string> domain_to_ascii(const std::string& input) {
    // An ASCII name is only lower-cased, "xn--" labels and all, as the URL Standard does.
    if (std::all_of(input.begin(), input.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return lower(input);
    const std::string domain = capital_sharp_s_as_small(input);
    const UIDNA* idna = uts46();
    // The bound keeps the doubled buffer size plus 64 within the 32-bit lengths that ICU takes.
    if (!idna || domain.size() > std::size_t(INT32_MAX / 4)) return std::nullopt;
    constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    std::string ascii(domain.size() * 2 + 64, '\0');
    // ICU reports the length it needs on overflow, so a second attempt with that size is enough.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        auto length = uidna_nameToASCII_UTF8(idna, domain.data(), std::int32_t(domain.size()), ascii.data(),
                                             std::int32_t(ascii.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            ascii.resize(std::size_t(length));
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
        ascii.resize(std::size_t(length));
        return ascii;
    }
    return std::nullopt;
}

// Brackets mean IPv6 for any scheme. Otherwise a host of a non-special scheme is kept as text,
// with only controls and non-ASCII bytes encoded, and may be empty; a special one is decoded,
// mapped to ASCII, read as IPv4 if it ends in a number, and must not be empty.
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
    // Checked after decoding and mapping, which can produce delimiters that the raw text did not
    // show: "a%2Fb" becomes "a/b" and is refused.
    for (char c : *ascii)
        if (forbidden_domain_char(static_cast<unsigned char>(c))) return std::nullopt;
    if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// The drive letter has to be a whole segment: "C:/x" qualifies and "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

bool normalized_windows_drive_letter(std::string_view s) { return windows_drive_letter(s) && s[1] == ':'; }

// The URL Standard's basic URL parser (without state override), one byte at a time: every
// character it acts on is ASCII, and other bytes of UTF-8 text are percent-encoded alike.
class Parser {
public:
    // Keeps a view of the input and a pointer to the base, so both must outlive run. One parser
    // serves one run, which moves the result out.
    Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

    // Calls step for each byte and again at the end of input, where c_ is eof. A step may move p_
    // back to have bytes read again, so the end is tested after the step, with the position it
    // left.
    std::optional<Url> run() {
        for (p_ = 0;; ++p_) {
            c_ = p_ < in_.size() ? static_cast<unsigned char>(in_[p_]) : eof;
            if (!step()) return std::nullopt;
            if (p_ == in_.size()) return std::move(url_);
        }
    }

private:
    // Lies outside 0 to 255, so no byte can be mistaken for it; this is why c_ is an int.
    static constexpr int eof = -1;
    enum class State {
        scheme_start,
        scheme,
        no_scheme,
        special_relative_or_authority,
        path_or_authority,
        relative,
        relative_slash,
        special_authority_slashes,
        special_authority_ignore_slashes,
        authority,
        host,
        port,
        file,
        file_slash,
        file_host,
        path_start,
        path,
        opaque_path,
        query,
        fragment,
    };

    std::string_view in_;
    // Null when there is no base; the relative states are entered only after a check that it is
    // set.
    const Url* base_;
    Url url_;
    State state_ = State::scheme_start;
    // Text of the part being read. A state that fills it empties it before the next one begins,
    // except that file_host passes a drive letter on to path.
    std::string buffer_;
    std::size_t p_ = 0;
    int c_ = eof;
    bool at_sign_seen_ = false;
    // Set between `[` and `]`, where a colon belongs to the host and does not start the port.
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;

    std::string_view remaining() const { return p_ + 1 < in_.size() ? in_.substr(p_ + 1) : std::string_view{}; }
    std::string_view from_pointer() const { return p_ < in_.size() ? in_.substr(p_) : std::string_view{}; }
    bool is(char ch) const { return c_ == static_cast<unsigned char>(ch); }
    bool slash() const { return is('/') || (url_.special() && is('\\')); }
    bool end_of_authority() const { return c_ == eof || slash() || is('?') || is('#'); }
    // Reads the current character again in the next state.
    void again(State next) {
        state_ = next;
        // At position 0 the unsigned index wraps round, and the loop's increment brings it back to
        // 0.
        --p_;
    }
    void start_query() {
        url_.query = "";
        state_ = State::query;
    }
    void start_fragment() {
        url_.fragment = "";
        state_ = State::fragment;
    }
    void take_base_authority() {
        url_.username = base_->username;
        url_.password = base_->password;
        url_.host = base_->host;
        url_.port = base_->port;
    }

    // "//" goes on to the authority; anything else is read again in `otherwise`.
    void skip_two_slashes_else(State otherwise) {
        if (is('/') && remaining().starts_with('/')) {
            state_ = State::special_authority_ignore_slashes;
            ++p_;
        } else {
            again(otherwise);
        }
    }

    bool step() {
        switch (state_) {
        case State::scheme_start: return scheme_start();
        case State::scheme: return scheme();
        case State::no_scheme: return no_scheme();
        case State::special_relative_or_authority: skip_two_slashes_else(State::relative); return true;
        case State::path_or_authority:
            if (is('/')) state_ = State::authority;
            else again(State::path);
            return true;
        case State::relative: relative(); return true;
        case State::relative_slash: relative_slash(); return true;
        case State::special_authority_slashes:
            skip_two_slashes_else(State::special_authority_ignore_slashes);
            return true;
        case State::special_authority_ignore_slashes:
            if (!is('/') && !is('\\')) again(State::authority);
            return true;
        case State::authority: return authority();
        case State::host: return host();
        case State::port: return port();
        case State::file: file(); return true;
        case State::file_slash: file_slash(); return true;
        case State::file_host: return file_host();
        case State::path_start: path_start(); return true;
        case State::path: path(); return true;
        case State::opaque_path: opaque_path(); return true;
        case State::query: query(); return true;
        case State::fragment:
            if (c_ != eof) append_encoded(*url_.fragment, char(c_), EncodeSet::fragment);
            return true;
        }
        return false;
    }

    bool scheme_start() {
        if (c_ != eof && is_ascii_alpha(char(c_))) {
            buffer_ += ascii_lower(char(c_));
            state_ = State::scheme;
        } else {
            again(State::no_scheme);
        }
        return true;
    }

    bool scheme() {
        if (c_ != eof && (is_ascii_alpha(char(c_)) || is_ascii_digit(char(c_)) || is('+') || is('-') || is('.'))) {
            buffer_ += ascii_lower(char(c_));
            return true;
        }
        if (!is(':')) {
            buffer_.clear();
            state_ = State::no_scheme;
            p_ = std::size_t(-1);  // start over from the first character
            return true;
        }
        // From here the scheme decides what may follow. A special scheme equal to the base's may
        // still be relative, as in "https:a" against an https base; other special schemes except
        // file go on to an authority. The rest have an authority after "//", a segmented path
        // after a single "/", and an opaque path otherwise.
        url_.scheme = std::exchange(buffer_, {});
        if (url_.scheme == "file") {
            state_ = State::file;
        } else if (url_.special() && base_ && base_->scheme == url_.scheme) {
            state_ = State::special_relative_or_authority;
        } else if (url_.special()) {
            state_ = State::special_authority_slashes;
        } else if (remaining().starts_with('/')) {
            state_ = State::path_or_authority;
            ++p_;
        } else {
            url_.opaque_path = "";
            state_ = State::opaque_path;
        }
        return true;
    }

    bool no_scheme() {
        // A base with an opaque path has no segments to resolve against, so only a fragment may
        // follow it.
        if (!base_ || (base_->opaque_path && !is('#'))) return false;
        if (base_->opaque_path) {
            url_.scheme = base_->scheme;
            url_.opaque_path = base_->opaque_path;
            url_.query = base_->query;
            start_fragment();
        } else {
            again(base_->scheme != "file" ? State::relative : State::file);
        }
        return true;
    }

    // From the base's path and query: a query or fragment replaces the base's, anything else
    // is a path relative to the base's (a file path starting with a drive letter from the root).
    void continue_base_path() {
        url_.path = base_->path;
        url_.query = base_->query;
        if (is('?')) {
            start_query();
        } else if (is('#')) {
            start_fragment();
        } else if (c_ != eof) {
            // A new path makes the base's query meaningless. shorten_path then drops the base's
            // last segment, so "c" against "/a/b" gives "/a/c".
            url_.query.reset();
            if (url_.scheme == "file" && starts_with_windows_drive_letter(from_pointer())) url_.path.clear();
            else shorten_path(url_);
            again(State::path);
        }
    }

    void relative() {
        url_.scheme = base_->scheme;
        if (slash()) {
            state_ = State::relative_slash;
            return;
        }
        take_base_authority();
        continue_base_path();
    }

    // A second slash starts a new authority; a single one keeps the base's authority and begins
    // the path at the root.
    void relative_slash() {
        if (url_.special() && (is('/') || is('\\'))) {
            state_ = State::special_authority_ignore_slashes;
        } else if (is('/')) {
            state_ = State::authority;
        } else {
            take_base_authority();
            again(State::path);
        }
    }

    // Collects text until a delimiter, since only an `@` shows that it was credentials; without
    // one it was the host and is read again.
    bool authority() {
        if (is('@')) {
            // Another `@` means the previous one belonged to the credentials: "a@b@h" gives the
            // user name "a%40b" and the host "h".
            if (at_sign_seen_) buffer_.insert(0, "%40");
            at_sign_seen_ = true;
            for (char ch : buffer_) {
                // Only the first colon splits user name from password; later ones are encoded into
                // the password.
                if (ch == ':' && !password_token_seen_) {
                    password_token_seen_ = true;
                    continue;
                }
                auto& part = password_token_seen_ ? url_.password : url_.username;
                append_encoded(part, ch, EncodeSet::userinfo);
            }
            buffer_.clear();
        } else if (end_of_authority()) {
            if (at_sign_seen_ && buffer_.empty()) return false;
            // Goes back over the buffered bytes and one more for the loop's increment, so that
            // host starts at the first byte after the last `@`, or at the start of the authority.
            p_ -= buffer_.size() + 1;
            buffer_.clear();
            state_ = State::host;
        } else {
            buffer_ += char(c_);
        }
        return true;
    }

    bool set_host() {
        auto parsed = parse_host(buffer_, url_.special());
        if (!parsed) return false;
        url_.host = std::move(*parsed);
        buffer_.clear();
        return true;
    }

    bool host() {
        if (is(':') && !inside_brackets_) {
            if (buffer_.empty() || !set_host()) return false;
            state_ = State::port;
        } else if (end_of_authority()) {
            // Leaves the delimiter for path_start to read.
            --p_;
            if (url_.special() && buffer_.empty()) return false;
            if (!set_host()) return false;
            state_ = State::path_start;
        } else {
            if (is('[')) inside_brackets_ = true;
            if (is(']')) inside_brackets_ = false;
            buffer_ += char(c_);
        }
        return true;
    }

    bool port() {
        if (c_ != eof && is_ascii_digit(char(c_))) {
            buffer_ += char(c_);
            return true;
        }
        if (!end_of_authority()) return false;
        if (!buffer_.empty()) {
            std::uint32_t value = 0;
            for (char ch : buffer_) {
                value = value * 10 + std::uint32_t(ch - '0');
                // Tested at each digit, so a long run of digits fails before the 32-bit value can
                // overflow.
                if (value > 65535) return false;
            }
            // The scheme's default port is dropped, so an https address with ":443" and one
            // without it print alike.
            if (default_port(url_.scheme) == value) url_.port.reset();
            else url_.port = std::uint16_t(value);
            buffer_.clear();
        }
        again(State::path_start);
        return true;
    }

    void file() {
        url_.scheme = "file";
        // Empty rather than absent, which makes href write "//" for file.
        url_.host = "";
        if (is('/') || is('\\')) {
            state_ = State::file_slash;
            return;
        }
        if (!base_ || base_->scheme != "file") {
            again(State::path);
            return;
        }
        url_.host = base_->host;
        continue_base_path();
    }

    void file_slash() {
        if (is('/') || is('\\')) {
            state_ = State::file_host;
            return;
        }
        // A single slash keeps the base's host, and its drive letter too unless the input names a
        // drive: "/x" against the base path "/C:/a" gives "/C:/x".
        if (base_ && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
                normalized_windows_drive_letter(base_->path[0]))
                url_.path.push_back(base_->path[0]);
        }
        again(State::path);
    }

    bool file_host() {
        if (!(c_ == eof || is('/') || is('\\') || is('?') || is('#'))) {
            buffer_ += char(c_);
            return true;
        }
        --p_;
        if (windows_drive_letter(buffer_)) {
            state_ = State::path;  // the buffer is the path's first segment
            return true;
        }
        if (buffer_.empty()) {
            url_.host = "";
        } else {
            if (!set_host()) return false;
            // For a file, "localhost" and an empty host mean the same, so both are stored as
            // empty.
            if (url_.host == "localhost") url_.host = "";
        }
        state_ = State::path_start;
        return true;
    }

    // A special scheme always gets a path: at the end of input, path still runs once with an empty
    // buffer and pushes an empty segment, which prints as "/". For other schemes the path may stay
    // empty.
    void path_start() {
        if (url_.special()) {
            state_ = State::path;
            if (!is('/') && !is('\\')) --p_;
        } else if (is('?')) {
            start_query();
        } else if (is('#')) {
            start_fragment();
        } else if (c_ != eof) {
            state_ = State::path;
            if (!is('/')) --p_;
        }
    }

    // Gathers a segment, encoded as it comes, and settles it at a slash, `?`, `#` or the end. A
    // dot segment that ends the path leaves an empty segment behind to keep the trailing slash:
    // "/a/b/.." gives "/a/", while "/a/./b" gives "/a/b".
    void path() {
        if (!(c_ == eof || slash() || is('?') || is('#'))) {
            append_encoded(buffer_, char(c_), EncodeSet::path);
            return;
        }
        if (double_dot(buffer_)) {
            shorten_path(url_);
            if (!slash()) url_.path.emplace_back();
        } else if (single_dot(buffer_)) {
            if (!slash()) url_.path.emplace_back();
        } else {
            if (url_.scheme == "file" && url_.path.empty() && windows_drive_letter(buffer_)) buffer_[1] = ':';
            url_.path.push_back(buffer_);
        }
        buffer_.clear();
        if (is('?')) start_query();
        else if (is('#')) start_fragment();
    }

    void opaque_path() {
        if (is('?')) {
            start_query();
        } else if (is('#')) {
            start_fragment();
        } else if (is(' ')) {
            // A space right before the query or fragment would be lost as trailing space.
            auto rest = remaining();
            *url_.opaque_path += rest.starts_with('?') || rest.starts_with('#') ? "%20" : " ";
        } else if (c_ != eof) {
            append_encoded(*url_.opaque_path, char(c_), EncodeSet::c0_control);
        }
    }

    void query() {
        if (c_ == eof || is('#')) {
            *url_.query += percent_encode(buffer_, url_.special() ? EncodeSet::special_query : EncodeSet::query);
            buffer_.clear();
            if (is('#')) start_fragment();
        } else {
            buffer_ += char(c_);
        }
    }
};
}  // namespace

// Drops controls and spaces at both ends, but tabs and line breaks everywhere, so a link wrapped
// over two lines is joined again. A space inside the text stays.
std::string clean_input(std::string_view input) {
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
    if (input.find_first_of("\t\n\r") == std::string_view::npos) return std::string(input);
    std::string out;
    out.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    return out;
}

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

// Each segment gets a slash before it, so an empty list gives "" and a single empty segment gives
// "/".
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

// Gives 0 when no port is set and the scheme has no default.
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
        // Without a host, a path that starts with an empty segment would print as "//" and read
        // back as an authority. The "/." prevents that, and parsing drops it again as a dot
        // segment.
        out += "/.";
    }
    out += path_text();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse(std::string_view raw, const Url* base) {
    std::string input = clean_input(raw);
    return Parser(input, base).run();
}

std::string percent_encode(std::string_view bytes, EncodeSet set) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) append_encoded(out, ch, set);
    return out;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An incomplete or non-hex escape stays as plain text: "%4" and "%zz" come out unchanged.
        // Decoded bytes are not scanned again, so "%2541" gives "%41".
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) && is_ascii_hex(text[i + 2])) {
            out += char(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The form set escapes `&` and `=` inside names and values, so the separators written here are
// unambiguous: the name "a b" with the value "1&2" gives "a+b=1%262".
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
