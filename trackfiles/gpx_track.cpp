// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/gpx_track.h"

#include <algorithm>

#include "trackfiles/track_text.h"
#include "trackfiles/xml.h"

namespace kestrum {

// Builds the whole GPX document in one string, with CR LF line ends. The capacity reserved is
// about 10 000 bytes for the header plus 130 per position, so a typical track is written without
// the string growing. Coordinates and time are written for each position; the pressure height is
// not.
std::string gpx_track_text(const std::vector<TrackPoint>& points, const CalendarTime& now, int versionNumber) {
    std::string out;
    out.reserve(10000 + points.size() * 130);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    out += "<gpx xmlns=\"http://www.topografix.com/GPX/1/1\"\r\n";
    // The version number is split into whole and hundredths, e.g. 110 becomes "1.10" and 10
    // becomes "0.10".
    append_fmt(out, "     creator=\"Kestrum %d.%02d\"\r\n", versionNumber / 100, versionNumber % 100);
    out += "     version=\"1.1\"\r\n";
    out += "     xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n";
    out += "     xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 "
           "http://www.topografix.com/GPX/1/1/gpx.xsd\">\r\n";

    // Bounds in degrees; the search starts beyond any real value (3 radians).
    double minLat = 3, maxLat = -3, minLon = 3, maxLon = -3;
    // Finds the bounding box in radians over all positions. The starting values of plus and minus
    // 3 lie outside any latitude or longitude in radians, so the first position always replaces
    // them.
    for (const TrackPoint& p : points) {
        const LatLonRadians r = semicircles_to_radians(p.latitude, p.longitude);
        minLat = std::min(minLat, r.lat), maxLat = std::max(maxLat, r.lat);
        minLon = std::min(minLon, r.lon), maxLon = std::max(maxLon, r.lon);
    }
    out += "  <metadata>\r\n";
    out += "    <name>Kestrum track log</name>\r\n";
    append_fmt(out, "    <time>%d-%02d-%02dT%02d:%02d:%02dZ</time>\r\n", now.year, now.month, now.day, now.hour,
               now.minute, now.second);
    // With no positions the bounds would still hold the starting values of 3 and -3, so the bounds
    // element is left out.
    if (!points.empty())
        append_fmt(out, "    <bounds minlat=\"%.6f\" minlon=\"%.6f\" maxlat=\"%.6f\" maxlon=\"%.6f\"/>\r\n",
                   minLat * kRadiansToDegrees, minLon * kRadiansToDegrees, maxLat * kRadiansToDegrees,
                   maxLon * kRadiansToDegrees);
    out += "  </metadata>\r\n";

    out += "\r\n  <trk>\r\n";
    if (!points.empty()) {
        // The track is named after the calendar time of its first position, e.g. "2021-03-06
        // 10:34:11".
        const CalendarTime f = garmin_time_to_calendar(points.front().time);
        append_fmt(out, "    <name>%d-%02d-%02d %02d:%02d:%02d</name>\r\n", f.year, f.month, f.day, f.hour, f.minute,
                   f.second);
    }
    out += "    <trkseg>\r\n";
    for (const TrackPoint& p : points) {
        const CalendarTime t = garmin_time_to_calendar(p.time);
        append_fmt(out, "      <trkpt lat=\"%.6f\" lon=\"%.6f\">\r\n", semicircles_to_degrees_text(p.latitude),
                   semicircles_to_degrees_text(p.longitude));
        // gpsHeight is held in tenths of a metre (the reader below stores metres times 10), so
        // 1615 is written as "161.5".
        append_fmt(out, "        <ele>%.1f</ele>\r\n", p.gpsHeight * 0.1);
        append_fmt(out, "        <time>%d-%02d-%02dT%02d:%02d:%02dZ</time>\r\n", t.year, t.month, t.day, t.hour,
                   t.minute, t.second);
        out += "      </trkpt>\r\n";
    }
    out += "    </trkseg>\r\n  </trk>\r\n</gpx>\r\n";
    return out;
}

namespace {

// Clears any segments already collected, so a failed read never hands back a partial result
// alongside its message.
int gpx_fail(GpxSegments& out, std::string message) {
    out.segments.clear();
    out.message = std::move(message);
    return -1;
}

// Joins a text and a count with one space, e.g. ("Bad time data for position", 12) gives "Bad time
// data for position 12".
std::string numbered(const char* what, int n) { return std::string(what) + " " + std::to_string(n); }

// A coordinate attribute in degrees within +-limit.
bool coordinate(std::string_view attributes, const char* name, double limit, double& deg) {
    // False when the attribute cannot be read, when its text is not a decimal, or when the value
    // lies beyond the limit. For example, lat="91.0" with limit 90 fails.
    std::string v;
    if (xml_get_attribute(attributes, name, v, 40) < 0) return false;
    return parse_decimal_text(v, deg) && deg >= -limit && deg <= limit;
}

}  // namespace

// Checks the document's opening by hand, then walks the XML events and builds one vector of
// positions per gpx/trk/trkseg. Positions are numbered across the whole file for the messages. A
// segment is stored only when its trkseg closes.
int read_gpx_segments(std::string_view text, GpxSegments& out, ReadProgress* progress) {
    out = GpxSegments{};
    // The declaration must come first; only a UTF-8 byte-order mark (and
    // blank lines some tools write) may stand before it.
    std::string_view head = text;
    // Only the UTF-8 byte-order mark is skipped; any other bytes before the first tag are rejected
    // below.
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    while (!head.empty() && (head.front() == ' ' || head.front() == '\t' || head.front() == '\r' || head.front() == '\n'))
        head.remove_prefix(1);
    // No '<' at all after the mark and blanks: the text holds no XML.
    if (head.find('<') == std::string_view::npos) return gpx_fail(out, "No tags found");
    // Something other than a blank stands before the first tag.
    if (head.front() != '<') return gpx_fail(out, "Unknown BOM before opening tag '<?xml>'");
    if (!head.starts_with("<?xml")) return gpx_fail(out, "Missing opening tag '<?xml>'");

    // The XML reader is given the whole text, not the trimmed head, so offsets reported for
    // progress count from the start of the file.
    XmlReader r = xml_reader(text);
    XmlEvent e;
    std::vector<TrackPoint> segment;
    bool inTrkpt = false, hasTime = false;
    std::string_view attrs;
    std::string ele, timeText;
    int position = 0;
    // Path of the elements that matter: gpx (1), trk (2), trkseg (3), trkpt (4).
    bool path[5] = {true, false, false, false, false};
    while (xml_read_next(r, e)) {
        // Progress is measured by the end offset of each event in the text.
        if (read_tick(progress, e.endOffset)) return gpx_fail(out, "Reading halted");  // dropped by the caller
        if (e.kind == XmlEvent::Start) {
            // Deeper elements leave the path unchanged, so children of a trkpt do not disturb it.
            if (e.depth <= 4) {
                static constexpr std::string_view kNames[5] = {"", "gpx", "trk", "trkseg", "trkpt"};
                path[e.depth] = path[e.depth - 1] && e.name == kNames[e.depth];
            }
            // A matching trkpt start resets the per-position state, so values from the previous
            // position never carry over.
            if (e.depth == 4 && path[4]) {
                inTrkpt = true;
                hasTime = false;
                attrs = e.attributes;
                ele.clear();
                timeText.clear();
            }
            continue;
        }
        // Only the direct children <ele> and <time> are read. A repeated child overwrites the
        // earlier one, and any other child is ignored.
        if (inTrkpt && e.depth == 5) {
            if (e.name == "ele") {
                ele = xml_element_text(e);
                normalize_whitespace(ele);
            } else if (e.name == "time") {
                timeText = xml_element_text(e);
                normalize_whitespace(timeText);
                hasTime = true;
            }
        } else if (inTrkpt && e.depth == 4) {
            inTrkpt = false;
            ++position;
            // An empty attribute list means there is no lat or lon at all; a missing <time> is
            // treated the same way.
            if (trim_blanks(attrs).empty() || !hasTime) return gpx_fail(out, numbered("Missing tag(s) for position", position));
            if (timeText.empty()) return gpx_fail(out, numbered("Missing data for position", position));
            TrackPoint p;
            bool zone = false;
            if (parse_iso_time(timeText, p.time, zone) < 0) return gpx_fail(out, numbered("Bad time data for position", position));
            // GPX time is kept to whole seconds; any fraction parsed is dropped.
            p.time.milliseconds = 0;
            if (!ele.empty()) {
                double h = 0;
                // Heights must lie within plus or minus 100 000 m. They are stored in tenths of a
                // metre with the fraction cut toward zero, e.g. "161.57" gives 1615.
                if (!parse_decimal_text(ele, h) || h < -1e5 || h > 1e5)
                    return gpx_fail(out, numbered("Bad height data for position", position));
                p.gpsHeight = static_cast<int32_t>(h * 10);
            }
            double lat = 0, lon = 0;
            if (!coordinate(attrs, "lat", 90, lat)) return gpx_fail(out, numbered("Missing/bad latitude data in position", position));
            if (!coordinate(attrs, "lon", 180, lon))
                return gpx_fail(out, numbered("Missing/bad longitude data in position", position));
            // Degrees are converted to radians first, because the semicircle conversion takes
            // radians.
            const LatLonInt s = radians_to_semicircles(lat * kDegreesToRadiansText, lon * kDegreesToRadiansText);
            p.latitude = s.lat;
            p.longitude = s.lon;
            // The first position of each segment carries the segment-start flag.
            if (segment.empty()) p.flags = kSegmentStart;
            segment.push_back(p);
        } else if (e.depth == 3 && path[3]) {
            if (!segment.empty()) {
                if (out.segments.size() >= kGpxMaxSegments) return gpx_fail(out, "Too many track segments");
                out.segments.push_back(std::move(segment));
            }
            // After the move the vector's contents are unspecified; clearing it makes the next
            // segment start empty.
            segment.clear();
        }
    }
    // An XML syntax error ends the read with the reader's own message, even if segments were
    // already collected.
    if (r.error < 0) return gpx_fail(out, r.message);
    if (out.segments.empty()) return gpx_fail(out, "No tracks found");
    return static_cast<int>(out.segments.size());
}

}  // namespace kestrum
