#include "jmap/server.h"

#include "server_address.h"

namespace velmor::jmap {

std::expected<url::Url, JmapError> normalize_server(std::string_view address) {
    auto normalized = server_address::normalize(address);
    if (!normalized) return std::unexpected(JmapError::invalid_server());
    return std::move(*normalized);
}

}  // namespace velmor::jmap
