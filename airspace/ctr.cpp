#include "airspace/ctr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

#include "analysis/geodesy.h"

namespace kestrum {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;
constexpr double kMinPointSpacing = 10.0;  // metres: closer outline points are dropped
constexpr size_t kMaxPiecesPerCurve = 100000;

// Transverse Mercator on WGS84 about the curve's own centre meridian, scale
// 1 there (Krüger's series to n^3, well below a millimetre within the few
// hundred kilometres an airspace spans). Arcs and circles are laid out in
// this one plane, so the end points and the points between agree.
class CentreProjection {
public:
    explicit CentreProjection(double centralMeridianDeg) : lon0_(centralMeridianDeg * kDeg) {}

    void forward(double latDeg, double lonDeg, double& x, double& y) const {
        const double phi = latDeg * kDeg;
        double lam = lonDeg * kDeg - lon0_;
        lam = std::remainder(lam, 2 * kPi);
        const double sphi = std::clamp(std::sin(phi), -1.0 + 1e-15, 1.0 - 1e-15);
        const double t = std::sinh(std::atanh(sphi) - kE * std::atanh(kE * sphi));
        const double xi1 = std::atan2(t, std::cos(lam));
        const double eta1 = std::atanh(std::clamp(std::sin(lam) / std::sqrt(1 + t * t), -1.0 + 1e-15, 1.0 - 1e-15));
        double xi = xi1, eta = eta1;
        for (int j = 1; j <= 3; ++j) {
            xi += kAlpha[j - 1] * std::sin(2 * j * xi1) * std::cosh(2 * j * eta1);
            eta += kAlpha[j - 1] * std::cos(2 * j * xi1) * std::sinh(2 * j * eta1);
        }
        x = kA * eta;
        y = kA * xi;
    }

    CtrPointDeg inverse(double x, double y) const {
        const double xi = y / kA, eta = x / kA;
        double xi1 = xi, eta1 = eta;
        for (int j = 1; j <= 3; ++j) {
            xi1 -= kBeta[j - 1] * std::sin(2 * j * xi) * std::cosh(2 * j * eta);
            eta1 -= kBeta[j - 1] * std::cos(2 * j * xi) * std::sinh(2 * j * eta);
        }
        const double chi = std::asin(std::clamp(std::sin(xi1) / std::cosh(eta1), -1.0, 1.0));
        double phi = chi;
        for (int j = 1; j <= 3; ++j) phi += kDelta[j - 1] * std::sin(2 * j * chi);
        const double lam = std::atan2(std::sinh(eta1), std::cos(xi1));
        double lon = (lon0_ + lam) / kDeg;
        if (lon > 180) lon -= 360;
        if (lon < -180) lon += 360;
        return {phi / kDeg, lon};
    }

private:
    static constexpr double kF = 1 / 298.257223563;
    static constexpr double kN = kF / (2 - kF);
    static inline const double kE = std::sqrt(kF * (2 - kF));
    static constexpr double kA = 6378137.0 / (1 + kN) * (1 + kN * kN / 4 + kN * kN * kN * kN / 64);
    static constexpr double kAlpha[3] = {kN / 2 - 2 * kN * kN / 3 + 5 * kN * kN * kN / 16,
                                         13 * kN * kN / 48 - 3 * kN * kN * kN / 5,
                                         61 * kN * kN * kN / 240};
    static constexpr double kBeta[3] = {kN / 2 - 2 * kN * kN / 3 + 37 * kN * kN * kN / 96,
                                        kN * kN / 48 + kN * kN * kN / 15, 17 * kN * kN * kN / 480};
    static constexpr double kDelta[3] = {2 * kN - 2 * kN * kN / 3 - 2 * kN * kN * kN,
                                         7 * kN * kN / 3 - 8 * kN * kN * kN / 5, 56 * kN * kN * kN / 15};
    double lon0_;
};

class OutlineBuilder {
public:
    explicit OutlineBuilder(double segError) : err_(std::max(segError, kCtrSegErrorMin)) {}

    std::vector<CtrPointDeg> points;

    void add(const CtrPointDeg& p, bool dropNearLast) {
        if (!std::isfinite(p.lat) || !std::isfinite(p.lon)) return;
        if (dropNearLast && !points.empty()) {
            const CtrPointDeg& q = points.back();
            const GeoPos a{q.lat * kDeg, q.lon * kDeg}, b{p.lat * kDeg, p.lon * kDeg};
            if (ellipsoid_distance_m(a, b) < kMinPointSpacing) return;
        }
        points.push_back(p);
    }

    void circle(const CtrSegment& s) {
        const double r = s.radius;
        size_t n = static_cast<size_t>(std::trunc(2.22 * std::sqrt(std::max(r, 0.0) / err_) + 0.5));
        n = std::clamp<size_t>(n, 8, kMaxPiecesPerCurve);
        const CentreProjection tm(s.longitude);
        double cx, cy;
        tm.forward(s.latitude, s.longitude, cx, cy);
        for (size_t k = 0; k <= n; ++k) {
            const double a = 2 * kPi * static_cast<double>(k) / static_cast<double>(n);
            add(tm.inverse(cx + r * std::cos(a), cy + r * std::sin(a)), k == 0);
        }
    }

    void arc_points(const CtrSegment& s) {
        const CentreProjection tm(s.longitude);
        double cx, cy, x1, y1, x2, y2;
        tm.forward(s.latitude, s.longitude, cx, cy);
        tm.forward(s.lat1, s.lon1, x1, y1);
        tm.forward(s.lat2, s.lon2, x2, y2);
        arc(tm, cx, cy, x1 - cx, y1 - cy, x2 - cx, y2 - cy, s.direction, {s.lat1, s.lon1}, {s.lat2, s.lon2});
    }

    void arc_angles(const CtrSegment& s) {
        const CentreProjection tm(s.longitude);
        double cx, cy;
        tm.forward(s.latitude, s.longitude, cx, cy);
        const double r = s.radius;
        const double a1 = plane_angle(s.startBearing), a2 = plane_angle(s.endBearing);
        const double dx1 = r * std::cos(a1), dy1 = r * std::sin(a1);
        const double dx2 = r * std::cos(a2), dy2 = r * std::sin(a2);
        arc(tm, cx, cy, dx1, dy1, dx2, dy2, s.direction, tm.inverse(cx + dx1, cy + dy1),
            tm.inverse(cx + dx2, cy + dy2));
    }

private:
    double err_;

    // Bearing (degrees clockwise from north) to the plane angle (radians
    // counter-clockwise from east).
    static double plane_angle(double bearing) {
        return (bearing >= 270 ? 450 - bearing : 90 - bearing) * kDeg;
    }

    void arc(const CentreProjection& tm, double cx, double cy, double dx1, double dy1, double dx2,
             double dy2, char direction, const CtrPointDeg& first, const CtrPointDeg& last) {
        const double r1 = std::hypot(dx1, dy1), r2 = std::hypot(dx2, dy2);
        const double a1 = std::atan2(dy1, dx1), a2 = std::atan2(dy2, dx2);
        double sweep = std::fmod(a2 - a1, 2 * kPi);
        if (sweep < 0) sweep += 2 * kPi;
        const bool clockwise = direction == '+';
        if (clockwise) sweep = 2 * kPi - sweep;
        const double r = std::max(r1, r2);
        size_t n = 2;
        if (r > 0) {
            const double pieces = std::trunc(sweep / std::sqrt(8 * err_ / r)) + 1;
            n = static_cast<size_t>(std::clamp(pieces, 2.0, static_cast<double>(kMaxPiecesPerCurve)));
        }
        const double step = (clockwise ? -sweep : sweep) / static_cast<double>(n);
        add(first, true);
        for (size_t k = 1; k < n; ++k) {
            const double f = static_cast<double>(k) / static_cast<double>(n);
            const double a = a1 + static_cast<double>(k) * step;
            const double rk = r1 + (r2 - r1) * f;
            add(tm.inverse(cx + rk * std::cos(a), cy + rk * std::sin(a)), false);
        }
        add(last, false);
    }
};

}  // namespace

int32_t ctr_category(std::string_view classText) {
    static constexpr std::string_view kClasses[] = {"A", "B", "C", "D", "E", "P", "Q",
                                                    "R", "W", "CTR", "CTZ", "GP"};
    for (size_t i = 0; i < std::size(kClasses); ++i)
        if (classText == kClasses[i]) return static_cast<int32_t>(i);
    return kCtrClassOther;
}

std::vector<CtrPointDeg> ctr_outline(const CtrRecord& rec, double segErrorMetres) {
    OutlineBuilder b(segErrorMetres);
    if (rec.segments.empty()) return {};
    if (rec.segments.front().kind == kCtrCircle) {
        b.circle(rec.segments.front());
        return std::move(b.points);
    }
    for (const CtrSegment& s : rec.segments) {
        switch (s.kind) {
        case kCtrPoint: b.add({s.latitude, s.longitude}, true); break;
        case kCtrArcPoints: b.arc_points(s); break;
        case kCtrArcAngles: b.arc_angles(s); break;
        case kCtrCircle: b.circle(s); break;
        default: break;
        }
    }
    return std::move(b.points);
}

std::vector<Waypoint> ctr_outline_points(const CtrRecord& rec, int recordIndex, double segErrorMetres,
                                         uint32_t time) {
    const std::vector<CtrPointDeg> pts = ctr_outline(rec, segErrorMetres);
    std::vector<Waypoint> out;
    out.reserve(pts.size());
    const unsigned i = static_cast<unsigned>(std::max(recordIndex, 0));
    for (size_t k = 0; k < pts.size(); ++k) {
        Waypoint w;
        w.latitude = degrees_to_semicircles(pts[k].lat);
        w.longitude = degrees_to_semicircles(pts[k].lon);
        w.time = time;
        w.id = {'C', static_cast<char>('A' + (i / 26) % 26), static_cast<char>('A' + i % 26),
                static_cast<char>('A' + (k / 676) % 26), static_cast<char>('A' + (k / 26) % 26),
                static_cast<char>('A' + k % 26)};
        out.push_back(std::move(w));
    }
    return out;
}

bool has_equal_ctr_names(const CtrList& list) {
    std::map<std::string_view, int> seen;
    for (const CtrRecord& r : list)
        if (seen[r.name]++ > 0) return true;
    return false;
}

void fix_equal_ctr_names(CtrList& list) {
    std::map<std::string, int> seen;  // name as read -> records so far
    for (CtrRecord& r : list) {
        const int repeat = seen[r.name]++;
        if (repeat == 0) continue;
        const std::string suffix = "(" + std::to_string(repeat) + ")";
        r.name = r.name.substr(0, kCtrNameMax - suffix.size()) + suffix;
    }
}

}  // namespace kestrum
