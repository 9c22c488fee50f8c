// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/paths.h"

namespace kestrum {
namespace {

// What every reader of a user-named file meets: a FIFO (which a plain open
// would wait on for ever), a device, a folder, a missing or empty file, one
// too large. Each is refused at once with a sentence naming the file and
// the reason; "%p" stands for the path.
TEST(ReadRegularFile, RefusesWhatIsNoFileAndSaysWhy) {
    test::TempDir dir;
    const std::string fifo = (dir / "fifo.wpt").string(), empty = (dir / "empty.wpt").string(),
                      big = (dir / "big.wpt").string(), good = (dir / "good.wpt").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(empty).flush();
    std::ofstream(big) << std::string(3u << 20, 'x');
    std::ofstream(good) << "OziExplorer Waypoint File Version 1.1\r\n";
    struct Case {
        std::string path;
        int rc;
        std::string message;
    };
    const Case cases[] = {
        {good, kReadFileOk, ""},
        {fifo, kReadFileNotRegular, "%p is not a regular file (a FIFO); nothing was read"},
        {"/dev/null", kReadFileNotRegular, "%p is not a regular file (a character device); nothing was read"},
        {dir.path().string(), kReadFileNotRegular, "%p is not a regular file (a folder); nothing was read"},
        {(dir / "missing.wpt").string(), kReadFileOpen, "Cannot open %p: No such file or directory"},
        {empty, kReadFileEmpty, "%p is empty"},
        {big, kReadFileTooLarge, "%p is larger than 2 MB: not a waypoint file"},
    };
    for (const Case& c : cases) {
        std::string bytes, message;
        EXPECT_EQ(read_regular_file(c.path, 2u << 20, bytes, message, "a waypoint file"), c.rc) << c.path;
        std::string expected = c.message;
        if (const size_t at = expected.find("%p"); at != std::string::npos) expected.replace(at, 2, c.path);
        EXPECT_EQ(message, expected);
        EXPECT_EQ(bytes.empty(), c.rc != kReadFileOk) << c.path;
        // The head of a file (for recognising its format) is checked the same way.
        std::string head;
        const int headRc = read_file_head(c.path, 16, head, message);
        EXPECT_EQ(headRc == kReadFileOk, c.rc == kReadFileOk || c.rc == kReadFileEmpty || c.rc == kReadFileTooLarge)
            << c.path;
    }
}

}  // namespace
}  // namespace kestrum
