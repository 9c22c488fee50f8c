// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/test_servers.h"

#include <cstdlib>

namespace kestrum::test {

LocalServer::LocalServer(const std::string& kind) {
    const bool ftp = kind == "ftp";
    // Started by scripts/test-servers.sh for the whole run?
    const char* port = std::getenv(ftp ? "KESTRUM_TEST_FTP_PORT" : "KESTRUM_TEST_HTTP_PORT");
    const char* root = std::getenv("KESTRUM_TEST_FTP_ROOT");
    if (port && *port && (!ftp || (root && *root))) {
        port_ = std::atoi(port);
        if (ftp) root_ = root;
        return;
    }
    // Debian's interpreter: pyftpdlib is one of its packages.
    const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const std::string script =
        std::string(KESTRUM_SOURCE_DIR) + (ftp ? "/tests/servers/ftp_server.py" : "/tests/servers/validation_server.py");
    std::vector<std::string> argv = {python, script, "--port", "0"};
    if (ftp) {
        ownRoot_ = std::make_unique<TempDir>();
        root_ = ownRoot_->path();
        argv.push_back("--root");
        argv.push_back(root_.string());
    }
    child_ = std::make_unique<ChildProcess>(argv);
    std::string line;
    if (child_->started() && child_->read_line(line, 10000) && line.rfind("PORT ", 0) == 0) {
        port_ = std::atoi(line.c_str() + 5);
        return;
    }
    whyNot_ = kind + " test server did not start (needs " + python + (ftp ? " with pyftpdlib)" : ")");
    child_.reset();
}

}  // namespace kestrum::test
