/*
 * Decides which HTML elements count as display:none by turning style text into rules and running a
 * small cascade over them. `add` cuts the text into blocks and keeps the rules that declare
 * display, each selector as its own entry in rules_, filed under one lookup key. `hidden` gathers
 * the entries whose key fits the element, tests them against its ancestor path, lets the greatest
 * cascade key win and then weighs the style attribute. Position in rules_ breaks ties, so style
 * elements must be added in document order, before elements are asked about. Selector tests draw
 * on one shared budget.
 */
#include "text/style_sheet.h"

#include <algorithm>
#include <tuple>

#include "platform/unicode.h"

namespace velmor::text {

namespace {

// Enough for any real mail; what lies beyond is left out rather than slowing every message.
constexpr std::size_t max_rules = 10000;
// A selector with more compounds than this is dropped whole; cutting it short would make it match,
// and perhaps hide, more elements.
constexpr std::size_t max_compounds = 32;

bool is_css_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Bytes from 0x80 up count as name characters, so a UTF-8 name is read whole without decoding.
// Where char is signed they would be negative without the cast and fail the comparison.
bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

std::string_view trim_css(std::string_view s) {
    while (!s.empty() && is_css_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_css_space(s.back())) s.remove_suffix(1);
    return s;
}

// The text with comments and the HTML comment markers that old mail wraps style sheets in
// turned into spaces.
std::string without_comments(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    for (std::size_t i = 0; i < css.size();) {
        if (css.compare(i, 2, "/*") == 0) {
            // An unclosed comment takes the rest of the text with it. The space written in its
            // place keeps the tokens on both sides apart.
            std::size_t end = css.find("*/", i + 2);
            i = end == std::string_view::npos ? css.size() : end + 2;
            out += ' ';
        } else if (css.compare(i, 4, "<!--") == 0) {
            i += 4;
            out += ' ';
        } else if (css.compare(i, 3, "-->") == 0) {
            i += 3;
            out += ' ';
        } else if (css[i] == '"' || css[i] == '\'') {
            char quote = css[i];
            std::size_t start = i++;
            while (i < css.size() && css[i] != quote && css[i] != '\n') i += css[i] == '\\' ? 2 : 1;
            i = std::min(i + 1, css.size());
            out.append(css.substr(start, i - start));
        } else {
            out += css[i++];
        }
    }
    return out;
}

// The position after the string that starts at `i`.
std::size_t skip_string(std::string_view s, std::size_t i) {
    // Callers pass `i` on the quote itself. An escaped quote does not close the string, and an
    // unclosed string runs to the end.
    char quote = s[i++];
    while (i < s.size() && s[i] != quote) i += s[i] == '\\' ? 2 : 1;
    return std::min(i + 1, s.size());
}

// The first of `stops` at `i` or later that is outside strings, brackets and parentheses.
std::size_t find_top_level(std::string_view s, std::size_t i, std::string_view stops) {
    // Gives s.size() when there is no such stop, so callers can use the result as an end position.
    // In "url(a;b);c" with ";" as the stop, the one at index 5 is nested and the result is 8.
    int nesting = 0;
    while (i < s.size()) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            i = skip_string(s, i);
            continue;
        }
        if (nesting == 0 && stops.find(c) != std::string_view::npos) return i;
        if (c == '(' || c == '[') ++nesting;
        // An unmatched closing bracket is ignored; a count below zero would keep later stops from
        // being seen at top level.
        if ((c == ')' || c == ']') && nesting > 0) --nesting;
        ++i;
    }
    return s.size();
}

// The position after the block whose "{" is at `open`.
std::size_t skip_block(std::string_view s, std::size_t open) {
    // Nested blocks are counted and braces in strings are passed over. An unclosed block reaches
    // to the end of the text.
    int depth = 0;
    for (std::size_t i = open; i < s.size();) {
        char c = s[i];
        if (c == '"' || c == '\'') {
            i = skip_string(s, i);
            continue;
        }
        if (c == '{') ++depth;
        if (c == '}' && --depth == 0) return i + 1;
        ++i;
    }
    return s.size();
}

// Without `found` the other two mean nothing. `found` without `none` is some other display value,
// which matters because it can override a rule that hides.
struct Display {
    bool found = false;
    bool none = false;
    bool important = false;
};

// The display declaration of a declaration block; the last one wins unless an earlier one is
// important and it is not.
Display read_display(std::string_view block) {
    Display result;
    // The bound is inclusive because a trailing ";" leaves `i` at the size, giving an empty
    // declaration that is skipped for want of a colon. When no ";" is left, `i` becomes size + 1
    // and the loop ends.
    for (std::size_t i = 0; i <= block.size();) {
        std::size_t end = find_top_level(block, i, ";");
        std::string_view declaration = block.substr(i, end - i);
        i = end + 1;
        std::size_t colon = declaration.find(':');
        if (colon == std::string_view::npos) continue;
        if (!unicode::equal_ignoring_ascii_case(trim_css(declaration.substr(0, colon)), "display")) continue;
        std::string value = unicode::ascii_lower(trim_css(declaration.substr(colon + 1)));
        bool important = false;
        // "none !important" is cut to "none " here and trimmed again for the comparison. Anything
        // else after the "!" stays in the value, which then differs from "none".
        if (std::size_t bang = value.rfind('!');
            bang != std::string::npos && trim_css(std::string_view(value).substr(bang + 1)) == "important") {
            important = true;
            value.resize(bang);
        }
        // In "display:none !important; display:block" the second declaration is skipped; a later
        // important one would still replace the first.
        if (result.found && result.important && !important) continue;
        result = {true, trim_css(value) == "none", important};
    }
    return result;
}

// A missing attribute and an empty one both give an empty view, so code that cares about presence
// asks gumbo directly. The view points into the parse tree.
std::string_view attribute(const GumboElement& element, const char* name) {
    const GumboAttribute* found = gumbo_get_attribute(&element.attributes, name);
    return found ? std::string_view(found->value) : std::string_view();
}

// Calls `word(text)` for each white-space-separated word of a class list.
template <typename F>
void for_each_word(std::string_view list, F word) {
    std::size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && is_css_space(list[i])) ++i;
        std::size_t start = i;
        while (i < list.size() && !is_css_space(list[i])) ++i;
        if (i > start) word(list.substr(start, i - start));
    }
}

bool has_word(std::string_view list, std::string_view wanted) {
    // Words are never empty, so an empty `wanted` finds nothing.
    bool found = false;
    for_each_word(list, [&](std::string_view word) { found = found || word == wanted; });
    return found;
}

// The tag name as written, in any case for an element gumbo does not know.
std::string_view tag_name(const GumboElement& element) {
    // Gumbo has no normalized name for an unknown tag, so the name is cut out of the source HTML,
    // which must still be alive. The call below narrows the piece in place from the whole tag to
    // its name.
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
    GumboStringPiece piece = element.original_tag;
    gumbo_tag_from_original_text(&piece);
    return {piece.data, piece.length};
}

// Reads an identifier at `i`; empty when there is none.
std::string_view read_ident(std::string_view s, std::size_t& i) {
    std::size_t start = i;
    while (i < s.size() && is_ident_char(s[i])) ++i;
    return s.substr(start, i - start);
}

}  // namespace

void StyleSheet::add(std::string_view css_text) {
    std::string css = without_comments(css_text);
    std::string_view s = css;
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t stop = find_top_level(s, i, "{;}");
        std::string_view prelude = trim_css(s.substr(i, stop - i));
        if (stop == s.size()) break;
        // A ";" or "}" ahead of any "{" ends a statement that has no block, such as an @import;
        // the scan resumes behind it.
        if (s[stop] != '{') {
            i = stop + 1;
            continue;
        }
        // Skipping by brace depth takes "@media print { p { display:none } }" in one step, so the
        // inner rule is never seen as a rule of its own.
        std::size_t end = skip_block(s, stop);
        if (!prelude.empty() && prelude.front() != '@') {
            std::string_view block = s.substr(stop + 1, end - stop - 1);
            if (!block.empty() && block.back() == '}') block.remove_suffix(1);
            // Rules that do not set display are not stored and take up none of max_rules.
            if (Display display = read_display(block); display.found)
                add_rule(prelude, display.none, display.important);
        }
        i = end;
    }
}

void StyleSheet::add_rule(std::string_view selectors, bool none, bool important) {
    // Each selector of the comma list becomes a separate rule with its own specificity, and one
    // that cannot be parsed is skipped without losing the others.
    for (std::size_t i = 0; i <= selectors.size();) {
        std::size_t end = find_top_level(selectors, i, ",");
        std::string_view text = trim_css(selectors.substr(i, end - i));
        i = end + 1;
        if (rules_.size() >= max_rules) return;

        Rule rule{{}, {}, 0, none, important};
        unsigned ids = 0, classes = 0, tags = 0;
        // `child` and `separated` record what stood before the next compound: ">" sets both, white
        // space just the second. Both are cleared once that compound is stored.
        bool child = false, separated = false, ok = !text.empty();
        std::size_t pos = 0;
        while (ok && pos < text.size()) {
            if (is_css_space(text[pos])) {
                separated = true;
                ++pos;
                continue;
            }
            if (text[pos] == '>') {
                // Refuses a ">" with nothing before it and two in a row.
                ok = !rule.compounds.empty() && !child;
                child = separated = true;
                ++pos;
                continue;
            }
            if (!rule.compounds.empty() && !separated) {
                ok = false;
                break;
            }
            Compound compound;
            // Stays false when nothing at `pos` starts a compound, as with ":hover". The selector
            // is then rejected, which also ends the loop, since `pos` has not moved.
            bool any = false;
            if (text[pos] == '*') {
                ++pos;
                any = true;
            } else if (std::string_view tag = read_ident(text, pos); !tag.empty()) {
                compound.tag = unicode::ascii_lower(tag);
                any = true;
                ++tags;
            }
            while (ok && pos < text.size()) {
                char c = text[pos];
                if (c == '#' || c == '.') {
                    std::string_view name = read_ident(text, ++pos);
                    ok = !name.empty();
                    if (c == '#') {
                        compound.id = name;
                        ++ids;
                    } else {
                        compound.classes.emplace_back(name);
                        ++classes;
                    }
                } else if (c == '[') {
                    std::size_t close = text.find(']', pos);
                    ok = close != std::string_view::npos;
                    if (!ok) break;
                    std::string_view inside = trim_css(text.substr(pos + 1, close - pos - 1));
                    pos = close + 1;
                    std::size_t p = 0;
                    AttributeTest test{unicode::ascii_lower(read_ident(inside, p)), 0, {}};
                    while (p < inside.size() && is_css_space(inside[p])) ++p;
                    if (p < inside.size()) {
                        // For "href^=x" the "^" becomes the operator and `p` moves on to the "=";
                        // for "href=x" `p` is already there. Both forms then pass the same check.
                        if (inside[p] != '=') test.op = inside[p++];
                        ok = p < inside.size() && inside[p] == '=' &&
                             std::string_view("=~^$*|").find(test.op ? test.op : '=') != std::string_view::npos;
                        if (!test.op) test.op = '=';
                        // Quotes are removed, while an unquoted value must be an identifier to its
                        // last byte. A trailing case flag, as in [type="a" i], fails that check
                        // and drops the selector.
                        std::string_view value = trim_css(inside.substr(std::min(p + 1, inside.size())));
                        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                            value.back() == value.front())
                            value = value.substr(1, value.size() - 2);
                        else if (std::size_t q = 0; read_ident(value, q).size() != value.size()) ok = false;
                        test.value = value;
                    }
                    ok = ok && !test.name.empty();
                    compound.attributes.push_back(std::move(test));
                    // An attribute test weighs as much as a class in CSS specificity.
                    ++classes;
                } else {
                    break;
                }
                any = true;
            }
            // Pseudo-classes, sibling combinators, namespaces and escapes are not followed.
            ok = ok && any && rule.compounds.size() < max_compounds &&
                 (pos == text.size() || is_css_space(text[pos]) || text[pos] == '>');
            rule.child.push_back(child);
            rule.compounds.push_back(std::move(compound));
            child = separated = false;
        }
        // A `child` still set here means the selector ended in ">".
        if (!ok || child || rule.compounds.empty()) continue;
        // Packs the three counts so that one comparison ranks ids over classes over tags; the cap
        // of 255 stops a count from spilling into the next one. "div.a.b#c" gives 0x10201.
        rule.specificity = std::min(ids, 255u) << 16 | std::min(classes, 255u) << 8 | std::min(tags, 255u);

        // The rule is filed once, under the id, else first class, else tag of its last compound.
        // An element without that key cannot match, so `hidden` need not look at the rule.
        std::size_t index = rules_.size();
        const Compound& own = rule.compounds.back();
        if (!own.id.empty()) by_id_[own.id].push_back(index);
        else if (!own.classes.empty()) by_class_[own.classes.front()].push_back(index);
        else if (!own.tag.empty()) by_tag_[own.tag].push_back(index);
        else universal_.push_back(index);
        rules_.push_back(std::move(rule));
    }
}

bool StyleSheet::matches(const Compound& compound, const GumboElement& element) {
    // False can mean no match or no budget left, so `hidden` checks the budget after each rule it
    // tests.
    if (budget_ == 0) return false;
    --budget_;
    if (!compound.tag.empty() && !unicode::equal_ignoring_ascii_case(tag_name(element), compound.tag)) return false;
    if (!compound.id.empty() && attribute(element, "id") != compound.id) return false;
    std::string_view classes = attribute(element, "class");
    for (const std::string& wanted : compound.classes)
        if (!has_word(classes, wanted)) return false;
    for (const AttributeTest& test : compound.attributes) {
        const GumboAttribute* found = gumbo_get_attribute(&element.attributes, test.name.c_str());
        if (!found) return false;
        std::string_view value = found->value;
        bool ok = true;
        switch (test.op) {
        case 0: break;
        case '=': ok = value == test.value; break;
        case '~': ok = has_word(value, test.value); break;
        // An empty value must match nothing here, though every string starts with, ends with and
        // contains the empty one.
        case '^': ok = !test.value.empty() && value.starts_with(test.value); break;
        case '$': ok = !test.value.empty() && value.ends_with(test.value); break;
        case '*': ok = !test.value.empty() && value.find(test.value) != std::string_view::npos; break;
        // "en" accepts "en" and "en-GB" but not "english".
        case '|': ok = value == test.value || value.starts_with(test.value + "-"); break;
        }
        if (!ok) return false;
    }
    return true;
}

// Right to left over the ancestors: after the pass for compound j, reach_[i] says compounds j
// to the last can be placed with compound j on path[i]. The cost is compounds × depth.
bool StyleSheet::matches(const Rule& rule, std::span<const GumboElement* const> path) {
    std::size_t last = path.size() - 1;
    std::size_t k = rule.compounds.size() - 1;
    // Testing the element itself first settles one-compound rules and can reject longer ones at
    // the price of a single test. `path` must not be empty.
    if (!matches(rule.compounds[k], *path[last])) return false;
    if (k == 0) return true;
    // Keeping every possible position matters. For "div > span em" on the path div, span, span,
    // em, the pass for span marks 1 and 2; the nearer span has no div as parent, but the one at 1
    // does, so the rule matches.
    reach_.assign(path.size(), 0);
    reach_[last] = 1;
    for (std::size_t j = k; j-- > 0;) {
        bool child = rule.child[j + 1];
        // After a swap this holds the marks of an older pass, so it is cleared each time.
        next_.assign(path.size(), 0);
        bool any = false, after = false;
        for (std::size_t i = last; i-- > 0;) {
            // `after` becomes true once any deeper position is reachable, which is what a
            // descendant needs; a child looks just one step down.
            after = after || reach_[i + 1];
            if ((child ? reach_[i + 1] : after) && matches(rule.compounds[j], *path[i])) {
                next_[i] = 1;
                any = true;
            }
        }
        if (!any) return false;
        std::swap(reach_, next_);
    }
    return true;
}

std::optional<bool> StyleSheet::hidden(std::span<const GumboElement* const> path) {
    const GumboElement& element = *path.back();
    // (important, from the style attribute, specificity, order); the greatest wins.
    using Key = std::tuple<bool, bool, unsigned, std::size_t>;
    std::optional<Key> best;
    // The hidden attribute is the starting value and has no key, so any matching display rule or
    // style declaration overrides it, even with "display:block".
    bool none = gumbo_get_attribute(&element.attributes, "hidden") != nullptr;

    if (!rules_.empty()) {
        candidates_.clear();
        auto add = [&](const auto& index, std::string_view key) {
            if (auto found = index.find(std::string(key)); found != index.end())
                candidates_.insert(candidates_.end(), found->second.begin(), found->second.end());
        };
        if (std::string_view id = attribute(element, "id"); !id.empty()) add(by_id_, id);
        for_each_word(attribute(element, "class"), [&](std::string_view word) { add(by_class_, word); });
        // The index keys are lower case, while the name of an unknown tag comes as written.
        add(by_tag_, unicode::ascii_lower(tag_name(element)));
        candidates_.insert(candidates_.end(), universal_.begin(), universal_.end());
        // A class list such as "a a" adds the same rules twice; removing duplicates saves budget.
        // Ascending order also means that of two equally strong rules the later is tested last and
        // wins.
        std::sort(candidates_.begin(), candidates_.end());
        candidates_.erase(std::unique(candidates_.begin(), candidates_.end()), candidates_.end());
        for (std::size_t index : candidates_) {
            const Rule& rule = rules_[index];
            Key key{rule.important, false, rule.specificity, index};
            // A rule that could not win is skipped before it costs any budget.
            if (best && key < *best) continue;
            if (matches(rule, path)) {
                best = key;
                none = rule.none;
            }
            // Checked even after a match, so the test that uses up the last unit also ends in no
            // answer.
            if (budget_ == 0) return std::nullopt;
        }
    }
    if (std::string_view style = attribute(element, "style"); !style.empty()) {
        Display display = read_display(style);
        // The second field puts the style attribute above any rule of equal importance, whatever
        // its specificity, while an important rule still beats a style declaration that is not.
        Key key{display.important, true, 0, 0};
        if (display.found && (!best || key > *best)) none = display.none;
    }
    return none;
}

}  // namespace velmor::text
