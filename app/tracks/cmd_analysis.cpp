// SPDX-License-Identifier: GPL-3.0-or-later
// Commands: "&Calculate distance", "Convert &Position", "Rotate Track",
// "Set track &gap filter time", "Set vario filter (&height analysis)" and
// the flight statistics behind "&Save log" outside competition mode.
#include "app/tracks/cmd_analysis.h"


#include <algorithm>
#include <cstdio>

#include "analysis/rotate.h"
#include "app/frame/background.h"
#include "app/frame/controller.h"
#include "app/tracks/geo_forms.h"

namespace kestrum {

namespace {

constexpr int kCmdCalculateDistance = 40028;
constexpr int kCmdConvertPosition = 40032;
constexpr int kCmdRotateTrack = 40124;
constexpr int kCmdTrackGap = 40136;
constexpr const char* kStatsCaption = "Flight statistics";

// Kept between openings of the dialogs, for the life of the program.
bool g_distanceUtm = false;
RotatePositions g_rotate;
SaveLogbook g_saveLogbook;

// The track points a command acts on, in order: the selection in the
// track view, else the whole flight.
std::vector<TrackPoint> selected_points(Controller& c) {
    std::vector<TrackPoint> out;
    for (int row : c.track_rows())
        if (row >= 0 && row < c.trackLog.count()) out.push_back(c.trackLog.points[static_cast<size_t>(row)]);
    return out;
}

void calculate_distance(Controller& c) {
    // Only the first and the last selected positions preset the dialog: no
    // copy of a selection that may hold millions.
    std::optional<GeoPos> from, to;
    if (c.viewMode == kViewTrackLog) {
        const std::vector<int> rows = c.front().selected_rows();  // ascending
        auto valid = [&](int row) { return row >= 0 && row < c.trackLog.count(); };
        const auto first = std::find_if(rows.begin(), rows.end(), valid);
        const auto last = std::find_if(rows.rbegin(), rows.rend(), valid);
        if (first != rows.end()) {
            from = geo_of(c.trackLog.points[static_cast<size_t>(*first)]);
            to = geo_of(c.trackLog.points[static_cast<size_t>(*last)]);
        }
    }
    DistanceForm form(c.waypoints, g_distanceUtm, from, to);
    const bool ok = c.front().run_form(form);
    g_distanceUtm = form.utm();
    if (ok) c.info_box("Calculate distance", "Distance (m): " + form.distanceText + "\nFAI: " + form.faiText);
}

void convert_position(Controller& c) {
    ConvertPositionForm form;
    if (c.front().run_form(form)) c.info_box("Coordinate conversion", form.resultText);
}

void rotate_track(Controller& c) {
    constexpr const char* kCaption = "Rotate track log";
    if (c.trackLog.empty()) {
        c.error_box(kCaption, "No positions loaded");
        return;
    }
    const std::vector<int> rows = c.track_rows();
    if (rows.size() == 1 &&
        c.message_box(BoxKind::YesNo, kCaption, "Only one position selected, continue ?") != kBoxYes)
        return;
    RotateTrackForm form(g_rotate);
    if (!c.front().run_form(form)) return;
    g_rotate = form.positions;
    // Copy and rotation of a long track take a while: off this thread; the
    // track log changes only here, once they are done.
    std::vector<TrackPoint> sel;
    const RotationConstants k = rotation_constants(form.start, form.end);
    if (!copy_track_rows(c, kCaption, rows, sel) || !run_computation(c, kCaption, [&](Computation& job) {
            job.set_phase("Rotating the track");
            rotate_points(sel, k);
        })) {
        c.set_status("Rotation halted: the track log is as it was");
        return;
    }
    c.trackLog.points = std::move(sel);
    // Moved positions are no longer the instrument's unchanged download.
    c.trackLog.sourceFlag = kSourceFlagNone;
    c.trackLog.saved = 0;
    c.front().rows_changed();
}

void set_track_gap(Controller& c) {
    TrackGapForm form(c.settings.TrackGapTime);
    if (c.front().run_form(form)) c.settings.TrackGapTime = form.seconds;
}

void set_vario_filter(Controller& c) {
    VarioFilterForm form(c.settings.VarioFilter);
    if (!c.front().run_form(form)) return;
    c.settings.VarioFilter = form.limit;
    c.front().set_checked(kCmdVarioFilter, form.limit != 0);
}

}  // namespace

FilterSettings filter_settings(const Settings& s) {
    FilterSettings f;
    f.logFilter = s.LogFilter != 0;
    f.varioFilter = static_cast<int32_t>(s.VarioFilter);
    f.timestampFilter = s.TimestampFilter != 0;
    f.downloadFilter = s.DownloadFilter != 0;
    f.trackGapTime = s.TrackGapTime;
    return f;
}

bool apply_download_filters(Controller& c, std::vector<TrackPoint>& points) {
    const FilterSettings f = filter_settings(c.settings);
    if (!f.downloadFilter) return true;
    // The filters work on a copy: a halt leaves the download as it came.
    std::vector<TrackPoint> filtered;
    DownloadFilterResult r;
    if (!run_computation(c, "Analyze track", [&](Computation& job) {
            job.set_phase("Copying the downloaded track");
            filtered = points;
            job.set_phase("Track analysis");
            job.set_total(f.logFilter ? static_cast<int64_t>(points.size()) * 2 : 0);
            r = run_download_filters(filtered, f, &job.work);
        })) {
        if (!c.quitting) c.set_status("Track analysis halted: the track log is kept as downloaded");
        return false;
    }
    points = std::move(filtered);
    const std::string msg = download_filter_message(r);
    if (!msg.empty()) c.warning_box("Analyze track", msg);
    return true;
}

int split_track_parts(Controller& c, std::vector<TrackPoint>& points) {
    if (points.size() < 2 || (c.commandRecord && c.commandRecord->noSplit)) return static_cast<int>(points.size());
    std::vector<TrackPart> parts;
    const uint32_t gap = c.settings.TrackGapTime;
    if (!run_computation(c, "Split track", [&](Computation& job) {
            job.set_phase("Looking for parts of the track");
            parts = find_track_parts(points, gap);
        })) {
        if (!c.quitting) c.set_status("Computation halted");
        return 0;
    }
    return choose_track_parts(c, points, parts);
}

int choose_track_parts(Controller& c, std::vector<TrackPoint>& points, const std::vector<TrackPart>& parts) {
    if (points.size() < 2 || (c.commandRecord && c.commandRecord->noSplit)) return static_cast<int>(points.size());
    if (parts.size() <= 1) return static_cast<int>(points.size());
    ChoiceRequest req;
    const std::string& source = c.trackLog.manufacturerText;
    const std::string& name = c.trackLog.productText;
    req.title = name.empty() ? "Split track (" + source + ")" : "Split track (" + source + ", " + name + ")";
    req.note = "The track contains several parts.";
    req.heading = "Select the part(s) to save.";
    req.multiple = true;
    for (size_t k = parts.size(); k-- > 0;) req.rows.push_back(format_track_part(points, parts[k]));
    if (!c.front().choose_rows(req) || req.chosen.empty()) return 0;
    std::vector<int> chosen;
    for (int row : req.chosen) chosen.push_back(static_cast<int>(parts.size()) - 1 - row);  // last part first
    // Cutting a few million positions takes a moment: off this thread, on
    // a copy that replaces the points only when the cut is done.
    std::vector<TrackPoint> kept;
    if (!run_computation(c, "Split track", [&](Computation& job) {
            job.set_phase("Keeping the chosen parts");
            kept = points;
            keep_track_parts(kept, parts, chosen);
        })) {
        if (!c.quitting) c.set_status("Computation halted");
        return 0;
    }
    points = std::move(kept);
    return static_cast<int>(points.size());
}

void set_save_logbook(SaveLogbook save) { g_saveLogbook = std::move(save); }

std::vector<TrackPoint> selected_track_points(Controller& c) { return selected_points(c); }

bool prepare_flight_statistics(Controller& c, const std::vector<int>& rows, FlightStatistics& s) {
    // The working copy, the parts and the filters of a long track take
    // seconds: they run off this thread. The track log is only read, and
    // nothing changes it while a computation runs (commands are refused,
    // shut-down joins the worker first).
    std::vector<TrackPart> parts;
    const bool split = !(c.commandRecord && c.commandRecord->noSplit);
    const uint32_t gap = c.settings.TrackGapTime;
    bool ran = copy_track_rows(c, "Flight statistics", rows, s.points);
    if (ran && split && s.points.size() >= 2)
        ran = run_computation(c, "Flight statistics", [&](Computation& job) {
            job.set_phase("Looking for parts of the track");
            parts = find_track_parts(s.points, gap);
        });
    if (!ran) {
        if (!c.quitting) c.set_status("Computation halted");
        return false;
    }
    if (choose_track_parts(c, s.points, parts) == 0) return false;

    const FilterSettings filters = filter_settings(c.settings);
    PrepareResult r;
    const bool done = run_computation(c, "Flight statistics", [&](Computation& job) {
        // Passes over the points: the speed analysis two, the figures two.
        const int64_t n = static_cast<int64_t>(s.points.size());
        job.set_total(n * (filters.logFilter ? 4 : 2));
        job.set_phase("Track analysis");
        r = prepare_statistics_points(s.points, filters, &job.work);
        if (job.stopped() || r.status != PrepareStatus::Ok) return;
        job.set_done(n * (filters.logFilter ? 2 : 0));
        job.set_phase("Computing flight statistics");
        compute_basic_statistics(s, &job.work);
    });
    if (!done) {
        if (!c.quitting) c.set_status("Computation halted");
        return false;
    }
    switch (r.status) {
        case PrepareStatus::Ok: break;
        case PrepareStatus::NoneSelected: c.error_box(kStatsCaption, "No position(s) selected"); return false;
        case PrepareStatus::TooFewSelected: c.error_box(kStatsCaption, "Too few positions selected"); return false;
        case PrepareStatus::TooFewAfterSpeed:
            c.error_box(kStatsCaption, "Too few positions left after track speed analysis");
            return false;
    }
    c.set_status("");
    if (r.varioRemoved > 0)
        c.info_box(kStatsCaption,
                   std::to_string(r.varioRemoved) + " positions have been removed due to vario filtering");
    if (r.speedRemoved)
        c.info_box(kStatsCaption, "Position(s) have been removed during track speed analysis" +
                                      std::string(kMessageContext) + std::to_string(r.speedRemovedCount) + " of " +
                                      std::to_string(s.points.size() + size_t(r.speedRemovedCount)) +
                                      " positions jumped too far too fast to be real and are left out. The filter "
                                      "is Misc > Track log filter (speed analysis).");
    set_statistics_provenance(s, c.trackLog, calendar_to_garmin_time(system_time_utc()).seconds);
    return true;
}

void flight_statistics(Controller& c) {
    if (c.trackLog.empty()) {
        c.error_box(kStatsCaption, "No positions loaded");
        return;
    }
    const std::vector<int> rows = c.track_rows();
    if (rows.size() < 10) {
        c.warning_box(kStatsCaption, "Too few positions selected: the statistics need at least 10.\n\nSelect more "
                                     "of the track, or none for the whole flight.");
        return;
    }
    FlightStatistics s;
    if (!prepare_flight_statistics(c, rows, s)) return;

    OptimiseSettings opt;
    opt.loopFlightGap = static_cast<int32_t>(c.settings.LoopFlightGap);
    opt.noLoopOpt = c.commandRecord && c.commandRecord->noLoopOpt;
    StatisticsWorker worker;  // halted and joined when this scope ends
    worker.start(s, opt);
    FlightStatisticsForm form(s, worker, c.settings.LoopFlightGap);
    while (c.front().run_form(form)) {
        if (!g_saveLogbook) {
            c.error_box("Save track log", "Saving the logbook file is not available");
            continue;
        }
        if (g_saveLogbook(c, s, form.description()) == 0) {
            c.trackLog.saved = 1;
            break;
        }
    }
    worker.halt();
    if (worker.memoryError()) c.error_box("Analysing track", "Memory allocation error");
}

void register_analysis_commands(Controller& c) {
    c.register_command(kCmdCalculateDistance, [](Controller& c, int) { calculate_distance(c); });
    c.register_command(kCmdConvertPosition, [](Controller& c, int) { convert_position(c); });
    c.register_command(
        kCmdRotateTrack, [](Controller& c, int) {
            if (c.check_not_busy("Rotate track log")) rotate_track(c);
        },
        Needs::TrackLog);
    c.register_command(kCmdTrackGap, [](Controller& c, int) { set_track_gap(c); });
    c.register_command(kCmdVarioFilter, [](Controller& c, int) { set_vario_filter(c); });
    c.register_command(
        kCmdSaveLog, [](Controller& c, int) {
            if (c.check_not_busy(kStatsCaption)) flight_statistics(c);
        },
        Needs::TrackLog);
}

}  // namespace kestrum
