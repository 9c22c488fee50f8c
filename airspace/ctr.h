// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Airspaces (CTRs): one record per airspace with its outline segments, the
// list the main window holds, and the outline points that the exporters and
// the upload protocols use wherever an arc or circle has to become points.
//
// Units: positions in degrees (north and east positive), radii and heights in
// metres, bearings in degrees clockwise from true north (0..360).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.h"

namespace kestrum {

constexpr size_t kCtrNameMax = 50;
constexpr size_t kCtrHeightTextMax = 49;  // AH / AL texts
constexpr size_t kCtrClassTextMax = 10;
constexpr size_t kCtrExtensionsMax = 16;  // AF, AG, AR, ... records kept per airspace
constexpr int32_t kCtrDefaultWarningDistance = 200;  // metres
constexpr double kCtrSegErrorDefault = 10.0;         // CtrSegError, metres
constexpr double kCtrSegErrorMin = 1.0;
// The largest radius of a circle or arc, metres: a quarter of the WGS84
// meridian (5400 NM), so that a circle spans at most half the earth's
// circumference. A wider one would enclose more than half the earth and
// draw the same line as a smaller circle around the antipode.
constexpr double kCtrMaxRadius = 10001965.729;

enum CtrSegmentKind : int32_t {
    kCtrPoint = 0,      // DP
    kCtrArcPoints = 1,  // DB: arc from one point to another around the centre
    kCtrArcAngles = 2,  // DA: arc by radius and start/end bearing
    kCtrCircle = 3,     // DC
};

struct CtrSegment {
    int32_t kind = kCtrPoint;
    double latitude = 0, longitude = 0;  // degrees: the point (DP) or the centre
    double lat1 = 0, lon1 = 0;           // DB: first point, degrees
    double lat2 = 0, lon2 = 0;           // DB: second point, degrees
    int32_t radius = 0;                  // DA, DC: whole metres
    double startBearing = 0, endBearing = 0;  // DA: degrees, 0..360
    char direction = '+';                // DA, DB: '+' clockwise, '-' counter-clockwise
    friend bool operator==(const CtrSegment&, const CtrSegment&) = default;
};

// Category codes, by exact comparison of the class text (AC value).
enum CtrCategory : int32_t {
    kCtrClassA = 0, kCtrClassB = 1, kCtrClassC = 2, kCtrClassD = 3, kCtrClassE = 4,
    kCtrClassP = 5, kCtrClassQ = 6, kCtrClassR = 7, kCtrClassW = 8, kCtrClassCtr = 9,
    kCtrClassCtz = 10, kCtrClassGp = 11, kCtrClassOther = 12,
};
constexpr int32_t kCtrCategoryCount = 13;
int32_t ctr_category(std::string_view classText);

struct CtrRecord {
    std::string name;         // up to 50 characters
    std::string ceilingText;  // AH, up to 49, normalised ("1500 ft", "FL95", "UNL")
    std::string floorText;    // AL, up to 49, normalised
    std::string classText;    // AC, up to 10
    int32_t category = kCtrClassOther;
    int32_t line = 0;         // line of the record's start in the text it was read from
    bool selected = false;    // set from the list view before writing, exporting, uploading
    int32_t warningDistance = kCtrDefaultWarningDistance;  // metres
    double floor = 0;         // metres, from floorText
    double ceiling = 0;       // metres, from ceilingText
    std::vector<CtrSegment> segments;  // in file order
    // The extension records that describe the airspace and are written
    // back as they came, in file order: "AF 123.450", "AG Zurich Radar",
    // "AR 130.125 MHz", "AI ...", "AX 7000", "AY TMA" (type and value).
    std::vector<std::pair<std::string, std::string>> extensions;
};

// The airspace list of the main window, in list order.
using CtrList = std::vector<CtrRecord>;

// Points along the outline of one airspace, each a Waypoint named
// "C" + two letters for `recordIndex` + three letters for the point's index,
// with `time` (GarminTime seconds), an empty comment and height 0. Arcs and
// circles are replaced by straight pieces that stay within `segErrorMetres`
// (CtrSegError, at least 1) of the true curve. A circle as the first segment
// is the whole outline, its first point repeated at the end. An empty record
// gives no points.
std::vector<Waypoint> ctr_outline_points(const CtrRecord& rec, int recordIndex,
                                         double segErrorMetres, uint32_t time = 0);

// The same outline as positions in degrees (what the writers need, without
// the round trip through semicircles).
struct CtrPointDeg {
    double lat = 0, lon = 0;
};
std::vector<CtrPointDeg> ctr_outline(const CtrRecord& rec, double segErrorMetres);

// Equal names: true when a later record of `list` repeats the name of an
// earlier one. fix_equal_ctr_names appends "(1)", "(2)", ... to every repeat
// of an earlier record's name, shortening the name so that name and suffix
// stay within 50 characters.
bool has_equal_ctr_names(const CtrList& list);
void fix_equal_ctr_names(CtrList& list);

}  // namespace kestrum
