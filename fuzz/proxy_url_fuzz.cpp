#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    velmor::proxy::proxy_server_for(text, "https");
    if (auto url = velmor::proxy::normalize_proxy_url(text)) {
        // The settings keep the normalised form, which must read back unchanged, and the
        // redacted form must hold no user information.
        if (velmor::proxy::normalize_proxy_url(*url) != url) __builtin_trap();
        auto redacted = velmor::proxy::redact_proxy_url(*url);
        if (redacted.find('@') != std::string::npos) __builtin_trap();
        if (velmor::proxy::normalize_proxy_url(redacted) != redacted) __builtin_trap();
    }
    return 0;
}
