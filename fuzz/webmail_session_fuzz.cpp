#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/crypto.h"
#include "secrets.h"

// The stored session and the stored cache key come back from the credential store, which
// anything on the desktop can write to.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto session = velmor::secrets::WebmailSession::parse(bytes)) {
        // What was read must write back to a text that reads as the same session, unless an
        // offset moved it out of the four-digit years that RFC 3339 can write.
        int year = int(std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(session->expiresAt)).year());
        if (year < 0 || year > 9999) return 0;
        auto again = velmor::secrets::WebmailSession::parse(session->to_json());
        if (!again || !(*again == *session)) __builtin_trap();
    }
    if (auto decoded = velmor::crypto::base64_decode(bytes)) {
        // Only the canonical form is accepted, so it must encode back to the same text.
        if (velmor::crypto::base64_encode(*decoded) != bytes) __builtin_trap();
    }
    return 0;
}
