// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// MLR GPS receivers (SP24...) and the instruments that speak their protocol:
// Digifly Leonardo, CoMo, CPilot.
// Line: 4800 8N1 for commands (ProtocolTypes 1 and 14), binary transfers at
// 38400 (the port is switched after the start command and back before the
// end command); ProtocolType 18 stays at 38400 throughout. No flow control.
//
//   $PMLR,26,01,01,0339     -> $PMLR,IDGPS,01,model,name,serial,d.ddoptions dd/mm/yy*CS
//                              repeated until the end command
//   $PMLR,24,02,0101,0399   -> track frames at 38400, about a second later
//   $PMLR,24,02,0301,039B   -> waypoint frames at 38400
//   $PMLR,06,00,02A9        end of the exchange (at 4800)
//   $GPWPL,DDMM.mmm,N,DDDMM.mmm,E,<id(6)><symbol><comment(22)>*CS  waypoints, both ways
// The four hex digits of a $PMLR command are the 16-bit sum of its bytes
// from "$" through the last comma.
//
// Frame: 8B, number (mod 256, from 1), 'T' 01 (track) or 'W' 02 (waypoints),
// then "DEBUT" (start), "FIN" (end) or 00, count, records; the 16-bit sum of
// every byte before it, big-endian; CR LF. Track record (18 bytes, big-
// endian): point number (mod 65536, from 1), seconds since 1980-01-06,
// latitude and longitude in semicircles, altitude in decimetres (24 bits,
// signed), 01 = a new segment. Waypoint record (22 bytes): ID(6), then the
// track record's bytes 2-17.
//
// Quirk: frames are cut by their counts, never by CR LF: a checksum byte is
// often 0D (the maker's own example frame ends 0D 60 0D 0A). Old SP24
// firmware (before 2.72, and the 9.90 test builds) sends GPS time, 14 s
// ahead of UTC.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/session.h"

namespace kestrum {

// ProtocolTypes 1, 14, 18; AccessTypes 0, 1, 3.
extern const ModuleEntry kMlrModule;
int mlr_read_waypoints(Session& s);   // 1: $GPWPL sentences sent from the instrument; 14, 18: binary frames
int mlr_read_track(Session& s);       // s.extra may hold a PilotIdentification
int mlr_write_waypoints(Session& s);  // $GPWPL upload

struct MlrTimings {
    int identAttemptMs = 2000;     // one identification request and its answer
    int binaryStartPauseMs = 300;  // after the start command, before the speed change
    int frameSilenceMs = 10000;    // silence inside a binary transfer
    int endPauseMs = 200;          // after the speed change back
    int nmeaFirstMs = 120000;      // waiting for the user to send waypoints
    int nmeaEndMs = 3000;          // silence after the last one
    int uploadPauseMs = 50;
};
void set_mlr_timings(const MlrTimings& t);
MlrTimings mlr_timings();

// ---- Decoders, free of I/O (also the fuzz target's entry points).

// "$PMLR,<body>,<sum>\r\n" for a command body such as "26,01,01".
std::string mlr_command(std::string_view body);

// One 18-byte track record as it stands (also LogIt and Tracklogger
// frames): the time is GPS seconds since 1980-01-06.
struct MlrTrackRecord {
    uint16_t number = 0;
    uint32_t gpsSeconds = 0;
    int32_t latitude = 0, longitude = 0;  // semicircles
    int32_t altitudeDm = 0;               // 24-bit signed
    uint8_t mark = 0;
};
constexpr size_t kMlrTrackRecordSize = 18;
constexpr uint32_t kMlrGpsEpochToGarmin = 315100800;  // 1980-01-06 to 1989-12-31, seconds
MlrTrackRecord mlr_track_record(const uint8_t* r);

struct MlrProduct {
    std::string model, field2, field3, field5;
    int versionMajor = 0, versionMinor = 0;  // "2.7" is 2.70
    bool leapSeconds = false;  // subtract 14 s from every time
    std::string manufacturer;  // "MLR", "Digifly", "CPilot", "CoMo"
    std::string description;   // "Digifly %s SW%d.%02d"...
};
// Checks and reads one identification line ("$PMLR,IDGPS,01,...*CS", no CR LF).
bool mlr_parse_identification(std::string_view line, MlrProduct& p);

// Cuts frames out of the byte stream by their counts.
class MlrFrameParser {
public:
    enum Kind { kStart, kData, kEnd };
    static constexpr int kMore = 0;
    static constexpr int kFrame = 1;
    // A negative result is a format code: -1 a bad count, -2 checksum
    // mismatch, -3 no CR, -4 no LF.
    explicit MlrFrameParser(bool waypoints) : waypoints_(waypoints) {}
    int feed(uint8_t b);
    uint8_t number() const { return number_; }
    Kind kind() const { return kind_; }
    int count() const { return count_; }
    const std::vector<uint8_t>& records() const { return data_; }  // count * record size bytes

private:
    enum class St { Sync, Number, Type, Sub, Letters, Count, Records, Sum1, Sum2, Cr, Lf };
    bool waypoints_;
    St st_ = St::Sync;
    uint8_t number_ = 0;
    Kind kind_ = kData;
    int count_ = 0;
    std::string letters_;
    std::vector<uint8_t> data_;
    uint16_t sum_ = 0, received_ = 0;
    int fail(int code) {
        st_ = St::Sync;
        return code;
    }
};

// Follows the frames of one transfer. apply() returns nullptr or the
// message of a fault ("E204 Bad sentence sequence"...); done() after the end frame.
struct MlrTransfer {
    explicit MlrTransfer(bool waypoints, bool leapSeconds) : waypointsMode(waypoints), leap(leapSeconds) {}
    bool waypointsMode, leap;
    std::vector<TrackPoint> points;
    std::vector<Waypoint> waypoints;
    uint32_t downloadTime = 0;  // GarminTime given to every waypoint
    const char* apply(const MlrFrameParser& f);
    bool done() const { return finished_; }

private:
    int frames_ = 0;
    uint8_t last_ = 0;
    uint16_t nextPoint_ = 1;
    bool finished_ = false;
};

// "$GPWPL,..." upload sentence of one waypoint, checksum and CR LF included.
std::string mlr_waypoint_sentence(const Waypoint& wp);

}  // namespace kestrum
