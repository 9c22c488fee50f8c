// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/write_file.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/paths.h"

namespace kestrum {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

size_t entries(const fs::path& dir) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(WriteFile, ReplaceAndCreateNew) {
    TempDir dir;
    fs::path target = dir / "a.igc";
    ASSERT_EQ(write_file_atomic(target, "one\r\n"), kWriteOk);
    EXPECT_EQ(read_file(target), "one\r\n");
    ASSERT_EQ(write_file_atomic(target, "two"), kWriteOk);
    EXPECT_EQ(read_file(target), "two");

    std::string err;
    EXPECT_EQ(write_file_atomic(target, "three", WriteMode::CreateNew, &err), kWriteExists);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(read_file(target), "two");
    EXPECT_EQ(write_file_atomic(dir / "b.igc", "new", WriteMode::CreateNew), kWriteOk);
    EXPECT_EQ(read_file(dir / "b.igc"), "new");
    EXPECT_EQ(entries(dir.path()), 2u) << "no temporary file may stay behind";
}

TEST(WriteFile, FailureLeavesTargetAndNoTemporary) {
    TempDir dir;
    // Missing folder: the temporary file cannot be made.
    std::string err;
    EXPECT_EQ(write_file_atomic(dir / "missing" / "x.igc", "x", WriteMode::Replace, &err), kWriteOpenError);
    EXPECT_FALSE(err.empty());

    // A folder in the target's place: rename fails after the data was written.
    fs::create_directory(dir / "taken");
    EXPECT_EQ(write_file_atomic(dir / "taken", "x"), kWriteRenameError);
    EXPECT_TRUE(fs::is_directory(dir / "taken"));
    EXPECT_EQ(entries(dir.path()), 1u);

    // A read-only folder (root ignores the permission, so skip it then).
    if (::geteuid() != 0) {
        fs::create_directory(dir / "ro");
        ASSERT_EQ(write_file_atomic(dir / "ro" / "k.igc", "keep"), kWriteOk);
        fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(write_file_atomic(dir / "ro" / "k.igc", "lost"), kWriteOpenError);
        fs::permissions(dir / "ro", fs::perms::owner_all);
        EXPECT_EQ(read_file(dir / "ro" / "k.igc"), "keep");
    }
}

TEST(WriteFile, NewFileHasOrdinaryPermissions) {
    TempDir dir;
    ASSERT_EQ(write_file_atomic(dir / "p.igc", "x"), kWriteOk);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "p.igc").c_str(), &st), 0);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Extending a file: its first bytes and the new tail, through a link to
// the real file (the link stays), the mode kept; asking for more bytes than
// the file has changes nothing.
TEST(WriteFile, ExtendKeepsThePrefixTheModeAndTheLink) {
    TempDir dir;
    std::string big(300000, 'a');
    for (size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('0' + i % 10);
    ASSERT_EQ(write_file_atomic(dir / "book.kml", big + "END"), kWriteOk);
    ASSERT_EQ(::chmod((dir / "book.kml").c_str(), 0604), 0);
    fs::create_symlink("book.kml", dir / "link.kml");
    ASSERT_EQ(write_file_atomic_extend(dir / "link.kml", big.size(), "NEW TAIL"), kWriteOk);
    EXPECT_TRUE(read_file(dir / "book.kml") == big + "NEW TAIL");
    EXPECT_TRUE(fs::is_symlink(dir / "link.kml"));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "book.kml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);

    std::string err;
    EXPECT_EQ(write_file_atomic_extend(dir / "book.kml", big.size() + 100, "x", &err), kWriteOpenError);
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(write_file_atomic_extend(dir / "none.kml", 0, "x", &err), kWriteOpenError);
    EXPECT_TRUE(read_file(dir / "book.kml") == big + "NEW TAIL");
    EXPECT_EQ(entries(dir.path()), 2u);
}

}  // namespace
}  // namespace kestrum
