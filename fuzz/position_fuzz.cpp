// SPDX-License-Identifier: GPL-3.0-or-later
// Position text parsers on arbitrary bytes: no read past the text, and
// every accepted value is a finite angle inside its axis's range.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "analysis/geodesy.h"

using namespace kestrum;

namespace {

void check_angle(double radians, int axis) {
    const double limit = (axis == 1 ? 90.0 : 180.0) * kDegreesToRadians;
    if (!std::isfinite(radians) || std::fabs(radians) > limit * (1 + 1e-12)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int axis : {0, 1}) {
        double r = 0;
        if (parse_latlon(text, axis, r) == 0) check_angle(r, axis);
        if (parse_nmea_minutes_hemisphere(text, axis, r) == 0 && !std::isfinite(r)) std::abort();
        const size_t used = parse_hemisphere_degrees(text, axis, r);
        if (used > text.size()) std::abort();
        if (used) check_angle(r, axis);
    }
    int32_t zone = 0;
    char letter = 0;
    if (parse_utm_zone(text, zone, letter) == 0 &&
        (zone < 1 || zone > 60 || letter < 'B' || letter > 'X' || letter == 'I' || letter == 'O'))
        std::abort();
    double v = 0;
    if (parse_decimal(text, v) == 0 && !std::isfinite(v)) std::abort();
    if (parse_nmea_minutes(text, v) == 0 && !std::isfinite(v)) std::abort();
    uint32_t secs = 0;
    if (parse_nmea_time(text, secs, v) == 0 && secs >= 86400) std::abort();
    return 0;
}
