// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// CSV track files: one position per line, comma-separated, CR LF.
//
//   Date/time,Latitude,Longitude,H-GPS,H-Baro[,AbsTime][,RelTime][,RelDist][,AccDist][,Bearing][,Speed][,Vario]
//   2021-03-06T10:34:11.000Z,50.215900,5.516500,161,158,...
//
// Heights are whole metres (GPS rounded half away from zero, pressure as
// stored); the optional columns are computed when the file is written.
//
// The reader finds its columns by name in the header (first field that
// contains the text, upper-cased): time "TIME" or "DATE", "LATITUDE",
// "LONGITUDE", GPS height "H-GPS", "ALTITUDE" or "HEIGHT", pressure
// "H-BARO"; the separator is "," or, when that finds no time, latitude and
// longitude, ";". Fields may be quoted ("" is a quote inside). Files that
// keep the date and the time of day in two columns named exactly "Date"
// and "Time" (as many GPS tools write them, date as 2021/03/06 or
// 2021-03-06) are read by joining the two.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/read_progress.h"
#include "core/records.h"
#include "trackfiles/track_text.h"

namespace kestrum {

// The optional columns (the CSV settings).
struct CsvColumns {
    bool absTime = false;   // "dd/mm/yyyy  hh:mm:ss"
    bool relTime = false;   // h:mm:ss since the first position
    bool relDist = false;   // km from the first position
    bool accDist = false;   // km along the track
    int32_t bearingSeconds = 0;  // window of the course column; 0 = off
    int32_t speedSeconds = 0;    // km/h
    int32_t varioSeconds = 0;    // m/s, from the pressure height when the track has one
    bool grads = false;          // course in grads (400 to the circle)
};

std::string csv_track_text(const std::vector<TrackPoint>& points, const CsvColumns& columns);

// Returns the position count, or -1 with `out.message`, e.g. "Error
// decoding latitude on line 7" (lines counted from 1 with the header).
int read_csv_track(std::string_view text, TrackFileRead& out, ReadProgress* progress = nullptr);

}  // namespace kestrum
