/*
 * Routes a request by its path prefix and either answers it at once or parks its responder in the
 * shared waiting list. A remote resource or an uncached part is parked first and queued second, so
 * later requests for the same key join the job already under way. The shared mutex is held only to
 * look up, copy or register, and is released before a responder is called or a job is queued. A
 * queued job carries a ticket for its key, through which the parked responders get their answer.
 */
#include "web_reader/origin.h"

#include <optional>
#include <utility>

#include "jmap/blobs.h"
#include "jmap/session.h"
#include "mail_web.h"
#include "platform/unicode.h"
#include "platform/url.h"

namespace velmor::web_reader {
namespace {

void answer_empty(Responder responder, std::uint16_t status) {
    reader_response(std::move(responder), status, "text/plain", false, {});
}

// Joins the requests waiting for `key`, or opens their entry: true when a job must be queued.
bool wait_for(ReaderShared& shared, const std::string& key, Responder responder) {
    std::lock_guard lock(shared.mutex);
    // try_emplace leaves an existing entry alone, so fresh is true only for the first request of a
    // key and one job serves them all.
    auto [entry, fresh] = shared.waiting.try_emplace(key);
    entry->second.responders.push_back(std::move(responder));
    // A joining request moves the entry to the current page's generation. Without this, a fetch
    // begun for an earlier page would count as stale although the new page waits for it.
    entry->second.generation = shared.generation;
    return fresh;
}

// The decoded value of the first query piece that begins with `key` ("u=", "d=").
std::optional<std::string> query_value(const std::optional<std::string>& query, std::string_view key) {
    if (!query) return std::nullopt;
    std::string_view rest = *query;
    // Pieces are split at a raw "&" before decoding, so an encoded one stays in the value: for
    // "d=2&u=a%26b" and key "u=", the piece "d=2" is skipped and "a&b" is returned.
    while (true) {
        std::size_t amp = rest.find('&');
        std::string_view piece = rest.substr(0, amp);
        if (piece.starts_with(key)) return mail_web::percent_decode(piece.substr(key.size()));
        if (amp == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(amp + 1);
    }
}

// The level of a style sheet's request ("d=1" to the deepest allowed); 0 for a request
// without one, nothing for a level out of range.
std::optional<int> sheet_depth(const std::optional<std::string>& query) {
    std::optional<std::string> depth = query_value(query, "d=");
    if (!depth) return 0;
    // Exactly one digit is accepted, so "d=", "d=0" and "d=12" all give nothing. The character
    // comparison holds only while max_sheet_depth is at most 9.
    if (depth->size() != 1 || (*depth)[0] < '1' || (*depth)[0] > '0' + mail_web::max_sheet_depth) return std::nullopt;
    return (*depth)[0] - '0';
}

void serve_page(const ReaderOrigin& origin, Responder responder) {
    std::shared_ptr<const std::string> page;
    {
        std::lock_guard lock(origin.shared->mutex);
        // The copied pointer keeps this text alive after the unlock, even if the state is given
        // another page meanwhile. Before the first page the answer is 200 with an empty body.
        page = origin.shared->page_html;
    }
    reader_response(std::move(responder), 200, "text/html; charset=utf-8", false, page ? *page : std::string());
}

void serve_remote(const ReaderOrigin& origin, std::string_view rest, const std::optional<std::string>& query,
                  Responder responder) {
    std::string message_id = mail_web::percent_decode(rest);
    std::optional<std::string> address = query_value(query, "u=");
    std::optional<int> depth = sheet_depth(query);
    bool allowed = false;
    {
        std::lock_guard lock(origin.shared->mutex);
        allowed = origin.shared->remote_served.contains(message_id);
    }
    // A depth of 0 still counts as present here, so a request without "d=" passes; only a
    // malformed or out-of-range level is refused.
    if (!address || !depth || !allowed) return answer_empty(std::move(responder), 403);
    // A sheet is served with references that name its message and level: it is shared by
    // the requests of that message and level only.
    std::optional<SheetRequest> sheet;
    // An image or font is keyed by address alone, so two messages showing the same one share a
    // fetch.
    std::string key = "remote " + *address;
    if (*depth > 0) {
        sheet = SheetRequest{message_id, *depth};
        // Encoding the id keeps a space inside it from being taken for the separator before the
        // address.
        key = "sheet " + std::to_string(*depth) + " " + mail_web::percent_encode(message_id) + " " + *address;
    }
    // The responder must be waiting before the job is queued, since a worker may finish the job at
    // once.
    if (!wait_for(*origin.shared, key, std::move(responder))) return;
    std::string lane = lowercase_url_host(*address);
    origin.queue(std::move(lane),
                 [job = RemoteFetchJob{FetchTicket(key, origin.shared), *address, std::move(sheet)}]() mutable {
                     fetch_remote_resource(std::move(job));
                 });
}

void serve_inline_part(const ReaderOrigin& origin, std::string_view rest, Responder responder) {
    std::size_t slash = rest.find('/');
    // The split comes before decoding, so an id may hold an encoded slash: "m%2F1/Logo" gives
    // message "m/1" and content id "logo".
    if (slash == std::string_view::npos) return answer_empty(std::move(responder), 404);
    std::string message_id = mail_web::percent_decode(rest.substr(0, slash));
    std::string content_id = unicode::lower(mail_web::percent_decode(rest.substr(slash + 1)));
    std::optional<model::Attachment> part;
    std::shared_ptr<const std::string> cached;
    std::uint64_t epoch = 0;
    {
        ReaderShared& shared = *origin.shared;
        std::lock_guard lock(shared.mutex);
        const model::Attachment* found = nullptr;
        if (auto message = shared.parts_by_message.find(message_id); message != shared.parts_by_message.end())
            if (auto entry = message->second.find(content_id); entry != message->second.end()) found = &entry->second;
        // The message's own part wins; the map across messages is consulted only when that lookup
        // found nothing.
        if (auto entry = shared.parts_by_cid.find(content_id); !found && entry != shared.parts_by_cid.end())
            found = &entry->second;
        if (found) {
            // Copied because found points into a map that may change once the lock is released.
            part = *found;
            if (auto bytes = shared.part_cache.find(found->blob_id); bytes != shared.part_cache.end())
                cached = bytes->second;
        }
        // Read under the same lock as the cache lookup, so that a part downloaded across an
        // emptying of the cache is not stored afterwards.
        epoch = shared.part_cache_epoch;
    }
    // The type is checked before the cached bytes are used, so an SVG part gets 404 even when it
    // is cached.
    if (!part || !is_allowed_image_type(part->type)) return answer_empty(std::move(responder), 404);
    if (cached) return reader_response(std::move(responder), 200, part->type, true, *cached);
    std::string key = "part " + part->blob_id;
    if (!wait_for(*origin.shared, key, std::move(responder))) return;
    origin.queue(origin.parts_lane, [job = InlinePartJob{FetchTicket(key, origin.shared), *part, origin.download,
                                                         epoch}]() mutable { fetch_inline_part(std::move(job)); });
}

}  // namespace

ReaderOrigin make_reader_origin(std::shared_ptr<jmap::JmapClient> client, std::shared_ptr<ReaderShared> shared) {
    // The host must be read before client is moved into the lambda below, which then keeps the
    // client alive for as long as a copy of the download function exists.
    std::string lane = lowercase_url_host(client->server_url.href());
    PartDownload download = [client = std::move(client)](const model::Attachment& part,
                                                         const std::function<bool()>& still_wanted) {
        return jmap::download_blob_bytes(*client, part, still_wanted);
    };
    return {std::move(shared), std::move(download), std::move(lane)};
}

void serve_reader_request(const ReaderOrigin& origin, std::string_view uri, Responder responder) {
    // Every host of the custom scheme reaches this handler: a mail's "//elsewhere/cid/…"
    // must not be answered as the reader's own.
    auto request = url::parse(uri);
    // An explicit port is refused too, and a URI without a host fails the host comparison.
    if (!request || request->scheme != mail_web::reader_scheme || request->host != mail_web::reader_host ||
        request->port)
        return answer_empty(std::move(responder), 404);
    std::string path = request->path_text();
    std::string_view route = path;
    // What follows "/page/" is not looked at: each such path gets the current page.
    if (route.starts_with("/page/")) return serve_page(origin, std::move(responder));
    if (route.starts_with("/remote/"))
        return serve_remote(origin, route.substr(8), request->query, std::move(responder));
    if (route.starts_with("/cid/")) return serve_inline_part(origin, route.substr(5), std::move(responder));
    answer_empty(std::move(responder), 404);
}

std::string lowercase_url_host(std::string_view url) {
    auto parsed = url::parse(url);
    if (!parsed || !parsed->host) return {};
    return unicode::ascii_lower(*parsed->host);
}

}  // namespace velmor::web_reader
