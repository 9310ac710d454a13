/*
 * Works out one network proxy for the process and builds the HTTP agents that use it. Each
 * candidate address, from the setting, the environment or the desktop, goes through
 * normalize_proxy_url, so later steps can rely on a single URL shape. Control runs from an agent
 * builder through agent_proxy and choose_proxy to system_proxy, and the results are cached in
 * State, so a changed setting or environment is not seen once the choice is made. Login data
 * travels apart from the address: proxy_setting_value splits it off into the credential store and
 * proxy_for_setting joins it again.
 */
#include "proxy.h"

#include <gio/gio.h>

#include <cstdlib>
#include <mutex>

#include "config.h"
#include "platform/credentials.h"
#include "platform/log.h"
#include "platform/unicode.h"
#include "platform/url.h"

namespace velmor::proxy {
namespace {

constexpr std::string_view log_target = "velmor_mail::proxy";

// A value computed once, on first use; other threads asking meanwhile wait for it.
template <typename T>
class Once {
public:
    // The computation runs with the mutex held, so it must not call back into the same Once. If it
    // throws, nothing is stored and the next caller tries again.
    template <typename Compute>
    T get(Compute&& compute) {
        std::lock_guard lock(mutex_);
        if (!value_) value_.emplace(compute());
        return *value_;
    }
    // The value when it has been computed, without waiting for a computation under way.
    std::optional<T> peek() {
        // A failed try_lock also covers another thread briefly reading a finished value, so an
        // empty answer means "not available now". With T an optional, an engaged outer value
        // holding an empty inner one means "computed: no proxy".
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) return std::nullopt;
        return value_;
    }
    void reset() {
        std::lock_guard lock(mutex_);
        value_.reset();
    }

private:
    std::mutex mutex_;
    std::optional<T> value_;
};

// Computations nest their locks in one direction: an agent, then chosen, then system, then
// lookup_mutex. A computation that asked against this order could deadlock.
struct State {
    std::mutex lookup_mutex;
    DesktopProxyLookup lookup = desktop_proxies;
    Once<std::optional<std::string>> system;
    Once<std::optional<std::string>> chosen;
    Once<http::Agent> image_agent;
    Once<http::Agent> update_agent;

    DesktopProxyLookup desktop() {
        // Hands out a copy, so the possibly slow lookup runs without lookup_mutex held.
        std::lock_guard lock(lookup_mutex);
        return lookup;
    }
    void reset(DesktopProxyLookup desktop) {
        {
            // The lock must be released before the caches are cleared: a running system
            // computation holds its own mutex while it asks for lookup_mutex, and holding both
            // here could deadlock.
            std::lock_guard lock(lookup_mutex);
            lookup = std::move(desktop);
        }
        // Sources are cleared before what is derived from them. Were chosen cleared first, another
        // thread could refill it from the old system value.
        system.reset();
        chosen.reset();
        image_agent.reset();
        update_agent.reset();
    }
};

// Never destroyed: detached workers may still ask for the proxy while the process exits.
State& state() {
    static State& s = *new State;
    return s;
}

bool has_white_space(std::string_view text) {
    for (std::size_t i = 0, n = 0; i < text.size(); i += n)
        if (unicode::is_white_space(unicode::decode_at(text, i, n))) return true;
    return false;
}

// Whether the authority of `address` (which contains "://") ends in ":digits". The URL
// parser drops a port equal to the scheme's default, which still counts as given here.
bool has_explicit_port(std::string_view address) {
    auto start = address.find("://") + 3;
    auto authority = address.substr(start, address.find_first_of("/?#\\", start) - start);
    // User information may hold a colon of its own, as in "u:1@host:80", so it is cut off before
    // the port is looked for.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::size_t colon = std::string_view::npos;
    // An IPv6 host is full of colons; only one directly after the closing bracket starts a port.
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close != std::string_view::npos && authority.substr(close + 1).starts_with(':')) colon = close + 1;
    } else {
        colon = authority.find(':');
    }
    if (colon == std::string_view::npos) return false;
    auto digits = authority.substr(colon + 1);
    return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
}

std::optional<std::string> proxy_scheme(std::string_view scheme) {
    if (scheme == "http" || scheme == "https") return std::string(scheme);
    // The three SOCKS spellings become one, so equal proxies compare equal and share a credential
    // entry.
    if (scheme == "socks" || scheme == "socks5" || scheme == "socks5h") return "socks5";
    return std::nullopt;
}

std::optional<std::string> environment_proxy() {
    for (const char* name : {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        const char* value = std::getenv(name);
        // An unusable value is passed over and does not end the search: ALL_PROXY="proxy" has no
        // port, so the next names are still tried.
        if (!value || !g_utf8_validate(value, -1, nullptr)) continue;
        if (auto url = normalize_proxy_url(value)) return url;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> normalize_proxy_url(std::string_view text) {
    std::string_view trimmed = unicode::trim(text);
    // Inner white space has to be refused here, because the URL parser removes tabs and newlines
    // and would accept the joined-up rest.
    if (trimmed.empty() || has_white_space(trimmed)) return std::nullopt;
    // Without a scheme in front, "proxy:8080" would parse with "proxy" as its scheme.
    std::string address =
        trimmed.find("://") != std::string_view::npos ? std::string(trimmed) : "http://" + std::string(trimmed);
    auto parsed = url::parse(address);
    if (!parsed) return std::nullopt;
    auto scheme = proxy_scheme(parsed->scheme);
    if (!scheme || !parsed->host || parsed->host->empty()) return std::nullopt;
    std::uint16_t port = 0;
    if (parsed->port) port = *parsed->port;
    else if (has_explicit_port(address)) port = parsed->effective_port();
    else return std::nullopt;

    std::string out = *scheme + "://";
    if (!parsed->username.empty()) {
        out += parsed->username;
        if (!parsed->password.empty()) out += ":" + parsed->password;
        out += "@";
    }
    out += *parsed->host + ":" + std::to_string(port);
    return out;
}

std::string redact_proxy_url(std::string_view url) {
    auto separator = url.find("://");
    // In a normalised URL the last '@' ends the user information. Text without any comes back
    // unchanged, which callers use to test whether a URL carries a login.
    auto at = url.rfind('@');
    if (separator == std::string_view::npos || at == std::string_view::npos || at < separator + 3)
        return std::string(url);
    return std::string(url.substr(0, separator + 3)) + std::string(url.substr(at + 1));
}

std::string with_scheme(std::string_view text, std::string_view scheme) {
    if (text.find("://") != std::string_view::npos) return std::string(text);
    return std::string(scheme) + "://" + std::string(text);
}

std::optional<std::string> proxy_server_for(std::string_view text, std::string_view scheme) {
    // For "http=a:1; https=b:2" and "https", the first piece fails on its key and is removed with
    // its ';', then the second gives "b:2". Pieces without '=' are skipped and the first match
    // wins.
    while (true) {
        auto end = text.find(';');
        std::string_view piece = text.substr(0, end);
        if (auto eq = piece.find('='); eq != std::string_view::npos &&
                                       unicode::equal_ignoring_ascii_case(unicode::trim(piece.substr(0, eq)), scheme))
            return std::string(unicode::trim(piece.substr(eq + 1)));
        if (end == std::string_view::npos) return std::nullopt;
        text.remove_prefix(end + 1);
    }
}

std::vector<std::string> desktop_proxies(std::string_view destination) {
    std::vector<std::string> out;
    // The default resolver belongs to GIO and must not be released here; the returned list and the
    // error are ours to free.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    if (!resolver) return out;
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(resolver, std::string(destination).c_str(), nullptr, &error);
    if (error) {
        log::debug(log_target, std::string("desktop proxy settings: ") + error->message);
        g_error_free(error);
    }
    // After an error the list is null, which both this loop and g_strfreev accept.
    for (gchar** p = proxies; p && *p; ++p) out.emplace_back(*p);
    g_strfreev(proxies);
    return out;
}

std::optional<std::string> find_system_proxy(const DesktopProxyLookup& desktop) {
    if (auto url = environment_proxy()) return url;
    // The desktop names proxies per destination; https comes first, as the system proxy of
    // a mail client mostly carries https.
    for (std::string_view destination : {"https://example.com/", "http://example.com/"}) {
        for (const auto& answer : desktop(destination)) {
            // A direct answer does not end the search, so a proxy set only for http is still
            // found.
            if (answer == "direct://") continue;
            if (auto url = normalize_proxy_url(answer)) return url;
        }
    }
    return std::nullopt;
}

std::optional<std::string> proxy_for_setting(std::string_view setting,
                                             const std::function<std::optional<std::string>()>& system,
                                             const StoredCredentials& stored) {
    std::string_view value = unicode::trim(setting);
    if (value.empty()) return system();
    if (value == "direct") return std::nullopt;
    auto url = normalize_proxy_url(value);
    // An unacceptable address falls back to the system proxy, not to a direct connection.
    if (!url) return system();
    if (!stored || redact_proxy_url(*url) != *url) return url;
    if (auto user_info = stored(*url)) {
        // The stored text must only add user information, never change where the proxy is.
        auto separator = url->find("://") + 3;
        auto joined = normalize_proxy_url(url->substr(0, separator) + *user_info + "@" + url->substr(separator));
        if (joined && redact_proxy_url(*joined) == *url) return joined;
    }
    return url;
}

std::expected<std::string, ProxySettingError> proxy_setting_value(std::string_view typed, std::string_view current) {
    std::string_view value = unicode::trim(typed);
    if (value.empty() || value == "direct") return std::string(value);
    auto url = normalize_proxy_url(value);
    if (!url) return std::unexpected(ProxySettingError::Invalid);
    std::string redacted = redact_proxy_url(*url);
    if (*url == redacted) {
        if (redacted != current) forget_proxy_credentials(redacted);
        return redacted;
    }
    auto entry = credentials::open(proxy_service, redacted);
    if (!entry) {
        log::warn(log_target, "no credential store: " + entry.error().text);
        return std::unexpected(ProxySettingError::NotStored);
    }
    auto separator = url->find("://") + 3;
    std::string user_info = url->substr(separator, url->rfind('@') - separator);
    if (auto saved = (*entry)->set_secret(user_info); !saved) {
        log::warn(log_target, "could not save the proxy credentials: " + saved.error().text);
        return std::unexpected(ProxySettingError::NotStored);
    }
    return redacted;
}

void forget_proxy_credentials(std::string_view setting) {
    // Normalising and redacting rebuild the key that proxy_setting_value stored under. Empty text
    // and "direct" do not normalise, so nothing is deleted for them.
    auto url = normalize_proxy_url(unicode::trim(setting));
    if (!url) return;
    if (auto entry = credentials::open(proxy_service, redact_proxy_url(*url))) (void)(*entry)->delete_credential();
}

std::optional<std::string> stored_proxy_credentials(std::string_view url) {
    auto entry = credentials::open(proxy_service, url);
    if (!entry) {
        log::warn(log_target, "no credential store: " + entry.error().text);
        return std::nullopt;
    }
    auto secret = (*entry)->get_secret();
    if (!secret) {
        // A missing entry is the normal case for a proxy without login, so it is not logged.
        if (secret.error().kind != credentials::ErrorKind::NoEntry)
            log::warn(log_target, "could not read the proxy credentials: " + secret.error().text);
        return std::nullopt;
    }
    if (secret->empty()) return std::nullopt;
    return *secret;
}

std::optional<std::string> system_proxy() {
    auto& s = state();
    return s.system.get([&] { return find_system_proxy(s.desktop()); });
}

std::optional<std::optional<std::string>> known_system_proxy() { return state().system.peek(); }

std::optional<std::string> choose_proxy() {
    return state().chosen.get([] {
        // Runs inside the cache, so the settings are loaded and the choice logged once, and other
        // callers wait during the credential read.
        auto chosen = proxy_for_setting(config::Settings::load().proxy, system_proxy, stored_proxy_credentials);
        if (chosen) log::info(log_target, "network proxy: " + redact_proxy_url(*chosen));
        return chosen;
    });
}

std::optional<http::Proxy> agent_proxy() {
    auto chosen = choose_proxy();
    if (!chosen) return std::nullopt;
    auto parsed = url::parse(*chosen);
    if (!parsed || !proxy_scheme(parsed->scheme) || !parsed->host || parsed->host->empty()) return std::nullopt;
    // Passes the full URL, including any login, so this value must be redacted before it is
    // logged.
    return http::Proxy{*chosen, std::string(exempt_hosts)};
}

http::Agent desktop_agent(std::chrono::seconds timeout) {
    http::AgentSettings settings;
    settings.user_agent = update_user_agent;
    settings.connect_timeout = std::chrono::seconds(15);
    settings.timeout = timeout;
    // The installer's checksum comes from the feed, so a redirect to plain http would let a
    // network attacker supply both.
    settings.redirects = http::Redirects::HttpsOnly;
    settings.max_redirects = 10;
    settings.proxy = agent_proxy();
    return http::Agent(std::move(settings));
}

http::AgentSettings shared_agent_settings(address::AddressGuard guard) {
    http::AgentSettings settings;
    settings.user_agent = image_user_agent;
    settings.timeout = std::chrono::seconds(20);
    // The fetcher follows redirects itself, checking every hop.
    settings.redirects = http::Redirects::None;
    settings.max_idle_connections = 32;
    settings.max_idle_per_host = 8;
    settings.proxy = agent_proxy();
    settings.guard = std::move(guard);
    return settings;
}

http::Agent build_shared_agent() {
    return state().image_agent.get([] { return http::Agent(shared_agent_settings(address::public_only_guard())); });
}

http::Agent shared_update_agent() {
    return state().update_agent.get([] {
        // Starts from the settings of a temporary desktop_agent, so user agent, redirect rule and
        // proxy stay the same for check and download; only the idle limits differ.
        http::AgentSettings settings = desktop_agent(std::chrono::seconds(30)).settings();
        settings.max_idle_connections = 10;
        settings.max_idle_per_host = 3;
        return http::Agent(std::move(settings));
    });
}

namespace testing {

// Only the desktop lookup is replaced: the setting and the environment variables still take
// precedence over it.
Override::Override(DesktopProxyLookup desktop) { state().reset(std::move(desktop)); }
// Restores the real lookup, not the previous one, so overrides must not be nested. Clearing the
// caches keeps test results from outliving the override.
Override::~Override() { state().reset(desktop_proxies); }

}  // namespace testing

}  // namespace velmor::proxy
