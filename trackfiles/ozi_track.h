// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// OziExplorer track point files (.plt), 8-bit text, CR LF:
//
//   OziExplorer Track Point File Version 2.1
//   WGS 84
//   Altitude is in Feet
//   Reserved 3
//   0,2,255,<track name>,0,0,2,8421376      (we write the save time as the name)
//   <number of positions>
//     47.123456,  8.123456,1,   1234,44261.4404051, 06-mar-21, 10:34:11
//
// Position fields: latitude, longitude (degrees), segment start (0/1),
// altitude in feet (-777 = none), date as days since 1899-12-30 (the
// fraction is the time of day, UTC), then date and time texts that readers
// ignore. The count on line 6 is 0 in files of some programs: then every
// following line is a position.
#include <string>
#include <string_view>
#include <vector>

#include "core/read_progress.h"
#include "core/records.h"
#include "trackfiles/track_text.h"

namespace kestrum {

// `now`: the writing time (UTC) that names the track on line 5.
std::string ozi_track_text(const std::vector<TrackPoint>& points, const CalendarTime& now);

// Position count or -1 with `out.message` ("Bad line 9", "Missing line(s)").
// Heights come in as decimetres, times as whole seconds; timeValid is 0.
int read_ozi_track(std::string_view text, TrackFileRead& out, ReadProgress* progress = nullptr);

}  // namespace kestrum
