// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/kml_foreign.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "trackfiles/track_text.h"
#include "trackfiles/xml.h"

namespace kestrum {
namespace {

// Drops everything up to the first ':', so "gx:Track" and a KML 2.3 "Track" both compare as
// "Track"; a name without a colon is returned whole.
std::string_view local(std::string_view name) {
    const size_t c = name.find(':');
    return c == std::string_view::npos ? name : name.substr(c + 1);
}

// The line (from 1) of a byte offset, for messages.
int line_of(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n'));
}

// A decimal number as KML writes it (an exponent allowed, never hex).
bool kml_number(std::string_view t, double& v) {
    // from_chars refuses a leading '+', so it is stripped here. The first-character test then
    // keeps out blank text, "inf" and "nan"; "-inf" gets past it but fails isfinite.
    if (!t.empty() && t.front() == '+') t.remove_prefix(1);
    if (t.empty() || !(std::isdigit(static_cast<unsigned char>(t.front())) || t.front() == '-' || t.front() == '.'))
        return false;
    // The whole text must be consumed, so "12,5" or "1.5x" is no number; an out-of-range value
    // fails through ec.
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == t.data() + t.size() && std::isfinite(v);
}

// lon, lat and the optional altitude (metres) into a point.
bool place(double lon, double lat, double alt, TrackPoint& p) {
    // Exactly 180 east is accepted and folded to -180, the same meridian. gpsHeight takes
    // decimetres: 123.45 m gives round_half_away(1234.5). A missing altitude arrives as 0.
    if (lat < -90 || lat > 90 || lon < -180 || lon > 180 || std::fabs(alt) > 1e5) return false;
    if (lon >= 180) lon -= 360;
    p.latitude = degrees_to_semicircles(lat);
    p.longitude = degrees_to_semicircles(lon);
    p.gpsHeight = round_half_away(alt * 10);
    return true;
}

// Splits at any of `seps`, skipping empty pieces.
template <class F>
void for_each_piece(std::string_view s, std::string_view seps, F f) {
    // Each separator ends a piece, and the empty pieces between adjacent separators are skipped,
    // so "a  b" with seps " " calls f for "a" and "b" only.
    size_t i = 0;
    while (i < s.size()) {
        const size_t j = s.find_first_of(seps, i);
        const size_t e = j == std::string_view::npos ? s.size() : j;
        if (e > i) f(s.substr(i, e - i));
        i = e + 1;
    }
}

// "lon,lat[,alt] lon,lat[,alt] ..." (blanks after commas tolerated).
bool line_coordinates(std::string text, std::vector<TrackPoint>& seg) {
    // Blanks after a comma belong to the tuple.
    std::string t;
    // Every blank becomes one space, and a blank right after a comma or right before one is
    // dropped, so "7.1, 46.2 ,1200" becomes "7.1,46.2,1200" and stays one tuple.
    t.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (blank && !t.empty() && t.back() == ',') continue;
        if (blank && i + 1 < text.size() && text[i + 1] == ',') continue;
        t += blank ? ' ' : c;
    }
    bool ok = true;
    // Once a tuple fails, later tuples are ignored, but points already pushed stay in seg; the
    // caller drops seg on false.
    for_each_piece(t, " ", [&](std::string_view tuple) {
        if (!ok) return;
        double v[3] = {0, 0, 0};
        int n = 0;
        // n counts the numbers read. A fourth number or a non-number sets it to 99 so that the
        // test below refuses the tuple; with two numbers v[2] stays 0, giving altitude 0.
        for_each_piece(tuple, ",", [&](std::string_view x) {
            if (n < 3 && kml_number(x, v[n])) ++n;
            else n = 99;
        });
        TrackPoint p;
        if (n < 2 || n > 3 || !place(v[0], v[1], v[2], p)) ok = false;
        else seg.push_back(p);
    });
    return ok;
}

// The placemark being read. depth is its start tag's depth, used to find its own end tag and its
// direct <name> child.
struct Mark {
    std::string name;
    std::vector<TrackPoint> points;
    bool timed = false;
    int depth = 0;
};

}  // namespace

int read_kml_foreign_tracks(std::string_view text, std::vector<KmlForeignTrack>& tracks, std::string& message,
                            ReadProgress* progress) {
    tracks.clear();
    XmlReader r = xml_reader(text);
    XmlEvent e;
    bool inMark = false;
    Mark mark;
    std::vector<std::string> whens, coords;  // of the gx:Track being read
    int trackDepth = 0;
    // Marks the first point of a non-empty segment and appends the segment to the current
    // placemark; each LineString and each Track passes through here, which is how one placemark
    // holding several lines becomes one track of several segments.
    auto segment = [&](std::vector<TrackPoint>& seg) {
        if (seg.empty()) return;
        seg.front().flags |= kSegmentStart;
        mark.points.insert(mark.points.end(), seg.begin(), seg.end());
    };
    // The track number is tracks.size() + 1, the placemark being read counted after those already
    // kept. The output is emptied and -1 returned.
    auto fail = [&](const std::string& what, size_t offset) {
        message = what + " in track " + std::to_string(tracks.size() + 1) + " (line " +
                  std::to_string(line_of(text, offset)) + ")";
        tracks.clear();
        return -1;
    };
    while (xml_read_next(r, e)) {
        if (read_tick(progress, e.endOffset)) {
            tracks.clear();
            message = "Reading halted";
            return -1;
        }
        const std::string_view name = local(e.name);
        if (e.kind == XmlEvent::Start) {
            // Only the outermost placemark is taken: a nested Placemark start is ignored, and its
            // end, at another depth, is not taken for the outer end. Resetting mark drops whatever
            // the previous placemark left.
            if (name == "Placemark" && !inMark) {
                inMark = true;
                mark = Mark{};
                mark.depth = e.depth;
            } else if (inMark && name == "Track") {
                trackDepth = e.depth;
                whens.clear();
                coords.clear();
            }
            continue;
        }
        if (!inMark) continue;
        if (name == "Placemark" && e.depth == mark.depth) {
            inMark = false;
            // A placemark with no line positions, such as a Point or a Polygon, adds nothing.
            // Reaching the limit fails the whole read rather than cutting the list.
            if (!mark.points.empty()) {
                if (tracks.size() >= kKmlForeignMaxTracks) {
                    message = "More than " + std::to_string(kKmlForeignMaxTracks) + " tracks";
                    tracks.clear();
                    return -1;
                }
                tracks.push_back({std::move(mark.name), std::move(mark.points), mark.timed});
            }
        } else if (name == "name" && e.depth == mark.depth + 1) {
            mark.name = xml_element_text(e);
            normalize_whitespace(mark.name);
        } else if (name == "coordinates") {
            std::vector<TrackPoint> seg;
            // Every coordinates element must parse, even one that is not kept: a bad Point
            // coordinate fails the whole read.
            if (!line_coordinates(xml_element_text(e), seg)) return fail("Bad <coordinates>", e.offset);
            // A Point's or a Polygon's coordinates are no track.
            if (r.depth >= 1 && local(r.stack[r.depth - 1]) == "LineString") segment(seg);
        } else if (trackDepth > 0 && name == "when") {
            whens.push_back(xml_element_text(e));
            normalize_whitespace(whens.back());
        } else if (trackDepth > 0 && name == "coord") {
            coords.push_back(xml_element_text(e));
            normalize_whitespace(coords.back());
        } else if (name == "Track" && e.depth == trackDepth) {
            trackDepth = 0;
            // With times, each coord needs its when: 10 whens and 9 coords fail. A Track with
            // coords but no whens is read untimed.
            if (!whens.empty() && whens.size() != coords.size())
                return fail(std::to_string(whens.size()) + " times for " + std::to_string(coords.size()) +
                                " positions",
                            e.offset);
            std::vector<TrackPoint> seg;
            bool pause = false;
            for (size_t i = 0; i < coords.size(); ++i) {
                // An empty coord is a time without a position: recording
                // paused there (phone apps write one at each pause); the
                // next position starts a segment.
                if (coords[i].empty()) {
                    // A pause before the first position marks nothing; the first point becomes a
                    // segment start in segment() anyway.
                    pause = !seg.empty();
                    continue;
                }
                // Inside gx:coord the numbers are separated by blanks, not commas.
                double v[3] = {0, 0, 0};
                int n = 0;
                for_each_piece(coords[i], " ", [&](std::string_view x) {
                    if (n < 3 && kml_number(x, v[n])) ++n;
                    else n = 99;
                });
                TrackPoint p;
                if (n < 2 || n > 3 || !place(v[0], v[1], v[2], p))
                    return fail("Bad <gx:coord> " + std::to_string(i + 1), e.offset);
                if (!whens.empty()) {
                    bool zone = false;
                    // An empty <when/>, or one before 1989-12-31 (a clock that
                    // never got a fix writes 1970): the position has no time.
                    if (!whens[i].empty() && parse_iso_time(whens[i], p.time, zone) < 0 &&
                        !(whens[i].size() > 4 && whens[i][4] == '-' && whens[i].compare(0, 4, "1989") < 0))
                        return fail("Bad <when> " + std::to_string(i + 1), e.offset);
                    // Times are kept in whole seconds.
                    p.time.milliseconds = 0;
                }
                if (pause) p.flags |= kSegmentStart;
                pause = false;
                seg.push_back(p);
            }
            // A Track counts as timed only when it had whens and kept at least one position.
            if (!whens.empty() && !seg.empty()) mark.timed = true;
            segment(seg);
        }
    }
    // A reader error ends the loop with r.error set; its line comes from the reader's cursor.
    if (r.error < 0) {
        tracks.clear();
        message = r.message + " (line " + std::to_string(line_of(text, r.cursor.pos)) + ")";
        return -1;
    }
    return 0;
}

std::string kml_foreign_track_label(const KmlForeignTrack& t) {
    // Rows read like "Ridge   (no times)   12 positions"; a timed track shows its first point's
    // date and time in their place.
    std::string row = t.name.empty() ? std::string("(no name)") : t.name;
    if (t.timed && !t.points.empty()) {
        const CalendarTime c = garmin_time_to_calendar(t.points.front().time);
        append_fmt(row, "   %d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    } else {
        row += "   (no times)";
    }
    append_fmt(row, "   %zu positions", t.points.size());
    return row;
}

}  // namespace kestrum
