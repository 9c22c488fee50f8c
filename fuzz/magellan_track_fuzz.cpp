// SPDX-License-Identifier: GPL-3.0-or-later
// Magellan track text reader on arbitrary bytes: no crash, a refusal keeps
// no positions, accepted positions lie on the globe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "trackfiles/magellan_track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    TrackFileRead r;
    const int n = read_magellan_track(std::string_view(reinterpret_cast<const char*>(data), size), r);
    if (n < 0) {
        if (!r.points.empty() || r.message.empty()) std::abort();
        return 0;
    }
    if (static_cast<size_t>(n) != r.points.size()) std::abort();
    for (const TrackPoint& p : r.points)
        if (p.latitude > 1073741824 || p.latitude < -1073741824) std::abort();  // beyond 90 degrees
    return 0;
}
