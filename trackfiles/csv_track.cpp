// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/csv_track.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "analysis/filters.h"
#include "analysis/geodesy.h"
#include "trackfiles/xml.h"

namespace kestrum {
namespace {

constexpr size_t kMaxFields = 20;
constexpr size_t kHeaderScan = 200;  // characters of the header looked at

std::string two_times(int64_t seconds) {
    std::string s;
    if (seconds < 0) {
        s = "-";
        seconds = -seconds;
    }
    append_fmt(s, "%lld:%02d:%02d", static_cast<long long>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
               static_cast<int>(seconds % 60));
    return s;
}

// One line split at `sep`. False when a quote stands inside an unquoted
// field, text follows a closing quote, or a quoted field is not closed.
bool split_fields(std::string_view line, char sep, std::vector<std::string>& fields) {
    fields.clear();
    size_t i = 0;
    for (;;) {
        std::string field;
        if (i < line.size() && line[i] == '"') {
            ++i;
            for (;;) {
                if (i >= line.size()) return false;
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                field += line[i++];
            }
            if (i < line.size() && line[i] != sep) return false;
        } else {
            const size_t end = std::min(line.find(sep, i), line.size());
            const std::string_view f = line.substr(i, end - i);
            if (f.find('"') != std::string_view::npos) return false;
            field.assign(f);
            i = end;
        }
        if (fields.size() < kMaxFields) fields.push_back(std::move(field));
        if (i >= line.size()) return true;
        ++i;  // the separator
    }
}

std::string upper(std::string_view s) {
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

struct Columns {
    int time = -1, lat = -1, lon = -1, gps = -1, baro = -1;
    int date = -1, clock = -1;  // separate "Date" and "Time" columns, both or neither
};

int find_column(const std::vector<std::string>& fields, std::initializer_list<const char*> names) {
    for (size_t i = 0; i < fields.size(); ++i)
        for (const char* n : names)
            if (fields[i].find(n) != std::string::npos) return static_cast<int>(i);
    return -1;
}

int find_exact(const std::vector<std::string>& fields, std::string_view name) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (trim_blanks(fields[i]) == name) return static_cast<int>(i);
    return -1;
}

bool header_columns(std::string_view headerLine, char sep, Columns& c) {
    std::vector<std::string> fields;
    if (!split_fields(upper(headerLine.substr(0, kHeaderScan)), sep, fields)) return false;
    c.time = find_column(fields, {"TIME", "DATE"});
    c.lat = find_column(fields, {"LATITUDE"});
    c.lon = find_column(fields, {"LONGITUDE"});
    if (c.time < 0 || c.lat < 0 || c.lon < 0) return false;
    c.gps = find_column(fields, {"H-GPS", "ALTITUDE", "HEIGHT"});
    c.baro = find_column(fields, {"H-BARO"});
    const int date = find_exact(fields, "DATE"), clock = find_exact(fields, "TIME");
    if (date >= 0 && clock >= 0 && (c.time == date || c.time == clock)) {
        c.date = date;
        c.clock = clock;
    }
    std::vector<int> used = {c.lat, c.lon};
    if (c.date >= 0) {
        used.push_back(c.date);
        used.push_back(c.clock);
    } else {
        used.push_back(c.time);
    }
    if (c.gps >= 0) used.push_back(c.gps);
    if (c.baro >= 0) used.push_back(c.baro);
    std::sort(used.begin(), used.end());
    return std::adjacent_find(used.begin(), used.end()) == used.end();
}

const std::string* field_at(const std::vector<std::string>& f, int i) {
    return i >= 0 && static_cast<size_t>(i) < f.size() ? &f[static_cast<size_t>(i)] : nullptr;
}

int fail(TrackFileRead& out, const char* what, int line) {
    out.points.clear();
    out.message = what;
    out.message += (out.message == "Error parsing" ? " line " : " on line ") + std::to_string(line);
    return -1;
}

}  // namespace

std::string csv_track_text(const std::vector<TrackPoint>& points, const CsvColumns& col) {
    std::string out;
    out.reserve(20000 + points.size() * 64);
    out += "Date/time,Latitude,Longitude,H-GPS,H-Baro";
    if (col.absTime) out += ",AbsTime";
    if (col.relTime) out += ",RelTime";
    if (col.relDist) out += ",RelDist";
    if (col.accDist) out += ",AccDist";
    if (col.bearingSeconds > 0) out += ",Bearing";
    if (col.speedSeconds > 0) out += ",Speed";
    if (col.varioSeconds > 0) out += ",Vario";
    out += "\r\n";

    const bool pressure =
        std::any_of(points.begin(), points.end(), [](const TrackPoint& p) { return p.pressureHeight != 0; });
    const bool windows = col.bearingSeconds > 0 || col.speedSeconds > 0 || col.varioSeconds > 0;
    const TrackLegs legs(windows ? points : std::vector<TrackPoint>{}, false);
    int32_t bearingCursor = -1, speedCursor = -1, varioCursor = -1;
    int32_t lastCourse = 0;
    double accKm = 0;
    auto height = [&](int32_t k) {
        const TrackPoint& p = points[static_cast<size_t>(k)];
        return pressure ? static_cast<double>(p.pressureHeight) : p.gpsHeight * 0.1;
    };

    for (size_t n = 0; n < points.size(); ++n) {
        const TrackPoint& p = points[n];
        const int32_t i = static_cast<int32_t>(n);
        const CalendarTime t = garmin_time_to_calendar(p.time);
        append_fmt(out, "%d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.year, t.month, t.day, t.hour, t.minute, t.second,
                   t.milliseconds);
        append_fmt(out, ",%.6f,%.6f", semicircles_to_degrees_text(p.latitude),
                   semicircles_to_degrees_text(p.longitude));
        if (p.gpsHeight >= 0)
            append_fmt(out, ",%d", (p.gpsHeight + 5) / 10);
        else
            append_fmt(out, ",-%lld", static_cast<long long>((5 - int64_t{p.gpsHeight}) / 10));
        append_fmt(out, ",%d", p.pressureHeight);
        if (col.absTime)
            append_fmt(out, ",%d/%d/%d  %02d:%02d:%02d", t.day, t.month, t.year, t.hour, t.minute, t.second);
        if (col.relTime)
            out += "," + two_times(int64_t{p.time.seconds} - int64_t{points.front().time.seconds});
        if (col.relDist)
            append_fmt(out, ",%.3f", n == 0 ? 0.0 : ellipsoid_distance_m(geo_of(points.front()), geo_of(p)) / 1000);
        if (n > 0 && col.accDist) accKm += ellipsoid_distance_m(geo_of(points[n - 1]), geo_of(p)) / 1000;
        if (col.accDist) append_fmt(out, ",%.3f", accKm);
        if (col.bearingSeconds > 0) {
            if (n > 0) {
                const int32_t c =
                    course_in_window(points, i, legs.window(i, col.bearingSeconds, bearingCursor), col.grads);
                if (c >= 0) lastCourse = c;
            }
            append_fmt(out, ",%d", n == 0 ? 0 : lastCourse);
        }
        if (col.speedSeconds > 0) {
            const double kmh =
                n == 0 ? 0.0 : legs.window(i, col.speedSeconds, speedCursor).metres * 3.6 / col.speedSeconds;
            append_fmt(out, ",%.1f", kmh);
        }
        if (col.varioSeconds > 0) {
            double climb = 0;
            if (n > 0) {
                const TrackLegs::Window w = legs.window(i, col.varioSeconds, varioCursor);
                climb = (height(i) - w.start(height)) / col.varioSeconds;
            }
            append_fmt(out, ",%.1f", climb);
        }
        out += "\r\n";
    }
    return out;
}

int read_csv_track(std::string_view text, TrackFileRead& out, ReadProgress* progress) {
    out = TrackFileRead{};
    LineCursor lines{text};
    lines.watch(progress);
    std::string_view raw;
    auto clean = [](std::string_view l) {
        std::string s(l);
        s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
        return s;
    };
    Columns col;
    char sep = ',';
    if (!lines.next(raw) || !header_columns(clean(raw), sep, col)) {
        sep = ';';
        col = Columns{};
        if (raw.empty() || !header_columns(clean(raw), sep, col)) {
            out.message = "Could not determine items from header";
            return -1;
        }
    }
    out.pressurePresent = col.baro >= 0 ? 1 : 0;

    // One record: nullptr, or what did not read.
    auto parse = [&](const std::vector<std::string>& f, TrackPoint& p) -> const char* {
        std::string timeText;
        if (col.date >= 0) {
            const std::string* d = field_at(f, col.date);
            const std::string* t = field_at(f, col.clock);
            if (d && t) {
                timeText = std::string(trim_blanks(*d));
                std::replace(timeText.begin(), timeText.end(), '/', '-');
                timeText += 'T';
                timeText += trim_blanks(*t);
            }
        } else if (const std::string* t = field_at(f, col.time)) {
            timeText = std::string(trim_blanks(*t));
        }
        bool hasZone = false;
        if (parse_iso_time(timeText, p.time, hasZone) < 0) return "Error decoding time";
        p.time.milliseconds = 0;

        double lat = 0, lon = 0;
        const std::string* la = field_at(f, col.lat);
        if (!la || !parse_decimal_text(*la, lat)) return "Error decoding latitude";
        const std::string* lo = field_at(f, col.lon);
        if (!lo || !parse_decimal_text(*lo, lon)) return "Error decoding longitude";
        if (!(lat > -90 && lat < 90)) return "Latitude out of range";
        if (!(lon > -180 && lon < 180)) return "Longitude out of range";
        const LatLonInt s = radians_to_semicircles(lat * kDegreesToRadiansText, lon * kDegreesToRadiansText);
        p.latitude = s.lat;
        p.longitude = s.lon;

        // An empty height field (a tool that had no height) reads as 0.
        double h = 0;
        if (const std::string* g = field_at(f, col.gps); g && !trim_blanks(*g).empty()) {
            if (!parse_decimal_text(*g, h) || std::fabs(h) > 1e6) return "Bad GPS height data";
            p.gpsHeight = static_cast<int32_t>(h * 10);
        }
        if (const std::string* b = field_at(f, col.baro); b && !trim_blanks(*b).empty()) {
            if (!parse_decimal_text(*b, h) || std::fabs(h) > 1e6) return "Bad pressure height data";
            p.pressureHeight = static_cast<int32_t>(h);
        }
        return nullptr;
    };

    std::vector<std::string> f, previous;
    while (lines.next(raw)) {
        const std::string line = clean(raw);
        const int no = lines.number;
        if (trim_blanks(line).empty()) continue;  // blank lines, e.g. at the end
        const bool split = split_fields(line, sep, f);
        TrackPoint p;
        const char* error = split ? parse(f, p) : "Error parsing";
        // The last line, where the file stops without a line end: a field
        // cut short is no value ("10:35:1" of "10:35:12", the height 12 of
        // 1234, a field missing). It is left out and said.
        if (!lines.ended &&
            (error || fields_cut(f.size(), f.back(), previous.size(),
                                 f.size() <= previous.size() ? std::string_view(previous[f.size() - 1]) : "", true))) {
            out.note = cut_line_note(no);
            break;
        }
        if (error) return fail(out, error, no);
        if (out.points.empty()) p.flags = kSegmentStart;
        out.points.push_back(p);
        previous = f;
    }
    return static_cast<int>(out.points.size());
}

}  // namespace kestrum
