// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The animation file for a virtual globe: a KML 2.2 document with one
// placemark "Pilot" holding a gx:Track (a <when> per position, then a
// <gx:coord> per position, heights absolute, whole metres).
#include <string>
#include <vector>

#include "core/records.h"

namespace kestrum {

// `timeValid`: the times are known to be UTC ("Z" after each <when>).
std::string track_animation_text(const std::vector<TrackPoint>& points, bool timeValid);

// The proposed file name: the first position's UTC time "2021-03-06_10-34".
std::string track_animation_name(const std::vector<TrackPoint>& points);

}  // namespace kestrum
