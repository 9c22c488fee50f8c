// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A DSX flight recorder on a pseudo-terminal. It listens at 9600 baud until
// "V4", then at 38400, and checks the speed the program really set on its
// end of the line before every request: a request at the other speed is
// noise to it and stays unanswered (counted in noise()). "V1" at 9600 always
// opens a new connection. Commands end with CR.
//
// Its flights are IGC files in its own layout (A record "ADSX" + serial,
// HFDTE, B records of 35 characters, a G record), numbered from 1, the
// latest last; the five user fields answer "E1".."E5" and the "H"/"C"
// writes are recorded.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/harness.h"
#include "sim/igc_fixes.h"

namespace kestrum::sim {

struct DsxSimConfig {
    std::vector<std::vector<SimFix>> flights;  // flight 1 first
    bool signedFiles = true;       // a G record at the end of each file
    bool noARecord = false;
    int badFixAt = -1;             // B record n (from 0) has a letter in its latitude
    int silentAfterFixes = -1;     // the file stops after n B records (no end mark)
    int64_t listCutAt = -1;        // the track list answer stops after n bytes, and so does the instrument
    bool connectNoise = false;     // "Conn" + a wrong byte before the real answer
    bool throttleFollowsSpeed = false;  // the harness throttle tracks 9600/38400
    std::array<std::string, 5> fields = {"SAM PILOT", "42", "Sport", "D-MAXI", "Alpha 6"};
};

class DsxSim {
public:
    explicit DsxSim(DsxSimConfig c) : config_(std::move(c)) {}
    DsxSimConfig config() const;
    std::vector<std::string> writes() const;  // "H1..."/"C1..." commands, CR removed
    int noise() const { return noise_.load(); }
    int ends() const { return ends_.load(); }
    bool fast() const { return fast_.load(); }

private:
    friend void install_dsx_sim(Harness& h, std::shared_ptr<DsxSim> sim);
    void handle(Harness& h, std::string_view request);

    mutable std::mutex mutex_;
    DsxSimConfig config_;
    std::vector<std::string> writes_;
    std::atomic<int> noise_{0}, ends_{0};
    std::atomic<bool> fast_{false};
    std::atomic<uint64_t> generation_{0};  // a new connection stops a running file
};

void install_dsx_sim(Harness& h, std::shared_ptr<DsxSim> sim);

// The instrument's IGC file of one flight (CR LF lines) and its track list
// answer.
std::string dsx_sim_igc(const std::vector<SimFix>& fixes, bool signedFile, bool aRecord = true);
std::string dsx_sim_track_list(const std::vector<std::vector<SimFix>>& flights);

// kestrum-sim dsx [--unsigned] [--no-a-record] [--bad-fix=N] [--silent-after=N]
//   [--list-cut-at=N] [--connect-noise] [--throttle] [--split=N] [FILE.igc...]
// --throttle paces the line to the speed of the moment (9600, then 38400).
// Without files it holds two generated flights.
int dsx_sim_setup(Harness& h, const std::vector<std::string>& args, std::string& error);

}  // namespace kestrum::sim
