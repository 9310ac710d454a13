#pragma once
// The page state that the web reader shares, behind one mutex, with the request handler of
// the reader origin and with the fetch workers; and the answers of that origin.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model.h"

namespace velmor::web_reader {

// One answer of the reader origin.
struct ReaderAnswer {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The web view's one-shot answer to one request; callable from any thread.
using Responder = std::move_only_function<void(ReaderAnswer)>;

// The answers waiting for one fetch, and the page generation of the latest request that joined.
struct WaitingFetch {
    std::vector<Responder> responders;
    std::uint64_t generation = 0;
};

struct ReaderShared {
    std::mutex mutex;  // guards every field below, for short steps only
    // Shared, so that a page answer copies the text outside the lock; none before the first page.
    std::shared_ptr<const std::string> page_html;
    std::deque<std::string> part_cache_order;  // oldest first
    std::map<std::string, std::shared_ptr<const std::string>> part_cache;
    std::uint64_t part_cache_bytes = 0;
    std::uint64_t part_cache_epoch = 0;
    std::map<std::string, std::map<std::string, model::Attachment>> parts_by_message;
    std::map<std::string, model::Attachment> parts_by_cid;
    std::set<std::string> remote_served;
    std::map<std::string, WaitingFetch> waiting;
    std::uint64_t generation = 0;
};

inline constexpr std::string_view sandbox_csp = "sandbox; default-src 'none'";

// Answers with "Cache-Control: no-store", "X-Content-Type-Options: nosniff" and, when `csp`,
// the sandbox policy. A status or content type that cannot be sent (a content type with a
// control character other than TAB) gives 502 with an empty "text/plain" body instead.
void reader_response(Responder responder, std::uint16_t status, std::string_view content_type, bool csp,
                     std::string body);

// "image/..." in any letter case and with any parameters, but never an SVG type.
bool is_allowed_image_type(std::string_view media_type);

}  // namespace velmor::web_reader
