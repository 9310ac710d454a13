#pragma once
// The server-address rule, shared by the sign-in, the stores keyed by server and WebMail.
#include <expected>
#include <string_view>

#include "jmap/error.h"
#include "platform/url.h"

namespace velmor::jmap {

// The server-address rule: https (or http on a loopback host), host, optional port, path "/".
std::expected<url::Url, JmapError> normalize_server(std::string_view address);

}  // namespace velmor::jmap
