// SPDX-License-Identifier: GPL-3.0-or-later
// Waypoint file reader, gpx format, on arbitrary bytes (the seeds hold whole files).
#include "fuzz/waypoint_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kestrum::fuzz::read_waypoints_fuzz("", data, size);
}
