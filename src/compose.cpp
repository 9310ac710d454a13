#include "compose.h"

#include <date/date.h>

#include <algorithm>
#include <charconv>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include "compose/markdown.h"
#include "platform/crypto.h"
#include "platform/unicode.h"
#include "text.h"

namespace velmor::compose {

namespace {

constexpr std::string_view quote_style = "margin:0 0 0 0.8ex;border-left:1px solid;padding-left:1ex;opacity:.8";

// A separator goes before each further piece of the body, never before the first.
void append_separated(std::string& out, std::string_view separator, std::string_view piece) {
    if (!out.empty()) out += separator;
    out += piece;
}

std::string plain_text_bodies(std::string_view body, const ComposeDraft& draft, const LinkBlock* links) {
    std::string text(body);
    if (draft.quote) append_separated(text, "\n\n", quote_original_text(*draft.quote));
    if (links) append_separated(text, "\n\n", links->plain);
    text += '\n';
    return text;
}

Bodies formatted_bodies(std::string_view body, const ComposeDraft& draft, const LinkBlock* links) {
    RenderedMarkdown rendered = render_markdown(body);
    std::string& text = rendered.text;
    std::string& html = rendered.html;
    if (draft.quote) {
        if (!text.empty()) {
            text += "\n\n";
            html += "\n<br>\n";
        }
        text += quote_original_text(*draft.quote);
        html += "<div>";
        html += text_to_html_lines(draft.quote->header);
        html += "</div>\n<blockquote type=\"cite\" style=\"";
        html += quote_style;
        html += "\">\n";
        html += text_to_html_lines(unicode::trim_end(draft.quote->text));
        html += "\n</blockquote>";
    }
    if (links) {
        if (!text.empty()) {
            text += "\n\n";
            html += '\n';
        }
        text += links->plain;
        html += links->html;
    }
    text += '\n';
    return {std::move(text), html_document(html)};
}

// "2026-05-01 14:30 UTC": shared links expire at one moment for every reader of the message.
std::string utc_minute_text(when::Instant instant) {
    return date::format("%Y-%m-%d %H:%M UTC", std::chrono::floor<std::chrono::minutes>(instant));
}

bool is_marker_key(std::string_view key) {
    if (key.empty()) return false;
    for (char c : key)
        if (c < 'a' || c > 'z') return false;
    return true;
}

// The form of a JMAP id.
bool is_marker_value(std::string_view value) {
    if (value.empty() || value.size() > 255) return false;
    for (char c : value) {
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!word) return false;
    }
    return true;
}

struct MarkerFields {
    std::optional<std::string_view> v;
    std::optional<std::string_view> mode;
    std::optional<std::string_view> original;
    std::optional<std::string_view> k;
    std::optional<std::string_view> n;
    std::optional<std::string_view> body;
};

MarkerFields read_marker_fields(std::string_view value) {
    MarkerFields fields;
    while (true) {
        std::size_t semicolon = value.find(';');
        std::string_view piece = unicode::trim(value.substr(0, semicolon));
        std::size_t equals = piece.find('=');
        if (equals != std::string_view::npos) {
            std::string_view key = piece.substr(0, equals);
            std::string_view field = piece.substr(equals + 1);
            if (is_marker_key(key) && is_marker_value(field)) {
                if (key == "v") fields.v = field;
                else if (key == "mode") fields.mode = field;
                else if (key == "original") fields.original = field;
                else if (key == "k") fields.k = field;
                else if (key == "n") fields.n = field;
                else if (key == "body") fields.body = field;
            }
        }
        if (semicolon == std::string_view::npos) return fields;
        value.remove_prefix(semicolon + 1);
    }
}

std::optional<DraftMarker::Mode> marker_mode(std::string_view word) {
    using Mode = DraftMarker::Mode;
    if (word == "new") return Mode::New;
    if (word == "reply") return Mode::Reply;
    if (word == "replyAll") return Mode::ReplyAll;
    if (word == "forward") return Mode::Forward;
    return std::nullopt;
}

}  // namespace

Bodies build_bodies(const ComposeDraft& draft, bool include_link_block) {
    std::string normalized = text::normalize_newlines(draft.body);
    std::string_view body = unicode::trim_end(normalized);
    const LinkBlock* links = include_link_block && draft.link_block ? &*draft.link_block : nullptr;
    if (draft.plain_text) return {plain_text_bodies(body, draft, links), std::nullopt};
    return formatted_bodies(body, draft, links);
}

std::string draft_text(const ComposeDraft& draft) {
    std::string normalized = text::normalize_newlines(draft.body);
    return plain_text_bodies(unicode::trim_end(normalized), draft, nullptr);
}

std::string html_document(std::string_view fragment) {
    std::string out;
    constexpr std::string_view head =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head><body>\n<div dir=\"auto\">\n";
    constexpr std::string_view tail = "\n</div>\n</body></html>\n";
    out.reserve(head.size() + fragment.size() + tail.size());
    out += head;
    out += fragment;
    out += tail;
    return out;
}

std::string quote_original_text(const QuotedOriginal& quote) {
    std::string_view original = unicode::trim_end(quote.text);
    std::string out = quote.header;
    if (quote.forwarded) {
        out += "\n\n";
        out += original;
        return out;
    }
    std::string quoted = text::quote_text(original);
    while (!quoted.empty() && quoted.back() == '\n') quoted.pop_back();
    out += '\n';
    out += quoted;
    return out;
}

std::string signature_text(const model::Identity& identity) {
    std::string text = text::normalize_newlines(unicode::trim(identity.text_signature));
    std::string_view trimmed = unicode::trim(text);
    if (!trimmed.empty()) return std::string(trimmed);
    if (unicode::trim(identity.html_signature).empty()) return {};
    return std::string(unicode::trim(text::html_to_plain_text(identity.html_signature)));
}

std::string signature_block(std::string_view signature, bool plain_text) {
    std::string text = text::normalize_newlines(unicode::trim(signature));
    if (text.empty()) return {};
    std::string out = "\n\n-- \n";
    if (plain_text) return out + text;
    std::string_view rest = text;
    while (true) {
        std::size_t lf = rest.find('\n');
        out += model::escape_markdown(rest.substr(0, lf));
        if (lf == std::string_view::npos) return out;
        out += '\n';
        rest.remove_prefix(lf + 1);
    }
}

std::string signature_html(std::string_view signature) {
    std::string_view trimmed = unicode::trim(signature);
    if (trimmed.empty()) return {};
    return "<p>" + text_to_html_lines(trimmed) + "</p>";
}

std::optional<LinkBlock> large_file_links(std::span<const dovrel::SharedFile> links, const LinkHeading& heading,
                                          const LinkLabel& label) {
    if (links.empty()) return std::nullopt;
    LinkBlock block;
    block.plain = heading(links.size());
    block.html = "<p><strong>";
    push_escaped_html(block.html, block.plain);
    block.html += "</strong></p>\n<ul>\n";
    for (const dovrel::SharedFile& link : links) {
        std::string details = text::format_size(link.size) + " · " + label(utc_minute_text(link.expires_at));
        block.plain += "\n• ";
        block.plain += link.filename;
        block.plain += " · ";
        block.plain += details;
        block.plain += "\n  ";
        block.plain += link.url;
        block.html += "<li><a href=\"";
        push_escaped_html(block.html, link.url);
        block.html += "\" rel=\"noopener noreferrer\">";
        push_escaped_html(block.html, link.filename);
        block.html += "</a> · ";
        push_escaped_html(block.html, details);
        block.html += "</li>\n";
    }
    block.html += "</ul>";
    return block;
}

std::vector<std::string> envelope_recipients(const ComposeDraft& draft) {
    std::vector<std::string> kept;
    std::unordered_set<std::string> seen;
    for (const auto* list : {&draft.to, &draft.cc, &draft.bcc})
        for (const model::EmailAddress& address : *list)
            if (seen.insert(unicode::ascii_lower(address.email)).second) kept.push_back(address.email);
    return kept;
}

std::string new_message_id(std::string_view sender) {
    const std::size_t at = sender.rfind('@');
    std::string_view domain = at == std::string_view::npos ? std::string_view{} : sender.substr(at + 1);
    const bool usable =
        !domain.empty() && domain.front() != '.' && domain.back() != '.' &&
        domain.find("..") == std::string_view::npos && std::ranges::all_of(domain, [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        });
    return crypto::random_token() + "@" + std::string(usable ? domain : std::string_view("velmor-mail"));
}

std::optional<DraftMarker> parse_draft_header(std::string_view value) {
    if (value.size() > 400) return std::nullopt;
    MarkerFields fields = read_marker_fields(value);
    if (fields.v != "1" || !fields.mode) return std::nullopt;
    std::optional<DraftMarker::Mode> mode = marker_mode(*fields.mode);
    if (!mode) return std::nullopt;
    if ((*mode == DraftMarker::Mode::New) != !fields.original) return std::nullopt;
    DraftMarker marker{*mode, std::nullopt};
    if (fields.original) marker.original_id = std::string(*fields.original);
    if (fields.k) marker.save_key = std::string(*fields.k);
    if (fields.k && fields.n) {
        std::uint64_t generation = 0;
        const auto [end, error] = std::from_chars(fields.n->data(), fields.n->data() + fields.n->size(), generation);
        if (error == std::errc{} && end == fields.n->data() + fields.n->size()) marker.save_generation = generation;
    }
    marker.markdown_body = fields.body == "markdown";
    return marker;
}

std::string draft_header(const ComposeDraft& draft) {
    std::string out = std::visit(
        [](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ComposeMode::Reply>)
                return "v=1; mode=reply; original=" + kind.original_id;
            else if constexpr (std::is_same_v<Kind, ComposeMode::Forward>)
                return "v=1; mode=forward; original=" + kind.original_id;
            else return std::string("v=1; mode=new");
        },
        draft.mode.kind);
    if (draft.save_key && is_marker_value(*draft.save_key)) {
        out += "; k=" + *draft.save_key;
        if (draft.save_generation != 0) out += "; n=" + std::to_string(draft.save_generation);
    }
    if (!draft.plain_text) out += "; body=markdown";
    return out;
}

}  // namespace velmor::compose
