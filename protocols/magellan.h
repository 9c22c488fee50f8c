// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Magellan receivers (SporTrak, Meridian, GPS 315/320, eXplorist, ...).
// Line: 9600 8N1, no flow control, handshake off (the receiver's default).
//
//   $PMGNCMD,VERSION*28   -> $PMGNVER,model,version,description
//   $PMGNCMD,TRACK,2*23   -> $PMGNTRK,DDMM.mmm,N,DDDMM.mmm,E,alt,M|F,hhmmss.ss,A,,ddmmyy ... $PMGNCMD,END
//   $PMGNCMD,WAYPOINT*71  -> $PMGNWPL,DDMM.mmm,N,DDDMM.mmm,E,alt,M|F,name,comment[,icon] ... $PMGNCMD,END
//   $PMGNWPL,...          <- one waypoint, no answer
//   $PMGNCMD,STOP*6A      <- stops a transfer;  $PMGNCMD,END*3D ends an upload
//
// Quirks: model 24 (SporTrak) before 3.14 logs no time and model 30 before
// 2.01 no date, so their tracks cannot be used; a track point with status
// other than "A" has no fix and is skipped.
#include <cstdint>
#include <string>
#include <string_view>

#include "link/session.h"

namespace kestrum {

// The routines of ProtocolType 6 (AccessTypes 0, 1, 3). A track download
// with a PilotIdentification (protocols/flytec.h) in s.extra reads the
// waypoints first and passes them to it instead of keeping them.
extern const ModuleEntry kMagellanModule;
int magellan_read_track(Session& s);
int magellan_read_waypoints(Session& s);
int magellan_write_waypoints(Session& s);

struct MagellanTimings {
    int productAttemptMs = 2000;
    int silenceMs = 1000;      // silence that ends a track or waypoint transfer
    int waypointPauseMs = 300; // between uploaded waypoints
};
void set_magellan_timings(const MagellanTimings& t);
MagellanTimings magellan_timings();

// Byte parser of received sentences: feed() gives kMore, kComplete (the
// sentence without "$" and "*CS" is in body()) or a code: 2 bad checksum
// digit, 3 no CR or checksum mismatch, 4 no LF, 5 bad state.
class MagellanSentenceParser {
public:
    static constexpr int kMore = -1;
    static constexpr int kComplete = 0;
    int feed(uint8_t b);
    std::string_view body() const { return body_; }

private:
    enum class St { Dollar, Body, Hex1, Hex2, Cr, Lf };
    St state_ = St::Dollar;
    std::string body_;
    uint8_t sum_ = 0, received_ = 0;
};

// "$PMGNTRK" fields after the identifier into a point: 0, 1 for a point
// without a fix (skipped), or a line code 1 to 21.
int magellan_track_point(std::string_view fields, TrackPoint& p);
// "$PMGNWPL" fields into a waypoint (time not set): 0 or a line code.
int magellan_waypoint(std::string_view fields, Waypoint& w);
// The upload sentence of one waypoint, checksum and CR LF included.
std::string magellan_waypoint_sentence(const Waypoint& w);

}  // namespace kestrum
