// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/kml_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "analysis/optimise.h"
#include "trackfiles/kml_hash.h"
#include "trackfiles/kml_read.h"
#include "trackfiles/write_file.h"
#include "trackfiles/xml.h"

namespace kestrum {
namespace {

constexpr double kRadToDeg = 57.29577951308;

void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* fmt, ...) {
    char line[256];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(line, sizeof line, fmt, ap);
    va_end(ap);
    if (n > 0) out.append(line, static_cast<size_t>(std::min(n, static_cast<int>(sizeof line) - 1)));
}

std::string version_text(int v) {
    char b[32];
    std::snprintf(b, sizeof b, "%d.%02d", v / 100, v % 100);
    return b;
}

double lon_degrees(const TrackPoint& p) { return semicircles_to_radians(p.latitude, p.longitude).lon * kRadToDeg; }
double lat_degrees(const TrackPoint& p) { return semicircles_to_radians(p.latitude, p.longitude).lat * kRadToDeg; }
int32_t height_metres(const TrackPoint& p) { return (p.gpsHeight + 5) / 10; }  // truncated toward zero

// "%.6f,%.6f,%d" without printf's locale and parsing cost.
void append_triple(std::string& out, const TrackPoint& p, char sep = ',') {
    char b[96];
    char* e = b + sizeof b;
    char* q = std::to_chars(b, e, lon_degrees(p), std::chars_format::fixed, 6).ptr;
    *q++ = sep;
    q = std::to_chars(q, e, lat_degrees(p), std::chars_format::fixed, 6).ptr;
    *q++ = sep;
    q = std::to_chars(q, e, height_metres(p)).ptr;
    out.append(b, static_cast<size_t>(q - b));
}

void append_int(std::string& out, int64_t v) {
    char b[24];
    out.append(b, static_cast<size_t>(std::to_chars(b, b + sizeof b, v).ptr - b));
}

std::string iso_time(uint32_t seconds, bool zone) {
    const CalendarTime c = garmin_time_to_calendar({seconds, 0});
    char b[48];
    std::snprintf(b, sizeof b, "%d-%02d-%02dT%02d:%02d:%02d%s", c.year, c.month, c.day, c.hour, c.minute, c.second,
                  zone ? "Z" : "");
    return b;
}

// Length of a valid UTF-8 sequence at s[i], or 0.
size_t utf8_length(std::string_view s, size_t i) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
    return n;
}

// Texts from instruments and older files may be 8-bit (Latin-1); the file
// is UTF-8, and XML allows no control characters but TAB, CR and LF.
std::string to_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') {
            ++i;
            continue;
        }
        const size_t n = utf8_length(s, i);
        if (n > 0) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        }
    }
    return out;
}

// The instrument attribute: blanks folded, escaped, and no longer than the
// 79 characters a reader takes (the hash covers the text as written).
std::string instrument_attribute(const std::string* instrument) {
    std::string t = to_utf8(instrument ? std::string_view(*instrument).substr(0, 79) : "unknown");
    normalize_whitespace(t);
    std::string out;
    for (size_t i = 0; i < t.size();) {
        const size_t n = std::max<size_t>(1, utf8_length(t, i));
        const std::string piece = xml_escape(t.substr(i, n));
        if (out.size() + piece.size() > 79) break;
        out += piece;
        i += n;
    }
    return out;
}

// The description inside CDATA: '<' and '>' as "&lt" and "&gt" (as earlier
// files have them; "]]>" can therefore never end the section early).
void append_description(std::string& out, std::string_view description) {
    for (const char ch : to_utf8(description)) {
        if (ch == '<') out += "&lt";
        else if (ch == '>') out += "&gt";
        else out += ch;
    }
}

void append_row(std::string& out, char letter, const FlightStatistics& s, int32_t idx, const double* km) {
    const TrackPoint& p = s.points[static_cast<size_t>(idx)];
    const CalendarTime t = garmin_time_to_calendar(p.time);
    const LatLonInt cs = semicircles_to_centiseconds(p.latitude, p.longitude);
    const std::string lat = format_position_dms(cs.lat, true);
    const std::string lon = format_position_dms(cs.lon, false);
    if (km)
        appendf(out, " %c %5d  %02d:%02d:%02d  %s  %s  %.2f\r\n", letter, idx + 1, t.hour, t.minute, t.second,
                lat.c_str(), lon.c_str(), *km);
    else
        appendf(out, " %c %5d  %02d:%02d:%02d  %s  %s\r\n", letter, idx + 1, t.hour, t.minute, t.second, lat.c_str(),
                lon.c_str());
}

void append_line_string(std::string& out, const FlightStatistics& s, std::initializer_list<int32_t> idx,
                        const char* indent) {
    appendf(out, "%s<LineString>\r\n", indent);
    appendf(out, "%s  <tessellate>1</tessellate>\r\n", indent);
    appendf(out, "%s  <coordinates>\r\n", indent);
    for (int32_t i : idx) {
        appendf(out, "%s    ", indent);
        append_triple(out, s.points[static_cast<size_t>(i)]);
        out += "\r\n";
    }
    appendf(out, "%s  </coordinates>\r\n", indent);
    appendf(out, "%s</LineString>\r\n", indent);
}

struct ResultPlacemark {
    const char* type;
    const char* name;
    std::string heading;
    const char* colour;
    std::vector<int32_t> idx;        // FsInfo track_idx and the rows
    std::vector<double> rowKm;       // per row from B on (metres)
    double sumKm = 0;                // metres
    bool sumRow = true;
    bool triangle = false;
};

void append_placemark(std::string& out, const FlightStatistics& s, const ResultPlacemark& r, const std::string& v) {
    out += "\r\n    <Placemark>\r\n";
    appendf(out, "      <Metadata src=\"Kestrum\" v=\"%s\" type=\"%s\">\r\n", v.c_str(), r.type);
    out += "        <FsInfo track_idx=\"";
    for (size_t i = 0; i < r.idx.size(); ++i) {
        if (i) out += ' ';
        append_int(out, r.idx[i]);
    }
    out += "\" />\r\n      </Metadata>\r\n";
    appendf(out, "      <name>%s</name>\r\n", r.name);
    out += "      <description>\r\n        <![CDATA[\r\n<pre>\r\n";
    out += r.heading;
    out += "Pos.      Time      Latitude         Longitude         Distance\r\n";
    for (size_t i = 0; i < r.idx.size(); ++i) {
        const double km = i == 0 ? 0 : r.rowKm[i - 1] / 1000.0;
        append_row(out, static_cast<char>('A' + i), s, r.idx[i], i == 0 ? nullptr : &km);
    }
    if (r.sumRow) appendf(out, "%50sSum  %.2f\r\n", "", r.sumKm / 1000.0);
    out += "</pre>]]>\r\n      </description>\r\n";
    if (r.triangle) {
        out += "      <MultiGeometry>\r\n";
        append_line_string(out, s, {r.idx[1], r.idx[2], r.idx[3], r.idx[1]}, "        ");
        append_line_string(out, s, {r.idx[0], r.idx[4]}, "        ");
        out += "      </MultiGeometry>\r\n";
    } else if (r.idx.size() == 3 && std::string_view(r.type) == "distance_out_and_return") {
        append_line_string(out, s, {r.idx[2], r.idx[0], r.idx[1]}, "      ");
    } else {
        out += "      <LineString>\r\n        <tessellate>1</tessellate>\r\n        <coordinates>\r\n";
        for (int32_t i : r.idx) {
            out += "          ";
            append_triple(out, s.points[static_cast<size_t>(i)]);
            out += "\r\n";
        }
        out += "        </coordinates>\r\n      </LineString>\r\n";
    }
    appendf(out, "      <Style>\r\n        <LineStyle>\r\n          <color>%s</color>\r\n", r.colour);
    out += "        </LineStyle>\r\n      </Style>\r\n    </Placemark>\r\n";
}

bool valid_index(const FlightStatistics& s, int32_t i) { return i >= 0 && i < s.count(); }

// "%d " items, a line break after every `perLine` and after the last.
template <class Item>
void append_items(std::string& out, KmlHasher* hash, int32_t n, int perLine, Item item) {
    std::string one;
    for (int32_t i = 0; i < n; ++i) {
        one.clear();
        item(one, i);
        if (i + 1 < n) one += ' ';
        out += one;
        if (hash) hash->update(one);
        if ((i + 1) % perLine == 0 || i + 1 == n) out += "\r\n";
    }
}

}  // namespace

int write_trip_folder(std::string& out, FlightStatistics& s, std::string_view description,
                      const std::string* instrument, const KmlWriteOptions& o) {
    if (s.points.empty()) return -1;
    // 1. Points without a time get a synthetic time line.
    bool badTime = false;
    for (const TrackPoint& p : s.points) badTime = badTime || !garmin_time_valid(p.time.seconds);
    if (badTime) {
        for (size_t i = 0; i < s.points.size(); ++i) s.points[i].time = GarminTime{static_cast<uint32_t>(i * 5), 0};
        s.timeValid = 0;
    }
    bool anyHeight = false;
    for (const TrackPoint& p : s.points) anyHeight = anyHeight || p.gpsHeight != 0;
    const std::string v = version_text(o.versionNumber);
    out.reserve(out.size() + 4000 + s.points.size() * 110);

    // 2.-4. Folder head with the statistics.
    out += "  <Folder>\r\n";
    appendf(out, "    <Metadata src=\"Kestrum\" v=\"%s\" type=\"trip\"/>\r\n", v.c_str());
    out += "    <open>1</open>\r\n    <name>Trip</name>\r\n    <description><![CDATA[";
    append_description(out, description);
    out += "\r\n<pre>\r\nFlight statistics\r\n";
    const CalendarTime a = garmin_time_to_calendar(s.points.front().time);
    const CalendarTime b = garmin_time_to_calendar(s.points.back().time);
    appendf(out, "Date                 %4d-%02d-%02d\r\n", a.year, a.month, a.day);
    appendf(out, "Start/finish         %02d:%02d:%02d - %02d:%02d:%02d\r\n", a.hour, a.minute, a.second, b.hour,
            b.minute, b.second);
    appendf(out, "Duration             %d : %02d : %02d\r\n", static_cast<int>(s.duration / 3600),
            static_cast<int>(s.duration / 60 % 60), static_cast<int>(s.duration % 60));
    appendf(out, "Max./min. height     %d / %d m\r\n", s.maxHeight, s.minHeight);
    appendf(out, "Max. mean/top speed  %d km/h / %d km/h\r\n", static_cast<int>(s.maxMeanSpeed + 0.5),
            static_cast<int>(s.topSpeed + 0.5));
    appendf(out, "Max/min climb rate   %.2f / %.2f m/s over 60s\r\n", s.maxClimb, s.maxSink);
    appendf(out, "Total distance       %.2f km\r\n", s.totalDistance / 1000.0);
    out += "</pre>]]>\r\n    </description>\r\n";

    // 5. Optimisation results.
    const OptimisationResult& r = s.optimisation;
    static const char* const pathNames[4][3] = {
        {"distance_open", "Open distance", "Greatest distance between any 2 points\r\n\r\n"},
        {"distance_3_point", "Distance over 3 points", "Greatest distance using 3 points\r\n\r\n"},
        {"distance_4_point", "Distance over 4 points", "Greatest distance using 4 points\r\n\r\n"},
        {"distance_5_point", "Distance over 5 points", "Greatest distance using 5 points\r\n\r\n"},
    };
    for (int n = 3; n >= 0; --n) {
        const PathResult& p = r.path[n];
        ResultPlacemark pm;
        pm.type = pathNames[n][0];
        pm.name = pathNames[n][1];
        pm.heading = pathNames[n][2];
        pm.colour = n == 0 ? "FF0000FF" : "FFFF0000";
        bool ok = true;
        for (int k = 0; k < n + 2; ++k) {
            pm.idx.push_back(p.index[k]);
            ok = ok && valid_index(s, p.index[k]);
        }
        for (int k = 0; k < n + 1; ++k) pm.rowKm.push_back(p.leg[k]);
        pm.sumKm = p.total;
        pm.sumRow = n > 0;
        if (ok) append_placemark(out, s, pm, v);
    }
    char gapHeading[96];
    const OutReturnResult& orr = r.outReturn;
    if (orr.total != 0.0 && valid_index(s, orr.start) && valid_index(s, orr.turnpoint) && valid_index(s, orr.finish)) {
        ResultPlacemark pm;
        pm.type = "distance_out_and_return";
        pm.name = "Out-and-return distance";
        std::snprintf(gapHeading, sizeof gapHeading, "Out-and-return distance (max allowable gap %d)\r\n\r\n",
                      o.loopFlightGap);
        pm.heading = gapHeading;
        pm.colour = "FFFF0000";
        pm.idx = {orr.start, orr.turnpoint, orr.finish};
        pm.rowKm = {orr.leg, orr.gap};
        pm.sumKm = orr.total;
        append_placemark(out, s, pm, v);
    } else {
        out += "\r\n    <!--Out-and-return not computed-->\r\n";
    }
    const struct { const TriangleResult* t; const char* type; const char* name; const char* missing; } tris[] = {
        {&r.flat, "distance_flat_triangle", "Flat triangle", "\r\n    <!--Flat triangle not computed-->\r\n"},
        {&r.fai, "distance_fai_triangle", "FAI triangle", "\r\n    <!--FAI triangle not computed-->\r\n"},
    };
    for (const auto& t : tris) {
        bool ok = t.t->total != 0.0;
        for (int k = 0; k < 5; ++k) ok = ok && valid_index(s, t.t->index[k]);
        if (!ok) {
            out += t.missing;
            continue;
        }
        ResultPlacemark pm;
        pm.type = t.type;
        pm.name = t.name;
        std::snprintf(gapHeading, sizeof gapHeading, "%s (max allowable gap %d)\r\n\r\n", t.name, o.loopFlightGap);
        pm.heading = gapHeading;
        pm.colour = "FFFF0000";
        pm.idx.assign(t.t->index, t.t->index + 5);
        pm.rowKm = {t.t->side[0], t.t->side[1], t.t->side[2], t.t->gap};
        pm.sumKm = t.t->total;
        pm.triangle = true;
        append_placemark(out, s, pm, v);
    }

    // 6. The track with its metadata.
    const bool zone = s.timeValid != 0;
    const uint32_t first = s.points.front().time.seconds;
    const std::string timeText = iso_time(first, zone);
    KmlHasher hasher(o.salt.size() == kKmlSaltLength ? o.salt : kml_default_salt());
    KmlHasher* hash = s.signedFlag ? &hasher : nullptr;
    out += "\r\n    <Placemark>\r\n";
    appendf(out, "      <Metadata src=\"Kestrum\" v=\"%s\" type=\"track\">\r\n", v.c_str());
    out += "        <FsInfo time_of_first_point=\"" + timeText + "\"";
    hasher.update(timeText);
    if (s.competition && (s.civlPilotId >= 0 || s.competitionPilotId >= 0)) {
        out += "\r\n                ";
        if (s.civlPilotId >= 0) {
            appendf(out, "civl_pilot_id=\"%d\"", s.civlPilotId);
            if (s.competitionPilotId >= 0) appendf(out, " comp_pilot_id=\"%d\"", s.competitionPilotId);
        } else {
            appendf(out, "comp_pilot_id=\"%d\"", s.competitionPilotId);
        }
    }
    const std::string inst = instrument_attribute(instrument);
    if (!inst.empty()) {
        out += "\r\n                instrument=\"" + inst + "\"";
        hasher.update(inst);
    }
    if (s.downloadTime != -1) {
        const std::string d = iso_time(static_cast<uint32_t>(s.downloadTime), true);
        out += "\r\n                downloaded=\"" + d + "\"";
        hasher.update(d);
    }
    size_t hashAt = std::string::npos;
    if (s.signedFlag) {
        out += "\r\n                hash=\"";
        hashAt = out.size();
        out += std::string(40, '0') + "\"";
    }
    out += ">\r\n";

    // 7.-9. Time line, pressure heights, coordinates.
    const int32_t n = s.count();
    out += "          <SecondsFromTimeOfFirstPoint>\r\n";
    append_items(out, &hasher, n, 25, [&](std::string& o2, int32_t i) {
        append_int(o2, static_cast<int32_t>(static_cast<int64_t>(s.points[static_cast<size_t>(i)].time.seconds) - first));
    });
    out += "          </SecondsFromTimeOfFirstPoint>\r\n";
    if (s.hasPressureHeight) {
        out += "          <PressureAltitude>\r\n";
        append_items(out, &hasher, n, 25,
                     [&](std::string& o2, int32_t i) { append_int(o2, s.points[static_cast<size_t>(i)].pressureHeight); });
        out += "          </PressureAltitude>\r\n";
    }
    out += "        </FsInfo>\r\n      </Metadata>\r\n      <name>Tracklog</name>\r\n      <LineString>\r\n";
    out += anyHeight ? "        <altitudeMode>absolute</altitudeMode>\r\n"
                     : "        <altitudeMode>clampedToGround</altitudeMode>\r\n";
    out += "        <coordinates>\r\n";
    append_items(out, &hasher, n, 5,
                 [&](std::string& o2, int32_t i) { append_triple(o2, s.points[static_cast<size_t>(i)]); });
    out += "        </coordinates>\r\n";
    if (hash && hashAt != std::string::npos) {
        const std::string h = hash->finish();
        if (h.size() == 40) out.replace(hashAt, 40, h);
    }
    out += "      </LineString>\r\n    </Placemark>\r\n";

    // The same track with times, which converters and viewers understand.
    out += "\r\n    <Placemark>\r\n      <name>Tracklog times</name>\r\n      <visibility>0</visibility>\r\n";
    out += "      <gx:Track xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\r\n";
    out += anyHeight ? "        <altitudeMode>absolute</altitudeMode>\r\n"
                     : "        <altitudeMode>clampedToGround</altitudeMode>\r\n";
    for (const TrackPoint& p : s.points) out += "        <when>" + iso_time(p.time.seconds, zone) + "</when>\r\n";
    for (const TrackPoint& p : s.points) {
        out += "        <gx:coord>";
        append_triple(out, p, ' ');
        out += "</gx:coord>\r\n";
    }
    out += "      </gx:Track>\r\n    </Placemark>\r\n  </Folder>\r\n";
    return 0;
}

std::string kml_document(std::string_view folders) {
    std::string out;
    out.reserve(folders.size() + 128);
    out += kKmlHeader;
    out += folders;
    out += kKmlFooter;
    return out;
}

int kml_append_folder(std::string_view existing, std::string_view folder, std::string& out) {
    size_t first = 0, end = 0;
    if (kml_locate_folders(existing, first, end) < 0) return -1;
    // Earlier files start their folder two blanks in; those two characters
    // are written as blanks whatever they were.
    const size_t from = first >= 2 ? first - 2 : first;
    out.clear();
    out.reserve(existing.size() + folder.size() + 128);
    out += kKmlHeader;
    out.append(first - from == 2 ? "  " : "");
    out.append(existing.substr(first, end - first));
    out += "\r\n";
    out += folder;
    out += kKmlFooter;
    // Folders nested in folders: the range ends inside an outer folder and
    // the new text would not close it. Such a file is refused, not broken.
    size_t f = 0, e = 0;
    if (kml_locate_folders(out, f, e) < 0) {
        out.clear();
        return -1;
    }
    return 0;
}

namespace {

// Reads [at, at + n) of `fd` into `out`; false with errno set.
bool read_at(int fd, uint64_t at, size_t n, std::string& out) {
    out.resize(n);
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, out.data() + got, n - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r == 0) errno = EIO;  // shorter than fstat said
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

// The file's descriptor, closed on every way out.
struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

namespace {
// Every folder of the writer's files starts on its own line, two blanks in
// (a description cannot hold "<": it is written "&lt").
constexpr std::string_view kFolderLine = "\n  <Folder>\r\n";
constexpr std::string_view kLastLines = "  </Folder>\r\n</Document>\r\n";
}  // namespace

int kml_logbook_check(std::string_view head, std::string_view tail, bool tailIsWhole) {
    const std::string_view header = kKmlHeader;
    const std::string_view footer = kKmlFooter;
    if (head.size() < header.size() + kFolderLine.size() - 1 || head.substr(0, header.size()) != header ||
        head.substr(header.size(), kFolderLine.size() - 1) != kFolderLine.substr(1))
        return 1;
    if (tail.size() < kLastLines.size() || tail.substr(tail.size() - kLastLines.size()) != kLastLines) return 1;
    const size_t at = tail.rfind(kFolderLine);
    if (at == std::string_view::npos) return tailIsWhole ? 1 : 2;
    // The last folder must be whole and well formed on its own: checked by
    // the scanner that the full path uses on the whole file.
    const std::string_view last = tail.substr(at + 1);
    std::string one;
    one.reserve(header.size() + last.size());
    one.append(header).append(last);
    size_t first = 0, end = 0;
    if (kml_locate_folders(one, first, end) < 0 || first != header.size() + 2 ||
        end != one.size() - footer.size() - 2)
        return 1;
    return 0;
}

int kml_logbook_insert_offset(const std::string& path, uint64_t& offset, std::string& sysError) {
    // One flight folder is about 35 to 135 bytes per fix: a day at one fix
    // a second is some 12 MB. A longer last folder is read by the full path.
    constexpr uint64_t kMaxLastFolder = 256u << 20;
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    struct stat st {};
    if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
        sysError = std::strerror(errno);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        sysError = std::strerror(EINVAL);
        return -1;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size == 0) return -2;
    const size_t headSize = std::strlen(kKmlHeader) + kFolderLine.size() - 1;
    if (size < headSize + kLastLines.size()) return 1;
    std::string head, tail;
    if (!read_at(f.fd, 0, headSize, head)) {
        sysError = std::strerror(errno);
        return -1;
    }
    // The tail, read backwards in growing pieces until it holds the start
    // of the last folder.
    for (uint64_t piece = 64u << 10;; piece *= 4) {
        const uint64_t start = size > piece ? size - piece : 0;
        if (!read_at(f.fd, start, static_cast<size_t>(size - start), tail)) {
            sysError = std::strerror(errno);
            return -1;
        }
        const int r = kml_logbook_check(head, tail, start == 0);
        if (r == 0) {
            offset = size - std::strlen(kKmlFooter);
            return 0;
        }
        if (r == 1 || start == 0 || size - start >= kMaxLastFolder) return 1;
    }
}

int kml_append_to_logbook(const std::string& path, std::string_view folder, KmlAppendResult& r) {
    r = KmlAppendResult{};
    uint64_t offset = 0;
    const int q = kml_logbook_insert_offset(path, offset, r.sysError);
    if (q == -1) return kKmlAppendOpenError;
    if (q == -2) return kKmlAppendEmpty;
    int rc = kWriteOk;
    if (q == 0) {
        r.quick = true;
        std::string tail;
        tail.reserve(folder.size() + std::strlen(kKmlFooter));
        tail.append(folder).append(kKmlFooter);
        rc = write_file_atomic_extend(path, offset, tail, &r.sysError);
    } else {
        std::string existing, document;
        switch (kml_read_whole_file(path, existing, r.sysError)) {
            case 0: break;
            case -2: return kKmlAppendEmpty;
            case -3: return kKmlAppendTooLarge;
            default: return kKmlAppendOpenError;
        }
        if (kml_append_folder(existing, folder, document) < 0) return kKmlAppendBadFile;
        existing = std::string();
        rc = write_file_atomic(path, document, WriteMode::Replace, &r.sysError);
    }
    if (rc != kWriteOk) {
        r.writeRc = rc;
        return kKmlAppendWriteError;
    }
    return kKmlAppendOk;
}

int kml_track_document(std::span<const TrackPoint> points, const KmlTrackFacts& facts, const KmlWriteOptions& o,
                       std::string& out, std::string& caption, std::string& message, WorkProgress* work) {
    const auto halted = [&] {
        if (!work || !work->stop.stop_requested()) return false;
        caption = "Write KML file";
        message = "Halted";
        out.clear();
        return true;
    };
    if (points.size() < 5) {
        caption = "Write KML file";
        message = "Too few track positions";
        return -1;
    }
    FlightStatistics s;
    s.points.assign(points.begin(), points.end());
    s.downloadTime = facts.downloadTime;
    s.competition = facts.competition;
    s.competitionPilotId = facts.compId;
    s.civlPilotId = facts.civlId;
    s.signedFlag = facts.signedFlag;
    s.timeValid = facts.timeValid;
    s.hasPressureHeight = facts.hasPressureHeight;
    compute_basic_statistics(s, work);
    if (halted()) return -2;
    OptimiseSettings opt;
    opt.loopFlightGap = o.loopFlightGap;
    opt.noLoopOpt = facts.noLoopOpt;
    if (optimise_track(s.points, opt, s.optimisation, work ? work->stop : std::stop_token{}) != 0) {
        caption = "Analysing track";
        message = "Memory allocation error";
        return -1;
    }
    if (halted()) return -2;
    const CalendarTime d = garmin_time_to_calendar(s.points.front().time);
    char description[32];
    std::snprintf(description, sizeof description, "%d-%02d-%02d", d.year, d.month, d.day);
    std::string folder;
    write_trip_folder(folder, s, facts.description.empty() ? std::string_view(description) : facts.description,
                      facts.instrument, o);
    out = kml_document(folder);
    return 0;
}

}  // namespace kestrum
