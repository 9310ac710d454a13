#pragma once
// What the reader hands to the system from a message: only web and mail links, never script,
// file, data or relative ones.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "unsubscribe.h"

namespace velmor::web_reader {

// What the conversation page posts back.
struct ReaderEvent {
    struct Open {
        std::string url;
        bool operator==(const Open&) const = default;
    };
    struct Download {
        std::string id;
        std::uint64_t index = 0;
        bool operator==(const Download&) const = default;
    };
    struct Images {
        std::string id;
        bool operator==(const Images&) const = default;
    };
    struct Image {
        std::string url;
        bool operator==(const Image&) const = default;
    };
    struct Key {
        std::string key;  // a key name of the kit's key map: "escape", "f5", "a"
        bool shift = false, ctrl = false, alt = false, meta = false;
        bool operator==(const Key&) const = default;
    };
    struct Focus {
        bool operator==(const Focus&) const = default;
    };
    // A closed message was opened: its body is still with the program.
    struct Body {
        std::string id;
        bool operator==(const Body&) const = default;
    };
    struct Ready {
        std::uint64_t page = 0;
        bool operator==(const Ready&) const = default;
    };
    std::variant<Open, Download, Images, Image, Key, Focus, Body, Ready> kind;
    bool operator==(const ReaderEvent&) const = default;
};

// A posted JSON text as an event; none for anything malformed or unknown.
std::optional<ReaderEvent> parse_page_message(std::string_view text);

// The key name of a key the page posts; none for keys the program has no use for.
std::optional<std::string> page_key_name(std::string_view key);

// The part of a URL that is logged: before its first "?" or "#".
std::string_view loggable_url(std::string_view url);

// Trimmed and ASCII-lower-cased: "https://" with something after it, "http://" or "mailto:".
bool is_openable_link(std::string_view url);

// The page road of an unsubscribe: a Page link that the reader would hand to the system goes
// to the default browser through `open`; false when nothing was opened.
using LinkOpener = std::function<bool(std::string_view url)>;
bool open_unsubscribe_page(const unsubscribe::UnsubscribeMethod& method, const LinkOpener& open);
bool open_unsubscribe_page(const unsubscribe::UnsubscribeMethod& method);

}  // namespace velmor::web_reader
