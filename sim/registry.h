// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Named simulators for `kestrum-sim NAME [args...]` and for the port list of
// "Set &COM port". A simulator is a function that sets up the rules of a
// Harness; it may keep its state in lambdas captured by the rules.
#include <string>
#include <vector>

#include "sim/harness.h"

namespace kestrum::sim {

struct SimulatorEntry {
    const char* name;         // "echo", "flytec", ...
    const char* description;  // one line for --list and the port dialog
    // Sets up `h` (rules, framing, streams) from the arguments; 0 or -1 with
    // a message in `error`.
    int (*setup)(Harness& h, const std::vector<std::string>& args, std::string& error);
};

// All simulators, in the order listed in sim/registry.cpp.
const std::vector<SimulatorEntry>& simulators();
const SimulatorEntry* find_simulator(const std::string& name);

// The built-in demo instrument: answers every line with "OK <line>" and
// "$PING*HH" with "$PONG*HH". Serves as the user's try-out port.
int echo_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
