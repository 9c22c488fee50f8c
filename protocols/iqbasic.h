// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bräuniger IQ Basic and Flytec 6015.
// Line: 57600 8N1, no flow control (a PL2303 USB-serial bridge inside the
// instrument); the instrument talks while it is in its running mode.
// Requests are short commands ending in CR LF; answers are lines.
//
//   RPA_00 / RPA_01 / RPA_02  -> RPA_0n_<hex byte pairs, lowest byte first>
//                                serial number / device type (0 = 6015) / version
//   ACT_20_00                 -> the flight book, one line per flight, " Done"
//   ACT_21_XX                 -> flight XX (hex) as an IGC file
//   ACT_31_00                 -> "name;N  47'00.847;E   8'18.466;  2000;    20" lines,
//                                " Done" (or "No Data")
//   ACT_32_00 + one such line -> " Done", " full list", " Syntax Error", " already exist"
//
// Flight book lines come in two layouts (fields ";"-separated, blanks in
// front): firmware that writes "nr;DD.MM.YY;hh:mm:ss;HH:MM:SS" and the
// maker's documented one, "nr;YY.MM.DD;hh:mm:ss;utc offset;HH:MM:SS;..."
// with altitudes, varios, pilot and glider behind; both are read, told
// apart by the UTC offset field. Dates and times are UTC in both.
//
// Both lists end with " Done" (an empty waypoint list is "No Data"): a
// silence of listEndMs before that line, once the list began, fails as an
// incomplete transfer, never passes as a shorter list.
#include <cstdint>
#include <string>
#include <string_view>

#include "link/session.h"

namespace kestrum {

// ProtocolType 16; AccessTypes 0, 1, 3, 9.
extern const ModuleEntry kIqBasicModule;
int iqbasic_read_waypoints(Session& s);
int iqbasic_read_track(Session& s);       // s.extra may hold a PilotIdentification
int iqbasic_write_waypoints(Session& s);  // s.parameter = FlytecNaming
int iqbasic_track_list(Session& s);

struct IqBasicTimings {
    int answerMs = 2000;       // a product answer
    int afterAnswerMs = 200;
    int listEndMs = 1000;      // silence inside the flight book or the waypoint list: fell silent
    int beforeTrackMs = 500;
    int trackEndMs = 2000;     // silence that ends a flight
    int uploadAnswerMs = 1000;
};
void set_iqbasic_timings(const IqBasicTimings& t);
IqBasicTimings iqbasic_timings();

// ---- Parsers, free of I/O.

// "RPA_nn_" answers: hex byte pairs, lowest first, blanks around. False for
// an odd digit count, a non-hex digit or more than 8 bytes.
bool iqbasic_parse_hex(std::string_view text, uint64_t& value);

struct IqBasicFlight {
    int number = 0;
    uint32_t start = 0;     // GarminTime s
    uint32_t duration = 0;  // s
};
// One flight book line in either layout; false when it does not parse.
bool iqbasic_parse_flight(std::string_view line, IqBasicFlight& f);

// One waypoint line: 0 with `wp` filled (time not set), or the error code
// 1 empty name, 2 too few fields, 3 altitude, 4 latitude, 5 longitude.
int iqbasic_parse_waypoint(std::string_view line, Waypoint& wp);

// The upload line (without the "ACT_32_00" line before it), CR LF included.
std::string iqbasic_waypoint_line(const Waypoint& wp, uint32_t naming);

}  // namespace kestrum
