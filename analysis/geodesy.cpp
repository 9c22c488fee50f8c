// SPDX-License-Identifier: GPL-3.0-or-later
// Geodesy on WGS84. Every analysis (filters, statistics, optimisation, KML
// figures, plots) takes its distances from ellipsoid_distance, so its
// numerics are kept exactly as the iteration is defined: constants, the
// 100-pass limit and the relative 1e-10 convergence test. Where that
// iteration fails (near the antipode) GeographicLib's geodesic takes over.
#include "analysis/geodesy.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <GeographicLib/Geodesic.hpp>

namespace kestrum {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kB = 6356752.314245179;            // semi-minor axis, m
constexpr double kF = 0.0033528106647474805;        // flattening 1/298.257223563
constexpr double kOneMinusF = 0.9966471893352525;
constexpr double kSecondEcc2 = 0.006739496742276435;  // e'^2
constexpr double kFaiRadius = 6371000.0;            // m

double clamp_unit(double v) { return std::clamp(v, -1.0, 1.0); }

}  // namespace

namespace {

// The auxiliary-sphere quantities of one Vincenty pass for a given lambda.
struct SphereTerms {
    double sinSigma = 0, cosSigma = 0, sigma = 0;
    double sinAlpha = 0, cos2Alpha = 0, cos2SigmaM = 0;
};

SphereTerms sphere_terms(double lambda, double sinU1, double cosU1, double sinU2, double cosU2) {
    SphereTerms t;
    const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
    const double p = cosU2 * sinLambda;
    const double q = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
    t.sinSigma = std::sqrt(p * p + q * q);
    t.cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
    t.sigma = std::atan2(t.sinSigma, t.cosSigma);  // = atan(sin/cos), plus pi when negative
    if (t.sinSigma == 0) return t;                 // coincident: caller returns 0 m
    t.sinAlpha = clamp_unit(cosU1 * cosU2 * sinLambda / t.sinSigma);
    const double cosAlpha = std::cos(std::asin(t.sinAlpha));
    t.cos2Alpha = cosAlpha * cosAlpha;
    // Both points on the equator: cos^2(alpha) is 0 and so is the term.
    t.cos2SigmaM = t.cos2Alpha != 0 ? t.cosSigma - 2 * sinU1 * sinU2 / t.cos2Alpha : 0.0;
    return t;
}

}  // namespace

int ellipsoid_distance(const GeoPos& a, const GeoPos& b, double& metres) {
    if (std::fabs(a.lat - b.lat) < 1.5e-9 && std::fabs(a.lon - b.lon) < 1e-9) {
        metres = 0;
        return 0;
    }
    const double u1 = std::atan(kOneMinusF * std::tan(a.lat));
    const double u2 = std::atan(kOneMinusF * std::tan(b.lat));
    const double sinU1 = std::sin(u1), cosU1 = std::cos(u1);
    const double sinU2 = std::sin(u2), cosU2 = std::cos(u2);

    double L = b.lon - a.lon;
    // Points on one meridian: a tiny positive difference keeps sin(alpha)
    // and the convergence test (relative to lambda) well defined.
    if (std::fabs(L) < 1e-10) L = 1e-10;
    double lambda = L;

    bool converged = false;
    for (int pass = 0; pass < 100; ++pass) {
        const SphereTerms t = sphere_terms(lambda, sinU1, cosU1, sinU2, cosU2);
        if (t.sinSigma == 0) {
            // Coincident after all (e.g. one pole with two longitudes).
            metres = 0;
            return 0;
        }
        const double C = kF / 16 * t.cos2Alpha * (4 + kF * (4 - 3 * t.cos2Alpha));
        const double next =
            L + (1 - C) * kF * t.sinAlpha *
                    (t.sigma + C * t.sinSigma *
                                   (t.cos2SigmaM +
                                    C * t.cosSigma * (2 * t.cos2SigmaM * t.cos2SigmaM - 1)));
        if (!std::isfinite(next)) return -1;
        const bool done = pass > 0 && std::fabs((next - lambda) / next) < 1e-10;
        lambda = next;
        if (done) {
            converged = true;
            break;
        }
    }
    if (!converged) {
        // Near the antipode Vincenty's iteration does not settle; Karney's
        // method (GeographicLib) converges everywhere. Never 0 m here: the
        // analyses would count a half-world leg as nothing.
        double s12 = 0;
        GeographicLib::Geodesic::WGS84().Inverse(a.lat / kPi * 180, a.lon / kPi * 180, b.lat / kPi * 180,
                                                 b.lon / kPi * 180, s12);
        if (!std::isfinite(s12)) return -1;
        metres = s12;
        return 0;
    }

    // The terms are taken at the converged lambda rather than at the one
    // before it: the relative 1e-10 stop leaves the previous lambda far enough
    // off to cost about 0.05 mm at a few hundred kilometres.
    const SphereTerms t = sphere_terms(lambda, sinU1, cosU1, sinU2, cosU2);
    const double u2sq = t.cos2Alpha * kSecondEcc2;
    const double A = 1 + u2sq / 16384 * (4096 + u2sq * (-768 + u2sq * (320 - 175 * u2sq)));
    const double B = u2sq / 1024 * (256 + u2sq * (-128 + u2sq * (74 - 47 * u2sq)));
    const double c2 = t.cos2SigmaM * t.cos2SigmaM;
    const double deltaSigma =
        B * t.sinSigma *
        (t.cos2SigmaM + B / 4 * (t.cosSigma * (2 * c2 - 1) -
                                 B / 6 * t.cos2SigmaM * (4 * t.sinSigma * t.sinSigma - 3) *
                                     (4 * c2 - 3)));
    metres = kB * A * (t.sigma - deltaSigma);
    return 0;
}

double ellipsoid_distance_m(const GeoPos& a, const GeoPos& b) {
    double m = 0;
    return ellipsoid_distance(a, b, m) == 0 ? m : 0.0;
}

void fai_sphere_distance(const GeoPos& a, const GeoPos& b, double& metres) {
    // Haversine form of acos(sin sin + cos cos cos dlon): the same angle, but identical or very
    // close positions give 0 or their true few metres instead of the
    // ~0.1 m that acos makes of a cosine rounded just below 1.
    const double sLat = std::sin((b.lat - a.lat) / 2), sLon = std::sin((b.lon - a.lon) / 2);
    const double h = sLat * sLat + std::cos(a.lat) * std::cos(b.lat) * sLon * sLon;
    metres = 2 * kFaiRadius * std::asin(std::sqrt(std::clamp(h, 0.0, 1.0)));
}

}  // namespace kestrum

// --- Transverse Mercator and UTM -------------------------------------------

namespace kestrum {

namespace {

constexpr double kA = 6378137.0;                  // semi-major axis, m
constexpr double kE2 = 0.006694379990141317;      // e^2
constexpr double kOnePlusSecondEcc2 = 1.0067394967422765;
constexpr double kK0 = 0.9996;                    // UTM scale factor
constexpr double kFalseEasting = 500000.0;
constexpr double kFalseNorthingSouth = 10000000.0;
constexpr double kRadToDeg = 57.29577951308232;

// Meridian arc from the equator to latitude phi, metres.
double meridian_arc(double phi) {
    return kA * (0.9983242984527952 * phi - 0.002514607060518705 * std::sin(2 * phi) +
                 2.6390465943376217e-6 * std::sin(4 * phi) -
                 3.4180460865957886e-9 * std::sin(6 * phi));
}

// Longitude difference folded into [-pi, pi], so that a forced zone on the
// other side of the antimeridian still measures the short way round.
double wrap_pi(double w) {
    if (w > kPi || w < -kPi) w = std::remainder(w, 2 * kPi);
    return w;
}

}  // namespace

void tm_project(const GeoPos& p, double centralMeridian, double& x, double& y) {
    const double phi = p.lat;
    const double w = wrap_pi(p.lon - centralMeridian);
    const double s = std::sin(phi), c = std::cos(phi);
    const double t = std::tan(phi), t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    const double k = 1 - kE2 * s * s;
    const double psi = k * kOnePlusSecondEcc2;  // nu / rho
    const double psi2 = psi * psi, psi3 = psi2 * psi, psi4 = psi3 * psi;
    const double nu = kA / std::sqrt(k);
    const double w2c2 = w * w * c * c, w4c4 = w2c2 * w2c2, w6c6 = w4c4 * w2c2;

    x = kK0 * nu * w * c *
        (1 + w2c2 / 6 * (psi - t2) +
         w4c4 / 120 * (4 * psi3 * (1 - 6 * t2) + psi2 * (1 + 8 * t2) - 2 * psi * t2 + t4) +
         w6c6 / 5040 * (61 - 479 * t2 + 179 * t4 - t6));
    y = kK0 * (meridian_arc(phi) +
               nu * s * c * w * w / 2 *
                   (1 + w2c2 / 12 * (4 * psi2 + psi - t2) +
                    w4c4 / 360 *
                        (8 * psi4 * (11 - 24 * t2) - 28 * psi3 * (1 - 6 * t2) +
                         psi2 * (1 - 32 * t2) - 2 * psi * t2 + t4) +
                    w6c6 / 20160 * (1385 - 3111 * t2 + 543 * t4 - t6)));
}

double utm_central_meridian(int32_t zone) { return (2 * zone - 61) * 3 * kDegreesToRadians; }

char utm_letter(double lat) {
    const double deg = lat * kRadToDeg;
    if (!(deg >= -80)) return 'B';  // also NaN, which must not reach the table index
    if (deg >= 84) return 'Y';
    if (deg >= 72) return 'X';
    static constexpr char kBands[] = "CDEFGHJKLMNPQRSTUVW";
    return kBands[static_cast<int>(std::floor((deg + 80) / 8))];
}

namespace {

int32_t auto_zone(char letter, double lonDeg) {
    if (letter == 'V' && lonDeg >= 3 && lonDeg < 12) return 32;
    if (letter == 'X') {
        if (lonDeg >= 0 && lonDeg < 9) return 31;
        if (lonDeg >= 9 && lonDeg < 21) return 33;
        if (lonDeg >= 21 && lonDeg < 33) return 35;
        if (lonDeg >= 33 && lonDeg < 42) return 37;
    }
    // Compare as a double: a wild longitude must not overflow the cast.
    const double z = std::trunc(lonDeg / 6 + 30) + 1;
    if (!(z >= 1)) return 1;  // also NaN
    return static_cast<int32_t>(std::min(z, 60.0));
}

}  // namespace

void latlon_to_utm(const GeoPos& p, UtmPos& utm) {
    utm.letter = utm_letter(p.lat);
    if (utm.zone == 0) utm.zone = auto_zone(utm.letter, p.lon * kRadToDeg);
    double x = 0, y = 0;
    tm_project(p, utm_central_meridian(utm.zone), x, y);
    utm.easting = x + kFalseEasting;
    utm.northing = p.lat < 0 ? y + kFalseNorthingSouth : y;
}

void utm_to_latlon(const UtmPos& utm, GeoPos& p) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(utm.letter)));
    const double n = letter < 'N' ? utm.northing - kFalseNorthingSouth : utm.northing;
    const double e = utm.easting - kFalseEasting;

    const double mu = n * 1.571116057864735e-7;  // N / (k0 a A0)
    const double fp = mu + 0.0025188265843906882 * std::sin(2 * mu) +
                      3.700949035620534e-6 * std::sin(4 * mu) +
                      7.447813767503948e-9 * std::sin(6 * mu) +
                      1.703599323859631e-11 * std::sin(8 * mu);
    const double s = std::sin(fp);
    const double t = std::tan(fp), t2 = t * t, t4 = t2 * t2, t6 = t4 * t2;
    const double k = 1 - kE2 * s * s;
    const double psi = k * kOnePlusSecondEcc2;
    const double psi2 = psi * psi, psi3 = psi2 * psi, psi4 = psi3 * psi;
    const double x = e * std::sqrt(k) * 1.5684833362218868e-7;  // E / (k0 nu')
    const double x2 = x * x, x4 = x2 * x2, x6 = x4 * x2;

    p.lat = fp - t * psi * x2 *
                     (0.5 - x2 / 24 * (-4 * psi2 + 9 * psi * (1 - t2) + 12 * t2) +
                      x4 / 720 *
                          (8 * psi4 * (11 - 24 * t2) - 12 * psi3 * (21 - 71 * t2) +
                           15 * psi2 * (15 - 98 * t2 + 15 * t4) + 180 * psi * (5 * t2 - 3 * t4) +
                           360 * t4) -
                      x6 / 40320 * (1385 + 3633 * t2 + 4095 * t4 + 1575 * t6));
    const double dlon =
        x / std::cos(fp) *
        (1 - x2 / 6 * (psi + 2 * t2) +
         x4 / 120 * (-4 * psi3 * (1 - 6 * t2) + psi2 * (9 - 68 * t2) + 72 * psi * t2 + 24 * t4) -
         x6 / 5040 * (61 + 662 * t2 + 1320 * t4 + 720 * t6));
    p.lon = utm_central_meridian(utm.zone) + dlon;
}

void ecef_of(const GeoPos& p, double xyz[3]) {
    constexpr double a = 6378137.0, e2 = 0.0066943799901413165;
    const double s = std::sin(p.lat), c = std::cos(p.lat);
    const double nu = a / std::sqrt(1 - e2 * s * s);
    xyz[0] = nu * c * std::cos(p.lon);
    xyz[1] = nu * c * std::sin(p.lon);
    xyz[2] = nu * (1 - e2) * s;
}

// The latitude's fixed point lat = atan2(z + e^2 nu(lat) sin(lat), p)
// converges by a factor of about e^2 per step.
GeoPos geodetic_of(const double xyz[3]) {
    constexpr double a = 6378137.0, e2 = 0.0066943799901413165;
    const double p = std::hypot(xyz[0], xyz[1]);
    double lat = std::atan2(xyz[2], p * (1 - e2));
    for (int step = 0; step < 6; ++step) {
        const double s = std::sin(lat);
        const double nu = a / std::sqrt(1 - e2 * s * s);
        lat = std::atan2(xyz[2] + e2 * nu * s, p);
    }
    return {lat, std::atan2(xyz[1], xyz[0])};
}

}  // namespace kestrum
