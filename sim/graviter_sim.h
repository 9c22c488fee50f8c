// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A Graviter instrument on a pseudo-terminal (38400 baud on the real
// cable): its identification, the memory dump and the owner-name writes.
// Flights are written into the memory ring one after another, oldest first,
// as the instrument records them: bit-packed records, full values where a
// delta does not reach, and a newer flight overwrites the oldest ones once
// the ring is full (their bytes stay in the free part).
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/harness.h"
#include "sim/igc_fixes.h"

namespace kestrum::sim {

struct GraviterSimFlight {
    std::vector<SimFix> fixes;
    bool positions = true;  // false: a type-2 flight, altitude and time only
};

struct GraviterSimConfig {
    std::vector<GraviterSimFlight> flights;  // oldest first
    std::string ident = "GRAVITER G-VARIO 1.30 004711 38400";  // five words
    uint32_t firstPosition = 1700;  // where the first flight is written
    bool badChecksum = false;       // the dump's XOR byte one off
    size_t truncateAfter = 0;       // the dump stops after n bytes (0: whole)
    char ack = '!';                 // answer to "T"; 0: none
};

// What a flight in the ring decodes to.
struct GraviterSimExpected {
    int64_t unixTime = 0;
    int32_t latSemicircles = 0, lonSemicircles = 0;  // what the decoder's sums give
    int32_t altitude = 0;                            // metres
    bool segmentStart = false;
};

class GraviterSim {
public:
    explicit GraviterSim(GraviterSimConfig c);
    std::string dump() const;      // "y", memory, "*", XOR, CR LF
    std::string answer(std::string_view request);
    // The points of the flights that survived in the ring, in chain order.
    const std::vector<GraviterSimExpected>& expected() const { return expected_; }
    size_t survivors() const { return survivors_; }
    bool wrapped() const { return wrapped_; }
    std::string name() const;      // memory 208..227 as written

private:
    mutable std::mutex mutex_;
    GraviterSimConfig config_;
    std::vector<uint8_t> memory_;  // positions 1697..131071
    std::vector<GraviterSimExpected> expected_;
    size_t survivors_ = 0;
    bool wrapped_ = false;
    uint8_t settings_[256] = {};
};

void install_graviter_sim(Harness& h, std::shared_ptr<GraviterSim> sim);

// kestrum-sim graviter [--bad-checksum] [--truncate=N] [--no-ack]
//   [--throttle=BAUD] [--split=N] [--drop-byte=N] [--corrupt-byte=N] [FILE.igc...]
// Each file is one flight, oldest first; without files two generated flights.
int graviter_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
