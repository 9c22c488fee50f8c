// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/ozi_track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace kestrum {
namespace {

constexpr double kDayOfGarminEpoch = 32873.0;  // 1989-12-31 as days since 1899-12-30
constexpr const char* kMonths[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                     "jul", "aug", "sep", "oct", "nov", "dec"};

int bad_line(TrackFileRead& out, int line) {
    out.points.clear();
    out.message = "Bad line " + std::to_string(line);
    return -1;
}

// The first five fields of a position line, and the time of day of the
// seventh when it is there.
bool parse_position(std::string_view line, TrackPoint& p) {
    std::string_view f[7];
    for (int i = 0; i < 7; ++i) {
        const size_t comma = line.find(',');
        if (comma == std::string_view::npos && i < 4) return false;
        f[i] = line.substr(0, comma);
        line = comma == std::string_view::npos ? std::string_view{} : line.substr(comma + 1);
    }
    double lat, lon, feet, date;
    if (!parse_decimal_text(f[0], lat) || !(lat > -90 && lat < 90)) return false;
    if (!parse_decimal_text(f[1], lon) || !(lon > -180 && lon < 180)) return false;
    if (!parse_decimal_text(f[3], feet) || feet < -2000 || feet > 30000) return false;
    if (!parse_decimal_text(f[4], date) || date < kDayOfGarminEpoch) return false;
    const double seconds = (date - kDayOfGarminEpoch) * 86400 + 0.5;
    if (seconds >= 4294967296.0) return false;
    p.time.seconds = static_cast<uint32_t>(seconds);
    // The day count has 7 decimals (8.6 ms), and writers differ in how they
    // round the second: OziExplorer's 39307.3281134 is 07:52:28.998, which
    // it writes as 07:52:28 in the time column beside it. Where that column
    // is within a second of the count, it tells the second.
    int h, m, sec;
    const std::string tod(trim_blanks(f[6]));
    if (std::sscanf(tod.c_str(), "%2d:%2d:%2d", &h, &m, &sec) == 3 && h < 24 && m < 60 && sec < 60) {
        const int64_t said = h * 3600 + m * 60 + sec, have = p.time.seconds % 86400;
        const int64_t diff = ((said - have) % 86400 + 86400 + 43200) % 86400 - 43200;  // -43200..43199
        if ((diff == 1 || diff == -1) && (diff > 0 || p.time.seconds > 0)) p.time.seconds = static_cast<uint32_t>(p.time.seconds + diff);
    }
    // -777 is the format's "no altitude"; a track point without a height has 0.
    p.gpsHeight = feet == -777 ? 0 : static_cast<int32_t>(feet * 3.048 + 0.5);
    const LatLonInt s = radians_to_semicircles(lat * kDegreesToRadiansText, lon * kDegreesToRadiansText);
    p.latitude = s.lat;
    p.longitude = s.lon;
    return true;
}

// Field `i` (from 0) of a comma-separated line, blanks trimmed.
std::string_view line_field(std::string_view line, int i) {
    for (; i > 0; --i) {
        const size_t c = line.find(',');
        if (c == std::string_view::npos) return {};
        line.remove_prefix(c + 1);
    }
    return trim_blanks(line.substr(0, line.find(',')));
}

}  // namespace

std::string ozi_track_text(const std::vector<TrackPoint>& points, const CalendarTime& now) {
    std::string out;
    out.reserve(256 + points.size() * 80);
    out += "OziExplorer Track Point File Version 2.1\r\nWGS 84\r\nAltitude is in Feet\r\nReserved 3\r\n";
    append_fmt(out, "0,2,255,%02d.%02d.%02d %02d:%02d:%02d                  ,0,0,2,8421376\r\n", now.day,
               now.month, now.year % 100, now.hour, now.minute, now.second);
    append_fmt(out, "%d\r\n", static_cast<int>(points.size()));
    for (const TrackPoint& p : points) {
        const CalendarTime t = garmin_time_to_calendar(p.time);
        append_fmt(out, "  %.6f,  %.6f,%d,", semicircles_to_degrees_text(p.latitude),
                   semicircles_to_degrees_text(p.longitude), (p.flags & kSegmentStart) ? 1 : 0);
        append_fmt(out, "%7d,%.7f, ", static_cast<int>(p.gpsHeight * 0.328084 + 0.5),
                   p.time.seconds / 86400.0 + kDayOfGarminEpoch);
        append_fmt(out, "%02d-%s-%02d, %02d:%02d:%02d\r\n", t.day, kMonths[(t.month + 11) % 12], t.year % 100,
                   t.hour, t.minute, t.second);
    }
    return out;
}

int read_ozi_track(std::string_view text, TrackFileRead& out, ReadProgress* progress) {
    out = TrackFileRead{};
    LineCursor lines{text};
    lines.watch(progress);
    std::string_view line;
    if (!lines.next(line)) {
        out.message = "Missing format line (1)";
        return -1;
    }
    if (!line.starts_with("OziExplorer Track Point File")) {
        out.message = "Bad format line (1)";
        return -1;
    }
    if (!lines.next(line)) {
        out.message = "Missing map datum line (2)";
        return -1;
    }
    if (line != "WGS 84") {
        out.message = "Bad map datum line (2)";
        return -1;
    }
    for (int n = 3; n <= 5; ++n)
        if (!lines.next(line)) return bad_line(out, n);
    int64_t count = 0;
    if (!lines.next(line) || !parse_integer_text(line, count) || count < 0) return bad_line(out, 6);
    // Room for the announced count, but never more than the rest of the file
    // can hold (a line has at least 9 characters): a wrong count must not
    // reserve gigabytes.
    out.points.reserve(static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(lines.rest.size() / 9))));

    // Count 0: the writer left it out; every following line is a position.
    // A count larger than the lines (a file cut short, or a writer that
    // counted the whole log and wrote a part) gives the lines there are,
    // with a note, as other readers of the format do.
    std::string_view previous;
    while (count == 0 || static_cast<int64_t>(out.points.size()) < count) {
        if (!lines.next(line)) break;
        if (trim_blanks(line).empty()) continue;
        if (line_cut(lines, line, previous, ',')) {
            out.note = cut_line_note(lines.number);
            break;
        }
        TrackPoint p;
        if (!parse_position(line, p)) return bad_line(out, lines.number);
        if (out.points.empty() || line_field(line, 2) == "1")
            p.flags = kSegmentStart;
        out.points.push_back(p);
        previous = line;
    }
    if (count > 0 && static_cast<int64_t>(out.points.size()) < count && out.note.empty())
        out.note = "the file announces " + std::to_string(count) + " positions and holds " +
                   std::to_string(out.points.size());
    return static_cast<int>(out.points.size());
}

}  // namespace kestrum
