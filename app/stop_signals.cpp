// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "app/frame/controller.h"

namespace kestrum {

namespace {

int pipeFds[2] = {-1, -1};
volatile std::sig_atomic_t received = 0;

extern "C" void on_signal(int signo) {
    received = signo;
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(signo);
    // A full pipe means a stop is pending already.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &b, 1);
    errno = saved;
}

const char* signal_name(int signo) { return signo == SIGINT ? "SIGINT" : signo == SIGTERM ? "SIGTERM" : "signal"; }

bool announced = false;

void stop_run(Controller& c, int signo, int count) {
    c.exitCode = 1;
    if (c.quitting) return;
    if (count > 1) {
        std::fprintf(stderr, "Kestrum: %s again: ending now\n", signal_name(signo));
        c.shutdown();
        return;
    }
    announce_stop_signal(c.commandRecord && c.commandRecord->job != kJobNone);
    // Whatever step is under way ends the run when it ends.
    if (c.commandRecord) c.commandRecord->exitAfterJob = 1;
    if (c.computing()) {
        c.halt_computation();  // the job's step fails and ends the run
    } else if (c.busy) {
        c.abort_transfer();  // the session ends with "Transfer aborted"
    } else {
        c.post_user_message(-1, 0);
    }
}

}  // namespace

int stop_signal_received() { return static_cast<int>(received); }

void announce_stop_signal(bool job) {
    if (announced || !received) return;
    announced = true;
    std::fprintf(stderr, "Kestrum: stopped by %s: %s\n", signal_name(received),
                 job ? "the job ends without saving anything (exit code 1)" : "the program ends");
    std::fflush(stderr);
}

void install_stop_signals(Controller& c) {
    if (pipeFds[0] >= 0) return;
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, &c);
    QObject::connect(notifier, &QSocketNotifier::activated, &c, [&c] {
        static int count = 0;
        unsigned char b = 0;
        while (::read(pipeFds[0], &b, 1) == 1) stop_run(c, b, ++count);
    });
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace kestrum
