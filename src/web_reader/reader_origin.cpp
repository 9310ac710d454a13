/*
 * Turns one request URI into an immediate answer or a queued fetch. After the address check, the
 * path prefix picks the source: the page held in the shared state, a remote image, or an inline
 * part. The two image handlers look things up under the shared mutex, let go of it, and then
 * either respond or park the responder under a key in the waiting table. The request that creates
 * the key's entry queues the job; later ones with the same key just join it.
 */
#include "web_reader/reader_origin.h"

#include <utility>

#include "mail_web.h"
#include "platform/unicode.h"
#include "platform/url.h"
#include "web_reader/fetch_queue.h"

namespace velmor::web_reader {
namespace {

void answer_empty(Responder responder, std::uint16_t status) {
    reader_response(std::move(responder), status, "text/plain", false, {});
}

// Joins the requests already waiting for `key`, or starts them; true when a fetch is to be queued.
bool wait_for(ReaderShared& shared, const std::string& key, Responder responder) {
    // Callers have already released their own hold on this mutex when they get here.
    std::lock_guard lock(shared.mutex);
    auto [entry, fresh] = shared.waiting.try_emplace(key);
    entry->second.responders.push_back(std::move(responder));
    // Joining refreshes the generation as well, so an entry carries that of its latest request,
    // not of the one that created it.
    entry->second.generation = shared.generation;
    return fresh;
}

// The first piece starting with "u=" wins: "a=1&u=x%20y&u=z" gives "x y". The flag found tells an
// empty value from a missing one, since both return an empty string.
std::string url_of_query(const std::optional<std::string>& query, bool& found) {
    found = false;
    if (!query) return {};
    std::string_view rest = *query;
    while (true) {
        const std::size_t amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        if (piece.starts_with("u=")) {
            found = true;
            return mail_web::percent_decode(piece.substr(2));
        }
        if (amp == std::string_view::npos) return {};
        rest.remove_prefix(amp + 1);
    }
}

void serve_remote(const std::shared_ptr<ReaderShared>& shared, std::string_view rest,
                  const std::optional<std::string>& query, Responder responder) {
    const std::string message_id = mail_web::percent_decode(rest);
    bool has_url = false;
    std::string url = url_of_query(query, has_url);
    bool allowed = false;
    {
        std::lock_guard lock(shared->mutex);
        allowed = shared->remote_served.contains(message_id);
    }
    // Refused before wait_for, so a request that is not allowed cannot join a fetch that others
    // started.
    if (!has_url || !allowed) return answer_empty(std::move(responder), 403);
    std::string key = "remote " + url;
    if (!wait_for(*shared, key, std::move(responder))) return;
    // The lane has to be worked out before the capture below moves url away.
    std::string lane = lowercase_url_host(url);
    queue_remote_fetch(std::move(lane), [job = RemoteImageJob{FetchTicket(std::move(key), shared), std::move(url)}]() mutable {
        fetch_remote_image(std::move(job));
    });
}

void serve_part(const OriginPeer& peer, const std::shared_ptr<ReaderShared>& shared, std::string_view rest,
                Responder responder) {
    // Split before decoding, so an encoded slash in the message id does not end it early.
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return answer_empty(std::move(responder), 404);
    const std::string message_id = mail_web::percent_decode(rest.substr(0, slash));
    const std::string cid = unicode::lower(mail_web::percent_decode(rest.substr(slash + 1)));
    std::optional<model::Attachment> part;
    std::shared_ptr<const std::string> cached;
    std::uint64_t epoch = 0;
    {
        std::lock_guard lock(shared->mutex);
        // The message's own table comes first; the table keyed by cid alone is only the fallback.
        if (auto by_message = shared->parts_by_message.find(message_id); by_message != shared->parts_by_message.end())
            if (auto found = by_message->second.find(cid); found != by_message->second.end()) part = found->second;
        if (!part)
            if (auto found = shared->parts_by_cid.find(cid); found != shared->parts_by_cid.end()) part = found->second;
        if (part)
            if (auto bytes = shared->part_cache.find(part->blob_id); bytes != shared->part_cache.end())
                cached = bytes->second;
        // Read under the same lock as the cache lookup, so the job's epoch belongs to the state in
        // which the bytes were missing.
        epoch = shared->part_cache_epoch;
    }
    if (!part || !is_allowed_image_type(part->type)) return answer_empty(std::move(responder), 404);
    // The shared pointer keeps the bytes alive without the lock, even if the cache drops them
    // meanwhile.
    if (cached) return reader_response(std::move(responder), 200, part->type, true, *cached);
    // Keyed by blob, so different cids that lead to the same blob share one download.
    std::string key = "part " + part->blob_id;
    if (!wait_for(*shared, key, std::move(responder))) return;
    queue_remote_fetch(peer.part_lane, [job = InlinePartJob{FetchTicket(std::move(key), shared), std::move(*part),
                                                            peer.download, epoch}]() mutable {
        fetch_inline_part(std::move(job));
    });
}

}  // namespace

void serve_reader_request(const OriginPeer& peer, const std::shared_ptr<ReaderShared>& shared, std::string_view uri,
                          Responder responder) {
    auto url = url::parse(uri);
    // Every host of the scheme reaches the handler: only the reader's own is served.
    if (!url || url->scheme != mail_web::reader_scheme || !url->host ||
        unicode::ascii_lower(*url->host) != mail_web::reader_host || url->port || !url->username.empty() ||
        !url->password.empty())
        return answer_empty(std::move(responder), 404);
    const std::string path = url->path_text();
    if (path.starts_with("/page/")) {
        std::string page;
        {
            std::lock_guard lock(shared->mutex);
            page = shared->page_html;
        }
        return reader_response(std::move(responder), 200, "text/html; charset=utf-8", false, std::move(page));
    }
    // The handlers get views into path, which outlives both calls; they copy what a queued job
    // needs.
    if (path.starts_with("/remote/"))
        return serve_remote(shared, std::string_view(path).substr(8), url->query, std::move(responder));
    if (path.starts_with("/cid/")) return serve_part(peer, shared, std::string_view(path).substr(5), std::move(responder));
    answer_empty(std::move(responder), 404);
}

std::string lowercase_url_host(std::string_view text) {
    auto url = url::parse(text);
    return url && url->host ? unicode::ascii_lower(*url->host) : std::string();
}

std::string trim_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace velmor::web_reader
