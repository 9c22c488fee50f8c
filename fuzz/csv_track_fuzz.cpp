// SPDX-License-Identifier: GPL-3.0-or-later
// CSV track reader on arbitrary bytes: no crash, no read outside the input,
// a refusal keeps no positions, and what it accepts writes back into a file
// that reads again with the same number of positions and the same times.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "trackfiles/csv_track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kestrum;
    TrackFileRead r;
    const int n = read_csv_track(std::string_view(reinterpret_cast<const char*>(data), size), r);
    if (n < 0) {
        if (!r.points.empty() || r.message.empty()) std::abort();
        return 0;
    }
    if (static_cast<size_t>(n) != r.points.size()) std::abort();
    TrackFileRead again;
    const CsvColumns all{true, true, true, true, 30, 30, 30, (size & 1) != 0};
    if (read_csv_track(csv_track_text(r.points, all), again) != n) std::abort();
    for (size_t i = 0; i < r.points.size(); ++i)
        if (again.points[i].time.seconds != r.points[i].time.seconds) std::abort();
    return 0;
}
