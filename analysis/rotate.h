// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// "Rotate Track": turns positions on the sphere so that a chosen start
// lands on latitude 0, longitude 0 and a chosen end on the equator east of
// it. Everything but the position of each point is kept.
#include <vector>

#include "analysis/geodesy.h"
#include "core/records.h"

namespace kestrum {

struct RotationConstants {
    double startLat = 0, startLon = 0;  // radians
    double c = 1, s = 0;                // turn about the start's axis
};

// The constants for start S and end E. When E lies on S or opposite it
// (no direction), the turn about the start axis is left out (c 1, s 0).
RotationConstants rotation_constants(const GeoPos& start, const GeoPos& end);
GeoPos rotate_position(const RotationConstants& k, const GeoPos& p);
// Rotates every point; the results are rounded to semicircles.
void rotate_points(std::vector<TrackPoint>& points, const RotationConstants& k);

}  // namespace kestrum
