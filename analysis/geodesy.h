#pragma once
// Geodesy on WGS84: ellipsoid (Vincenty) and FAI-sphere distances, UTM and
// plain transverse Mercator, and the position text parsers.
// Angles in radians (latitude, longitude; north and east positive), lengths
// in metres.
#include <cstdint>
#include <string_view>

#include "core/records.h"

namespace kestrum {

struct GeoPos {
    double lat = 0;  // radians
    double lon = 0;  // radians
};

inline GeoPos geo_from_semicircles(int32_t lat, int32_t lon) {
    const LatLonRadians r = semicircles_to_radians(lat, lon);
    return {r.lat, r.lon};
}
inline GeoPos geo_of(const TrackPoint& p) { return geo_from_semicircles(p.latitude, p.longitude); }

// Vincenty's inverse formula. Returns 0 and writes `metres`, or -1 when the
// iteration does not converge (then `metres` is left as it was).
int ellipsoid_distance(const GeoPos& a, const GeoPos& b, double& metres);
// What every analysis uses: a failed iteration counts as 0 m.
double ellipsoid_distance_m(const GeoPos& a, const GeoPos& b);
// Great circle on the FAI sphere (radius 6,371,000 m).
void fai_sphere_distance(const GeoPos& a, const GeoPos& b, double& metres);

}  // namespace kestrum
