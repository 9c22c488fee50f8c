#include "core/write_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

int write_file_atomic(const std::filesystem::path& target, std::string_view data, WriteMode mode,
                      std::string* sysError, int newFileMode) {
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
    (void)::fchmod(fd, ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : fresh);

    int rc = kWriteOk;
    int err = 0;
    if (!write_all(fd, data) || ::fsync(fd) != 0) {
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

}  // namespace kestrum
