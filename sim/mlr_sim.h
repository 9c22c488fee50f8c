// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// An MLR receiver (or a Digifly Leonardo, CoMo, CPilot) on a pseudo-
// terminal: the identification repeated until the end command, the track
// log and the waypoints as binary frames about a second after their start
// command (as the maker's document says, so that the program has changed
// its speed), waypoint uploads as $GPWPL sentences, and the user's "send
// waypoints" on the instrument as $GPWPL sentences after the end command.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/harness.h"
#include "sim/igc_fixes.h"

namespace kestrum::sim {

struct MlrSimWaypoint {
    std::string id;        // up to 6
    double lat = 0, lon = 0;  // degrees
    int altDm = 0;         // decimetres
    std::string comment;   // up to 22 (NMEA sentences)
};

struct MlrSimConfig {
    uint32_t commandBaud = 4800;   // the speed it hears commands at
    std::string model = "SP24";
    std::string version = "2.72";  // "d.dd" at the front of the fourth field
    std::vector<SimFix> track;     // the one track log, segments where time jumps by over 60 s
    std::vector<std::string> trackFrames;  // when set: the track transfer's frames as they are, not `track`'s
    std::vector<MlrSimWaypoint> waypoints;
    int startDelayMs = 1000;       // from a start command to the first frame
    // Set (tests): transfer n (from 0) starts when this says the program
    // listens for it (its own word, after its speed change and flush)
    // instead of after startDelayMs.
    std::function<bool(int transfer)> programListening;
    bool sendsWaypointsAfterIdent = false;  // the user sends the list on the instrument
    int badChecksumFrame = -1;     // frame n (from 0) leaves with its checksum one off
    int oversizedFrame = -1;       // frame n claims 28 records
    int silentAfterFrames = -1;    // the transfer stops after n frames
    int64_t timeOffsetS = 0;       // added to every record time (GPS time of old firmware)
};

class MlrSim {
public:
    explicit MlrSim(MlrSimConfig c) : config_(std::move(c)) {}
    MlrSimConfig config() const;
    std::vector<std::string> uploads() const;  // $GPWPL bodies received
    int endCommands() const { return ends_.load(); }
    int noise() const { return noise_.load(); }  // commands heard at the wrong speed

private:
    friend void install_mlr_sim(Harness& h, std::shared_ptr<MlrSim> sim);
    void handle(Harness& h, std::string_view request);

    std::atomic<int> noise_{0};  // requests that arrived at another speed
    mutable std::mutex mutex_;
    MlrSimConfig config_;
    std::vector<std::string> uploads_;
    std::atomic<int> ends_{0};
    std::atomic<uint64_t> generation_{0};  // an end command stops what runs
    std::atomic<int> transfers_{0};        // start commands taken
    bool identifying_ = false;
};

void install_mlr_sim(Harness& h, std::shared_ptr<MlrSim> sim);

// One frame: 8B, number, 'T' 01 or 'W' 02, the body, the 16-bit sum, CR LF
// (LogIt and Tracklogger frames too).
std::string mlr_sim_frame(uint8_t number, bool waypoints, const std::string& body);
// One 18-byte track record of fix `f` with point number `number`; `mark`
// is the last byte.
std::string mlr_sim_track_record(uint16_t number, const SimFix& f, int64_t timeOffsetS, uint8_t mark);

// The frames of a transfer (track: 18-byte records, waypoints: 22-byte).
std::vector<std::string> mlr_sim_track_frames(const std::vector<SimFix>& track, int64_t timeOffsetS);
std::vector<std::string> mlr_sim_waypoint_frames(const std::vector<MlrSimWaypoint>& wpts);

// kestrum-sim mlr [--model=M] [--version=V] [--send-wpts] [--bad-frame=N]
//   [--silent-after=N] [--throttle=BAUD] [--split=N] [FILE.igc...]
// The files' fixes form its one track log; without files a generated flight.
int mlr_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
