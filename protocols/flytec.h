// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Flytec 5020/5030/6020/6030 and Bräuniger IQ-Compeo(+)/Competino(+)/Galileo.
// Line: 57600 8N1 with XON/XOFF. The instrument answers a valid request with
// XOFF, the reply and XON; we drop both bytes before parsing and put an XON
// in front of every request.
//
//   $PBRSNP,*21                 -> $PBRSNP,model,pilot(17),serial,version
//   $PBRTL,*74                  -> $PBRTL,AA,BB,DD.MM.YY,hh:mm:ss,HH:MM:SS per flight
//   $PBRTR,NN*CS                -> the flight NN (00 = newest) as an IGC file
//   $PBRIGC,*21                 -> the flight chosen on the instrument (older firmware)
//   $PBRWPS,*38                 -> $PBRWPS,DDMM.mmm,N,DDDMM.mmm,E,ID(6),name(17),alt
//   $PBRWPR,...                 <- one waypoint, no answer
//   $PBRCTR,*29                 -> $PBRCTR,count,index,... per sentence, $PBRANS,1 at the end
//   $PBRCTRW,count,index,...    <- one airspace, answered by $PBRANS,status
//
// How the lists end: every $PBRTL line carries the number of stored flights,
// so a silence before the last line fails the track list (E502). The
// waypoint list has no count and no end sentence ("the instrument may
// transmit up to 200 waypoints in sequence", the maker's definition p. 5),
// and the XON that closes every answer is flow control: with IXON on, the
// Linux line discipline takes it and no read ever sees it. So listEndMs of
// silence ends that list. A silence inside a sentence fails (E303, "in the
// middle of waypoint N"); a silence between two sentences is the list's
// end to this and any other program, and a stopped instrument there leaves
// a shorter list: the count in "N waypoints received" is the pilot's check.
//
// Quirks: an instrument without a pilot name sends 17 blanks (refused: the
// IGC header needs a pilot); older firmware has no track list and sends
// only the flight selected on its own screen; the version gate is a plain
// byte-wise comparison ("1.2" > "1.13"), as the firmware's own feature list is.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "airspace/ctr.h"
#include "analysis/filters.h"
#include "link/session.h"
#include "trackfiles/kml_write.h"

namespace kestrum {

// The routines of ProtocolType 4 (AccessTypes 0, 1, 3, 7, 8, 9).
extern const ModuleEntry kFlytecModule;
int flytec_read_waypoints(Session& s);
int flytec_read_track(Session& s);      // s.extra may hold a PilotIdentification
int flytec_write_waypoints(Session& s);  // s.waypoints; s.parameter = FlytecNaming
int flytec_write_ctr(Session& s);        // s.extra = CtrList: the records to send, in order
int flytec_read_ctr(Session& s);         // result: s.extra = CtrList
int flytec_track_list(Session& s);

// The logbook download of all tracks (ProtocolType 11, AccessType 1):
// every chosen flight is read, analysed (track filter when switched on,
// statistics, distance optimisation) and written as one trip folder; flights
// with fewer than 10 positions are read but get no folder. No track is
// handed over: s.extra carries the folders for the starter to save.
struct FlytecLogbookRequest {  // in s.extra; defaults without it
    FilterSettings filters;
    KmlWriteOptions kml;
    bool noLoopOpt = false;
};
struct FlytecLogbook {         // out in s.extra
    std::string folders;       // trip folders, without the file's header and footer
    int flights = 0;           // folders written
    int skipped = 0;           // flights with fewer than 10 positions
};
extern const ModuleEntry kFlytecLogbookModule;
int flytec_read_logbook(Session& s);

// Competition mode's pilot identification. Handed to a track download in
// s.extra, it makes the download read the waypoint list first and pass each
// waypoint's cleaned name and position (semicircles) to `take`, which may set
// the session's compId and civlId (they stay -1 when nothing matched).
struct PilotIdentification {
    std::function<void(const std::string& name, int32_t lat, int32_t lon, int32_t& compId, int32_t& civlId)> take;
    // One waypoint through `take`; an ID it finds is shown on the status
    // line and sent as progress: "Comp ID = %", "CIVL ID = %" or
    // "Comp ID = %, CIVL ID = %".
    void offer(Session& s, const std::string& name, int32_t lat, int32_t lon) const;
};
// "Comp ID = %", "CIVL ID = %", "Comp ID = %, CIVL ID = %"; "" without IDs.
std::string pilot_ids_text(int32_t compId, int32_t civlId);

// The waypoints of a list download as they arrive: s.waypoints is emptied
// at the start; each waypoint gets the download time, the first brings
// "Receiving waypoints", the count goes to the notify channel, and the
// waypoint is kept, or with `identify` (competition mode) only handed to the
// pilot identification. finish() reports "% waypoints received" and fails
// when none came unless it was an identification: with "No waypoints
// received" when the instrument answered (`heard`), else with "No valid
// response from GPS" (the window and the command line add what to check).
// The failure of a list request (tracks, waypoints) that brought nothing:
// "No valid response from GPS: the instrument fell silent after the <what>
// request" when no byte came, else `empty`. Returns -1.
int empty_list_failed(Session& s, bool heard, std::string_view what, std::string_view empty, std::string_view caption);

class WaypointIntake {
public:
    WaypointIntake(Session& s, const PilotIdentification* identify, size_t expected);
    void take(Waypoint&& wp);
    int finish(bool heard);

private:
    Session& s_;
    const PilotIdentification* identify_;
    uint32_t now_;
    size_t received_ = 0;
};

// What the instrument's 17-character waypoint name is made of on upload
// (the menu items' parameter; any other value counts as Only Name).
enum FlytecNaming : uint32_t {
    kFlytecOnlyName = 1,   // the comment, the id when the comment is empty
    kFlytecIdAndName = 2,  // id, blank, comment
    kFlytecOnlyId = 3,
};

// Waits and time-outs, milliseconds. Tests shorten them; the defaults are
// what real instruments need.
struct FlytecTimings {
    int productAttemptMs = 2000;  // one product request and its answer
    int afterProductMs = 1000;    // pause before the next request
    int listEndMs = 1000;         // silence that ends the waypoint list (and the track list after its count)
    int beforeTrackMs = 500;      // pause before each per-flight request
    int trackEndMs = 2000;        // silence that ends a flight
    int waypointPauseMs = 300;    // between uploaded waypoints
    int ctrSentencePauseMs = 100;
    int ctrArcPauseMs = 200;      // after an arc's centre and start sentences
    int ctrAckMs = 20000;         // silence before "Missing CTR upload ack."
    int ctrAfterAckMs = 300;
    int ctrListSilenceMs = 30000; // silence that ends a CTR list download with an error
};
void set_flytec_timings(const FlytecTimings& t);
FlytecTimings flytec_timings();

// Instrument facts from the product answer.
std::string flytec_type_name(std::string_view model);  // "COMPEO+" -> "Compeo+", else "Unknown"
bool flytec_has_track_list(std::string_view model, std::string_view version);

// The decoders of the instrument's answers, on the bytes as they come with
// XON/XOFF dropped: what the sessions run, open to tests and the fuzzer.
// "$PBRWPS" waypoint answers: the waypoints of the sentences before the
// first bad one; returns 0, or that sentence's format code (1..21).
int flytec_decode_waypoints(std::string_view bytes, uint32_t time, std::vector<Waypoint>& out);
// One "$PBRTL" line (without CR LF): returns 0 with the flight's index,
// start (GarminTime s) and duration (s), or -1 with the error's text.
struct FlytecTrackListEntry {
    int32_t count = 0, index = 0;
    uint32_t start = 0, duration = 0;
};
int flytec_decode_track_list_line(std::string_view line, FlytecTrackListEntry& e, std::string& message);
// "$PBRCTR" sentences (checked lines without "*CS", as NmeaCollector gives
// them) up to "$PBRANS,1": returns 1 at the end of the list with `out`
// filled, 2 when a line completes an airspace, 0 when more lines are
// needed, or a negative format code.
class FlytecCtrListDecoder {
public:
    FlytecCtrListDecoder();
    ~FlytecCtrListDecoder();
    FlytecCtrListDecoder(const FlytecCtrListDecoder&) = delete;
    FlytecCtrListDecoder& operator=(const FlytecCtrListDecoder&) = delete;
    int feed(std::string_view line);
    const CtrList& list() const;
private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The per-flight request: XON excluded, CR LF included. Empty for an index
// that two decimal digits cannot carry (above 99).
std::string flytec_track_request(int index);

}  // namespace kestrum
