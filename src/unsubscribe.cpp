#include "unsubscribe.h"

#include "platform/url.h"

namespace velmor::unsubscribe {
namespace {

std::string link_host(const std::string& link) {
    auto url = url::parse(link);
    return url && url->host ? *url->host : std::string();
}

}  // namespace

std::string unsubscribe_target_label(const UnsubscribeMethod& method) {
    if (const auto* mail = std::get_if<UnsubscribeMethod::Mailto>(&method.method)) return mail->to;
    if (const auto* one_click = std::get_if<UnsubscribeMethod::OneClick>(&method.method)) return link_host(one_click->url);
    if (const auto* page = std::get_if<UnsubscribeMethod::Page>(&method.method)) return link_host(page->url);
    return {};
}

}  // namespace velmor::unsubscribe
