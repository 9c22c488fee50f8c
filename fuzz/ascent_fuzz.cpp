// SPDX-License-Identifier: GPL-3.0-or-later
// The Ascent track data decoder on arbitrary bytes (the log number taken
// from the flash header itself, so that the records get decoded): no
// crash, no read outside the input, one second between points.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocols/ascent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    const uint16_t log = size >= 3 ? static_cast<uint16_t>(data[1] << 8 | data[2]) : 0;
    std::vector<TrackPoint> points;
    const int r = ascent_decode_track(std::span<const uint8_t>(data, size), log, points);
    if (r < 0 || r > 6) std::abort();
    for (size_t i = 1; i < points.size(); ++i)
        if (points[i].time.seconds != points[i - 1].time.seconds + 1) std::abort();
    return 0;
}
