/*
 * Holds the program's half of web views: it writes content filters as JSON rules, decides
 * navigations and picks the port behind a view. WebView::create shares one constant settings
 * object between the view and its port, takes the WebKitGTK port when the window has a native one
 * and the installed factory's port otherwise, then navigates to the start address. The rule and
 * navigation functions are also handed to the engine module, which calls them through its host
 * table.
 */
#include "ui/kit/web_view.h"

#include <boost/json.hpp>

#include <cctype>

#include "ui/kit/executor.h"
#include "ui/kit/native.h"
#include "ui/kit/web_view_native.h"

namespace velmor::ui::kit {
namespace {

WebPortFactory& headless_ports() {
    static WebPortFactory factory;
    return factory;
}

std::string_view resource_name(WebResource type) {
    switch (type) {
    case WebResource::document: return "document";
    case WebResource::image: return "image";
    case WebResource::style_sheet: return "style-sheet";
    case WebResource::script: return "script";
    case WebResource::font: return "font";
    case WebResource::raw: return "raw";
    case WebResource::svg_document: return "svg-document";
    case WebResource::media: return "media";
    case WebResource::popup: return "popup";
    }
    return "raw";
}

// A regular expression that matches the addresses of `scheme` and nothing else.
std::string scheme_pattern(std::string_view scheme) {
    std::string out = "^";
    for (char c : scheme) {
        // Of the characters a URI scheme may hold, these two mean something in a regular
        // expression: "a+b" becomes "^a\+b:".
        if (c == '.' || c == '+') out += '\\';
        out += c;
    }
    return out + ":";
}

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
    // The colon has to follow directly, so "apps:x" does not pass for the scheme "app". Just the
    // address is lowered below, which is why the scheme must be given in lower case.
    if (scheme.empty() || url.size() <= scheme.size() || url[scheme.size()] != ':') return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

}  // namespace

std::string content_filter_rules(const ContentFilter& filter) {
    boost::json::array rules;
    // The order counts: this rule blocks everything, and each later "ignore-previous-rules" lifts
    // the block for what it matches. Placed last, it would block the allowed loads too.
    rules.push_back({{"trigger", {{"url-filter", ".*"}}}, {"action", {{"type", "block"}}}});
    for (const auto& allowed : filter.allowed) {
        boost::json::object trigger{{"url-filter", scheme_pattern(allowed.scheme)}};
        // Without a "resource-type" the trigger matches every kind of load, which is what an empty
        // list stands for.
        if (!allowed.types.empty()) {
            boost::json::array types;
            for (WebResource t : allowed.types) types.emplace_back(resource_name(t));
            trigger["resource-type"] = std::move(types);
        }
        rules.push_back({{"trigger", std::move(trigger)}, {"action", {{"type", "ignore-previous-rules"}}}});
    }
    return boost::json::serialize(rules);
}

bool allows_navigation(const WebViewSettings& settings, std::string_view url, NavigationKind kind) {
    if (settings.refuse_history && (kind == NavigationKind::back_forward || kind == NavigationKind::reload))
        return false;
    if (settings.on_navigation) return settings.on_navigation(url);
    return url.starts_with("about:") || starts_with_scheme(url, settings.scheme);
}

void set_headless_web_ports(WebPortFactory factory) { headless_ports() = std::move(factory); }

void start_web_engine_when_idle(Window& window) {
    // The window is looked at now and not handed to the idle callback, so it may be gone by the
    // time that runs.
    if (!native_window(window)) return;
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer) -> gboolean {
            run_guarded(start_webkit_ahead);
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

std::expected<std::shared_ptr<WebView>, std::string> WebView::create(Window& window, WebViewSettings settings) {
    auto shared = std::make_shared<const WebViewSettings>(std::move(settings));
    // This error stays the answer when neither branch below makes a port.
    std::expected<std::unique_ptr<WebViewPort>, std::string> port = std::unexpected("web views need a shown window");
    if (native_window(window)) port = make_webkit_port(shared);
    else if (headless_ports()) port = headless_ports()(window, shared);
    if (!port) return std::unexpected(port.error());
    // A factory can succeed with a null pointer, which the view's methods would dereference.
    if (!*port) return std::unexpected("no web view was made");
    auto view = std::make_shared<WebView>(shared, std::move(*port));
    if (!shared->start_address.empty()) view->navigate(shared->start_address);
    return view;
}

bool WebView::can_create(const Window& window) { return native_window(window) || headless_ports(); }

void WebView::set_visible(bool visible) {
    visible_ = visible;
    port_->set_visible(visible);
}

Element web_view(std::shared_ptr<WebView> view) {
    Element el(ElementKind::web_view);
    el.extras_mut().web = std::move(view);
    return el;
}

}  // namespace velmor::ui::kit
