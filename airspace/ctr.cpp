// SPDX-License-Identifier: GPL-3.0-or-later
#include "airspace/ctr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>

#include <GeographicLib/Geodesic.hpp>

#include "analysis/geodesy.h"

namespace kestrum {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kDeg = kPi / 180.0;
constexpr double kMinPointSpacing = 10.0;  // metres: closer outline points are dropped
constexpr size_t kMaxPiecesPerCurve = 100000;

// Outline points come from the geodesic direct problem on WGS84 (Karney's
// method, GeographicLib): each point is exactly at its distance and bearing
// from the centre on the ellipsoid, for any radius and anywhere (poles and
// the antimeridian included), with no projection to run out of.
const GeographicLib::Geodesic& wgs84() { return GeographicLib::Geodesic::WGS84(); }

CtrPointDeg direct(double lat, double lon, double bearing, double metres) {
    double lat2 = 0, lon2 = 0;
    wgs84().Direct(lat, lon, bearing, metres, lat2, lon2);  // lon2 in [-180, 180]
    return {lat2, lon2};
}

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

    // From due east counter-clockwise, the first point repeated at the end.
    // The radius bounds the chords' sag from above (a geodesic circle is
    // shorter than a plane one of the same radius).
    void circle(const CtrSegment& s) {
        const double r = s.radius;
        size_t n = static_cast<size_t>(std::trunc(2.22 * std::sqrt(std::max(r, 0.0) / err_) + 0.5));
        n = std::clamp<size_t>(n, 8, kMaxPiecesPerCurve);
        const size_t first = points.size();
        for (size_t k = 0; k < n; ++k) {
            const double bearing = 90.0 - 360.0 * static_cast<double>(k) / static_cast<double>(n);
            add(direct(s.latitude, s.longitude, bearing, r), k == 0);
        }
        if (points.size() > first) add(points[first], false);
    }

    void arc_points(const CtrSegment& s) {
        double r1 = 0, r2 = 0, b1 = 0, b2 = 0, back = 0;
        wgs84().Inverse(s.latitude, s.longitude, s.lat1, s.lon1, r1, b1, back);
        wgs84().Inverse(s.latitude, s.longitude, s.lat2, s.lon2, r2, b2, back);
        arc(s, b1, r1, b2, r2, {s.lat1, s.lon1}, {s.lat2, s.lon2});
    }

    void arc_angles(const CtrSegment& s) {
        const double r = s.radius;
        arc(s, s.startBearing, r, s.endBearing, r, direct(s.latitude, s.longitude, s.startBearing, r),
            direct(s.latitude, s.longitude, s.endBearing, r));
    }

private:
    double err_;

    // From bearing b1 at distance r1 to b2 at r2 ('+' clockwise, '-'
    // counter-clockwise; equal bearings are no arc counter-clockwise and a
    // full turn clockwise), the distance changing evenly with the bearing.
    void arc(const CtrSegment& s, double b1, double r1, double b2, double r2, const CtrPointDeg& first,
             const CtrPointDeg& last) {
        double ccw = std::fmod(b1 - b2, 360.0);
        if (ccw < 0) ccw += 360.0;
        const bool clockwise = s.direction == '+';
        const double sweep = clockwise ? 360.0 - ccw : ccw;
        const double r = std::max(r1, r2);
        size_t n = 2;
        if (r > 0) {
            const double pieces = std::trunc(sweep * kDeg / std::sqrt(8 * err_ / r)) + 1;
            n = static_cast<size_t>(std::clamp(pieces, 2.0, static_cast<double>(kMaxPiecesPerCurve)));
        }
        const double step = (clockwise ? sweep : -sweep) / static_cast<double>(n);
        add(first, true);
        for (size_t k = 1; k < n; ++k) {
            const double f = static_cast<double>(k) / static_cast<double>(n);
            add(direct(s.latitude, s.longitude, b1 + static_cast<double>(k) * step, r1 + (r2 - r1) * f), false);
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
