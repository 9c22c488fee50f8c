// SPDX-License-Identifier: GPL-3.0-or-later
#include "analysis/rotate.h"

#include <algorithm>
#include <cmath>

namespace kestrum {

namespace {

struct Turned {
    double x2, y1, z2;
};

// The unit vector of p after turning about the polar axis by -startLon and
// about the east axis by startLat.
Turned turn(const RotationConstants& k, const GeoPos& p) {
    const double dl = p.lon - k.startLon;
    const double x1 = std::cos(p.lat) * std::cos(dl);
    const double y1 = std::cos(p.lat) * std::sin(dl);
    const double z1 = std::sin(p.lat);
    const double cs = std::cos(k.startLat), ss = std::sin(k.startLat);
    return {cs * x1 + ss * z1, y1, cs * z1 - ss * x1};
}

}  // namespace

RotationConstants rotation_constants(const GeoPos& start, const GeoPos& end) {
    RotationConstants k;
    k.startLat = start.lat;
    k.startLon = start.lon;
    const Turned e = turn(k, end);
    const double r = std::sqrt(e.y1 * e.y1 + e.z2 * e.z2);
    // r = 0: the end is the start or its antipode; 0/0 would turn every
    // point into NaN.
    if (r > 1e-15) {
        k.c = e.z2 / r;
        k.s = e.y1 / r;
    }
    return k;
}

GeoPos rotate_position(const RotationConstants& k, const GeoPos& p) {
    const Turned t = turn(k, p);
    const double y = k.c * t.z2 + k.s * t.y1;
    const double z = k.s * t.z2 - k.c * t.y1;
    // The longitude is atan2(Y', X2): asin(Y') alone (with pi - asin(Y') for
    // X2 < 0) is right only on the equator, since Y' = cos(lat) sin(lon),
    // and would move every point off the line by a growing error. atan2
    // also needs no division by cos(lat) at the poles.
    GeoPos out;
    out.lat = std::asin(std::clamp(z, -1.0, 1.0));  // rounding may leave |z| just above 1
    out.lon = std::atan2(y, t.x2);
    return out;
}

void rotate_points(std::vector<TrackPoint>& points, const RotationConstants& k) {
    for (TrackPoint& p : points) {
        const GeoPos r = rotate_position(k, geo_of(p));
        const LatLonInt s = radians_to_semicircles(r.lat, r.lon);
        p.latitude = s.lat;
        p.longitude = s.lon;
    }
}

}  // namespace kestrum
