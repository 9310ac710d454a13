/*
 * Parses a Markdown body with md4c and renders it as HTML and as plain text. render_markdown
 * normalizes the line ends and gives the body to TreeBuilder, whose callbacks fill one flat tree;
 * HtmlWriter and TextWriter then walk it separately, with a stack of pending steps instead of
 * recursion. Nodes hold offsets into one shared string of decoded texts and URLs, so the finished
 * tree no longer needs the body. If the body is too large or the parse fails, both results come
 * from the source text. Both writers ask safe_link_url and cid_reference which targets may become
 * links and pictures.
 */
#include "compose/markdown.h"

#include <glib.h>
#include <md4c.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "compose/bare_links.h"
#include "compose/html_entities.h"
#include "platform/unicode.h"
#include "text.h"

namespace velmor::compose {

namespace {

// Deeper nodes are written as their plain text: this bounds the work of the nested quoting
// and indenting of the text form, whatever the body holds.
constexpr std::uint32_t max_depth = 32;

// The tree keeps 32-bit offsets into its texts, which with decoded references and link
// targets stay below seven times the body.
constexpr std::size_t max_parse_bytes = std::size_t{256} << 20;

// Reference links repeat their definition's URL at every use, and md4c copies it each time:
// the URLs handed over may add up to this much before the body counts as unparseable.
std::size_t url_budget(std::size_t input_size) { return 4 * input_size + (std::size_t{1} << 20); }

// Stands for no node: it ends a chain of siblings, and the writers drop a sibling step that
// carries it.
constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

enum class Kind : std::uint8_t {
    Root,
    Quote,
    List,
    Item,
    Code,
    Heading,
    Table,
    Row,
    Cell,
    Rule,
    Paragraph,
    Break,
    InlineCode,
    Strike,
    Emphasis,
    Strong,
    Image,
    Link,
    Text,
    Other,  // a container md4c reports that these flags never ask for
};

// Nodes are stored in document order, so a node's subtree is the range [index, end).
struct Node {
    // One past the last node of the subtree. add sets it to the node's own index + 1, which is
    // right for a leaf, and close raises it once the children are in.
    std::uint32_t end = 0;
    std::uint32_t next = none;  // next sibling
    std::uint32_t text_begin = 0, text_end = 0;  // own text; an image's alternative text
    // For a bare address that has its scheme, this is the same range as the text of its child;
    // nothing is copied.
    std::uint32_t url_begin = 0, url_end = 0;  // link and image
    std::uint32_t start = 1;  // ordered list
    Kind kind = Kind::Root;
    std::uint8_t level = 1;  // heading
    bool ordered = false;
    // Set on lists alone, from md4c's is_tight; the writers then leave out paragraph tags and
    // empty lines between the items.
    bool tight = false;
};

// chars holds texts and URLs in the order they arrived. Nodes refer to it by offset because it may
// be reallocated while the tree grows; the views that text and url return last only until then.
struct Tree {
    std::vector<Node> nodes;
    std::string chars;

    // In document order a first child sits right behind its parent: node 5 with end 8 has its
    // first child at 6, and with end 6 it is a leaf.
    std::uint32_t first_child(std::uint32_t n) const { return nodes[n].end > n + 1 ? n + 1 : none; }
    std::string_view text(std::uint32_t n) const {
        return std::string_view(chars).substr(nodes[n].text_begin, nodes[n].text_end - nodes[n].text_begin);
    }
    std::string_view url(std::uint32_t n) const {
        return std::string_view(chars).substr(nodes[n].url_begin, nodes[n].url_end - nodes[n].url_begin);
    }
};

void append_code_point(std::string& out, char32_t c) {
    // GLib writes at most 6 bytes and returns how many, without a terminator, so the length must
    // come from its result.
    char buffer[8];
    out.append(buffer, static_cast<std::size_t>(g_unichar_to_utf8(static_cast<gunichar>(c), buffer)));
}

// md4c hands character references over as written ("&amp;", "&#35;", "&#x23;").
void append_character_reference(std::string& out, std::string_view reference) {
    // At least one character must stand between "&" and ";", since front() below needs a body that
    // is not empty. Anything else goes out as written.
    if (reference.size() < 3 || reference.front() != '&' || reference.back() != ';') {
        out += reference;
        return;
    }
    std::string_view body = reference.substr(1, reference.size() - 2);
    if (body.front() != '#') {
        if (auto value = named_character_reference(body)) out += *value;
        else out += reference;
        return;
    }
    body.remove_prefix(1);
    int base = 10;
    if (!body.empty() && (body.front() == 'x' || body.front() == 'X')) {
        base = 16;
        body.remove_prefix(1);
    }
    if (body.empty()) {
        out += reference;
        return;
    }
    char32_t value = 0;
    for (char c : body) {
        // The letters a to f have digit values in a decimal reference too, so the base is checked
        // as well: "&#3a;" stays as written, while "&#x23;" gives 2 * 16 + 3 = 35, a "#".
        int digit = g_ascii_xdigit_value(c);
        if (digit < 0 || digit >= base) {
            out += reference;
            return;
        }
        // Capped at each digit so that a long run of digits cannot overflow: 0x110000 * 16 + 15
        // still fits in 32 bits. A capped value stays at the cap and fails the check below.
        value = std::min<char32_t>(value * static_cast<char32_t>(base) + static_cast<char32_t>(digit), 0x110000);
    }
    // Zero, surrogates and values past U+10FFFF turn into the replacement character, so the output
    // stays valid UTF-8.
    bool valid = value != 0 && value < 0x110000 && !(value >= 0xD800 && value <= 0xDFFF);
    append_code_point(out, valid ? value : 0xFFFD);
}

// Outside images and code a hard break gets a node of its own in TreeBuilder::text, so the line
// feed written here mostly stands for soft breaks and for breaks inside alternative text.
void append_text(std::string& out, MD_TEXTTYPE type, std::string_view text) {
    switch (type) {
    case MD_TEXT_NULLCHAR: append_code_point(out, 0xFFFD); break;
    case MD_TEXT_BR:
    case MD_TEXT_SOFTBR: out += '\n'; break;
    case MD_TEXT_ENTITY: append_character_reference(out, text); break;
    default: out += text; break;
    }
}

void append_attribute(std::string& out, const MD_ATTRIBUTE& attribute) {
    std::string_view all(attribute.text, attribute.size);
    // md4c closes the offsets with the attribute's size, so entry i + 1 exists for each piece and
    // an empty attribute gives no turn. "a&amp;b" has the offsets 0, 1, 6, 7 and comes out as
    // "a&b".
    for (std::size_t i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
        std::size_t from = attribute.substr_offsets[i];
        std::size_t to = attribute.substr_offsets[i + 1];
        append_text(out, attribute.substr_types[i], all.substr(from, to - from));
    }
}

// Builds the tree from md4c's callbacks with an explicit stack of open nodes.
class TreeBuilder {
public:
    explicit TreeBuilder(std::size_t input_size) : url_budget_(url_budget(input_size)) {
        tree_.nodes.reserve(input_size / 8 + 16);
        tree_.chars.reserve(input_size + input_size / 8);
    }

    std::optional<Tree> parse(std::string_view markdown) {
        MD_PARSER parser{};
        // Bare web addresses are found by link_bare_addresses: md4c's finder for them is slow
        // on long paragraphs.
        parser.flags = MD_FLAG_NOINDENTEDCODEBLOCKS | MD_FLAG_NOHTML | MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH |
                       MD_FLAG_PERMISSIVEEMAILAUTOLINKS;
        parser.enter_block = &TreeBuilder::on_enter_block;
        parser.leave_block = &TreeBuilder::on_leave_block;
        parser.enter_span = &TreeBuilder::on_enter_span;
        parser.leave_span = &TreeBuilder::on_leave_span;
        parser.text = &TreeBuilder::on_text;
        // The cast does not check the size; render_markdown keeps the body within max_parse_bytes,
        // which fits.
        int result = md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, this);
        // A node still open lacks its final end, so a tree with unfinished nodes is refused like a
        // failed parse.
        if (result != 0 || failed_ || tree_.nodes.empty() || !open_.empty()) return std::nullopt;
        return std::move(tree_);
    }

private:
    // What opened a node: an md4c block type, span_origin of a span type, or one of these.
    static constexpr int implicit_paragraph = -1;
    static constexpr int bare_link = -2;
    // md4c numbers block types and span types each from 0, so spans are shifted to keep both apart
    // on one stack: MD_BLOCK_DOC stays 0 while MD_SPAN_EM becomes 64. The negative values are left
    // for nodes made here.
    static constexpr int span_origin(MD_SPANTYPE type) { return 64 + static_cast<int>(type); }

    struct Open {
        std::uint32_t node;
        // Lets add set the next field of the previous sibling without a search.
        std::uint32_t last_child;
        int origin;
    };

    Tree tree_;
    std::vector<Open> open_;
    std::size_t url_budget_;
    // The sum of the URL sizes as md4c passed them, before decoding. URLs of images nested in an
    // image count too, although they are not kept.
    std::size_t url_bytes_ = 0;
    int image_depth_ = 0;  // inside an image everything is its alternative text
    // Counts the links md4c opened; those made from bare addresses have another origin and are
    // left out.
    int link_depth_ = 0;
    bool failed_ = false;
    std::uint32_t unscanned_text_ = none;  // a text node outside links, not yet searched for addresses

    // md4c 0.4.8 drops the abort of a link's or image's enter callback, so a failure is kept
    // and every later callback aborts too.
    template <typename Step>
    static int guarded(void* self, Step step) {
        // md4c is C code, so no exception may travel through it; here it turns into a failure, and
        // a non-zero return asks md4c to stop.
        auto& builder = *static_cast<TreeBuilder*>(self);
        if (builder.failed_) return 1;
        try {
            builder.failed_ = !step(builder);
        } catch (...) {
            builder.failed_ = true;  // out of memory: the body is rendered by the fallback
        }
        return builder.failed_ ? 1 : 0;
    }
    static int on_enter_block(MD_BLOCKTYPE type, void* detail, void* self) {
        return guarded(self, [&](TreeBuilder& b) { return b.enter_block(type, detail); });
    }
    static int on_leave_block(MD_BLOCKTYPE type, void*, void* self) {
        return guarded(self, [&](TreeBuilder& b) { return b.leave_block(type); });
    }
    static int on_enter_span(MD_SPANTYPE type, void* detail, void* self) {
        return guarded(self, [&](TreeBuilder& b) { return b.enter_span(type, detail); });
    }
    static int on_leave_span(MD_SPANTYPE type, void*, void* self) {
        return guarded(self, [&](TreeBuilder& b) { return b.leave_span(type); });
    }
    static int on_text(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* self) {
        return guarded(self, [&](TreeBuilder& b) { return b.text(type, std::string_view(text, size)); });
    }

    // The reference holds until the next add, which may move the nodes, so fields are filled in
    // right after open.
    Node& top() { return tree_.nodes[open_.back().node]; }
    std::uint32_t offset() const { return static_cast<std::uint32_t>(tree_.chars.size()); }

    std::uint32_t add(Kind kind) {
        // Must run before the index is taken: splitting a waiting text adds nodes of its own, and
        // they belong before the new one.
        link_bare_addresses();
        auto index = static_cast<std::uint32_t>(tree_.nodes.size());
        Node node;
        node.kind = kind;
        node.end = index + 1;
        tree_.nodes.push_back(node);
        if (!open_.empty()) {
            if (open_.back().last_child != none) tree_.nodes[open_.back().last_child].next = index;
            open_.back().last_child = index;
        }
        return index;
    }
    std::uint32_t open(Kind kind, int origin) {
        std::uint32_t index = add(kind);
        open_.push_back({index, none, origin});
        return index;
    }
    void close() {
        // The links split off here are children of the node being closed, so they must be in
        // before its end is set.
        link_bare_addresses();
        if (open_.back().origin == span_origin(MD_SPAN_A)) --link_depth_;
        // Set to 0 rather than counted down, because enter_block and leave_block may close an
        // image whose nested images were never left.
        if (open_.back().origin == span_origin(MD_SPAN_IMG)) image_depth_ = 0;
        tree_.nodes[open_.back().node].end = static_cast<std::uint32_t>(tree_.nodes.size());
        open_.pop_back();
    }

    // A finished text node (the last node so far) is split around the web addresses it holds.
    void link_bare_addresses() {
        // An address at bytes 4 to 12 of a 15-byte text leaves this node with 0 to 4, then adds a
        // link holding a text of 4 to 12 and a text of 12 to 15. An address at the very start
        // leaves this node empty.
        std::uint32_t node = unscanned_text_;
        if (node == none) return;
        // Cleared before nodes are added, since open, add_text_node and close all lead back into
        // this method and would split the same text again.
        unscanned_text_ = none;
        const std::uint32_t base = tree_.nodes[node].text_begin;
        const std::uint32_t size = tree_.nodes[node].text_end - base;
        auto text = [&] { return std::string_view(tree_.chars).substr(base, size); };
        auto link = next_bare_link(text(), 0);
        if (!link) return;
        tree_.nodes[node].text_end = base + static_cast<std::uint32_t>(link->begin);
        while (link) {
            auto begin = base + static_cast<std::uint32_t>(link->begin);
            auto end = base + static_cast<std::uint32_t>(link->end);
            Node& anchor = tree_.nodes[open(Kind::Link, bare_link)];
            anchor.url_begin = begin;
            anchor.url_end = end;
            if (link->needs_scheme) {
                tree_.chars.reserve(tree_.chars.size() + 7 + (end - begin));
                anchor.url_begin = offset();
                tree_.chars += "http://";
                tree_.chars.append(tree_.chars.data() + begin, end - begin);
                anchor.url_end = offset();
            }
            // The shown text keeps the range as typed, without the added scheme.
            add_text_node(begin, end);
            close();
            auto next = next_bare_link(text(), link->end);
            std::uint32_t rest_end = next ? base + static_cast<std::uint32_t>(next->begin) : base + size;
            if (rest_end > end) add_text_node(end, rest_end);
            link = next;
        }
    }
    void add_text_node(std::uint32_t begin, std::uint32_t end) {
        Node& text = tree_.nodes[add(Kind::Text)];
        text.text_begin = begin;
        text.text_end = end;
    }

    // md4c puts the content of a tight list item straight into the item; the tree gives it a
    // paragraph, as for loose items, and the writers tell the two apart by the list.
    void open_implicit_paragraph() {
        // Applies to content directly in an item. Once the paragraph is open, top() is no longer
        // the item, so later pieces join the same paragraph.
        if (!open_.empty() && top().kind == Kind::Item) open(Kind::Paragraph, implicit_paragraph);
    }
    void close_implicit_paragraph() {
        if (!open_.empty() && open_.back().origin == implicit_paragraph) close();
    }

    bool take_url(Node& node, const MD_ATTRIBUTE& url) {
        // Charged before the copy, so a body past its budget stops here. A body of 1024 bytes may
        // hand over 4 * 1024 + 1048576 = 1052672 bytes of URLs.
        url_bytes_ += url.size;
        if (url_bytes_ > url_budget_) return false;
        node.url_begin = offset();
        append_attribute(tree_.chars, url);
        node.url_end = offset();
        // The text range starts behind the URL. An image's alternative text is appended from here;
        // a link leaves the range empty, as its text lies in its children.
        node.text_begin = node.text_end = offset();
        return true;
    }

    // A block ends an image or implicit paragraph that is still open: a list nested in a tight
    // item becomes the sibling of the item's paragraph, not its child.
    bool enter_block(MD_BLOCKTYPE type, void* detail) {
        // These groups get no node, so the rows are direct children of the table and HtmlWriter
        // can take the first one as the header.
        if (type == MD_BLOCK_THEAD || type == MD_BLOCK_TBODY) return true;
        while (image_depth_ > 0 || (!open_.empty() && open_.back().origin == implicit_paragraph)) close();
        switch (type) {
        case MD_BLOCK_DOC: open(Kind::Root, type); break;
        case MD_BLOCK_QUOTE: open(Kind::Quote, type); break;
        case MD_BLOCK_UL:
            open(Kind::List, type);
            top().tight = static_cast<MD_BLOCK_UL_DETAIL*>(detail)->is_tight != 0;
            break;
        case MD_BLOCK_OL: {
            auto* ol = static_cast<MD_BLOCK_OL_DETAIL*>(detail);
            open(Kind::List, type);
            top().ordered = true;
            top().start = ol->start;
            top().tight = ol->is_tight != 0;
            break;
        }
        case MD_BLOCK_LI: open(Kind::Item, type); break;
        case MD_BLOCK_HR: open(Kind::Rule, type); break;
        case MD_BLOCK_H:
            open(Kind::Heading, type);
            // HtmlWriter indexes heading_close with level - 1 and writes the level as one digit,
            // so it has to stay within 1 to 6.
            top().level = static_cast<std::uint8_t>(std::clamp(static_cast<MD_BLOCK_H_DETAIL*>(detail)->level, 1u, 6u));
            break;
        case MD_BLOCK_CODE:
            open(Kind::Code, type);
            // The code arrives in pieces. They form one range because nothing else is added to
            // chars until the block is left.
            top().text_begin = top().text_end = offset();
            break;
        case MD_BLOCK_TABLE: open(Kind::Table, type); break;
        case MD_BLOCK_TR: open(Kind::Row, type); break;
        case MD_BLOCK_TH:
        case MD_BLOCK_TD: open(Kind::Cell, type); break;
        default: open(Kind::Paragraph, type); break;  // paragraphs, and raw HTML blocks (switched off)
        }
        return true;
    }

    // md4c 0.4.8 can leave a span it never entered or leave a block with spans still open, so
    // a leave closes the nodes opened since its own enter, and one without an enter is ignored.
    bool leave_block(MD_BLOCKTYPE type) {
        if (type == MD_BLOCK_THEAD || type == MD_BLOCK_TBODY) return true;
        bool entered = std::any_of(open_.begin(), open_.end(), [&](const Open& o) { return o.origin == type; });
        if (!entered) return true;
        while (open_.back().origin != type) close();
        // Takes off a single line feed: "a\nb\n" is kept as "a\nb", and an empty line at the end
        // of the code survives.
        if (type == MD_BLOCK_CODE && top().text_end > top().text_begin && tree_.chars[top().text_end - 1] == '\n')
            --top().text_end;  // the last line's end belongs to the fence
        close();
        return true;
    }

    bool enter_span(MD_SPANTYPE type, void* detail) {
        // Spans inside an image make no nodes. Nested images are counted so that the outer image's
        // own leave can be told from theirs.
        if (image_depth_ > 0) {
            if (type == MD_SPAN_IMG) {
                ++image_depth_;
                url_bytes_ += static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src.size;
                if (url_bytes_ > url_budget_) return false;
            }
            return true;
        }
        open_implicit_paragraph();
        switch (type) {
        case MD_SPAN_EM: open(Kind::Emphasis, span_origin(type)); break;
        case MD_SPAN_STRONG: open(Kind::Strong, span_origin(type)); break;
        case MD_SPAN_DEL: open(Kind::Strike, span_origin(type)); break;
        case MD_SPAN_CODE:
            open(Kind::InlineCode, span_origin(type));
            top().text_begin = top().text_end = offset();
            break;
        case MD_SPAN_A:
            // md4c finds bare addresses inside a link's text too; a link holds no link.
            open(++link_depth_ == 1 ? Kind::Link : Kind::Other, span_origin(type));
            // The URL is stored for a link within a link too, but its kind is then Other, and the
            // writers show only its children.
            return take_url(top(), static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
        case MD_SPAN_IMG:
            open(Kind::Image, span_origin(type));
            image_depth_ = 1;
            return take_url(top(), static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src);
        default: open(Kind::Other, span_origin(type)); break;
        }
        return true;
    }

    bool leave_span(MD_SPANTYPE type) {
        if (image_depth_ > 0) {
            // With one image inside another, the inner leave takes the count from 2 to 1 and the
            // outer one from 1 to 0, which closes the node.
            if (type == MD_SPAN_IMG && --image_depth_ == 0) close();
            return true;
        }
        if (!open_.empty() && open_.back().origin == span_origin(type)) close();
        return true;
    }

    bool text(MD_TEXTTYPE type, std::string_view text) {
        if (open_.empty()) return true;
        // No node is added while an image is open, so top() is the image itself, and text from the
        // spans inside it lines up behind its URL.
        if (image_depth_ > 0) {
            append_text(tree_.chars, type, text);
            top().text_end = offset();
            return true;
        }
        open_implicit_paragraph();
        Kind kind = top().kind;
        if (kind == Kind::Code || kind == Kind::InlineCode) {
            append_text(tree_.chars, type, text);
            top().text_end = offset();
            return true;
        }
        if (type == MD_TEXT_BR) {
            add(Kind::Break);
            return true;
        }
        std::uint32_t last = open_.back().last_child;
        // md4c splits a text at character references and soft breaks. Joining the pieces lets an
        // address with a reference in it be searched as a whole. The check of the end makes sure
        // that nothing else went into chars in between, since a node has one unbroken range.
        bool extend = last != none && tree_.nodes[last].kind == Kind::Text && tree_.nodes[last].text_end == offset();
        std::uint32_t node = extend ? last : add(Kind::Text);
        if (!extend) {
            tree_.nodes[node].text_begin = offset();
            // Only noted here; the search waits for the next add or close, when the node can no
            // longer grow.
            if (link_depth_ == 0) unscanned_text_ = node;
        }
        append_text(tree_.chars, type, text);
        tree_.nodes[node].text_end = offset();
        return true;
    }
};

void cut_trailing_space(std::string& s) { s.resize(unicode::trim_end(s).size()); }

// Every LF of `text` written as "<br>\n", everything else escaped.
void push_escaped_lines(std::string& out, std::string_view text) {
    // Soft breaks are line feeds inside a text node, so line ends typed within a paragraph show as
    // line breaks. With no line feed left, npos as the length takes the rest.
    for (std::size_t from = 0;;) {
        std::size_t lf = text.find('\n', from);
        push_escaped_html(out, text.substr(from, lf == std::string_view::npos ? lf : lf - from));
        if (lf == std::string_view::npos) return;
        out += "<br>\n";
        from = lf + 1;
    }
}

// The texts of every node of the subtree, in order: what a node too deep to interpret shows.
void append_plain_content(const Tree& tree, std::uint32_t n, std::string& out) {
    // Document order makes the subtree one range of indices, so this needs neither recursion nor a
    // stack, however deep the nodes are. Hard breaks hold no text and add nothing.
    for (std::uint32_t i = n; i < tree.nodes[n].end; ++i) {
        switch (tree.nodes[i].kind) {
        case Kind::Text:
        case Kind::InlineCode:
        case Kind::Code:
        case Kind::Image: out += tree.text(i); break;
        default: break;
        }
    }
}

// The walks below keep their pending work on an explicit stack: a step that continues a run
// of siblings, writes a fixed closing text, or finishes a node once its children are written.

constexpr std::string_view quote_open =
    "<blockquote style=\"margin:0 0 0 0.8ex;border-left:1px solid;padding-left:1ex;opacity:.8\">\n";
constexpr std::string_view table_open = "<table style=\"border-collapse:collapse\">\n";
constexpr std::string_view header_cell_open = "<th style=\"border:1px solid;padding:2px 6px\">";
constexpr std::string_view cell_open = "<td style=\"border:1px solid;padding:2px 6px\">";
// Indexed by level - 1. Steps keep only views of their closing texts, so these have to outlive the
// walk.
constexpr std::string_view heading_close[] = {"</h1>\n", "</h2>\n", "</h3>\n", "</h4>\n", "</h5>\n", "</h6>\n"};

// Steps run in the reverse of the order they were pushed. A node writes its opening, pushes its
// closing and then its first child, so the children come out before the closing. In a run of
// siblings the next one is pushed first, beneath everything the current one adds.
class HtmlWriter {
public:
    HtmlWriter(const Tree& tree, std::string& out) : tree_(tree), out_(out) { steps_.reserve(256); }

    void write() {
        // The root writes nothing itself, and the walk starts at its first child. Without children
        // that is none, and the output stays empty.
        push(Op::Blocks, tree_.first_child(0), 0, false);
        while (!steps_.empty()) {
            Step step = steps_.back();
            steps_.pop_back();
            run(step);
        }
    }

private:
    enum class Op : std::uint8_t { Blocks, Items, Rows, Cells, Inlines, Inline, Literal, TrimLf };
    struct Step {
        Op op;
        bool flag;  // Blocks, Items: tight; Cells: header row
        std::uint32_t node;
        std::uint32_t depth;
        std::string_view literal;
    };

    const Tree& tree_;
    std::string& out_;
    std::vector<Step> steps_;

    void push(Op op, std::uint32_t node, std::uint32_t depth, bool flag) {
        steps_.push_back({op, flag, node, depth, {}});
    }
    void push_literal(std::string_view literal) { steps_.push_back({Op::Literal, false, none, 0, literal}); }
    void escape(std::string_view text) { push_escaped_html(out_, text); }
    void escaped_plain(std::uint32_t n) {
        std::string plain;
        append_plain_content(tree_, n, plain);
        escape(plain);
    }

    void run(const Step& s) {
        // Literal and TrimLf carry no node, so they are handled before the check for none, which
        // would drop them.
        if (s.op == Op::Literal) {
            out_ += s.literal;
            return;
        }
        if (s.op == Op::TrimLf) {
            if (!out_.empty() && out_.back() == '\n') out_.pop_back();
            return;
        }
        if (s.node == none) return;
        const Node& node = tree_.nodes[s.node];
        switch (s.op) {
        case Op::Blocks:
            push(Op::Blocks, node.next, s.depth, s.flag);
            block(s.node, s.depth, s.flag);
            break;
        case Op::Items:
            push(Op::Items, node.next, s.depth, s.flag);
            out_ += "<li>";
            push_literal("</li>\n");
            // Runs once the item's blocks are written and takes off the line feed they end with,
            // so the closing tag follows the text directly.
            steps_.push_back({Op::TrimLf, false, none, 0, {}});
            // A list and its item count as one level each. Lists nested directly in one another
            // stand at depths 0, 2, 4 and so on: the 17th, at 32, is still interpreted, and the
            // 18th becomes plain text.
            push(Op::Blocks, tree_.first_child(s.node), s.depth + 2, s.flag);
            break;
        case Op::Rows:
            // The header flag is passed on as false, so only the first row, which got it from the
            // table, has header cells.
            push(Op::Rows, node.next, s.depth, false);
            out_ += "<tr>";
            push_literal("</tr>\n");
            push(Op::Cells, tree_.first_child(s.node), s.depth, s.flag);
            break;
        case Op::Cells:
            push(Op::Cells, node.next, s.depth, s.flag);
            out_ += s.flag ? header_cell_open : cell_open;
            push_literal(s.flag ? "</th>" : "</td>");
            push(Op::Inlines, tree_.first_child(s.node), s.depth + 2, false);
            break;
        case Op::Inlines:
            push(Op::Inlines, node.next, s.depth, false);
            inline_node(s.node, s.depth);
            break;
        case Op::Inline: inline_node(s.node, s.depth); break;
        default: break;
        }
    }

    void block(std::uint32_t n, std::uint32_t d, bool tight) {
        if (d > max_depth) return escaped_plain(n);
        const Node& node = tree_.nodes[n];
        switch (node.kind) {
        case Kind::Quote:
            out_ += quote_open;
            push_literal("</blockquote>\n");
            push(Op::Blocks, tree_.first_child(n), d + 1, false);
            break;
        case Kind::List:
            if (!node.ordered) out_ += "<ul>\n";
            else if (node.start == 1) out_ += "<ol>\n";
            else out_ += "<ol start=\"" + std::to_string(node.start) + "\">\n";
            push_literal(node.ordered ? "</ol>\n" : "</ul>\n");
            push(Op::Items, tree_.first_child(n), d, node.tight);
            break;
        case Kind::Code:
            out_ += "<pre><code>";
            escape(tree_.text(n));
            out_ += "</code></pre>\n";
            break;
        case Kind::Heading:
            out_ += "<h";
            out_ += static_cast<char>('0' + node.level);
            out_ += '>';
            push_literal(heading_close[node.level - 1]);
            push(Op::Inlines, tree_.first_child(n), d + 1, false);
            break;
        case Kind::Table:
            out_ += table_open;
            push_literal("</table>\n");
            push(Op::Rows, tree_.first_child(n), d, true);
            break;
        case Kind::Rule: out_ += "<hr>\n"; break;
        case Kind::Paragraph:
            // A tight paragraph gets no tags, just a line feed that parts it from a nested list
            // behind it; at the end of the item TrimLf removes it.
            if (tight) {
                push_literal("\n");
            } else {
                out_ += "<p>";
                push_literal("</p>\n");
            }
            push(Op::Inlines, tree_.first_child(n), d + 1, false);
            break;
        default:
            out_ += "<p>";
            push_literal("</p>\n");
            // Inline writes this node alone. Inlines would also write its siblings, which the
            // waiting Blocks step then writes a second time.
            push(Op::Inline, n, d + 1, false);
            break;
        }
    }

    void wrap(std::uint32_t n, std::uint32_t d, std::string_view open, std::string_view close) {
        out_ += open;
        push_literal(close);
        push(Op::Inlines, tree_.first_child(n), d + 1, false);
    }

    void inline_node(std::uint32_t n, std::uint32_t d) {
        if (d > max_depth) return escaped_plain(n);
        switch (tree_.nodes[n].kind) {
        case Kind::Break: out_ += "<br>\n"; break;
        case Kind::InlineCode:
            out_ += "<code>";
            escape(tree_.text(n));
            out_ += "</code>";
            break;
        case Kind::Strike: wrap(n, d, "<s>", "</s>"); break;
        case Kind::Emphasis: wrap(n, d, "<em>", "</em>"); break;
        case Kind::Strong: wrap(n, d, "<strong>", "</strong>"); break;
        case Kind::Image: image(n); break;
        case Kind::Link:
            // A refused target costs the link but not its text: the tags are left out and the
            // children are still written.
            if (auto href = safe_link_url(tree_.url(n))) {
                out_ += "<a href=\"";
                escape(*href);
                out_ += "\">";
                push_literal("</a>");
            }
            push(Op::Inlines, tree_.first_child(n), d + 1, false);
            break;
        case Kind::Text: push_escaped_lines(out_, tree_.text(n)); break;
        case Kind::Code:
        case Kind::Rule: escaped_plain(n); break;
        default: push(Op::Inlines, tree_.first_child(n), d + 1, false); break;
        }
    }

    // Only pictures the message carries are shown; any other stays text, so that the
    // recipient's reader never fetches a remote picture.
    void image(std::uint32_t n) {
        std::string_view url = tree_.url(n);
        if (auto cid = cid_reference(url)) {
            out_ += "<img src=\"cid:";
            escape(*cid);
            out_ += "\" alt=\"";
            escape(tree_.text(n));
            out_ += "\" style=\"max-width:100%;height:auto\">";
            return;
        }
        std::string literal = "![";
        literal += tree_.text(n);
        literal += "](";
        literal += url;
        literal += ')';
        // Escaped as one piece, so the address goes through the same replacement as the
        // alternative text.
        escape(literal);
    }
};

// Works through its steps as HtmlWriter does, but quotes, items and links can be finished only
// when their text is known. Their End steps remember where that text began in the output and
// rewrite it from there. Inner nodes finish first, so an outer one copies their finished text
// again, and max_depth limits how often that happens.
class TextWriter {
public:
    TextWriter(const Tree& tree, std::string& out) : tree_(tree), out_(out) { steps_.reserve(256); }

    void write() {
        push(Op::Blocks, tree_.first_child(0), 0);
        while (!steps_.empty()) {
            Step step = steps_.back();
            steps_.pop_back();
            run(step);
        }
    }

private:
    enum class Op : std::uint8_t {
        Blocks,
        ItemBlocks,
        Items,
        Rows,
        Cells,
        Inlines,
        Inline,
        QuoteEnd,
        ItemEnd,
        LinkEnd
    };
    struct Step {
        Op op;
        bool first;  // the first of a run of siblings: no separator before it
        std::uint32_t node;
        std::uint32_t depth;
        // Items: the item's index; ItemBlocks: the separator's length; the *End steps: where
        // the node's text starts in the output.
        std::size_t value;
        std::uint32_t other;  // Items: the list; ItemEnd: the marker's width
    };

    const Tree& tree_;
    std::string& out_;
    std::vector<Step> steps_;

    void push(Op op, std::uint32_t node, std::uint32_t depth, std::size_t value = 0, bool first = true,
              std::uint32_t other = 0) {
        steps_.push_back({op, first, node, depth, value, other});
    }

    void run(const Step& s) {
        switch (s.op) {
        // The End steps of quotes and items carry no node, so they must run before the check for
        // none.
        case Op::QuoteEnd: return end_quote(s.value);
        case Op::ItemEnd: return end_item(s.value, s.other);
        case Op::LinkEnd: return end_link(s.node, s.value);
        default: break;
        }
        if (s.node == none) return;
        const Node& node = tree_.nodes[s.node];
        switch (s.op) {
        case Op::Blocks:
            // The separator goes before a block instead of after it, so the last block leaves none
            // behind.
            if (!s.first) out_ += "\n\n";
            push(Op::Blocks, node.next, s.depth, 0, false);
            block(s.node, s.depth);
            break;
        case Op::ItemBlocks:
            if (!s.first) out_.append(s.value, '\n');
            push(Op::ItemBlocks, node.next, s.depth, s.value, false);
            block(s.node, s.depth);
            break;
        case Op::Items: item(s); break;
        case Op::Rows:
            if (!s.first) out_ += '\n';
            push(Op::Rows, node.next, s.depth, 0, false);
            push(Op::Cells, tree_.first_child(s.node), s.depth);
            break;
        case Op::Cells:
            if (!s.first) out_ += " | ";
            push(Op::Cells, node.next, s.depth, 0, false);
            push(Op::Inlines, tree_.first_child(s.node), s.depth + 2);
            break;
        case Op::Inlines:
            push(Op::Inlines, node.next, s.depth);
            inline_node(s.node, s.depth);
            break;
        case Op::Inline: inline_node(s.node, s.depth); break;
        default: break;
        }
    }

    void block(std::uint32_t n, std::uint32_t d) {
        if (d > max_depth) return append_plain_content(tree_, n, out_);
        switch (tree_.nodes[n].kind) {
        case Kind::Quote:
            // Pushed before the content so that it runs after it; the present size of the output
            // marks where the quote begins.
            push(Op::QuoteEnd, none, d, out_.size());
            push(Op::Blocks, tree_.first_child(n), d + 1);
            break;
        case Kind::List: push(Op::Items, tree_.first_child(n), d, 0, true, n); break;
        case Kind::Code: out_ += tree_.text(n); break;
        case Kind::Heading:
        case Kind::Paragraph: push(Op::Inlines, tree_.first_child(n), d + 1); break;
        case Kind::Table: push(Op::Rows, tree_.first_child(n), d); break;
        case Kind::Rule: out_ += "---"; break;
        default: push(Op::Inline, n, d + 1); break;
        }
    }

    // One list item: its marker, then its blocks, whose further lines end_item indents.
    void item(const Step& s) {
        const Node& list = tree_.nodes[s.other];
        std::size_t separator = list.tight ? 1 : 2;
        if (!s.first) out_.append(separator, '\n');
        push(Op::Items, tree_.nodes[s.node].next, s.depth, s.value + 1, false, s.other);
        // Added in 64 bits so that a large start cannot wrap. A list that starts at 3 gives its
        // third item, index 2, the marker "5. ".
        std::string marker = list.ordered ? std::to_string(std::uint64_t{list.start} + s.value) + ". " : "- ";
        out_ += marker;
        // The start is taken behind the marker, so the marker itself is not indented. Its width is
        // the indent for the further lines: "10. " gives 4.
        push(Op::ItemEnd, none, s.depth, out_.size(), true, static_cast<std::uint32_t>(marker.size()));
        push(Op::ItemBlocks, tree_.first_child(s.node), s.depth + 2, separator);
    }

    void end_quote(std::size_t start) {
        // The result is a string of its own, so cutting the output back to start cannot harm it.
        // Nested quotes are already finished in this text and are quoted once more.
        std::string quoted = text::quote_text(std::string_view(out_).substr(start));
        out_.resize(start);
        out_ += unicode::trim_end(quoted);
    }

    void end_item(std::size_t start, std::size_t width) {
        std::string_view content = std::string_view(out_).substr(start);
        if (content.find('\n') == std::string_view::npos) return;
        std::string indented;
        indented.reserve(content.size() + content.size() / 4);
        for (std::size_t i = 0; i < content.size(); ++i) {
            indented += content[i];
            // Empty lines and the end of the content get no spaces. With a width of 2, "a\nb\n\nc"
            // becomes "a\n  b\n\n  c".
            if (content[i] == '\n' && i + 1 < content.size() && content[i + 1] != '\n') indented.append(width, ' ');
        }
        // content is a view of this output, so the indented copy has to be complete before the
        // cut.
        out_.resize(start);
        out_ += indented;
    }

    // A link whose text is its own address (or empty) is written once; any other shows its
    // address after the text.
    void end_link(std::uint32_t n, std::size_t start) {
        auto href = safe_link_url(tree_.url(n));
        // With a refused target the text already written stays as it is, without an address.
        if (!href) return;
        std::string_view address = *href;
        std::string_view shown = address;
        // A mail address is shown without its scheme, and a label equal to either form counts as
        // the address itself.
        if (shown.size() > 6 && shown.starts_with("mailto:")) shown.remove_prefix(7);
        std::string_view label = unicode::trim(std::string_view(out_).substr(start));
        if (label.empty() || label == address || label == shown) {
            out_.resize(start);
            out_ += shown;
        } else {
            out_ += " <";
            out_ += address;
            out_ += '>';
        }
    }

    void inline_node(std::uint32_t n, std::uint32_t d) {
        if (d > max_depth) return append_plain_content(tree_, n, out_);
        switch (tree_.nodes[n].kind) {
        case Kind::Break: out_ += '\n'; break;
        case Kind::InlineCode:
        case Kind::Text:
        case Kind::Code: out_ += tree_.text(n); break;
        case Kind::Rule: break;
        case Kind::Image:
            // The id of a carried picture means nothing in plain text, so the alternative text
            // stands alone; other pictures keep their Markdown form with the address.
            if (cid_reference(tree_.url(n))) {
                out_ += '[';
                out_ += tree_.text(n);
                out_ += ']';
            } else {
                out_ += "![";
                out_ += tree_.text(n);
                out_ += "](";
                out_ += tree_.url(n);
                out_ += ')';
            }
            break;
        case Kind::Link:
            push(Op::LinkEnd, n, d, out_.size());
            push(Op::Inlines, tree_.first_child(n), d + 1);
            break;
        default: push(Op::Inlines, tree_.first_child(n), d + 1); break;
        }
    }
};

}  // namespace

void push_escaped_html(std::string& out, std::string_view text) {
    // from marks the first byte not yet copied, so stretches without special characters go out in
    // one piece. In "a<b" the loop copies "a", adds the reference and sets from to 2, and the last
    // append adds "b".
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view reference;
        switch (text[i]) {
        case '&': reference = "&amp;"; break;
        case '<': reference = "&lt;"; break;
        case '>': reference = "&gt;"; break;
        // Quotes are replaced too, because HtmlWriter puts results of this function between the
        // double quotes of attributes.
        case '"': reference = "&quot;"; break;
        case '\'': reference = "&#39;"; break;
        default: continue;
        }
        out.append(text.data() + from, i - from);
        out += reference;
        from = i + 1;
    }
    out.append(text.data() + from, text.size() - from);
}

std::string text_to_html_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t from = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        push_escaped_html(out, text.substr(from, i - from));
        out += "<br>\n";
        // A CR LF pair is one line end, so its LF is skipped; a CR on its own counts as a line end
        // as well.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        from = i + 1;
    }
    push_escaped_html(out, text.substr(from));
    return out;
}

// Returns a view of the trimmed argument, valid as long as the caller's text. The scheme is
// compared in lower case but returned as written, and an address without a scheme gives nothing.
std::optional<std::string_view> safe_link_url(std::string_view url) {
    url = unicode::trim(url);
    std::size_t colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string scheme = unicode::ascii_lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    // Three bytes after the colon mean that at least one follows the "//".
    if ((scheme == "http" || scheme == "https") && rest.size() >= 3 && rest.starts_with("//")) return url;
    // The 8 is the 7 bytes of "mailto:" and at least one more.
    if (scheme == "mailto" && url.size() >= 8) return url;
    return std::nullopt;
}

std::optional<std::string_view> cid_reference(std::string_view url) {
    url = unicode::trim(url);
    // The limits count the 4 bytes of "cid:", which leaves 1 to 200 for the id.
    if (url.size() < 5 || url.size() > 204 || !unicode::equal_ignoring_ascii_case(url.substr(0, 4), "cid:"))
        return std::nullopt;
    std::string_view id = url.substr(4);
    bool allowed = std::all_of(id.begin(), id.end(), [](char c) {
        return g_ascii_isalnum(c) || c == '.' || c == '_' || c == '-' || c == '@' || c == '$';
    });
    // One other character, such as a slash or a percent sign, refuses the whole id, and the
    // writers then treat the picture like a remote one.
    if (!allowed) return std::nullopt;
    return id;
}

RenderedMarkdown render_markdown(std::string_view markdown) {
    // body is a view of this string, so it has to live until the end of the function.
    std::string normalized = text::normalize_newlines(markdown);
    std::string_view body = normalized;
    while (body.starts_with('\n')) body.remove_prefix(1);
    while (body.ends_with('\n')) body.remove_suffix(1);
    // Only line feeds were cut from the ends, so spaces before the first word still reach the
    // parser. A body of nothing but white space gives two empty results.
    if (unicode::trim(body).empty()) return {};

    std::optional<Tree> tree;
    // The tree's offsets and md4c's size type have 32 bits, so a larger body is not parsed and
    // takes the fallback.
    if (body.size() <= max_parse_bytes) tree = TreeBuilder(body.size()).parse(body);
    // The fallback shows the source as typed: escaped, with its line ends as breaks in the HTML,
    // and unchanged in the text.
    if (!tree) return {text_to_html_lines(body), std::string(body)};

    RenderedMarkdown rendered;
    rendered.html.reserve(body.size() + body.size() / 4);
    HtmlWriter(*tree, rendered.html).write();
    rendered.text.reserve(body.size());
    TextWriter(*tree, rendered.text).write();
    // The block tags written by HtmlWriter end in a line feed, so the last one is cut off here.
    cut_trailing_space(rendered.html);
    cut_trailing_space(rendered.text);
    return rendered;
}

}  // namespace velmor::compose
