// SPDX-License-Identifier: GPL-3.0-or-later
#include "trackfiles/kml_read.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "trackfiles/kml_hash.h"
#include "trackfiles/xml.h"

namespace kestrum {
namespace {

// Files above 1 GiB are refused by kml_read_whole_file with -3.
constexpr uint64_t kKmlMaxFileBytes = uint64_t{1} << 30;

// An element's text with its blanks collapsed, watched by `progress`
// (offsets counted in `doc`): the lists of a track run to many megabytes.
// False when told to stop.
bool list_text_of(const XmlEvent& e, std::string_view doc, ReadProgress* progress, std::string& out) {
    out = xml_element_text(e);
    // The offset of the element's text within doc is passed, so progress counts in document bytes
    // even inside a long list.
    return normalize_whitespace(out, progress, static_cast<size_t>(e.text.data() - doc.data()));
}

// Optional '-' then digits, within int64.
bool parse_int(std::string_view s, int64_t& v) {
    // At most 12 characters keeps the value far inside int64. "+5" and a lone "-" fail; "-0" gives
    // 0.
    if (s.empty() || s.size() > 12) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return false;
    // from_chars read only the digits; the sign is applied here.
    if (i) v = -v;
    return true;
}

// Optional sign, at least one digit, optional '.' and digits.
bool parse_decimal(std::string_view s, double& v) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    // At least one digit must come before any '.': "12." and "-0.5" pass, ".5" and "1e3" fail.
    if (i == digits) return false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    if (i != s.size() || s.size() > 40) return false;
    // from_chars does not take '+', so parsing starts after it.
    const size_t from = s[0] == '+' ? 1 : 0;
    const auto r = std::from_chars(s.data() + from, s.data() + s.size(), v, std::chars_format::fixed);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Splits at single blanks; calls f for each item, stops when f returns false.
template <class F>
bool for_each_item(std::string_view s, F f) {
    // The lists have single blanks after normalize_whitespace; a doubled or leading blank would
    // give an empty item, which every number parser here refuses. A trailing blank ends the loop
    // without an empty item.
    size_t i = 0;
    while (i < s.size()) {
        size_t j = s.find(' ', i);
        if (j == std::string_view::npos) j = s.size();
        if (!f(s.substr(i, j - i))) return false;
        i = j + 1;
    }
    return true;
}

size_t count_items(std::string_view s) {
    // Blanks plus one, matching for_each_item on single-blank text: "1 2 3" gives 3.
    if (s.empty()) return 0;
    size_t n = 1;
    for (char c : s) n += c == ' ';
    return n;
}

void append_fixed6(std::string& out, double v) {
    char b[64];
    // Six decimal places: 7.1 is written "7.100000", the form in which coordinates are hashed.
    out.append(b, static_cast<size_t>(std::to_chars(b, b + sizeof b, v, std::chars_format::fixed, 6).ptr - b));
}

// The hash is the one scoring programs check, over the track placemark's
// texts only; it cannot grow without breaking them. So the gx:Track copy in
// the same folder, which viewers and converters show as the track, is bound
// to the hashed track here: a signed track verifies only when every copy
// holds exactly its points (the same times, and the same numbers in each
// coordinate). A copy edited anywhere leaves the file unsigned; files
// written before the copy existed (no gx:Track) and unedited files with
// their copy verify as they always did.
// The numbers of a text separated by `sep`; false when one is no number.
bool numbers_of(std::string_view text, char sep, std::vector<double>& out) {
    // "1,2" gives {1, 2}; an empty piece, from a separator at either end or two in a row, fails.
    out.clear();
    for (size_t at = 0;;) {
        const size_t end = std::min(text.find(sep, at), text.size());
        double v = 0;
        if (!parse_decimal(text.substr(at, end - at), v)) return false;
        out.push_back(v);
        if (end == text.size()) return true;
        at = end + 1;
    }
}

// Each gx:Track copy of the folder must have as many whens and coords as decoded points, equal
// times to the second and equal coordinate numbers after parsing, so "7.10" matches "7.1". A
// folder with no copies passes.
bool copies_match(const KmlTrackTexts& t, const std::vector<TrackPoint>& points) {
    for (const KmlTrackTexts::Copy& c : t.copies) {
        if (c.points != points.size() || c.coords != points.size()) return false;
        size_t i = 0;
        // when holds one time per line, each ended by '\n' as kml_scan_tracks stores it; the count
        // test above keeps i inside points.
        for (size_t at = 0; at < c.when.size(); ++i) {
            const size_t end = c.when.find('\n', at);
            GarminTime g;
            bool zone = false;
            if (parse_iso_time(std::string_view(c.when).substr(at, end - at), g, zone) < 0 ||
                g.seconds != points[i].time.seconds)
                return false;
            at = end + 1;
        }
        // The hashed "lon,lat[,alt][,]" items against the copy's "lon lat [alt]".
        size_t at = 0;
        std::vector<double> mine, theirs;
        // Each hashed coordinate item is paired with the copy's next line; the counts are already
        // known to be equal. A two-number item must meet a two-number coord.
        const bool same = for_each_item(t.coordinates, [&](std::string_view item) {
            const size_t end = c.coord.find('\n', at);
            const std::string_view copy = std::string_view(c.coord).substr(at, end - at);
            at = end + 1;
            if (!item.empty() && item.back() == ',') item.remove_suffix(1);
            return numbers_of(item, ',', mine) && numbers_of(copy, ' ', theirs) && mine == theirs;
        });
        if (!same) return false;
    }
    return true;
}

}  // namespace

int kml_scan_tracks(std::string_view text, KmlScan& out, ReadProgress* progress) {
    // Collects, per Folder, the one Placemark with Metadata type="track" (FsInfo attributes, the
    // offset and pressure lists, LineString coordinates) and every gx:Track of the folder as a
    // copy. Depths relative to P pick direct children: Metadata and LineString at P+1, FsInfo and
    // coordinates at P+2, the lists at P+3.
    out = KmlScan{};
    XmlReader r = xml_reader(text);
    XmlEvent e;
    int openFolders = 0;
    bool folderHasTrack = false;
    KmlTrackTexts folderTrack;
    int P = 0;                  // depth of the open Placemark in a folder; 0 = none
    bool isTrack = false;
    KmlTrackTexts cand;
    int trackMetaDepth = 0;     // the open Metadata type="track"
    bool inFsInfo = false;
    bool inLineString = false;
    int copyDepth = 0;          // the open gx:Track; 0 = none
    std::vector<KmlTrackTexts::Copy> folderCopies;
    auto fail = [&](const std::string& m) {
        out.tracks.clear();
        out.message = m;
        return -1;
    };
    while (xml_read_next(r, e)) {
        if (read_tick(progress, e.endOffset)) return fail("Reading halted");  // dropped by the caller
        const std::string_view n = e.name;
        if (e.kind == XmlEvent::Start) {
            if (n == "Folder") {
                // At the limit the next Folder ends the scan with success and limited set; the
                // tracks found so far are kept.
                if (static_cast<int>(out.tracks.size()) >= kKmlMaxTracks) {
                    out.limited = true;
                    return 0;
                }
                // Any Folder start, nested or not, clears the collected track, copies and open
                // placemark, so only what follows it counts.
                ++openFolders;
                folderHasTrack = false;
                folderTrack = {};
                folderCopies.clear();
                copyDepth = 0;
                P = 0;
            } else if (openFolders > 0 && n == "gx:Track" && copyDepth == 0) {
                copyDepth = e.depth;
                folderCopies.emplace_back();
            } else if (n == "Placemark" && openFolders > 0 && P == 0) {
                P = e.depth;
                isTrack = false;
                cand = {};
                trackMetaDepth = 0;
                inFsInfo = inLineString = false;
            } else if (P > 0 && n == "Metadata" && e.depth == P + 1) {
                std::string type;
                if (xml_get_attribute(e.attributes, "type", type, 79) == 0 && type == "track") {
                    // A second track Metadata in the same placemark fails the scan.
                    if (isTrack) return fail("Multiple tracks in one <Placemark> element");
                    isTrack = true;
                    trackMetaDepth = e.depth;
                }
            } else if (trackMetaDepth && n == "FsInfo" && e.depth == P + 2) {
                // The raw attribute text is kept; time_of_first_point, instrument, downloaded and
                // hash are read from it later with xml_get_attribute.
                cand.fsInfo = std::string(e.attributes);
                normalize_whitespace(cand.fsInfo);
                cand.hasFsInfo = true;
                inFsInfo = true;
            } else if (P > 0 && n == "LineString" && e.depth == P + 1) {
                inLineString = true;
            }
            continue;
        }
        // End events.
        if (copyDepth && e.depth == copyDepth + 1 && (n == "when" || n == "gx:coord")) {
            // Only direct children of the open copy count. Each item is appended with '\n' and
            // counted, giving the one-per-line form copies_match reads.
            KmlTrackTexts::Copy& c = folderCopies.back();
            std::string item;
            if (!list_text_of(e, text, progress, item)) return fail("Reading halted");
            (n == "when" ? c.when : c.coord) += item + '\n';
            ++(n == "when" ? c.points : c.coords);
            continue;
        }
        if (copyDepth && n == "gx:Track" && e.depth == copyDepth) {
            copyDepth = 0;
            continue;
        }
        if (n == "Folder" && openFolders > 0) {
            // A folder keeps its track only if one was found; its copies go with it.
            if (folderHasTrack) {
                folderTrack.copies = std::move(folderCopies);
                out.tracks.push_back(std::move(folderTrack));
            }
            --openFolders;
            folderHasTrack = false;
            folderTrack = {};
            folderCopies.clear();
            copyDepth = 0;
            P = 0;
        } else if (P > 0 && n == "Placemark" && e.depth == P) {
            if (isTrack) {
                // Two track placemarks in one folder fail the scan.
                if (folderHasTrack) return fail("Multiple tracks in one <Folder> element");
                folderHasTrack = true;
                folderTrack = std::move(cand);
            }
            P = 0;
            isTrack = false;
        } else if (trackMetaDepth && n == "Metadata" && e.depth == trackMetaDepth) {
            trackMetaDepth = 0;
            inFsInfo = false;
        } else if (inFsInfo && n == "FsInfo" && e.depth == P + 2) {
            inFsInfo = false;
        } else if (inFsInfo && e.depth == P + 3 && n == "SecondsFromTimeOfFirstPoint") {
            if (!list_text_of(e, text, progress, cand.offsets)) return fail("Reading halted");
        } else if (inFsInfo && e.depth == P + 3 && n == "PressureAltitude") {
            if (!list_text_of(e, text, progress, cand.pressure)) return fail("Reading halted");
            cand.hasPressure = true;
        } else if (inLineString && n == "coordinates" && e.depth == P + 2) {
            if (!list_text_of(e, text, progress, cand.coordinates)) return fail("Reading halted");
        } else if (inLineString && n == "LineString" && e.depth == P + 1) {
            inLineString = false;
        }
    }
    if (r.error < 0) return fail(r.message);
    return 0;
}

std::string kml_track_label(const KmlTrackTexts& t) {
    std::string v;
    // Labels read "YYYY-MM-DD   HH:MM:SS" from time_of_first_point, or a short error text.
    if (xml_get_attribute(t.fsInfo, "time_of_first_point", v, 79) < 0 || v.empty()) return "Missing track time";
    GarminTime g;
    bool zone = false;
    if (parse_iso_time(v, g, zone) < 0) return "Bad track time";
    const CalendarTime c = garmin_time_to_calendar(g);
    char b[64];
    std::snprintf(b, sizeof b, "%d-%02d-%02d   %02d:%02d:%02d", c.year, c.month, c.day, c.hour, c.minute, c.second);
    return b;
}

int kml_decode_track(const KmlTrackTexts& t, std::string_view salt, KmlTrack& out, std::string& message,
                     ReadProgress* progress) {
    // Points come from the offsets, then pressure, then coordinates. The hash is fed in a fixed
    // order: time_of_first_point, instrument, downloaded, the offsets text, pressure and
    // coordinates re-formatted.
    out = KmlTrack{};
    auto fail = [&](const char* m) {
        out.points.clear();
        message = m;
        return -1;
    };
    if (!t.hasFsInfo) return fail("No track log information found");
    if (t.offsets.empty()) return fail("No track log time offsets found");
    if (t.coordinates.empty()) return fail("No track log positions found");

    // A salt of the wrong length falls back to the default, as kml_salt_or_default does.
    KmlHasher hash(salt.size() == kKmlSaltLength ? std::string(salt) : kml_default_salt());
    std::string v;
    int64_t base = 0;
    bool zone = false;
    // Without time_of_first_point the offsets count from 0 and nothing is hashed for it; zone
    // records whether the time named a zone.
    if (xml_get_attribute(t.fsInfo, "time_of_first_point", v, 79) == 0 && !v.empty()) {
        GarminTime g;
        if (parse_iso_time(v, g, zone) < 0) return fail("Bad time_of_first_point");
        base = g.seconds;
        hash.update(v);
    }
    for (const char* name : {"instrument", "downloaded"})
        if (xml_get_attribute(t.fsInfo, name, v, 79) == 0 && !v.empty()) hash.update(v);
    // The offsets are hashed as stored (blanks collapsed), unlike pressure and coordinates.
    hash.update(t.offsets);

    const size_t n = count_items(t.offsets);
    // Capped so that a huge item count in a damaged file does not allocate ahead of the parse.
    out.points.reserve(std::min<size_t>(n, 1000));
    const bool timesOk = for_each_item(t.offsets, [&](std::string_view item) {
        if (read_tick(progress, static_cast<size_t>(item.data() - t.offsets.data()))) return false;
        int64_t off = 0;
        if (!parse_int(item, off)) return false;
        const int64_t s = base + off;
        // Times must fit 32-bit seconds: base 100 with offset -200 fails.
        if (s < 0 || s > 0xFFFFFFFFLL) return false;
        TrackPoint p;
        p.time.seconds = static_cast<uint32_t>(s);
        // Only the first point starts a segment; the track is one segment.
        p.flags = out.points.empty() ? kSegmentStart : 0;
        out.points.push_back(p);
        return true;
    });
    if (!timesOk) return fail("Bad <SecondsFromTimeOfFirstPoint> data");

    std::string fed;
    if (t.hasPressure) {
        // 3 offsets against "10 20" give the count message, "10 x" the data message.
        if (count_items(t.pressure) != n) {
            // Tell a non-number from a wrong count, as the two messages differ.
            const bool numbers = for_each_item(t.pressure, [](std::string_view item) {
                int64_t x = 0;
                return parse_int(item, x);
            });
            return fail(numbers ? "Bad number of positions in <PressureAltitude>" : "Bad <PressureAltitude> data");
        }
        size_t i = 0;
        const bool ok = for_each_item(t.pressure, [&](std::string_view item) {
            int64_t x = 0;
            if (!parse_int(item, x) || x < INT32_MIN || x > INT32_MAX) return false;
            out.points[i].pressureHeight = static_cast<int32_t>(x);
            // Each value is re-formatted before hashing, so "007" is hashed as "7"; a blank
            // follows all but the last.
            fed.clear();
            char b[24];
            fed.append(b, static_cast<size_t>(std::to_chars(b, b + sizeof b, x).ptr - b));
            if (++i < n) fed += ' ';
            hash.update(fed);
            return true;
        });
        if (!ok) return fail("Bad <PressureAltitude> data");
        out.hasPressure = 1;
    }

    size_t i = 0;
    bool tooMany = false;
    const bool coordsOk = for_each_item(t.coordinates, [&](std::string_view item) {
        // The progress offset continues after the offsets text, counting both lists as one run.
        if (read_tick(progress, t.offsets.size() + static_cast<size_t>(item.data() - t.coordinates.data())))
            return false;
        if (i >= n) {
            tooMany = true;
            return false;
        }
        // lon,lat[,alt][,]
        std::string_view parts[4];
        int count = 0;
        for (size_t a = 0;;) {
            if (count == 4) return false;
            const size_t b = std::min(item.find(',', a), item.size());
            parts[count++] = item.substr(a, b - a);
            if (b == item.size()) break;
            a = b + 1;
        }
        // "7,46,1200," splits into four pieces, the last empty; dropping it leaves three.
        if (count >= 3 && parts[count - 1].empty()) --count;  // a ',' after the altitude
        double lon = 0, lat = 0, alt = 0;
        if (count < 2 || count > 3 || !parse_decimal(parts[0], lon) || !parse_decimal(parts[1], lat)) return false;
        if (count == 3 && !parse_decimal(parts[2], alt)) return false;
        // The negated tests also refuse NaN; a longitude of exactly 180 or a latitude of exactly
        // 90 fails.
        if (!(std::fabs(lon) < 180) || !(std::fabs(lat) < 90) || !(std::fabs(alt) < 1e8)) return false;
        // Whole metres: 1200.5 gives 1201, -0.7 gives 0; stored below in decimetres.
        const int32_t h = static_cast<int32_t>(std::trunc(alt + 0.5));
        TrackPoint& p = out.points[i];
        const LatLonInt sc = radians_to_semicircles(lat * 0.01745329251994, lon * 0.01745329251994);
        p.latitude = sc.lat;
        p.longitude = sc.lon;
        p.gpsHeight = h * 10;
        fed.clear();
        // "7.1,46.2,1200.4" is hashed as "7.100000,46.200000,1200".
        append_fixed6(fed, lon);
        fed += ',';
        append_fixed6(fed, lat);
        fed += ',';
        char b[24];
        fed.append(b, static_cast<size_t>(std::to_chars(b, b + sizeof b, h).ptr - b));
        if (++i < n) fed += ' ';
        hash.update(fed);
        return true;
    });
    // tooMany is tested first because its lambda also returned false; fewer coordinates than
    // offsets give the same message.
    if (tooMany || (coordsOk && i != n)) return fail("Bad number of positions in <coordinates>");
    if (!coordsOk) return fail("Bad <coordinates> data");

    const std::string digest = hash.finish();
    // Signature 2 only when the stored hash equals the digest and every copy matches; timeValid
    // then tells whether the first time named a zone.
    if (xml_get_attribute(t.fsInfo, "hash", v, 79) == 0 && !v.empty() && v == digest && copies_match(t, out.points)) {
        out.signature = 2;
        out.timeValid = zone ? 1 : 0;
    }
    return 0;
}

int kml_read_first_track(std::string_view text, std::string_view salt, KmlTrack& out, std::string& message) {
    // Returns the number of points, or 0 with message set, so 0 means failure; a limited scan
    // still yields its first track.
    out = KmlTrack{};
    KmlScan scan;
    if (kml_scan_tracks(text, scan) < 0) {
        message = scan.message;
        return 0;
    }
    if (scan.tracks.empty()) {
        message = "No track log found";
        return 0;
    }
    if (kml_decode_track(scan.tracks.front(), salt, out, message) < 0) return 0;
    return static_cast<int>(out.points.size());
}

int kml_locate_folders(std::string_view text, size_t& first, size_t& end) {
    // first is the offset of the first Folder start, end the end offset of the last Folder end at
    // the depth of the latest Folder start; -1 on an XML error, no folder, or no end after first.
    XmlReader r = xml_reader(text);
    XmlEvent e;
    bool found = false;
    int lastFolderDepth = 0;  // level of the most recently opened folder
    size_t lastEnd = 0;
    while (xml_read_next(r, e)) {
        if (e.name != "Folder") continue;
        if (e.kind == XmlEvent::Start) {
            if (!found) first = e.offset;
            found = true;
            lastFolderDepth = e.depth;
        } else if (e.depth == lastFolderDepth) {
            lastEnd = e.endOffset;
        }
    }
    if (r.error < 0 || !found || lastEnd <= first) return -1;
    end = lastEnd;
    return 0;
}

int kml_read_whole_file(const std::string& path, std::string& bytes, std::string& sysError) {
    bytes.clear();
    // Opening at the end makes tellg give the size. Codes: -1 open or read failure with sysError
    // set, -2 empty, -3 over 1 GiB.
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f) {
        sysError = std::strerror(errno);
        return -1;
    }
    const std::streamoff size = f.tellg();
    // A failed tellg (negative) also gives -1, with sysError left as it was.
    if (size <= 0) return size == 0 ? -2 : -1;
    if (static_cast<uint64_t>(size) > kKmlMaxFileBytes) return -3;
    bytes.resize(static_cast<size_t>(size));
    f.seekg(0);
    if (!f.read(bytes.data(), size)) {
        sysError = std::strerror(errno);
        bytes.clear();
        return -1;
    }
    return 0;
}

}  // namespace kestrum
