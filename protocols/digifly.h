// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Digifly Air (115200 baud) and Leonardo Pro (38400 baud), read as memory.
// 8N1, no flow control; NMEA framing with the XOR checksum.
//
//   $PDGFVID*4E                       -> $PDGFVID,model,version,serial,pilot*CS
//   $PDGFFLL*53                       -> $PDGFFLL,count,<14 bytes per flight as hex>*CS LF
//   $PDGFRMM,mode,page,offset,length*CS  -> $PDGFRMM,<bytes as hex>*CS LF
//   $PDGFWMM,1,page,offset,length,<hex>*CS  -> $PDGFWMM*42 CR LF
//
// Addresses: 24 bits, page (top 8) and offset (low 16); pages of 4096 bytes.
// Flight list entry: start time u32 LE (seconds since 1980-01-06), start
// address 24-bit BE, end time, end address (the byte after the last record).
// Track record, 23 bytes (mode 2): flags (bit 0 a new segment), time u32 LE,
// latitude and longitude float32 LE radians, pressure altitude i16 BE m,
// 6 unused bytes, GPS altitude i16 BE m. Records never straddle a page: when
// one does not fit before the page end, the next starts at offset 0 of the
// next page.
// Waypoint record, 44 bytes (mode 1): ID(6, blank-padded; 0xFF first = an
// empty slot), latitude and longitude float32 LE radians, altitude i16 LE m,
// kind (1 airfield, 3 point), name(16, blank-padded), 11 zero bytes. Two
// pages of 93 records per set: 230/231 user, 228/229 competition.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/session.h"

namespace kestrum {

// ProtocolType 17; AccessTypes 0, 1, 3, 9. Variant (s.parameter): bit 0 the
// Digifly Air (else the Leonardo Pro), bit 1 the competition waypoint set.
extern const ModuleEntry kDigiflyAirModule;
int digifly_read_waypoints(Session& s);
int digifly_read_track(Session& s);  // s.extra may hold a PilotIdentification
int digifly_write_waypoints(Session& s);
int digifly_track_list(Session& s);

struct DigiflyTimings {
    int productAttemptMs = 2000;
    int afterProductMs = 1000;
    int readSilenceMs = 2000;   // a memory answer, a write acknowledgement
    int listSilenceMs = 1000;   // the flight list
    int beforeTrackMs = 500;
};
void set_digifly_timings(const DigiflyTimings& t);
DigiflyTimings digifly_timings();

constexpr uint32_t kDigiflyPageSize = 4096;
constexpr size_t kDigiflyTrackRecord = 23;
constexpr size_t kDigiflyWaypointRecord = 44;
constexpr int kDigiflyWaypointsPerPage = 93;
constexpr int kDigiflyWaypointSlots = 186;
constexpr size_t kDigiflyMaxRead = 100;  // data bytes of one answer

// ---- Decoders and encoders, free of I/O (also the fuzz target's entry points).

// "$PDGFRMM,mode,page,offset,length*CS\r\n".
std::string digifly_read_command(int mode, int page, int offset, int length);
// "$PDGFWMM,1,page,offset,length,<hex>*CS\r\n".
std::string digifly_write_command(int page, int offset, const std::vector<uint8_t>& bytes);

// A memory answer line (LF and a CR before it removed): 0 with `out` holding
// exactly `length` bytes, or the code 14 identifier too short, 15 another
// identifier, 16 an odd number of hex digits, 17 more than 100 bytes, 18/19
// a bad first/second digit of a pair, 20 checksum mismatch, 21 a byte count
// other than `length`.
int digifly_parse_memory(std::string_view line, size_t length, std::vector<uint8_t>& out);

struct DigiflyFlight {
    uint32_t start = 0, end = 0;  // GarminTime seconds
    uint32_t startAddress = 0, endAddress = 0;
};
// A flight list answer line: 0, or -1 another identifier ("Bad NMEA
// sentence"), -2 a bad count ("Bad track count format"), -3 bad hex ("Bad
// sentence format"), -4 an end before its start, -5 checksum, -6 a count
// other than the entries found. Entries in the instrument's order.
int digifly_parse_flight_list(std::string_view line, std::vector<DigiflyFlight>& out);
const char* digifly_flight_list_message(int code);

// One 23-byte track record.
TrackPoint digifly_track_point(const uint8_t* record);
// One 44-byte waypoint record; false for an empty slot or an ID that is
// empty after cleaning.
bool digifly_waypoint(const uint8_t* record, uint32_t downloadTime, Waypoint& out);
std::array<uint8_t, kDigiflyWaypointRecord> digifly_encode_waypoint(const Waypoint& wp);

// The requests that read a track from `start` to `end` (exclusive): whole
// records, at most 4 per request, never across a page end.
struct DigiflyPiece {
    int page = 0, offset = 0, length = 0;
};
std::vector<DigiflyPiece> digifly_track_pieces(uint32_t start, uint32_t end);

}  // namespace kestrum
