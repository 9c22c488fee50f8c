// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// KML tracks as other programs write them (Google Earth, GPS converters,
// phone and flight apps), for files that hold no flight folder of our own:
//
//   <Placemark> with a <LineString><coordinates>lon,lat[,alt] ...</coordinates>
//       positions without times (a drawn path, or the untimed copy a
//       converter writes beside its timed track)
//   <Placemark> with a <gx:Track> (<when>time</when>... then <gx:coord>lon
//       lat alt</gx:coord>..., the n-th coord at the n-th time); "Track"
//       without the gx prefix in KML 2.3 files; an empty coord marks a
//       pause (its time has no position; a segment starts after it)
//   <MultiGeometry> / <gx:MultiTrack> inside a placemark: each LineString or
//       Track in it is one segment of that placemark's track
//
// Every placemark with a line is one track (the Track List asks when there
// are several); points, polygons and styles are passed over.
#include <string>
#include <string_view>
#include <vector>

#include "core/read_progress.h"
#include "core/records.h"

namespace kestrum {

struct KmlForeignTrack {
    std::string name;               // the placemark's <name>, may be empty
    std::vector<TrackPoint> points; // each segment's first point has kSegmentStart
    bool timed = false;             // the positions carry times (gx:Track)
};

constexpr size_t kKmlForeignMaxTracks = 500;

// 0 with `tracks` (none: an empty vector), or -1 with `message` (the XML is
// broken, a coordinate or time is not readable: "Bad <coordinates> in
// track 2 (line 41)").
int read_kml_foreign_tracks(std::string_view text, std::vector<KmlForeignTrack>& tracks, std::string& message,
                            ReadProgress* progress = nullptr);

// The Track List row of a track: its name, the first time (UTC) when it has
// times, and its number of positions.
std::string kml_foreign_track_label(const KmlForeignTrack& t);

}  // namespace kestrum
