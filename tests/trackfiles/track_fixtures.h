// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small builders for the track format tests: a point from calendar fields
// and degrees, an NMEA line with its checksum, an old binary .dat track file.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/records.h"

namespace kestrum::test {

inline TrackPoint make_point(int y, int mo, int d, int h, int mi, int s, double latDeg, double lonDeg,
                             int32_t gpsHeightDm, int32_t pressureM) {
    CalendarTime c;
    c.year = static_cast<uint16_t>(y), c.month = static_cast<uint16_t>(mo), c.day = static_cast<uint16_t>(d);
    c.hour = static_cast<uint16_t>(h), c.minute = static_cast<uint16_t>(mi), c.second = static_cast<uint16_t>(s);
    TrackPoint p;
    p.time = calendar_to_garmin_time(c);
    p.latitude = degrees_to_semicircles(latDeg);
    p.longitude = degrees_to_semicircles(lonDeg);
    p.gpsHeight = gpsHeightDm;
    p.pressureHeight = pressureM;
    return p;
}

// "$body*HH" with the XOR checksum in upper-case hex.
inline std::string nmea(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum & 0xFF);
    return "$" + body + tail;
}

struct DatFix {
    uint32_t time, easting, northing;
    int32_t height;  // used with the height flag
};

// The .dat layout: header words, positions, checksum word making the sum 0,
// and (with `validation`) the word V with V + 1 + h == 0.
inline std::string dat_file(const std::vector<DatFix>& fixes, int zone, char letter, bool heights, bool validation) {
    std::vector<uint32_t> w = {0x4B455354u, heights ? 0x01000000u : 0u, static_cast<uint32_t>(fixes.size()),
                               0x80000000u | (static_cast<uint32_t>(zone & 0xFF) << 8) | static_cast<unsigned char>(letter)};
    for (const DatFix& f : fixes) {
        w.push_back(f.time);
        w.push_back(f.easting);
        w.push_back(f.northing);
        if (heights) w.push_back(static_cast<uint32_t>(f.height) & 0xFFFFFFu);
    }
    uint32_t sum = 0;
    for (uint32_t x : w) sum += x;
    w.push_back(0u - sum);
    if (validation) {
        uint64_t h = 0;
        for (uint32_t x : w) h = ((h << 32) + x) % 1431655777u;
        w.push_back(0u - 1u - static_cast<uint32_t>(h));
    }
    std::string out;
    for (uint32_t x : w)
        for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((x >> s) & 0xFF);
    return out;
}

}  // namespace kestrum::test
