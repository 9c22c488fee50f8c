// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A minimal IGC fix reader for analysis tests and benchmarks: B records
// with the HFDTE date, GPS height into gpsHeight (dm), pressure height into
// pressureHeight (m). Midnight is crossed when a fix is 12 h earlier than
// the one before. Lines that do not fit are skipped.
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/records.h"

namespace kestrum::test {

inline int b_digits(const std::string& s, size_t at, size_t n) {
    int v = 0;
    for (size_t k = at; k < at + n; ++k) {
        if (k >= s.size() || s[k] < '0' || s[k] > '9') return -1;
        v = v * 10 + (s[k] - '0');
    }
    return v;
}

inline std::vector<TrackPoint> read_b_records(const std::string& text) {
    std::vector<TrackPoint> pts;
    std::istringstream in(text);
    std::string line;
    uint32_t dayStart = 0;
    uint32_t prev = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("HFDTE", 0) == 0) {
            const size_t at = line.find_first_of("0123456789");
            const int d = b_digits(line, at, 2), m = b_digits(line, at + 2, 2), y = b_digits(line, at + 4, 2);
            if (at != std::string::npos && d > 0 && m > 0 && y >= 0) {
                CalendarTime c{static_cast<uint16_t>(2000 + y), static_cast<uint16_t>(m), 0,
                               static_cast<uint16_t>(d)};
                dayStart = calendar_to_garmin_time(c).seconds;
            }
            continue;
        }
        if (line.size() < 35 || line[0] != 'B') continue;
        const int hh = b_digits(line, 1, 2), mi = b_digits(line, 3, 2), ss = b_digits(line, 5, 2);
        const int latD = b_digits(line, 7, 2), latM = b_digits(line, 9, 5);
        const int lonD = b_digits(line, 15, 3), lonM = b_digits(line, 18, 5);
        const int pAlt = std::atoi(line.substr(25, 5).c_str());
        const int gAlt = b_digits(line, 30, 5);
        if (hh < 0 || mi < 0 || ss < 0 || latD < 0 || latM < 0 || lonD < 0 || lonM < 0 || gAlt < 0) continue;
        uint32_t t = dayStart + static_cast<uint32_t>(hh * 3600 + mi * 60 + ss);
        if (!pts.empty() && t + 43200 < prev) {
            dayStart += 86400;
            t += 86400;
        }
        prev = t;
        double lat = latD + latM / 60000.0, lon = lonD + lonM / 60000.0;
        if (line[14] == 'S') lat = -lat;
        if (line[23] == 'W') lon = -lon;
        TrackPoint p;
        p.time.seconds = t;
        p.latitude = degrees_to_semicircles(lat);
        p.longitude = degrees_to_semicircles(lon);
        p.gpsHeight = gAlt * 10;
        p.pressureHeight = pAlt;
        pts.push_back(p);
    }
    return pts;
}

}  // namespace kestrum::test
