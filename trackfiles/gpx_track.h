// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// GPX 1.1 track files: one <trk> with one <trkseg>, a <trkpt> per position
// with <ele> (GPS height, metres, one decimal) and <time> (UTC, whole
// seconds); 8-bit text, CR LF. Positions in degrees with six decimals
// (about 0.1 m).
#include <string>
#include <string_view>
#include <vector>

#include "core/read_progress.h"
#include "core/records.h"

namespace kestrum {

// `now`: the writing time (UTC) for the metadata; `versionNumber` as the
// program's version (10 = 0.10).
std::string gpx_track_text(const std::vector<TrackPoint>& points, const CalendarTime& now, int versionNumber);

// The reader takes the <trkpt> elements of every gpx/trk/trkseg (GPX 1.0
// and 1.1), each with "lat" and "lon" attributes and a <time>; <ele> is
// optional. Each non-empty segment is one track (at most 100).
struct GpxSegments {
    std::vector<std::vector<TrackPoint>> segments;
    std::string message;  // why the read failed
};
constexpr size_t kGpxMaxSegments = 100;

// The number of non-empty segments, or -1 with `out.message` (e.g. "Bad
// time data for position 12", positions counted from 1 through the file).
int read_gpx_segments(std::string_view text, GpxSegments& out, ReadProgress* progress = nullptr);

}  // namespace kestrum
