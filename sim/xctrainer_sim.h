// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An XC Trainer or Top Navigator on a pseudo-terminal. The instrument
// sends on its own when the pilot starts a transfer on it: send_track()
// and send_waypoints() are that button (kestrum-sim presses it every few
// seconds). It logs one fix a second: a flight with gaps comes out with the
// gaps closed. Waypoint lines (Top Navigator) and frames (XC Trainer) go out
// one at a time, each after the "@@OK" of the one before; uploaded frames
// are kept.
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/harness.h"

namespace kestrum::sim {

struct XcTrainerSimConfig {
    bool topNav = false;
    bool mxp = false;
    std::vector<std::string> flights;  // the first is the one it sends
    int heightMode = 2;                // MXP: 0 pressure, 1 GPS, 2 GPS and pressure (text logs: one height)
    uint32_t serial = 0x1234;
    int utcOffsetS = 0;                // its clock runs this far ahead of UTC
    std::vector<int> badPointLines;    // point lines (counted from 0) sent unreadable
    bool noEof = false;                // the text log ends without "@EOF"
    int ackWaitMs = 2000;              // waypoints: longest wait for "@@OK"
    bool trace = false;
};

struct XcTrainerSimWaypoint {
    std::string name;  // up to 11 characters
    double lat = 0, lon = 0;
    int height = 0;
};

class XcTrainerSim {
public:
    explicit XcTrainerSim(XcTrainerSimConfig c);
    std::string log_text() const;  // what send_track() sends
    void send_track(Harness& h);
    void send_waypoints(Harness& h);
    // One waypoint transfer, on the caller's thread: every unit but the
    // last is sent (each after the "@@OK" of the one before); returns the
    // last for the caller to send ("" when the program stopped answering).
    std::string waypoint_transfer(Harness& h);
    std::vector<XcTrainerSimWaypoint> waypoints() const;  // stored, uploads included
    size_t acks() const;

private:
    friend void install_xctrainer_sim(Harness& h, std::shared_ptr<XcTrainerSim> sim);
    void take(std::string_view request);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    XcTrainerSimConfig config_;
    std::vector<XcTrainerSimWaypoint> waypoints_;
    size_t acks_ = 0;
};

void install_xctrainer_sim(Harness& h, std::shared_ptr<XcTrainerSim> sim);
std::vector<XcTrainerSimWaypoint> xctrainer_sample_waypoints();

// kestrum-sim xctrainer|topnav [--mxp] [--height-mode=0|1|2] [--utc-offset=S]
//   [--waypoints] [--every=SECONDS] [--bad-line=N] [--throttle=BAUD] [--split=N]
//   [--drop-byte=OFFSET] [--corrupt-byte=OFFSET] [--trace] [FILE.igc]
// Sends the track log (or with --waypoints the waypoint list) every few
// seconds, like a pilot pressing the transfer button.
int xctrainer_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);
int topnav_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
