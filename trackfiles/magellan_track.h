// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Magellan track text (.log): the "$PMGNTRK" sentences a Magellan receiver
// sends for its track log, saved one per line (CR, LF or CR LF).
//
//   $PMGNFMT,...                        optional first line, skipped
//   $PMGNTRK,4703.123,N,00812.456,E,01234,M,103411.50,A,,060321*5C
//            lat DDMM.mmm  lon DDDMM.mmm  alt unit  hhmmss[.ss] status ? ddmmyy
//   $PMGNCMD,END*3D                     (or an empty line) ends the file
//
// Every line carries an NMEA checksum (XOR of the characters between "$"
// and "*", two upper-case hex digits). Status other than "A": skipped.
// Altitude "M" metres, "F" feet; the year is 2000 + yy.
#include <string_view>

#include "core/read_progress.h"
#include "core/records.h"
#include "trackfiles/track_text.h"

namespace kestrum {

// Position count (0 without a message when the file holds none) or -1 with
// `out.message` ("Bad line 4", lines counted from 1).
int read_magellan_track(std::string_view text, TrackFileRead& out, ReadProgress* progress = nullptr);

// One "$PMGNTRK" sentence body (between "$" and "*"): 1 with a point, 0
// when its status says the fix is not valid, -1 when a field is bad.
int magellan_track_sentence(std::string_view body, TrackPoint& p);

}  // namespace kestrum
