// SPDX-License-Identifier: GPL-3.0-or-later
// OziExplorer track reader on arbitrary bytes: no crash, a refusal keeps no
// positions, and what it accepts writes back into a file that reads again
// with the same number of positions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "trackfiles/ozi_track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    TrackFileRead r;
    const int n = read_ozi_track(std::string_view(reinterpret_cast<const char*>(data), size), r);
    if (n < 0) {
        if (!r.points.empty() || r.message.empty()) std::abort();
        return 0;
    }
    if (static_cast<size_t>(n) != r.points.size()) std::abort();
    if (n == 0) return 0;
    TrackFileRead again;
    if (read_ozi_track(ozi_track_text(r.points, CalendarTime{2026, 1, 0, 1}), again) != n) std::abort();
    return 0;
}
