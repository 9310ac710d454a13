#include "compose/bare_links.h"

#include <algorithm>

#include "platform/unicode.h"

namespace velmor::compose {

namespace {

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Non-ASCII bytes count as letters, so that international names link whole.
bool is_domain_char(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || is_ascii_alnum(c) || c == '-' || c == '_' || c == '.';
}

bool may_precede(char c) { return is_space(c) || c == '*' || c == '_' || c == '~' || c == '('; }

// At least one period, and no underscore in the last two segments.
bool is_valid_domain(std::string_view domain) {
    while (domain.ends_with('.')) domain.remove_suffix(1);
    std::size_t last = domain.rfind('.');
    if (last == std::string_view::npos || last + 1 == domain.size()) return false;
    std::size_t second = last == 0 ? std::string_view::npos : domain.rfind('.', last - 1);
    std::size_t tail = second == std::string_view::npos ? 0 : second;
    return domain.find('_', tail) == std::string_view::npos;
}

std::size_t scheme_length(std::string_view rest) {
    for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")})
        if (rest.size() >= scheme.size() && unicode::equal_ignoring_ascii_case(rest.substr(0, scheme.size()), scheme))
            return scheme.size();
    return 0;
}

// Trailing punctuation, an unmatched ')' and a final character reference are not part of it.
std::size_t trimmed_end(std::string_view text, std::size_t begin, std::size_t end) {
    std::string_view link = text.substr(begin, end - begin);
    auto opened = std::count(link.begin(), link.end(), '(');
    auto closed = std::count(link.begin(), link.end(), ')');
    while (!link.empty()) {
        char last = link.back();
        if (std::string_view("?!.,:*_~").find(last) != std::string_view::npos) {
            link.remove_suffix(1);
        } else if (last == ')' && closed > opened) {
            link.remove_suffix(1);
            --closed;
        } else if (last == ';') {
            std::size_t amp = link.size() - 1;
            while (amp > 0 && is_ascii_alnum(link[amp - 1])) --amp;
            if (amp == 0 || amp == link.size() - 1 || link[amp - 1] != '&') break;
            link.remove_suffix(link.size() - (amp - 1));
        } else {
            break;
        }
    }
    return begin + link.size();
}

}  // namespace

std::optional<BareLink> next_bare_link(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        char first = static_cast<char>(text[i] | 0x20);
        if ((first != 'w' && first != 'h') || (i > 0 && !may_precede(text[i - 1]))) continue;
        std::string_view rest = text.substr(i);
        std::size_t domain_begin;
        bool www = rest.size() > 4 && unicode::equal_ignoring_ascii_case(rest.substr(0, 4), "www.");
        if (www) domain_begin = i;
        else if (std::size_t scheme = scheme_length(rest)) domain_begin = i + scheme;
        else continue;
        std::size_t domain_end = domain_begin;
        while (domain_end < text.size() && is_domain_char(text[domain_end])) ++domain_end;
        if (!is_valid_domain(text.substr(domain_begin, domain_end - domain_begin))) {
            // Any later start inside this run ends the same way.
            i = std::max(i, domain_end - 1);
            continue;
        }
        std::size_t end = domain_end;
        while (end < text.size() && !is_space(text[end]) && text[end] != '<') ++end;
        end = trimmed_end(text, i, end);
        if (end <= domain_begin) continue;
        return BareLink{i, end, www};
    }
    return std::nullopt;
}

}  // namespace velmor::compose
