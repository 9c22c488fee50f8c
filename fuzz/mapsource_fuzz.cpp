// SPDX-License-Identifier: GPL-3.0-or-later
// MapSource reader on arbitrary bytes: no read outside the input, a failure
// always says why, and what reads writes back into a file that reads again.
#include <cstdlib>
#include <string>

#include "fuzz/waypoint_fuzz.h"
#include "waypoints/mapsource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<Waypoint> w;
    std::string msg;
    const int n = read_mapsource_waypoints(bytes, w, msg);
    if (n < 0 && msg.empty()) std::abort();
    if (n > 0) {
        std::vector<Waypoint> again;
        if (read_mapsource_waypoints(write_mapsource_waypoints(w), again, msg) != n) std::abort();
        for (size_t i = 0; i < w.size(); ++i)
            if (again[i].latitude != w[i].latitude || again[i].longitude != w[i].longitude) std::abort();
    }
    std::vector<TrackPoint> t;
    const int m = read_mapsource_track(bytes, t, msg);
    if (m < 0 && msg.empty()) std::abort();
    if (m > 0) {
        std::vector<TrackPoint> again;
        if (read_mapsource_track(write_mapsource_track(t), again, msg) != m) std::abort();
    }
    return 0;
}
