// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/track_animation.h"

#include "trackfiles/track_text.h"

namespace kestrum {

std::string track_animation_text(const std::vector<TrackPoint>& points, bool timeValid) {
    std::string out;
    out.reserve(10000 + points.size() * 90);
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
           "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\" "
           "xmlns:atom=\"http://www.w3.org/2005/Atom\">\r\n"
           "<Document>\r\n"
           "  <name>Track</name>\r\n"
           "  <Style id=\"multiTrack_n\">\r\n"
           "    <IconStyle>\r\n"
           "      <Icon><href>http://earth.google.com/images/kml-icons/track-directional/track-0.png</href></Icon>\r\n"
           "    </IconStyle>\r\n"
           "    <LineStyle><color>99ffac59</color><width>6</width></LineStyle>\r\n"
           "  </Style>\r\n"
           "  <Style id=\"multiTrack_h\">\r\n"
           "    <IconStyle>\r\n"
           "      <scale>1.2</scale>\r\n"
           "      <Icon><href>http://earth.google.com/images/kml-icons/track-directional/track-0.png</href></Icon>\r\n"
           "    </IconStyle>\r\n"
           "    <LineStyle><color>99ffac59</color><width>8</width></LineStyle>\r\n"
           "  </Style>\r\n"
           "  <StyleMap id=\"multiTrack\">\r\n"
           "    <Pair><key>normal</key><styleUrl>#multiTrack_n</styleUrl></Pair>\r\n"
           "    <Pair><key>highlight</key><styleUrl>#multiTrack_h</styleUrl></Pair>\r\n"
           "  </StyleMap>\r\n"
           "  <Placemark>\r\n"
           "    <name>Pilot</name>\r\n"
           "    <styleUrl>#multiTrack</styleUrl>\r\n"
           "    <gx:balloonVisibility>1</gx:balloonVisibility>\r\n"
           "    <gx:Track>\r\n"
           "      <altitudeMode>absolute</altitudeMode>\r\n";
    const char* zone = timeValid ? "Z" : "";
    for (const TrackPoint& p : points) {
        const CalendarTime t = garmin_time_to_calendar(p.time);
        append_fmt(out, "      <when>%d-%02d-%02dT%02d:%02d:%02d%s</when>\r\n", t.year, t.month, t.day, t.hour,
                   t.minute, t.second, zone);
    }
    for (const TrackPoint& p : points)
        append_fmt(out, "      <gx:coord>%.6f %.6f %d</gx:coord>\r\n", semicircles_to_degrees_text(p.longitude),
                   semicircles_to_degrees_text(p.latitude), p.gpsHeight / 10);
    out += "    </gx:Track>\r\n  </Placemark>\r\n</Document>\r\n</kml>\r\n";
    return out;
}

std::string track_animation_name(const std::vector<TrackPoint>& points) {
    if (points.empty()) return {};
    const CalendarTime t = garmin_time_to_calendar(points.front().time);
    std::string s;
    append_fmt(s, "%d-%02d-%02d_%02d-%02d", t.year, t.month, t.day, t.hour, t.minute);
    return s;
}

}  // namespace kestrum
