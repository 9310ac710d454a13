/*
 * Turns a typed query into a folder name and a JSON filter. split_tokens cuts the text, and
 * parse_search_at tries each token as an operator and otherwise keeps it as a plain word, so a bad
 * operand never fails the search. The helpers that build conditions signal "not understood" with
 * an empty optional, which leads to that fallback. The folder stays a typed name until
 * resolve_search_folder matches it against a folder list. The date, age and size parsers refuse
 * values that would overflow later steps.
 */
#include "search.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "platform/unicode.h"
#include "query_filter.h"

namespace velmor::search {
namespace bj = boost::json;
using std::chrono::seconds;

namespace {

// Splits at white space outside double quotes; quotes are dropped and an open quote runs to
// the end. Bytes that are not UTF-8 become U+FFFD so that the filter is always valid JSON text.
std::vector<std::string> split_tokens(std::string_view query) {
    std::vector<std::string> tokens;
    std::string current;
    bool quoted = false;
    for (std::size_t pos = 0; pos < query.size();) {
        std::size_t length;
        char32_t c = unicode::decode_at(query, pos, length);
        // A quote may open in the middle of a token, so from:"a b" becomes the single token from:a
        // b. An empty pair of quotes adds nothing.
        if (c == U'"') {
            quoted = !quoted;
        } else if (!quoted && unicode::is_white_space(c)) {
            if (!current.empty()) tokens.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is emptied before the next token
            // is gathered.
            current.clear();
        } else if (c == 0xFFFD && length == 1) {
            // A length of 1 marks an undecodable byte. A genuine U+FFFD in the query is three
            // bytes long and is copied by the branch below.
            current += "\xEF\xBF\xBD";
        } else {
            current.append(query.substr(pos, length));
        }
        pos += length;
    }
    if (!current.empty()) tokens.push_back(std::move(current));
    return tokens;
}

bj::object condition(std::string_view name, bj::value value) {
    bj::object object;
    object[name] = std::move(value);
    return object;
}

// Unread is expressed as the absence of $seen. A word outside this list gives nothing, and the
// token is then searched as text.
std::optional<bj::object> is_condition(std::string_view operand) {
    std::string word = unicode::ascii_lower(operand);
    if (word == "read" || word == "seen") return condition("hasKeyword", "$seen");
    if (word == "unread") return condition("notKeyword", "$seen");
    if (word == "starred" || word == "flagged") return condition("hasKeyword", "$flagged");
    if (word == "replied" || word == "answered") return condition("hasKeyword", "$answered");
    if (word == "draft") return condition("hasKeyword", "$draft");
    return std::nullopt;
}

std::optional<bj::object> has_condition(std::string_view operand) {
    std::string word = unicode::ascii_lower(operand);
    if (word == "attachment" || word == "attachments" || word == "file") return condition("hasAttachment", true);
    return std::nullopt;
}

std::optional<bj::object> date_condition(std::string_view name, std::string_view operand) {
    auto day = parse_search_date(operand);
    if (!day) return std::nullopt;
    return condition(name, bj::string(when::utc_text(*day)));
}

// now minus the age, when it stays within the range of an instant.
std::optional<when::Instant> before_now(when::Instant now, seconds age) {
    using Limits = std::numeric_limits<when::Instant::rep>;
    constexpr auto per_second = std::nano::den;
    // The rep counts nanoseconds, so its range in whole seconds is far smaller than that of long
    // long. The one second of margin at each end leaves room for the fraction added back below.
    const auto earliest = Limits::min() / per_second + 1;
    const auto latest = Limits::max() / per_second - 1;
    // Rounding down rather than towards zero keeps now - whole between zero and one second, also
    // for instants before 1970.
    auto whole = std::chrono::floor<seconds>(now);
    long long result;
    // The builtin reports overflow instead of causing undefined behaviour, and the range test runs
    // only on a valid difference.
    if (__builtin_sub_overflow(whole.time_since_epoch().count(), age.count(), &result) || result < earliest ||
        result > latest) {
        return std::nullopt;
    }
    return when::Instant{seconds{result}} + (now - whole);
}

// A newer_than age becomes an "after" bound and an older_than age a "before" bound, both at now
// minus the age. A negative age therefore puts the bound in the future.
std::optional<bj::object> age_condition(std::string_view name, std::string_view operand, when::Instant now) {
    auto age = parse_search_age(operand);
    if (!age) return std::nullopt;
    auto instant = before_now(now, *age);
    if (!instant) return std::nullopt;
    return condition(name, bj::string(when::utc_text(*instant)));
}

std::optional<bj::object> size_condition(std::string_view name, std::string_view operand) {
    auto size = parse_search_size(operand);
    if (!size) return std::nullopt;
    return condition(name, *size);
}

// A whole decimal number with an optional sign ("+" or "-"), nothing else.
template <typename Number = long long>
std::optional<Number> signed_number(std::string_view text) {
    bool plus = text.starts_with('+');
    if (plus) text.remove_prefix(1);
    // from_chars accepts a leading "-" but no "+", hence the removal above. Without the second
    // test "+-5" would read as -5.
    if (text.empty() || (plus && text.front() == '-')) return std::nullopt;
    Number value;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Comparing the end refuses trailing characters, so "5x" is no number rather than 5.
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// These keys are also written to the filter as the property names, unchanged. A key added here
// must be a valid name there.
bool is_text_field(std::string_view key) {
    return key == "from" || key == "to" || key == "cc" || key == "bcc" || key == "subject" || key == "body";
}

// The condition of one operator token; nothing when the key is unknown or the operand unread.
std::optional<bj::object> operator_condition(std::string_view key, std::string_view operand, when::Instant now) {
    if (is_text_field(key)) return condition(key, bj::string(operand));
    if (key == "is") return is_condition(operand);
    if (key == "has") return has_condition(operand);
    if (key == "after" || key == "since") return date_condition("after", operand);
    if (key == "before") return date_condition("before", operand);
    if (key == "newer_than" || key == "newer") return age_condition("after", operand, now);
    if (key == "older_than" || key == "older") return age_condition("before", operand, now);
    if (key == "larger" || key == "size") return size_condition("minSize", operand);
    if (key == "smaller") return size_condition("maxSize", operand);
    return std::nullopt;
}

bj::object negated(bj::object condition) { return query_filter::filter_not(bj::array{std::move(condition)}); }

constexpr std::string_view segment_separator = " / ";

// A lower-cased name or path with " / " written "/".
std::string folder_key(std::string_view lower) {
    // Makes "work / plans" and "work/plans" compare equal. A slash without a space on both sides
    // is left as it is.
    std::string key;
    key.reserve(lower.size());
    for (std::size_t at = lower.find(segment_separator); at != std::string_view::npos;
         at = lower.find(segment_separator)) {
        key.append(lower.substr(0, at)).push_back('/');
        lower.remove_prefix(at + segment_separator.size());
    }
    return key.append(lower);
}

std::string_view last_segment(std::string_view path) {
    std::size_t at = path.rfind(segment_separator);
    return at == std::string_view::npos ? path : path.substr(at + segment_separator.size());
}

}  // namespace

ParsedSearch parse_search(std::string_view query) { return parse_search_at(query, std::chrono::system_clock::now()); }

// Sorts tokens into conditions, words and negated words, then assembles them. For "-is:read from:x
// lunch" the conditions are first NOT $seen and from x; the text condition for lunch is then put
// in front, and the three are joined with AND.
ParsedSearch parse_search_at(std::string_view query, when::Instant now) {
    ParsedSearch parsed;
    std::vector<std::string> words;
    std::vector<std::string> negated_words;
    bj::array conditions;

    for (std::string& token : split_tokens(query)) {
        std::string_view rest = token;
        // A lone "-" has nothing to negate and stays an ordinary word.
        bool negative = rest.size() > 1 && rest.front() == '-';
        if (negative) rest.remove_prefix(1);

        std::size_t colon = rest.find(':');
        // Only the first colon divides key from operand, so an operand may contain colons. With
        // nothing after the colon, as in "re:", the token is plain text.
        if (colon != std::string_view::npos && colon + 1 < rest.size()) {
            std::string key = unicode::ascii_lower(rest.substr(0, colon));
            std::string_view operand = rest.substr(colon + 1);
            // A negated folder token is not taken here; operator_condition does not know the key
            // either, so "-in:x" ends up excluding the text "in:x".
            if ((key == "in" || key == "folder") && !negative) {
                parsed.folder = std::string(operand);
                continue;
            }
            if (auto found = operator_condition(key, operand, now)) {
                conditions.emplace_back(negative ? negated(std::move(*found)) : std::move(*found));
                continue;
            }
        }
        (negative ? negated_words : words).emplace_back(rest);
    }

    // Plain words share one text condition, joined by single spaces in typed order, while each
    // negated word gets its own NOT, so that a message with any one of them is left out.
    if (!words.empty()) {
        std::string text = words.front();
        for (std::size_t i = 1; i < words.size(); ++i) text.append(" ").append(words[i]);
        conditions.insert(conditions.begin(), condition("text", bj::string(text)));
    }
    for (const std::string& word : negated_words) conditions.emplace_back(negated(condition("text", bj::string(word))));

    // A single condition is used without an AND around it. With none, the filter stays unset, as
    // for a query that holds only a folder.
    if (conditions.size() == 1) {
        parsed.filter = std::move(conditions.front().as_object());
    } else if (!conditions.empty()) {
        parsed.filter = query_filter::filter_and(std::move(conditions));
    }
    return parsed;
}

// Each rule runs over the whole list before the next one starts, so a folder with the trash role
// wins over an earlier custom folder whose path is "trash".
std::optional<std::string> resolve_search_folder(std::string_view name, std::span<const FolderSearchEntry> folders) {
    std::string wanted = folder_key(unicode::lower(unicode::trim(name)));
    // Aliases change only the role looked for. The path comparisons still use the typed word, so
    // "bin" can find a folder called Bin when no folder has the trash role.
    std::string_view role = wanted;
    if (wanted == "bin" || wanted == "deleted") role = "trash";
    if (wanted == "spam") role = "junk";

    for (const auto& folder : folders) {
        if (folder.role && *folder.role == role) return folder.id;
    }
    std::vector<std::string> lower_paths;
    lower_paths.reserve(folders.size());
    for (const auto& folder : folders) {
        lower_paths.push_back(unicode::lower(folder.path));
        if (folder_key(lower_paths.back()) == wanted) return folder.id;
    }
    // Reached only when no path matched, so lower_paths then has an entry for every folder.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (last_segment(lower_paths[i]) == wanted) return folders[i].id;
    }
    return std::nullopt;
}

std::optional<when::Instant> parse_search_date(std::string_view operand) {
    std::string_view text = unicode::trim(operand);
    auto day = when::parse_calendar_date(text, '-');
    if (!day) day = when::parse_calendar_date(text, '/');
    if (!day) return std::nullopt;
    return when::system_zone().instant_of(when::WallTime{date::local_days{*day}});
}

// The last character selects the unit and the rest must be a whole number: "2w" gives 2 * 604800 =
// 1209600 seconds. A missing unit, or a space before it, gives nothing.
std::optional<seconds> parse_search_age(std::string_view operand) {
    std::string text = unicode::ascii_lower(unicode::trim(operand));
    if (text.empty()) return std::nullopt;
    long long unit;
    switch (text.back()) {
    case 'd': unit = 86400; break;
    case 'w': unit = 604800; break;
    case 'm': unit = 2592000; break;
    case 'y': unit = 31536000; break;
    default: return std::nullopt;
    }
    std::optional<long long> count = signed_number(std::string_view(text).substr(0, text.size() - 1));
    if (!count) return std::nullopt;
    long long total;
    // A span counts milliseconds in 64 bits.
    constexpr long long span_limit = std::numeric_limits<long long>::max() / 1000;
    if (__builtin_mul_overflow(*count, unit, &total) || total > span_limit || total < -span_limit) return std::nullopt;
    return seconds{total};
}

// Upper-cases the text, drops a final B and then reads the unit: "1.5kb" becomes "1.5K" and gives
// 1.5 * 1024 = 1536. The number is trimmed once more, so "5 MB" works too.
std::optional<std::uint64_t> parse_search_size(std::string_view operand) {
    std::string text(unicode::trim(operand));
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    if (text.empty()) return std::nullopt;
    if (text.back() == 'B') text.pop_back();
    if (text.empty()) return std::nullopt;
    double multiplier = 1;
    switch (text.back()) {
    case 'G': multiplier = 1073741824.0; break;
    case 'M': multiplier = 1048576.0; break;
    case 'K': multiplier = 1024.0; break;
    default: break;
    }
    if (multiplier != 1) text.pop_back();
    std::optional<double> value = signed_number<double>(unicode::trim(text));
    // from_chars also reads "nan" and "inf". A NaN would pass both range comparisons, so it needs
    // its own test; infinity is stopped by the upper limit below.
    if (!value || std::isnan(*value) || *value < 0) return std::nullopt;
    double bytes = *value * multiplier;
    if (bytes > 9007199254740991.0) return std::nullopt;
    // The checks above keep the value in range for this cast, which drops any fraction of a byte.
    return static_cast<std::uint64_t>(bytes);
}

}  // namespace velmor::search
