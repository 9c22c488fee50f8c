// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way every writer puts a file on disk: the whole text goes to a
// temporary file beside the target, is flushed to the disk, and is renamed
// over the target. A failure at any step removes the temporary file and
// leaves the target exactly as it was (absent, or with its old content).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrum {

enum class WriteMode {
    Replace,    // create the file or replace an existing one
    CreateNew,  // fail with kWriteExists when the target already exists
};

constexpr int kWriteOk = 0;
constexpr int kWriteOpenError = -1;   // temporary file could not be created
constexpr int kWriteError = -2;       // write or flush failed (disk full, I/O)
constexpr int kWriteRenameError = -3; // could not move the file into place
constexpr int kWriteExists = -4;      // CreateNew and the target exists

// Writes `data` to `path`. Returns kWriteOk or a negative code; when
// `sysError` is given it receives the system's text for the failure.
// The replaced file's mode is kept; a new file gets `newFileMode` (-1: 0666
// less the umask; 0600 for files that may hold a secret). A symbolic link is
// followed: its target is replaced and the link stays. File and folder are
// synced before and after the rename.
int write_file_atomic(const std::filesystem::path& path, std::string_view data,
                      WriteMode mode = WriteMode::Replace, std::string* sysError = nullptr, int newFileMode = -1);

// As write_file_atomic (Replace), but the file is made readable by its owner
// only (0600) whatever mode a replaced file had: for files that hold secrets.
int write_private_file_atomic(const std::filesystem::path& path, std::string_view data,
                              std::string* sysError = nullptr);

// Replaces `path` by its own first `keep` bytes followed by `tail`, with
// the guarantees of write_file_atomic (Replace): the old file is whole
// until the new one is renamed over it, its mode is kept. The kept bytes
// are copied inside the kernel (a reflink clone where the file system has
// one, else copy_file_range, else a plain read and write), so extending a
// large file costs about the size of the tail, not of the file.
// `keep` beyond the file's size fails with EINVAL (kWriteOpenError).
int write_file_atomic_extend(const std::filesystem::path& path, uint64_t keep, std::string_view tail,
                             std::string* sysError = nullptr);

}  // namespace kestrum
