// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The Ascent variometer: a binary request/answer protocol at 128000 baud
// (8N1, no flow control; the rate termios lacks goes through termios2).
//
//   0x01              -> 18-byte product reply (0x02, serial, versions, used sectors)
//   0x03 0x05         -> the next flight list block (85 bytes: ID 5, block, count, 81-byte entry)
//   0x03 0x03 LL LL   -> the next track data block of log LLLL (259 bytes: ID 4, block, count, 255 bytes)
//   0x03 0x02         -> erases one sector; answered by a product reply
//
// Blocks of a transfer are numbered 1, 2, ... and the last 0; each further
// block is asked for by repeating the request. Multi-byte values are
// big-endian. Track data: a 9-byte flash header, then 7-byte time records
// (0xFE) and 13-byte location records (0xF8..0xFB, hemispheres in bits 0
// and 1), one location a second from the first time record.
#include <cstdint>
#include <span>
#include <vector>

#include "link/session.h"

namespace kestrum {

// The routines of ProtocolType 19 (AccessTypes 1, 4, 9).
extern const ModuleEntry kAscentModule;
int ascent_read_track(Session& s);
int ascent_track_list(Session& s);
int ascent_erase(Session& s);

struct AscentTimings {
    int replySilenceMs = 200;  // silence that ends a product reply
    int blockSilenceMs = 5000; // silence inside a block transfer
    int afterProductMs = 500;
};
void set_ascent_timings(const AscentTimings& t);
AscentTimings ascent_timings();

// A flight's joined track data into points. 0, or the failure:
// 1 "Incomplete Log data flash header", 2 "Bad Log data flash header type",
// 3 "Bad flight number in Log data flash header", 4 "Truncated time record",
// 5 "Truncated location record", 6 "Bad Log data record type".
int ascent_decode_track(std::span<const uint8_t> data, uint16_t logNumber, std::vector<TrackPoint>& points);
const char* ascent_decode_message(int code);

}  // namespace kestrum
