#pragma once
// The part of a mail's own CSS that the text renderer honours: which elements are display:none.
// Rules inside at-rules (@media and the like) are left out, since they target other screens;
// selectors with pseudo-classes or sibling combinators are left out, so they hide nothing.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gumbo.h>

namespace velmor::text {

class StyleSheet {
public:
    // `budget` bounds the selector tests of all `hidden` calls together.
    explicit StyleSheet(std::size_t budget) : budget_(budget) {}

    // Adds the rules of one style element's text.
    void add(std::string_view css);

    // Whether the element at the end of `path` (its ancestors before it, the root first) is
    // display:none after the cascade with its own style attribute; nothing when the budget is
    // spent.
    std::optional<bool> hidden(std::span<const GumboElement* const> path);

    std::size_t rule_count() const { return rules_.size(); }

private:
    struct AttributeTest {
        std::string name;
        char op;  // 0 for presence, else '=', '~', '^', '$', '*' or '|'
        std::string value;
    };
    struct Compound {
        std::string tag;  // lower case; empty for any element
        std::string id;
        std::vector<std::string> classes;
        std::vector<AttributeTest> attributes;
    };
    struct Rule {
        std::vector<Compound> compounds;  // the element's own compound last
        std::vector<char> child;  // child[j]: compounds[j] is a child (not any descendant) of compounds[j - 1]
        unsigned specificity;
        bool none;
        bool important;
    };

    void add_rule(std::string_view selectors, bool none, bool important);
    bool matches(const Rule& rule, std::span<const GumboElement* const> path);
    bool matches(const Compound& compound, const GumboElement& element);

    std::vector<Rule> rules_;
    std::unordered_map<std::string, std::vector<std::size_t>> by_id_, by_class_, by_tag_;
    std::vector<std::size_t> universal_;
    std::size_t budget_;
    std::vector<std::size_t> candidates_;
    std::vector<char> reach_, next_;
};

}  // namespace velmor::text
