#pragma once
// The reader's fetch jobs: a remote image, font or style sheet fetched on the page's behalf
// over the guarded shared agent, with its own checks on every hop (a sheet served with its
// own references pointed back at the reader origin); and an inline part downloaded from the
// mailbox's server and kept, when small, in the page state's part cache. Both end by
// answering every request that waits for them: 200 with the bytes, or 502.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "jmap/error.h"
#include "model.h"
#include "platform/http.h"
#include "web_reader/page_state.h"

namespace velmor::web_reader {

inline constexpr std::uint64_t max_image_bytes = 8ull << 20;  // an image of this size is refused
inline constexpr std::uint64_t max_font_bytes = 4ull << 20;  // and a font of this size
inline constexpr std::uint64_t max_sheet_bytes = 2ull << 20;  // and a style sheet of this size
inline constexpr int max_image_redirects = 3;
inline constexpr std::uint64_t max_cached_part_bytes = 1ull << 20;
inline constexpr std::uint64_t max_part_cache_bytes = 16ull << 20;

struct FetchResult {
    std::string content_type;
    std::string bytes;
};

// Every responder, in arrival order: 200 with the sandbox policy and the bytes, or, without
// a result, 502 with an empty "text/plain" body.
void complete_remote_fetch(std::vector<Responder> responders, std::optional<FetchResult> result);

// A job's claim on the requests waiting under its key ("remote URL" or "part BLOB-ID"). A
// ticket dropped before it completed answers them with 502, so no request is left waiting.
class FetchTicket {
public:
    FetchTicket(std::string key, std::shared_ptr<ReaderShared> shared);
    FetchTicket(FetchTicket&& other) noexcept;
    FetchTicket& operator=(FetchTicket&&) = delete;
    ~FetchTicket();

    // At the start of an attempt: true (and the waiters answered 502) when no request of
    // the current page waits for the key any more.
    bool is_stale();
    // Whether a request of the current page still waits for the key.
    bool is_current() const;
    std::vector<Responder> take_waiters();
    // Answers every waiter, also those that joined while the job ran.
    void complete(std::optional<FetchResult> result);

    const std::string& key() const { return key_; }
    const std::shared_ptr<ReaderShared>& shared() const { return shared_; }

private:
    std::string key_;
    std::shared_ptr<ReaderShared> shared_;
    bool done_ = false;
};

// A style sheet that a message's body asks for, `depth` levels below the body.
struct SheetRequest {
    std::string message_id;
    int depth = 1;
};

struct RemoteFetchJob {
    FetchTicket ticket;
    std::string url;  // as decoded from the request
    std::optional<SheetRequest> sheet = std::nullopt;  // nothing: an image or a font
};

// Font types in any letter case and with any parameters: font/woff2, font/woff, font/ttf and
// font/otf, also spelled "application/font-…" and "application/x-font-…".
bool is_allowed_font_type(std::string_view media_type);

// A fetched style sheet's bytes as UTF-8, by its byte order mark, the charset of
// `content_type`, its @charset rule, or else as UTF-8; invalid sequences become U+FFFD.
std::string sheet_text(std::string_view bytes, std::string_view content_type);

// Over `build_shared_agent`.
void fetch_remote_resource(RemoteFetchJob job);
// Over `agent`, which must carry the shared agent's settings (tests give it their own guard).
void fetch_remote_resource(RemoteFetchJob job, const http::Agent& agent);

// The whole blob of a part, asking `still_wanted` before every read of the body.
using PartDownload = std::function<std::expected<std::string, jmap::JmapError>(
    const model::Attachment& part, const std::function<bool()>& still_wanted)>;

struct InlinePartJob {
    FetchTicket ticket;
    model::Attachment part;
    PartDownload download;  // from the mailbox's server
    std::uint64_t epoch = 0;  // `part_cache_epoch` when the request arrived
};

void fetch_inline_part(InlinePartJob job);

// Keeps a part of at most 1 MiB while the cache was not emptied since `epoch`, evicting the
// oldest parts to stay within 16 MiB; a part already cached keeps its first copy.
void store_part(ReaderShared& shared, const std::string& blob_id, std::shared_ptr<const std::string> bytes,
                std::uint64_t epoch);

}  // namespace velmor::web_reader
