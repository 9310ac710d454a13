#pragma once
// Records of the WebMail large-file, invitation, receipt and directory calls.
#include <cstdint>
#include <string>

#include "when.h"

namespace velmor::dovrel {

// A large file shared as a download link.
struct SharedFile {
    std::string id;
    std::string token;
    std::string url;
    std::string filename;
    std::uint64_t size = 0;
    when::Instant expires_at{};

    bool operator==(const SharedFile&) const = default;
};

}  // namespace velmor::dovrel
