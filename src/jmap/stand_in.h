#pragma once
// Stand-ins until the owners' operations land; dropped then.
#include "jmap.h"

namespace velmor::jmap {
std::expected<std::vector<model::Identity>, JmapError> get_identities(JmapClient& client);
}  // namespace velmor::jmap
