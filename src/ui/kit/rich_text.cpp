/*
 * Builds rich text either by hand, span by span, or from Markdown that md4c parses. For markup, a
 * reader made for that one parse gets md4c's enter, leave and text callbacks in document order:
 * the enter and leave calls keep counters and stacks, and each piece of text is stamped with the
 * style and link in force when it arrives. Parsing then trims the line feeds at the end, and the
 * result can be wrapped in an element that shares it.
 */
#include "ui/kit/rich_text.h"

#include <md4c.h>

#include <algorithm>
#include <cctype>

namespace velmor::ui::kit {

// Empty text is dropped, so no span added here is ever empty. Neighbours merge only when the link
// index matches too: two links to the same address have different indexes and stay separate spans.
void RichText::append(std::string_view text, SpanStyle style, std::optional<std::size_t> link) {
    if (text.empty()) return;
    if (!spans.empty() && spans.back().style == style && spans.back().link == link) {
        spans.back().text += text;
        return;
    }
    spans.push_back({std::string(text), style, link});
}

void RichText::append_link(std::string_view text, std::string_view address, SpanStyle style) {
    // The address goes in first, so that its index is the last one. It is stored even when the
    // text is empty and no span refers to it.
    links.emplace_back(address);
    append(text, style, links.size() - 1);
}

std::string RichText::plain_text() const {
    std::size_t size = 0;
    // Sums the sizes first so that the string is allocated once. Link addresses are not part of
    // the result.
    for (const auto& s : spans) size += s.text.size();
    std::string out;
    out.reserve(size);
    for (const auto& s : spans) out += s.text;
    return out;
}

Element rich_text(std::shared_ptr<const RichText> text) {
    Element el(ElementKind::rich_text);
    el.extras_mut().rich = std::move(text);
    return el;
}

namespace {

// Walks md4c's callbacks and keeps the text with the style in force. Block structure becomes
// line breaks, bullets and quote depth; nothing of the source is read as markup to draw.
class DisplayMarkupReader {
public:
    // Good for one call: the result is moved out and the counters are not reset.
    RichText read(std::string_view markup) {
        MD_PARSER parser{};
        // Lines indented by four spaces stay ordinary text instead of becoming code blocks.
        parser.flags = MD_FLAG_NOINDENTEDCODEBLOCKS | MD_FLAG_STRIKETHROUGH;
        parser.enter_block = [](MD_BLOCKTYPE type, void* detail, void* self) {
            return step(self, [&](auto& r) { r.enter_block(type, detail); });
        };
        parser.leave_block = [](MD_BLOCKTYPE type, void*, void* self) {
            return step(self, [&](auto& r) { r.leave_block(type); });
        };
        parser.enter_span = [](MD_SPANTYPE type, void* detail, void* self) {
            return step(self, [&](auto& r) { r.enter_span(type, detail); });
        };
        parser.leave_span = [](MD_SPANTYPE type, void*, void* self) {
            return step(self, [&](auto& r) { r.leave_span(type); });
        };
        parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
            return step(self, [&](auto& r) { r.text(type, std::string_view(text, size)); });
        };
        if (md_parse(markup.data(), static_cast<MD_SIZE>(markup.size()), &parser, this) != 0 || failed_) {
            // Out of memory or refused: the markup is shown as the text it is.
            out_ = RichText{};
            out_.append(markup);
        }
        return std::move(out_);
    }

private:
    template <class F>
    static int step(void* self, F&& f) {
        auto& reader = *static_cast<DisplayMarkupReader*>(self);
        if (reader.failed_) return 1;
        try {
            f(reader);
        } catch (...) {
            reader.failed_ = true;
        }
        return reader.failed_ ? 1 : 0;
    }

    // A new block starts on a line of its own, after an empty line between paragraphs.
    void start_block(bool gap) {
        if (!started_) return;
        if (!last_.ends_with('\n')) put("\n");
        if (gap && !last_.ends_with("\n\n")) put("\n");
    }

    void enter_block(MD_BLOCKTYPE type, void* detail) {
        switch (type) {
        case MD_BLOCK_P:
        case MD_BLOCK_H:
        case MD_BLOCK_CODE:
        case MD_BLOCK_HR:
        case MD_BLOCK_TABLE: start_block(!in_tight_list()); break;
        case MD_BLOCK_QUOTE:
            // The separator comes before the depth changes, so these line feeds carry the outer
            // quote's depth.
            start_block(true);
            set_quote_depth(quote_depth_ + 1);
            break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            tight_.push_back(type == MD_BLOCK_UL ? static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight
                                                 : static_cast<MD_BLOCK_OL_DETAIL*>(detail)->is_tight);
            numbers_.push_back(type == MD_BLOCK_OL
                                   ? std::optional<unsigned>(static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start)
                                   : std::nullopt);
            break;
        case MD_BLOCK_LI: {
            start_block(false);
            // An ordered list that starts at 3 gives "3. " and leaves 4 for the next item. The
            // indent is two spaces for each enclosing list, so an item in a list within a list
            // begins with "  • ".
            std::string marker =
                numbers_.empty() || !numbers_.back() ? "• " : std::to_string((*numbers_.back())++) + ". ";
            put(std::string(2 * (tight_.size() - 1), ' ') + marker);
            break;
        }
        default: break;
        }
        // Counted after start_block, so the separating line feeds are not drawn strong or
        // monospaced.
        if (type == MD_BLOCK_H) ++strong_blocks_;
        if (type == MD_BLOCK_CODE) ++mono_blocks_;
    }

    // Must undo exactly what enter_block did for the same type, or the style leaks into later
    // text.
    void leave_block(MD_BLOCKTYPE type) {
        switch (type) {
        case MD_BLOCK_QUOTE: set_quote_depth(quote_depth_ - 1); break;
        case MD_BLOCK_UL:
        case MD_BLOCK_OL:
            tight_.pop_back();
            numbers_.pop_back();
            break;
        case MD_BLOCK_H: --strong_blocks_; break;
        case MD_BLOCK_CODE: --mono_blocks_; break;
        default: break;
        }
    }

    // Any depth is read; what is drawn stops at the deepest the style holds.
    void set_quote_depth(int depth) {
        quote_depth_ = depth;
        // The true depth is kept apart from the clamped one: at depth 300 the style holds 255, and
        // leaving one quote gives 299, still 255.
        style_.quote = static_cast<std::uint8_t>(std::clamp(depth, 0, 255));
    }

    bool in_tight_list() const { return !tight_.empty() && tight_.back(); }

    void enter_span(MD_SPANTYPE type, void* detail) {
        switch (type) {
        case MD_SPAN_EM: ++emphasis_; break;
        case MD_SPAN_STRONG: ++strong_; break;
        case MD_SPAN_DEL: ++strike_; break;
        case MD_SPAN_CODE: ++code_; break;
        case MD_SPAN_U: ++underline_; break;
        case MD_SPAN_A:
            // The outermost link wins: a nested one adds no address, and the link ends when the
            // depth is back to zero.
            if (!link_) link_ = add_link(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
            ++link_depth_;
            break;
        default: break;  // an image shows its alternative text only
        }
    }

    void leave_span(MD_SPANTYPE type) {
        switch (type) {
        case MD_SPAN_EM: --emphasis_; break;
        case MD_SPAN_STRONG: --strong_; break;
        case MD_SPAN_DEL: --strike_; break;
        case MD_SPAN_CODE: --code_; break;
        case MD_SPAN_U: --underline_; break;
        case MD_SPAN_A:
            if (--link_depth_ == 0) link_.reset();
            break;
        default: break;
        }
    }

    std::size_t add_link(const MD_ATTRIBUTE& href) {
        std::string address;
        // The offsets split the address into pieces, the last ending at its size. Pieces are
        // copied without regard to their kind, so entities stay as written.
        for (unsigned i = 0; href.substr_offsets[i] < href.size; ++i)
            address.append(href.text + href.substr_offsets[i], href.substr_offsets[i + 1] - href.substr_offsets[i]);
        out_.links.push_back(std::move(address));
        return out_.links.size() - 1;
    }

    // Ignores case, white space and slashes: "<BR />" becomes "<br>" and matches, while a tag with
    // attributes does not.
    static bool is_line_break_tag(std::string_view html) {
        std::string t;
        for (char c : html)
            if (!std::isspace(static_cast<unsigned char>(c)) && c != '/')
                t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return t == "<br>";
    }

    void text(MD_TEXTTYPE type, std::string_view text) {
        switch (type) {
        case MD_TEXT_NULLCHAR: put("\xEF\xBF\xBD"); break;
        case MD_TEXT_BR: put("\n"); break;
        case MD_TEXT_SOFTBR: put(mono_blocks_ ? "\n" : " "); break;
        // Raw HTML is shown as written, but for the line breaks of display markup.
        case MD_TEXT_HTML: put(is_line_break_tag(text) ? std::string_view("\n") : text); break;
        default: put(text); break;  // entities are shown as written too
        }
    }

    // All text of the parse passes through here. Styles come from counters rather than flags, so
    // strong text nested in strong text stays strong when the inner span ends.
    void put(std::string_view text) {
        SpanStyle s = style_;
        s.strong = strong_ > 0 || strong_blocks_ > 0;
        s.emphasis = emphasis_ > 0;
        s.strike = strike_ > 0;
        s.underline = underline_ > 0;
        s.mono = code_ > 0 || mono_blocks_ > 0;
        out_.append(text, s, link_);
        started_ = true;
        // Keeps the tail across calls: "a\n" followed by "\n" leaves "\n\n", which start_block
        // recognises as an empty line.
        last_ += text.substr(text.size() - std::min<std::size_t>(text.size(), 2));
        if (last_.size() > 2) last_.erase(0, last_.size() - 2);
    }

    RichText out_;
    SpanStyle style_;
    int emphasis_ = 0, strong_ = 0, strike_ = 0, code_ = 0, underline_ = 0, strong_blocks_ = 0, mono_blocks_ = 0,
        link_depth_ = 0;
    std::optional<std::size_t> link_;
    // Grows and shrinks together with numbers_, one entry for each open list, innermost last.
    std::vector<bool> tight_;
    // Empty for a bulleted list.
    std::vector<std::optional<unsigned>> numbers_;  // the next number of an ordered list
    int quote_depth_ = 0;
    std::string last_;  // the last two bytes put
    bool started_ = false;
    bool failed_ = false;
};

}  // namespace

RichText parse_display_markup(std::string_view markup) {
    RichText out = DisplayMarkupReader().read(markup);
    // The markup ends with a line feed, which draws no empty last line.
    while (!out.spans.empty() && out.spans.back().text.ends_with('\n')) {
        out.spans.back().text.pop_back();
        // Removing an emptied span lets the loop go on into the one before it. The links stay, so
        // the remaining indexes hold.
        if (out.spans.back().text.empty()) out.spans.pop_back();
    }
    return out;
}

Element markdown_view(std::string_view markup) {
    return rich_text(std::make_shared<const RichText>(parse_display_markup(markup)));
}

}  // namespace velmor::ui::kit
