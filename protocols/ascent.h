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
//
// The line has no checksum, and neither has the track data: a byte the line
// damages arrives as a plausible value or an implausible one. What is caught
// (ascent_track_doubt): a field out of its range (minutes 60 or more, ten-
// thousandths 10000 or more, degrees beyond 90 or 180, a time record's
// clock or calendar out of range) and a fix that jumps from the one before
// by more than kAscentMaxClimb metres or kAscentMaxStep metres in its one
// second (a damaged high byte of the altitude moves it by 256 m or more; of
// a position by far more than any flight covers in a second). Such a flight
// is read again, up to twice: a clean copy is taken; two copies that agree
// byte for byte are the instrument's own data (a GPS glitch it stored) and
// are taken as they are; otherwise the download fails and names the fix.
// What cannot be caught: a damaged low byte that leaves the fix plausible
// (up to 255 m of altitude changed into a climb or sink below the limit, a
// position moved by metres), or a damaged record-type byte that still names
// a valid type. Reading every flight twice would catch those too, at twice
// the time; it is not done.
#include <cstdint>
#include <span>
#include <string>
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

constexpr int kAscentMaxClimb = 100;  // metres in one second, up or down
constexpr int kAscentMaxStep = 150;   // metres over the ground in one second (540 km/h)
// Why a flight's data (as decoded into `points`) looks damaged: the first
// implausible field or fix, as "fix 12 (10:00:11 UTC): altitude 1023 m after
// -792 m", or empty when nothing is implausible.
std::string ascent_track_doubt(std::span<const uint8_t> data, const std::vector<TrackPoint>& points);

}  // namespace kestrum
