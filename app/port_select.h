#pragma once
// Choosing the serial port: the "Set &COM port" form and the automatic
// switch to a newly plugged-in port (the 500 ms timer).
#include <string>
#include <vector>

#include "app/form.h"

namespace kestrum {

// "Set COM port". The list shows the machine's ports, then one entry per
// built-in simulator ("Simulator: echo"); "&User select" takes a port number
// of the list (1-20) or a device path and wins over the list.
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
