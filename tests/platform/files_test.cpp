/*
 * Checks that a file is read whole or not at all: beyond the byte limit the result is a failure
 * with no bytes rather than a shortened text. It also checks that a missing file and an unreadable
 * one give different errors.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velmor::files {
namespace {

TEST(Files, ReadFileTakesWholeFilesUpToTheLimit) {
    test::TempDir dir;
    struct Case {
        std::size_t size;
        std::size_t max_bytes;
        bool ok;
    };
    for (const Case& c : {Case{0, 0, true}, Case{5, 5, true}, Case{6, 5, false}, Case{300000, 300000, true},
                          Case{300001, 300000, false}}) {
        SCOPED_TRACE(c.size);
        std::string bytes(c.size, '\0');
        // The repeating alphabet makes a lost or misplaced block visible, which equal bytes would
        // hide.
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
        test::write_all(dir / "file", bytes);
        auto read = read_file(dir / "file", c.max_bytes);
        EXPECT_EQ(read.ok, c.ok);
        EXPECT_EQ(read.bytes, c.ok ? bytes : std::string());
    }
}

TEST(Files, ReadFileReadsPastASizeOfNothingAndTellsMissingFromUnreadable) {
    // Kernel files report a size of 0 and still have content.
    auto status = read_file("/proc/self/status", 1 << 20);
    ASSERT_TRUE(status.ok);
    EXPECT_NE(status.bytes.find("Name:"), std::string::npos);
    // The limit has to apply to the bytes actually read, since the reported size of 0 would pass
    // it.
    EXPECT_FALSE(read_file("/proc/self/status", 4).ok);

    test::TempDir dir;
    auto missing = read_file(dir / "missing", 10);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, ReadError::not_found);
    // A directory exists, so the error must be unreadable and not not_found.
    auto folder = read_file(dir.path(), 10);
    EXPECT_FALSE(folder.ok);
    EXPECT_EQ(folder.error, ReadError::unreadable);
}

}  // namespace
}  // namespace velmor::files
