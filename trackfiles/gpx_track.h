#pragma once
// GPX 1.1 track files: one <trk> with one <trkseg>, a <trkpt> per position
// with <ele> (GPS height, metres, one decimal) and <time> (UTC, whole
// seconds); 8-bit text, CR LF. Positions in degrees with six decimals
// (about 0.1 m).
#include <string>
#include <vector>

#include "core/records.h"

namespace kestrum {

// `now`: the writing time (UTC) for the metadata; `versionNumber` as the
// program's version (10 = 0.10).
std::string gpx_track_text(const std::vector<TrackPoint>& points, const CalendarTime& now, int versionNumber);

}  // namespace kestrum
