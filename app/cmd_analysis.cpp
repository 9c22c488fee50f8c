// Commands: "&Calculate distance", "Convert &Position", "Rotate Track",
// "Set track &gap filter time", "Set vario filter (&height analysis)" and
// the flight statistics behind "&Save log" outside competition mode.
#include "app/cmd_analysis.h"


#include <cstdio>

#include "analysis/rotate.h"
#include "app/cmd_register.h"
#include "app/controller.h"
#include "app/geo_forms.h"

namespace kestrum {

namespace {

constexpr int kCmdCalculateDistance = 40028;
constexpr int kCmdConvertPosition = 40032;
constexpr int kCmdRotateTrack = 40124;
constexpr int kCmdTrackGap = 40136;
constexpr const char* kStatsCaption = "Initialize track statistics dialog box";

// Kept between openings of the dialogs, for the life of the program.
bool g_distanceUtm = false;
RotatePositions g_rotate;
SaveLogbook g_saveLogbook;

// The selected track points, in order (the track list must be shown).
std::vector<TrackPoint> selected_points(Controller& c) {
    std::vector<TrackPoint> out;
    if (c.viewMode != kViewTrackLog) return out;
    for (int row : c.front().selected_rows())
        if (row >= 0 && row < c.trackLog.count()) out.push_back(c.trackLog.points[static_cast<size_t>(row)]);
    return out;
}

void calculate_distance(Controller& c) {
    std::optional<GeoPos> from, to;
    const std::vector<TrackPoint> sel = selected_points(c);
    if (!sel.empty()) {
        from = geo_of(sel.front());
        to = geo_of(sel.back());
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
    std::vector<TrackPoint> sel = selected_points(c);
    if (sel.empty()) {
        c.error_box(kCaption, "No position(s) selected");
        return;
    }
    if (sel.size() == 1 &&
        c.message_box(BoxKind::YesNo, kCaption, "Only one position selected, continue ?") != kBoxYes)
        return;
    RotateTrackForm form(g_rotate);
    if (!c.front().run_form(form)) return;
    g_rotate = form.positions;
    rotate_points(sel, rotation_constants(form.start, form.end));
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

void apply_download_filters(Controller& c, std::vector<TrackPoint>& points) {
    const FilterSettings f = filter_settings(c.settings);
    if (!f.downloadFilter) return;
    const std::string msg = download_filter_message(run_download_filters(points, f));
    if (!msg.empty()) c.info_box("Analyze track", msg);
}

int split_track_parts(Controller& c, std::vector<TrackPoint>& points) {
    if (points.size() < 2 || (c.commandRecord && c.commandRecord->noSplit)) return static_cast<int>(points.size());
    const std::vector<TrackPart> parts = find_track_parts(points, c.settings.TrackGapTime);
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
    keep_track_parts(points, parts, chosen);
    return static_cast<int>(points.size());
}

void set_save_logbook(SaveLogbook save) { g_saveLogbook = std::move(save); }

std::vector<TrackPoint> selected_track_points(Controller& c) { return selected_points(c); }

void flight_statistics(Controller& c) {
    if (c.trackLog.empty()) {
        c.error_box(kStatsCaption, "No positions loaded");
        return;
    }
    FlightStatistics s;
    s.points = selected_points(c);
    if (s.points.empty()) {
        c.error_box(kStatsCaption, "No position(s) selected");
        return;
    }
    if (s.points.size() < 10) {
        c.error_box(kStatsCaption, "Too few positions selected");
        return;
    }
    if (split_track_parts(c, s.points) == 0) return;
    const PrepareResult r = prepare_statistics_points(s.points, filter_settings(c.settings));
    switch (r.status) {
        case PrepareStatus::Ok: break;
        case PrepareStatus::NoneSelected: c.error_box(kStatsCaption, "No position(s) selected"); return;
        case PrepareStatus::TooFewSelected: c.error_box(kStatsCaption, "Too few positions selected"); return;
        case PrepareStatus::TooFewAfterSpeed:
            c.error_box(kStatsCaption, "Too few positions left after track speed analysis");
            return;
    }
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
    compute_basic_statistics(s);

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
    c.register_command(kCmdRotateTrack, [](Controller& c, int) {
        if (c.check_not_busy("Rotate track log")) rotate_track(c);
    });
    c.register_command(kCmdTrackGap, [](Controller& c, int) { set_track_gap(c); });
    c.register_command(kCmdVarioFilter, [](Controller& c, int) { set_vario_filter(c); });
    c.register_command(kCmdSaveLog, [](Controller& c, int) {
        if (c.check_not_busy(kStatsCaption)) flight_statistics(c);
    });
}

}  // namespace kestrum
