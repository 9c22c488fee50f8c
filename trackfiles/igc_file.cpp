// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/igc_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace kestrum {

// Opens the file, confirms it is a regular file, switches it back to blocking reads, then reads it
// in 64 KiB blocks. On every failure the bytes are left empty and an IgcFileError is returned.
int igc_read_whole_file(const std::string& path, std::string& bytes, std::string& sysError, ReadProgress* progress) {
    bytes.clear();
    // Opened without blocking and checked first: a FIFO or a device named
    // as a track file would otherwise wait forever for data.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // The open failed; errno still holds the reason.
    if (fd < 0) {
        sysError = std::strerror(errno);
        return kIgcFileOpen;
    }
    struct stat st {};
    // If fstat fails, st is still zero-filled, so S_ISDIR is false and the open error is reported.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool folder = S_ISDIR(st.st_mode);  // opens, but reading fails with EISDIR
        sysError = folder ? std::strerror(EISDIR) : "Not a regular file";
        ::close(fd);
        // A folder is reported as a read error carrying the EISDIR text; other kinds of file are
        // reported as an open error.
        return folder ? kIgcFileRead : kIgcFileOpen;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success the stream owns fd, and fclose below closes it.
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        sysError = std::strerror(errno);
        ::close(fd);
        return kIgcFileOpen;
    }
    int rc = 0;
    try {
        // One allocation for the whole file (it may grow meanwhile: the
        // limit below still holds).
        if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= kIgcMaxFileBytes)
            bytes.reserve(static_cast<size_t>(st.st_size));
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            // The limit is checked before appending, so the string never holds more than
            // kIgcMaxFileBytes. A file that grows past the limit while it is being read is also
            // refused.
            if (bytes.size() + n > kIgcMaxFileBytes) {
                rc = kIgcFileNoMemory;
                break;
            }
            bytes.append(buf, n);
            // A stop request is reported as kIgcFileRead with an empty sysError, which lets
            // callers tell it apart from a system error.
            if (read_tick(progress, bytes.size())) {
                sysError.clear();
                rc = kIgcFileRead;
                break;
            }
        }
        // fread returning 0 means either end of file or an error; ferror tells which.
        if (rc == 0 && std::ferror(f)) {
            sysError = std::strerror(errno);
            rc = kIgcFileRead;
        }
    } catch (const std::bad_alloc&) {
        rc = kIgcFileNoMemory;
    }
    std::fclose(f);
    // Zero bytes read with no error means the file is empty.
    if (rc == 0 && bytes.empty()) rc = kIgcFileEmpty;
    if (rc != 0) bytes.clear();
    return rc;
}

int igc_take_file(std::string&& bytes, RawIgcLog& raw, IgcParsed& parsed, std::string& message,
                  ReadProgress* progress) {
    // Parses first, so raw keeps its previous contents when parsing fails.
    const int n = igc_parse(bytes, parsed, progress);
    if (n <= 0) {
        message = igc_parse_message(n, parsed.errorLine);
        return n;
    }
    raw.text = std::move(bytes);
    // On success n is the size of points, so a count above zero guarantees there is a first
    // position here.
    raw.firstFixTime = parsed.points.front().time.seconds;
    return n;
}

// The 4095-byte limit covers the name plus ".igc". For example, a name of 4092 characters gives
// 4096 and is refused.
int igc_read_named_file(const std::string& name, RawIgcLog& raw, IgcParsed& parsed, std::string& message) {
    // Linux's PATH_MAX - 1 for the whole path with ".igc".
    if (name.size() + 4 > 4095) {
        message = "Path too long";
        return -1;
    }
    std::string bytes, sysError;
    switch (igc_read_whole_file(name + ".igc", bytes, sysError)) {
        case 0: break;
        case kIgcFileOpen: message = "Error opening file: " + sysError; return -1;
        case kIgcFileEmpty: message = "File is empty"; return -1;
        case kIgcFileNoMemory: message = "Memory allocation error"; return -1;
        // kIgcFileRead and any other code end up here.
        default: message = "IGC track log file read error: " + sysError; return -1;
    }
    const int n = igc_take_file(std::move(bytes), raw, parsed, message);
    // Every parse failure code is collapsed into -1 for the command line.
    return n > 0 ? n : -1;
}

}  // namespace kestrum
