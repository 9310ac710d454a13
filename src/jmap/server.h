#pragma once
// The server-address rule as a JMAP error.
#include <expected>
#include <string_view>

#include "jmap/error.h"
#include "platform/url.h"

namespace velmor::jmap {

// The server-address rule (server_address::normalize); InvalidServer for any other address.
std::expected<url::Url, JmapError> normalize_server(std::string_view address);

}  // namespace velmor::jmap
