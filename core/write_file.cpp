// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/write_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace kestrum {
namespace {

void set_error(std::string* out, int err) {
    if (out) *out = std::strerror(err);
}

// umask() can only be read by setting it, which races with other threads;
// the kernel reports it in /proc/self/status instead.
mode_t current_umask() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 022;
    char line[128];
    unsigned mask = 022;
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "Umask: %o", &mask) == 1) break;
    }
    std::fclose(f);
    return static_cast<mode_t>(mask);
}

// Writes all of `data`, retrying short writes and EINTR.
bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Where a save really goes: a symbolic link (a dotfiles checkout, say) is
// followed to its target, so the link stays a link and the temporary file
// is made beside the target, on the target's file system.
std::filesystem::path resolve_links(std::filesystem::path p) {
    namespace fs = std::filesystem;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code ec;
        if (!fs::is_symlink(p, ec)) break;
        const fs::path target = fs::read_symlink(p, ec);
        if (ec) break;
        p = target.is_absolute() ? target : p.parent_path() / target;
    }
    return p;
}

void sync_folder(const std::filesystem::path& path) {
    const int dfd = ::open(path.has_parent_path() ? path.parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
}

// Copies bytes [0, keep) of `from` to the start of `to` (both at offset 0).
// Tries a clone of the whole file cut back to `keep`, then copy_file_range,
// then read/write; false with errno set when the copy failed.
bool copy_prefix(int from, int to, uint64_t keep) {
    if (keep == 0) return true;
    // A reflink clone shares the blocks: no data moves at all (btrfs, XFS).
    if (::ioctl(to, FICLONE, from) == 0) {
        if (::ftruncate(to, static_cast<off_t>(keep)) == 0 && ::lseek(to, static_cast<off_t>(keep), SEEK_SET) >= 0)
            return true;
        const int err = errno;
        (void)::ftruncate(to, 0);
        (void)::lseek(to, 0, SEEK_SET);
        errno = err;
        return false;
    }
    // copy_file_range: the kernel copies page to page (or the server does,
    // on NFS), without the bytes passing through this process.
    off_t in = 0;
    bool kernelCopy = true;
    while (static_cast<uint64_t>(in) < keep) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(keep - static_cast<uint64_t>(in), 1u << 30));
        const ssize_t n = ::copy_file_range(from, &in, to, nullptr, want, 0);
        if (n > 0) continue;
        if (n == 0) {
            errno = EIO;  // the file shrank under us
            return false;
        }
        if (errno == EINTR) continue;
        // Not offered here (old kernel, a file system or pair of them
        // without it): fall back to a plain copy, from where it stopped.
        if (errno == ENOSYS || errno == EXDEV || errno == EOPNOTSUPP || errno == EINVAL) {
            kernelCopy = false;
            break;
        }
        return false;
    }
    if (kernelCopy) return true;
    std::vector<char> buf(1u << 20);
    while (static_cast<uint64_t>(in) < keep) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(keep - static_cast<uint64_t>(in), buf.size()));
        const ssize_t n = ::pread(from, buf.data(), want, in);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        if (!write_all(to, std::string_view(buf.data(), static_cast<size_t>(n)))) return false;
        in += n;
    }
    return true;
}

// The common frame of every save: a temporary file beside the target with
// the target's mode, filled by `fill` (false with errno set on failure),
// synced and renamed into place; the temporary file is removed on failure.
int commit_via_temporary(const std::filesystem::path& target, WriteMode mode, std::string* sysError, int newFileMode,
                         const std::function<bool(int fd)>& fill, bool keepOldMode = true) {
    namespace fs = std::filesystem;
    if (target.empty() || !target.has_filename()) {
        set_error(sysError, EINVAL);
        return kWriteOpenError;
    }
    const fs::path path = resolve_links(target);
    // mkstemp needs a writable template: "<dir>/.<name>.XXXXXX", same folder
    // so that the rename cannot cross file systems.
    // (Built by append: GCC 12 at -O3 warns falsely on "." + string + "...".)
    std::string name(1, '.');
    name.append(path.filename().string()).append(".XXXXXX");
    std::string buf = (path.parent_path() / name).string();
    int fd = ::mkstemp(buf.data());
    if (fd < 0) {
        set_error(sysError, errno);
        return kWriteOpenError;
    }
    // mkstemp makes the file 0600; a saved track is an ordinary user file:
    // keep the mode of the file it replaces, else 0666 less the umask.
    // A file that holds a secret is made with newFileMode (0600).
    struct stat old {};
    const mode_t fresh = newFileMode >= 0 ? static_cast<mode_t>(newFileMode) : (0666 & ~current_umask());
    (void)::fchmod(fd, keepOldMode && ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : fresh);

    int rc = kWriteOk;
    int err = 0;
    if (!fill(fd) || ::fsync(fd) != 0) {
        err = errno;
        rc = kWriteError;
    }
    if (::close(fd) != 0 && rc == kWriteOk) {
        err = errno;
        rc = kWriteError;
    }
    if (rc == kWriteOk) {
        sync_folder(path);  // the folder as it was, before the entry changes
        if (mode == WriteMode::CreateNew) {
            // RENAME_NOREPLACE fails with EEXIST instead of replacing: no
            // window in which another writer's file could be overwritten.
            // File systems without it (some FUSE, old kernels) get the
            // check-then-rename form.
            int r = ::renameat2(AT_FDCWD, buf.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
            if (r != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP)) {
                std::error_code ec;
                if (fs::exists(path, ec)) {
                    errno = EEXIST;
                } else {
                    r = ::rename(buf.c_str(), path.c_str());
                }
            }
            if (r != 0) {
                err = errno;
                rc = err == EEXIST ? kWriteExists : kWriteRenameError;
            }
        } else if (::rename(buf.c_str(), path.c_str()) != 0) {
            err = errno;
            rc = kWriteRenameError;
        }
    }
    if (rc != kWriteOk) {
        ::unlink(buf.c_str());
        set_error(sysError, err);
        return rc;
    }
    // Make the new directory entry durable as well.
    sync_folder(path);
    return kWriteOk;
}

}  // namespace

int write_file_atomic(const std::filesystem::path& target, std::string_view data, WriteMode mode,
                      std::string* sysError, int newFileMode) {
    return commit_via_temporary(target, mode, sysError, newFileMode, [&](int fd) { return write_all(fd, data); });
}

int write_private_file_atomic(const std::filesystem::path& target, std::string_view data, std::string* sysError) {
    return commit_via_temporary(target, WriteMode::Replace, sysError, 0600,
                                [&](int fd) { return write_all(fd, data); }, false);
}

int write_file_atomic_extend(const std::filesystem::path& target, uint64_t keep, std::string_view tail,
                             std::string* sysError) {
    const std::filesystem::path path = resolve_links(target);
    const int old = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (old < 0) {
        set_error(sysError, errno);
        return kWriteOpenError;
    }
    struct stat st {};
    if (::fstat(old, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) < keep) {
        ::close(old);
        set_error(sysError, EINVAL);
        return kWriteOpenError;
    }
    const int rc = commit_via_temporary(path, WriteMode::Replace, sysError, -1,
                                        [&](int fd) { return copy_prefix(old, fd, keep) && write_all(fd, tail); });
    ::close(old);
    return rc;
}

}  // namespace kestrum
