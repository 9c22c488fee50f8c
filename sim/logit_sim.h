// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A LogIt track logger or a Tracklogger on a pseudo-terminal: the
// identification repeated until the end command (as the MLR family does),
// the Tracklogger's point count, the track as binary frames about a second
// after the start command, a restart at a given point, erase and the owner
// name. Commands whose sum is wrong are ignored, as the logger does.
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

struct LogItSimConfig {
    uint32_t commandBaud = 4800;   // the speed it hears commands at
    std::string model = "LOGIT";         // "TRACKLOGGER" answers the point count and restarts
    std::string user = "SAM PILOT";
    std::string serial = "0000012345";
    std::string software = "1.05";       // followed by the options and date, as the logger sends it
    bool badIdentChecksum = false;       // firmware 1.02's fault
    std::vector<SimFix> track;           // segments where time jumps by over 60 s
    int startDelayMs = 1000;             // from a start command to the first frame
    // Set (tests): transfer n (from 0) starts when this says the program
    // listens for it (its own word, after its speed change and flush)
    // instead of after startDelayMs.
    std::function<bool(int transfer)> programListening;
    // Faults of the first transfer only (a restart then goes through).
    int badChecksumFrame = -1;           // frame n (from 0) leaves with its checksum one off
    int oversizedFrame = -1;             // frame n claims 17 records
    int silentAfterFrames = -1;          // the transfer stops after n frames
};

class LogItSim {
public:
    explicit LogItSim(LogItSimConfig c) : config_(std::move(c)) {}
    LogItSimConfig config() const;
    int endCommands() const { return ends_.load(); }
    int noise() const { return noise_.load(); }  // commands heard at the wrong speed
    int erases() const { return erases_.load(); }
    std::vector<std::string> startCommands() const;  // the speed codes asked for ("0102"...)
    std::vector<int> restarts() const;               // the points of the restart commands

private:
    friend void install_logit_sim(Harness& h, std::shared_ptr<LogItSim> sim);
    void handle(Harness& h, std::string_view request);

    std::atomic<int> noise_{0};  // requests that arrived at another speed
    mutable std::mutex mutex_;
    LogItSimConfig config_;
    std::vector<std::string> starts_;
    std::vector<int> restarts_;
    int resumeAt_ = 0;
    int transfers_ = 0;
    std::atomic<int> ends_{0}, erases_{0};
    std::atomic<uint64_t> generation_{0};  // an end command stops what runs
};

void install_logit_sim(Harness& h, std::shared_ptr<LogItSim> sim);

// The frames of a transfer: from the start (resumeAt 0: "DEBUT") or from
// point resumeAt ("RESTART", numbers counting from 1 again); 16 records a frame.
std::vector<std::string> logit_sim_frames(const std::vector<SimFix>& track, int resumeAt);

// kestrum-sim logit [--tracklogger] [--model=M] [--software=V] [--bad-frame=N]
//   [--oversized-frame=N] [--silent-after=N] [--throttle=BAUD] [--split=N] [FILE.igc...]
// The files' fixes form its one track log; without files a generated flight.
int logit_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
