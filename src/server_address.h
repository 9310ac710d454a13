#pragma once
// The server-address rule, shared by the sign-in, the stores keyed by server and WebMail.
#include <optional>
#include <string_view>

#include "platform/url.h"

namespace velmor::server_address {

// https (or http on a loopback host), host, optional port, path "/"; nothing for an address
// the rule does not allow.
std::optional<url::Url> normalize(std::string_view address);

}  // namespace velmor::server_address
