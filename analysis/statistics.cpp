// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace kestrum {

namespace {

// Decimetres to whole metres, half away from zero. (h + 5) / 10 truncated
// would do for heights above sea level but turns -4.5 m into -3 m.
int32_t height_metres(int64_t dm) { return decimetres_to_metres(static_cast<int32_t>(dm)); }

std::string format(const char* fmt, auto... args) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return buf;
}

}  // namespace

void compute_basic_statistics(FlightStatistics& s, WorkProgress* work) {
    const std::vector<TrackPoint>& pts = s.points;
    s.firstTime = s.lastTime = s.duration = 0;
    s.minHeight = s.maxHeight = 0;
    s.impossibleHeights = 0;
    s.topSpeed = s.maxMeanSpeed = s.totalDistance = s.meanSpeed = s.maxSink = s.maxClimb = 0;
    if (pts.empty()) return;

    s.firstTime = pts.front().time.seconds;
    s.lastTime = pts.back().time.seconds;
    s.duration = s.lastTime > s.firstTime ? s.lastTime - s.firstTime : 0;

    // Fixes the file marks invalid (IGC validity V) carry no real height,
    // often 0: they are left out unless there is nothing else.
    const bool anyValid =
        std::any_of(pts.begin(), pts.end(), [](const TrackPoint& p) { return !(p.flags & kFixInvalid); });
    // A height no glider reaches (a GPS spike) decides neither an extreme
    // nor a climb rate: it counts as the height of the fix before it.
    const std::vector<uint8_t> impossible = impossible_heights(pts, kGliderRateLimit, HeightSource::Gps);
    std::vector<int32_t> height(pts.size());  // dm
    size_t last = static_cast<size_t>(std::find(impossible.begin(), impossible.end(), 0) - impossible.begin());
    if (last == pts.size()) last = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
        if (!impossible[i]) last = i;
        height[i] = pts[last].gpsHeight;
    }
    s.impossibleHeights = static_cast<int32_t>(std::count(impossible.begin(), impossible.end(), 1));
    int64_t lo = 1000000, hi = -1000000;  // dm
    for (size_t i = 0; i < pts.size(); ++i) {
        if ((anyValid && (pts[i].flags & kFixInvalid)) || impossible[i]) continue;
        lo = std::min<int64_t>(lo, height[i]);
        hi = std::max<int64_t>(hi, height[i]);
    }
    if (hi < lo) lo = hi = pts.front().gpsHeight;
    s.minHeight = height_metres(lo);
    s.maxHeight = height_metres(hi);

    const TrackLegs legs(pts, true, work);
    int32_t cursor10 = -1, cursor60 = -1;
    const int64_t t0 = s.firstTime;
    for (int32_t i = 1; i < legs.size(); ++i) {
        if (work_tick(work, static_cast<size_t>(i))) return;
        const TrackPoint& p = pts[static_cast<size_t>(i)];
        const int64_t since = static_cast<int64_t>(p.time.seconds) - t0;
        // Windows must be asked for with every i so the cursors stay valid.
        const TrackLegs::Window w10 = legs.window(i, 10, cursor10);
        const TrackLegs::Window w60 = legs.window(i, 60, cursor60);
        if (since > 10) s.topSpeed = std::max(s.topSpeed, w10.metres * 3.6 / 10);
        if (since > 60) {
            // An empty window (segment start, time going back) gives 0 and 0.
            auto h = [&](int32_t k) { return static_cast<double>(height[static_cast<size_t>(k)]); };
            const double climb = (height[static_cast<size_t>(i)] - w60.start(h)) * 0.001666667;
            s.maxMeanSpeed = std::max(s.maxMeanSpeed, w60.metres * 0.06);
            s.maxClimb = std::max(s.maxClimb, climb);
            s.maxSink = std::min(s.maxSink, climb);
        }
    }
    s.totalDistance = legs.total_metres();
    s.meanSpeed = s.duration > 0 ? s.totalDistance / s.duration * 3.6 : 0.0;
    s.maxClimb = std::clamp(s.maxClimb, -9999.0, 9999.0);
    s.maxSink = std::clamp(s.maxSink, -9999.0, 9999.0);
}

PrepareResult prepare_statistics_points(std::vector<TrackPoint>& points, const FilterSettings& f,
                                        WorkProgress* work) {
    PrepareResult r;
    if (points.empty()) {
        r.status = PrepareStatus::NoneSelected;
        return r;
    }
    if (points.size() < 10) {
        r.status = PrepareStatus::TooFewSelected;
        return r;
    }
    r.varioRemoved = vario_filter(points, f.varioFilter);
    if (f.logFilter) {
        const size_t before = points.size();
        std::vector<TrackPoint> filtered = points;
        const int32_t left = speed_filter(filtered, work);
        if (work && work->stop.stop_requested()) return r;
        if (left < 10) {
            r.status = PrepareStatus::TooFewAfterSpeed;
            return r;
        }
        r.speedRemoved = static_cast<size_t>(left) < before;
        r.speedRemovedCount = static_cast<int32_t>(before - static_cast<size_t>(left));
        points = std::move(filtered);
    }
    return r;
}

void set_statistics_provenance(FlightStatistics& s, const TrackLog& log, uint32_t nowSeconds) {
    s.signedFlag = log.sourceFlag == kSourceFlagDownload || log.sourceFlag == kSourceFlagValidated;
    s.downloadTime = s.signedFlag ? static_cast<int64_t>(nowSeconds) : -1;
    s.competition = false;
    s.competitionPilotId = -1;
    s.civlPilotId = -1;
    s.timeValid = log.timeValid;
    s.hasPressureHeight = log.hasPressureHeight;
}

StatisticsTexts format_statistics(const FlightStatistics& s) {
    StatisticsTexts t;
    const CalendarTime a = garmin_time_to_calendar({s.firstTime, 0});
    const CalendarTime b = garmin_time_to_calendar({s.lastTime, 0});
    t.date = format("%4d-%02d-%02d", a.year, a.month, a.day);
    t.start = format("%02d:%02d:%02d", a.hour, a.minute, a.second);
    t.finish = format("%02d:%02d:%02d", b.hour, b.minute, b.second);
    t.duration = format("%d:%02d:%02d", static_cast<int>(s.duration / 3600),
                        static_cast<int>(s.duration / 60 % 60), static_cast<int>(s.duration % 60));
    t.maxHeight = format("%d m", s.maxHeight);
    t.minHeight = format("%d m", s.minHeight);
    t.meanSpeed = format("%d km/h", static_cast<int>(std::lround(s.maxMeanSpeed)));
    t.topSpeed = format("%d km/h", static_cast<int>(std::lround(s.topSpeed)));
    t.distance = format("%.1f km", s.totalDistance / 1000);
    return t;
}

std::vector<std::string> format_optimisation(const OptimisationResult& r) {
    std::vector<std::string> out;
    for (const PathResult& p : r.path) out.push_back(format("%.2f", p.total / 1000));
    out.push_back(format("%.2f", r.outReturn.total / 1000));
    out.push_back(format("%.2f", r.flat.total / 1000));
    out.push_back(format("%.2f", r.fai.total / 1000));
    return out;
}

}  // namespace kestrum

namespace kestrum {

StatisticsWorker::~StatisticsWorker() {
    halt();
    join();
}

void StatisticsWorker::start(FlightStatistics& s, const OptimiseSettings& settings) {
    join();
    stats_ = &s;
    s.halt = false;
    s.finished = false;
    {
        const std::lock_guard<std::mutex> g(lock_);
        status_.clear();
        memoryError_ = false;
    }
    thread_ = std::jthread([this, settings](std::stop_token stop) {
        OptimisationResult result;
        const int rc = optimise_track(stats_->points, settings, result, stop, [this](const std::string& text) {
            const std::lock_guard<std::mutex> g(lock_);
            status_ = text;
        });
        {
            const std::lock_guard<std::mutex> g(lock_);
            if (rc < 0) memoryError_ = true;
            else stats_->optimisation = result;
            if (stats_->halt && result.halted) status_ = "Computation halted";
        }
        stats_->finished = true;
    });
}

void StatisticsWorker::halt() {
    if (!stats_) return;
    stats_->halt = true;
    thread_.request_stop();
}

bool StatisticsWorker::finished() const { return stats_ && stats_->finished; }

std::string StatisticsWorker::status() const {
    const std::lock_guard<std::mutex> g(lock_);
    return status_;
}

bool StatisticsWorker::memoryError() const {
    const std::lock_guard<std::mutex> g(lock_);
    return memoryError_;
}

void StatisticsWorker::join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace kestrum
