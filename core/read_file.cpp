// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace kestrum {
namespace {

const char* kind_of(mode_t m) {
    if (S_ISDIR(m)) return "a folder";
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISSOCK(m)) return "a socket";
    if (S_ISCHR(m)) return "a character device";
    if (S_ISBLK(m)) return "a block device";
    return "not a plain file";
}

// Opens `path` for reading without blocking and checks that it is a
// regular file. The descriptor (blocking again), or -1 with `message`.
int open_regular(const std::string& path, struct stat& st, std::string& message) {
    // O_NONBLOCK: opening a FIFO without a writer must not wait; the type
    // is checked on the opened file, so nothing can swap it in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        message = "Cannot open " + path + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        message = path + " is not a regular file (" + kind_of(st.st_mode) + "); nothing was read";
        ::close(fd);
        return -1;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int read_file_head(const std::string& path, size_t n, std::string& head, std::string& message) {
    head.clear();
    struct stat st {};
    const int fd = open_regular(path, st, message);
    if (fd < 0) return S_ISREG(st.st_mode) || st.st_mode == 0 ? kReadFileOpen : kReadFileNotRegular;
    head.resize(n);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, head.data() + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            message = "Read error in " + path + ": " + std::strerror(errno);
            ::close(fd);
            head.clear();
            return kReadFileRead;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    ::close(fd);
    head.resize(got);
    return kReadFileOk;
}

int read_regular_file(const std::string& path, uint64_t maxBytes, std::string& bytes, std::string& message,
                      const char* what) {
    bytes.clear();
    message.clear();
    struct stat st {};
    const int fd = open_regular(path, st, message);
    if (fd < 0) return st.st_mode != 0 && !S_ISREG(st.st_mode) ? kReadFileNotRegular : kReadFileOpen;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > maxBytes) {
        message = path + " is larger than " + std::to_string(maxBytes >> 20) + " MB: not " + what;
        ::close(fd);
        return kReadFileTooLarge;
    }
    int rc = kReadFileOk;
    try {
        bytes.resize(static_cast<size_t>(size));
        size_t got = 0;
        // The file may change size meanwhile: read until the end, within the limit.
        for (;;) {
            if (got == bytes.size()) {
                if (bytes.size() >= maxBytes) {
                    char probe;
                    const ssize_t more = ::read(fd, &probe, 1);
                    if (more > 0) rc = kReadFileTooLarge;
                    break;
                }
                bytes.resize(std::min<uint64_t>(maxBytes, bytes.size() + 65536));
            }
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                message = "Read error in " + path + ": " + std::strerror(errno);
                rc = kReadFileRead;
                break;
            }
            if (n == 0) break;
            got += static_cast<size_t>(n);
        }
        bytes.resize(got);
    } catch (const std::bad_alloc&) {
        rc = kReadFileTooLarge;
    }
    ::close(fd);
    if (rc == kReadFileTooLarge) message = path + " is larger than " + std::to_string(maxBytes >> 20) + " MB: not " + what;
    if (rc == kReadFileOk && bytes.empty()) {
        message = path + " is empty";
        rc = kReadFileEmpty;
    }
    if (rc != kReadFileOk) bytes.clear();
    return rc;
}

}  // namespace kestrum
