#pragma once
// The reader origin: the one origin the reader's web view loads from. It answers the current
// page, inline parts from the page's tables and its cache, and the remote images the user
// allowed; what is not at hand is fetched on the "reader-fetch" workers and answered later.
// It never waits.
#include <memory>
#include <string>
#include <string_view>

#include "web_reader/fetches.h"
#include "web_reader/page_state.h"

namespace velmor::web_reader {

// What the handler holds: the lane of inline parts (the mailbox server's host) and how a
// part is downloaded from that server.
struct OriginPeer {
    std::string part_lane;
    PartDownload download;
};

// Answers one request for `uri` (only its scheme, host, path and query are read).
void serve_reader_request(const OriginPeer& peer, const std::shared_ptr<ReaderShared>& shared, std::string_view uri,
                          Responder responder);

// The host of an absolute URL as the URL parser writes it, ASCII-lowercased; empty for none.
std::string lowercase_url_host(std::string_view text);
std::string trim_trailing_slashes(std::string_view text);

}  // namespace velmor::web_reader
