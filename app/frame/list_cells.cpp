// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/frame/list_cells.h"

#include <cstdio>

#include "analysis/geodesy.h"
#include "app/frame/controller.h"

namespace kestrum {
namespace {

// The titles are short; the tooltips say the units.
constexpr const char* kHeightTip = "Height in metres";
constexpr const char* kGpsHeightTip = "GPS height in metres";
constexpr const char* kBaroGpsTip = "Pressure height minus GPS height, in metres";
constexpr const char* kSpeedTip = "Ground speed over the preceding 60 seconds, km/h (START: a track segment begins)";
constexpr const char* kLatTip = "Latitude, degrees minutes seconds (WGS84)";
constexpr const char* kLonTip = "Longitude, degrees minutes seconds (WGS84)";
constexpr const char* kZoneTip = "UTM zone and latitude band";
constexpr const char* kEastTip = "UTM easting in metres";
constexpr const char* kNorthTip = "UTM northing in metres";
constexpr const char* kUtcTip = "Coordinated Universal Time";

const ColumnDef kWaypointCols[] = {{"ID", 9},
                                   {"Latitude", 13, kLatTip},
                                   {"Longitude", 14, kLonTip},
                                   {"Height (m)", 7, kHeightTip},
                                   {"Airfield", 3, "A for an airfield (a landing place)"},
                                   {"Name", 50},
                                   {"Time", 18, "Time stamp of the waypoint, UTC"}};
const ColumnDef kWaypointUtmCols[] = {{"ID", 9},
                                      {"Zone", 6, kZoneTip},
                                      {"Easting", 8, kEastTip},
                                      {"Northing", 8, kNorthTip},
                                      {"Height (m)", 7, kHeightTip},
                                      {"Airfield", 3, "A for an airfield (a landing place)"},
                                      {"Name", 50},
                                      {"Time", 18, "Time stamp of the waypoint, UTC"}};
const ColumnDef kTrackCols[] = {{"UTC date", 10, kUtcTip},
                                {"UTC time", 9, kUtcTip},
                                {"Latitude", 13, kLatTip},
                                {"Longitude", 14, kLonTip},
                                {"GPS height (m)", 8, kGpsHeightTip},
                                {"Pressure - GPS (m)", 8, kBaroGpsTip},
                                {"Speed (km/h)", 7, kSpeedTip}};
const ColumnDef kTrackUtmCols[] = {{"UTC date", 10, kUtcTip},
                                   {"UTC time", 9, kUtcTip},
                                   {"Zone", 6, kZoneTip},
                                   {"Easting (m)", 8, kEastTip},
                                   {"Northing (m)", 8, kNorthTip},
                                   {"GPS height (m)", 8, kGpsHeightTip},
                                   {"Pressure - GPS (m)", 8, kBaroGpsTip},
                                   {"Speed (km/h)", 7, kSpeedTip}};
const ColumnDef kCtrCols[] = {{"Name", 22},
                              {"Class", 6, "Airspace class as the file gives it (A-G, CTR, TMZ, R, P, Q, W, ...)"},
                              {"Floor (Remark)", 15, "Lower limit as the airspace file gives it"},
                              {"Ceiling", 15, "Upper limit as the airspace file gives it"},
                              {"Warning (m)", 9, "Warning distance in metres"},
                              {"Segments", 9, "Number of segments in the outline"}};
const ColumnDef kPilotCols[] = {{"Name", 22},
                                {"Comp. ID", 10, "Competition number"},
                                {"CIVL ID", 10, "CIVL pilot ID"},
                                {"Device", 22, "Instruments that hold this pilot's IDs"}};

std::string cut(std::string s) {
    if (s.size() > kCellMax) s.resize(kCellMax);
    return s;
}

template <typename... A>
std::string fmt(const char* f, A... a) {
    char buf[128];
    std::snprintf(buf, sizeof buf, f, a...);
    return buf;
}

// Zone "%02d%c", easting and northing "%07d" in rounded metres.
std::string utm_cell(int32_t lat, int32_t lon, int part) {
    UtmPos u;
    latlon_to_utm(geo_from_semicircles(lat, lon), u);
    if (part == 0) return fmt("%02d%c", u.zone, u.letter);
    return fmt("%07d", round_half_away(part == 1 ? u.easting : u.northing));
}

std::string position_cell(int32_t lat, int32_t lon, bool latitude) {
    LatLonInt cs = semicircles_to_centiseconds(lat, lon);
    return format_position_dms(latitude ? cs.lat : cs.lon, latitude);
}

}  // namespace

std::span<const ColumnDef> view_columns(uint32_t view, bool utm) {
    switch (view) {
        case 0: return utm ? std::span<const ColumnDef>(kWaypointUtmCols) : std::span<const ColumnDef>(kWaypointCols);
        case 1: return utm ? std::span<const ColumnDef>(kTrackUtmCols) : std::span<const ColumnDef>(kTrackCols);
        case 2: return kCtrCols;
        case 3: return kPilotCols;
    }
    return {};
}

std::string track_cell(const TrackLog& log, int row, int col, bool utm, const Speed60& speed60) {
    if (row < 0 || row >= log.count()) return {};
    const TrackPoint& p = log.points[static_cast<size_t>(row)];
    // Map the UTM column set onto the plain one: both share date, time and
    // the last three columns.
    int base = col;
    if (utm) {
        if (col >= 2 && col <= 4) return utm_cell(p.latitude, p.longitude, col - 2);
        if (col >= 5) base = col - 1;
    }
    switch (base) {
        case 0: {
            CalendarTime t = garmin_time_to_calendar(p.time);
            return fmt("%4d-%02d-%02d", t.year, t.month, t.day);
        }
        case 1: {
            CalendarTime t = garmin_time_to_calendar(p.time);
            return fmt("%02d:%02d:%02d", t.hour, t.minute, t.second);
        }
        case 2: return position_cell(p.latitude, p.longitude, true);
        case 3: return position_cell(p.latitude, p.longitude, false);
        case 4: return fmt("%d", decimetres_to_metres(p.gpsHeight));
        // A fix without a pressure height (0, as loggers without a
        // barometer write it) has no difference to show.
        case 5: return log.hasPressureHeight && p.pressureHeight != 0 ? fmt("%d", baro_minus_gps_metres(p)) : std::string();
        case 6:
            if (p.flags & kSegmentStart) return "START";
            return speed60 ? fmt("%.1f", speed60(log, row)) : std::string();
    }
    return {};
}

std::string waypoint_cell(const Waypoint& w, int col, bool utm) {
    int base = col;
    if (utm) {
        if (col >= 1 && col <= 3) return utm_cell(w.latitude, w.longitude, col - 1);
        if (col >= 4) base = col - 1;
    }
    switch (base) {
        case 0: return w.id.substr(0, kWaypointIdMax);
        case 1: return position_cell(w.latitude, w.longitude, true);
        case 2: return position_cell(w.latitude, w.longitude, false);
        case 3: return fmt("%d", w.height);
        case 4: return w.type == kWaypointAirfield ? "A" : " ";
        case 5: return cut(w.comment.substr(0, kWaypointCommentMax));
        case 6: {
            if (w.time == 0) return {};  // the file had no time
            CalendarTime t = garmin_time_to_calendar(GarminTime{w.time, 0});
            return fmt("%d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
        }
    }
    return {};
}

std::string ctr_cell(const CtrRecord& c, int col) {
    switch (col) {
        case 0: return cut(c.name);
        case 1: return cut(c.classText);
        case 2: return cut(c.floorText);
        case 3: return cut(c.ceilingText);
        case 4: return fmt("%d", c.warningDistance);
        case 5: return fmt("%d", static_cast<int>(c.segments.size()));
    }
    return {};
}

std::string pilot_cell(const ShellPilot& p, int col) {
    switch (col) {
        case 0: return cut(p.name);
        case 1: return cut(p.compId);
        case 2: return cut(p.civlId);
        case 3: return cut(p.device);
    }
    return {};
}

}  // namespace kestrum
