#pragma once
// What the reader hands to the system from a message: only web and mail links, never script,
// file, data or relative ones.
#include <functional>
#include <string_view>

#include "unsubscribe.h"

namespace velmor::web_reader {

// Trimmed and ASCII-lower-cased: "https://" with something after it, "http://" or "mailto:".
bool is_openable_link(std::string_view url);

// The page road of an unsubscribe: a Page link that the reader would hand to the system goes
// to the default browser through `open`; false when nothing was opened.
using LinkOpener = std::function<bool(std::string_view url)>;
bool open_unsubscribe_page(const unsubscribe::UnsubscribeMethod& method, const LinkOpener& open);
bool open_unsubscribe_page(const unsubscribe::UnsubscribeMethod& method);

}  // namespace velmor::web_reader
