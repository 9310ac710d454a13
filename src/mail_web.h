#pragma once
// Message bodies as the self-contained documents the reader shows in sandboxed frames: a
// policy that forbids scripts, forms and base changes, remote references pointed at the
// reader origin when remote content is allowed, inline parts ("cid:") always pointed at it,
// and the text helpers the reader's page and origin share. Every function is pure and takes
// any input: malformed markup is copied through.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.h"

namespace velmor::mail_web {

// The origin the reader's web view loads every document from. WebKitGTK serves its own
// documents only under a custom scheme, never under "http": the web reader registers this
// scheme (secure, CORS-enabled) and answers only for this host.
inline constexpr std::string_view reader_scheme = "velmor-reader";
inline constexpr std::string_view reader_host = "reader.localhost";
inline constexpr std::string_view reader_origin = "velmor-reader://reader.localhost";

// The head of a body document: charset, policy, no referrer and the body style sheet, the
// light card's or, with `dark`, the reader's dark theme's.
std::string wrap_document(std::string_view origin, bool remote_allowed, bool dark = false);

// A plain-text body in a <pre>, its http and https addresses linked.
std::string plain_text_to_html(std::string_view text, std::string_view origin, bool dark = false);

// Whether an HTML body leaves every colour to the reader, so that it can follow the dark
// theme; false when in doubt. Its markup holds no style element or sheet, no picture, frame,
// SVG, MathML, font or form field, no "color" or "background" anywhere, no text= or link=,
// and each style attribute, written style="...", sets only spacing, size, font, alignment,
// opacity or the width and style of borders.
bool leaves_colors_to_reader(std::string_view html);

// An HTML body as a document: remote references rewritten to the origin's remote path when
// remote content is allowed, quoted "cid:" references to its cid path; meta and base tags
// stripped of the attributes that would refresh, change the policy or the base, iframes of
// their inline documents, and links of their targets but for a style sheet's, rewritten.
std::string prepare_html_body(std::string_view html, std::string_view origin, std::string_view message_id,
                              bool remote_allowed, bool dark = false);

// "{origin}/remote/{id}?u=": a remote URL is this prefix and its percent-encoding.
std::string remote_path_prefix(std::string_view origin, std::string_view message_id);
// Style sheets imported deeper than this are refused.
inline constexpr int max_sheet_depth = 4;
// "{origin}/remote/{id}?d={depth}&u=": the remote path of a style sheet `depth` levels below
// the body (a link element or an @import of the body is level 1).
std::string sheet_path_prefix(std::string_view origin, std::string_view message_id, int depth);

// Where the remote references of a body or a style sheet go: images and fonts behind
// `resource`, style sheets (link elements and @import) behind `sheet`.
struct RemotePrefixes {
    std::string resource;
    std::string sheet;
};
// The prefixes of a message's body.
RemotePrefixes body_prefixes(std::string_view origin, std::string_view message_id);
// "{origin}/cid/{id}/": a content id is this prefix and its percent-encoding.
std::string inline_part_prefix(std::string_view origin, std::string_view message_id);

// The HTML with the http and https URLs of its images and styles behind the prefixes, each
// read as the web engine reads it (tags, comments and raw text as the HTML tokenizer ends
// them, character references decoded): src, poster, background, srcset and style attributes
// on any element, href and xlink:href of SVG image, feImage and use, style elements (inside
// SVG and MathML, the style sheet in their text), and the target of a link element whose rel
// is "stylesheet", which comes neutralised as "data-href" and goes out as "href" again only
// when rewritten. Everything else is copied unchanged.
std::string rewrite_remote_refs(std::string_view html, const RemotePrefixes& prefixes);
// The URLs of url() (however escaped), of image-set() and -webkit-image-set() strings and of
// @import (however its name is escaped) in CSS text behind the prefixes, found as the CSS
// tokenizer finds them.
std::string rewrite_css_urls(std::string_view css, const RemotePrefixes& prefixes);
// A style sheet fetched from `base_url`: its references resolved against that address, then
// rewritten as `rewrite_css_urls` does; an @import that does not resolve to an http or https
// address is pointed at "about:invalid", so no sheet is loaded around the prefixes.
std::string rewrite_fetched_css(std::string_view css, const RemotePrefixes& prefixes, std::string_view base_url);
// `prefix` and the percent-encoded value as the URL parser reads it (surrounding controls and
// spaces trimmed, tabs and newlines removed), when the parser takes it as an http or https URL.
std::optional<std::string> rewrite_remote_url(std::string_view prefix, std::string_view value);
// The candidates of a srcset value (references decoded) as the HTML parser splits them,
// remote ones behind `prefix`.
std::vector<std::string> collect_srcset_candidates(std::string_view value, std::string_view prefix);

// Whether the body would load anything remote: a textual test that also counts comments.
bool has_remote_content(std::string_view html);

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX".
std::string percent_encode(std::string_view text);
// "%XX" as its byte, then invalid UTF-8 as U+FFFD; "+" stays.
std::string percent_decode(std::string_view text);

// Whether the attachment is listed under the message rather than shown inside its body.
bool is_listed_attachment(const model::MailMessage& message, const model::Attachment& attachment);

}  // namespace velmor::mail_web
