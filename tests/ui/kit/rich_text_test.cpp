// Rich text and the Markdown view without a display: what is drawn in which style, what is
// shown literally, and where a link click goes.
#include "ui/kit/rich_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ui/kit_testing.h"
#include "text/display_markup.h"

namespace velmor::ui::kit {
namespace {

// The spans of a text as "text" with its style letters: s strong, e emphasis, x strike, m mono,
// q quote depth, and "->address" for a link.
std::vector<std::string> spans_of(const RichText& t) {
    std::vector<std::string> out;
    for (const auto& s : t.spans) {
        std::string d = s.text + "|";
        // Letters are added in a fixed order, so strong emphasis reads "both|se", never "es", and
        // a plain span ends in a bare bar. The expected strings must keep that order.
        if (s.style.strong) d += 's';
        if (s.style.emphasis) d += 'e';
        if (s.style.strike) d += 'x';
        if (s.style.mono) d += 'm';
        if (s.style.quote) d += 'q' + std::to_string(s.style.quote);
        // A span's link is an index into the text's own list of addresses.
        if (s.link) d += "->" + t.links[*s.link];
        out.push_back(d);
    }
    return out;
}

TEST(MarkdownView, EachConstructIsDrawnInItsStyle) {
    struct Case {
        std::string markup;
        std::vector<std::string> spans;
    };
    // Neighbouring pieces of one style are expected as a single span, line breaks and list bullets
    // included. A newline inside a quote becomes a space, the final newline is dropped, and the
    // blank line after a quote belongs to the unquoted span that follows.
    const std::vector<Case> cases{
        {"plain *em* **strong** ***both*** ~~gone~~\n",
         {"plain |", "em|e", " |", "strong|s", " |", "both|se", " |", "gone|x"}},
        {"one<br>two<br><br>three\n", {"one\ntwo\n\nthree|"}},
        {"see [the page](<https://example.org/a b>) now\n", {"see |", "the page|->https://example.org/a b", " now|"}},
        {"<https://example.org/x>\n", {"https://example.org/x|->https://example.org/x"}},
        {"\u00a0\u00a0• first<br>• second\n", {"\u00a0\u00a0• first\n• second|"}},
        {"- one\n- two\n", {"• one\n• two|"}},
        {"> quoted\n> more\n\nafter\n", {"quoted more|q1", "\n\nafter|"}},
        {"`code` here\n", {"code|m", " here|"}},
        {"0. zero\n1. one\n", {"0. zero\n1. one|"}},
        // An image shows its alternative text only and loads nothing.
        {"![a cat](https://tracker.example/pixel.png)\n", {"a cat|"}},
    };
    for (const auto& c : cases) EXPECT_EQ(spans_of(parse_display_markup(c.markup)), c.spans) << c.markup;
}

TEST(MarkdownView, MarkupFromABodyIsShownAsTheTextItIs) {
    // A body's own markup, through the reader's conversions, is drawn literally.
    for (const std::string& markup : {text::plain_text_to_markdown("<b>&amp; *not em* [x](y)"),
                                      text::html_to_display_markdown("<p>&lt;b&gt;&amp;amp; *not em* [x](y)</p>")}) {
        RichText t = parse_display_markup(markup);
        // The HTML input holds &amp;amp;, which decodes once to &amp; and must not be decoded
        // again when the markup is parsed. Both inputs therefore end as the same text.
        EXPECT_EQ(t.plain_text(), "<b>&amp; *not em* [x](y)") << markup;
        // Any asterisk or bracket taken as markup would split the text into several spans. This
        // one is an ASSERT because the first span is read next.
        ASSERT_EQ(t.spans.size(), 1u) << markup;
        EXPECT_EQ(t.spans[0].style, SpanStyle{});
        EXPECT_TRUE(t.links.empty());
    }
    // Raw HTML and character references in the markup itself stay text too.
    EXPECT_EQ(parse_display_markup("<b onclick=x>bold</b> &amp; <img src=x><br>end\n").plain_text(),
              "<b onclick=x>bold</b> &amp; <img src=x>\nend");
}

TEST(MarkdownView, NoInputBreaksTheReader) {
    // The NUL is built by count, since a "\0" literal would give an empty string. The other inputs
    // are long unclosed runs, deep nesting, and bytes that aren't UTF-8 before an unfinished tag.
    for (std::string markup : {std::string(), std::string("\n"), std::string(1, '\0'),
                               std::string("[") + std::string(5000, '['), std::string(3000, '>') + " deep",
                               std::string("*_`~") + std::string(10000, '*'), std::string("\xff\xfe<br")}) {
        RichText t = parse_display_markup(markup);
        if (markup.starts_with(">>>")) {
            ASSERT_FALSE(t.spans.empty());
            // The 3000 nested quotes must stop at depth 255; a count that wrapped at 256 would
            // give 184 instead.
            EXPECT_EQ(t.spans[0].style.quote, 255);
        }
        for (const auto& s : t.spans)
            if (s.link) {
                // spans_of and other readers index the links without a check, so an index past the
                // end would read outside the list.
                EXPECT_LT(*s.link, t.links.size());
            }
    }
}

// A minimal view that records each clicked address in order. The id given to its text is the one
// the test helpers look it up by.
struct Reader {
    std::shared_ptr<const RichText> body;
    std::vector<std::string> opened;
    Element render(Window&, Context<Reader>& cx) {
        return rich_text(body).id("body").on_link(
            cx.listener([](Reader& r, const LinkClick& l, auto&) { r.opened.push_back(l.address); }));
    }
};

TEST(RichText, EveryLinkGoesToTheHandlerWhateverItsScheme) {
    const std::vector<std::string> addresses{"https://example.org/",
                                             "http://example.org/",
                                             "mailto:ann@example.org",
                                             "file:///etc/passwd",
                                             "javascript:alert(1)",
                                             "data:text/html;base64,PGI+eDwvYj4=",
                                             "cid:part1",
                                             "ms-settings:privacy"};
    // Each label carries its index, so a click can be aimed at one link, and the space after it
    // keeps neighbouring links apart. The angle brackets delimit each address.
    std::string markup;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        markup += "[link " + std::to_string(i) + "](<" + addresses[i] + ">) ";
    test::TestApp t;
    auto view = t.make<Reader>([&](auto&) {
        return Reader{std::make_shared<const RichText>(parse_display_markup(markup)), {}};
    });
    auto window = t.open(view);
    for (std::size_t i = 0; i < addresses.size(); ++i)
        EXPECT_TRUE(test::click_link(*window, "body", "link " + std::to_string(i)));
    // One comparison covers count, order and spelling: each click reached the handler once with
    // its address unchanged, so deciding what may be opened is left to the handler.
    EXPECT_EQ(view.read().opened, addresses);
    // A label that doesn't exist must report false, which gives the true results above their
    // meaning.
    EXPECT_FALSE(test::click_link(*window, "body", "no such link"));
    EXPECT_EQ(test::text(window->tree(), "body").substr(0, 7), "link 0 ");
}

// "Reply " and "to " share the default style and merge into one span, while the link and the
// emphasised text each start a new one.
TEST(RichText, BuiltTextJoinsRunsOfOneStyle) {
    RichText t;
    t.append("Reply ");
    t.append("to ");
    t.append_link("Ann", "mailto:ann@example.org", {.strong = true});
    t.append(" soon", {.emphasis = true});
    EXPECT_EQ(spans_of(t), (std::vector<std::string>{"Reply to |", "Ann|s->mailto:ann@example.org", " soon|e"}));
    // The two pointers hold separate copies, so the comparison has to look at content and not at
    // identity.
    EXPECT_TRUE(same_rich_text(std::make_shared<const RichText>(t), std::make_shared<const RichText>(t)));
}

}  // namespace
}  // namespace velmor::ui::kit
