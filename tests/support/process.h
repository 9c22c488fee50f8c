// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Runs one of the project's programs as a child process (the real binary,
// as a user or a calling script runs it), with its output captured and
// every wait bounded so that a hanging child fails the test instead of
// hanging it.
#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrum::test {

class ChildProcess {
public:
    // argv[0] is the program's path. `env` entries "NAME=value" are added
    // to (or replace in) this process's environment.
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ~ChildProcess();  // kills a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // Sends `sig` to the child (not its group): what kill(1) or a service
    // manager does.
    void send_signal(int sig);
    // The next line of standard output, without its end; false on EOF or
    // when `timeoutMs` passes.
    bool read_line(std::string& line, int timeoutMs);
    // Reads until standard error holds `text`; false on EOF or when
    // `timeoutMs` passes.
    bool wait_for_err(const std::string& text, int timeoutMs);
    // Waits for the exit; the exit code, or -1 after `timeoutMs` (the child
    // is then killed) or when it died of a signal.
    int wait(int timeoutMs);
    // Everything the child wrote to standard output / error so far (after wait()).
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

private:
    void drain(int timeoutMs);
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_, err_;
    size_t outRead_ = 0;  // how much of out_ read_line has consumed
};

// A program built beside the tests (build folder), e.g. "kestrum".
std::string built_program(const std::string& name);

}  // namespace kestrum::test
