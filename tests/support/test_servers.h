// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The HTTP validation service and the FTP server the internet tests talk
// to, both on 127.0.0.1 (tests/servers/*.py). scripts/test-servers.sh starts
// them once for a whole test run and exports where they are; a test run by
// hand starts its own.
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/paths.h"
#include "tests/support/process.h"

namespace kestrum::test {

class LocalServer {
public:
    // "validation" or "ftp". port() is 0 when the server could not start
    // (python3 or pyftpdlib missing): the caller skips, saying so.
    explicit LocalServer(const std::string& kind);
    int port() const { return port_; }
    // The FTP server's root folder (user "pilot", password "s3cret word").
    const std::filesystem::path& root() const { return root_; }
    std::string why_not() const { return whyNot_; }

private:
    std::unique_ptr<ChildProcess> child_;
    std::unique_ptr<TempDir> ownRoot_;
    std::filesystem::path root_;
    int port_ = 0;
    std::string whyNot_;
};

}  // namespace kestrum::test
