// GPX and KML waypoint files. Texts are UTF-8 and escaped for XML.
#include <algorithm>
#include <cstdio>

#include "waypoints/waypoint_files.h"
#include "waypoints/waypoint_names.h"

namespace kestrum {

namespace {

std::string xml_escape(std::string_view s) {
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

std::string iso_time(uint32_t seconds) {
    const CalendarTime t = garmin_time_to_calendar({seconds, 0});
    char buf[40];
    std::snprintf(buf, sizeof buf, "%d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
}

}  // namespace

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
    if (!wps.empty()) {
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
        out += "    <time>" + iso_time(w.time) + "</time>\r\n";
        out += "    <name>" + xml_escape(w.id) + "</name>\r\n";
        out += "    <cmt>" + xml_escape(w.comment) + "</cmt>\r\n";
        out += "    <desc>" + xml_escape(w.comment) + "</desc>\r\n";
        out += "    <sym>Dot</sym>\r\n";
        if (w.type == kWaypointAirfield) out += "    <type>Airport</type>\r\n";
        out += "  </wpt>\r\n";
    }
    out += "</gpx>\r\n";
    return out;
}

std::string write_kml_waypoints(std::span<const Waypoint> wps) {
    std::string out;
    out.reserve(4000 + wps.size() * 250);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    out += "<kml xmlns=\"http://earth.google.com/kml/2.1\">\r\n";
    out += "  <Document>\r\n    <Folder>\r\n      <name>Waypoints</name>\r\n";
    char buf[256];
    for (const Waypoint& w : wps) {
        out += "      <Placemark>\r\n";
        out += "        <name>" + xml_escape(w.id) + "</name>\r\n";
        out += "        <description>" + xml_escape(w.comment) + "</description>\r\n";
        const LatLonRadians r = semicircles_to_radians(w.latitude, w.longitude);
        std::snprintf(buf, sizeof buf,
                      "        <Point>\r\n        <coordinates>%.6f,%.6f,%.6f</coordinates>\r\n        </Point>\r\n",
                      r.lon * 57.29577951308, r.lat * 57.29577951308, static_cast<double>(w.height));
        out += buf;
        out += "      </Placemark>\r\n";
    }
    out += "    </Folder>\r\n  </Document>\r\n</kml>\r\n";
    return out;
}

// Reading GPX and KML waypoints comes with the XML toolkit.
int read_gpx_waypoints(std::string_view, const WptReadOptions&, WptReadResult& result) {
    result.caption = kWptParseCaption;
    result.message = "Reading GPX waypoint files is not available in this version of Kestrum";
    return -1;
}

int read_kml_waypoints(std::string_view, const WptReadOptions&, WptReadResult& result) {
    result.caption = kWptParseCaption;
    result.message = "Reading KML waypoint files is not available in this version of Kestrum";
    return -1;
}

}  // namespace kestrum
