#include "trackfiles/igc_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace kestrum {

int igc_read_whole_file(const std::string& path, std::string& bytes, std::string& message) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        message = std::string("Error opening file: ") + std::strerror(errno);
        return -1;
    }
    int rc = 0;
    bytes.clear();
    try {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            if (bytes.size() + n > kIgcMaxFileBytes) {
                message = "Memory allocation error";
                rc = -1;
                break;
            }
            bytes.append(buf, n);
        }
        if (rc == 0 && std::ferror(f)) {
            message = std::string("IGC track log file read error: ") + std::strerror(errno);
            rc = -1;
        }
    } catch (const std::bad_alloc&) {
        message = "Memory allocation error";
        rc = -1;
    }
    std::fclose(f);
    if (rc == 0 && bytes.empty()) {
        message = "File is empty";
        rc = -1;
    }
    if (rc != 0) bytes.clear();
    return rc;
}

int igc_take_file(std::string&& bytes, RawIgcLog& raw, IgcParsed& parsed, std::string& message) {
    const int n = igc_parse(bytes, parsed);
    if (n <= 0) {
        message = igc_parse_message(n, parsed.errorLine);
        return n;
    }
    raw.text = std::move(bytes);
    raw.firstFixTime = parsed.points.front().time.seconds;
    return n;
}

int igc_read_named_file(const std::string& name, RawIgcLog& raw, IgcParsed& parsed, std::string& message) {
    if (name.size() > 256) {
        message = "File name too long";
        return -1;
    }
    std::string bytes;
    if (igc_read_whole_file(name + ".igc", bytes, message) != 0) return -1;
    const int n = igc_take_file(std::move(bytes), raw, parsed, message);
    return n > 0 ? n : -1;
}

}  // namespace kestrum
