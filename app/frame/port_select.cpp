// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/port_select.h"

#include <algorithm>
#include <cstring>

#include "link/serial.h"

namespace kestrum {

namespace {
constexpr char kCaption[] = "Instrument port";
constexpr size_t kUserPortMax = 20;  // "Other port" numbers 1-20
}  // namespace

// listed_ copies ports before ports_ moves from it; this works only because members initialize in
// declaration order (listed_ before ports_), so reordering those members would leave listed_
// empty.
PortForm::PortForm(std::vector<std::string> ports, std::vector<std::string> simulators, const std::string& current,
                   bool autoSet)
    : Form("Instrument port"), autoSet(autoSet), listed_(ports), ports_(std::move(ports)),
      simulators_(std::move(simulators)) {
    FormField list{"port", FieldKind::Choice, "Port"};
    // A current port that is not plugged in stays selectable, so that OK
    // does not silently move to another one. A simulator in use is listed
    // once, as its simulator.
    const bool currentSim = current.rfind(kSimPortPrefix, 0) == 0;
    // The unplugged current port goes first in the list, so it gets index 0.
    if (!current.empty() && !currentSim && std::find(ports_.begin(), ports_.end(), current) == ports_.end())
        ports_.insert(ports_.begin(), current);
    list.choices = ports_;
    // The choices are the ports followed by the prefixed simulators, so a simulator's index is
    // ports_.size() plus its position.
    for (const std::string& s : simulators_) list.choices.push_back(kSimulatorPrefix + s);
    const auto it = std::find(ports_.begin(), ports_.end(), current);
    // When current is not a listed port (empty, or a simulator), the first entry starts selected.
    list.number = it == ports_.end() ? 0 : it - ports_.begin();
    if (currentSim) {
        const auto sim = std::find(simulators_.begin(), simulators_.end(), current.substr(std::strlen(kSimPortPrefix)));
        // For example, with ports_ {a, b} and simulators {echo, flytec}, current "sim:flytec"
        // selects index 3.
        if (sim != simulators_.end()) list.number = static_cast<int64_t>(ports_.size()) + (sim - simulators_.begin());
    }
    add(std::move(list));
    add({"auto", FieldKind::Check, "Switch to a port when one is plugged in", "", autoSet ? 1 : 0});
    add({"user", FieldKind::Text, "&Other port (device path, list number, or sim:NAME)", "", 0, {}, 260});
}

bool PortForm::accept(std::string& error, std::string& errorCaption) {
    // The caption is set first, so every error below carries it.
    errorCaption = kCaption;
    std::string user = text("user");
    user.erase(0, user.find_first_not_of(" \t"));
    // When the text is all blanks, find_last_not_of gives npos, npos + 1 wraps to 0, and the
    // string stays empty.
    user.erase(user.find_last_not_of(" \t") + 1);
    std::string port, sim;
    if (user.empty()) {
        const int64_t i = number("port");
        const int64_t nPorts = static_cast<int64_t>(ports_.size());
        if (i >= 0 && i < nPorts) {
            port = ports_[static_cast<size_t>(i)];
        } else if (i >= nPorts && i < nPorts + static_cast<int64_t>(simulators_.size())) {
            sim = simulators_[static_cast<size_t>(i - nPorts)];
        } else {
            // An index that falls in neither the port range nor the simulator range.
            error = "Dialog box error";
            return false;
        }
    } else if (user.front() == '/') {
        // Any text starting with '/' is taken as a device path as it stands.
        port = user;
    } else if (user.rfind(kSimPortPrefix, 0) == 0) {
        // "sim:garmin", as /COM= takes it.
        const std::string name = user.substr(std::strlen(kSimPortPrefix));
        if (std::find(simulators_.begin(), simulators_.end(), name) == simulators_.end()) {
            error = "There is no simulator named \"" + name + "\". The simulators are:";
            for (const std::string& s : simulators_) error += " sim:" + s;
            return false;
        }
        sim = name;
    } else {
        // Only digits are accepted, and at most nine of them.
        if (user.find_first_not_of("0123456789") != std::string::npos || user.size() > 9) {
            error = "\"" + user + "\" is not a port: type a device path (/dev/ttyUSB0), a number of the list, or "
                    "sim:NAME for a built-in simulator.";
            return false;
        }
        // Numbers reach only the machine's first 20 ports, and never the unplugged current port
        // that was inserted into ports_.
        const std::vector<std::string> listed(listed_.begin(),
                                              listed_.begin() + std::min(listed_.size(), kUserPortMax));
        port = port_from_user_text(user, listed);
        if (port.empty()) {
            error = "There is no port " + user + " in the list: give a number from 1 to " +
                    std::to_string(std::min(listed_.size(), kUserPortMax)) + ", or a device path.";
            // With no machine ports at all, this message replaces the one above.
            if (listed_.empty()) error = "No serial port is plugged in: type a device path, or sim:NAME.";
            return false;
        }
    }
    portName = port;
    simulator = sim;
    // Results are written only on success, so a rejected form leaves portName, simulator and
    // autoSet as they were.
    autoSet = number("auto") != 0;
    return true;
}

bool usable_port_name(const std::string& name) {
    if (name.size() > 1 && name.front() == '/') return true;
    // '/' alone is not a path, and "sim:" needs at least one name character after its four.
    return name.rfind(kSimPortPrefix, 0) == 0 && name.size() > 4;
}

bool instrument_port_likely(const std::string& port) {
    // Flight instruments come on USB (serial adapters, ACM) or Bluetooth; a
    // laptop's own UART (/dev/ttyS0) has nothing behind it.
    return port.rfind("/dev/ttyS", 0) != 0;
}

std::string default_port_name(const std::vector<std::string>& ports) {
    for (const std::string& p : ports)
        if (instrument_port_likely(p)) return p;
    // When the machine lists no such port, the default simulator is used.
    return kDefaultSimulatorPort;
}

std::string AutoPortSelector::tick(const std::vector<std::string>& now) {
    // The first tick only records a baseline, so ports already present at start never cause a
    // switch.
    if (!started_) {
        started_ = true;
        known_ = now;
        return {};
    }
    std::string chosen;
    if (known_.empty()) {
        // Nothing was plugged in: take the newest-looking port (last in
        // list order, i.e. the highest number).
        if (!now.empty()) chosen = now.back();
    } else {
        for (const std::string& p : now) {
            // The first port that was not in the previous list wins, and unplugging a port never
            // selects anything.
            if (std::find(known_.begin(), known_.end(), p) == known_.end()) {
                chosen = p;
                break;
            }
        }
    }
    // The baseline moves on every tick, so a port is new only on the tick it first appears.
    known_ = now;
    return chosen;
}

}  // namespace kestrum
