// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Geodesy on WGS84: ellipsoid (Vincenty) and FAI-sphere distances, UTM and
// plain transverse Mercator, and the position text parsers.
// Angles in radians (latitude, longitude; north and east positive), lengths
// in metres.
#include <cstddef>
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

// Vincenty's inverse formula; where it does not converge (within about 0.7
// degrees of the antipode) Karney's geodesic from GeographicLib. Returns 0
// and writes `metres`, or -1 for positions that are not finite numbers.
int ellipsoid_distance(const GeoPos& a, const GeoPos& b, double& metres);
// What every analysis uses: a failure (only for non-finite input) counts as 0 m.
double ellipsoid_distance_m(const GeoPos& a, const GeoPos& b);
// Great circle on the FAI sphere (radius 6,371,000 m).
void fai_sphere_distance(const GeoPos& a, const GeoPos& b, double& metres);

// Earth-centred x, y, z (metres) of a point on the ellipsoid, and the
// latitude and longitude of the ellipsoid point on the normal through a
// point near it (to well under a micrometre within kilometres of the surface).
void ecef_of(const GeoPos& p, double xyz[3]);
GeoPos geodetic_of(const double xyz[3]);

constexpr double kDegreesToRadians = 0.01745329251994;
constexpr double kArcMinutesToRadians = 0.0002908882086657;
constexpr double kRadiansToArcSeconds = 206264.8062471;

// Transverse Mercator (Redfearn's series, UTM scale 0.9996) about
// `centralMeridian` (radians): x metres east of it, y metres from the
// equator along it; no false origin.
void tm_project(const GeoPos& p, double centralMeridian, double& x, double& y);

struct UtmPos {
    double easting = 0;   // m, false easting 500,000 included
    double northing = 0;  // m, 10,000,000 added south of the equator
    int32_t zone = 0;     // 1..60; 0 on input to latlon_to_utm = choose it
    char letter = 'N';    // latitude band C..X (B/Y beyond the UTM limits)
};

// Central meridian of zone z (1..60), radians.
double utm_central_meridian(int32_t zone);
// Latitude band letter of a latitude (radians): B below -80 deg, C..X, Y from 84 deg.
char utm_letter(double lat);
// Fills easting, northing, letter and (when utm.zone is 0) the zone, with
// the Norway (32V) and Svalbard (31X..37X) exceptions. A zone given is kept.
void latlon_to_utm(const GeoPos& p, UtmPos& utm);
// A letter below 'N' means the southern hemisphere.
void utm_to_latlon(const UtmPos& utm, GeoPos& p);

// Position text: optional sign or hemisphere letter (N/S for latitude, E/W
// for longitude), then "DDD.ddd", "DDD MM.mmm" or "DDD MM SS.ss" ("," may
// stand for "."). axis 1 = latitude (below 90), 0 = longitude (below 180).
// Returns 0 and writes radians, or -1.
int parse_latlon(std::string_view text, int axis, double& radians);
// "32V", "32 v": returns 0, or -2 no number or 0, -1 above 60, -3 bad or
// missing letter, -4 anything after.
int parse_utm_zone(std::string_view text, int32_t& zone, char& letter);
// "[+-]digits[.,digits]": returns 0, or -1 no digit, -2 whole part beyond
// 32 bits, -4 anything after.
int parse_decimal(std::string_view text, double& value);

// Readers' helpers. NMEA-style "DDDMM.mmmm" directly followed by the
// hemisphere letter (N/S when axis is 1, E/W when 0): returns 0 and radians, or -1.
int parse_nmea_minutes_hemisphere(std::string_view text, int axis, double& radians);
// The same without the letter (the integer part below 18000).
int parse_nmea_minutes(std::string_view text, double& radians);
// "hhmmss[.fff]" (at most 235959): seconds of the day and the fraction.
int parse_nmea_time(std::string_view text, uint32_t& secondsOfDay, double& fraction);
// "N 47 03 12.5" / "E8 15,5": hemisphere letter first, then degrees and
// optional blank-separated minutes and seconds; a "."/"," fraction on the
// last field. Returns the number of characters read (where parsing
// stopped), 0 on failure.
size_t parse_hemisphere_degrees(std::string_view text, int axis, double& radians);

// UTM input limits of the waypoint editor.
inline bool utm_easting_in_range(double e) { return e >= 0 && e <= 1000000; }
inline bool utm_northing_in_range(double n) { return n >= 0 && n <= 20000000; }

}  // namespace kestrum
