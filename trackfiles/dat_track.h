// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The old binary track file (.dat): 32-bit words, most
// significant byte first.
//
//   word 0        not interpreted (counts in both sums)
//   word 1        byte 4: height flag (not 0: four words per position)
//   word 2        number of positions N
//   word 3        byte 12 bit 7 set; byte 14 UTM zone, byte 15 zone letter
//   then N x      time (GarminTime s), easting m, northing m [, height: signed 24 bits,
//                 taken as gpsHeight]
//   then          checksum word: the wrapping sum of all words so far and it is 0
//   optional      validation word V: V + 1 + h == 0, h the words taken in as a
//                 number modulo 1431655777
#include <cstdint>
#include <string_view>

#include "core/read_progress.h"
#include "core/records.h"
#include "trackfiles/track_text.h"

namespace kestrum {

// Position count or -1 with `out.message` ("Checksum verification failed",
// ...). Positions in UTM metres of one zone become semicircles.
int read_dat_track(std::string_view bytes, TrackFileRead& out, ReadProgress* progress = nullptr);

// The validation step: h = (h * 2^32 + w) mod 1431655777.
uint32_t dat_validation_step(uint32_t h, uint32_t w);

}  // namespace kestrum
