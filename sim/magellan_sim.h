// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Magellan receiver (SporTrak, Meridian, GPS 315/320, ...) on a
// pseudo-terminal: "$PMGN" sentences for the version, the track log and the
// waypoints, and waypoint uploads, which it keeps and hands out again.
//
// Like the receiver it answers "$PMGNCMD,HANDON" by acknowledging every
// sentence it receives with "$PMGNCSM,<checksum>" and by waiting (a
// little) for the client's acknowledge after every sentence it sends, until
// "$PMGNCMD,HANDOFF"; it changes nothing on "$PMGNCMD,BAUD,n" but says it
// did, since a pty has no line speed to change. Transfers run on a thread of
// their own so that "$PMGNCMD,STOP" and acknowledges arrive while it sends.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/harness.h"

namespace kestrum::sim {

struct MagellanSimConfig {
    int model = 30;                  // model number of "$PMGNVER"
    std::string version = "2.05";    // software version
    std::string description = "MAGELLAN SPORTRAK";
    std::vector<std::string> flights;  // IGC texts: the track log, one after the other
    // Stored waypoints as sentence bodies without "$" and checksum ("PMGNWPL,...").
    std::vector<std::string> waypoints;
    bool feet = false;               // track altitudes in feet
    int noFixEvery = 0;              // every n-th track point with status "V"
    bool noEnd = false;              // transfers end without "$PMGNCMD,END" (the client must notice the silence)
    int64_t silentAt = -1;           // falls silent once this many bytes went out
    int ackWaitMs = 1000;            // handshake: longest wait for the client's acknowledge
    bool handshakeOn = false;        // left with the handshake on (another program's "$PMGNCMD,HANDON")
    bool trace = false;              // every request to stderr
};

class MagellanSim {
public:
    explicit MagellanSim(MagellanSimConfig c) : config_(std::move(c)), handshake_(config_.handshakeOn) {}
    MagellanSimConfig config() const;
    std::vector<std::string> waypoints() const;  // as stored, uploads included
    bool handshake() const;

private:
    friend void install_magellan_sim(Harness& h, std::shared_ptr<MagellanSim> sim);
    void handle(Harness& h, std::string_view request);
    void transfer(Harness& h, std::vector<std::string> bodies);
    bool falls_silent(Harness& h);

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    MagellanSimConfig config_;
    bool handshake_ = false;
    bool stop_ = false;       // "$PMGNCMD,STOP" during a transfer
    uint64_t acks_ = 0;       // acknowledges received
};

void install_magellan_sim(Harness& h, std::shared_ptr<MagellanSim> sim);

// The "$PMGNTRK" bodies of an IGC text (positions to the thousandth of a
// minute, as the receiver logs them).
std::vector<std::string> magellan_track_bodies(const std::string& igc, bool feet = false, int noFixEvery = 0);
std::vector<std::string> magellan_sample_waypoints();

// kestrum-sim magellan [--model=N] [--version=V] [--feet] [--no-fix-every=N]
//   [--no-end] [--throttle=BAUD] [--split=N] [--bad-checksums=N]
//   [--drop-byte=OFFSET] [--corrupt-byte=OFFSET] [--silent-at=OFFSET] [--trace] [FILE.igc...]
int magellan_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
