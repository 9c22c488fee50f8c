// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An Ascent variometer on a pseudo-terminal (128000 baud on the real
// cable): the product reply, the flight list and each flight's track data
// in numbered blocks (1, 2, ..., the last numbered 0), one block per
// repeated request, and sector erases that count down.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/harness.h"

namespace kestrum::sim {

struct AscentSimConfig {
    std::vector<std::string> flights;   // IGC texts; log numbers from 101
    uint32_t serial = 0x0A1B2C3D;
    int hardware = 3, software = 1005;  // shown as 1.5
    int sectors = 4;                    // non-empty sectors before an erase
    bool midTransfer = false;           // the first answer comes from the middle of a transfer
    bool skipBlock = false;             // track data jumps from block 1 to 3
    bool shortProduct = false;          // a 17-byte product reply
};

class AscentSim {
public:
    explicit AscentSim(AscentSimConfig c);
    std::string answer(std::string_view request);
    int sectors() const;
    uint16_t log_number(size_t i) const { return static_cast<uint16_t>(101 + i); }

private:
    std::string block(uint8_t id, const std::vector<std::string>& payloads);
    mutable std::mutex mutex_;
    AscentSimConfig config_;
    std::vector<std::string> listPayloads_;
    std::vector<std::vector<std::string>> trackPayloads_;
    std::string current_;  // the request being answered block by block
    size_t next_ = 0;
};

void install_ascent_sim(Harness& h, std::shared_ptr<AscentSim> sim);

// kestrum-sim ascent [--sectors=N] [--throttle=BAUD] [--split=N]
//   [--drop-byte=OFFSET] [--corrupt-byte=OFFSET] [FILE.igc...]
int ascent_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
