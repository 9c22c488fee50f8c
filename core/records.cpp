// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/records.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kestrum {

namespace {
// Days before each month, index 1..12 (index 0 unused).
constexpr uint16_t kCumulativeCommon[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
constexpr uint16_t kCumulativeLeap[13] = {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335};

// Plain divisible-by-4 rule: right from 1901 to 2099, the program's range.
const uint16_t* cumulative_for(int year) { return (year % 4 == 0) ? kCumulativeLeap : kCumulativeCommon; }
}  // namespace

CalendarTime garmin_time_to_calendar(GarminTime gt) {
    CalendarTime c;
    // Shift the count to start at 1989-01-01, the first year of a 4-year cycle
    // (1989, 1990, 1991 common, 1992 leap). Wraps like the u32 it is.
    const uint32_t t = gt.seconds + 31449600u;
    const uint32_t secondOfDay = t % 86400u;
    const uint32_t d = t / 86400u;
    uint32_t year = 1989 + 4 * (d / 1461);
    uint32_t r = d % 1461;
    if (r >= 365) {
        if (r < 730) { year += 1; r -= 365; }
        else if (r >= 1095) { year += 3; r -= 1095; }
        else { year += 2; r -= 730; }
    }
    const uint16_t* cum = cumulative_for(static_cast<int>(year));
    int month = 1;
    for (int m = 12; m >= 1; --m)
        if (cum[m] <= r) { month = m; break; }
    c.year = static_cast<uint16_t>(year);
    c.month = static_cast<uint16_t>(month);
    c.day = static_cast<uint16_t>(r - cum[month] + 1);
    c.hour = static_cast<uint16_t>(secondOfDay / 3600);
    c.minute = static_cast<uint16_t>((secondOfDay % 3600) / 60);
    c.second = static_cast<uint16_t>(secondOfDay % 60);
    c.milliseconds = gt.milliseconds;
    return c;
}

int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

GarminTime calendar_to_garmin_time(const CalendarTime& c) {
    const int64_t y = c.year;
    const int month = (c.month >= 1 && c.month <= 12) ? c.month : 1;
    const int64_t years = y - 1989;
    // Floor division keeps years before 1989 sane (outside the design anyway).
    const int64_t leapDays = years >= 0 ? years / 4 : -((3 - years) / 4);
    const int64_t days = years * 365 + leapDays + cumulative_for(static_cast<int>(y))[month] + c.day - 365;
    const int64_t secs = days * 86400 + int64_t(c.hour) * 3600 + int64_t(c.minute) * 60 + c.second;
    GarminTime gt;
    gt.seconds = static_cast<uint32_t>(static_cast<uint64_t>(secs));  // wraps, as 32-bit arithmetic does
    gt.milliseconds = c.milliseconds;
    return gt;
}

CalendarTime system_time_utc() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // 1989-12-31 is 631,065,600 s after the Unix epoch.
    GarminTime gt;
    gt.seconds = static_cast<uint32_t>(ms / 1000 - 631065600LL);
    gt.milliseconds = static_cast<uint16_t>(ms % 1000);
    return garmin_time_to_calendar(gt);
}

void TrackLog::clear() {
    points.clear();
    points.shrink_to_fit();
    rawIgcLog = RawIgcLog{};
    rawTopNavLog.clear();
    task.reset();
    sourceFlag = kSourceFlagNone;
    saved = 0;
    hasPressureHeight = 0;
}

void set_text(std::string& dst, std::string_view src, size_t cap) {
    dst.assign(src.substr(0, cap));
}

void install_track(TrackLog& log, TrackDelivery&& d, const CalendarTime& now) {
    log.points = std::move(d.points);
    log.task = std::move(d.task);
    const bool keepIgc = d.sourceKind == kSourceFlytec || d.sourceKind == kSourceDsx || d.sourceKind == kSourceIqBasic;
    log.rawIgcLog = keepIgc ? std::move(d.rawIgcLog) : RawIgcLog{};
    log.rawTopNavLog = d.sourceKind == kSourceTopNav ? std::move(d.rawTopNavLog) : std::string{};
    log.sourceKind = d.sourceKind;
    log.timeValid = d.timeValid;
    log.sourceFlag = d.sourceFlag;
    log.hasPressureHeight = d.hasPressureHeight;
    log.protocolType = d.protocolType;
    log.saved = 0;
    if (!d.manufacturerText.empty()) set_text(log.manufacturerText, d.manufacturerText, kManufacturerTextMax);
    if (!d.productText.empty()) set_text(log.productText, d.productText, kProductTextMax);
    if (!d.productLine.empty()) set_text(log.productLine, d.productLine, kProductLineMax);
    log.downloadTime = now;
}

int32_t round_half_away(double v) {
    const double r = v >= 0 ? v + 0.5 : v - 0.5;
    // Clamp before the cast: a double outside i32 would be undefined behaviour.
    if (r >= 2147483647.0) return INT32_MAX;
    if (r <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(r);
}

LatLonRadians semicircles_to_radians(int32_t lat, int32_t lon) {
    return {lat * kSemicirclesToRadians, lon * kSemicirclesToRadians};
}

LatLonInt radians_to_semicircles(double lat, double lon) {
    return {round_half_away(lat * kRadiansToSemicircles), round_half_away(lon * kRadiansToSemicircles)};
}

LatLonInt semicircles_to_centiseconds(int32_t lat, int32_t lon) {
    return {round_half_away(lat * kSemicirclesToCentiseconds), round_half_away(lon * kSemicirclesToCentiseconds)};
}

LatLonInt semicircles_to_milliminutes(int32_t lat, int32_t lon) {
    return {round_half_away(lat * kSemicirclesToMilliminutes), round_half_away(lon * kSemicirclesToMilliminutes)};
}

int32_t degrees_to_semicircles(double deg) { return round_half_away(deg * (2147483648.0 / 180.0)); }

std::string format_position_dms(int32_t centiseconds, bool isLatitude) {
    const char letter = isLatitude ? (centiseconds < 0 ? 'S' : 'N') : (centiseconds < 0 ? 'W' : 'E');
    const int64_t v = std::llabs(static_cast<int64_t>(centiseconds));
    char buf[48];
    std::snprintf(buf, sizeof buf, isLatitude ? "%c %02d  %02d  %02d.%02d" : "%c %03d  %02d  %02d.%02d", letter,
                  static_cast<int>(v / 360000), static_cast<int>((v / 6000) % 60), static_cast<int>((v / 100) % 60),
                  static_cast<int>(v % 100));
    return buf;
}

int32_t decimetres_to_metres(int32_t dm) {
    const int64_t v = dm;
    return static_cast<int32_t>(v >= 0 ? (v + 5) / 10 : -((5 - v) / 10));
}

}  // namespace kestrum
