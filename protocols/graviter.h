// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Graviter instruments (ProtocolType 5): 38400 8N1, no flow control; single
// letters as commands, no line end.
//
//   V              -> five words separated by blanks, CR or LF (word 2 the
//                     model, word 4 the serial number)
//   y              -> "y", the memory, "*", XOR of the memory bytes, CR LF
//   T              -> "!" then W + address (6 digits) + byte (3 digits) per byte
//
// Memory: the first byte dumped is position 1697. 1697-1699 hold a 24-bit
// big-endian pointer to the oldest flight (FFFFFF: none); 1700-131071 are a
// ring that wraps back to 1700. A flight: the pointer to the next one
// (FFFFFF ends the chain), a 10-byte header (day, month, year-2000, start
// hour and minute, a second hour and minute, type 3 = positions / 2 = none,
// record count big-endian), then bit-packed records up to the next flight.
//
// Record: bits least significant first, each record starting on a byte. A
// 10-bit flag word, 8 more flag bits when bit 9 is set; then per field a
// full value (flag bit set) or a delta, negated or subtracted when its sign
// flag is set:
//   altitude m      full 16 (bit 0), delta 3, sign bit 4
//   three fields    8/4 (bits 1, 5), 8/3 (2, 6), 6/2 (3, 7), not used
//   time of day s   full 17 (bit 8), delta 3 added
//   with bit 9:     a field 8/3 (11, 14), not used; latitude and longitude
//                   as a 32-bit float in radians (bits 12, 13) or a 7-bit
//                   delta of 1e-7 radians (signs 15, 16)
// Flag bit 17 starts a segment.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/session.h"

namespace kestrum {

// AccessTypes 1 (track) and 5 (owner name: s.extra holds it as a std::string).
extern const ModuleEntry kGraviterModule;
int graviter_read_track(Session& s);
int graviter_write_name(Session& s);

struct GraviterTimings {
    int identAttemptMs = 2000;
    int commandPauseMs = 300;  // after the identification
    int dumpSilenceMs = 2000;  // silence that ends a dump cut short
    int ackMs = 2000;          // the "!" after "T"
};
void set_graviter_timings(const GraviterTimings& t);
GraviterTimings graviter_timings();

constexpr uint32_t kGraviterFirstPosition = 1697;
constexpr uint32_t kGraviterRingStart = 1700;
constexpr uint32_t kGraviterRingEnd = 0x1FFFF;  // last position of the ring
// A whole dump: "y", the memory of positions 1697..131071, "*", XOR, CR LF.
constexpr size_t kGraviterDumpSize = 1 + (kGraviterRingEnd + 1 - kGraviterFirstPosition) + 4;

struct GraviterFlight {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    int type = 0;
    uint32_t position = 0;  // of its next pointer
    size_t firstPoint = 0, pointCount = 0;  // in GraviterDecoded::points
};
struct GraviterDecoded {
    std::vector<TrackPoint> points;
    std::vector<GraviterFlight> flights;  // chain order
};

// Decodes a received dump stream ("y" ... CR LF): 0, or a format code:
// 1 too short, 2 bad frame, 3 checksum mismatch, 4 first pointer outside
// the ring, 10 next pointer outside the ring, 11 header past the flight,
// 12-18 bad header day, month, hour, minute, second hour, second minute,
// type, 19 the chain comes back to a flight already read, 20-37 a record
// field past the flight's end (20 flags, 21 more flags, then full/delta of
// altitude 22/23, second 24/25, third 26/27, fourth 28/29, time 30/31,
// fifth 32/33, latitude 34/35, longitude 36/37).
int graviter_decode_dump(std::span<const uint8_t> stream, GraviterDecoded& out);

// The owner-name write of one character: "W000208065" for 'A' at 208.
std::string graviter_write_command(uint32_t address, uint8_t value);

}  // namespace kestrum
