#pragma once
// The network proxy: the `proxy` setting, the proxy environment variables and the desktop's
// proxy settings decide once per process which proxy every HTTP agent uses; loopback hosts
// are always reached directly. Also the agents shared by the whole process.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"

namespace velmor::proxy {

// The normalised proxy URL "scheme://[user[:password]@]host:port" (scheme http, https or
// socks5), or nothing when `text` is not an acceptable proxy address.
std::optional<std::string> normalize_proxy_url(std::string_view text);

// The URL without user name and password; for logs and display.
std::string redact_proxy_url(std::string_view url);

// `text` unchanged when it contains "://", else `scheme`, "://" and `text`.
std::string with_scheme(std::string_view text, std::string_view scheme);

// The value for `scheme` in a "scheme=value;scheme=value" proxy server list.
std::optional<std::string> proxy_server_for(std::string_view text, std::string_view scheme);

// The desktop's proxies for one destination URI, as GIO's GProxyResolver gives them
// ("direct://", "http://host:port", "socks://host:port", ...).
using DesktopProxyLookup = std::function<std::vector<std::string>(std::string_view destination)>;
std::vector<std::string> desktop_proxies(std::string_view destination);

// The system proxy: the first usable of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy, else the desktop's proxy for https, then for http destinations.
std::optional<std::string> find_system_proxy(const DesktopProxyLookup& desktop);

// The user information stored for a proxy URL without one ("user" or "user:password").
using StoredCredentials = std::function<std::optional<std::string>(std::string_view url)>;

// The proxy a `proxy` setting asks for: empty means the system proxy, "direct" none, anything
// else that address (joined with its stored user information), or the system proxy when it
// is not acceptable.
std::optional<std::string> proxy_for_setting(std::string_view setting,
                                             const std::function<std::optional<std::string>()>& system,
                                             const StoredCredentials& stored = {});

// Proxy credentials live in the credential store under this service, the user being the
// proxy URL without them; the settings file keeps only that URL.
inline constexpr std::string_view proxy_service = "com.tamsel.mail.proxy";

enum class ProxySettingError {
    Invalid,  // not an acceptable proxy address
    NotStored,  // its user information could not be put in the credential store
};

// The value the settings file keeps for a typed `proxy` value: "" and "direct" as they are,
// else the normalised address without user information, which goes to the credential store.
// An address typed without any is the current setting as the input shows it, which keeps what
// is stored for it; another such address forgets what was stored for it. Blocks on the store.
std::expected<std::string, ProxySettingError> proxy_setting_value(std::string_view typed, std::string_view current);

// Forgets the credentials stored for a `proxy` setting that is being replaced. Blocks on the store.
void forget_proxy_credentials(std::string_view setting);

// The user information stored for `url`; nothing when none is stored or the store fails.
std::optional<std::string> stored_proxy_credentials(std::string_view url);

// Process-wide values, each computed once on first use by whichever thread asks first.
std::optional<std::string> system_proxy();
// The system proxy once its lookup has completed in this process; nothing before (also while
// another thread is working it out). Never waits.
std::optional<std::optional<std::string>> known_system_proxy();
std::optional<std::string> choose_proxy();

inline constexpr std::string_view exempt_hosts = "localhost,127.0.0.1,::1,[::1]";

// The proxy for a new agent, loopback hosts exempt; nothing for a direct connection.
std::optional<http::Proxy> agent_proxy();

inline constexpr std::string_view update_user_agent = "velmor-mail-desktop/0.11.1";
inline constexpr std::string_view image_user_agent = "Mozilla/5.0 (compatible; VelmorMail)";

// The agent of the update check and download, with the given whole-request time-out.
http::Agent desktop_agent(std::chrono::seconds timeout);
// The settings of the remote-image agent, with the guard of its direct connections.
http::AgentSettings shared_agent_settings(address::AddressGuard guard);
// The remote-image agent of the reader (built once): only public addresses are reached.
http::Agent build_shared_agent();
// The update-check agent (built once).
http::Agent shared_update_agent();

namespace testing {
// Test hook: while alive the desktop lookup is replaced and the process-wide values are
// computed afresh on their next use.
class Override {
public:
    explicit Override(DesktopProxyLookup desktop);
    ~Override();
    Override(const Override&) = delete;
    Override& operator=(const Override&) = delete;
};
}  // namespace testing

}  // namespace velmor::proxy
