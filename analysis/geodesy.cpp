// Geodesy on WGS84. Every analysis (filters, statistics, optimisation, KML
// figures, plots) takes its distances from ellipsoid_distance, so its
// numerics are kept exactly as the iteration is defined: constants, the
// 100-pass limit and the relative 1e-10 convergence test.
#include "analysis/geodesy.h"

#include <algorithm>
#include <cmath>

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
    if (!converged) return -1;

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
