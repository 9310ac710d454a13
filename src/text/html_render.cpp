/*
 * Turns an HTML body into lines of text pieces, each piece carrying the annotations (link,
 * emphasis, code and so on) that hold for it. A scan over the tags comes first and refuses
 * documents that would nest too deeply; after it gumbo builds its tree, in memory that is released
 * as a whole. A renderer walks that tree, leaves out what the style sheets hide if the options ask
 * for that, and hands words, spaces and breaks to a line writer. The writer holds breaks and
 * spaces back until the next content arrives, so the order of the calls decides the layout. The
 * plain form joins the same lines without their annotations.
 */
#include "text/html_render.h"

#include <algorithm>
#include <cstdlib>
#include <gumbo.h>
#include <optional>

#include "platform/unicode.h"
#include "text/style_sheet.h"

namespace velmor::text {

namespace {

// Nesting beyond this is refused before gumbo parses it: its parser slows down with the depth of
// open elements, and no real mail comes close.
constexpr std::size_t max_nesting = 512;
// Selector tests for all elements of one document together: a base and a share per byte, so a
// long newsletter with a big style sheet still fits, while a hostile one stops within a second.
constexpr std::size_t css_budget_base = 2'000'000;
// A document of 100,000 bytes gets 2,000,000 + 16 * 100,000 = 3,600,000 tests.
constexpr std::size_t css_budget_per_byte = 16;
// Quote and list indentation stops growing at this many columns.
constexpr std::size_t max_prefix_columns = 100;

// The no-break space is not in this set: in UTF-8 its bytes match none of these, so it stays part
// of a word and is neither collapsed nor a place to wrap.
bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Elements that the parser keeps in its list of active formatting: when something else closes them
// too early, they are opened again inside the next text or inline element.
bool is_formatting(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_A:
    case GUMBO_TAG_B:
    case GUMBO_TAG_BIG:
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_EM:
    case GUMBO_TAG_FONT:
    case GUMBO_TAG_I:
    case GUMBO_TAG_NOBR:
    case GUMBO_TAG_S:
    case GUMBO_TAG_SMALL:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_TT:
    case GUMBO_TAG_U: return true;
    default: return false;
    }
}

// Elements without content or end tag. open() does not put them on the stack, so any number of
// them adds no depth.
bool is_void(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_AREA:
    case GUMBO_TAG_BASE:
    case GUMBO_TAG_BR:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_EMBED:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_IMG:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_KEYGEN:
    case GUMBO_TAG_LINK:
    case GUMBO_TAG_META:
    case GUMBO_TAG_PARAM:
    case GUMBO_TAG_SOURCE:
    case GUMBO_TAG_TRACK:
    case GUMBO_TAG_WBR:
    case GUMBO_TAG_BASEFONT:
    case GUMBO_TAG_BGSOUND:
    case GUMBO_TAG_FRAME:
    case GUMBO_TAG_IMAGE:
    case GUMBO_TAG_MENUITEM: return true;
    default: return false;
    }
}

// Table parts close what is open in the cell before them and are never nested in each other.
bool is_table_part(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP: return true;
    default: return false;
    }
}

// Elements the parser closes by itself when a sibling starts, or that exist once.
bool is_implied(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_OPTGROUP:
    case GUMBO_TAG_RB:
    case GUMBO_TAG_RT:
    case GUMBO_TAG_RTC:
    case GUMBO_TAG_RP:
    case GUMBO_TAG_FRAMESET: return true;
    default: return false;
    }
}

// A start tag of these ends an open paragraph, so a run of "<p>" without end tags stays one level
// deep. HR is listed here and in is_void(): it closes the paragraph but adds no level itself.
bool closes_paragraph(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_DIR:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_MENU:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_P:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT: return true;
    default: return false;
    }
}

// Elements that an implied or explicit close does not reach through. Cells and captions need no
// entry, because open() does not put table parts on the stack.
bool is_scope_boundary(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_APPLET:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_MARQUEE:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_FOREIGNOBJECT:
    case GUMBO_TAG_DESC:
    case GUMBO_TAG_MI:
    case GUMBO_TAG_MO:
    case GUMBO_TAG_MN:
    case GUMBO_TAG_MS:
    case GUMBO_TAG_MTEXT:
    case GUMBO_TAG_ANNOTATION_XML: return true;
    default: return false;
    }
}

// Tags inside these are plain characters to the parser, so the scan jumps to the matching end tag;
// a "<div>" in a script string must not count as nesting.
bool is_raw_text(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES: return true;
    default: return false;
    }
}

// A cheap pass over the tags that follows roughly how the tree builder nests elements, so that
// hostile nesting is refused before the parse. It errs towards counting too deep. Formatting
// elements are followed as the parser does: a list of active ones (with the markers of table
// cells and at most three equal entries) that is reopened inside the next text or inline element.
class NestingEstimate {
public:
    // Use a fresh object for each document, as the stack, the counters and ok_ are not reset here.
    // The active entries keep views into `html`. Once ok_ is false the loop ends, so a hostile
    // body is scanned no further than the tag or text that passes the limit.
    bool within(std::string_view html, std::size_t limit) {
        limit_ = limit;
        std::size_t i = 0, n = html.size();
        while (ok_) {
            std::size_t lt = html.find('<', i);
            if (lt == std::string_view::npos) lt = n;
            if (lt > i) reconstruct();  // text
            // Ends the scan both when no "<" is left (lt is n) and when the "<" is the last byte,
            // so html[i] below is in range.
            if (lt + 1 >= n) break;
            i = lt + 1;
            char c = html[i];
            if (c == '!' && html.compare(i, 3, "!--") == 0) {
                std::size_t end = html.find("-->", i + 3);
                // A comment that is not closed swallows the rest of the document.
                i = end == std::string_view::npos ? n : end + 3;
                continue;
            }
            bool end_tag = c == '/';
            // For "</b>" this steps over the slash, so the name is read from the same place as in
            // a start tag.
            if (end_tag && i + 1 < n) c = html[++i];
            if (!is_ascii_alpha(c)) {
                if (c == '!' || c == '?' || end_tag) i = skip_to(html, i, '>');
                else reconstruct();  // a "<" that is text
                continue;
            }
            std::size_t start = i;
            while (i < n && !is_html_space(html[i]) && html[i] != '/' && html[i] != '>') ++i;
            std::string_view name = html.substr(start, i - start);
            bool self_closing = false;
            std::size_t attributes_start = i;
            i = skip_attributes(html, i, self_closing);
            std::string_view attributes = html.substr(attributes_start, i - attributes_start);
            GumboTag tag = gumbo_tagn_enum(name.data(), static_cast<unsigned>(name.size()));
            // All tags gumbo does not know share one enum value. Their lower-case name tells them
            // apart, so "</foo>" closes "<Foo>" but not "<bar>".
            std::string unknown = tag == GUMBO_TAG_UNKNOWN ? unicode::ascii_lower(name) : std::string();
            if (end_tag) {
                close(tag, unknown);
                continue;
            }
            open(tag, std::move(unknown), attributes, self_closing);
            // Everything after this tag is text, and not even its own end tag is read as one.
            if (tag == GUMBO_TAG_PLAINTEXT) break;
            // Inside svg or math, elements such as style and title hold ordinary markup, so their
            // tags have to be counted there.
            if (is_raw_text(tag) && foreign_ == 0) i = skip_raw_text(html, i, name);
        }
        return ok_;
    }

private:
    // `name` is filled for unknown tags; the others are told apart by `tag` alone.
    struct Open {
        GumboTag tag;
        std::string name;
        std::size_t serial;  // of its active formatting entry; 0 for other elements
    };
    // An entry outlives its element: `open` turns false when the element leaves the stack, and
    // reconstruct() puts such entries back. `attributes` is the raw text of the tag, compared byte
    // for byte.
    struct Active {
        GumboTag tag;  // `marker` for a table cell's marker
        std::string_view attributes;
        std::size_t serial;
        bool open;
    };
    // A value after gumbo's real tags, so it cannot be mistaken for an element.
    static constexpr GumboTag marker = GUMBO_TAG_LAST;

    static std::size_t skip_to(std::string_view html, std::size_t i, char c) {
        std::size_t end = html.find(c, i);
        return end == std::string_view::npos ? html.size() : end + 1;
    }

    // Returns the position after the closing ">". A quote opens a value after "=" (white space
    // between is allowed), so the first ">" in title="a>b" does not end the tag, while a stray
    // quote elsewhere is an ordinary character. `self_closing` is set anew at each unquoted
    // character and so ends up true when the "/" stands right before the ">".
    static std::size_t skip_attributes(std::string_view html, std::size_t i, bool& self_closing) {
        bool after_equals = false;
        while (i < html.size()) {
            char c = html[i];
            if (c == '>') return i + 1;
            if (after_equals && (c == '"' || c == '\'')) {
                i = skip_to(html, i + 1, c);
                after_equals = false;
                continue;
            }
            if (c == '=') after_equals = true;
            else if (!is_html_space(c)) after_equals = false;
            self_closing = c == '/' && i + 1 < html.size() && html[i + 1] == '>';
            ++i;
        }
        return i;
    }

    // Returns the position of the "</" itself, not after it, so that the main loop reads the end
    // tag and closes the element. The name must end there: "</scripts>" does not close a script.
    // The comparison comes first because it fails when too few bytes are left, which keeps the
    // index behind the name in range.
    static std::size_t skip_raw_text(std::string_view html, std::size_t i, std::string_view name) {
        while ((i = html.find("</", i)) != std::string_view::npos) {
            i += 2;
            if (unicode::equal_ignoring_ascii_case(html.substr(i, name.size()), name) &&
                (i + name.size() == html.size() || is_html_space(html[i + name.size()]) ||
                 html[i + name.size()] == '>' || html[i + name.size()] == '/'))
                return i - 2;
        }
        return html.size();
    }

    // Table parts are not pushed themselves, so the table pays for them: 128 tables inside each
    // other weigh 512 and just fit the limit, one more does not.
    static std::size_t weight(GumboTag tag) { return tag == GUMBO_TAG_TABLE ? 4 : 1; }  // with tbody, tr, td

    void check() { ok_ = ok_ && depth_ <= limit_; }

    // Every level is added here and taken off in pop(), which keeps depth_ and foreign_ in step
    // with stack_. Change them nowhere else.
    void push(GumboTag tag, std::string name, std::size_t serial) {
        if (tag == GUMBO_TAG_SVG || tag == GUMBO_TAG_MATH) ++foreign_;
        stack_.push_back({tag, std::move(name), serial});
        depth_ += weight(tag);
        check();
    }

    void pop() {
        const Open& top = stack_.back();
        depth_ -= weight(top.tag);
        if (top.tag == GUMBO_TAG_SVG || top.tag == GUMBO_TAG_MATH) --foreign_;
        // A formatting element that is popped keeps its entry, now marked as closed, so that it
        // can be reopened. If the entry is already gone from the list, there is nothing to mark.
        if (top.serial)
            if (Active* entry = find_active(top.serial); entry && entry->open) {
                entry->open = false;
                ++closed_;
            }
        stack_.pop_back();
    }

    Active* find_active(std::size_t serial) {
        for (std::size_t k = active_.size(); k-- > 0;)
            if (active_[k].serial == serial) return &active_[k];
        return nullptr;
    }

    // The index of the last entry after the last marker with this tag, or npos.
    std::size_t last_active(GumboTag tag) const {
        for (std::size_t k = active_.size(); k-- > 0 && active_[k].tag != marker;)
            if (active_[k].tag == tag) return k;
        return std::string::npos;
    }

    // Removes entries through one place so that closed_ stays the number of entries whose element
    // is not open.
    void remove_active(std::size_t k) {
        if (active_[k].tag != marker && !active_[k].open) --closed_;
        active_.erase(active_.begin() + static_cast<std::ptrdiff_t>(k));
    }

    // Reopens the closed entries after the last marker inside the current element.
    void reconstruct() {
        // Spares the walk for most text. closed_ also counts entries before the last marker, so a
        // nonzero value may still reopen nothing.
        if (closed_ == 0) return;
        std::size_t k = active_.size();
        while (k > 0 && active_[k - 1].tag != marker) --k;
        // Oldest entry first, so the elements nest in the order they were opened. The ok_ test
        // stops in the middle of the list as soon as the limit is passed.
        for (; k < active_.size() && ok_; ++k) {
            if (active_[k].open) continue;
            active_[k].open = true;
            --closed_;
            push(active_[k].tag, {}, active_[k].serial);
        }
    }

    void open_formatting(GumboTag tag, std::string_view attributes) {
        // Links and nobr do not nest: a second "<a>" ends the first. This has to come before
        // reconstruct(), which would otherwise open the old one again.
        if ((tag == GUMBO_TAG_A || tag == GUMBO_TAG_NOBR) && last_active(tag) != std::string::npos)
            close_formatting(tag);
        reconstruct();
        std::size_t equal = 0, earliest = 0;
        // The search runs backwards, so `earliest` ends up as the first of the equal entries. A
        // fourth equal "<b>" pushes out the first, which limits how many each later block can
        // reopen.
        for (std::size_t k = active_.size(); k-- > 0 && active_[k].tag != marker;) {
            if (active_[k].tag == tag && active_[k].attributes == attributes) {
                ++equal;
                earliest = k;
            }
        }
        if (equal >= 3) remove_active(earliest);  // its element stays open where it is
        // Serials start at 1, which leaves 0 free for elements without an entry.
        active_.push_back({tag, attributes, ++serial_, true});
        push(tag, {}, serial_);
    }

    // An end tag closes its element when only formatting elements are open inside it; otherwise
    // the parser moves things about and the depth stays as it is.
    void close_formatting(GumboTag tag) {
        std::size_t k = last_active(tag);
        if (k == std::string::npos) return;
        if (active_[k].open) {
            std::size_t serial = active_[k].serial;
            // Inner formatting elements are popped along with the wanted one but keep their
            // entries: in "<b><i>x</b>y" the i is closed with the b and opened again for "y". An
            // element without a serial on the way ends the search and leaves the stack untouched.
            for (std::size_t s = stack_.size(); s-- > 0;) {
                if (stack_[s].serial == serial) {
                    while (stack_.size() > s) pop();
                    break;
                }
                if (!stack_[s].serial) break;
            }
        }
        // The entry goes even when its element had to stay on the stack, so it is not reopened
        // later. When pop() has just counted it as closed, remove_active() takes it out of that
        // count again.
        if (k < active_.size() && active_[k].tag == tag) remove_active(k);
    }

    // Drops the entries back to the last marker and the marker with them; with no marker in the
    // list, all entries go.
    void clear_to_marker() {
        while (!active_.empty()) {
            bool was_marker = active_.back().tag == marker;
            remove_active(active_.size() - 1);
            if (was_marker) return;
        }
    }

    // Pops down to and including the nearest element that `wanted` accepts, unless a scope
    // boundary (or `stop`) comes first.
    template <typename Wanted, typename Stop>
    void pop_through(Wanted wanted, Stop stop) {
        for (std::size_t k = stack_.size(); k-- > 0;) {
            // The wanted element is tested before the boundary, so "</table>" can close a table
            // although a table is itself a boundary.
            if (wanted(stack_[k])) {
                while (stack_.size() > k) pop();
                return;
            }
            if (is_scope_boundary(stack_[k].tag) || stop(stack_[k].tag)) return;
        }
    }

    // A table part closes the open cell: what is open inside it and its formatting.
    void pop_to_table() {
        // The entries go before the elements: pop() then finds none for what was opened in the
        // cell, and bold left open in one cell does not return in the next.
        clear_to_marker();
        auto table =
            std::find_if(stack_.rbegin(), stack_.rend(), [](const Open& o) { return o.tag == GUMBO_TAG_TABLE; });
        // Without an open table the stack stays as it is. Otherwise the distance from the table to
        // rend() is its index plus one, so the loop stops with the table on top.
        if (table == stack_.rend()) return;
        while (stack_.size() > static_cast<std::size_t>(stack_.rend() - table)) pop();
    }

    void open(GumboTag tag, std::string name, std::string_view attributes, bool self_closing) {
        if (is_formatting(tag)) return open_formatting(tag, attributes);
        if (closes_paragraph(tag))
            pop_through([](const Open& o) { return o.tag == GUMBO_TAG_P; },
                        [](GumboTag t) { return t == GUMBO_TAG_BUTTON; });
        // In "<ul><li>a<li>b" the second item closes the first and the depth stays at 2. A nearer
        // ul or ol stops the search, so an item of a nested list leaves the outer item open.
        if (tag == GUMBO_TAG_LI)
            pop_through([](const Open& o) { return o.tag == GUMBO_TAG_LI; },
                        [](GumboTag t) { return t == GUMBO_TAG_UL || t == GUMBO_TAG_OL; });
        if (tag == GUMBO_TAG_DD || tag == GUMBO_TAG_DT)
            pop_through([](const Open& o) { return o.tag == GUMBO_TAG_DD || o.tag == GUMBO_TAG_DT; },
                        [](GumboTag t) { return t == GUMBO_TAG_DL; });
        if (is_table_part(tag)) {
            pop_to_table();
            // The marker keeps formatting from outside the cell from being reopened inside it. Its
            // `open` is true so that it does not count as a closed entry.
            if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH || tag == GUMBO_TAG_CAPTION)
                active_.push_back({marker, {}, 0, true});
            return;
        }
        if (is_implied(tag)) return;
        // A block element does not reopen formatting itself; the first text or inline element
        // inside it does.
        if (!closes_paragraph(tag)) reconstruct();
        // The slash in "<div/>" means nothing in HTML, so that div counts as open; in svg and math
        // it does end the element. Void elements return after reconstruct(), because they too
        // reopen formatting around them.
        if (is_void(tag) || (self_closing && foreign_ > 0)) return;
        push(tag, std::move(name), 0);
    }

    void close(GumboTag tag, const std::string& name) {
        if (is_formatting(tag)) return close_formatting(tag);
        // What is open in the last cell goes first, otherwise a boundary inside it could hide the
        // table from the search below. Ends of table parts are done after that, as they have no
        // stack entry.
        if (is_table_part(tag) || tag == GUMBO_TAG_TABLE) pop_to_table();
        if (is_table_part(tag)) return;
        // A boundary can stop this: in "<div><table></div>" the end tag finds the table first and
        // both elements stay open.
        pop_through([&](const Open& o) { return o.tag == tag && o.name == name; }, [](GumboTag) { return false; });
    }

    std::vector<Open> stack_;
    std::vector<Active> active_;
    std::size_t closed_ = 0;  // entries whose element is not open
    std::size_t serial_ = 0;
    // The sum of the weights on stack_, so with tables open it is larger than the size of the
    // stack.
    std::size_t depth_ = 0;
    // How many svg and math elements are open; above zero the rules for foreign content hold.
    int foreign_ = 0;
    std::size_t limit_ = 0;
    bool ok_ = true;
};

// Gumbo's tree comes from this allocator, which links every block so that the whole tree is
// freed in one loop: gumbo's own destroy recurses along the nesting.
class TreeMemory {
public:
    TreeMemory() = default;
    // The first and last blocks point back at head_, so the object must stay at its address and
    // cannot be copied.
    TreeMemory(const TreeMemory&) = delete;
    TreeMemory& operator=(const TreeMemory&) = delete;
    ~TreeMemory() {
        // The list is a ring that ends at head_, and an empty one points at itself. `next` is read
        // before the block that holds it is freed.
        for (Block* b = head_.next; b != &head_;) {
            Block* next = b->next;
            std::free(b);
            b = next;
        }
    }

    // A C-style callback: `self` is the userdata handed to gumbo. Each block is a header for the
    // links followed by the bytes asked for, and gumbo gets the address just after the header.
    static void* allocate(void* self, std::size_t size) {
        auto* memory = static_cast<TreeMemory*>(self);
        auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
        if (!block) std::abort();  // gumbo cannot go on without memory
        block->prev = &memory->head_;
        block->next = memory->head_.next;
        memory->head_.next->prev = block;
        memory->head_.next = block;
        return block + 1;
    }

    // Steps back from gumbo's pointer to the header before it and unlinks the block, so the
    // destructor does not free it twice. The neighbours are enough for that, hence the unused
    // first argument.
    static void release(void*, void* pointer) {
        if (!pointer) return;
        Block* block = static_cast<Block*>(pointer) - 1;
        block->prev->next = block->next;
        block->next->prev = block->prev;
        std::free(block);
    }

private:
    // The alignment makes the header's size a multiple of the strictest alignment, so the memory
    // after it suits any ordinary type, as malloc's own would.
    struct alignas(alignof(std::max_align_t)) Block {
        Block* prev;
        Block* next;
    };
    Block head_{&head_, &head_};
};

// Null for nodes that have no child list, such as text; the walkers treat these as leaves.
const GumboVector* children_of(const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT) return &node->v.element.children;
    return nullptr;
}

const GumboNode* child_at(const GumboVector* children, unsigned i) {
    return static_cast<const GumboNode*>(children->data[i]);
}

// The view points into the tree and is valid while that lives. A missing attribute looks the same
// as an empty one, so ask gumbo directly where the difference counts.
std::string_view attribute(const GumboElement& element, const char* name) {
    const GumboAttribute* found = gumbo_get_attribute(&element.attributes, name);
    return found ? std::string_view(found->value) : std::string_view();
}

// A URL as written in an attribute: HTML white space around it and tabs and line ends in it dropped.
std::string clean_target(std::string_view raw) {
    std::string out;
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    std::size_t first = 0, last = out.size();
    while (first < last && is_html_space(out[first])) ++first;
    while (last > first && is_html_space(out[last - 1])) --last;
    return out.substr(first, last - first);
}

// Columns a text takes: its characters, less the strike-out overlays.
std::size_t columns(std::string_view s) {
    // Counts code points, not width on screen: "a", an overlay and "b" make 2 columns.
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size();) {
        std::size_t len;
        if (unicode::decode_at(s, pos, len) != 0x336) ++n;
        pos += len;
    }
    return n;
}

// Lays text out in lines: block breaks, wrapping, prefixes for quotes and list items, and
// white space collapsed between the words it is given.
class LineWriter {
public:
    explicit LineWriter(const RenderOptions& options) : options_(options) {}

    // A first-line prefix (a bullet) and the prefix of the lines after it.
    void push_prefix(std::string first, std::string rest) {
        // A prefix that would pass the limit becomes empty but is still pushed, so that each push
        // has its pop. Quotes take 2 columns each: the 50th reaches 100 and the 51st adds nothing.
        if (prefix_columns_ + std::max(columns(first), columns(rest)) > max_prefix_columns) first = rest = {};
        prefix_columns_ += std::max(columns(first), columns(rest));
        prefixes_.push_back({std::move(first), std::move(rest), false});
    }
    void pop_prefix() {
        // Must be the same sum as in push_prefix(), or the count drifts.
        prefix_columns_ -= std::max(columns(prefixes_.back().first), columns(prefixes_.back().rest));
        prefixes_.pop_back();
    }

    // The next content starts on a new line (1) or after a blank line (2).
    void block_break(int lines) {
        if (lines == 0) return;
        // Breaks that meet do not add up: the end of one paragraph and the start of the next ask
        // for 2 each and give one blank line.
        pending_breaks_ = std::max(pending_breaks_, lines);
        pending_space_.reset();
    }

    void line_break() {
        // Breaks still pending are written first, so the line end of this call comes on top of
        // them. In "a<br><br>b" the first call ends the line of "a" and the second leaves an empty
        // one.
        flush_breaks();
        end_line();
        pending_space_.reset();
    }

    // Collapsible white space, written as one space before the next word on the same line.
    void space(const std::vector<Annotation>& annotations) {
        // White space at the start of a line or after a block break is dropped. In a row of spaces
        // the first one's annotations count.
        if (line_open_ && !pending_breaks_ && !pending_space_) pending_space_ = annotations;
    }

    // A word goes on the current line, or on the next when it would pass the width; a word
    // longer than a whole line stays whole (it is usually a link).
    void word(std::string_view text, const std::vector<Annotation>& annotations) {
        if (text.empty()) return;
        flush_breaks();
        bool space = pending_space_ && line_open_ && column_ > line_prefix_columns_;
        // With a width of 72 and 68 columns used, a word of 3 still fits (68 + 1 + 3 = 72) and a
        // word of 4 wraps. The test against the prefix keeps a long word from ending a line that
        // holds nothing but its prefix.
        if (line_open_ && column_ > line_prefix_columns_ && column_ + space + columns(text) > options_.width) {
            end_line();
            space = false;
        }
        if (!line_open_) start_line();
        // The space has the annotations of the place where it was read, so the one before a link
        // does not become part of the link.
        if (space) append(" ", *pending_space_, true);
        pending_space_.reset();
        append(text, annotations, true);
    }

    // Preformatted text: every character kept, every line feed a new line, no wrapping.
    void preformatted(std::string_view text, const std::vector<Annotation>& annotations) {
        flush_breaks();
        while (!text.empty()) {
            std::size_t lf = text.find('\n');
            std::string_view line = text.substr(0, lf);
            if (!line.empty()) {
                if (!line_open_) start_line();
                if (pending_space_) append(" ", *pending_space_, true);
                pending_space_.reset();
                append(line, annotations, true);
            }
            // Text that does not end in a line feed leaves the line open, and what follows
            // continues on it.
            if (lf == std::string_view::npos) break;
            end_line();
            text.remove_prefix(lf + 1);
        }
    }

    // Breaks still pending are dropped, as nothing follows them, and so are empty lines at the
    // end. The lines are moved out, so call this once, at the end.
    std::vector<AnnotatedLine> finish() {
        if (line_open_) end_line();
        while (!lines_.empty() && lines_.back().empty()) lines_.pop_back();
        return std::move(lines_);
    }

private:
    struct Prefix {
        std::string first, rest;
        bool used;
    };

    void flush_breaks() {
        // line_ends_ counts the line ends since the last content, so just the missing ones are
        // written: after "a", a break of 2 ends that line and adds a blank one, but after a "<br>"
        // it adds one. Before the first content nothing is written, so the text does not begin
        // with blank lines.
        if (wrote_content_)
            while (line_ends_ < pending_breaks_) end_line();
        pending_breaks_ = 0;
    }

    void start_line() {
        std::string prefix;
        for (Prefix& p : prefixes_) {
            // Outermost prefix first. In an item "* " goes on the first line and two spaces on
            // those after it; `used` remembers this for each prefix on its own.
            prefix += p.used ? p.rest : p.first;
            p.used = true;
        }
        line_open_ = true;
        column_ = 0;
        line_prefix_columns_ = columns(prefix);
        // Passed as no content, so a prefix alone does not reset line_ends_. It brings column_ up
        // to line_prefix_columns_, which is how word() knows that nothing else is on the line yet.
        if (!prefix.empty()) append(prefix, {}, false);
    }

    // Ends the open line, or writes an empty one (carrying the quote marks it stands in).
    void end_line() {
        // Between two paragraphs of a quote this gives a line with ">" alone. A prefix not used
        // yet is left out and stays unused, so a bullet is not spent on a blank line.
        if (!line_open_) {
            std::string prefix;
            for (const Prefix& p : prefixes_)
                if (p.used) prefix += p.rest;
            while (!prefix.empty() && prefix.back() == ' ') prefix.pop_back();
            if (!prefix.empty()) line_.push_back({std::move(prefix), {}});
        }
        // Trailing spaces may be spread over several pieces, so a piece that becomes empty is
        // removed and the one before it trimmed too.
        while (!line_.empty()) {
            std::string& last = line_.back().text;
            while (!last.empty() && last.back() == ' ') last.pop_back();
            if (!last.empty()) break;
            line_.pop_back();
        }
        if (!line_.empty() || wrote_content_) lines_.push_back(std::move(line_));
        // A moved-from vector has no defined content, so it is cleared before the next line uses
        // it.
        line_.clear();
        line_open_ = false;
        column_ = line_prefix_columns_ = 0;
        ++line_ends_;
    }

    void append(std::string_view text, const std::vector<Annotation>& annotations, bool content) {
        bool struck = options_.strikeout_overlay &&
                      std::any_of(annotations.begin(), annotations.end(),
                                  [](const Annotation& a) { return a.kind == Annotation::Kind::strikeout; });
        // Neighbouring text with equal annotations grows one piece instead of starting a new one.
        if (line_.empty() || line_.back().annotations != annotations) line_.push_back({{}, annotations});
        std::string& out = line_.back().text;
        if (!struck) {
            out.append(text);
        } else {
            for (std::size_t pos = 0; pos < text.size();) {
                std::size_t len;
                char32_t c = unicode::decode_at(text, pos, len);
                out.append(text.substr(pos, len));
                // The overlay (U+0336 in UTF-8) follows the character it strikes. Control
                // characters get none.
                if (!(c <= 0x1F || (c >= 0x7F && c <= 0x9F))) out += "\xCC\xB6";
                pos += len;
            }
        }
        // Measured on the text as given, so overlays added above do not use up width.
        column_ += columns(text);
        if (content) {
            wrote_content_ = true;
            line_ends_ = 0;
        }
    }

    const RenderOptions& options_;
    std::vector<AnnotatedLine> lines_;
    AnnotatedLine line_;
    std::vector<Prefix> prefixes_;
    std::size_t prefix_columns_ = 0;
    std::size_t column_ = 0, line_prefix_columns_ = 0;
    bool line_open_ = false;
    bool wrote_content_ = false;
    int line_ends_ = 0;
    int pending_breaks_ = 0;
    // Optional, because an empty list of annotations is still a space: one in unannotated text.
    std::optional<std::vector<Annotation>> pending_space_;
};

int heading_level(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_H1: return 1;
    case GUMBO_TAG_H2: return 2;
    case GUMBO_TAG_H3: return 3;
    case GUMBO_TAG_H4: return 4;
    case GUMBO_TAG_H5: return 5;
    case GUMBO_TAG_H6: return 6;
    default: return 0;
    }
}

// Line breaks around a block element: 2 for a blank line, 1 for a new line, 0 for inline.
int block_breaks(GumboTag tag, bool in_list) {
    switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_HR: return 2;
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_MENU:
    // A list inside another follows its item on the next line; just the outermost one is set off
    // by blank lines.
    case GUMBO_TAG_DIR: return in_list ? 1 : 2;
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_LEGEND:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_HGROUP:
    case GUMBO_TAG_TEXTAREA: return 1;
    default: return 0;
    }
}

// Elements whose content is not text for a reader.
bool is_skipped(GumboTag tag) {
    switch (tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_DATALIST:
    case GUMBO_TAG_NOEMBED:
    case GUMBO_TAG_NOFRAMES:
    case GUMBO_TAG_MAP:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_WBR: return true;
    default: return false;
    }
}

// Links are not here because they need a target as well; enter() makes them.
std::optional<Annotation::Kind> annotation_kind(GumboTag tag) {
    using Kind = Annotation::Kind;
    switch (tag) {
    case GUMBO_TAG_EM:
    case GUMBO_TAG_I:
    case GUMBO_TAG_CITE:
    case GUMBO_TAG_DFN:
    case GUMBO_TAG_VAR: return Kind::emphasis;
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_B: return Kind::strong;
    case GUMBO_TAG_S:
    case GUMBO_TAG_STRIKE:
    case GUMBO_TAG_DEL: return Kind::strikeout;
    case GUMBO_TAG_CODE:
    case GUMBO_TAG_KBD:
    case GUMBO_TAG_SAMP:
    case GUMBO_TAG_TT: return Kind::code;
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_LISTING:
    case GUMBO_TAG_XMP:
    case GUMBO_TAG_PLAINTEXT: return Kind::preformatted;
    default: return std::nullopt;
    }
}

// Wider than the preformatted annotation: a textarea keeps its white space but carries no
// annotation for it.
bool is_preformatted(GumboTag tag) {
    return tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_LISTING || tag == GUMBO_TAG_XMP || tag == GUMBO_TAG_PLAINTEXT ||
           tag == GUMBO_TAG_TEXTAREA;
}

// Walks gumbo's tree with a stack of its own (mail can nest deeply) and feeds the writer.
class Renderer {
public:
    Renderer(const RenderOptions& options, std::size_t html_size)
        : options_(options), writer_(options), sheet_(css_budget_base + css_budget_per_byte * html_size) {}

    std::expected<std::vector<AnnotatedLine>, RenderError> run(const GumboNode* root) {
        // All sheets are read before the walk, as a style element further down can hide something
        // above it.
        if (options_.document_css) collect_style_sheets(root);
        std::vector<Frame> stack;
        stack.push_back({root, 0, {}});
        while (!stack.empty()) {
            const GumboVector* children = children_of(stack.back().node);
            if (!children || stack.back().next >= children->length) {
                leave(stack.back());
                stack.pop_back();
                continue;
            }
            // `next` moves on before the child is entered, so the walk resumes with the following
            // sibling once the child's frame is gone.
            const GumboNode* child = child_at(children, stack.back().next++);
            if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE ||
                child->type == GUMBO_NODE_CDATA) {
                text(child->v.text.text);
            } else if (child->type == GUMBO_NODE_ELEMENT) {
                Frame frame{child, 0, {}};
                if (enter(child->v.element, frame.undo)) stack.push_back(std::move(frame));
                // A failure ends the run at once, and the lines written so far are dropped.
                if (failed_) return std::unexpected(*failed_);
            }
        }
        std::vector<AnnotatedLine> lines = writer_.finish();
        if (!footnotes_.empty()) {
            // An empty line sets the footnotes apart. Each is one line of its own, not wrapped, so
            // a long target stays whole.
            lines.emplace_back();
            for (std::size_t n = 0; n < footnotes_.size(); ++n)
                lines.push_back({{"[" + std::to_string(n + 1) + "]: " + footnotes_[n], {}}});
        }
        return lines;
    }

private:
    // What entering an element changed, for leaving it.
    struct Undo {
        int breaks = 0;
        bool annotation = false;
        bool prefix = false;
        bool preformatted = false;
        bool list = false;
        bool path = false;
        std::optional<std::string> footnote;
    };
    struct Frame {
        const GumboNode* node;
        unsigned next;
        Undo undo;
    };
    struct List {
        bool ordered;
        long next;
    };

    void collect_style_sheets(const GumboNode* root) {
        std::vector<const GumboNode*> pending{root};
        while (!pending.empty()) {
            const GumboNode* node = pending.back();
            pending.pop_back();
            const GumboVector* children = children_of(node);
            if (!children) continue;
            bool style = node->type == GUMBO_NODE_ELEMENT && node->v.element.tag == GUMBO_TAG_STYLE;
            for (unsigned i = 0; i < children->length; ++i) {
                const GumboNode* child = child_at(children, i);
                // In svg a style element can have elements inside, and their nodes hold no text;
                // these are queued like any other node.
                if (style && child->type != GUMBO_NODE_ELEMENT && child->type != GUMBO_NODE_COMMENT)
                    sheet_.add(child->v.text.text);
                else pending.push_back(child);
            }
        }
    }

    bool is_hidden(const GumboElement& element, Undo& undo) {
        path_.push_back(&element);
        undo.path = true;
        std::optional<bool> hidden = sheet_.hidden(path_);
        // No answer from the style sheet ends the rendering: the element counts as hidden here,
        // and run() sees failed_ when enter() returns.
        if (!hidden) failed_ = RenderError::too_costly;
        if (hidden.value_or(true)) {
            path_.pop_back();
            return true;
        }
        return false;
    }

    // Applies an element's start; false when its content is not rendered.
    bool enter(const GumboElement& element, Undo& undo) {
        GumboTag tag = element.tag;
        // An svg or math element is left out together with everything inside it, HTML included.
        if (element.tag_namespace != GUMBO_NAMESPACE_HTML || is_skipped(tag)) return false;
        if (options_.document_css && is_hidden(element, undo)) return false;
        if (tag == GUMBO_TAG_BR) {
            writer_.line_break();
            return false;
        }
        if (tag == GUMBO_TAG_IMG) {
            // Works on a copy, so text after the image does not get the image annotation. The alt
            // text stands for the image; without one nothing is written.
            std::vector<Annotation> annotations = annotations_;
            annotations.push_back({Annotation::Kind::image, clean_target(attribute(element, "src"))});
            words(attribute(element, "alt"), annotations);
            return false;
        }
        if (tag == GUMBO_TAG_HR) {
            writer_.block_break(2);
            writer_.word("----------", annotations_);
            writer_.block_break(2);
            return false;
        }
        // Asked before this list is pushed onto lists_ below, so an outermost list does not take
        // itself for a nested one.
        undo.breaks = block_breaks(tag, !lists_.empty());
        // The break is only noted here and written with the next content, when a new prefix is on
        // the stack but not used yet. That is why "a<blockquote>b" gives "a", an empty line
        // without a quote mark, and "> b".
        writer_.block_break(undo.breaks);
        if (int level = heading_level(tag)) {
            // One "#" for each level, so an h2 starts with "## ". Its wrapped lines have no
            // indentation.
            writer_.push_prefix(std::string(level, '#') + " ", "");
            undo.prefix = true;
        } else if (tag == GUMBO_TAG_BLOCKQUOTE) {
            writer_.push_prefix("> ", "> ");
            undo.prefix = true;
        } else if (tag == GUMBO_TAG_LI) {
            std::string marker = "* ";
            // Takes the number and steps the list on. "10. " is 4 columns wide, so the item's
            // further lines are indented by 4 spaces. An item outside any list gets a bullet.
            if (!lists_.empty() && lists_.back().ordered) marker = std::to_string(lists_.back().next++) + ". ";
            writer_.push_prefix(marker, std::string(marker.size(), ' '));
            undo.prefix = true;
        }
        if (tag == GUMBO_TAG_UL || tag == GUMBO_TAG_OL || tag == GUMBO_TAG_MENU || tag == GUMBO_TAG_DIR) {
            long start = 1;
            if (std::string_view given = attribute(element, "start"); tag == GUMBO_TAG_OL && !given.empty())
                start = std::clamp(std::strtol(std::string(given).c_str(), nullptr, 10), -999'999L, 999'999L);
            lists_.push_back({tag == GUMBO_TAG_OL, start});
            undo.list = true;
        }
        if (is_preformatted(tag)) {
            ++preformatted_;
            undo.preformatted = true;
        }
        std::optional<Annotation> annotation;
        if (tag == GUMBO_TAG_A) {
            // An "<a>" without href is just an anchor and gets no annotation. One with an empty
            // href is a link with an empty target and gets no footnote.
            if (gumbo_get_attribute(&element.attributes, "href")) {
                std::string target = clean_target(attribute(element, "href"));
                // Copied before the target is moved into the annotation below, and kept until
                // leave(), as the mark goes after the link's text.
                if (options_.link_footnotes && !target.empty()) undo.footnote = target;
                annotation = Annotation{Annotation::Kind::link, std::move(target)};
            }
        } else if (auto kind = annotation_kind(tag)) {
            annotation = Annotation{*kind, {}};
        }
        if (annotation) {
            annotations_.push_back(std::move(*annotation));
            undo.annotation = true;
        }
        return true;
    }

    void leave(Frame& frame) {
        Undo& undo = frame.undo;
        // Comes before the footnote, so that a mark such as "[1]" is not part of the link it
        // belongs to.
        if (undo.annotation) annotations_.pop_back();
        if (undo.footnote) {
            // Added first, so that the new size is the number of this footnote: the first gets
            // "[1]". run() numbers the list at the end in the same way.
            footnotes_.push_back(std::move(*undo.footnote));
            writer_.word("[" + std::to_string(footnotes_.size()) + "]", annotations_);
        }
        if (undo.preformatted) --preformatted_;
        if (undo.list) lists_.pop_back();
        if (undo.prefix) writer_.pop_prefix();
        if (undo.path) path_.pop_back();
        // The same break as before the element. The prefix is gone by now, so a blank line after a
        // quote has no quote mark.
        writer_.block_break(undo.breaks);
    }

    void text(std::string_view text) {
        if (preformatted_ > 0) writer_.preformatted(text, annotations_);
        else words(text, annotations_);
    }

    // A run of white space becomes one call of space(). Nothing is put between words from
    // neighbouring nodes: "a<b>b</b>" reads "ab" while the line has room.
    void words(std::string_view text, const std::vector<Annotation>& annotations) {
        std::size_t i = 0;
        while (i < text.size()) {
            if (is_html_space(text[i])) {
                writer_.space(annotations);
                while (i < text.size() && is_html_space(text[i])) ++i;
                continue;
            }
            std::size_t start = i;
            while (i < text.size() && !is_html_space(text[i])) ++i;
            writer_.word(text.substr(start, i - start), annotations);
        }
    }

    const RenderOptions& options_;
    LineWriter writer_;
    StyleSheet sheet_;
    std::vector<const GumboElement*> path_;
    // The annotations of the open elements, outermost first; each piece of text gets a copy of the
    // whole list.
    std::vector<Annotation> annotations_;
    std::vector<List> lists_;
    std::vector<std::string> footnotes_;
    // A counter rather than a flag, because these elements can nest and the inner one's end must
    // not end the outer one's effect.
    int preformatted_ = 0;
    std::optional<RenderError> failed_;
};

}  // namespace

std::expected<std::vector<AnnotatedLine>, RenderError> render_annotated(std::string_view html,
                                                                        const RenderOptions& options) {
    // Has to come before the parse, as it is there to spare gumbo the deep nesting.
    if (!NestingEstimate().within(html, max_nesting)) return std::unexpected(RenderError::too_deep);
    TreeMemory memory;
    GumboOptions parse_options = kGumboDefaultOptions;
    parse_options.allocator = &TreeMemory::allocate;
    parse_options.deallocator = &TreeMemory::release;
    parse_options.userdata = &memory;
    // No list of parse errors is kept, since nothing here reads it.
    parse_options.max_errors = 0;
    // The tree is freed with `memory`, never through gumbo's recursive destroy.
    GumboOutput* output = gumbo_parse_with_options(&parse_options, html.empty() ? "" : html.data(), html.size());
    // The result is built before `memory` goes out of scope, and its pieces own their text, so it
    // stays valid after the tree is freed.
    return Renderer(options, html.size()).run(output->document);
}

// Every line ends in a line feed, the last one too; a body with nothing to show gives an empty
// string. An error from the rendering is passed on unchanged.
std::expected<std::string, RenderError> render_plain(std::string_view html, const RenderOptions& options) {
    auto lines = render_annotated(html, options);
    if (!lines) return std::unexpected(lines.error());
    std::string out;
    for (const AnnotatedLine& line : *lines) {
        for (const TextPiece& piece : line) out += piece.text;
        out += '\n';
    }
    return out;
}

}  // namespace velmor::text
