// SPDX-License-Identifier: GPL-3.0-or-later
// kestrum-sim NAME [args...]: plays a named instrument on a new
// pseudo-terminal. The first line of output is the terminal's path, for the
// program's port setting; it serves until interrupted.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/registry.h"

using namespace kestrum::sim;

namespace {

void usage(FILE* out) {
    std::fprintf(out, "usage: kestrum-sim NAME [args...]\n       kestrum-sim --list\nsimulators:\n");
    for (const SimulatorEntry& e : simulators()) std::fprintf(out, "  %-12s %s\n", e.name, e.description);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        usage(stderr);
        return 2;
    }
    const std::string name = argv[1];
    if (name == "--list" || name == "--help" || name == "-h") {
        usage(stdout);
        return 0;
    }
    const SimulatorEntry* entry = find_simulator(name);
    if (!entry) {
        std::fprintf(stderr, "kestrum-sim: no simulator named \"%s\"\n", name.c_str());
        usage(stderr);
        return 2;
    }
    // Block the stop signals before any thread starts, then wait for one.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    Harness h;
    if (!h.ok()) {
        std::fprintf(stderr, "kestrum-sim: cannot open a pseudo-terminal\n");
        return 1;
    }
    std::string error;
    if (entry->setup(h, std::vector<std::string>(argv + 2, argv + argc), error) != 0) {
        std::fprintf(stderr, "kestrum-sim: %s\n", error.c_str());
        return 2;
    }
    h.start();
    std::printf("%s\n", h.port_path().c_str());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&stopSignals, &sig);
    h.stop();
    return 0;
}
