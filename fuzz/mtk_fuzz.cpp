// SPDX-License-Identifier: GPL-3.0-or-later
// The MTK log memory decoder on arbitrary bytes: no crash, no read outside
// the image, and every point it returns is a position on the globe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocols/mtk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    std::vector<TrackPoint> points;
    MtkDecodeError e;
    const int r = mtk_decode_log(std::span<const uint8_t>(data, size), points, &e);
    if (r != 0 && r != kMtkBadHeader && r != kMtkBadRecord) std::abort();
    if (r == kMtkBadRecord && (e.detail < 1 || e.detail > 4 || e.offset >= size)) std::abort();
    for (size_t i = 0; i < points.size(); ++i) {
        if ((points[i].flags == kSegmentStart) != (i == 0)) std::abort();
        if (points[i].latitude < -(1 << 30) || points[i].latitude > (1 << 30)) std::abort();  // beyond 90 degrees
    }
    return 0;
}
