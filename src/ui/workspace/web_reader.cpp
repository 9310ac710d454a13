/*
 * Connects the embedded web view to the reader origin and controls which page and scripts it runs.
 * WebReader::create routes the view's requests to the origin's handler and turns page messages and
 * refused links into events for `deliver`. load_page puts the page into the shared state and then
 * navigates; scripts wait in `scripts_` until page_ready reports the same page number, and from
 * then on they also run at once. Each change made here to the shared state happens under its
 * mutex, while the page numbers and scripts belong to the WebReader alone.
 */
#include "ui/workspace/web_reader.h"

#include <algorithm>
#include <map>

#include "mail_web.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "platform/url.h"
#include "ui/jobs.h"
#include "web_reader/origin.h"

namespace velmor::ui::workspace {
namespace {

using web_reader::ReaderEvent;

// Compares parsed parts instead of a text prefix, so a host that merely begins with the origin's
// host does not match. An address with a user name or password, or with a path outside "/page/",
// is not a reader page either.
bool is_reader_page(std::string_view address) {
    static const std::optional<url::Url> origin = url::parse(mail_web::reader_origin);
    auto url = url::parse(address);
    return url && origin && url->scheme == origin->scheme && url->host == origin->host && url->port == origin->port &&
           url->username.empty() && url->password.empty() && url->path_text().starts_with("/page/");
}

void send_if_openable(const ReaderEventSender& events, std::string_view url) {
    if (web_reader::is_openable_link(url)) events.send(ReaderEvent{ReaderEvent::Open{std::string(url)}});
}

void index_inline_parts(const std::vector<web_reader::InlinePart>& inline_parts,
                        std::map<std::string, model::Attachment>& by_cid,
                        std::map<std::string, std::map<std::string, model::Attachment>>& by_message) {
    for (const auto& [message_id, part] : inline_parts) {
        if (!part.cid) continue;
        // Keys are lower case, so a lookup must lower its content id too. The first part under a
        // key stays: if two messages both carry "Logo", `by_cid` has the first one's part under
        // "logo", while `by_message` has one for each message.
        std::string key = unicode::lower(*part.cid);
        by_cid.try_emplace(key, part);
        by_message[message_id].try_emplace(std::move(key), part);
    }
}

std::string page_address(std::uint64_t page) {
    // Page 7 gives the origin followed by "/page/7", a path that is_reader_page accepts.
    return std::string(mail_web::reader_origin) + "/page/" + std::to_string(page);
}

}  // namespace

bool reader_navigation_handler(const ReaderEventSender& events, std::string_view url) {
    if (url.starts_with("about:") || is_reader_page(url)) return true;
    send_if_openable(events, url);
    return false;
}

void reader_new_window_handler(const ReaderEventSender& events, std::string_view url) { send_if_openable(events, url); }

kit::Color opaque_background(const mail_web::HslColor& color) {
    const mail_web::Rgb rgb = mail_web::rgb_of(color);
    return kit::Color::rgb(rgb.r, rgb.g, rgb.b);
}

kit::ContentFilter reader_content_filter() {
    kit::ContentFilter filter;
    filter.allowed.push_back({std::string(mail_web::reader_scheme), {}});
    filter.allowed.push_back({"data", {}});
    filter.allowed.push_back({"about", {kit::WebResource::document}});
    return filter;
}

std::optional<WebReader> WebReader::create(kit::Window& window, std::shared_ptr<jmap::JmapClient> client,
                                           const mail_web::HslColor& background, Deliver deliver) {
    // One state for both sides: the request handler gets it here, and the WebReader returned below
    // writes its pages into it.
    auto shared = std::make_shared<web_reader::ReaderShared>();
    auto [sender, receiver] = channel::unbounded<ReaderEvent>();
    kit::WebViewSettings settings;
    settings.background = opaque_background(background);
    settings.scheme = std::string(mail_web::reader_scheme);
    settings.on_request = [origin = web_reader::make_reader_origin(std::move(client), shared)](
                              const kit::WebRequest& request, kit::WebResponder responder) {
        web_reader::serve_reader_request(
            origin, request.uri, [responder = std::move(responder)](web_reader::ReaderAnswer answer) mutable {
                responder(kit::WebAnswer{answer.status, std::move(answer.headers), std::move(answer.body)});
            });
    };
    settings.on_message = [sender](std::string_view text) {
        // Text that does not parse as a page message is dropped.
        if (auto event = web_reader::parse_page_message(text)) sender.send(std::move(*event));
    };
    settings.on_navigation = [sender](std::string_view url) { return reader_navigation_handler(sender, url); };
    settings.refuse_history = true;
    settings.on_new_window = [sender](std::string_view url) { reader_new_window_handler(sender, url); };
    settings.content_filter = reader_content_filter();
    // Page 0 only gives the view a start. load_page counts up first, so conversation pages begin
    // at 1 and has_drawn_a_page can read 0 as none.
    settings.start_address = page_address(0);
    auto view = kit::WebView::create(window, std::move(settings));
    if (!view) {
        log::warn(web_reader_log_target, "mail is shown as text: the web engine is unavailable (" + view.error() + ")");
        return std::nullopt;
    }
    (*view)->set_visible(false);
    kit::Task events = receive_on_main_loop(std::move(receiver), std::move(deliver));
    return WebReader(std::move(*view), std::move(shared), std::move(events));
}

WebReader::WebReader(std::shared_ptr<kit::WebView> view, std::shared_ptr<web_reader::ReaderShared> shared,
                     kit::Task events)
    : events_task_(std::move(events)), view_(std::move(view)), shared_(std::move(shared)) {}

void WebReader::load_page(std::string html, const std::vector<web_reader::InlinePart>& inline_parts,
                          std::set<std::string> remote_allowed) {
    // From here `ready_page_` differs from `page_`, so scripts are only stored until the new page
    // reports itself ready.
    ++page_;
    std::map<std::string, std::map<std::string, model::Attachment>> by_message;
    std::map<std::string, model::Attachment> by_cid;
    // Indexed into local maps first, so that the lock below is held only for moves.
    index_inline_parts(inline_parts, by_cid, by_message);
    {
        // The page's fields change under one lock and before the navigation, so a request for the
        // new page does not meet the previous page's HTML or parts.
        std::lock_guard lock(shared_->mutex);
        shared_->page_html = std::make_shared<const std::string>(std::move(html));
        shared_->generation = page_;
        shared_->remote_served = std::move(remote_allowed);
        shared_->parts_by_cid = std::move(by_cid);
        shared_->parts_by_message = std::move(by_message);
    }
    // Scripts of the page being left must not be replayed into the new one.
    scripts_.clear();
    view_->navigate(page_address(page_));
}

void WebReader::run_script(const std::string& id, bool remote, std::string script) {
    {
        // The image choice is stored before the script runs, because the new body can ask for its
        // images as soon as it is in place.
        std::lock_guard lock(shared_->mutex);
        if (remote) shared_->remote_served.insert(id);
        else shared_->remote_served.erase(id);
    }
    // Each id has one entry. A second body for a message takes the place of the first, so
    // page_ready replays only the latest.
    auto entry = std::ranges::find(scripts_, id, &std::pair<std::string, std::string>::first);
    if (entry == scripts_.end()) entry = scripts_.insert(scripts_.end(), {id, {}});
    entry->second = std::move(script);
    if (ready_page_ == page_) view_->run_script(entry->second);
}

// The script is stored under the id with a line break in front, which keeps it apart from the
// message's body: a later run_script for the same id adds or replaces the body and leaves the
// article in the list.
void WebReader::add_article(const std::string& id, web_reader::JoinedArticle article) {
    {
        std::lock_guard lock(shared_->mutex);
        // Extends the indexes of the page shown; a content id already taken by an earlier message
        // keeps its part.
        index_inline_parts(article.inline_parts, shared_->parts_by_cid, shared_->parts_by_message);
        if (article.remote_allowed) shared_->remote_served.insert(id);
    }
    // Replayed with the bodies when the page gets ready, ahead of the bodies given for it.
    scripts_.emplace_back("\n" + id, std::move(article.script));
    if (ready_page_ == page_) view_->run_script(scripts_.back().second);
}

void WebReader::page_ready(std::uint64_t page) {
    // A late report of a page already left is ignored. After loading pages 3 and 4, "ready" from 3
    // does nothing, and "ready" from 4 replays the stored scripts in order.
    if (page != page_) return;
    ready_page_ = page;
    for (const auto& [id, script] : scripts_) view_->run_script(script);
}

void WebReader::set_visible(bool visible) {
    // `visible_` starts false, which matches the view that create has hidden.
    if (visible == visible_) return;
    visible_ = visible;
    view_->set_visible(visible);
}

void WebReader::clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->part_cache.clear();
    shared_->part_cache_order.clear();
    shared_->part_cache_bytes = 0;
    // Raised under the same lock that empties the cache, so work that noted the earlier epoch can
    // tell that the cache was emptied since.
    ++shared_->part_cache_epoch;
}

}  // namespace velmor::ui::workspace
