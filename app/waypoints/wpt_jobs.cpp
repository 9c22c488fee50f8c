// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/waypoints/wpt_jobs.h"

#include <cstdio>
#include <filesystem>

#include "app/frame/controller.h"
#include "app/waypoints/cmd_waypoints.h"
#include "competition/station.h"
#include "trackfiles/write_file.h"
#include "waypoints/mapsource.h"
#include "waypoints/waypoint_names.h"

namespace kestrum {

namespace {

namespace fs = std::filesystem;

constexpr const char* kDownloadWptCaption = "Download waypoints";
constexpr const char* kReadWptCaption = "Reading waypoint file";
constexpr const char* kTrackCaption = "Download track log";
constexpr const char* kNameHelp =
    "The file name chooses the format: .ozi.wpt, .geo.wpt, .utm.wpt, .com.wpt, .mps, .cup, .gpx, .kml or .dat";

// GPS= code -> ProtocolType and parameter of a waypoint download; -1 none.
struct Proto {
    int type = -1;
    uint32_t parameter = 0;
};
Proto download_protocol(uint32_t gps, bool usb) {
    switch (gps) {
        case 0: return {usb ? 8 : 0, 0};  // GARMIN
        case 1: return {1, 0};             // MLR
        case 4: return {4, 0};             // IQCOMPEO
        case 9: case 18: return {12, 0};   // FLYMASTER, FLYMASTEROLD
        case 11: return {14, 0};           // MLRC
        case 12: return {16, 0};           // IQBASIC
        case 14: return {17, 2};           // LEONARDO: competition waypoints
        case 17: return {20, 0};           // SYRIDE
        default: return {};
    }
}
Proto upload_protocol(uint32_t gps, bool usb) {
    switch (gps) {
        case 0: return {usb ? 8 : 0, 0};
        case 1: return {1, 0};
        case 2: return {2, 0};             // TOPNAV
        case 4: return {4, 0};
        case 6: return {6, 0};             // MAGELLAN
        case 7: return {7, 0};             // XCTRAINER
        case 9: case 18: return {12, 0};
        case 12: return {16, 0};
        case 14: return {17, 2};
        case 16: return {17, 3};           // DIGIFLYAIR
        case 17: return {20, 0};
        default: return {};
    }
}
// Instruments that show one name per waypoint: the names are prepared.
bool names_prepared(int protocolType) {
    return protocolType == 4 || protocolType == 16 || protocolType == 12 || protocolType == 17 || protocolType == 20;
}

// The format a waypoint download job writes: /RD_GEO_WPT always writes the
// geographical text format (whatever the name ends in); /RD_WPT takes it
// from the name.
bool job_wpt_format(const CommandRecord& r, WptFormat& f) {
    if (r.job == kJobReadGeoWpt) {
        f = WptFormat::Geo;
        return true;
    }
    return wpt_format_for_output_name(r.fileName, f);
}

// May the job write `path`? OVERWRITE replaces; otherwise an existing file
// is asked about, or (no window to ask in) refused.
bool may_write(Controller& c, const CommandRecord& r, const std::string& path, const char* caption) {
    std::error_code ec;
    if (r.overwrite || !fs::exists(path, ec)) return true;
    if (c.hidden_command_line()) {
        c.error_box(caption, "File already exists: " + path + " (add /OVERWRITE to replace it)");
        return false;
    }
    return c.message_box(BoxKind::YesNo, "File creation", "File already exists, overwrite ?") == kBoxYes;
}

// A file the job could not write: with a window the run stays open so the
// user can save the flight by hand; without one it ends with the failure.
void keep_window_for_rescue(Controller& c, ViewMode view) {
    if (c.hidden_command_line() || !c.commandRecord) return;
    c.commandRecord->exitAfterJob = 0;
    c.commandRecord->showCommand = kShowNormal;
    c.set_view(view, true);
}

void print_path(const Controller& c, const CommandRecord& r, const std::string& path) {
    if (c.hidden_command_line() || r.exitAfterJob) {
        std::fprintf(stdout, "%s\n", path.c_str());
        std::fflush(stdout);
    }
}

int upload_waypoint_file(Controller& c, const CommandRecord& r) {
    const Proto p = upload_protocol(r.gpsCode, r.useUsb != 0);
    if (p.type < 0) {
        c.error_box("Upload waypoints", "Unsupported GPS for waypoint upload");
        return -1;
    }
    std::vector<Waypoint> list;
    std::string note;
    const int n = load_waypoint_file(c, r.fileName, list, !c.hidden_command_line(), kReadWptCaption, &note);
    if (n < 0) return -1;
    const uint32_t now = calendar_to_garmin_time(system_time_utc()).seconds;
    if (r.compId >= 0) list.push_back(pilot_id_waypoint("COMPID", r.compId, now));
    if (r.civlId >= 0) list.push_back(pilot_id_waypoint("CIVLID", r.civlId, now));
    if (list.empty()) {
        c.error_box(kReadWptCaption, "No waypoints found in " + r.fileName);
        return -1;
    }
    if (names_prepared(p.type)) {
        for (Waypoint& w : list) {
            if (r.job == kJobWriteWpt2) w.comment = utf8_prefix(w.id + " " + w.comment, kWaypointCommentMax);
            else if (w.comment.empty()) w.comment = w.id;
        }
    }
    if (!r.exitAfterJob) {
        c.waypoints.items = list;
        c.set_status(std::to_string(list.size()) + " waypoints read" + (note.empty() ? "" : " (" + note + ")"));
        c.set_view(kViewWaypoints, true);
    }
    return c.run_entry_operation(EntryOp::UploadWaypoints, static_cast<uint32_t>(p.type), p.parameter,
                                 std::move(list));
}

bool save_downloaded_waypoints(Controller& c, const CommandRecord& r) {
    if (c.waypoints.items.empty()) {
        c.error_box(kDownloadWptCaption, "No waypoints");
        return false;
    }
    WptFormat f;
    if (!job_wpt_format(r, f)) return false;  // refused before the download
    if (!may_write(c, r, r.fileName, kDownloadWptCaption)) return false;
    if (save_waypoint_file(c, r.fileName, f, c.waypoints.items, kDownloadWptCaption) < 0) {
        keep_window_for_rescue(c, kViewWaypoints);
        return false;
    }
    c.set_status(std::to_string(c.waypoints.items.size()) + " waypoints written  " + r.fileName);
    print_path(c, r, r.fileName);
    return true;
}

bool save_mapsource_log(Controller& c, const CommandRecord& r) {
    const TrackLog& log = c.trackLog;
    if (log.empty()) {
        c.error_box(kTrackCaption, "No positions");
        return false;
    }
    const std::string path = job_file_name(r.fileName, log.points.front().time.seconds);
    if (!may_write(c, r, path, kTrackCaption)) return false;
    std::string sysError;
    if (write_file_atomic(path, write_mapsource_track(log.points), WriteMode::Replace, &sysError) != kWriteOk) {
        c.error_box("Error opening file", path + ": " + sysError);
        keep_window_for_rescue(c, kViewTrackLog);
        return false;
    }
    c.trackLog.saved = 1;
    c.set_status(std::to_string(log.count()) + " positions written  " + path);
    print_path(c, r, path);
    return true;
}

}  // namespace

bool wpt_job(uint32_t job) {
    return job == kJobMpsLog || job == kJobReadWpt || job == kJobReadGeoWpt || job == kJobWriteWpt ||
           job == kJobWriteWpt2;
}

std::string job_file_name(const std::string& name, uint32_t firstFixSeconds) {
    const CalendarTime t = garmin_time_to_calendar({firstFixSeconds, 0});
    char date[16], time[16];
    std::snprintf(date, sizeof date, "%d%02d%02d", t.year, t.month, t.day);
    std::snprintf(time, sizeof time, "%02d%02d%02d", t.hour, t.minute, t.second);
    std::string out = name;
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"$date", date}, {"$time", time}})
        for (size_t i; (i = out.find(key)) != std::string::npos;) out.replace(i, 5, value);
    return out;
}

int wpt_job_execute(Controller& c, const CommandRecord& r) {
    switch (r.job) {
        case kJobMpsLog: {
            const GpsTrackProtocol p = gps_track_protocol(r.gpsCode, r.useUsb != 0);
            if (p.protocolType < 0) return -1;
            return c.run_entry_operation(EntryOp::DownloadTrackLog, static_cast<uint32_t>(p.protocolType),
                                         static_cast<uint32_t>(p.parameter));
        }
        case kJobReadWpt:
        case kJobReadGeoWpt: {
            // The name must choose a format before the instrument is asked.
            WptFormat f;
            if (!job_wpt_format(r, f)) {
                c.error_box(kDownloadWptCaption, std::string("Unsupported waypoint file name. ") + kNameHelp);
                return -1;
            }
            const Proto p = download_protocol(r.gpsCode, r.useUsb != 0);
            if (p.type < 0) return -1;
            return c.run_entry_operation(EntryOp::DownloadWaypoints, static_cast<uint32_t>(p.type), p.parameter);
        }
        case kJobWriteWpt:
        case kJobWriteWpt2:
            return upload_waypoint_file(c, r);
        default:
            return -1;
    }
}

bool wpt_job_continue(Controller& c, const CommandRecord& r, bool success) {
    if (!success) return false;
    switch (r.job) {
        case kJobMpsLog: return save_mapsource_log(c, r);
        case kJobReadWpt:
        case kJobReadGeoWpt: return save_downloaded_waypoints(c, r);
        default: return true;  // uploads: the session's outcome is the job's
    }
}

}  // namespace kestrum
