// SPDX-License-Identifier: GPL-3.0-or-later
// Old binary .dat track reader on arbitrary bytes: no crash, no read outside
// the input, a refusal keeps no positions, accepted positions lie on the
// globe. The sums make random bytes rarely pass: the seeds are valid files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "trackfiles/dat_track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    TrackFileRead r;
    const int n = read_dat_track(std::string_view(reinterpret_cast<const char*>(data), size), r);
    if (n < 0) {
        if (!r.points.empty() || r.message.empty()) std::abort();
        return 0;
    }
    if (n == 0 || static_cast<size_t>(n) != r.points.size()) std::abort();
    for (const TrackPoint& p : r.points)
        if (p.latitude > 1073741824 || p.latitude < -1073741824) std::abort();
    return 0;
}
