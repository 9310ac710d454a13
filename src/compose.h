#pragma once
// The content of a message being written, handed to the draft and send operations.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dovrel/extra.h"

namespace velmor::compose {

struct ComposeMode {
    struct New {
        bool operator==(const New&) const = default;
    };
    // Reply and Forward carry the original Email's id.
    struct Reply {
        std::string original_id;
        bool operator==(const Reply&) const = default;
    };
    struct Forward {
        std::string original_id;
        bool operator==(const Forward&) const = default;
    };

    std::variant<New, Reply, Forward> kind;

    bool operator==(const ComposeMode&) const = default;
};

// One uploaded file of the message; a content id marks a picture placed in the formatted body.
struct DraftAttachment {
    std::string blob_id;
    std::string name;
    std::string type;
    std::optional<std::string> cid;
    std::uint64_t size = 0;

    bool operator==(const DraftAttachment&) const = default;
};

struct ComposeDraft {
    ComposeMode mode;
    std::vector<DraftAttachment> attachments;
    std::vector<dovrel::SharedFile> shared_links;
    // The saved draft Email this content replaces.
    std::optional<std::string> draft_id;
    // The address whose identity sends the message; none means the account's own.
    std::optional<std::string> from_address;
    // Ask WebMail to tell the sender when a shared file is first downloaded.
    bool notify_downloads = false;

    bool operator==(const ComposeDraft&) const = default;
};

}  // namespace velmor::compose
