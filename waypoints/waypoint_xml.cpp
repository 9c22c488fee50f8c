// SPDX-License-Identifier: GPL-3.0-or-later
// GPX and KML waypoint files. Texts are UTF-8 and escaped for XML.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>

#include "trackfiles/xml.h"
#include "waypoints/waypoint_files.h"
#include "waypoints/waypoint_names.h"

namespace kestrum {

namespace {

// Escapes the five XML special characters and turns every byte below 0x20 except tab (so CR and LF
// too) into a space, which keeps each value on one line; bytes from 0x80 up pass unchanged, so
// UTF-8 sequences survive. Example: "a<b\n" becomes "a&lt;b ".
std::string xml_text(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Control characters are not allowed in XML 1.0 text.
                out += (static_cast<unsigned char>(c) < 0x20 && c != '\t') ? ' ' : c;
        }
    }
    return out;
}

// Formats Garmin seconds as an ISO 8601 UTC time with the trailing "Z".
std::string iso_time(uint32_t seconds) {
    const CalendarTime t = garmin_time_to_calendar({seconds, 0});
    char buf[40];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

}  // namespace

// Builds the whole GPX 1.1 document in memory with CRLF line ends. The metadata time comes from
// the caller's clock, not from the waypoints; the reserve is only a size estimate.
std::string write_gpx_waypoints(std::span<const Waypoint> wps, const CalendarTime& now) {
    std::string out;
    out.reserve(4000 + wps.size() * 300);
    char buf[256];
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    out += "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"\r\n";
    std::snprintf(buf, sizeof buf, "     creator=\"Kestrum %s\"\r\n", KESTRUM_VERSION);
    out += buf;
    out += "     version=\"1.1\"\r\n";
    out += "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n";
    out += "     xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
           "http://www.topografix.com/GPX/1/1/gpx.xsd\">\r\n";
    out += "  <metadata>\r\n";
    std::snprintf(buf, sizeof buf, "    <time>%d-%02d-%02dT%02d:%02d:%02dZ</time>\r\n", now.year, now.month, now.day,
                  now.hour, now.minute, now.second);
    out += buf;
    // GPX bounds are written only for a non-empty list, since the inverted start values below
    // would otherwise be printed as is.
    if (!wps.empty()) {
        // Each extreme starts at the opposite end of its range, so the first waypoint sets all
        // four. Example: a single waypoint at 47.5, 8.2 gives minlat = maxlat = 47.5.
        double minLat = 90, minLon = 180, maxLat = -90, maxLon = -180;
        for (const Waypoint& w : wps) {
            const double la = semicircles_to_degrees(w.latitude), lo = semicircles_to_degrees(w.longitude);
            minLat = std::min(minLat, la), maxLat = std::max(maxLat, la);
            minLon = std::min(minLon, lo), maxLon = std::max(maxLon, lo);
        }
        std::snprintf(buf, sizeof buf, "    <bounds minlat=\"%.6f\" minlon=\"%.6f\" maxlat=\"%.6f\" maxlon=\"%.6f\"/>\r\n",
                      minLat, minLon, maxLat, maxLon);
        out += buf;
    }
    out += "  </metadata>\r\n";
    for (const Waypoint& w : wps) {
        std::snprintf(buf, sizeof buf, "  <wpt lat=\"%.6f\" lon=\"%.6f\">\r\n    <ele>%.1f</ele>\r\n",
                      semicircles_to_degrees(w.latitude), semicircles_to_degrees(w.longitude),
                      static_cast<double>(w.height));
        out += buf;
        // A time with its zone letter: without it readers take local time.
        // Times past 2099 (a clock gone wrong in some instrument) are left
        // out: time readers stop at the end of the century.
        // Time 0 is none.
        if (w.time != 0 && garmin_time_to_calendar(GarminTime{w.time, 0}).year <= 2099)
            out += "    <time>" + iso_time(w.time) + "</time>\r\n";
        // The desc falls back to the comment; read_gpx_waypoints keeps a desc only when it differs
        // from the comment, so a waypoint without a description reads back with an empty one.
        out += "    <name>" + xml_text(w.id) + "</name>\r\n";
        out += "    <cmt>" + xml_text(w.comment) + "</cmt>\r\n";
        out += "    <desc>" + xml_text(w.description.empty() ? w.comment : w.description) + "</desc>\r\n";
        // Every waypoint gets the Dot symbol; only airfields get a <type>, which the reader
        // matches case-insensitively to restore kWaypointAirfield.
        out += "    <sym>Dot</sym>\r\n";
        if (w.type == kWaypointAirfield) out += "    <type>Airport</type>\r\n";
        out += "  </wpt>\r\n";
    }
    out += "</gpx>\r\n";
    return out;
}

// Writes every waypoint into a single folder named "Waypoints", the folder read_kml_waypoints
// looks for first. Only the comment is written as the description.
std::string write_kml_waypoints(std::span<const Waypoint> wps) {
    std::string out;
    out.reserve(4000 + wps.size() * 250);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    out += "<kml xmlns=\"http://earth.google.com/kml/2.1\">\r\n";
    out += "  <Document>\r\n    <Folder>\r\n      <name>Waypoints</name>\r\n";
    char buf[256];
    for (const Waypoint& w : wps) {
        out += "      <Placemark>\r\n";
        out += "        <name>" + xml_text(w.id) + "</name>\r\n";
        out += "        <description>" + xml_text(w.comment) + "</description>\r\n";
        const LatLonRadians r = semicircles_to_radians(w.latitude, w.longitude);
        // KML orders coordinates as lon,lat,alt; 57.29577951308 is 180/π, turning the radians back
        // into degrees.
        std::snprintf(buf, sizeof buf,
                      "        <Point>\r\n        <coordinates>%.6f,%.6f,%.6f</coordinates>\r\n        </Point>\r\n",
                      r.lon * 57.29577951308, r.lat * 57.29577951308, static_cast<double>(w.height));
        out += buf;
        out += "      </Placemark>\r\n";
    }
    out += "    </Folder>\r\n  </Document>\r\n</kml>\r\n";
    return out;
}

namespace {

// An element name without a namespace prefix ("kml:Placemark").
std::string_view local(std::string_view name) {
    // Only the text after the first colon is kept; a name without a colon is returned unchanged.
    const size_t c = name.find(':');
    return c == std::string_view::npos ? name : name.substr(c + 1);
}

// Example: numbered("WP", 3) gives "WP 3"; the readers erase the space to get "WP3".
std::string numbered(const char* text, int n) { return std::string(text) + " " + std::to_string(n); }

// Degrees to semicircles; 180 degrees east is 180 west.
bool position(double lat, double lon, Waypoint& w) {
    // Out-of-range or non-finite input returns false and leaves w untouched.
    if (!std::isfinite(lat) || !std::isfinite(lon) || lat < -90 || lat > 90 || lon < -180 || lon > 180) return false;
    // Only exactly 180 can reach here, and it becomes -180.
    if (lon >= 180) lon -= 360;
    w.latitude = degrees_to_semicircles(lat);
    w.longitude = degrees_to_semicircles(lon);
    return true;
}

// A decimal number (an exponent allowed, as XML Schema's xsd:double has
// it). Never hexadecimal: strtod would read lat="0x2E" as 46 degrees.
bool decimal(std::string s, double& v) {
    // s is a copy, so normalizing it does not touch the caller's text.
    normalize_whitespace(s);
    std::string_view t = s;
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    // The first-character check keeps out "inf", "nan" and leading blanks before from_chars sees
    // them.
    if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t.front())) || t.front() == '-' || t.front() == '.'))
        return false;
    double x = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), x, std::chars_format::general);
    // The whole string must be consumed: "0x2E" parses as 0 and stops at 'x', so it is rejected.
    // Example: "+1.5e1" yields 15.
    if (r.ec != std::errc() || r.ptr != t.data() + t.size() || !std::isfinite(x)) return false;
    v = x;
    return true;
}

// A KML <when>: a date and time, or a date alone (its midnight, UTC); a
// year or a month alone is no time of a point (0).
uint32_t kml_when(std::string text) {
    normalize_whitespace(text);
    GarminTime t;
    bool zone = false;
    // A result of 0 from parse_iso_time is taken as success here; the zone flag is ignored.
    if (parse_iso_time(text, t, zone) == 0) return t.seconds;
    // Exactly ten characters is taken as YYYY-MM-DD; "2021-06-03" is retried as
    // "2021-06-03T00:00:00Z".
    if (text.size() == 10 && parse_iso_time(text + "T00:00:00Z", t, zone) == 0) return t.seconds;
    return 0;
}

// Returns -1 so callers can return fail(...) directly; result.waypoints is left as it was.
int fail(WptReadResult& r, std::string message) {
    r.caption = kWptParseCaption;
    r.message = std::move(message);
    return -1;
}

// The std::less<> comparator lets lookups take a string_view without building a std::string. A
// repeated child element overwrites the earlier one's text.
struct Fields {
    std::map<std::string, std::string, std::less<>> text;  // child element -> text
    bool has(std::string_view k) const { return text.find(k) != text.end(); }
    std::string get(std::string_view k) const {
        const auto it = text.find(k);
        return it == text.end() ? std::string() : it->second;
    }
};

}  // namespace

// Streams the XML events and collects the text of each direct child of a depth-2 <wpt>; the
// waypoint is validated and built at that wpt's end tag. Returns the number of waypoints kept, or
// -1 with result's caption and message set.
int read_gpx_waypoints(std::string_view text, const WptReadOptions& options, WptReadResult& result) {
    XmlReader r = xml_reader(text);
    XmlEvent e;
    IdTaker ids(options);
    std::vector<Waypoint> out;
    out.reserve(20);
    int number = 0;
    bool inWpt = false;
    std::string attributes;
    size_t wptAt = 0;  // the <wpt> start tag's offset, for the messages
    // "Bad ... for waypoint 3 at line 40, column 3".
    auto fail_at = [&](std::string message, size_t at) {
        return fail(result, std::move(message) + " at " + xml_line_column(text, at));
    };
    Fields f;
    while (xml_read_next(r, e)) {
        const std::string_view name = local(e.name);
        // Only the root start tag is checked; later depth-1 events cannot occur under a single
        // root.
        if (e.depth == 1 && e.kind == XmlEvent::Start && name != "gpx")
            return fail_at("Not a GPX file: the root element is <" + std::string(e.name) + ">", e.offset);
        if (e.depth == 2 && name == "wpt") {
            if (e.kind == XmlEvent::Start) {
                inWpt = true;
                attributes = std::string(e.attributes);
                wptAt = e.offset;
                // Fields are reset at every <wpt>, so a child of one waypoint never leaks into the
                // next.
                f = {};
                continue;
            }
            inWpt = false;
            // number counts every <wpt>, also those IdTaker later skips, so messages match the
            // file's order.
            ++number;
            Waypoint w;
            std::string lat, lon;
            // The normalized copy only tests for an empty attribute list; the lookups below use
            // the original text.
            std::string attr = attributes;
            normalize_whitespace(attr);
            if (attr.empty()) return fail_at(numbered("Missing position data for waypoint", number), wptAt);
            double la, lo;
            // The raw attribute value is entity-decoded before being read as a number; any error
            // from xml_get_attribute counts as missing.
            if (xml_get_attribute(attributes, "lat", lat, 40) < 0 || !decimal(xml_decode_text(lat), la) ||
                la < -90 || la > 90)
                return fail_at(numbered("Missing/bad latitude data in waypoint", number), wptAt);
            if (xml_get_attribute(attributes, "lon", lon, 40) < 0 || !decimal(xml_decode_text(lon), lo) ||
                lo < -180 || lo > 180)
                return fail_at(numbered("Missing/bad longitude data in waypoint", number), wptAt);
            // The result can be ignored: both ranges were checked just above.
            position(la, lo, w);
            std::string n = f.get("name");
            normalize_whitespace(n);
            // A waypoint without a name (some units write none) is named by its number.
            if (n.empty()) n = numbered("WP", number).erase(2, 1);
            // A present but empty <cmt> still wins over <desc>.
            w.comment = clean_waypoint_comment(f.has("cmt") ? f.get("cmt") : f.get("desc"));
            // <desc> beside the comment: kept when it says more than the
            // comment holds (Kestrum writes the comment there when it has
            // no description).
            const std::string desc = clean_waypoint_description(f.get("desc"));
            if (desc != w.comment) w.description = desc;
            std::string type = f.get("type");
            normalize_whitespace(type);
            // Upper-casing lets "airport", "Airport" and "AIRPORT" all map to an airfield.
            for (char& c : type) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            w.type = type == "AIRPORT" ? kWaypointAirfield : kWaypointPoint;
            if (f.has("time")) {
                GarminTime t;
                bool zone;
                // Unlike a KML <when>, an unreadable GPX time fails the whole read.
                if (parse_iso_time(f.get("time"), t, zone) < 0)
                    return fail_at(numbered("Bad time data for waypoint", number), wptAt);
                w.time = t.seconds;
            }
            std::string ele = f.get("ele");
            normalize_whitespace(ele);
            if (!ele.empty()) {
                double h;
                // The 1e6 bound keeps the value well inside int32_t before the cast; 12.9 becomes
                // 12 and -12.9 becomes -12.
                if (!decimal(ele, h) || std::fabs(h) > 1e6)
                    return fail_at(numbered("Bad height data for waypoint", number), wptAt);
                w.height = static_cast<int32_t>(h);  // truncated to whole metres
            }
            // keep_waypoint_name runs only for kept waypoints; a Skip drops the waypoint without a
            // message.
            switch (ids.take(n, w.id)) {
                case IdTaker::Keep:
                    keep_waypoint_name(w, n);
                    out.push_back(std::move(w));
                    break;
                case IdTaker::Skip: break;
                case IdTaker::Fail: return fail_at(numbered("Bad ID for waypoint", number), wptAt);
            }
            continue;
        }
        // A child's text is stored at its end event, and only for depth 3, so elements nested
        // deeper inside a child are not recorded separately.
        if (inWpt && e.depth == 3 && e.kind == XmlEvent::End) f.text[std::string(name)] = xml_element_text(e);
    }
    // On a reader error, waypoints parsed so far are discarded: result.waypoints is set only after
    // the loop succeeds.
    if (r.error < 0) return fail_at(r.message, r.errorOffset);
    result.waypoints = std::move(out);
    result.caption.clear();
    return static_cast<int>(result.waypoints.size());
}

// Works in two passes: the first records every placemark's fields and folder, and the second, once
// it is known whether any "Waypoints" folder exists, converts the chosen ones.
int read_kml_waypoints(std::string_view text, const WptReadOptions& options, WptReadResult& result) {
    // Every placemark with the name of its folder; the waypoints are those of
    // the folder "Waypoints" (as Kestrum writes them), or, in a file without
    // such a folder, every placemark that is a point.
    struct Placemark {
        bool inWaypoints = false;
        bool point = false;
        size_t at = 0;  // its start tag's offset, for the messages
        Fields f;
    };
    auto fail_at = [&](std::string message, size_t at) {
        return fail(result, std::move(message) + " at " + xml_line_column(text, at));
    };
    std::vector<Placemark> marks;
    // A folder's entry stays empty until its own <name> element ends.
    std::vector<std::string> folderNames;  // one per open Folder/Document
    std::vector<std::string_view> path;
    bool inMark = false;
    size_t markDepth = 0;
    XmlReader r = xml_reader(text);
    XmlEvent e;
    while (xml_read_next(r, e)) {
        const std::string_view name = local(e.name);
        if (e.kind == XmlEvent::Start) {
            if (e.depth == 1 && name != "kml")
                return fail_at("Not a KML file: the root element is <" + std::string(e.name) + ">", e.offset);
            // After this push, path.size() is the depth of the element just started.
            path.push_back(name);
            if (name == "Folder" || name == "Document") folderNames.emplace_back();
            // A Placemark nested inside another is not started as a new one; its fields go to the
            // outer placemark.
            if (name == "Placemark" && !inMark) {
                inMark = true;
                markDepth = path.size();
                marks.push_back({});
                marks.back().at = e.offset;
                // The folder name is read when the placemark starts, so it counts only if the
                // folder's <name> comes before the placemark.
                marks.back().inWaypoints = !folderNames.empty() && folderNames.back() == "Waypoints";
            }
            // A Point at any depth inside the placemark, e.g. within a MultiGeometry, marks it as
            // a point.
            if (inMark && name == "Point") marks.back().point = true;
            continue;
        }
        // Popping first makes path.back() the parent of the element that is ending.
        if (!path.empty()) path.pop_back();
        if (inMark) {
            if (name == "Placemark" && path.size() + 1 == markDepth) {
                inMark = false;
            } else if (path.size() == markDepth && (name == "name" || name == "description")) {
                marks.back().f.text[std::string(name)] = xml_element_text(e);
            } else if (name == "coordinates" && !path.empty() && path.back() == "Point") {
                marks.back().f.text["coordinates"] = xml_element_text(e);
            } else if (name == "when" && !path.empty() && path.back() == "TimeStamp") {
                marks.back().f.text["when"] = xml_element_text(e);
            }
        } else if (name == "name" && !folderNames.empty() && !path.empty() &&
                   (path.back() == "Folder" || path.back() == "Document")) {
            std::string n = xml_element_text(e);
            normalize_whitespace(n);
            folderNames.back() = n;
        }
        if (name == "Folder" || name == "Document") {
            if (!folderNames.empty()) folderNames.pop_back();
        }
    }
    if (r.error < 0) return fail_at(r.message, r.errorOffset);

    // If any placemark sits directly in a "Waypoints" folder, only those are read; otherwise every
    // placemark containing a Point is.
    const bool strict = std::any_of(marks.begin(), marks.end(), [](const Placemark& m) { return m.inWaypoints; });
    IdTaker ids(options);
    std::vector<Waypoint> out;
    int number = 0;
    for (const Placemark& m : marks) {
        // number counts only the chosen placemarks.
        if (strict ? !m.inWaypoints : !m.point) continue;
        ++number;
        // A missing <coordinates> element and an empty one get different messages.
        if (!m.f.has("coordinates")) return fail_at(numbered("Missing tag(s) for waypoint", number), m.at);
        std::string n = m.f.get("name"), coords = m.f.get("coordinates");
        normalize_whitespace(n);
        normalize_whitespace(coords);
        if (coords.empty()) return fail_at(numbered("Missing data for waypoint", number), m.at);
        if (n.empty()) n = numbered("WP", number).erase(2, 1);
        Waypoint w;
        switch (ids.take(n, w.id)) {
            case IdTaker::Keep: break;
            case IdTaker::Skip: continue;
            case IdTaker::Fail: return fail_at(numbered("Bad ID for waypoint", number), m.at);
        }
        w.comment = clean_waypoint_comment(m.f.get("description"));
        // A description longer than the comment is kept whole too (written
        // to the files that have room for it; the KML writer writes the comment).
        const std::string desc = clean_waypoint_description(m.f.get("description"));
        if (desc != w.comment) w.description = desc;
        keep_waypoint_name(w, n);
        // An unreadable or year-only <when> leaves time 0 instead of failing.
        if (m.f.has("when")) w.time = kml_when(m.f.get("when"));
        // "lon,lat[,alt]"; blanks after the commas are tolerated.
        std::vector<std::string> parts(1);
        // Example: "8.5, 47.25, 430 9.1,47.3" yields "8.5", "47.25" and "430"; the space after
        // "430" ends the first tuple.
        for (char c : coords) {
            if (c == ',') parts.emplace_back();
            else if (c == ' ' && !parts.back().empty()) break;  // a second tuple: the first is the point
            else if (c != ' ') parts.back() += c;
        }
        double lon, lat, alt = 0;
        if (parts.size() < 2 || parts.size() > 3 || !decimal(parts[0], lon) || !decimal(parts[1], lat) ||
            (parts.size() == 3 && (!decimal(parts[2], alt) || std::fabs(alt) > 1e6)) || !position(lat, lon, w))
            return fail_at("Bad <coordinates> in waypoint " + w.id, m.at);
        // GPX heights are truncated; here the altitude goes through round_half_away.
        w.height = round_half_away(alt);
        out.push_back(std::move(w));
    }
    result.waypoints = std::move(out);
    result.caption.clear();
    return static_cast<int>(result.waypoints.size());
}

}  // namespace kestrum
