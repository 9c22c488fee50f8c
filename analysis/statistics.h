// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Flight statistics: the figures of one flight (times, heights, speeds,
// distance, climb) and the distance optimisation's results, over a working
// copy of the selected points. Filled by compute_basic_statistics and the
// optimisation; read by the logbook (KML) writer.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis/filters.h"
#include "analysis/optimise.h"
#include "core/records.h"

namespace kestrum {

struct FlightStatistics {
    // 1. The working copy (owned here).
    std::vector<TrackPoint> points;
    int32_t count() const { return static_cast<int32_t>(points.size()); }

    // 2. Set by the controller thread to stop the optimisation; set by the
    //    optimisation when its run ends.
    std::atomic<bool> halt{false};
    std::atomic<bool> finished{false};

    // 3. GarminTime seconds; duration 0 when the last point is not later.
    uint32_t firstTime = 0;
    uint32_t lastTime = 0;
    uint32_t duration = 0;

    // 4. Provenance for the logbook file.
    int64_t downloadTime = -1;   // GarminTime seconds of the download, -1 for none
    bool signedFlag = false;     // an unchanged download or a validated IGC file
    bool competition = false;
    int32_t competitionPilotId = -1;
    int32_t civlPilotId = -1;
    uint32_t timeValid = 0;
    uint32_t hasPressureHeight = 0;

    // 5. Whole metres.
    int32_t minHeight = 0;
    int32_t maxHeight = 0;
    // Fixes whose GPS height no glider reaches (kGliderRateLimit): left out
    // of the heights and climb rates above.
    int32_t impossibleHeights = 0;

    // 6.
    double topSpeed = 0;        // largest 10-second speed, km/h
    double maxMeanSpeed = 0;    // largest 60-second speed, km/h
    double totalDistance = 0;   // m
    double meanSpeed = 0;       // over the whole flight, km/h
    double maxSink = 0;         // smallest 60-second climb rate, m/s
    double maxClimb = 0;        // largest 60-second climb rate, m/s

    // 7. Distance optimisation.
    OptimisationResult optimisation;
};

// Fills groups 3, 5 and 6 from `s.points` in O(n): each leg distance once,
// windows by prefix sums and two cursors.
// With `work`: two passes of the points; stopped, the figures are unusable.
void compute_basic_statistics(FlightStatistics& s, WorkProgress* work = nullptr);

// Preparing the working copy: split at gaps is the caller's (it may ask the
// user), then the height and speed analyses.
enum class PrepareStatus {
    Ok,
    NoneSelected,         // "No position(s) selected"
    TooFewSelected,       // "Too few positions selected" (below 10)
    TooFewAfterSpeed,     // "Too few positions left after track speed analysis"
};
struct PrepareResult {
    PrepareStatus status = PrepareStatus::Ok;
    int32_t varioRemoved = 0;   // "%d positions have been removed due to vario filtering"
    bool speedRemoved = false;  // "Position(s) have been removed during track speed analysis"
    int32_t speedRemovedCount = 0;  // how many
};
// With `work`: two passes of the points when LogFilter is on (the speed
// analysis), none otherwise; stopped, `points` are unusable.
PrepareResult prepare_statistics_points(std::vector<TrackPoint>& points, const FilterSettings& f,
                                        WorkProgress* work = nullptr);

// Group 4 from the track log: signed for sourceFlag 1 or 3 (then the
// download time is `nowSeconds`), else unsigned with -1.
void set_statistics_provenance(FlightStatistics& s, const TrackLog& log, uint32_t nowSeconds);

// The dialog's figures, formatted as shown.
struct StatisticsTexts {
    std::string date;        // "%4d-%02d-%02d"
    std::string start, finish;  // "%02d:%02d:%02d"
    std::string duration;    // "%d:%02d:%02d" (hours may pass 99)
    std::string maxHeight, minHeight;  // "%d m"
    std::string meanSpeed, topSpeed;   // "%d km/h"
    std::string distance;    // "%.1f km"
};
StatisticsTexts format_statistics(const FlightStatistics& s);
// The seven optimisation lines ("%.2f" km): 2..5 points, out-and-return,
// flat triangle, FAI triangle.
std::vector<std::string> format_optimisation(const OptimisationResult& r);

// The optimisation of a statistics record on its own thread. The record's
// points must not change while it runs; results are published at the end
// (halted or not) and read with results(). The destructor asks the run to
// stop and joins it: never an abandoned thread or a fixed wait.
class StatisticsWorker {
public:
    StatisticsWorker() = default;
    ~StatisticsWorker();
    StatisticsWorker(const StatisticsWorker&) = delete;
    StatisticsWorker& operator=(const StatisticsWorker&) = delete;

    // Clears halt and finished and starts the run on `s` (kept by reference).
    void start(FlightStatistics& s, const OptimiseSettings& settings);
    // "&Halt computation": sets the halt flag and requests the stop.
    void halt();
    bool finished() const;
    // The last phase text ("Computation halted" after a halt that came in
    // time), and whether the run could not get its memory.
    std::string status() const;
    bool memoryError() const;
    // Waits for the end of the run.
    void join();

private:
    FlightStatistics* stats_ = nullptr;
    mutable std::mutex lock_;
    std::string status_;
    bool memoryError_ = false;
    std::jthread thread_;
};

}  // namespace kestrum
