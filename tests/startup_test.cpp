#include "startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "platform/log.h"

namespace velmor::startup {
namespace {

TEST(MailtoArgument, TheFirstMailtoArgumentInAnyLetterCaseIsTakenUnchanged) {
    struct Case {
        std::vector<const char*> args;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"velmor-mail"}, std::nullopt},
        {{"velmor-mail", "--verbose", "mailto:ann@example.test"}, "mailto:ann@example.test"},
        {{"velmor-mail", "MAILTO:Ann@Example.Test?subject=Hi "}, "MAILTO:Ann@Example.Test?subject=Hi "},
        {{"velmor-mail", "MaIlTo:", "mailto:second@example.test"}, "MaIlTo:"},
        // The program path never counts, even when it looks like a link.
        {{"mailto:program", "x"}, std::nullopt},
        {{"velmor-mail", "mailto", " mailto:a@b", "mail:to", "https://x"}, std::nullopt},
        // Only ASCII letters fold: a dotless capital I is not "i".
        {{"velmor-mail", "MA\xc4\xb0LTO:x"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mailto_argument(c.args), c.expected) << (c.args.size() > 1 ? c.args[1] : "");
    }
}

TEST(MailtoArgument, TheTestLooksAtTheFirstSevenBytesOnly) {
    EXPECT_TRUE(is_mailto_argument("mailto:"));
    EXPECT_TRUE(is_mailto_argument("Mailto:\xff\xfe"));
    EXPECT_FALSE(is_mailto_argument("mailto"));
    EXPECT_FALSE(is_mailto_argument(""));
}

TEST(Logging, TheFilterVariableSetsTheLevelsAndWarnStandsForNoValue) {
    ::setenv(log_filter_variable, "velmor_mail::app=debug,error", 1);
    ::setenv(log_style_variable, "never", 1);
    configure_logging();
    EXPECT_TRUE(log::enabled(log::Level::debug, "velmor_mail::app"));
    EXPECT_FALSE(log::enabled(log::Level::warn, "velmor_mail::config"));
    EXPECT_TRUE(log::enabled(log::Level::error, "velmor_mail::config"));

    ::unsetenv(log_filter_variable);
    ::unsetenv(log_style_variable);
    configure_logging();
    EXPECT_TRUE(log::enabled(log::Level::warn, "velmor_mail::app"));
    EXPECT_FALSE(log::enabled(log::Level::info, "velmor_mail::app"));
}

}  // namespace
}  // namespace velmor::startup
