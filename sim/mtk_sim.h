// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An MTK-chipset GPS logger (sold as Pentagram, Holux, ...) on a
// pseudo-terminal: "$PMTK" command sentences, the log memory in 64 KiB
// sectors with 512-byte headers, handed out as hexadecimal "$PMTK182,8"
// sentences of at most 2048 bytes each, followed by "$PMTK001,182,7,3".
//
// The memory is built from IGC flights: one record per fix, logged one
// flight after the other, sectors filled in order. What the logger does with
// commands it does not know it answers with "$PMTK001,<cmd>,<sub>,1"
// (unsupported), as the chip does.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/harness.h"

namespace kestrum::sim {

struct MtkSimConfig {
    std::vector<std::string> flights;  // IGC texts, logged in this order
    // Log format bits: 0 UTC, 1 valid, 2 lat, 3 lon, 4 height, 5 speed, ...,
    // 13 satellites (with 14-16 per satellite), 17 reason, 18 ms, 19 distance.
    uint32_t format = 0x3F;
    bool holux = false;          // "HOLUXGR241LOGGER" memory: 4-byte positions, 3-byte heights, no "*"
    int noFixEvery = 0;          // every n-th record logged without a fix (0 never)
    uint32_t formatChangeAt = 0; // a type-0 special record switching to formatAfter before this record (0 never)
    uint32_t formatAfter = 0;
    bool loggingOn = true;       // status word bit 1
    std::string release = "AXN_1.0-B_1.3_C01";  // product fields 1 and 2
    std::string modelId = "0001";
    int eraseMs = 200;           // how long an erase takes before its acknowledge
    int64_t silentAt = -1;       // falls silent once this many bytes went out
    int64_t usedOverride = -1;   // reported used size instead of the real one (-1 = real)
    bool wrongChunkOffset = false;  // answers chunk requests with another offset
    bool trace = false;          // every request to stderr
};

class MtkSim {
public:
    explicit MtkSim(MtkSimConfig c);
    // The memory as the logger holds it: the used part, rounded up to whole
    // sectors, unused bytes 0xFF.
    std::vector<uint8_t> image() const;
    uint32_t used_bytes() const;
    uint32_t records() const { return records_; }
    bool logging_on() const;
    bool erased() const;

private:
    friend void install_mtk_sim(Harness& h, std::shared_ptr<MtkSim> sim);
    void handle(Harness& h, std::string_view request);
    void send_chunk(Harness& h, uint32_t offset, uint32_t size);

    mutable std::mutex mutex_;
    MtkSimConfig config_;
    std::vector<uint8_t> image_;
    uint32_t used_ = 0;
    uint32_t records_ = 0;
    bool erased_ = false;
};

// The memory image of a configuration (what MtkSim holds at the start).
std::vector<uint8_t> mtk_build_image(const MtkSimConfig& c, uint32_t* usedBytes = nullptr, uint32_t* records = nullptr);

void install_mtk_sim(Harness& h, std::shared_ptr<MtkSim> sim);

// kestrum-sim mtk [--holux] [--format=HEX] [--no-fix-every=N] [--logging=0|1]
//   [--throttle=BAUD] [--split=N] [--bad-checksums=N] [--drop-byte=OFFSET]
//   [--corrupt-byte=OFFSET] [--silent-at=OFFSET] [--dump=FILE] [--trace] [FILE.igc...]
// --dump writes the memory image to FILE (for a binary decoder) and goes on.
int mtk_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
