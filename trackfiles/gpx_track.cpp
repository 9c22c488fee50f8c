#include "trackfiles/gpx_track.h"

#include <algorithm>

#include "trackfiles/track_text.h"

namespace kestrum {

std::string gpx_track_text(const std::vector<TrackPoint>& points, const CalendarTime& now, int versionNumber) {
    std::string out;
    out.reserve(10000 + points.size() * 130);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    out += "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"\r\n";
    append_fmt(out, "     creator=\"Kestrum %d.%02d\"\r\n", versionNumber / 100, versionNumber % 100);
    out += "     version=\"1.1\"\r\n";
    out += "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n";
    out += "     xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
           "http://www.topografix.com/GPX/1/1/gpx.xsd\">\r\n";

    // Bounds in degrees; the search starts beyond any real value (3 radians).
    double minLat = 3, maxLat = -3, minLon = 3, maxLon = -3;
    for (const TrackPoint& p : points) {
        const LatLonRadians r = semicircles_to_radians(p.latitude, p.longitude);
        minLat = std::min(minLat, r.lat), maxLat = std::max(maxLat, r.lat);
        minLon = std::min(minLon, r.lon), maxLon = std::max(maxLon, r.lon);
    }
    out += "  <metadata>\r\n";
    out += "    <name>Kestrum track log</name>\r\n";
    append_fmt(out, "    <time>%d-%02d-%02dT%02d:%02d:%02dZ</time>\r\n", now.year, now.month, now.day, now.hour,
               now.minute, now.second);
    if (!points.empty())
        append_fmt(out, "    <bounds minlat=\"%.6f\" minlon=\"%.6f\" maxlat=\"%.6f\" maxlon=\"%.6f\"/>\r\n",
                   minLat * kRadiansToDegrees, minLon * kRadiansToDegrees, maxLat * kRadiansToDegrees,
                   maxLon * kRadiansToDegrees);
    out += "  </metadata>\r\n";

    out += "\r\n  <trk>\r\n";
    if (!points.empty()) {
        const CalendarTime f = garmin_time_to_calendar(points.front().time);
        append_fmt(out, "    <name>%d-%02d-%02d %02d:%02d:%02d</name>\r\n", f.year, f.month, f.day, f.hour, f.minute,
                   f.second);
    }
    out += "    <trkseg>\r\n";
    for (const TrackPoint& p : points) {
        const CalendarTime t = garmin_time_to_calendar(p.time);
        append_fmt(out, "      <trkpt lat=\"%.6f\" lon=\"%.6f\">\r\n", semicircles_to_degrees_text(p.latitude),
                   semicircles_to_degrees_text(p.longitude));
        append_fmt(out, "        <ele>%.1f</ele>\r\n", p.gpsHeight * 0.1);
        append_fmt(out, "        <time>%d-%02d-%02dT%02d:%02d:%02dZ</time>\r\n", t.year, t.month, t.day, t.hour,
                   t.minute, t.second);
        out += "      </trkpt>\r\n";
    }
    out += "    </trkseg>\r\n  </trk>\r\n</gpx>\r\n";
    return out;
}

}  // namespace kestrum
