// SPDX-License-Identifier: GPL-3.0-or-later
// The Syride memory decoders on arbitrary bytes: a flight's samples (the
// duration taken from the first two bytes) and 20-byte waypoint records.
// No crash, no read outside the input, one point a second when it decodes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocols/syride.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    if (size < 2) return 0;
    const uint32_t seconds = data[0] | data[1] << 8;
    const std::span<const uint8_t> bytes(data + 2, size - 2);
    std::vector<TrackPoint> points;
    if (syride_decode_flight(bytes, seconds, 1000, points)) {
        if (points.size() != seconds) std::abort();
        if (!points.empty() && syride_flight_bytes(seconds) < 8) std::abort();
    }
    for (size_t at = 0; at + 20 <= bytes.size(); at += 20) {
        Waypoint w;
        const int r = syride_decode_waypoint(std::span<const uint8_t, 20>(bytes.data() + at, 20), w);
        if (r < -1 || r > 1) std::abort();
        if (r == 1 && (w.comment.empty() || w.comment.size() > 10 || w.id.size() > 6)) std::abort();
    }
    return 0;
}
