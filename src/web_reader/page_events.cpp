#include "web_reader/page_events.h"

#include <string>

#include "platform/unicode.h"

namespace velmor::web_reader {

bool is_openable_link(std::string_view url) {
    const std::string link = unicode::ascii_lower(unicode::trim(url));
    if (link.size() < 8) return false;
    return (link.starts_with("https://") && link.size() > 8) || link.starts_with("http://") ||
           link.starts_with("mailto:");
}

}  // namespace velmor::web_reader
