#pragma once
// The request handler of the reader origin: the conversation page, the inline parts of its
// messages and the remote images the user allowed. Every answer is given at once, or left in
// the page state's waiting list to the fetch job that one key shares.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "web_reader/fetch_queue.h"
#include "web_reader/fetches.h"
#include "web_reader/page_state.h"

namespace velmor::jmap {
struct JmapClient;
}

namespace velmor::web_reader {

using QueueFetch = std::function<void(std::string lane, FetchJob job)>;

// What the handler of one web view holds.
struct ReaderOrigin {
    std::shared_ptr<ReaderShared> shared;
    PartDownload download;  // a part's bytes from the mailbox's server
    std::string parts_lane;  // that server's host
    QueueFetch queue = queue_remote_fetch;
};

// Parts downloaded from `client`'s server; fetches on the process-wide queue.
ReaderOrigin make_reader_origin(std::shared_ptr<jmap::JmapClient> client, std::shared_ptr<ReaderShared> shared);

// Answers one request of the web view, given its whole URI. Only the reader origin's own
// scheme and host are served (404 for any other), and of them only the path and query.
void serve_reader_request(const ReaderOrigin& origin, std::string_view uri, Responder responder);

// The host of an absolute URL as the URL parser writes it, ASCII-lowercased; empty when the
// text is no URL or has no host.
std::string lowercase_url_host(std::string_view url);

}  // namespace velmor::web_reader
