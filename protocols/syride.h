// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Syride SYS-Nav instruments over USB HID (vendor 0x0483, products 0x5753
// "SYS-Nav" and 0x5754 "SYS-Nav V3"). Every exchange is one 64-byte output
// report and one 64-byte input report: byte 0 the report ID 1, byte 1 the
// command, then parameters; byte 63 the 8-bit sum of bytes 1 to 62. The
// device reads and writes its flash memory on command, so the program
// knows both models' memory layouts (flights, waypoints).
//
//   0  identity (serial number)        3  number of flights
//   5  flight data (start, slot, duration)
//   6  read memory: address, length <= 61
//   11 fill the device's 512-byte write buffer   13 write it to memory
//   29 erase a 4 KiB sector
//
// Answers to 0, 3, 5 and flight reads carry 23 in byte 62 and the sum in
// byte 63; a bad answer is asked for again (a few times, then given up).
// The user needs read/write access to the hidraw device: the udev rule in
// packaging/udev/60-kestrum-syride.rules gives it to the logged-in user.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/session.h"

namespace kestrum {

// The routines of ProtocolType 20 (AccessTypes 0, 1, 3, 9). The device is
// found by its IDs; s.portName only selects a simulated device registered
// for it (link/hid.h).
extern const ModuleEntry kSyrideModule;
int syride_read_track(Session& s);
int syride_read_waypoints(Session& s);
int syride_write_waypoints(Session& s);
int syride_track_list(Session& s);

constexpr uint16_t kSyrideVendor = 0x0483;
constexpr uint16_t kSyrideSysNav = 0x5753;
constexpr uint16_t kSyrideSysNavV3 = 0x5754;

struct SyrideTimings {
    int retryWaitMs = 1000;  // between attempts to find the device
    int answerMs = 2000;     // one input report
    int badAnswerRetries = 20;
    int afterProductMs = 500;
};
void set_syride_timings(const SyrideTimings& t);
SyrideTimings syride_timings();

// Bytes a flight of `seconds` occupies in the flight memory.
uint32_t syride_flight_bytes(uint32_t seconds);
// The samples of a flight's bytes into one point a second from `start`
// (GarminTime). False when the bytes are fewer than the duration needs or
// a minute's key sample is erased flash (all 0xFF).
bool syride_decode_flight(std::span<const uint8_t> bytes, uint32_t seconds, uint32_t start,
                          std::vector<TrackPoint>& points);
// One 20-byte waypoint record: 1 a valid waypoint, 0 skipped (empty name
// or position out of range), -1 the end mark.
int syride_decode_waypoint(std::span<const uint8_t, 20> record, Waypoint& w);

}  // namespace kestrum
