// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Computations that can take longer than a blink (statistics of a long
// track, the OLC search, reading or writing a large file, plot series) run
// on a thread of their own while the controller thread's event loop goes
// on: the window repaints, moves and shows the progress with the time left
// (the status text "<phase>   Done: 42 %" that app/progress.* reads), and
// "&Halt computation" (the abort button) stops the run.
//
// The work gets only what it was given: its own copy of the points, or data
// the controller does not change meanwhile. While it runs the controller
// refuses every other command (Controller::computing()); Exit halts the run
// and waits for it before anything is freed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "analysis/filters.h"
#include "core/records.h"

namespace kestrum {

class Controller;

// What the work sees (it runs on the worker thread).
class Computation {
public:
    explicit Computation(std::string caption) : caption_(std::move(caption)) {}

    std::stop_token stop_token() const { return stop_.get_token(); }
    bool stopped() const { return stop_.stop_requested(); }
    // The phase shown in the status field ("Reading track log file").
    void set_phase(std::string text);
    // How much there is to do, in any unit; with `work` (below) counting
    // the same units the status shows "Done: N %". 0: unknown (a moving
    // bar, no time left).
    void set_total(int64_t units) { total_.store(units, std::memory_order_relaxed); }
    void set_done(int64_t units) { work.done.store(units, std::memory_order_relaxed); }
    // A search that counts its own percent (the OLC search): shown instead.
    void watch_percent(const std::atomic<int>* percent) { percent_ = percent; }
    // Shown after the progress ("   free 12.30 km, ..."): the best so far.
    void set_detail(std::string text);
    // Handed to the analysis passes: its stop token is this run's.
    WorkProgress work;

    // --- controller thread
    const std::string& caption() const { return caption_; }
    // "<phase>   Done: N %<detail>"; without a total, no "Done".
    std::string status_text() const;
    void halt() { stop_.request_stop(); }
    bool halted() const { return stop_.stop_requested(); }

private:
    friend bool run_computation(Controller&, const std::string&, const std::function<void(Computation&)>&);
    std::string caption_;
    std::stop_source stop_;
    std::atomic<int64_t> total_{0};
    const std::atomic<int>* percent_ = nullptr;
    mutable std::mutex lock_;
    std::string phase_, detail_;
};

// Runs `work` on a worker thread and keeps the controller thread's event
// loop turning until it ends; the status field shows its phase and
// progress every 100 ms, and a command line's /NOTIFY listener gets each
// new text of it ("Writing the KML document", "...   Done: 42 %").
// Returns true when the work ran to its end, false when it was halted (the
// Halt button, shut-down) — then whatever it produced is to be dropped.
// The worker is always joined before this returns (or before shut-down
// frees the collections).
//
// Not re-entrant: while one computation runs, commands are refused, so a
// second cannot start.
bool run_computation(Controller& c, const std::string& caption, const std::function<void(Computation&)>& work);

// The track log's `rows` (ascending indexes) copied off this thread, then
// the height analysis with `varioLimit` m/s when not 0 (`varioRemoved`
// gets the count). False when halted. The track log is only read: nothing
// changes it while the copy runs.
bool copy_track_rows(Controller& c, const std::string& caption, const std::vector<int>& rows,
                     std::vector<TrackPoint>& out, int32_t varioLimit = 0, int32_t* varioRemoved = nullptr);

}  // namespace kestrum
