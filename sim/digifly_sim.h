// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Digifly Air (115200 baud) or Leonardo Pro (38400 baud) on a pseudo-
// terminal, answering from a memory image: flights as 23-byte track records
// from page 0 on (never across a page end), the flight list pointing at
// them, and the two waypoint sets of 93 records a page (user on pages
// 230/231, competition on 228/229), which uploads change. It only hears
// requests sent at its own speed.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/harness.h"
#include "sim/igc_fixes.h"

namespace kestrum::sim {

struct DigiflySimWaypoint {
    std::string id;           // up to 6
    double lat = 0, lon = 0;  // degrees
    int alt = 0;              // metres
    int kind = 3;             // 1 airfield, 3 point
    std::string name;         // up to 16
};

struct DigiflySimConfig {
    bool air = true;              // Digifly Air at 115200, else Leonardo Pro at 38400
    std::string pilot = "SAM PILOT";
    std::vector<std::vector<SimFix>> flights;  // oldest first
    uint32_t firstTrackAddress = 0x000100;     // page 0, offset 256
    std::vector<DigiflySimWaypoint> userWaypoints, compWaypoints;
    std::vector<int> userSlots;   // slot of each user waypoint (default 0, 1, ...)
    int badReadAt = -1;           // memory answer n (from 0) leaves with a wrong checksum
    int silentAfterReads = -1;    // memory reads after the n-th stay unanswered
    int unacknowledgedWrites = 0;  // the first n writes get no answer
};

class DigiflySim {
public:
    explicit DigiflySim(DigiflySimConfig c);
    // The waypoint set's 186 records as the instrument now holds them.
    std::vector<std::array<uint8_t, 44>> waypoint_table(bool comp) const;
    int reads() const { return reads_.load(); }
    int noise() const { return noise_.load(); }

private:
    friend void install_digifly_sim(Harness& h, std::shared_ptr<DigiflySim> sim);
    void handle(Harness& h, std::string_view request);
    uint8_t* at(uint32_t page, uint32_t offset);

    mutable std::mutex mutex_;
    DigiflySimConfig config_;
    std::map<uint32_t, std::array<uint8_t, 4096>> pages_;
    std::string flightList_;  // hex of the list entries, latest last
    std::atomic<int> reads_{0}, noise_{0};
    int writes_ = 0;
};

void install_digifly_sim(Harness& h, std::shared_ptr<DigiflySim> sim);

// kestrum-sim digiflyair [--leonardo-pro] [--bad-read=N] [--silent-after=N]
//   [--no-write-ack=N] [--throttle] [FILE.igc...]
// --throttle paces the line to the instrument's speed. Without files one
// generated flight.
int digifly_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
