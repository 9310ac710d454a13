// The URL Standard's own test data, read from the shared test data folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "platform/json.h"
#include "platform/url.h"
#include "support/test_paths.h"

namespace velmor::url {
namespace {

std::optional<boost::json::value> read_standard_data(const char* name) {
    std::filesystem::path file = test::shared_data_dir() / name;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return json::parse(text.str());
}

std::string text_of(const boost::json::value& object, std::string_view key) {
    const auto* value = json::string_member(object, key);
    return value ? std::string(*value) : std::string();
}

std::string prefixed(char prefix, const std::optional<std::string>& part) {
    return part && !part->empty() ? prefix + *part : std::string();
}

// Each component as the Standard's URL object shows it.
std::map<std::string, std::string> components(const Url& url) {
    return {
        {"href", url.href()},
        {"protocol", url.scheme + ":"},
        {"username", url.username},
        {"password", url.password},
        {"host", url.host ? url.host_port() : ""},
        {"hostname", url.host.value_or("")},
        {"port", url.port ? std::to_string(*url.port) : ""},
        {"pathname", url.path_text()},
        {"search", prefixed('?', url.query)},
        {"hash", prefixed('#', url.fragment)},
    };
}

// Cases left, keyed by input and base (or "toascii" for a host case), with the reason.
const std::map<std::pair<std::string, std::string>, std::string>& left_cases() {
    // ICU 72 of Debian 12 carries the UTS #46 tables of Unicode 15.0; these expectations
    // follow later tables.
    constexpr const char* newer_tables = "mapped or valid only in UTS #46 tables after Unicode 15.0";
    static const std::map<std::pair<std::string, std::string>, std::string> left = {
        {{"look\u180eout.net", "toascii"}, newer_tables}, {{"look\u206bout.net", "toascii"}, newer_tables},
        {{"\u04c0.com", "toascii"}, newer_tables},        {{"\u2183.com", "toascii"}, newer_tables},
        {{"\U0002f868.com", "toascii"}, newer_tables},
    };
    return left;
}

TEST(UrlStandard, EveryParsingCasePasses) {
    auto data = read_standard_data("urltestdata.json");
    if (!data) GTEST_SKIP() << "no URL Standard test data in " << test::shared_data_dir().string();
    int checked = 0;
    for (const auto& test : json::elements(&*data)) {
        if (!test.is_object()) continue;  // comments
        std::string input = text_of(test, "input");
        const auto* base_text = json::string_member(test, "base");
        std::pair key{input, base_text ? std::string(*base_text) : std::string()};
        if (left_cases().contains(key)) continue;
        std::optional<Url> base;
        if (base_text) base = parse(std::string_view(*base_text));
        std::optional<Url> parsed;
        if (!base_text || base) parsed = parse(input, base ? &*base : nullptr);
        SCOPED_TRACE("input " + input + " base " + key.second);
        ++checked;
        if (json::is_true(json::member(test, "failure"))) {
            EXPECT_FALSE(parsed) << parsed->href();
            continue;
        }
        if (!parsed) {
            ADD_FAILURE() << "refused";
            continue;
        }
        for (const auto& [name, value] : components(*parsed)) {
            if (json::string_member(test, name)) {
                EXPECT_EQ(value, text_of(test, name)) << name;
            }
        }
    }
    EXPECT_GT(checked, 800);
}

TEST(UrlStandard, EveryHostCasePasses) {
    auto data = read_standard_data("toascii.json");
    if (!data) GTEST_SKIP() << "no URL Standard test data in " << test::shared_data_dir().string();
    int checked = 0;
    for (const auto& test : json::elements(&*data)) {
        if (!test.is_object()) continue;
        std::string input = text_of(test, "input");
        if (left_cases().contains({input, "toascii"})) continue;
        SCOPED_TRACE("host " + input);
        ++checked;
        auto parsed = parse("https://" + input + "/x");
        if (!json::string_member(test, "output")) {
            EXPECT_FALSE(parsed) << parsed->href();
            continue;
        }
        std::string output = text_of(test, "output");
        if (!parsed) {
            ADD_FAILURE() << "refused";
            continue;
        }
        EXPECT_EQ(parsed->host, output);
        EXPECT_EQ(parsed->href(), "https://" + output + "/x");
    }
    EXPECT_GE(checked, 80);
}

}  // namespace
}  // namespace velmor::url
