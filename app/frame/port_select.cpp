// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/port_select.h"

#include <algorithm>

#include "link/serial.h"

namespace kestrum {

namespace {
constexpr char kCaption[] = "Select COM port";
constexpr size_t kUserPortMax = 20;  // "&User select" numbers 1-20
}  // namespace

PortForm::PortForm(std::vector<std::string> ports, std::vector<std::string> simulators, const std::string& current,
                   bool autoSet)
    : Form("Set COM port"), autoSet(autoSet), listed_(ports), ports_(std::move(ports)),
      simulators_(std::move(simulators)) {
    FormField list{"port", FieldKind::Choice, "Port"};
    // A current port that is not plugged in stays selectable, so that OK
    // does not silently move to another one.
    if (!current.empty() && std::find(ports_.begin(), ports_.end(), current) == ports_.end())
        ports_.insert(ports_.begin(), current);
    list.choices = ports_;
    for (const std::string& s : simulators_) list.choices.push_back(kSimulatorPrefix + s);
    const auto it = std::find(ports_.begin(), ports_.end(), current);
    list.number = it == ports_.end() ? 0 : it - ports_.begin();
    add(std::move(list));
    add({"auto", FieldKind::Check, "Auto-switch to new available COM port", "", autoSet ? 1 : 0});
    add({"user", FieldKind::Text, "&User select", "", 0, {}, 260});
}

bool PortForm::accept(std::string& error, std::string& errorCaption) {
    errorCaption = kCaption;
    std::string user = text("user");
    user.erase(0, user.find_first_not_of(" \t"));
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
            error = "Dialog box error";
            return false;
        }
    } else if (user.front() == '/') {
        port = user;
    } else {
        if (user.find_first_not_of("0123456789") != std::string::npos || user.size() > 9) {
            error = "User port input error";
            return false;
        }
        const std::vector<std::string> listed(listed_.begin(),
                                              listed_.begin() + std::min(listed_.size(), kUserPortMax));
        port = port_from_user_text(user, listed);
        if (port.empty()) {
            error = "User port out of range (1-20)";
            return false;
        }
    }
    portName = port;
    simulator = sim;
    autoSet = number("auto") != 0;
    return true;
}

bool usable_port_name(const std::string& name) {
    if (name.size() > 1 && name.front() == '/') return true;
    return name.rfind("sim:", 0) == 0 && name.size() > 4;
}

std::string default_port_name(const std::vector<std::string>& ports) {
    return ports.empty() ? std::string(kDefaultSimulatorPort) : ports.front();
}

std::string AutoPortSelector::tick(const std::vector<std::string>& now) {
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
            if (std::find(known_.begin(), known_.end(), p) == known_.end()) {
                chosen = p;
                break;
            }
        }
    }
    known_ = now;
    return chosen;
}

}  // namespace kestrum
