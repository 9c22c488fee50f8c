// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/igc_write.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "trackfiles/crc32.h"

namespace kestrum {
namespace {

// Largest values in thousandths of an arc-minute: 89°59.999' and
// 179°59.999', the last ones readers accept in the two or three degree columns.
constexpr int32_t kMaxLatMilliminutes = 90 * 60000 - 1;
constexpr int32_t kMaxLonMilliminutes = 180 * 60000 - 1;

// "DDMMmmmN" / "DDDMMmmmE" from milliminutes, clamped to the pole / date line.
void append_coordinate(std::string& s, int32_t m, bool isLatitude) {
    // The value is widened to 64 bits before it is negated, so INT32_MIN cannot overflow. For
    // latitude -3000500 the result is "5000500S": 50 degrees, 0 minutes and 500 thousandths, in
    // the southern hemisphere.
    const int32_t limit = isLatitude ? kMaxLatMilliminutes : kMaxLonMilliminutes;
    char hemi = isLatitude ? 'N' : 'E';
    int64_t v = m;
    if (v < 0) {
        hemi = isLatitude ? 'S' : 'W';
        v = -v;
    }
    v = std::min<int64_t>(v, limit);
    char buf[16];
    const int deg = static_cast<int>(v / 60000), min = static_cast<int>(v % 60000 / 1000),
              thou = static_cast<int>(v % 1000);
    std::snprintf(buf, sizeof buf, isLatitude ? "%02d%02d%03d%c" : "%03d%02d%03d%c", deg, min, thou, hemi);
    s += buf;
}

// %05d that stays five columns: -9999..99999.
int32_t clamp_altitude(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -9999, 99999)); }

int enl_from_depth(float depth) {
    if (!(depth >= 0.0f)) return 0;  // negative or NaN
    // The depth is multiplied by 3.28084 and rounded half up, then capped at 999 so it fits the
    // three ENL columns. A depth of 10.0 gives 33.
    const double feet = static_cast<double>(depth) * 3.28084 + 0.5;
    return feet > 999.0 ? 999 : static_cast<int>(feet);
}

void append_header(std::string& s, std::string_view prefix, const std::string& value) {
    s += prefix;
    // Control characters become spaces, so a value cannot end its header line early or start a new
    // record.
    s += igc_clean_text(value);
    s += "\r\n";
}

int two_digit_year(uint16_t year) { return year % 100; }

// The FR serial sits in fixed columns of the A record: letters and digits only.
std::string clean_serial(std::string_view s) {
    // Only the first three letters or digits are kept, and other characters are skipped, so "A-B
    // C9" gives "ABC". An empty result leaves "AXKM " followed by a space, which
    // igc_a_record_codes reads as serial "000".
    std::string out;
    for (char ch : s) {
        if (out.size() == 3) break;
        if ((ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) out += ch;
    }
    return out;
}

void encode(const IgcEncodeRequest& req, IgcEncoded& out) {
    std::string& s = out.text;
    s.clear();
    // A B line is 37 bytes: 1 + 6 time + 8 + 9 coordinates + 1 validity + 5 + 5 altitudes + CR LF.
    // The ENL field adds 3 bytes. The extra 10000 leaves room for the headers and the task.
    s.reserve(10000 + req.points.size() * (req.enlWanted ? 40 : 37));
    char buf[128];

    s += "AXKM";
    s += clean_serial(req.frSerial);
    s += ' ';
    s += igc_clean_text(req.instrumentText);
    s += "\r\n";

    // The caller guarantees at least one point. The file's date is the first fix's date, written
    // day, month, year.
    const CalendarTime first = garmin_time_to_calendar(req.points.front().time);
    std::snprintf(buf, sizeof buf, "HFDTE%02d%02d%02d\r\n", first.day, first.month, two_digit_year(first.year));
    s += buf;
    append_header(s, "HFPLTPILOT: ", req.pilot);
    append_header(s, "HFGTYGLIDERTYPE: ", req.gliderType);
    append_header(s, "HFGIDGLIDERID: ", req.gliderId);
    s += "HFDTM100GPSDATUM: WGS-84\r\n";
    append_header(s, "HFCIDCOMPETITIONID: ", req.competitionId);
    append_header(s, "HFCCLCOMPETITION CLASS: ", req.competitionClass);
    append_header(s, "HFSITSite: ", req.site);
    // This declares one extension in columns 36-38, matching the %03d written after the two
    // altitudes of each B line.
    if (req.enlWanted) s += "I013638ENL\r\n";

    if (req.taskWanted && req.task && !req.task->points.empty()) {
        const TaskDeclaration& t = *req.task;
        const CalendarTime d = garmin_time_to_calendar(t.declarationTime);
        const CalendarTime f = garmin_time_to_calendar(t.flightDate);
        const size_t n = t.points.size();
        // Four points are subtracted and the count is capped at 99 so it stays two digits. Six
        // points give 2, and fewer than four give 0.
        const int turnpoints = n < 4 ? 0 : static_cast<int>(std::min<size_t>(n - 4, 99));
        std::snprintf(buf, sizeof buf, "C%02d%02d%02d%02d%02d%02d%02d%02d%02d%04d%02d", d.day, d.month,
                      two_digit_year(d.year), d.hour, d.minute, d.second, f.day, f.month, two_digit_year(f.year),
                      std::clamp(t.taskNumber, 0, 9999), turnpoints);
        s += buf;
        s += igc_clean_text(t.text);
        s += "\r\n";
        for (const TaskPoint& p : t.points) {
            const LatLonInt m = semicircles_to_milliminutes(p.latitude, p.longitude);
            s += 'C';
            append_coordinate(s, m.lat, true);
            append_coordinate(s, m.lon, false);
            s += igc_clean_text(p.name);
            s += "\r\n";
        }
    }

    for (const TrackPoint& p : req.points) {
        // The sub-second part is set to zero, so each fix is written at whole-second time.
        const CalendarTime t = garmin_time_to_calendar(GarminTime{p.time.seconds, 0});
        const LatLonInt m = semicircles_to_milliminutes(p.latitude, p.longitude);
        std::snprintf(buf, sizeof buf, "B%02d%02d%02d", t.hour, t.minute, t.second);
        s += buf;
        append_coordinate(s, m.lat, true);
        append_coordinate(s, m.lon, false);
        // A negative GNSS height is written as 0. Otherwise the height is divided by ten, rounding
        // halves up, so 12345 gives 1235.
        const int32_t gnss = p.gpsHeight < 0 ? 0 : clamp_altitude((int64_t{p.gpsHeight} + 5) / 10);
        // A fix read as invalid stays invalid when written again.
        const char validity = (p.flags & kFixInvalid) ? 'V' : 'A';
        if (req.enlWanted) {
            std::snprintf(buf, sizeof buf, "%c%05d%05d%03d\r\n", validity, clamp_altitude(p.pressureHeight), gnss,
                          enl_from_depth(p.depth));
        } else {
            std::snprintf(buf, sizeof buf, "%c%05d%05d\r\n", validity, clamp_altitude(p.pressureHeight), gnss);
        }
        s += buf;
    }

    // Version 312 is written as "3.12". These L lines come before the G line, so they are covered
    // by the CRC.
    std::snprintf(buf, sizeof buf, "LXKM Kestrum version %d.%02d\r\n", req.versionNumber / 100,
                  req.versionNumber % 100);
    s += buf;
    const CalendarTime& dl = req.downloadTime;
    std::snprintf(buf, sizeof buf, "LXKM Downloaded %d-%02d-%02d  %02d:%02d:%02d\r\n", dl.year, dl.month, dl.day,
                  dl.hour, dl.minute, dl.second);
    s += buf;

    // A G line is written only for logs whose source flag marks them as downloaded, even when
    // security is requested.
    out.securityWritten = req.securityWanted && req.sourceFlag == kSourceFlagDownload;
    if (out.securityWritten) {
        // The CRC covers every byte of `s` so far, CR LF pairs included. Nothing may be added
        // before the G line after this point.
        const uint32_t c = crc32_update(0xFFFFFFFFu, s);  // every byte before the G line
        s += 'G';
        s += igc_security_record(c, req.key);
        s += "\r\n";
    }
}

}  // namespace

// Bytes below 0x20 and 0x7F become spaces, bytes from 0x80 upward are kept, and the length never
// changes.
std::string igc_clean_text(std::string_view s) {
    std::string out(s);
    for (char& ch : out) {
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7F) ch = ' ';
    }
    return out;
}

int igc_encode(const IgcEncodeRequest& req, IgcEncoded& out) {
    // `out` is reset on entry and on each failure, so a failed call never leaves partial text
    // behind.
    out = IgcEncoded{};
    if (req.points.empty()) return kIgcEncodeNoPoints;
    try {
        encode(req, out);
    } catch (const std::bad_alloc&) {
        out = IgcEncoded{};
        return kIgcEncodeNoMemory;
    }
    // The byte count is returned as an int, so a text longer than INT32_MAX is reported as a
    // memory failure rather than truncated.
    if (out.text.size() > static_cast<size_t>(INT32_MAX)) {
        out = IgcEncoded{};
        return kIgcEncodeNoMemory;
    }
    return static_cast<int>(out.text.size());
}

}  // namespace kestrum
