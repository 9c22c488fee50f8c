// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace kestrum::test {

namespace {
int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return;
    }
    // Everything the child needs is prepared before fork.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        const std::string name = s.substr(0, s.find('='));
        bool replaced = false;
        for (const std::string& add : env)
            if (add.substr(0, add.find('=')) == name) replaced = true;
        if (!replaced) envStrings.push_back(std::move(s));
    }
    envStrings.insert(envStrings.end(), env.begin(), env.end());
    std::vector<char*> envp, args;
    for (std::string& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (std::string& s : argvCopy) args.push_back(s.data());
    args.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        ::setpgid(0, 0);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    outFd_ = out[0];
    errFd_ = err[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
}

void ChildProcess::send_signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
}

void ChildProcess::drain(int timeoutMs) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0) return;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
            (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
        } else {
            ::close(fds[i].fd);
            (i == 0 ? outFd_ : errFd_) = -1;
        }
    }
}

bool ChildProcess::read_line(std::string& line, int timeoutMs) {
    const int64_t end = now_ms() + timeoutMs;
    for (;;) {
        const size_t nl = out_.find('\n', outRead_);
        if (nl != std::string::npos) {
            line = out_.substr(outRead_, nl - outRead_);
            outRead_ = nl + 1;
            return true;
        }
        const int64_t left = end - now_ms();
        if (left <= 0 || (outFd_ < 0 && errFd_ < 0)) return false;
        if (outFd_ < 0) return false;
        drain(static_cast<int>(left));
    }
}

bool ChildProcess::wait_for_err(const std::string& text, int timeoutMs) {
    const int64_t end = now_ms() + timeoutMs;
    while (err_.find(text) == std::string::npos) {
        const int64_t left = end - now_ms();
        if (left <= 0 || errFd_ < 0) return false;
        drain(static_cast<int>(left));
    }
    return true;
}

int ChildProcess::wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    const int64_t end = now_ms() + timeoutMs;
    int status = 0;
    for (;;) {
        drain(20);
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) break;
        if (now_ms() >= end) {
            ::kill(-pid_, SIGKILL);
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return -1;
        }
    }
    pid_ = -1;
    // What is still in the pipes; bounded, as a grandchild may hold them open.
    const int64_t drainEnd = now_ms() + 2000;
    while ((outFd_ >= 0 || errFd_ >= 0) && now_ms() < drainEnd) drain(100);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string built_program(const std::string& name) { return std::string(KESTRUM_BINARY_DIR) + "/" + name; }

}  // namespace kestrum::test
