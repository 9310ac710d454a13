/*
 * Checks the desktop entry that offers the program for mailto links, the choice of the downloads
 * folder and the escaping of notification bodies. The registration test redirects the config,
 * cache and data folders to a temporary one and reads back what was written there. The test for
 * the default handler instead works in the folders GLib reports for the process, so the
 * environment it runs in decides where its files land. The downloads cases each install their own
 * user-dirs lines before asking for the folder.
 */
#include "desktop.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/dirs.h"
#include "support/downloads.h"
#include "support/temp_dir.h"

namespace velmor::desktop {
namespace {

// Quoting happens in two layers: inside quotes a backslash goes before a dollar sign, quote or
// backslash, and then every backslash is doubled for the entry's string value. So $x becomes \\$x,
// and a single backslash becomes four. A percent sign is doubled because it would start a field
// code, but it does not call for quotes.
TEST(DesktopEntry, ExecLineQuotesThePathAsTheSpecificationRequires) {
    struct Case {
        const char* path;
        const char* exec;
    } cases[] = {
        {"/usr/bin/velmor-mail", "/usr/bin/velmor-mail %u"},
        {"/opt/My Apps/velmor-mail", "\"/opt/My Apps/velmor-mail\" %u"},
        {"/home/a/$x/\"q\"/b\\c", "\"/home/a/\\\\$x/\\\\\"q\\\\\"/b\\\\\\\\c\" %u"},
        {"/home/a/100%/velmor-mail", "/home/a/100%%/velmor-mail %u"},
    };
    for (const auto& c : cases) EXPECT_EQ(exec_line(c.path), c.exec) << c.path;
}

TEST(DesktopEntry, RegistrationWritesAValidEntryAndNoDefault) {
    test::TempDir temp;
    dirs::Override folders{temp / "config", temp / "cache", temp / "data"};
    // The result is false on success, as with an error code.
    ASSERT_FALSE(register_mailto_handler());
    auto entry = temp / "data" / "applications" / "com.tamsel.mail.desktop";
    auto text = test::read_all(entry);
    EXPECT_NE(text.find("MimeType=x-scheme-handler/mailto;\n"), std::string::npos);
    EXPECT_NE(text.find("Exec=" + exec_line(*program_path()) + "\n"), std::string::npos);
    // Registering only offers the program. Neither of the two places for a list of defaults may
    // appear, as that would take over the user's choice.
    EXPECT_FALSE(std::filesystem::exists(temp / "config" / "mimeapps.list"));
    EXPECT_FALSE(std::filesystem::exists(temp / "data" / "applications" / "mimeapps.list"));
    // Standard error is merged in so that the validator's complaints end up in the failure
    // message.
    std::string check = "desktop-file-validate '" + entry.string() + "' 2>&1";
    FILE* p = ::popen(check.c_str(), "r");
    ASSERT_TRUE(p);
    char buf[512];
    std::string out;
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int status = ::pclose(p);
    // The shell exits with 127 when it cannot find the command, which says nothing about the
    // entry.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) GTEST_SKIP() << "desktop-file-validate not installed";
    EXPECT_EQ(status, 0) << out;
    // The validator can print remarks and still exit with 0, so silence is required as well.
    EXPECT_EQ(out, "");
}

// The folder counts only if the download line names one that exists. A missing folder, or lines
// that set just the music folder, lead to the home folder.
TEST(DownloadsFolder, IsTheUsersDownloadDirElseHome) {
    test::TempDir temp;
    std::filesystem::create_directories(temp / "Saved Files");
    const std::filesystem::path home = g_get_home_dir();
    struct Case {
        std::string lines;
        std::filesystem::path expected;
    } cases[] = {
        {test::UserDirs::download_line(temp / "Saved Files"), temp / "Saved Files"},
        {test::UserDirs::download_line(temp / "gone"), home},
        {"XDG_MUSIC_DIR=\"" + (temp / "Saved Files").string() + "\"\n", home},
    };
    for (const auto& c : cases) {
        // Lives for one round, so the lines of one case are replaced before the next is asked.
        test::UserDirs dirs(c.lines);
        EXPECT_EQ(downloads_folder(), c.expected) << c.lines;
    }
}

TEST(DesktopEntry, BecomesTheDefaultMailtoHandlerInMimeapps) {
    std::filesystem::create_directories(g_get_user_config_dir());
    ASSERT_FALSE(make_default_mailto_handler());
    const auto entry = std::filesystem::path(g_get_user_data_dir()) / "applications" / desktop_file_name;
    EXPECT_TRUE(std::filesystem::exists(entry));
    const auto list = test::read_all(std::filesystem::path(g_get_user_config_dir()) / "mimeapps.list");
    const auto defaults = list.find("[Default Applications]\n");
    ASSERT_NE(defaults, std::string::npos) << list;
    // The search starts at the section heading, so a mention of the handler further up in the file
    // does not count as the default.
    EXPECT_NE(list.find("x-scheme-handler/mailto=com.tamsel.mail.desktop", defaults), std::string::npos) << list;
}

// The flag says whether the receiver reads markup. Without it, escaping would show the user
// literal entities, so the text passes unchanged.
TEST(Notifications, BodyIsEscapedOnlyWhereMarkupIsRead) {
    EXPECT_EQ(notification_body("<b>Tom & Jerry</b>", true), "&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;");
    EXPECT_EQ(notification_body("<b>Tom & Jerry</b>", false), "<b>Tom & Jerry</b>");
}

}  // namespace
}  // namespace velmor::desktop
