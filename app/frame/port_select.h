// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Choosing the serial port: the "Set &COM port" form and the automatic
// switch to a newly plugged-in port (the 500 ms timer).
#include <string>
#include <vector>

#include "app/frame/form.h"

namespace kestrum {

// "Instrument port". The list shows the machine's ports, then one entry per
// built-in simulator ("Simulator: echo"); "&Other port" takes a port number
// of the list (1-20), a device path or sim:NAME and wins over the list.
class PortForm : public Form {
public:
    PortForm(std::vector<std::string> ports, std::vector<std::string> simulators, const std::string& current,
             bool autoSet);
    bool accept(std::string& error, std::string& errorCaption) override;

    // Results after accept(): a device path, or the simulator to start.
    std::string portName;
    std::string simulator;
    bool autoSet = false;

private:
    std::vector<std::string> listed_;  // the machine's ports, for numbers
    std::vector<std::string> ports_;   // what the list shows
    std::vector<std::string> simulators_;
};

constexpr char kSimulatorPrefix[] = "Simulator: ";

constexpr char kSimPortPrefix[] = "sim:";

// The simulator a machine without an instrument port starts on.
constexpr char kDefaultSimulatorPort[] = "sim:flytec";

// A port name that can exist here: a device path or a built-in simulator
// ("sim:NAME"). Names carried over from elsewhere ("COM1") or empty are not.
bool usable_port_name(const std::string& name);
// Could an instrument be behind this port? Not a machine's own UART
// (/dev/ttyS*), which answers nothing on most laptops.
bool instrument_port_likely(const std::string& port);
// The port of a fresh install (or one whose stored name cannot exist): the
// first port of the machine's list an instrument can be on, else the
// built-in Flytec simulator.
std::string default_port_name(const std::vector<std::string>& ports);

// The automatic selection. Feed it the machine's port list every tick
// (only while AutoSetPort is on, no session runs and no unsaved track log
// is held); it answers the port to switch to, or "".
class AutoPortSelector {
public:
    std::string tick(const std::vector<std::string>& now);

private:
    bool started_ = false;
    std::vector<std::string> known_;
};

}  // namespace kestrum
