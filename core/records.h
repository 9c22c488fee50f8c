// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Records every subsystem exchanges: fixes, track logs, waypoints and times.
//
// Units, everywhere in the program:
//   positions  signed 32-bit semicircles, 2^31 = 180 degrees, north/east > 0
//   gpsHeight  decimetres;  pressureHeight  metres;  Waypoint::height  metres
//   times      GarminTime, seconds since 1989-12-31 00:00:00 UTC
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrum {

struct GarminTime {
    uint32_t seconds = 0;       // since 1989-12-31 00:00:00 UTC
    uint16_t milliseconds = 0;  // 0..999; the IGC reader keeps sub-second fix times here
    friend bool operator==(const GarminTime&, const GarminTime&) = default;
};

// Instruments send these for "no time"; producers store 0 instead, and
// consumers treat all three as invalid.
constexpr uint32_t kNoTimeA = 0x7FFFFFFF;
constexpr uint32_t kNoTimeB = 0xFFFFFFFF;
inline bool garmin_time_valid(uint32_t s) { return s != 0 && s != kNoTimeA && s != kNoTimeB; }
// What a producer stores for an instrument's time value.
inline uint32_t instrument_time(uint32_t s) { return (s == kNoTimeA || s == kNoTimeB) ? 0 : s; }

// Broken-down UTC time in SYSTEMTIME field order. dayOfWeek is neither set
// nor read by the conversions.
struct CalendarTime {
    uint16_t year = 0, month = 0, dayOfWeek = 0, day = 0;
    uint16_t hour = 0, minute = 0, second = 0, milliseconds = 0;
    friend bool operator==(const CalendarTime&, const CalendarTime&) = default;
};

CalendarTime garmin_time_to_calendar(GarminTime t);
GarminTime calendar_to_garmin_time(const CalendarTime& c);
// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d);
void civil_from_days(int64_t z, int& y, int& m, int& d);
// The current UTC time, as the download stamp.
CalendarTime system_time_utc();

constexpr uint32_t kSegmentStart = 1u;  // TrackPoint::flags bit 0
// TrackPoint::flags bit 1: the file marks the fix invalid (an IGC B record
// with validity V, typically without a GNSS altitude).
constexpr uint32_t kFixInvalid = 2u;

struct TrackPoint {
    uint32_t flags = 0;          // bit 0: starts a new segment
    GarminTime time;
    int32_t latitude = 0;        // semicircles
    int32_t longitude = 0;       // semicircles
    int32_t gpsHeight = 0;       // decimetres; 0 when the instrument has none
    int32_t pressureHeight = 0;  // metres; 0 when the instrument has none
    float depth = 0.0f;          // metres (Garmin track points only)
    friend bool operator==(const TrackPoint&, const TrackPoint&) = default;
};

// Module codes of TrackLog::sourceKind.
enum SourceKind : uint32_t {
    kSourceNone = 0, kSourceGarmin = 1, kSourceMlr = 2, kSourceTopNav = 3, kSourceLogIt = 4,
    kSourceFlytec = 5, kSourceGraviter = 6, kSourceMagellan = 7, kSourceFlymaster = 8,
    kSourceDsx = 9, kSourceMtk = 10, kSourceIqBasic = 11, kSourceDigiflyAir = 12, kSourceSyride = 13,
};

// TrackLog::sourceFlag values.
constexpr uint32_t kSourceFlagNone = 0;
constexpr uint32_t kSourceFlagDownload = 1;   // unchanged from an instrument in this run
constexpr uint32_t kSourceFlagValidated = 3;  // IGC file that passed online validation

struct TaskPoint {
    int32_t latitude = 0;   // semicircles
    int32_t longitude = 0;  // semicircles
    std::string name;
};

// The declared task some instruments deliver with a track (IGC C records).
struct TaskDeclaration {
    GarminTime declarationTime;
    GarminTime flightDate;
    int32_t taskNumber = 0;
    std::string text;
    std::vector<TaskPoint> points;
};

struct RawIgcLog {
    std::string text;            // the instrument's own IGC file, unchanged
    uint32_t firstFixTime = 0;   // GarminTime seconds
    int32_t logCount = 0;        // logs read in that download
    bool empty() const { return text.empty(); }
};

// Text capacities (characters, without the terminator).
constexpr size_t kManufacturerTextMax = 16;
constexpr size_t kProductTextMax = 80;
constexpr size_t kProductLineMax = 49;

struct TrackLog {
    std::vector<TrackPoint> points;
    uint32_t sourceKind = kSourceNone;
    uint32_t sourceFlag = kSourceFlagNone;
    uint32_t timeValid = 0;
    uint32_t saved = 0;
    uint32_t hasPressureHeight = 0;
    uint32_t protocolType = 0;
    std::string manufacturerText;  // up to 16
    std::string productText;       // up to 80
    std::string productLine;       // up to 49
    CalendarTime downloadTime;
    RawIgcLog rawIgcLog;
    std::string rawTopNavLog;      // raw bytes of an XC Trainer / Top Navigator download
    std::optional<TaskDeclaration> task;

    int32_t count() const { return static_cast<int32_t>(points.size()); }
    bool empty() const { return points.empty(); }
    // Frees points, raw logs and task; keeps sourceKind, timeValid, protocolType.
    void clear();
};

// What a track download delivers; TrackLog::install takes it over.
struct TrackDelivery {
    std::vector<TrackPoint> points;
    uint32_t sourceKind = kSourceNone;
    uint32_t sourceFlag = kSourceFlagNone;
    uint32_t timeValid = 0;
    uint32_t hasPressureHeight = 0;
    uint32_t protocolType = 0;
    std::string manufacturerText, productText, productLine;  // empty keeps the old text
    RawIgcLog rawIgcLog;
    std::string rawTopNavLog;
    std::optional<TaskDeclaration> task;
};

// Installs a delivered track (filters, if any, have already run on it): the
// raw IGC log is kept only for sourceKind 5, 9 and 11, the raw Top Navigator
// log only for 3; non-empty texts replace the old ones; downloadTime is
// stamped with `now`.
void install_track(TrackLog& log, TrackDelivery&& d, const CalendarTime& now);

// Copies `src` into `dst` cut to `cap` characters.
void set_text(std::string& dst, std::string_view src, size_t cap);

constexpr size_t kWaypointIdMax = 6;
constexpr size_t kWaypointCommentMax = 40;
constexpr uint32_t kWaypointPoint = 0;
constexpr uint32_t kWaypointAirfield = 1;

struct Waypoint {
    int32_t latitude = 0;   // semicircles
    int32_t longitude = 0;  // semicircles
    int32_t height = 0;     // metres
    std::string id;         // up to 6 characters
    std::string comment;    // up to 40 characters
    uint32_t time = 0;      // GarminTime seconds
    uint32_t type = kWaypointPoint;
    // A file's longer text about the point (SeeYou desc, GPX desc), any
    // length, one line; kept for the files that have room for it, never
    // sent to an instrument. Empty for most waypoints.
    std::string description;
    friend bool operator==(const Waypoint&, const Waypoint&) = default;
};

struct WaypointList {
    std::vector<Waypoint> items;
    int32_t count() const { return static_cast<int32_t>(items.size()); }
};

// Angle conversions. Rounding is half away from zero, so f(-x) == -f(x).
constexpr double kSemicirclesToRadians = 1.4629180792671596e-9;  // pi / 2^31
constexpr double kRadiansToSemicircles = 683565275.5764316;      // 2^31 / pi
constexpr double kSemicirclesToCentiseconds = 0.030174851417541504;  // 64,800,000 / 2^31
// Deliberately this constant (slightly above 10,800,000 / 2^31): IGC B
// records written by earlier versions depend on it.
constexpr double kSemicirclesToMilliminutes = 0.005029141902924;

int32_t round_half_away(double v);
struct LatLonRadians { double lat = 0, lon = 0; };
struct LatLonInt { int32_t lat = 0, lon = 0; };
LatLonRadians semicircles_to_radians(int32_t lat, int32_t lon);
LatLonInt radians_to_semicircles(double lat, double lon);
LatLonInt semicircles_to_centiseconds(int32_t lat, int32_t lon);
LatLonInt semicircles_to_milliminutes(int32_t lat, int32_t lon);
// Convenience for one value.
inline double semicircles_to_degrees(int32_t s) { return s * (180.0 / 2147483648.0); }
int32_t degrees_to_semicircles(double deg);

// "N 47  03  12.34" / "E 008  12  00.00" from hundredths of an arc-second.
std::string format_position_dms(int32_t centiseconds, bool isLatitude);

// Whole metres from decimetres, rounded half away from zero:
// 14 -> 1, 15 -> 2, -14 -> -1, -15 -> -2.
int32_t decimetres_to_metres(int32_t dm);
// The "Pressure - GPS (m)" column: pressure height minus GPS height, metres.
inline int32_t baro_minus_gps_metres(const TrackPoint& p) {
    return decimetres_to_metres(p.pressureHeight * 10 - p.gpsHeight);
}

}  // namespace kestrum
