// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Flymaster instruments: the F1 (old generation) and the Live, Nav, Gps,
// Vario, GpsSD(+), LiveSD and NavSD (new generation).
// Line: 57600 8N1, no flow control. A running instrument streams NMEA
// navigation sentences; requests are NMEA sentences.
//
//   $PFMSNP,\n                  -> $PFMSNP,model,,serial,version,...*CS (new)
//   $PFMSNP,*3A / $PBRSNP,*21   -> $PFMSNP,Flymaster F1,HW:n,FW:k.kk,serial (F1, its document)
//                                  $PBRSNP,B1NAV,,serial,version,x,y     (B1 Nav)  (old)
//   $PFMWPL,*3c                 -> $PFMWPL,lat,N,lon,E,alt,name,airfield per waypoint,
//                                  decimal degrees; some units close with an empty $PFMWPL,*3C
//   $PFMDNL,LST,*56             -> $PFMLST,total,index,DD.MM.YY,hh:mm:ss,HH:MM:SS
//   $PFMDNL,yymmddhhmmss,*cs    -> binary block stream (old)
//   $PFMDNL,yymmddhhmmss,2\n    -> memory dump: 4096-byte pages + 8 check bytes (new)
//   $PFMWPR,DDMM.mmm,N,DDDMM.mmm,E,,name(16),alt[,1]*CS -> $PFMWPR,ACK,NAME(16)
//   $PFMPLT,pilot,comp,brand,model,*cs / $PFMALT,metres,*cs / $PFMIDS,comp,civl,pilot*cs
//   $PFMOFF*14                  power off
//
// Block stream: ID ID len data[len] xor(len, data); A0 flight info, A1 key
// position, A2 deltas (6 bytes each), A3 A3 end. We answer B1 (next), B2
// (bad check byte: the instrument sends the block again) or B3 (cancel).
// Positions are thousandths of a minute, longitude positive WEST; times are
// seconds since 2000-01-01 UTC; pressure in tenths of a hectopascal.
//
// Quirks of real instruments: product answers carry empty fields
// ("$PFMSNP,GpsSD,,02988,1.06j, 872.20,*3C", the serial one field later than
// the F1's layout); waypoint latitudes come as " 45.92732" (GpsSD) or
// "047.0737" (B1 Nav); the flight information block is 61 bytes as the F1
// document's fields add up, 63 on later firmware; a B1 Nav answers an
// uploaded waypoint by echoing the sentence.
//
// Silences: the track list ends with its last line (each line carries the
// count); a silence before that, once the list began, fails as an incomplete
// transfer, never passes as a shorter list. The waypoint list has no count:
// it ends with an empty sentence where a unit sends one, otherwise with
// waypointEndMs of silence between two sentences, which a line that stalls
// there cannot be told from (an open-source B1 Nav driver reads the list
// until its read times out and takes only full waypoint sentences, so that
// unit closes with silence alone); a silence inside a sentence fails. The
// block stream waits blockSilenceMs for the next byte; a
// memory dump ends after dumpEndMs of silence at a page boundary, while mid-
// page the instrument may pause up to dumpStallMs before it counts as fallen
// silent.
//
// Damage: a block with a bad check byte is asked for again with B2 (five
// in a row fail the download); a memory dump whose check bytes fail is
// requested again, three times in all, before the download fails.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/session.h"

namespace kestrum {

// ProtocolType 12; AccessTypes 0, 1, 3, 5, 9.
extern const ModuleEntry kFlymasterModule;
int flymaster_read_waypoints(Session& s);
int flymaster_read_track(Session& s);       // s.extra may hold a PilotIdentification
int flymaster_write_waypoints(Session& s);  // s.parameter = FlytecNaming (1 name, 2 id+name, 3 id)
int flymaster_write_settings(Session& s);   // s.extra = FlymasterSettings
int flymaster_track_list(Session& s);

// Bits of the session parameter of track reads (menu items and command line).
enum FlymasterParameter : uint32_t {
    kFlymasterNewGeneration = 1,  // "Read Fl&ymaster": $PFMSNP and the memory dump
    kFlymasterPowerOff = 2,       // "Pwr off after log read" / the command line's power-off
};

// AccessType 5: what "Set Flymaster Name", "Set Flymaster altitude alarm" and
// "Set Flymaster IDs" (or competition mode) hand to the session.
struct FlymasterSettings {
    // Pilot: whatever the model takes (the command line's USERNAME): the IDs
    // and name on a B1 NAV, the name and competition number (compId) on the others.
    enum Kind { PilotData = 0, AltitudeAlarm = 1, Ids = 2, Pilot = 3 } kind = PilotData;
    std::string pilotName;    // at most 14
    std::string compNumber;   // at most 7
    std::string gliderBrand;  // at most 14
    std::string gliderModel;  // at most 14
    std::string compId, civlId;  // at most 7 each, digits
    int32_t altitude = 0;     // metres
};
// The sentence a setting command sends (checksum in lower-case hex, CR LF).
std::string flymaster_settings_sentence(const FlymasterSettings& f);

// Waits and time-outs, milliseconds. Tests shorten them.
struct FlymasterTimings {
    int productLineMs = 800;      // one product answer line
    int productAttemptMs = 2000;  // one product attempt, answer and wait
    int afterProductMs = 200;
    int waypointEndMs = 1000;     // silence that ends the waypoint list
    int listEndMs = 2000;         // silence inside the track list: fell silent
    int blockSilenceMs = 3000;    // silence inside a block stream
    int dumpFirstByteMs = 3000;   // before the first byte of a memory dump
    int dumpEndMs = 500;          // silence that ends a memory dump at a page boundary
    int dumpStallMs = 5000;       // silence mid-page: the instrument fell silent
    int uploadAnswerMs = 2000;    // answer to an uploaded waypoint
    int uploadPauseMs = 100;
    int afterSettingsMs = 500;
};
void set_flymaster_timings(const FlymasterTimings& t);
FlymasterTimings flymaster_timings();

// ---- Decoders, free of I/O (also the fuzz targets' entry points).

constexpr uint32_t kGarminTimeOf2000 = 315619200;  // GarminTime of 2000-01-01 00:00:00 UTC

// Thousandths of a minute to semicircles, rounded half away from zero.
int32_t flymaster_semicircles(int64_t milliminutes);
// Standard-atmosphere height (metres) of a pressure in tenths of a hectopascal.
int32_t flymaster_pressure_height(int32_t tenthsHpa);

// Cuts the old generation's byte stream into blocks.
class FlymasterBlockCollector {
public:
    enum Result { kMore, kBlock, kEnd, kBadCheck };
    Result feed(uint8_t b);
    uint8_t id() const { return id_; }
    const std::vector<uint8_t>& data() const { return data_; }

private:
    enum class St { Id, Repeat, Length, Data, Check };
    St st_ = St::Id;
    uint8_t id_ = 0, length_ = 0, sum_ = 0;
    std::vector<uint8_t> data_;
};

// Turns the blocks of one track into points. apply() returns nullptr or the
// message of a fault ("E205 ...").
struct FlymasterTrackBuilder {
    std::vector<TrackPoint> points;
    bool haveInfo = false, haveKey = false;
    uint16_t firmware = 0;  // 116 for "1.16"
    uint32_t serial = 0;
    const char* apply(uint8_t id, const std::vector<uint8_t>& data);

private:
    int64_t lat_ = 0, lon_ = 0, alt_ = 0, pressure_ = 0, time_ = 0;
    void add_point();
};

// Decodes a new-generation memory dump (pages and check bytes). 0, or -1
// bad total length, -2 bad check bytes. `task` gets the turn points when the
// dump holds any; their entries carry `downloadTime` (GarminTime).
int flymaster_decode_dump(std::span<const uint8_t> dump, std::vector<TrackPoint>& points,
                          std::optional<TaskDeclaration>& task, uint32_t downloadTime);

// Parses a $PFMWPL sentence (text without CR LF): 0 with `wp` filled, 1 for
// the empty end-of-list sentence, or a format code 1..11 as a negative.
int flymaster_parse_waypoint(std::string_view line, Waypoint& wp, std::string& name);

}  // namespace kestrum
