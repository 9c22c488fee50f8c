// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/magellan_track.h"

#include <cmath>
#include <vector>

#include "analysis/geodesy.h"

namespace kestrum {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower case is not what the receiver writes
}

// "$body*HH": the body, or false when the form or the checksum is wrong.
bool nmea_body(std::string_view line, std::string_view& body) {
    if (line.size() < 4 || line.front() != '$') return false;
    const size_t star = line.size() - 3;
    if (line[star] != '*') return false;
    const int hi = hex_digit(line[star + 1]), lo = hex_digit(line[star + 2]);
    if (hi < 0 || lo < 0) return false;
    body = line.substr(1, star - 1);
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    return sum == static_cast<unsigned>(hi * 16 + lo);
}

std::vector<std::string_view> split_commas(std::string_view s) {
    std::vector<std::string_view> f;
    for (;;) {
        const size_t c = s.find(',');
        f.push_back(s.substr(0, c));
        if (c == std::string_view::npos) return f;
        s.remove_prefix(c + 1);
    }
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

int magellan_track_sentence(std::string_view body, TrackPoint& p) {
    const std::vector<std::string_view> f = split_commas(body);
    // PMGNTRK, lat, N/S, lon, E/W, alt, unit, time, status, (unused), date
    if (f.size() < 11 || f[0] != "PMGNTRK") return -1;
    double lat = 0, lon = 0;
    if (parse_nmea_minutes(f[1], lat) < 0 || lat >= kDegreesToRadians * 90) return -1;
    if (f[2] == "S") lat = -lat;
    else if (f[2] != "N") return -1;
    if (parse_nmea_minutes(f[3], lon) < 0 || lon >= kDegreesToRadians * 180) return -1;
    if (f[4] == "W") lon = -lon;
    else if (f[4] != "E") return -1;
    double alt = 0;
    if (!parse_decimal_text(f[5], alt) || std::fabs(alt) > 1e6) return -1;
    if (f[6] == "M") p.gpsHeight = static_cast<int32_t>(alt * 10);
    else if (f[6] == "F") p.gpsHeight = static_cast<int32_t>(alt * 3.048 + 0.5);
    else return -1;
    uint32_t secondOfDay = 0;
    double fraction = 0;
    if (parse_nmea_time(f[7], secondOfDay, fraction) < 0) return -1;
    if (f[8] != "A") return 0;
    if (!all_digits(f[10]) || f[10].size() > 6) return -1;
    int64_t date = 0;
    if (!parse_integer_text(f[10], date)) return -1;
    uint32_t dayStart = 0;
    if (!calendar_seconds(2000 + date % 100, date / 100 % 100, date / 10000, 0, 0, 0, dayStart)) return -1;
    p.time.seconds = dayStart + secondOfDay + (fraction >= 0.5 ? 1 : 0);
    p.time.milliseconds = 0;
    const LatLonInt s = radians_to_semicircles(lat, lon);
    p.latitude = s.lat;
    p.longitude = s.lon;
    p.pressureHeight = 0;
    return 1;
}

int read_magellan_track(std::string_view text, TrackFileRead& out, ReadProgress* progress) {
    out = TrackFileRead{};
    LineCursor lines{text, true};
    lines.watch(progress);
    std::string_view line;
    auto bad = [&](int n) {
        out.points.clear();
        out.message = "Bad line " + std::to_string(n);
        return -1;
    };
    while (lines.next(line)) {
        if (lines.number == 1 && line.starts_with("$PMGNFMT,")) continue;
        if (line.empty()) break;
        std::string_view body;
        if (!nmea_body(line, body)) return bad(lines.number);
        if (body == "PMGNCMD,END") break;
        TrackPoint p;
        const int r = magellan_track_sentence(body, p);
        if (r < 0) return bad(lines.number);
        if (r == 0) continue;
        if (out.points.empty()) p.flags = kSegmentStart;
        out.points.push_back(p);
    }
    return static_cast<int>(out.points.size());
}

}  // namespace kestrum
