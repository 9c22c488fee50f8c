// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The notify channel's other end for the command-line tests: a Unix
// datagram socket bound where /NOTIFY= names it.
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrum::test {

struct NotifyListener {
    int fd = -1;
    std::string path;
    explicit NotifyListener(const std::filesystem::path& p) : path(p.string()) {
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~NotifyListener() { ::close(fd); }
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    // Everything queued so far, without waiting.
    std::vector<std::string> received() {
        std::vector<std::string> out;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n < 0) break;
            out.emplace_back(buf, static_cast<size_t>(n));
        }
        return out;
    }

    // Reads until a datagram holds `text` (true), or `guardMs` passed
    // without one (a guard against a hang only).
    bool wait_for(const std::string& text, int guardMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(guardMs);
        timeval tv{0, 100000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[65536];
        while (std::chrono::steady_clock::now() < end) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0 && std::string(buf, static_cast<size_t>(n)).find(text) != std::string::npos) return true;
        }
        return false;
    }
};

}  // namespace kestrum::test
