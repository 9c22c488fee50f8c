// SPDX-License-Identifier: GPL-3.0-or-later
// Waypoint file reader, compegps format: arbitrary bytes after its first line.
#include "fuzz/waypoint_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return kestrum::fuzz::read_waypoints_fuzz("G  WGS 84\r\n", data, size);
}
