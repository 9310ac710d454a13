/*
 * Builds the HTML of a conversation page and the short scripts that later change it.
 * conversation_page_html writes the policy, theme colours and style sheet, then the articles, and
 * last the page script, which looks up the frames already parsed. An open article carries its body
 * in the frame's srcdoc. A closed one keeps an empty frame in a template: opening it makes the
 * page post a "body" message, and the script from set_body_script brings the body. The data-
 * attributes and class names written into the markup are the contract with the page script and
 * style sheet, so a rename has to reach all three.
 */
#include "mail_web/page.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "compose/markdown.h"
#include "platform/crypto.h"
#include "platform/json.h"

namespace velmor::mail_web {

namespace {

// The last article's and a lone article's line use :last-of-type and :only-of-type, so that
// the script after the articles does not count.
constexpr std::string_view page_style_sheet = R"css(
*{box-sizing:border-box}
html,body{margin:0;background:var(--bg);color:var(--text)}
body{font:14px/1.5 system-ui,-apple-system,'Segoe UI',Roboto,'PingFang SC','Microsoft YaHei',sans-serif;-webkit-font-smoothing:antialiased;max-width:768px;margin:0 auto}
article{position:relative;padding:10px 24px 10px 52px}
article::before{content:"";position:absolute;left:32px;top:0;bottom:0;width:1px;background:var(--border)}
article:first-child::before{top:18px}
article:last-of-type::before{bottom:auto;height:18px}
article:only-of-type::before{display:none}
article::after{content:"";position:absolute;left:27px;top:13px;width:7px;height:7px;border-radius:50%;border:2px solid var(--border);background:var(--bg)}
article.open::after{background:var(--highlight);border-color:var(--text)}
header{display:flex;flex-wrap:wrap;align-items:baseline;column-gap:8px;cursor:pointer;user-select:none;-webkit-user-select:none;min-width:0}
.sender{font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;min-width:0}
.address,.date,.meta,.preview,.size,.note{font-size:12px;color:var(--secondary)}
.address{overflow:hidden;text-overflow:ellipsis;white-space:nowrap;min-width:0;flex:1 1 0}
.address+.spacer{display:none}
.spacer{flex:1}
.date{white-space:nowrap;flex:none;margin-left:auto}
.star{color:var(--accent);font-size:12px;flex:none}
.preview{margin-top:8px;font-size:14px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;cursor:pointer}
.details{display:none}
article.open .details{display:block}
article.open .preview{display:none}
.meta{margin-top:6px}
.images{display:flex;align-items:center;gap:12px;margin-top:12px;padding:8px 12px;border:1px solid var(--border);border-radius:6px;font-size:12px;color:var(--secondary)}
.images[hidden]{display:none}
iframe{display:block;width:100%;height:120px;margin-top:12px;border:0;border-radius:6px;background:#fff;color-scheme:light}
iframe.themed{background:var(--hover);color-scheme:dark}
.note{margin-top:8px;color:var(--accent)}
.files{display:flex;flex-wrap:wrap;gap:8px;margin-top:12px}
.file{display:inline-flex;align-items:center;gap:8px;max-width:100%;padding:4px 4px 4px 12px;border:1px solid var(--border);border-radius:6px}
.file .name{max-width:240px;min-width:0;overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.file .size,.file button{flex:none}
button{font:inherit;font-size:12px;color:var(--text);background:transparent;border:0;border-radius:4px;padding:2px 8px;cursor:pointer}
button:hover{background:var(--hover)}
.images button{border:1px solid var(--border)}
)css";

// Runs once in its own scope. Mail documents cannot run script (their policy and the page's
// nonce forbid it), so every listener inside a frame is the page's own. A source under the
// page's own scheme counts as remote-like, as an address of the reader origin.
constexpr std::string_view page_script = R"js((function () {
'use strict';
var MIN_ZOOM = 0.5;
var SCROLL_KEYS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', ' ', 'PageUp', 'PageDown', 'Home', 'End'];
var MODIFIER_KEYS = ['Shift', 'Control', 'Alt', 'Meta', 'CapsLock'];

function post(message) {
  try { window.ipc.postMessage(JSON.stringify(message)); } catch (e) {}
}
function reportFocus() { post({t: 'focus'}); }
function elementOf(target) {
  if (!target) return null;
  return target.nodeType === 1 ? target : target.parentElement;
}
function frameDocument(frame) {
  try { return frame.contentDocument; } catch (e) { return null; }
}
// The live frame of an article, else the one its template holds while it is closed.
function frameIn(article) {
  var frame = article.querySelector('iframe');
  if (frame) return frame;
  var held = article.querySelector('template');
  return held ? held.content.querySelector('iframe') : null;
}
function frameOf(doc) {
  try { return doc.defaultView.frameElement; } catch (e) { return null; }
}

function fit(frame) {
  var doc = frameDocument(frame);
  if (!doc || !doc.body || !doc.documentElement || frame.getClientRects().length === 0) return;
  var root = doc.documentElement, body = doc.body;
  root.style.removeProperty('zoom');
  var margin = 0;
  try { margin = parseFloat(doc.defaultView.getComputedStyle(body).marginRight) || 0; } catch (e) {}
  var scrollWidth = root.scrollWidth, clientWidth = root.clientWidth, zoom = 1;
  if (clientWidth > 0 && scrollWidth > clientWidth)
    zoom = Math.max(MIN_ZOOM, Math.floor(clientWidth / (scrollWidth + margin) * 1000) / 1000);
  if (zoom !== 1) root.style.zoom = String(zoom);
  frame.style.height = '0px';
  var height = zoom === 1 ? Math.max(root.scrollHeight, body.scrollHeight) : root.scrollHeight;
  frame.style.height = Math.ceil(height) + 'px';
}

function onKey(event) {
  if (event.isComposing) return;
  var command = event.metaKey || event.ctrlKey;
  if (!command && SCROLL_KEYS.indexOf(event.key) >= 0) return;
  if (command) {
    var key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    if (key === 'c' || key === 'a') return;
  }
  if (MODIFIER_KEYS.indexOf(event.key) >= 0) return;
  event.preventDefault();
  post({t: 'key', key: event.key, shift: event.shiftKey, ctrl: event.ctrlKey, alt: event.altKey, meta: event.metaKey});
}

function linkAddress(link) {
  if (typeof link.href === 'string') return link.href;
  try { return new URL(link.getAttribute('href'), link.baseURI).href; } catch (e) { return link.getAttribute('href'); }
}
function onLink(event) {
  var element = elementOf(event.target);
  var link = element && element.closest('a[href]');
  if (!link) return;
  event.preventDefault();
  if (event.type === 'click' || event.button === 1) post({t: 'open', url: linkAddress(link)});
}

function remoteLike(source) {
  var lower = source.toLowerCase();
  return lower.indexOf('http:') === 0 || lower.indexOf('https:') === 0 || lower.indexOf(location.protocol) === 0;
}
// A length the image's inline style or its attribute gives, as CSS; empty when none.
function markupLength(image, name) {
  if (image.style[name]) return image.style[name];
  var value = (image.getAttribute(name) || '').trim(), number = parseFloat(value);
  if (!(number >= 0)) return '';
  return number + (value.charAt(value.length - 1) === '%' ? '%' : 'px');
}
// The body's sheet sizes images by their content (height:auto), which a broken image lacks:
// it keeps the size its markup gives, or takes no space.
function keepMarkupSize(image) {
  var width = markupLength(image, 'width'), height = markupLength(image, 'height');
  if (!width && !height) { image.style.display = 'none'; return; }
  image.style.width = width || '0px';
  image.style.height = height || '0px';
}
function imageFailed(image, frame) {
  var source = image.currentSrc || image.getAttribute('src') || '';
  if (!remoteLike(source)) {
    if (source.toLowerCase().indexOf('data:') !== 0)
      post({t: 'image', url: image.hasAttribute('data-retried') ? image.getAttribute('data-retried') : source});
    return;
  }
  var article = frame.closest('article');
  if (!frame.hasAttribute('data-remote') || image.hasAttribute('data-retried') || !article) {
    keepMarkupSize(image);
    return;
  }
  image.setAttribute('data-retried', source);
  image.removeAttribute('srcset');
  image.src = new URL('/remote/' + encodeURIComponent(article.getAttribute('data-id')) + '?u=' +
                      encodeURIComponent(source), location.href).href;
}
function onFrameError(event) {
  var target = event.target;
  if (!target || target.tagName !== 'IMG') return;
  var frame = frameOf(target.ownerDocument);
  if (frame) imageFailed(target, frame);
}
function refuseSubmit(event) { event.preventDefault(); }

function watch(frame) {
  var doc = frameDocument(frame);
  if (!doc || !doc.documentElement) return;
  doc.addEventListener('error', onFrameError, true);
  doc.addEventListener('click', onLink, true);
  doc.addEventListener('auxclick', onLink, true);
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('mousedown', reportFocus, true);
  doc.addEventListener('submit', refuseSubmit, true);
  Array.prototype.forEach.call(doc.images, function (image) {
    if (image.complete && image.naturalWidth === 0) imageFailed(image, frame);
  });
  if (frame.velmorObserver) frame.velmorObserver.disconnect();
  frame.velmorObserver = null;
  if (window.ResizeObserver && doc.body) {
    frame.velmorObserver = new ResizeObserver(function () { fit(frame); });
    frame.velmorObserver.observe(doc.body);
  }
  fit(frame);
}

function onPageClick(event) {
  var element = elementOf(event.target);
  var article = element && element.closest('article');
  if (!article) return;
  var id = article.getAttribute('data-id');
  var download = element.closest('[data-download]');
  if (download) { post({t: 'download', id: id, index: Number(download.getAttribute('data-download'))}); return; }
  if (element.closest('[data-images]')) { post({t: 'images', id: id}); return; }
  if (!element.closest('header') && !element.closest('.preview')) return;
  var open = article.classList.toggle('open');
  var frame = frameIn(article);
  if (!open || !frame) return;
  if (frame.hasAttribute('data-held')) {
    // The frame stays in its template until setBody brings the body.
    frame.removeAttribute('data-held');
    post({t: 'body', id: id});
    return;
  }
  if (frame.hasAttribute('data-srcdoc')) {
    frame.srcdoc = frame.getAttribute('data-srcdoc');
    frame.removeAttribute('data-srcdoc');
  } else {
    fit(frame);
  }
  var held = article.querySelector('template');
  if (held && held.content.contains(frame)) {
    track(frame);
    held.replaceWith(frame);
  }
}

function setBody(id, body, imagesBlocked, remoteAllowed, themed) {
  var articles = document.querySelectorAll('article'), article = null;
  for (var i = 0; i < articles.length; i++)
    if (articles[i].getAttribute('data-id') === id) { article = articles[i]; break; }
  if (!article) return;
  var bar = article.querySelector('.images');
  if (bar) bar.hidden = !imagesBlocked;
  var frame = frameIn(article);
  if (!frame) return;
  if (remoteAllowed) frame.setAttribute('data-remote', ''); else frame.removeAttribute('data-remote');
  frame.classList.toggle('themed', themed);
  if (frame.hasAttribute('data-held') || frame.hasAttribute('data-srcdoc')) {
    frame.removeAttribute('data-held');
    frame.setAttribute('data-srcdoc', body);
    return;
  }
  frame.srcdoc = body;
  var held = article.querySelector('template');
  if (held && held.content.contains(frame) && article.classList.contains('open')) {
    track(frame);
    held.replaceWith(frame);
  }
}

function addArticle(html, beforeId) {
  var holder = document.createElement('template');
  holder.innerHTML = html;
  var article = holder.content.querySelector('article');
  if (!article) return;
  var id = article.getAttribute('data-id');
  var articles = document.querySelectorAll('article'), before = null;
  for (var i = 0; i < articles.length; i++) {
    var shown = articles[i].getAttribute('data-id');
    if (shown === id) return;
    if (beforeId !== null && shown === beforeId) before = articles[i];
  }
  if (before) before.before(article);
  else if (articles.length) articles[articles.length - 1].after(article);
  else document.body.insertBefore(article, document.body.firstChild);
  Array.prototype.forEach.call(article.querySelectorAll('iframe'), track);
}

function track(frame) {
  frame.addEventListener('load', function () { watch(frame); });
  var doc = frameDocument(frame);
  if (doc && doc.readyState === 'complete') watch(frame);
}

Array.prototype.forEach.call(document.querySelectorAll('iframe'), track);
window.addEventListener('resize', function () {
  Array.prototype.forEach.call(document.querySelectorAll('article.open iframe'), fit);
});
document.addEventListener('keydown', onKey, true);
document.addEventListener('mousedown', reportFocus, true);
document.addEventListener('click', onPageClick);
window.__setBody = setBody;
window.__addArticle = addArticle;
var opened = document.querySelectorAll('article.open');
if (opened.length > 1) opened[opened.length - 1].scrollIntoView({block: 'start'});
var segment = location.pathname.split('/').pop();
post({t: 'ready', page: /^[0-9]+$/.test(segment) ? Number(segment) : null});
})();)js";

// The order is that of PagePalette, and theme_css and the CSS variable list pair with it by index,
// so swapping two rows swaps two colours on the page. Hue is a fraction of a full turn, hence the
// division by 360. The first row comes out as rgba(247,247,244,1.000) and the accent, the fifth,
// as rgba(112,72,0,1.000).
const PagePalette light_palette{{
    {60 / 360.0f, 0.12f, 0.963f, 1},
    {60 / 360.0f, 0.04f, 0.075f, 1},
    {60 / 360.0f, 0.04f, 0.346f, 1},
    {60 / 360.0f, 0.11f, 0.875f, 1},
    {38.5f / 360.0f, 1.0f, 0.22f, 1},
    {60 / 360.0f, 0.14f, 0.915f, 1},
    {50 / 360.0f, 1.0f, 0.651f, 1},
}};

// Same order as the light palette. The background here equals the light theme's text colour,
// rgba(20,20,18,1.000), and the last row, the highlight, is the same in both themes. The hover
// colour also lies behind the frames of bodies drawn in the dark theme.
const PagePalette dark_palette{{
    {60 / 360.0f, 0.04f, 0.075f, 1},
    {60 / 360.0f, 0.15f, 0.93f, 1},
    {60 / 360.0f, 0.05f, 0.631f, 1},
    {60 / 360.0f, 0.05f, 0.17f, 1},
    {40 / 360.0f, 0.752f, 0.63f, 1},
    {60 / 360.0f, 0.07f, 0.135f, 1},
    {50 / 360.0f, 1.0f, 0.651f, 1},
}};

// Maps 0..1 to 0..255, rounding halves up: 0.5 gives 127.5 and so 128. The clamp matters because
// the sums in rgb_of can land slightly outside 0..1 through floating-point error, and converting
// an out-of-range double to an 8-bit integer is undefined.
std::uint8_t channel(double value) {
    double scaled = std::clamp(value, 0.0, 1.0) * 255;
    return static_cast<std::uint8_t>(std::floor(scaled + 0.5));
}

// The alpha is written even when the colour is opaque, so each result has the same four-part form,
// such as "rgba(112,72,0,1.000)".
std::string css_color(const HslColor& color) {
    const Rgb rgb = rgb_of(color);
    char alpha[32];
    // std::to_chars ignores the locale, so the decimal mark stays a point as CSS requires. It
    // writes no terminating zero, which is why the string below is built from the start of the
    // buffer up to written.ptr. An alpha in 0..1 takes five characters, as in "0.500".
    auto written =
        std::to_chars(alpha, alpha + sizeof alpha, static_cast<double>(color.a), std::chars_format::fixed, 3);
    return "rgba(" + std::to_string(rgb.r) + "," + std::to_string(rgb.g) + "," + std::to_string(rgb.b) + "," +
           std::string(alpha, written.ptr) + ")";
}

// Appends to `out` in place. write_article sends each message text and translated label through
// here, both for element content and for double-quoted attribute values, so the escaping has to
// cover quotes as well as angle brackets and ampersands.
void escape(std::string& out, std::string_view text) { compose::push_escaped_html(out, text); }

// Appends one complete article to `out`; the full page and article_html share it, so an article
// added later has the same markup as one written at first. The page script finds an article by
// data-id and sends that value back in its messages, so ids have to be distinct within a page.
void write_article(std::string& out, const PageArticle& article, const i18n::Texts& texts) {
    out += "<article data-id=\"";
    escape(out, article.id);
    out += '"';
    if (article.open) out += " class=\"open\"";
    out += "><header><b class=\"sender\">";
    escape(out, article.sender);
    out += "</b>";
    // The address is optional, and its absence leaves no empty element behind: the style sheet's
    // ".address+.spacer" rule depends on the address standing directly before the spacer.
    if (article.sender_address) {
        out += "<span class=\"address\">";
        escape(out, *article.sender_address);
        out += "</span>";
    }
    // Written in both cases. Beside an address the style sheet hides it, because the address
    // itself grows to fill the row; without an address it pushes the star and the date to the
    // right edge.
    out += "<span class=\"spacer\"></span>";
    if (article.starred) out += "<span class=\"star\" aria-label=\"★\">★</span>";
    out += "<span class=\"date\">";
    escape(out, article.date);
    out += "</span></header><div class=\"preview\">";
    escape(out, article.preview);
    out += "</div><div class=\"details\">";
    // The views point into the article's own strings, so nothing is copied. An empty recipient
    // line is skipped whole, label included, so a message without Cc shows no bare "Cc: ".
    for (auto [label, line] : {std::pair{texts.to_label, std::string_view(article.to)},
                               std::pair{texts.cc_label, std::string_view(article.cc)}}) {
        if (line.empty()) continue;
        out += "<div class=\"meta\">";
        escape(out, label);
        out += ": ";
        escape(out, line);
        out += "</div>";
    }
    // The bar is written even when no image is blocked, only hidden, because setBody shows or
    // hides an existing bar when a new body arrives and does not create one.
    out += "<div class=\"images\"";
    if (!article.images_blocked) out += " hidden";
    out += "><span>";
    escape(out, texts.remote_images_hidden);
    out += "</span><button type=\"button\" data-images>";
    escape(out, texts.load_images);
    out += "</button></div>";
    // A closed article's frame waits in a template: no frame document exists until it opens,
    // and its body stays with the program until then (data-held), out of the page's memory.
    if (!article.open) out += "<template>";
    // allow-same-origin lets the page script reach the frame's document; without it frameDocument
    // would return null, and neither the height fitting nor the link, key and image listeners
    // would work. As the sandbox also allows scripts, it is not what stops a script inside a mail:
    // that rests on the content policies, and a srcdoc document inherits this page's nonce rule
    // too.
    out +=
        "<iframe sandbox=\"allow-same-origin allow-scripts allow-popups allow-popups-to-escape-sandbox\" "
        "referrerpolicy=\"no-referrer\"";
    // Chooses the frame's backdrop: the theme's hover colour with a dark colour scheme, or the
    // white card. It has to agree with the style sheet inside the body document, and setBody
    // switches it together with the body.
    if (article.themed) out += " class=\"themed\"";
    // Read when an image in the frame fails: only with this mark is a remote image tried once more
    // through the /remote/ path. Without it the image just keeps the size its markup gives or is
    // hidden.
    if (article.remote_allowed) out += " data-remote";
    out += " title=\"";
    escape(out, article.sender);
    // Both branches first close the title attribute's quote. The condition has to stay the same as
    // the one that opened the template, because only the closed branch writes the closing template
    // tag. The body is a whole HTML document inside an attribute, so it is escaped once here and
    // the browser undoes that when it reads srcdoc.
    if (article.open) {
        out += "\" srcdoc=\"";
        escape(out, article.body);
        out += "\"></iframe>";
    } else {
        // data-held marks a frame that has never had a body. The first click on the header removes
        // the mark and posts the "body" message; a body that arrives before any click is stored as
        // data-srcdoc instead and loaded on opening.
        out += "\" data-held></iframe></template>";
    }
    if (article.truncated) {
        out += "<div class=\"note\">";
        escape(out, texts.body_truncated);
        out += "</div>";
    }
    if (!article.attachments.empty()) {
        out += "<div class=\"files\">";
        // The number on the button is the attachment's own index, not its position in this list,
        // and returns unchanged in the "download" message. If only the attachments 0 and 2 are
        // listed, the buttons carry 0 and 2.
        for (const PageAttachment& attachment : article.attachments) {
            out += "<span class=\"file\"><span class=\"name\" title=\"";
            escape(out, attachment.name);
            out += "\">";
            escape(out, attachment.name);
            out += "</span><span class=\"size\">";
            escape(out, attachment.size);
            out += "</span><button type=\"button\" data-download=\"";
            out += std::to_string(attachment.index);
            out += "\">";
            escape(out, texts.download);
            out += "</button></span>";
        }
        out += "</div>";
    }
    out += "</div></article>";
}

}  // namespace

// Standard HSL conversion. The hue circle is cut into six sectors; in each, one channel gets c,
// one gets x and one gets 0, and m then lifts all three to the wanted lightness. Inputs are
// expected in 0..1.
Rgb rgb_of(const HslColor& color) {
    double h = color.h, s = color.s, l = color.l;
    // For the light accent (hue 38.5/360, saturation 1, lightness 0.22), c is 0.44, x is 0.44 *
    // 0.6417 = 0.2823 and m is 0. Sector 0 then gives 0.44, 0.2823, 0, which is 112, 72, 0. At
    // lightness 0 or 1, c is 0 and the result is black or white whatever the hue.
    double c = (1 - std::fabs(2 * l - 1)) * s;
    double x = c * (1 - std::fabs(std::fmod(6 * h, 2.0) - 1));
    double m = l - c / 2;
    // Preset to the sector from 300 to 360 degrees, which has no case of its own and reaches the
    // default. A hue of 0.9 gives 6 * 0.9 = 5.4 and so ends there.
    double r = c, g = 0, b = x;
    // A hue of exactly 1 yields 6 and shares the case of hue 0, since both are red. Rounding at a
    // sector boundary does no harm: at 60 degrees x equals c, so cases 0 and 1 give the same
    // colour.
    switch (static_cast<int>(std::floor(6 * h))) {
    case 0:
    case 6: r = c, g = x, b = 0; break;
    case 1: r = x, g = c, b = 0; break;
    case 2: r = 0, g = c, b = x; break;
    case 3: r = 0, g = x, b = c; break;
    case 4: r = x, g = 0, b = c; break;
    default: break;
    }
    return {channel(r + m), channel(g + m), channel(b + m)};
}

// Returns a reference to a constant of this namespace, so it stays valid for the whole run and may
// be kept.
const PagePalette& reader_palette(bool dark) { return dark ? dark_palette : light_palette; }

// Converts by index and keeps the palette's order. `dark` does not alter the colours; it is only
// carried along for the page's color-scheme, so the caller has to pass the flag that belongs to
// the palette.
PageTheme theme_css(const PagePalette& colors, bool dark) {
    PageTheme theme;
    theme.dark = dark;
    for (std::size_t i = 0; i < page_color_count; ++i) theme.colors[i] = css_color(colors[i]);
    return theme;
}

// Each call gives a different token, so take one per page and pass that same value on: the policy
// and the script tag have to carry equal nonces or the page script will not run.
std::string page_nonce() { return crypto::random_token(); }

// The nonce and the theme colours are written unescaped. They have to be plain values such as
// page_nonce and theme_css return; a quote in the nonce would end the policy attribute early.
std::string conversation_page_html(std::span<const PageArticle> articles, const i18n::Texts& texts,
                                   const PageTheme& theme, std::string_view nonce) {
    std::size_t bodies = 0;
    // Only a guess that avoids regrowing the string: an eighth on top of each body for escaping
    // and 1024 bytes for the article's markup, so a body of 80000 bytes counts as 91024. Text that
    // needs more still fits, at the cost of a reallocation.
    for (const PageArticle& article : articles) bodies += article.body.size() + article.body.size() / 8 + 1024;
    std::string out;
    out.reserve(bodies + page_style_sheet.size() + page_script.size() + 1024);
    out += "<!doctype html><html><head><meta charset=\"utf-8\">";
    // A policy in a meta element binds only what follows it, so it stands ahead of the styles,
    // frames and script. Everything is refused except what is named: 'self' is the origin the page
    // was loaded from, and about: covers the srcdoc frames. Those frames inherit this policy, so a
    // body's own policy can narrow it but not widen it.
    out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'nonce-";
    out += nonce;
    out +=
        "'; style-src 'self' 'unsafe-inline'; img-src * data:; font-src 'self' data:; frame-src 'self' about:; "
        "base-uri 'none'; form-action 'none'\"><meta name=\"referrer\" content=\"no-referrer\">"
        "<meta name=\"color-scheme\" content=\"";
    // Tells the engine which scheme to use for what it draws itself, such as scroll bars and the
    // default canvas. The frames set their own color-scheme in the style sheet.
    out += theme.dark ? "dark" : "light";
    out += "\"><style>:root{";
    // Paired by index with theme.colors, hence in PagePalette's order. The style sheet uses these
    // names through var(), so a renamed variable has to change there too.
    static constexpr std::array<std::string_view, page_color_count> variables{
        "--bg", "--text", "--secondary", "--border", "--accent", "--hover", "--highlight"};
    // The separator goes between declarations only, giving
    // ":root{--bg:rgba(247,247,244,1.000);--text:" and so on for the light theme.
    for (std::size_t i = 0; i < page_color_count; ++i) {
        if (i > 0) out += ';';
        out += variables[i];
        out += ':';
        out += theme.colors[i];
    }
    out += '}';
    out += page_style_sheet;
    out += "</style></head><body>";
    for (const PageArticle& article : articles) write_article(out, article, texts);
    // The script comes after the articles because it runs as soon as it is parsed and immediately
    // looks up the frames and open articles; placed in the head it would find none.
    out += "<script nonce=\"";
    out += nonce;
    out += "\">";
    // Written as it is, since HTML does not decode character references inside a script element;
    // escaping would break the code. For the same reason the script text must never contain a
    // closing script tag.
    out += page_script;
    out += "</script></body></html>";
    return out;
}

// The result is meant for add_article_script. The page parses it in a detached template, takes the
// first article element and starts watching its frame if the article is open.
std::string article_html(const PageArticle& article, const i18n::Texts& texts) {
    std::string out;
    out.reserve(article.body.size() + article.body.size() / 8 + 1024);
    write_article(out, article, texts);
    return out;
}

// Does nothing when the page script has not run yet, because the function is tested before the
// call. The page also ignores an article whose id it already shows, so sending one twice leaves a
// single copy.
std::string add_article_script(std::string_view article, std::optional<std::string_view> before_id) {
    std::string out;
    out.reserve(article.size() + article.size() / 8 + 64);
    out += "window.__addArticle && window.__addArticle(";
    // Quoted as a JSON string, which turns the markup into one script literal. This comes on top
    // of the HTML escaping already inside it: the engine undoes the quoting first, then the page
    // parses the markup.
    json::append_quoted(out, article);
    out += ", ";
    // An absent id becomes null, which addArticle takes as "after the last article". An id the
    // page does not know ends up there as well. An empty string is not the same as none: it is
    // looked up like any other id.
    if (before_id) json::append_quoted(out, *before_id);
    else out += "null";
    out += ')';
    return out;
}

// The arguments have to follow setBody's order: id, body, images blocked, remote allowed, themed.
// An id without an article on the page changes nothing. For an article that is closed and not yet
// loaded, the page stores the body and loads it on opening.
std::string set_body_script(std::string_view message_id, std::string_view body, bool images_blocked,
                            bool remote_allowed, bool themed) {
    std::string out;
    out.reserve(body.size() + body.size() / 8 + message_id.size() + 64);
    out += "window.__setBody && window.__setBody(";
    json::append_quoted(out, message_id);
    out += ", ";
    // Quoted for the script but not HTML-escaped, unlike the body in write_article: setBody
    // assigns it to the srcdoc property or stores it with setAttribute, and neither decodes
    // character references, so escaped markup would show up as text.
    json::append_quoted(out, body);
    // The flags become bare script booleans: blocked images, no remote content and a dark body end
    // the call with ", true, false, true)". The last of them also writes the closing parenthesis.
    out += images_blocked ? ", true" : ", false";
    out += remote_allowed ? ", true" : ", false";
    out += themed ? ", true)" : ", false)";
    return out;
}

}  // namespace velmor::mail_web
