/*
 * Checks three decisions made at program start: which argument is a mailto link, which log levels
 * apply, and which rendering path is chosen. The logging and rendering tests work through the
 * process environment: they set the variables, call the function under test and look at the
 * result, so the order of these steps matters.
 */
#include "startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/log.h"
#include "support/environment.h"
#include "support/temp_dir.h"

namespace velmor::startup {
namespace {

TEST(MailtoArgument, TheFirstMailtoArgumentInAnyLetterCaseIsTakenUnchanged) {
    struct Case {
        // Laid out like argv, with the program path first.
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
        // The first case has no second argument to name in the failure message, hence the size
        // check.
        EXPECT_EQ(mailto_argument(c.args), c.expected) << (c.args.size() > 1 ? c.args[1] : "");
    }
}

// Seven bytes is the length of "mailto:". What follows need not be valid UTF-8, and a shorter
// argument can't match.
TEST(MailtoArgument, TheTestLooksAtTheFirstSevenBytesOnly) {
    EXPECT_TRUE(is_mailto_argument("mailto:"));
    EXPECT_TRUE(is_mailto_argument("Mailto:\xff\xfe"));
    EXPECT_FALSE(is_mailto_argument("mailto"));
    EXPECT_FALSE(is_mailto_argument(""));
}

// The first value gives one target the debug level and the rest error, so a warning from the
// config target is off while its errors are on.
TEST(Logging, TheFilterVariableSetsTheLevelsAndWarnStandsForNoValue) {
    ::setenv(log_filter_variable, "velmor_mail::app=debug,error", 1);
    ::setenv(log_style_variable, "never", 1);
    configure_logging();
    EXPECT_TRUE(log::enabled(log::Level::debug, "velmor_mail::app"));
    EXPECT_FALSE(log::enabled(log::Level::warn, "velmor_mail::config"));
    EXPECT_TRUE(log::enabled(log::Level::error, "velmor_mail::config"));

    ::unsetenv(log_filter_variable);
    ::unsetenv(log_style_variable);
    // A second call has to replace the levels of the first.
    configure_logging();
    EXPECT_TRUE(log::enabled(log::Level::warn, "velmor_mail::app"));
    EXPECT_FALSE(log::enabled(log::Level::info, "velmor_mail::app"));
}

// Keeps an unset variable apart from an empty one, and copies the value because a later change of
// the environment may invalidate the pointer.
std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(RenderingPath, WithoutARenderNodeCairoNoGlAndSharedMemoryAreChosenUnlessTheUserChoseFirst) {
    struct Case {
        std::vector<std::string> dri;  // the files in the DRM folder; none: no folder at all
        std::optional<std::string> user_gsk;
        std::optional<std::string> gsk, gdk_debug, dmabuf;
    };
    // In the last case the user's own renderer stays and GDK_DEBUG is left unset, yet the DMA-BUF
    // variable is still set.
    const Case cases[] = {
        {{}, std::nullopt, "cairo", "gl-disable", "1"},
        {{"card0"}, std::nullopt, "cairo", "gl-disable", "1"},
        {{"card0", "renderD128"}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {{}, "gl", "gl", std::nullopt, "1"},
    };
    for (const auto& c : cases) {
        test::TempDir home;
        const auto dri = home.path() / "dri";
        // With no names the folder is not created, so that case covers an absent folder too.
        if (!c.dri.empty()) std::filesystem::create_directory(dri);
        for (const auto& name : c.dri) std::ofstream(dri / name).put('\0');
        // Naming all three variables here also undoes what the function under test writes to them,
        // at the end of each round.
        test::ScopedEnvironment env{{"GSK_RENDERER", c.user_gsk},
                                    {"GDK_DEBUG", std::nullopt},
                                    {"WEBKIT_DISABLE_DMABUF_RENDERER", std::nullopt}};
        // The table expects no renderer just in the case with a render node, so that column serves
        // for this check as well.
        EXPECT_EQ(has_render_node(dri), c.gsk == std::nullopt) << c.dri.size();
        choose_rendering_path(dri);
        EXPECT_EQ(variable("GSK_RENDERER"), c.gsk) << c.dri.size();
        EXPECT_EQ(variable("GDK_DEBUG"), c.gdk_debug) << c.dri.size();
        EXPECT_EQ(variable("WEBKIT_DISABLE_DMABUF_RENDERER"), c.dmabuf) << c.dri.size();
    }
}

}  // namespace
}  // namespace velmor::startup
