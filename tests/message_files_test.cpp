// The source pane's cut and code block, the .eml file name, and writing new files beside
// existing ones.
#include "message_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "support/printers.h"
#include "support/temp_dir.h"

namespace velmor::message_files {
namespace {

// The limit counts bytes. A source of exactly that length is shown whole and not marked as cut;
// one byte more sets the flag.
TEST(SourceText, IsCutAtACharacterStartAndDecodedWithReplacements) {
    const std::string exact(source_shown_bytes, 'a');
    EXPECT_EQ(cut_source_text(exact).text, exact);
    EXPECT_FALSE(cut_source_text(exact).cut);
    const auto one_more = cut_source_text(exact + "b");
    EXPECT_EQ(one_more.text, exact);
    EXPECT_TRUE(one_more.cut);

    // "€" (three bytes) starts two bytes before the cut and would be split by it.
    std::string straddling(source_shown_bytes - 2, 'a');
    straddling += "\xE2\x82\xAC";
    const auto cut = cut_source_text(straddling);
    EXPECT_TRUE(cut.cut);
    EXPECT_EQ(cut.text, std::string(source_shown_bytes - 2, 'a'));

    // Each of the two invalid bytes gets its own replacement character.
    EXPECT_EQ(cut_source_text("Subject: \xFF\xFEok").text, "Subject: \uFFFD\uFFFDok");
}

TEST(SourceText, BackticksCannotCloseTheCodeBlock) {
    EXPECT_EQ(source_code_block("plain"), "```\nplain\n```");
    // A zero-width space goes before the third backtick of each group of three, so a line of
    // backticks no longer reads as the closing fence. Six in a row are two groups.
    EXPECT_EQ(source_code_block("a```b``````"), "```\na``\u200B`b``\u200B```\u200B`\n```");
    EXPECT_EQ(source_code_block(""), "```\n\n```");
}

// White space at the ends is trimmed, and a blank subject falls back to "message". "/", ":" and
// "?" each become "_".
TEST(EmlFileName, FromTheSubject) {
    struct Case {
        std::string subject;
        std::string name;
    } cases[] = {
        {"", "message.eml"},
        {" \t ", "message.eml"},
        {"  Report  ", "Report.eml"},
        {"Q3/Q4: plans?", "Q3_Q4_ plans_.eml"},
        {std::string(100, 'x'), std::string(80, 'x') + ".eml"},
    };
    for (const auto& c : cases) EXPECT_EQ(eml_file_name(c.subject), c.name) << c.subject;
    // The limit of 80 counts characters, not bytes: 80 of these take 240 bytes.
    std::string wide;
    for (int i = 0; i < 90; ++i) wide += "\u4e2d";
    std::string expected;
    for (int i = 0; i < 80; ++i) expected += "\u4e2d";
    EXPECT_EQ(eml_file_name(wide), expected + ".eml");
}

TEST(NewFile, NeverReplacesAnExistingFile) {
    test::TempDir temp;
    test::write_all(temp / "mail.eml", "older");
    auto first = write_new_file(temp.path(), "mail.eml", "new bytes");
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, temp / "mail (1).eml");
    EXPECT_EQ(test::read_all(*first), "new bytes");
    EXPECT_EQ(test::read_all(temp / "mail.eml"), "older");
    // The number goes before the extension and counts up past "mail (1).eml", written above.
    EXPECT_EQ(write_new_file(temp.path(), "mail.eml", "x"), temp / "mail (2).eml");

    auto nowhere = write_new_file(temp / "missing", "mail.eml", "x");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error(), jmap::JmapError::missing("file"));
}

TEST(NewFile, AFailedWriteLeavesNoPartOfTheFile) {
    test::TempDir temp;
    ::signal(SIGXFSZ, SIG_IGN);
    // Going over this limit raises SIGXFSZ, which would end the process if it were not ignored.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    // Only the soft limit is lowered, so it can be raised again without privileges.
    small.rlim_cur = 4;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    auto written = write_new_file(temp.path(), "big.eml", "more than four bytes");
    ::setrlimit(RLIMIT_FSIZE, &before);
    // The limit covers the whole process, so it is restored before any check can leave the test.
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), jmap::JmapError::missing("file"));
    EXPECT_TRUE(std::filesystem::is_empty(temp.path()));
}

}  // namespace
}  // namespace velmor::message_files
