#pragma once
// What the reader hands to the system from a message: only web and mail links, never script,
// file, data or relative ones.
#include <string_view>

namespace velmor::web_reader {

// Trimmed and ASCII-lower-cased: "https://" with something after it, "http://" or "mailto:".
bool is_openable_link(std::string_view url);

}  // namespace velmor::web_reader
