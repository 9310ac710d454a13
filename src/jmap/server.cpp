/*
 * Turns a typed server address into one canonical URL or reports invalid_server. The text is
 * trimmed, parsed and checked for host, credentials and scheme, then cut down to scheme, host and
 * port.
 */
#include "jmap/server.h"

#include "platform/unicode.h"

namespace velmor::jmap {

namespace {
bool is_loopback_host(std::string_view host) {
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}
}  // namespace

std::expected<url::Url, JmapError> normalize_server(std::string_view address) {
    std::string_view trimmed = unicode::trim(address);
    if (trimmed.empty()) return std::unexpected(JmapError::invalid_server());
    std::string text(trimmed);
    // Without the prefix, "localhost:8080" would parse as a URL whose scheme is "localhost".
    if (text.find("://") == std::string::npos) text = "https://" + text;
    auto parsed = url::parse(text);
    if (!parsed || !parsed->host || parsed->host->empty() || parsed->opaque_path)
        return std::unexpected(JmapError::invalid_server());
    if (!parsed->username.empty() || !parsed->password.empty()) return std::unexpected(JmapError::invalid_server());
    const bool loopback = is_loopback_host(*parsed->host);
    if (parsed->scheme != "https" && !(parsed->scheme == "http" && loopback))
        return std::unexpected(JmapError::invalid_server());
    // One empty segment is the path "/", so relative names such as "jmap" resolve directly under
    // the host.
    parsed->path = {""};
    parsed->query.reset();
    parsed->fragment.reset();
    return *parsed;
}

}  // namespace velmor::jmap
