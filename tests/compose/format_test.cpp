#include "compose/format.h"

#include <gtest/gtest.h>

#include <string>

namespace velmor::compose {
namespace {

// The text after the edit, with the selection marked by "[" and "]" ("|" for a cursor), so a
// case reads as what the user sees.
std::string after(std::string_view text, const FormatEdit& edit) {
    std::string out(text.substr(0, edit.replace_start));
    out += edit.replacement;
    out += text.substr(edit.replace_end);
    if (edit.select_start == edit.select_end) return out.insert(edit.select_start, "|");
    out.insert(edit.select_end, "]");
    return out.insert(edit.select_start, "[");
}

// A marked selection "[…]" or cursor "|" in, the marked result out.
std::string format(std::string_view marked, FormatKind kind) {
    std::string text(marked);
    std::size_t start, end;
    if (auto cursor = text.find('|'); cursor != std::string::npos) {
        text.erase(cursor, 1);
        start = end = cursor;
    } else {
        start = text.find('[');
        text.erase(start, 1);
        end = text.find(']', start);
        text.erase(end, 1);
    }
    return after(text, apply_format(text, end, start, kind));
}

struct Case {
    FormatKind kind;
    std::string_view before, after;
};

TEST(ApplyFormat, Wraps) {
    using enum FormatKind;
    Case cases[] = {
        {Bold, "a [word] b", "a **[word]** b"},
        {Bold, "a **[word]** b", "a [word] b"},
        {Bold, "a [**word**] b", "a [word] b"},
        {Bold, "[word ]", "**[word]** "},
        {Bold, "x[  word\n]y", "x  **[word]**\ny"},
        {Bold, "a|b", "a**|**b"},
        {Bold, "a**|**b", "a|b"},
        {Bold, "[****]", "|"},
        {Bold, "[ \u3000]", " \u3000**|**"},
        {Italic, "|", "_|_"},
        {Italic, "_[x]_", "[x]"},
        {Bold, "[**]", "**[**]**"},
    };
    for (const Case& c : cases) EXPECT_EQ(format(c.before, c.kind), c.after) << c.before;
}

TEST(ApplyFormat, Links) {
    using enum FormatKind;
    Case cases[] = {
        {Link, "see [example] now", "see [example]([https://]) now"},
        {Link, "see [ https://example.test/a?b ] now", "see [|](https://example.test/a?b) now"},
        {Link, "[https://example.test/a?b]", "[|](https://example.test/a?b)"},
        {Link, "[mailto:ann@example.test]", "[|](mailto:ann@example.test)"},
        {Link, "[javascript:x]", "[javascript:x]([https://])"},
        {Link, "[https://a.test/ b]", "[https://a.test/ b]([https://])"},
        {Link, "|", "[]([https://])"},
        {Link, "[日本]", "[日本]([https://])"},
    };
    for (const Case& c : cases) EXPECT_EQ(format(c.before, c.kind), c.after) << c.before;
}

TEST(ApplyFormat, Lines) {
    using enum FormatKind;
    Case cases[] = {
        {NumberedList, "[a\n\nb]", "[1. a\n\n2. b]"},
        {NumberedList, "[1. a\n\n2. b]", "[a\n\nb]"},
        {NumberedList, "[a\n  \nb\nc]", "[1. a\n  \n2. b\n3. c]"},
        {NumberedList, "[1234567890. a]", "[1. 1234567890. a]"},
        {NumberedList, "[9.a]", "[1. 9.a]"},
        {BulletedList, "[- a\nb]", "[- - a\n- b]"},
        {BulletedList, "[* a\n+ b\n\n- c]", "[a\nb\n\nc]"},
        {BulletedList, "[\n  ]", "[\n  ]"},
        // An empty line starts an item, the caret after its marker.
        {BulletedList, "|", "- |"},
        {BulletedList, "a\n|\nb", "a\n- |\nb"},
        {BulletedList, "a\n[  ]", "a\n- |"},
        {NumberedList, "a\n|", "a\n1. |"},
        {Quote, "[a\n\nb]", "[> a\n>\n> b]"},
        {Quote, "[> a\n>\n> b]", "[a\n\nb]"},
        {Quote, "[> a\n\n> b]", "[> > a\n>\n> > b]"},
        {Quote, "[>a\n  ]", "[> >a\n>   ]"},  // a line of spaces is not empty and has no '>'
        // The block is the whole of every line the selection touches.
        {Quote, "one\ntw[o\nth]ree\nfour", "one\n[> two\n> three]\nfour"},
        {BulletedList, "x\nab|c\ny", "x\n[- abc]\ny"},
        // A selection ending right after a line feed leaves the next line alone.
        {BulletedList, "[a\n]b", "[- a]\nb"},
        {Quote, "x\n[\n]b", "x\n[>]\nb"},
        {Quote, "|", "[>]"},
    };
    for (const Case& c : cases) EXPECT_EQ(format(c.before, c.kind), c.after) << c.before;
}

TEST(ApplyFormat, OffsetsMoveBackToCharacterBoundaries) {
    std::string text = "a\u00E9b\U0001F600c";  // a, é (2 bytes), b, 😀 (4 bytes), c
    // Inside é and inside the emoji: the selection becomes "éb".
    EXPECT_EQ(after(text, apply_format(text, 2, 6, FormatKind::Bold)), "a**[\u00E9b]**\U0001F600c");
    // Past the end is the end; a reversed selection is the same selection.
    EXPECT_EQ(after(text, apply_format(text, 999, 4, FormatKind::Italic)), "a\u00E9b_[\U0001F600c]_");
    EXPECT_EQ(after("x", apply_format("x", 5, 5, FormatKind::Bold)), "x**|**");
    // Stray continuation bytes never make the edit leave the text.
    std::string broken = "\x80\x80\x80";
    FormatEdit edit = apply_format(broken, 2, 2, FormatKind::Quote);
    EXPECT_EQ(edit.replace_end, 3u);
    EXPECT_EQ(edit.replacement, "> \x80\x80\x80");
}

}  // namespace
}  // namespace velmor::compose
