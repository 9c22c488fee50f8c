// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// GPS loggers on the MediaTek (MTK) chipset, sold as Pentagram, Holux,
// i-Blue, Qstarz... Line: 38400 or 115200 baud 8N1, no flow control.
//
//   $PMTK605*31                 -> $PMTK705,release,model,...       product data
//   $PMTK182,2,7*3C             -> $PMTK182,3,7,<status decimal>    bit 1 (2) = logging on
//   $PMTK182,5*20 / ,4*21       -> $PMTK001,182,5,3 / ,4,3          logging off / on
//   $PMTK182,2,8*33             -> $PMTK182,3,8,<used bytes hex>
//   $PMTK182,7,OOOOOOOO,00000100*CS -> $PMTK182,8,OOOOOOOO,<hex bytes>  one 256-byte chunk
//   $PMTK182,6,1*3E             -> $PMTK001,182,6,3                 erase (takes seconds)
//
// Silences: a chunk of log memory may take seconds (chunkWaitMs, asked
// three times) before "the instrument fell silent"; other answers come
// within answerWaitMs.
//
// The logger talks while it logs and answers out of turn, so a read thread
// of its own collects sentences and hands the worker only the answer it
// waits for. The memory is copied whole and decoded afterwards: 64 KiB
// sectors, each a 512-byte header and records of the fields its format bit
// mask selects (see mtk_decode_log).
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/session.h"

namespace kestrum {

// The routines of ProtocolType 15 (AccessTypes 1 and 4). s.parameter 38400
// selects 38400 baud, anything else 115200.
extern const ModuleEntry kMtkModule;
int mtk_read_track(Session& s);
int mtk_erase(Session& s);

// Waits, milliseconds; tests shorten them.
struct MtkTimings {
    int productWaitMs = 1000;  // per product request
    int answerWaitMs = 500;    // status, logging switch, memory used
    // A chunk of log memory: loggers pause for seconds between chunks (flash
    // reads, Bluetooth); gpsbabel rides out a 3 s stall, mtkbabel waits 10 s.
    int chunkWaitMs = 5000;
    int pauseAfterProductMs = 500;
    int pauseMs = 300;         // between the other steps
    int eraseStepMs = 1000;    // 30 of them before "No response received"
    int finishMs = 200;        // after the read thread was told to stop
};
void set_mtk_timings(const MtkTimings& t);
MtkTimings mtk_timings();

// "$PMTK182,7,<offset>,00000100*CS\r\n".
std::string mtk_chunk_request(uint32_t offset);

// Decodes a memory image into points (first point a segment start). Returns
//   0 points decoded (possibly none),
//   kMtkBadHeader a sector header fails its checks,
//   kMtkBadRecord a data record is broken; `detail` says how: 1 runs past
//     its sector, 2 no "*", 3 checksum mismatch, 4 satellite count above 32.
// `offset` is where the failure lies. Records without a fix, or whose
// position or height is not a number a logger can hold, are skipped.
constexpr int kMtkBadHeader = -1;
constexpr int kMtkBadRecord = -2;
struct MtkDecodeError {
    int detail = 0;
    size_t offset = 0;
};
int mtk_decode_log(std::span<const uint8_t> image, std::vector<TrackPoint>& points, MtkDecodeError* error = nullptr);

}  // namespace kestrum
