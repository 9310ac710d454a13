#include "proxy.h"

#include <gtest/gtest.h>

#include <map>

#include "config.h"
#include "platform/dirs.h"
#include "platform/log.h"
#include "support/credentials.h"
#include "support/environment.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace velmor::proxy {
namespace {

using test::Answer;
using test::HttpServer;

// Every proxy variable unset, including the ones libcurl itself would read.
test::ScopedEnvironment clean_environment() {
    return {{"ALL_PROXY", std::nullopt},   {"all_proxy", std::nullopt},  {"HTTPS_PROXY", std::nullopt},
            {"https_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}, {"http_proxy", std::nullopt},
            {"NO_PROXY", std::nullopt},    {"no_proxy", std::nullopt}};
}

TEST(NormalizeProxyUrl, AcceptsAndRewritesAddresses) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"proxy.example.com:8080", "http://proxy.example.com:8080"},
        {"HTTP://Proxy.Example.COM:3128/path?q=1#frag", "http://proxy.example.com:3128"},
        {"  proxy.example.com:8080 \t", "http://proxy.example.com:8080"},
        {"proxy.example.com:80", "http://proxy.example.com:80"},
        {"https://proxy.example.com:443", "https://proxy.example.com:443"},
        {"http://proxy.example.com:0080", "http://proxy.example.com:80"},
        {"socks5h://proxy.example.com:1080", "socks5://proxy.example.com:1080"},
        {"socks://proxy.example.com:1080", "socks5://proxy.example.com:1080"},
        {"SOCKS5://proxy.example.com:1080", "socks5://proxy.example.com:1080"},
        {"user:p%40ss@proxy.example.com:8080", "http://user:p%40ss@proxy.example.com:8080"},
        {"user@proxy.example.com:8080", "http://user@proxy.example.com:8080"},
        {":secret@proxy.example.com:8080", "http://proxy.example.com:8080"},
        {"[::1]:3128", "http://[::1]:3128"},
        {"socks5://[::1]:1080", "socks5://[::1]:1080"},
        {"10.0.0.1:3128", "http://10.0.0.1:3128"},
        // Refused.
        {"proxy.example.com", std::nullopt},
        {"https://proxy.example.com", std::nullopt},
        {"http://proxy.example.com:", std::nullopt},
        {"proxy.example.com:99999", std::nullopt},
        {"ftp://proxy.example.com:21", std::nullopt},
        {"socks4://proxy.example.com:1080", std::nullopt},
        {"proxy example.com:8080", std::nullopt},
        {"proxy.example.com:8080\xC2\xA0x", std::nullopt},  // a no-break space inside
        {"http://:8080", std::nullopt},
        {"Direct", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_proxy_url(input), expected) << input;
}

TEST(RedactProxyUrl, RemovesTheUserInformation) {
    EXPECT_EQ(redact_proxy_url("http://user:secret@proxy.example.com:8080"), "http://proxy.example.com:8080");
    EXPECT_EQ(redact_proxy_url("socks5://a@b@proxy:1080"), "socks5://proxy:1080");
    EXPECT_EQ(redact_proxy_url("http://proxy.example.com:8080"), "http://proxy.example.com:8080");
    EXPECT_EQ(redact_proxy_url("user@proxy:8080"), "user@proxy:8080");
    EXPECT_EQ(redact_proxy_url("u@x://proxy:1"), "u@x://proxy:1");
}

TEST(ProxyServerFor, PicksTheValueOfOneScheme) {
    const std::string list = "ftp=ftp.example:21; HTTPS = secure.example:443 ;http=plain.example:80";
    EXPECT_EQ(proxy_server_for(list, "https"), "secure.example:443");
    EXPECT_EQ(proxy_server_for(list, "HTTP"), "plain.example:80");
    EXPECT_EQ(proxy_server_for(list, "socks"), std::nullopt);
    EXPECT_EQ(proxy_server_for("novalue;https=", "https"), "");
    EXPECT_EQ(proxy_server_for("http=first:1;http=second:2", "http"), "first:1");
    EXPECT_EQ(proxy_server_for("httpx=a:1", "http"), std::nullopt);
    EXPECT_EQ(with_scheme("proxy:1", "socks5"), "socks5://proxy:1");
    EXPECT_EQ(with_scheme("http://proxy:1", "socks5"), "http://proxy:1");
}

TEST(SystemProxy, EnvironmentFirstThenTheDesktop) {
    auto env = clean_environment();
    std::map<std::string, std::vector<std::string>> desktop;
    std::vector<std::string> asked;
    DesktopProxyLookup lookup = [&](std::string_view destination) {
        asked.emplace_back(destination);
        return desktop[std::string(destination)];
    };

    EXPECT_EQ(find_system_proxy(lookup), std::nullopt);
    EXPECT_EQ(asked, (std::vector<std::string>{"https://example.com/", "http://example.com/"}));

    desktop["https://example.com/"] = {"direct://"};
    desktop["http://example.com/"] = {"socks4://old:1080", "socks://desk.example:1080"};
    EXPECT_EQ(find_system_proxy(lookup), "socks5://desk.example:1080");
    desktop["https://example.com/"] = {"http://secure.example:3128"};
    EXPECT_EQ(find_system_proxy(lookup), "http://secure.example:3128");

    // Unusable values are passed over, in the documented order.
    env.set("http_proxy", "lower-http.example:1");
    EXPECT_EQ(find_system_proxy(lookup), "http://lower-http.example:1");
    env.set("HTTPS_PROXY", "https-upper.example:2");
    env.set("ALL_PROXY", "no port here");
    env.set("all_proxy", "\xff\xfe:3");
    EXPECT_EQ(find_system_proxy(lookup), "http://https-upper.example:2");
    env.set("all_proxy", "socks5h://all.example:1080");
    EXPECT_EQ(find_system_proxy(lookup), "socks5://all.example:1080");
}

TEST(SystemProxy, ProxySettingChoosesBetweenDirectAnAddressAndTheSystem) {
    auto system = [] { return std::optional<std::string>("http://system.example:3128"); };
    EXPECT_EQ(proxy_for_setting("", system), "http://system.example:3128");
    EXPECT_EQ(proxy_for_setting("  ", system), "http://system.example:3128");
    EXPECT_EQ(proxy_for_setting("direct", system), std::nullopt);
    EXPECT_EQ(proxy_for_setting(" direct ", system), std::nullopt);
    EXPECT_EQ(proxy_for_setting("Direct", system), "http://system.example:3128");
    EXPECT_EQ(proxy_for_setting("own.example:8080", system), "http://own.example:8080");
    EXPECT_EQ(proxy_for_setting("own.example", system), "http://system.example:3128");
}

TEST(SystemProxy, StoredCredentialsJoinOnlyTheSettingsOwnAddress) {
    auto system = [] { return std::optional<std::string>("http://system.example:3128"); };
    std::map<std::string, std::string> store = {
        {"http://own.example:8080", "user:p%40ss"},
        {"http://system.example:3128", "never:used"},
        {"http://moved.example:1", "u:p@evil.example:8080/"},
    };
    StoredCredentials stored = [&](std::string_view url) -> std::optional<std::string> {
        auto it = store.find(std::string(url));
        if (it == store.end()) return std::nullopt;
        return it->second;
    };
    EXPECT_EQ(proxy_for_setting("own.example:8080", system, stored), "http://user:p%40ss@own.example:8080");
    EXPECT_EQ(proxy_for_setting("typed:in@own.example:8080", system, stored), "http://typed:in@own.example:8080");
    EXPECT_EQ(proxy_for_setting("", system, stored), "http://system.example:3128");
    EXPECT_EQ(proxy_for_setting("other.example:1", system, stored), "http://other.example:1");
    // A stored text that would change the proxy's host is not used.
    EXPECT_EQ(proxy_for_setting("moved.example:1", system, stored), "http://moved.example:1");
}

// A settings file with the given proxy value, and fresh process-wide proxy values.
class ChosenProxy : public ::testing::Test {
protected:
    test::ScopedEnvironment env = clean_environment();
    test::TempDir temp;
    dirs::Override folders{temp.path() / "roaming", temp.path() / "local"};
    HttpServer server;
    HttpServer recording_proxy;
    // Last, so the shared agents close their connections before the servers stop.
    std::optional<testing::Override> fresh;

    std::shared_ptr<credentials::MemoryBackend> store = test::memory_credentials();

    void SetUp() override {
        store->clear();
        recording_proxy.otherwise([](const test::RecordedRequest&) { return Answer::text(200, "via proxy"); });
    }

    void use_setting(
        const std::string& proxy,
        DesktopProxyLookup desktop = [](std::string_view) { return std::vector<std::string>{}; }) {
        config::Settings settings;
        settings.proxy = proxy;
        auto path = config::settings_path();
        ASSERT_TRUE(path);
        std::filesystem::create_directories(path->parent_path());
        ASSERT_FALSE(config::Settings::save(settings, *path));
        fresh.reset();
        fresh.emplace(std::move(desktop));
    }
};

TEST_F(ChosenProxy, CredentialsGoToTheStoreNotTheSettings) {
    EXPECT_EQ(proxy_setting_value("", ""), "");
    EXPECT_EQ(proxy_setting_value(" direct ", ""), "direct");
    EXPECT_EQ(proxy_setting_value("no port", ""), std::unexpected(ProxySettingError::Invalid));
    EXPECT_EQ(proxy_setting_value("Direct", ""), std::unexpected(ProxySettingError::Invalid));
    EXPECT_EQ(store->size(), 0u);

    EXPECT_EQ(proxy_setting_value(" user:s%20cret@Proxy.Example.test:3128 ", ""), "http://proxy.example.test:3128");
    EXPECT_EQ(store->get(proxy_service, "http://proxy.example.test:3128"), "user:s%20cret");
    EXPECT_EQ(stored_proxy_credentials("http://proxy.example.test:3128"), "user:s%20cret");
    // The address as the input shows it after that save keeps them; typed with others, they
    // are replaced.
    EXPECT_EQ(proxy_setting_value("http://proxy.example.test:3128", "http://proxy.example.test:3128"),
              "http://proxy.example.test:3128");
    EXPECT_EQ(store->get(proxy_service, "http://proxy.example.test:3128"), "user:s%20cret");
    EXPECT_EQ(proxy_setting_value("other:pw@proxy.example.test:3128", "http://proxy.example.test:3128"),
              "http://proxy.example.test:3128");
    EXPECT_EQ(store->get(proxy_service, "http://proxy.example.test:3128"), "other:pw");
    // Typed without them while another setting holds, the address forgets its credentials.
    EXPECT_EQ(proxy_setting_value("proxy.example.test:3128", ""), "http://proxy.example.test:3128");
    EXPECT_EQ(store->size(), 0u);
    EXPECT_EQ(stored_proxy_credentials("http://proxy.example.test:3128"), std::nullopt);

    log::Capture capture;
    store->set_faults({.set = credentials::Error{credentials::ErrorKind::NoStorageAccess, "locked"}});
    EXPECT_EQ(proxy_setting_value("user:secret@proxy.example.test:3128", ""),
              std::unexpected(ProxySettingError::NotStored));
    store->set_faults({});
    EXPECT_EQ(store->size(), 0u);
    EXPECT_EQ(capture.messages(log::Level::warn),
              std::vector<std::string>{"could not save the proxy credentials: locked"});
}

TEST_F(ChosenProxy, IsChosenOnceAndLoggedRedacted) {
    auto kept = proxy_setting_value("user:secret@proxy.example.test:3128", "");
    ASSERT_TRUE(kept);
    use_setting(*kept);
    EXPECT_EQ(test::read_all(*config::settings_path()).find("secret"), std::string::npos);
    log::Capture capture;
    EXPECT_EQ(choose_proxy(), "http://user:secret@proxy.example.test:3128");
    EXPECT_EQ(choose_proxy(), "http://user:secret@proxy.example.test:3128");
    auto proxy = agent_proxy();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->url, "http://user:secret@proxy.example.test:3128");
    EXPECT_EQ(proxy->no_proxy, "localhost,127.0.0.1,::1,[::1]");

    std::vector<std::string> lines;
    for (const auto& r : capture.records())
        if (r.target == "velmor_mail::proxy") lines.push_back(r.message);
    EXPECT_EQ(lines, std::vector<std::string>{"network proxy: http://proxy.example.test:3128"});
    EXPECT_EQ(capture.records().at(0).level, log::Level::info);
}

TEST_F(ChosenProxy, DirectAndNoSystemProxyLogNothing) {
    log::Capture capture;
    use_setting("direct", [](std::string_view) { return std::vector<std::string>{"http://desk.example:1"}; });
    EXPECT_EQ(choose_proxy(), std::nullopt);
    EXPECT_EQ(agent_proxy(), std::nullopt);
    EXPECT_EQ(system_proxy(), "http://desk.example:1");
    use_setting("");
    EXPECT_EQ(choose_proxy(), std::nullopt);
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(ChosenProxy, LoopbackGoesDirectAndOtherHostsThroughTheProxy) {
    server.on("GET", "/here", Answer::text(200, "direct"));
    use_setting(std::to_string(recording_proxy.port()).insert(0, "127.0.0.1:"));

    http::AgentSettings settings;
    settings.proxy = agent_proxy();
    http::Agent agent(settings);
    for (std::string host : {"127.0.0.1", "localhost"}) {
        auto answer = agent.get("http://" + host + ":" + std::to_string(server.port()) + "/here");
        ASSERT_TRUE(answer) << host << ": " << answer.error().text;
        EXPECT_EQ(answer->body, "direct");
    }
    EXPECT_EQ(recording_proxy.request_count(), 0u);

    // The proxy gets the whole address; the name is never resolved here.
    auto far = agent.get("http://mail.example.test/jmap/session");
    ASSERT_TRUE(far) << far.error().text;
    EXPECT_EQ(far->body, "via proxy");
    auto seen = recording_proxy.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "http://mail.example.test/jmap/session");
    EXPECT_EQ(seen[0].header("Host"), "mail.example.test");
    EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(ChosenProxy, DirectIgnoresTheProxyVariables) {
    server.on("GET", "/", Answer::text(200, "direct"));
    for (const char* name : {"http_proxy", "HTTP_PROXY", "ALL_PROXY"}) env.set(name, recording_proxy.url(""));
    use_setting("direct");

    http::AgentSettings settings;
    settings.proxy = agent_proxy();
    ASSERT_FALSE(settings.proxy);
    auto answer = http::Agent(settings).get(server.url("/"));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->body, "direct");
    EXPECT_EQ(recording_proxy.request_count(), 0u);
}

TEST_F(ChosenProxy, SharedAgentsCarryTheirSettings) {
    use_setting("direct");
    server.on("GET", "/to-http", Answer::redirect(302, server.url("/plain")));
    server.on("GET", "/image", Answer::redirect(302, "/elsewhere"));

    auto update = shared_update_agent();
    EXPECT_EQ(update.settings().user_agent, "velmor-mail-desktop/0.11.1");
    EXPECT_EQ(update.settings().timeout, std::chrono::seconds(30));
    EXPECT_EQ(update.settings().connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(update.settings().max_idle_connections, 10u);
    EXPECT_EQ(update.settings().max_idle_per_host, 3u);
    auto refused = update.get(server.url("/to-http"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, http::ErrorKind::RedirectRefused);
    EXPECT_EQ(server.requests().at(0).header("User-Agent"), "velmor-mail-desktop/0.11.1");
    EXPECT_EQ(desktop_agent(std::chrono::seconds(1800)).settings().timeout, std::chrono::seconds(1800));

    auto image = build_shared_agent();
    EXPECT_EQ(image.settings().timeout, std::chrono::seconds(20));
    EXPECT_EQ(image.settings().max_idle_connections, 32u);
    EXPECT_EQ(image.settings().max_idle_per_host, 8u);
    // The test server is on loopback, which the real agent never reaches.
    auto refused_loopback = image.get(server.url("/image"));
    ASSERT_FALSE(refused_loopback);
    EXPECT_EQ(refused_loopback.error().kind, http::ErrorKind::Connect);
    EXPECT_EQ(server.request_count(), 1u);

    auto loopback_allowed = shared_agent_settings({address::system_resolver(), [](const address::IpAddress& ip) {
                                                       return ip == address::IpAddress::v4(127, 0, 0, 1);
                                                   }});
    auto answer = http::Agent(loopback_allowed).get(server.url("/image"));
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 302);
    EXPECT_EQ(server.requests().at(1).header("User-Agent"), "Mozilla/5.0 (compatible; VelmorMail)");
}

}  // namespace
}  // namespace velmor::proxy
