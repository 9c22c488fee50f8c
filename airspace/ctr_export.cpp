// SPDX-License-Identifier: GPL-3.0-or-later
#include "airspace/ctr_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kestrum {
namespace {

// Used only for the script's altLow and altHigh, which the script gives in feet.
constexpr double kMetresToFeet = 3.280839895013123;

// Formats into a 320-byte buffer: a longer result is cut to the 319 bytes that fit, and a
// formatting error (a negative return) appends nothing.
void append_fmt(std::string& out, const char* fmt, auto... args) {
    char buf[320];
    const int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n > 0) out.append(buf, static_cast<size_t>(std::min<int>(n, sizeof buf - 1)));
}

// Latin-1 byte to UTF-8; control characters (which XML 1.0 and one-line
// script comments cannot hold) become blanks.
void append_latin1(std::string& out, unsigned char c) {
    if (c < 0x20 || c == 0x7F) {
        out += ' ';
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else {
        // Bytes 0x80 and above take two UTF-8 bytes, the top two bits going into the lead byte and
        // the low six into the trail byte: 0xE9 gives 0xC3 0xA9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// For a script comment line; the name text of the script leaves
// apostrophes out wherever it appears.
std::string plain_latin1(std::string_view s, bool dropApostrophes = false) {
    std::string out;
    for (char c : s)
        if (!(dropApostrophes && c == '\'')) append_latin1(out, static_cast<unsigned char>(c));
    return out;
}

// For a double-quoted script string holding plain data.
std::string script_string_latin1(std::string_view s) {
    std::string out;
    for (char c : s) {
        // Backslash and double quote get a leading backslash; the byte itself still goes through
        // the Latin-1 conversion.
        if (c == '\\' || c == '"') out += '\\';
        append_latin1(out, static_cast<unsigned char>(c));
    }
    return out;
}

// Smallest box around the points, degrees.
struct Bounds {
    // These values lie outside any latitude or longitude, so the first add sets all four; until
    // then min above max marks the box empty.
    double minLat = 1000, minLon = 1000, maxLat = -1000, maxLon = -1000;
    void add(const CtrPointDeg& p) {
        minLat = std::min(minLat, p.lat);
        maxLat = std::max(maxLat, p.lat);
        minLon = std::min(minLon, p.lon);
        maxLon = std::max(maxLon, p.lon);
    }
    bool empty() const { return minLat > maxLat; }
};

void version_parts(int& major, int& minor) {
    const char* v = KESTRUM_VERSION;
    char* end = nullptr;
    // The major number is read up to the first non-digit and the minor after a following dot, else
    // 0: a version text "4.12" gives 4 and 12.
    major = static_cast<int>(std::strtol(v, &end, 10));
    minor = (end && *end == '.') ? static_cast<int>(std::strtol(end + 1, nullptr, 10)) : 0;
}

struct Outlined {
    // Points into the caller's list, so that list must stay alive and unchanged while the result
    // is used.
    const CtrRecord* rec;
    std::vector<CtrPointDeg> points;
};

// The selected records that give an outline, in list order.
std::vector<Outlined> selected_outlines(const CtrList& list, double segError) {
    std::vector<Outlined> out;
    for (const CtrRecord& r : list) {
        if (!r.selected) continue;
        Outlined o{&r, ctr_outline(r, segError)};
        // A selected record with an empty outline, such as one without segments, is left out, so
        // neither exporter writes a track or polygon without points.
        if (!o.points.empty()) out.push_back(std::move(o));
    }
    return out;
}

}  // namespace

std::string xml_escape_latin1(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        default: append_latin1(out, static_cast<unsigned char>(c)); break;
        }
    }
    return out;
}

std::string script_html_escape_latin1(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '\'': break;  // the string is single-quoted
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\\': out += "\\\\"; break;
        default: append_latin1(out, static_cast<unsigned char>(c)); break;
        }
    }
    return out;
}

std::string encode_polyline(const std::vector<CtrPointDeg>& points, bool forScriptString) {
    std::string out;
    // Each coordinate is rounded to 1e-5 degree and written as the difference from the previous
    // point's, the first point's from zero.
    auto encode = [&](long long v) {
        // Sign folding: 0, -1, 1, -2, 2 become 0, 1, 2, 3, 4, so small deltas of either sign stay
        // short.
        unsigned long long u = v < 0 ? static_cast<unsigned long long>(-2 * v - 1)
                                     : static_cast<unsigned long long>(2 * v);
        // Five bits at a time, lowest first; 32 marks that more chunks follow, and adding 63 makes
        // each chunk printable. Delta 100 folds to 200 = 6 × 32 + 8, giving first 8 | 32 = 40
        // ('g') and then 6 ('E').
        do {
            unsigned chunk = static_cast<unsigned>(u & 31);
            u >>= 5;
            if (u) chunk |= 32;
            const char ch = static_cast<char>(chunk + 63);
            out += ch;
            // A chunk of 29 becomes a backslash; doubled, it survives the script string's escape
            // reading as one backslash.
            if (forScriptString && ch == '\\') out += ch;
        } while (u);
    };
    long long lastLat = 0, lastLon = 0;
    for (const CtrPointDeg& p : points) {
        // Half away from zero, as the reference encoder rounds.
        const long long lat = std::llround(p.lat * 1e5), lon = std::llround(p.lon * 1e5);
        encode(lat - lastLat);
        encode(lon - lastLon);
        lastLat = lat;
        lastLon = lon;
    }
    return out;
}

std::string ctr_gpx_text(const CtrList& list, double segErrorMetres, const CalendarTime& now) {
    const std::vector<Outlined> outlines = selected_outlines(list, segErrorMetres);
    // The tracks are built first because the metadata bounds, which are written before them, need
    // every point.
    std::string body;
    Bounds box;
    for (const Outlined& o : outlines) {
        body += "\r\n  <trk>\r\n    <name>" + xml_escape_latin1(o.rec->name) + "</name>\r\n";
        body += "    <extensions>\r\n      <gpxx:TrackExtension>\r\n"
                "        <gpxx:DisplayColor>Transparent</gpxx:DisplayColor>\r\n"
                "      </gpxx:TrackExtension>\r\n    </extensions>\r\n\r\n";
        body += "    <trkseg>\r\n";
        for (const CtrPointDeg& p : o.points) {
            // One box covers all tracks and gives the file-wide bounds.
            box.add(p);
            append_fmt(body, "      <trkpt lat=\"%.6f\" lon=\"%.6f\">\r\n", p.lat, p.lon);
            // The record's ceiling is the same on every point of its track.
            append_fmt(body, "        <ele>%.6f</ele>\r\n", o.rec->ceiling);
            append_fmt(body,
                       "        <extensions>\r\n          <gpxx:TrackPointExtension>\r\n"
                       "            <gpxx:Depth>%.6f</gpxx:Depth>\r\n"
                       "          </gpxx:TrackPointExtension>\r\n        </extensions>\r\n",
                       o.rec->floor);
            body += "      </trkpt>\r\n";
        }
        body += "    </trkseg>\r\n  </trk>\r\n";
    }

    int major, minor;
    version_parts(major, minor);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    out += "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"\r\n";
    out += "     xmlns:gpxx=\"http://www.garmin.com/xmlschemas/GpxExtensions/v3\"\r\n";
    append_fmt(out, "     creator=\"Kestrum %d.%02d\"\r\n", major, minor);
    out += "     version=\"1.1\"\r\n";
    out += "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n";
    out += "     xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
           "http://www.topografix.com/GPX/1/1/gpx.xsd\">\r\n";
    out += "\r\n  <metadata>\r\n";
    append_fmt(out, "    <time>%d-%02d-%02dT%02d:%02d:%02dZ</time>\r\n", now.year, now.month, now.day,
               now.hour, now.minute, now.second);
    // When no outline was written, the bounds element is left out.
    if (!box.empty())
        append_fmt(out, "    <bounds maxlat=\"%.6f\" maxlon=\"%.6f\" minlat=\"%.6f\" minlon=\"%.6f\"/>\r\n",
                   box.maxLat, box.maxLon, box.minLat, box.minLon);
    out += "  </metadata>\r\n";
    out += body;
    out += "\r\n</gpx>\r\n";
    return out;
}

std::string ctr_script_text(const CtrList& list, double segErrorMetres) {
    // Indexed by category code, each name padded to four characters so the legend lines align.
    static constexpr const char* kClassNames[kCtrCategoryCount] = {
        "A:  ", "B:  ", "C:  ", "D:  ", "E:  ", "P:  ", "Q:  ", "R:  ", "W:  ", "CTR:", "CTZ:", "GP: ", "?:  "};
    std::string out;
    for (int c = 0; c < kCtrCategoryCount; ++c)
        append_fmt(out, "// Airspace %s Fillcolor #%06X, strokeColor #%06X, fillOpacity: 0.%02d\r\n",
                   kClassNames[c], 0x00FF00 + c, 0xFF0000 + c, 10 + c);
    out += "\r\n";

    std::vector<Outlined> outlines = selected_outlines(list, segErrorMetres);
    // Higher floor first, then higher ceiling; the sort is stable, so records with equal floor and
    // ceiling keep list order.
    std::stable_sort(outlines.begin(), outlines.end(), [](const Outlined& a, const Outlined& b) {
        if (a.rec->floor != b.rec->floor) return a.rec->floor > b.rec->floor;
        return a.rec->ceiling > b.rec->ceiling;
    });
    for (const Outlined& o : outlines) {
        const CtrRecord& r = *o.rec;
        // Clamped so that any stored category indexes the 13-entry tables.
        const int c = std::clamp(r.category, 0, kCtrCategoryCount - 1);
        Bounds box;
        for (const CtrPointDeg& p : o.points) box.add(p);
        const std::string name = script_html_escape_latin1(r.name);
        // A one-line comment: control bytes become blanks and the name loses its apostrophes.
        out += "// " + plain_latin1(r.name, true) + " " + plain_latin1(r.ceilingText) + " - " +
               plain_latin1(r.floorText) + "\r\n";
        out += "// CLASS " + plain_latin1(r.classText) + "\r\n";
        out += "var polygon = new google.maps.Polygon({\r\n";
        out += "path: google.maps.geometry.encoding.decodePath('" + encode_polyline(o.points, true) + "'),\r\n";
        append_fmt(out,
                   "map: map, strokeColor: \"#%06X\", strokeOpacity: 0.5, strokeWeight: 1, "
                   "fillColor: \"#%06X\", fillOpacity: 0.%02d});\r\n",
                   0xFF0000 + c, 0x00FF00 + c, 10 + c);
        append_fmt(out,
                   "polygon.bounds  = new google.maps.LatLngBounds(new google.maps.LatLng(%.6f, %.6f), "
                   "new google.maps.LatLng(%.6f, %.6f));\r\n",
                   box.minLat, box.minLon, box.maxLat, box.maxLon);
        // Metres to whole feet: a floor of 1000 m is 3280.84 ft, written as 3281.
        append_fmt(out, "polygon.altLow  = %ld;\r\npolygon.altHigh = %ld;\r\n", std::lround(r.floor * kMetresToFeet),
                   std::lround(r.ceiling * kMetresToFeet));
        // This string is single-quoted HTML, so its texts use entity escaping; airspaceClass below
        // is double-quoted plain data and only needs backslash escapes.
        out += "attachPolygonInfoBox(polygon, infoBox, '" + name + "<br />Class " +
               script_html_escape_latin1(r.classText) + "<br />Upper:&nbsp; " +
               script_html_escape_latin1(r.ceilingText) + "<br />Lower:&nbsp; " +
               script_html_escape_latin1(r.floorText) + "');\r\n";
        out += "polygon.airspaceClass=\"" + script_string_latin1(r.classText) + "\";\r\n";
        out += "polygons.push(polygon);\r\n\r\n";
    }
    return out;
}

}  // namespace kestrum
