/*
 * Fetches remote images, fonts and style sheets as well as inline message parts, and answers the
 * reader requests waiting for them. Those requests sit in ReaderShared under a key, and a
 * FetchTicket is a job's claim on one such entry. A job repeats its attempt as long as the ticket
 * is not stale, then completes it; a ticket destroyed before that answers its requests with a
 * failure. Waiters are taken out under the shared mutex and answered after it is released.
 */
#include "web_reader/fetches.h"

#include <glib.h>

#include <algorithm>

#include "mail_web.h"
#include "platform/address.h"
#include "platform/unicode.h"
#include "platform/url.h"
#include "proxy.h"

namespace velmor::web_reader {
namespace {

bool visible_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) {
        // Through unsigned char, so that bytes from 0x80 up are refused where char is signed. An
        // empty text passes, so callers that need a value check for that themselves.
        auto u = static_cast<unsigned char>(c);
        return c == '\t' || (u >= 0x20 && u < 0x7f);
    });
}

// The checks every hop passes before anything is sent to it.
bool hop_allowed(const url::Url& hop) {
    if (hop.scheme != "https" && hop.scheme != "http") return false;
    if (!hop.username.empty() || !hop.host) return false;
    // A literal IP address is decided here alone; the name rules below are for host names.
    if (auto ip = address::parse(*hop.host)) return address::is_public_address(*ip);
    // Trailing dots are cut so that "localhost." is judged like "localhost", which the rule on
    // inner dots then refuses, as it does any single-label name.
    std::string_view name = *hop.host;
    while (name.ends_with('.')) name.remove_suffix(1);
    std::string host = unicode::ascii_lower(name);
    return !host.empty() && host.find('.') != std::string::npos && !host.ends_with(".localhost");
}

std::string media_type(std::string_view content_type) {
    // Gives "text/css" for "Text/CSS; charset=x"; without a semicolon the whole value is used.
    return unicode::ascii_lower(unicode::trim(content_type.substr(0, content_type.find(';'))));
}

// The size at which an answer of this content type is refused; nothing for a type not served.
std::optional<std::uint64_t> size_limit(std::string_view content_type, bool sheet) {
    // A job for a style sheet accepts nothing but text/css, and other jobs never accept a sheet.
    if (sheet) return media_type(content_type) == "text/css" ? std::optional(max_sheet_bytes) : std::nullopt;
    if (is_allowed_image_type(content_type)) return max_image_bytes;
    if (is_allowed_font_type(content_type)) return max_font_bytes;
    return std::nullopt;
}

std::string charset_parameter(std::string_view content_type) {
    std::string lowered = unicode::ascii_lower(content_type);
    std::size_t at = lowered.find("charset=");
    if (at == std::string::npos) return {};
    // Skips the eight characters of "charset=". A value of `text/css; charset="ISO-8859-1"` gives
    // iso-8859-1, lowercased and without its quotes.
    std::string_view value = std::string_view(lowered).substr(at + 8);
    value = value.substr(0, value.find(';'));
    value = unicode::trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// The charset of a leading `@charset "…";` rule, lowercased.
std::string charset_rule(std::string_view bytes) {
    constexpr std::string_view opening = "@charset \"";
    if (!bytes.starts_with(opening)) return {};
    std::size_t close = bytes.find("\";", opening.size());
    // A name longer than 64 bytes is not taken as a charset, which also rejects a closing quote
    // found far into the sheet.
    if (close == std::string_view::npos || close - opening.size() > 64) return {};
    return unicode::ascii_lower(bytes.substr(opening.size(), close - opening.size()));
}

// Follows redirects itself, so that each new address passes hop_allowed before a request goes out.
// Every failure gives nothing; whether the attempt was merely cancelled is known only from the
// flag behind still_wanted.
std::optional<FetchResult> fetch_once(const http::Agent& agent, const RemoteFetchJob& job,
                                      const std::function<bool()>& still_wanted) {
    auto current = url::parse(job.url);
    if (!current) return std::nullopt;
    const bool sheet = job.sheet.has_value();
    // One first request plus at most max_image_redirects further ones; a redirect answered on the
    // last round ends the fetch.
    for (int hop = 0; hop <= max_image_redirects; ++hop) {
        if (!hop_allowed(*current)) return std::nullopt;
        // Body and limit are new for each hop, so the content of a redirect answer cannot end up
        // in the final result.
        std::string body;
        std::uint64_t limit = max_image_bytes;
        http::Request request;
        request.url = current->href();
        request.headers = {{"Accept", sheet ? "text/css" : "image/*"}};
        // One less, because the limits here are exclusive: a body that reaches max_image_bytes is
        // already refused.
        request.body_limit = max_image_bytes - 1;
        // The limit follows the type: an answer of a type not served ends at its head.
        request.on_head = [&](long status, const http::Headers& headers) {
            // Other statuses pass the head check, since a redirect must come back with its
            // headers; they are sorted out after the send.
            if (status != 200) return true;
            auto type = headers.find("content-type");
            auto found = type ? size_limit(*type, sheet) : std::nullopt;
            if (found) limit = *found;
            return found.has_value();
        };
        request.sink = [&](std::string_view chunk) {
            // Checked before appending, so the body stays below the limit: with a limit of 100 and
            // 60 bytes held, a chunk of 39 is taken and one of 40 stops the transfer.
            if (!still_wanted() || body.size() + chunk.size() >= limit) return false;
            body.append(chunk);
            return true;
        };
        auto answer = agent.send(request);
        if (!answer) return std::nullopt;
        if (answer->status >= 300 && answer->status <= 399) {
            auto location = answer->headers.find("location");
            if (!location || !visible_ascii(*location) || hop == max_image_redirects) return std::nullopt;
            // Resolved against the current address, so relative redirects work. The result is
            // checked at the top of the next round.
            auto next = url::parse(*location, &*current);
            if (!next) return std::nullopt;
            current = std::move(next);
            continue;
        }
        if (answer->status != 200) return std::nullopt;
        auto type = answer->headers.find("content-type");
        // This type is passed on in the reader's own answer, so an empty one, or one with control
        // or non-ASCII bytes, is refused.
        if (!type || type->empty() || !visible_ascii(*type)) return std::nullopt;
        std::string lowered = unicode::ascii_lower(*type);
        if (!size_limit(lowered, sheet)) return std::nullopt;
        if (!sheet) return FetchResult{std::move(lowered), std::move(body)};
        const std::string& id = job.sheet->message_id;
        // Links in the sheet are rewritten to lead back to the reader origin, with sheets it
        // imports one level deeper. They resolve against the address reached after redirects, not
        // the one first asked for.
        mail_web::RemotePrefixes prefixes{
            mail_web::remote_path_prefix(mail_web::reader_origin, id),
            mail_web::sheet_path_prefix(mail_web::reader_origin, id, job.sheet->depth + 1)};
        return FetchResult{"text/css; charset=utf-8",
                           mail_web::rewrite_fetched_css(sheet_text(body, lowered), prefixes, current->href())};
    }
    return std::nullopt;
}

// Asked before every body read: a job whose requests all belong to an old page stops.
std::function<bool()> wanted_check(const FetchTicket& ticket, bool& cancelled) {
    // Holds references, so ticket and flag must outlive the check. The flag lets the caller tell a
    // stopped attempt from a failed one, as both return nothing.
    return [&ticket, &cancelled] {
        if (ticket.is_current()) return true;
        cancelled = true;
        return false;
    };
}

}  // namespace

void complete_remote_fetch(std::vector<Responder> responders, std::optional<FetchResult> result) {
    for (std::size_t i = 0; i < responders.size(); ++i) {
        if (!result) {
            reader_response(std::move(responders[i]), 502, "text/plain", false, {});
            continue;
        }
        // The last request takes the bytes by move and the others get copies, so a single waiter
        // costs none.
        bool last = i + 1 == responders.size();
        reader_response(std::move(responders[i]), 200, result->content_type, true,
                        last ? std::move(result->bytes) : result->bytes);
    }
}

FetchTicket::FetchTicket(std::string key, std::shared_ptr<ReaderShared> shared)
    : key_(std::move(key)), shared_(std::move(shared)) {}

FetchTicket::FetchTicket(FetchTicket&& other) noexcept
    : key_(std::move(other.key_)), shared_(std::move(other.shared_)), done_(other.done_) {
    // Marks the source as done, so its destructor does not answer requests that now belong to this
    // ticket.
    other.done_ = true;
}

// Covers a job that is dropped unrun or ends early: its requests still get an answer, the 502 for
// a missing result.
FetchTicket::~FetchTicket() {
    if (done_ || !shared_) return;
    done_ = true;
    complete_remote_fetch(take_waiters(), std::nullopt);
}

bool FetchTicket::is_current() const {
    std::lock_guard lock(shared_->mutex);
    auto entry = shared_->waiting.find(key_);
    return entry != shared_->waiting.end() && entry->second.generation == shared_->generation;
}

// Unlike is_current, this also cleans up: an entry from an older generation is removed, its
// requests are answered with a failure and the ticket is done. After a true result the ticket has
// nothing left to complete.
bool FetchTicket::is_stale() {
    std::vector<Responder> removed;
    {
        std::lock_guard lock(shared_->mutex);
        auto entry = shared_->waiting.find(key_);
        if (entry != shared_->waiting.end() && entry->second.generation == shared_->generation) return false;
        if (entry != shared_->waiting.end()) {
            removed = std::move(entry->second.responders);
            shared_->waiting.erase(entry);
        }
        done_ = true;
    }
    // Outside the lock, as answering must not run while the shared state is held.
    complete_remote_fetch(std::move(removed), std::nullopt);
    return true;
}

// Removing the entry together with its responders ensures that no request is answered twice. An
// entry that is already gone gives an empty list, which completes without effect.
std::vector<Responder> FetchTicket::take_waiters() {
    std::lock_guard lock(shared_->mutex);
    auto entry = shared_->waiting.find(key_);
    if (entry == shared_->waiting.end()) return {};
    std::vector<Responder> responders = std::move(entry->second.responders);
    shared_->waiting.erase(entry);
    return responders;
}

void FetchTicket::complete(std::optional<FetchResult> result) {
    // Set first, so the destructor has nothing more to answer.
    done_ = true;
    complete_remote_fetch(take_waiters(), std::move(result));
}

bool is_allowed_font_type(std::string_view content_type) {
    std::string type = media_type(content_type);
    for (std::string_view family : {"font/", "application/font-", "application/x-font-"}) {
        if (!type.starts_with(family)) continue;
        std::string_view format = std::string_view(type).substr(family.size());
        // The first matching family decides: "application/x-font-ttf" leaves "ttf" and passes,
        // while "font/collection" is refused.
        return format == "woff2" || format == "woff" || format == "ttf" || format == "otf";
    }
    return false;
}

std::string sheet_text(std::string_view bytes, std::string_view content_type) {
    std::string charset;
    // A byte order mark outranks the content type, which in turn outranks the sheet's own @charset
    // rule.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    } else if (bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xFF\xFE")) {
        charset = bytes[0] == '\xFE' ? "utf-16be" : "utf-16le";
        bytes.remove_prefix(2);
    } else {
        charset = charset_parameter(content_type);
        if (charset.empty()) charset = charset_rule(bytes);
        // A rule naming UTF-16 in a sheet that was read to find it is not UTF-16.
        if (charset.starts_with("utf-16") && charset_parameter(content_type).empty()) charset.clear();
    }
    if (!charset.empty() && charset != "utf-8") {
        gsize written = 0;
        gchar* converted = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", charset.c_str(), nullptr,
                                     &written, nullptr);
        // g_convert gives null for an unknown charset or input it cannot convert; the original
        // bytes are then cleaned up as UTF-8 below instead of losing the sheet.
        if (converted) {
            std::string out = unicode::valid_utf8(std::string_view(converted, written));
            g_free(converted);
            return out;
        }
    }
    return unicode::valid_utf8(bytes);
}

void fetch_remote_resource(RemoteFetchJob job) { fetch_remote_resource(std::move(job), proxy::build_shared_agent()); }

void fetch_remote_resource(RemoteFetchJob job, const http::Agent& agent) {
    // Checking at the top of each attempt ends the loop after a cancellation unless the key is
    // wanted again by the current page.
    while (!job.ticket.is_stale()) {
        bool cancelled = false;
        auto result = fetch_once(agent, job, wanted_check(job.ticket, cancelled));
        // A newer page may have asked for the same image meanwhile: the next attempt tells.
        if (cancelled) continue;
        job.ticket.complete(std::move(result));
        return;
    }
}

void store_part(ReaderShared& shared, const std::string& blob_id, std::shared_ptr<const std::string> bytes,
                std::uint64_t epoch) {
    std::lock_guard lock(shared.mutex);
    // Bytes from a download begun under an earlier epoch are not stored. Skipping a blob already
    // present keeps its size from being counted twice and its id from being queued twice.
    if (bytes->size() > max_cached_part_bytes || shared.part_cache_epoch != epoch ||
        shared.part_cache.contains(blob_id))
        return;
    // Added before the pointer is moved into the map, after which it is null.
    shared.part_cache_bytes += bytes->size();
    shared.part_cache.emplace(blob_id, std::move(bytes));
    shared.part_cache_order.push_back(blob_id);
    // Drops the parts stored first until the total fits again; being read does not extend a part's
    // stay. An id no longer in the map is skipped without changing the total.
    while (shared.part_cache_bytes > max_part_cache_bytes && !shared.part_cache_order.empty()) {
        auto oldest = shared.part_cache.find(shared.part_cache_order.front());
        shared.part_cache_order.pop_front();
        if (oldest == shared.part_cache.end()) continue;
        shared.part_cache_bytes -= oldest->second->size();
        shared.part_cache.erase(oldest);
    }
}

void fetch_inline_part(InlinePartJob job) {
    while (!job.ticket.is_stale()) {
        bool cancelled = false;
        auto bytes = job.download(job.part, wanted_check(job.ticket, cancelled));
        if (cancelled) continue;
        if (!bytes) {
            job.ticket.complete(std::nullopt);
            return;
        }
        std::string data = std::move(*bytes);
        // Only a part small enough for the cache costs a copy.
        if (data.size() <= max_cached_part_bytes)
            store_part(*job.ticket.shared(), job.part.blob_id, std::make_shared<const std::string>(data), job.epoch);
        // Comes after caching because it moves the data away. The content type is the one the
        // message gives for the part, not one from the download.
        job.ticket.complete(FetchResult{job.part.type, std::move(data)});
        return;
    }
}

}  // namespace velmor::web_reader
