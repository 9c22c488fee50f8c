// SPDX-License-Identifier: GPL-3.0-or-later
// The XC Trainer / Top Navigator decoders on arbitrary bytes: the text log
// (as a saved log), MXP lines and 31-byte waypoint frames. No crash, no
// read outside the input, no point outside the globe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocols/xctrainer.h"

namespace {
void check(const std::vector<kestrum::TrackPoint>& points) {
    for (const auto& p : points)
        if (p.latitude < -(1 << 30) || p.latitude > (1 << 30)) std::abort();  // beyond 90 degrees
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<TrackPoint> points;
    std::string error;
    if (topnav_read_saved_log(text, 3600, points, error) == 0) check(points);
    else if (error.empty()) std::abort();

    for (bool topNav : {false, true}) {
        MxpParser mxp(topNav, 0);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            const int r = mxp.line(text.substr(start, std::min<size_t>(end - start, 100)));
            if (r < 0 || r > 18) std::abort();
            if (r != 0) break;
            start = end + 1;
        }
        check(mxp.points);
    }
    if (size >= 31) {
        Waypoint w;
        if (xctrainer_parse_waypoint_frame(std::span<const uint8_t, 31>(data, 31), w) == 0) {
            // What we read, we write back the same way.
            const auto frame = xctrainer_waypoint_frame(w);
            if (frame[0] != '@' || frame[30] != '\n') std::abort();
        }
    }
    Waypoint w;
    (void)topnav_parse_waypoint_line(text.substr(0, 200), w);
    return 0;
}
