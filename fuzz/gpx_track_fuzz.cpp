// SPDX-License-Identifier: GPL-3.0-or-later
// GPX track reader (on the XML toolkit) on arbitrary bytes: no crash, a
// refusal keeps no segments, every segment it gives has positions (at most
// 100 segments), and each segment written as GPX reads back whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "trackfiles/gpx_track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    GpxSegments g;
    const int n = read_gpx_segments(std::string_view(reinterpret_cast<const char*>(data), size), g);
    if (n < 0) {
        if (!g.segments.empty() || g.message.empty()) std::abort();
        return 0;
    }
    if (n == 0 || static_cast<size_t>(n) != g.segments.size() || g.segments.size() > kGpxMaxSegments) std::abort();
    for (const auto& seg : g.segments) {
        if (seg.empty()) std::abort();
        GpxSegments back;
        if (read_gpx_segments(gpx_track_text(seg, CalendarTime{2026, 1, 0, 1}, 10), back) != 1 ||
            back.segments[0].size() != seg.size())
            std::abort();
    }
    return 0;
}
