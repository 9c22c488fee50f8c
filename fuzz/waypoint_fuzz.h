// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Shared body of the waypoint reader fuzzers: read arbitrary bytes (after a
// format's first line, so that each fuzzer stays in its reader), answer the
// ID question from the input, and check that whatever was read writes back
// in every format into a file that reads again with as many waypoints.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "waypoints/waypoint_files.h"

namespace kestrum::fuzz {

inline bool plain_position(const Waypoint& w) {
    // Positions every format can hold: inside the UTM bands (80 S to 84 N)
    // and off the date line, where six decimals could round to 180 degrees.
    const double lat = semicircles_to_degrees(w.latitude);
    return lat > -79.9 && lat < 83.9 &&
           std::fabs(semicircles_to_degrees(w.longitude)) < 179.99 && std::abs(w.height) < 100000;
}

inline int read_waypoints_fuzz(std::string_view prefix, const uint8_t* data, size_t size) {
    const std::string text = std::string(prefix) + std::string(reinterpret_cast<const char*>(data), size);
    size_t asked = 0;
    WptReadOptions o;
    o.askModify = [&](const std::string&) {
        const uint8_t b = size ? data[asked++ % size] : 0;
        return static_cast<IdAnswer>(b % 4);
    };
    WptReadResult r;
    const int n = read_waypoint_text(text, o, r);
    if (n < 0) {
        if (r.message.empty() || r.caption.empty()) std::abort();  // a failure always says why
        return 0;
    }
    if (static_cast<size_t>(n) != r.waypoints.size()) std::abort();
    for (const Waypoint& w : r.waypoints) {
        if (w.id.empty() || w.id.size() > 6 || w.id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") != std::string::npos)
            std::abort();
        if (!plain_position(w)) return 0;
    }
    if (r.waypoints.empty()) return 0;
    const CalendarTime now{2024, 3, 0, 1, 12, 0, 0, 0};
    for (WptFormat f : {WptFormat::Ozi, WptFormat::Utm, WptFormat::Geo, WptFormat::MapSource, WptFormat::SeeYou,
                        WptFormat::Gpx, WptFormat::Kml, WptFormat::WinPilot, WptFormat::CompeGps}) {
        const std::string file = write_waypoint_text(f, r.waypoints, now);
        WptReadResult again;
        WptReadOptions quiet;  // our own files need no question
        if (read_waypoint_text(file, quiet, again) != n) std::abort();
    }
    return 0;
}

}  // namespace kestrum::fuzz
