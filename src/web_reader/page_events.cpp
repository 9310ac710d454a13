#include "web_reader/page_events.h"

#include <string>

#include <variant>

#include "desktop.h"
#include "platform/unicode.h"

namespace velmor::web_reader {

bool is_openable_link(std::string_view url) {
    const std::string link = unicode::ascii_lower(unicode::trim(url));
    if (link.size() < 8) return false;
    return (link.starts_with("https://") && link.size() > 8) || link.starts_with("http://") ||
           link.starts_with("mailto:");
}

bool open_unsubscribe_page(const unsubscribe::UnsubscribeMethod& method, const LinkOpener& open) {
    const auto* page = std::get_if<unsubscribe::UnsubscribeMethod::Page>(&method.method);
    return page && is_openable_link(page->url) && open(page->url);
}

bool open_unsubscribe_page(const unsubscribe::UnsubscribeMethod& method) {
    return open_unsubscribe_page(method, desktop::open_url);
}

}  // namespace velmor::web_reader
